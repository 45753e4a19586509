// The crop tool's controls over the workspace: the selection frame `Selection1` with its corner
// grips, the four edge grips, the translucent `Overlay` on the selection and the floating
// `CropToolbar` with its cancel and apply icons. All are children of the workspace paint box, so
// their positions are paint-box pixels. The window's handlers (Label5Click, Check1Click,
// Cancel1Click) drive them through CropTool.
#pragma once

#include <QAbstractButton>
#include <QRect>
#include <QWidget>

#include <array>
#include <functional>

namespace pictavo {

// Smallest width or height, in screen pixels, a grip drag may leave the selection.
constexpr int kMinSelectionSize = 20;

// The movable, resizable frame: white, corner grips of 5 pixels. Dragging inside moves it,
// dragging a corner resizes it.
class TSelection : public QWidget {
    Q_OBJECT
public:
    explicit TSelection(QWidget* parent);
    static constexpr int GripSize = 5;
    // The cursor shape for a pointer at `local` (Selection1MouseMove).
    Qt::CursorShape cursorAt(const QPointF& local) const;

signals:
    void resized(); // OnResize
    void tracked(); // OnTrack (moved)

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;

private:
    enum class Drag { None, Move, TopLeft, TopRight, BottomLeft, BottomRight };
    Drag drag_ = Drag::None;
    QPointF pressParent_;
    QRect pressGeometry_;
};

// An edge-midpoint grip: Tag 1 top, 2 bottom, 3 left, 4 right.
class TSelectionPoint : public QWidget {
    Q_OBJECT
public:
    TSelectionPoint(int tag, QWidget* parent);
    int tag() const { return tag_; }
    static constexpr int GripSize = 6;
    std::function<void(QPointF pointerInParent)> onTrack;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    int tag_;
};

// The cancel (cross) and apply (tick) icons of the toolbar: 24 x 24, hand cursor.
class CropToolbarIcon : public QAbstractButton {
    Q_OBJECT
public:
    enum class Glyph { Cross, Tick };
    CropToolbarIcon(Glyph glyph, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Glyph glyph_;
};

class CropTool : public QObject {
    Q_OBJECT
public:
    // `paintBox` is the workspace; `paintBoxPointer` maps the screen pointer to paint-box pixels.
    explicit CropTool(QWidget* paintBox);

    TSelection* Selection1;
    TSelectionPoint *TopPoint, *BottomPoint, *LeftPoint, *RightPoint;
    QWidget* Overlay;
    QWidget* CropToolbar;
    CropToolbarIcon *Cancel1, *Check1;

    bool isShowing() const;
    // Shows every control with the selection on `bounds` (paint-box pixels).
    void show(const QRect& bounds);
    void hide();

    // The Part's handlers.
    void TopPointTrack(QPointF pointer);
    void BottomPointTrack(QPointF pointer);
    void LeftPointTrack(QPointF pointer);
    void RightPointTrack(QPointF pointer);
    void Selection1Resize();
    void Selection1Track();
    void UpdateMidpointPositions();
    void UpdateCropToolbarPosition();

signals:
    void applyRequested();
    void cancelRequested();

private:
    void trackEdge(int tag, QPointF pointer);
    QWidget* paintBox_;
};

} // namespace pictavo
