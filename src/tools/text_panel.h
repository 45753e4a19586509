// The text tool's floating window `TextWindow`: a 386 x 400 rounded panel the user drags anywhere
// over the main window, with the text edit, the family list, the size box with its "-" and "+",
// the bold and italic toggles, the colour icon with its pulsing bar and pop-up picker, the
// drop-shadow switch and the apply and cancel buttons. The window's handlers (main_window_text.cpp)
// react to its signals; the panel keeps the edit's font (family, size, style, colour) between uses.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QPointF>
#include <QWidget>

class QCheckBox;
class QColorDialog;
class QGraphicsOpacityEffect;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTimer;
class QToolButton;

namespace pictavo {

// The text edit: Enter and Escape are its own keys (they apply and cancel) before any shortcut of
// the main window sees them.
class TextToolLineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void enterPressed();
    void escapePressed();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class TTextWindow : public QWidget {
    Q_OBJECT
public:
    explicit TTextWindow(QWidget* parent);

    static constexpr int kWidth = 386, kHeight = 400;

    TextToolLineEdit* TextToolEdit;
    QLabel *Label13, *Label14, *Label15, *Label11;
    QWidget* FontListBoxBackground;
    QListWidget* FontListBox;
    QSpinBox* NumberBox1; // 4..400, step 1
    QLabel *smallerlabel, *Largerlabel;
    QToolButton *Bold, *Italic, *FontColor;
    QWidget* Rectangle4; // the pulsing bar under the colour icon
    QWidget* FontColorRect;
    QColorDialog* ColorPanel1;
    QCheckBox* ShadowCheckBox;
    QPushButton *ApplyTextButton, *CancelTextButton;
    QTimer* FontColorTimer;     // 3000 ms, then 300 ms while the pointer stays on the pop-up
    QTimer* FTextBoxPulseTimer; // 50 ms

    // The edit's font: what the next activation of the tool takes. An empty family is "(Default)".
    QString editFamily;
    double editSize = 24;
    bool editBold = false, editItalic = false;
    QColor editColor = QColor::fromRgba(0xBFFFFFFFu);
    // Shows the edit's family, style and colour in the edit (at its own size, so it stays legible).
    void updateEditFont();

    // The pulse that draws the eye to the colour icon.
    float FOpacityTarget = 1;
    void StartPulse();
    void FTextBoxPulseTimerTimer();
    qreal pulseOpacity() const;

    void FontColorClick();
    void FontColorTimerTimer();

    // Moving the window by its background.
    bool FIsDraggingTextWindow = false;
    QPointF FTextWindowLastPos;

signals:
    // The timer found the pointer on the pop-up with a colour other than the edit's.
    void colorTracked(QColor color);
    void numberBoxKeyUp(); // a key was released in NumberBox1

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGraphicsOpacityEffect* pulseEffect_;
    QGraphicsOpacityEffect* dragEffect_ = nullptr;
};

} // namespace pictavo
