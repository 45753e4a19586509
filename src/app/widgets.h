// The small custom controls of the main window: icon buttons, hover labels, tool rows, the
// erase-background switch, track bars, the effect-list expanders, rounded panels, the preview pane
// and the progress strip. They know nothing of the document; the window wires them.
#pragma once

#include "app/theme.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace pictavo {

// A flat button showing one tinted SVG icon (the toolbar's "speed buttons"). The icon is idle-grey
// and turns white (or the hover colour set) under the mouse; a background fill may change too.
// Emits rightPressed() for the right button, which QAbstractButton ignores.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(const QString& iconName, QSize buttonSize, int iconSize, QWidget* parent = nullptr);

    void setIconName(const QString& iconName);
    QString iconName() const { return iconName_; }
    void setColors(const QColor& idle, const QColor& hover);
    // Background fills at rest and under the mouse (transparent by default).
    void setFills(const QColor& rest, const QColor& hover, int radius = 0);
    // The colour the icon shows now (follows hover unless forced).
    QColor iconColor() const;
    // Forces the icon colour (a tool row tints its icon with its label's colour); invalid: follow hover.
    void setForcedColor(const QColor& color);
    bool isHovered() const { return hovered_; }

    QSize sizeHint() const override { return buttonSize_; }

signals:
    void rightPressed();
    void hoverChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString iconName_;
    QSize buttonSize_;
    int iconSize_;
    QColor idle_{theme::argb(theme::kIdleText)}, hover_{theme::argb(theme::kHoverText)};
    QColor restFill_{Qt::transparent}, hoverFill_{Qt::transparent};
    int fillRadius_ = 0;
    QColor forced_;
    bool hovered_ = false;
};

// A label that turns white under the mouse and reports clicks and double-clicks.
class HoverLabel : public QLabel {
    Q_OBJECT
public:
    explicit HoverLabel(const QString& text, QWidget* parent = nullptr);
    void setColors(const QColor& idle, const QColor& hover);
    // Shows the hover colour without the mouse (a row hovered elsewhere); false: follow the mouse.
    void setForcedHover(bool on);
    QColor textColor() const;

signals:
    void clicked();
    void doubleClicked();
    void hoverChanged(bool hovered);

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void applyColor();
    QColor idle_{theme::argb(theme::kIdleText)}, hover_{theme::argb(theme::kHoverText)};
    bool hovered_ = false, forced_ = false;
};

// One row of the "TOOLS" list: a 203 x 36 rounded rectangle with a 20 x 20 icon and a label. A
// click anywhere on it starts the tool; the icon takes the label's colour.
class ToolRow : public QWidget {
    Q_OBJECT
public:
    ToolRow(const QString& iconName, const QString& text, QWidget* parent = nullptr);
    HoverLabel* label() const { return label_; }
    IconButton* icon() const { return icon_; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHovered(bool on);
    IconButton* icon_;
    HoverLabel* label_;
    bool hovered_ = false;
};

// The "Erase background" switch: a 38 x 18 rounded track with an 18 x 16 thumb that slides in
// 0.05 s. Only draws and reports clicks; the owner keeps the state and calls setOn().
class ToggleSwitch : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal thumbX READ thumbX WRITE setThumbX)
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    void setOn(bool on, bool animate);
    bool isOn() const { return on_; }
    qreal thumbX() const { return thumbX_; }
    void setThumbX(qreal x);
    // Thumb positions for the two states (switch width - thumb width - 1, and 1).
    static constexpr qreal kThumbOnX = 19, kThumbOffX = 1;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool on_ = true;
    qreal thumbX_ = kThumbOnX;
    QVariantAnimation* animation_;
};

