// The controls of the window that hand their events to TForm1's handlers: the workspace (scroll box
// and paint box in one widget), the split divider, the title bar, the edge strips and the logo.
#pragma once

#include <QWidget>

namespace pictavo {

class TForm1;

// The workspace `PresentedScrollBox1` with its paint box `SkPaintBox1`. The paint box's own size is
// kept by the window (FPaintBoxSize); the widget shows its top-left part and never scrolls, since
// the program pans through FPanOffset.
class WorkspaceView : public QWidget {
    Q_OBJECT
public:
    WorkspaceView(TForm1& form, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TForm1& form_;
};

// The split view's divider: a white 3-pixel bar with a soft shadow, grabbable a few pixels wider.
class SplitterHandle : public QWidget {
    Q_OBJECT
public:
    SplitterHandle(TForm1& form, QWidget* parent);
    // Pixels of grab area on each side of the bar.
    static constexpr int kGrabMargin = 4;
    static constexpr int kBarWidth = 3;
    // Places the bar's left edge at `barX` (paint-box pixels), from `top`, `height` high.
    void place(double barX, int top, int height);
    // Paint-box X of the bar's left edge.
    int barX() const { return x() + kGrabMargin; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TForm1& form_;
};

// The title bar `ProgramBarRect`: press and hold to move the window, double-click to maximise.
class TitleBar : public QWidget {
    Q_OBJECT
public:
    TitleBar(TForm1& form, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TForm1& form_;
};

// One of the four thin strips along the window's edges that resize it: tags 1 top, 2 bottom,
// 3 left, 4 right.
class EdgeStrip : public QWidget {
    Q_OBJECT
public:
    EdgeStrip(TForm1& form, int tag, QWidget* parent);
    int tag() const { return tag_; }
    static constexpr int kThickness = 5;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TForm1& form_;
    int tag_;
};

} // namespace pictavo