// A horizontal track bar over 0..100 without steps (the slider counts hundredths), so values are
// continuous and callers round them.
class TrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TrackBar(QWidget* parent = nullptr);
    double position() const { return value() / double(kScale); }
    // Clamped to 0..100.
    void setPosition(double value);
    // The value rounded to the nearest integer, halves to even.
    int roundedValue() const;
    bool isDragging() const { return isSliderDown(); }

    static constexpr int kScale = 100;

signals:
    void tracking();
};

// One collapsible effect list: a 25-pixel header with its side icon and caption, and a list of
// 30-pixel items below it. Expanded height: items x 30 + 25.
class EffectExpander : public QWidget {
    Q_OBJECT
public:
    EffectExpander(const QString& iconName, const QString& caption, const QStringList& items,
                   QWidget* parent = nullptr);
    QListWidget* list() const { return list_; }
    IconButton* sideIcon() const { return icon_; }
    QString caption() const { return caption_; }
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool on);
    // Header colour: white under the mouse, grey otherwise (the side icon follows it).
    QColor headerColor() const;

signals:
    void headerClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent*) override;

private:
    void setHeaderHovered(bool on);
    QString caption_;
    IconButton* icon_;
    QListWidget* list_;
    bool expanded_ = false;
    bool headerHovered_ = false;
};

// A rectangle with rounded corners, a fill and an optional (dashed) border.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    explicit RoundedPanel(QWidget* parent = nullptr, const QColor& fill = theme::argb(theme::kPanel),
                          int radius = theme::kPanelRadius);
    void setFill(const QColor& fill);
    QColor fill() const { return fill_; }
    void setBorder(const QColor& color, qreal width, bool dashed = false);
    QColor borderColor() const { return border_; }
    void setRadius(int radius);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor fill_, border_{Qt::transparent};
    qreal borderWidth_ = 0;
    bool dashed_ = false;
    int radius_;
};

// The 200 x 200 preview picture (`Image1`) with rounded corners, and the zoom box
// `PreviewZoomRect` (zoom out, percentage, zoom in) at its foot, invisible until the mouse is over
// it. Mouse gestures on the picture are reported to the window, which owns the preview's state.
class PreviewPane : public QWidget {
    Q_OBJECT
public:
    explicit PreviewPane(QWidget* parent = nullptr);
    // The picture covers the whole pane; one of deviceSize() maps one to one onto the screen.
    void setPicture(const QImage& picture);
    QImage picture() const { return picture_; }
    // The pane in device pixels: the preview is computed at this size, so that at 100 % one
    // source pixel lies on one device pixel, as in the workspace.
    QSize deviceSize() const;

    RoundedPanel* PreviewZoomRect;
    IconButton* previewZoomOutIcon;
    HoverLabel* previewZoomLabel; // the zoom in percent
    IconButton* previewZoomInIcon;
    // The zoom box's opacity: 0.8 while the mouse is over it, else 0.
    qreal zoomBoxOpacity() const;

    static constexpr int kCornerRadius = 16;

signals:
    void mousePressed(Qt::MouseButton button, const QPointF& position);
    void mouseMoved(Qt::MouseButtons buttons, const QPointF& position);
    void mouseReleased(Qt::MouseButton button, const QPointF& position);
    void wheelTurned(int delta);
    // A click on the zoom box itself (not on its icons or label).
    void zoomBoxClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QImage picture_;
    QGraphicsOpacityEffect* zoomBoxOpacity_;
};

// The progress bar of the title area: white at half opacity; its width glides over 0.2 s.
class ProgressStrip : public QWidget {
    Q_OBJECT
public:
    explicit ProgressStrip(QWidget* parent = nullptr);
    // Animates the width to `width` pixels.
    void animateTo(int width);
    // Stops the animation and sets the width at once.
    void setWidthNow(int width);
    int targetWidth() const { return target_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVariantAnimation* animation_;
    int target_ = 0;
};

// A push button that moves 2 pixels and dims while pressed ("Apply effect" and the panel buttons).
void addPressEffect(QAbstractButton* button);

} // namespace pictavo
