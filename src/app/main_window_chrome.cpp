// The window's own frame: background, title bar, moving after a hold, the program's maximise,
// edge resizing, following monitors, and the progress bar in the title area.
#include "app/main_window.h"
#include "app/widgets.h"
#include "app/workspace_view.h"
#include "core/pixel.h"
#include "tools/panel_overlay.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace pictavo {

// Returns the usable area of the screen the window is on, which leaves out panels and docks. It
// falls back to a fixed 1024x768 rectangle when the widget has no screen, so maximising still has
// a target.
QRect TForm1::workArea() const {
    QScreen* s = screen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Converts the theme's ARGB value and repaints only when the colour actually changes. Calls
// repeated on every resize event or timer tick therefore cost nothing.
void TForm1::setFrameFill(unsigned argb) {
    const QColor fill = theme::argb(argb);
    if (fill == frameFill_) return;
    frameFill_ = fill;
    update();
}

// Fills the whole widget with one rounded rectangle in the current frame colour, with no outline.
// Antialiasing keeps the corners smooth against the desktop.
void TForm1::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(frameFill_);
    painter.drawRoundedRect(QRectF(rect()), theme::kPanelRadius, theme::kPanelRadius);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // While the size is changing, the frame shows its solid fill.
    setFrameFill(theme::kFrameSolid);
    placeEdgeStrips();
    // The overlay covers the whole window, but only while it is shown.
    if (layOverlayContainer && layOverlayContainer->isVisible()) layOverlayContainer->setGeometry(rect());
    // Keeps the open menu anchored 10 pixels below the bottom of the menu button, in window
    // coordinates, as the window changes size.
    if (MenuContainer->isVisible())
        MenuContainer->move(menuButton->mapTo(this, QPoint(0, menuButton->height() + 10)));
    // The resting fill comes back with the next bookkeeping tick.
    frameTimer->start();
}

// Lays a strip of kThickness pixels along each edge. The top and bottom strips span the full width
// and the side strips span the full height, so the strips overlap in the corners. With a width of
// 800, the right strip starts at x = 800 - t.
void TForm1::placeEdgeStrips() {
    const int t = EdgeStrip::kThickness;
    TopRect->setGeometry(0, 0, width(), t);
    BottomRect->setGeometry(0, height() - t, width(), t);
    LeftRect->setGeometry(0, 0, t, height());
    RightRect->setGeometry(width() - t, 0, t, height());
    // The strips are raised after they are placed, so they sit above the children and catch the
    // mouse. The strip raised last is on top, so the top and bottom strips take the corners and a
    // corner drag resizes vertically.
    for (EdgeStrip* strip : {LeftRect, RightRect, TopRect, BottomRect})
        strip->raise();
}

// Used to hide the strips while the window is custom-maximised, and to show them again on restore
// and when a move starts.
void TForm1::setEdgeStripsVisible(bool visible) {
    for (EdgeStrip* strip : {TopRect, BottomRect, LeftRect, RightRect})
        strip->setVisible(visible);
}

// The icon and tooltip name what the next click will do: restore while maximised, maximise
// otherwise.
void TForm1::updateMaxButtonIcon() {
    MaxSpeedButton->setIconName(FIsCustomMaximized ? QStringLiteral("win-restore")
                                                   : QStringLiteral("win-max"));
    MaxSpeedButton->setToolTip(FIsCustomMaximized ? QStringLiteral("Restore") : QStringLiteral("Maximize"));
}

// ---------------------------------------------------------------------------------------------
// Moving

void TForm1::ProgramBarRectMouseDown(Qt::MouseButton button) {
    // Only the left button arms a move, and not while the system has maximised the window. The
    // move starts only if the button is still held when MoveWinTimer fires.
    if (button != Qt::LeftButton || (windowState() & Qt::WindowMaximized)) return;
    buttonHeld_ = true;
    MoveWinTimer->start();
    setFrameFill(theme::kFrameHighlight);
}

// A press on the window background follows the same hold-then-move path as a press on the title
// bar.
void TForm1::mousePressEvent(QMouseEvent* event) {
    // The background (MainFormRect): any button highlights, the left one arms the move.
    setFrameFill(theme::kFrameHighlight);
    if (event->button() == Qt::LeftButton) {
        buttonHeld_ = true;
        MoveWinTimer->start();
    }
}

// Any release ends a pending hold or a running move.
void TForm1::mouseReleaseEvent(QMouseEvent*) {
    MainFormRectMouseUp();
}

void TForm1::mouseMoveEvent(QMouseEvent* event) {
    // Applies only to the fallback move, and only while the left button is still down. A system
    // move tracks the mouse on its own.
    if (manualMove_ && (event->buttons() & Qt::LeftButton)) ProgramBarRectMouseMove(event->globalPosition());
}

void TForm1::MoveWinTimerTimer() {
    // The timer is used once per hold. If the button was released before it fired, buttonHeld_ is
    // false and nothing happens.
    MoveWinTimer->stop();
    if (!buttonHeld_) return;
    setFrameFill(theme::kFrameSolid);
    QWindow* window = windowHandle();
    if (!window || !window->startSystemMove()) {
        // No system move here: follow the mouse ourselves until the button comes up.
        manualMove_ = true;
        // The offset is the cursor's distance from the window's top-left corner. With the cursor
        // at (500,300) and the window at (400,280), the offset is (100,20), and a cursor at
        // (600,350) later places the window at (500,330).
        manualMoveOffset_ = QCursor::pos() - pos();
    }
    ProgramBarRect->setCursor(Qt::SizeAllCursor);
    setCursor(Qt::SizeAllCursor);
    setEdgeStripsVisible(true);
}

void TForm1::ProgramBarRectMouseMove(const QPointF& globalPosition) {
    // The new position is the cursor's global position minus the offset, rounded to whole pixels.
    if (manualMove_) move((globalPosition - manualMoveOffset_).toPoint());
}

void TForm1::ProgramBarRectMouseUp() {
    MainFormRectMouseUp();
}

void TForm1::MainFormRectMouseUp() {
    // Stopping the timer here means that a release before the hold time ends cancels the move. The
    // other lines reset every flag and cursor the hold set.
    MoveWinTimer->stop();
    buttonHeld_ = false;
    manualMove_ = false;
    ProgramBarRect->unsetCursor();
    unsetCursor();
    setFrameFill(theme::kFrame);
}

void TForm1::ProgramBarRectDblClick() {
    // Cancels the pending move first. Otherwise the timer could start a move right after the size
    // toggles.
    MoveWinTimer->stop();
    buttonHeld_ = false;
    MaxButtonClick();
}

// ---------------------------------------------------------------------------------------------
// Maximise, minimise, close

void TForm1::MaxButtonClick() {
    // This is the program's own maximise, not the window state. The current geometry is kept as
    // FRestoreBounds, then the window fills the work area with its edge strips hidden.
    const QRect work = workArea();
    if (!FIsCustomMaximized) {
        FRestoreBounds = QRectF(geometry());
        FIsCustomMaximized = true;
        setEdgeStripsVisible(false);
        QRect target = work;
        // Leave one pixel row so that an auto-hiding panel can still appear.
        if (services_.taskbarAutoHides()) target.setHeight(work.height() - 1);
        setGeometry(target);
    } else {
        FIsCustomMaximized = false;
        // Restores the remembered bounds only if they are over 100 pixels both ways. Otherwise the
        // window is inset 50 pixels from the work area: a 1920x1040 area at (0,0) gives a 1820x940
        // window at (50,50).
        if (FRestoreBounds.width() > 100 && FRestoreBounds.height() > 100)
            setGeometry(roundHalfEven(FRestoreBounds.x()), roundHalfEven(FRestoreBounds.y()),
                        roundHalfEven(FRestoreBounds.width()), roundHalfEven(FRestoreBounds.height()));
        else
            setGeometry(work.adjusted(50, 50, -50, -50));
        setEdgeStripsVisible(true);
    }
    // Both branches return to the resting fill and update the button to match the new state.
    setFrameFill(theme::kFrame);
    updateMaxButtonIcon();
}

void TForm1::MinButtonClick() {
    showMinimized();
}

void TForm1::CloseButtonClick() {
    Quit();
}

// ---------------------------------------------------------------------------------------------
// Resizing by the edges

void TForm1::ResizeRectMouseDown(EdgeStrip* strip, const QPointF& globalPosition) {
    FFormResizing = true;
    // The strip and the starting cursor and bounds are kept so that each later move is computed
    // from the start, not step by step, and rounding never builds up.
    FResizeRect = strip;
    setFrameFill(theme::kFrameSolid);
    setFrameFill(theme::kFrameHighlight);
    FStartPoint = globalPosition;
    FStartBounds = QRectF(QPointF(x(), y()), QPointF(x() + width(), y() + height()));
}

void TForm1::ResizeRectMouseMove(const QPointF& globalPosition) {
    if (!FFormResizing || !FResizeRect) return;
    const QPointF d = globalPosition - FStartPoint;
    double left = FStartBounds.left(), top = FStartBounds.top();
    double right = FStartBounds.right(), bottom = FStartBounds.bottom();
    // Tag 1 moves the top, 2 the bottom, 3 the left and 4 the right side, each by the cursor's
    // offset from the start point.
    const int tag = FResizeRect->tag();
    if (tag == 1) top += d.y();
    if (tag == 2) bottom += d.y();
    if (tag == 3) left += d.x();
    if (tag == 4) right += d.x();
    // The minimum size holds the moving side back, never the opposite one.
    const QSize least = minimumSize().expandedTo(layout() ? layout()->totalMinimumSize() : QSize());
    // For example, with a start left of 100, a start right of 700, tag 4, a drag of -650 and a
    // minimum width of 400, right becomes 50. The width of -50 is too small, so right is set to
    // 100 + 400 = 500.
    if (right - left < least.width())
        (tag == 3 ? left : right) = tag == 3 ? right - least.width() : left + least.width();
    if (bottom - top < least.height())
        (tag == 1 ? top : bottom) = tag == 1 ? bottom - least.height() : top + least.height();
    setGeometry(roundHalfEven(left), roundHalfEven(top), roundHalfEven(right - left),
                roundHalfEven(bottom - top));
}

void TForm1::ResizeRectMouseUp(const QPointF& globalPosition) {
    // The release point is applied before the state is cleared, so the last mouse position counts.
    ResizeRectMouseMove(globalPosition);
    FFormResizing = false;
    FResizeRect = nullptr;
    setFrameFill(theme::kFrame);
    unsetCursor();
}

// ---------------------------------------------------------------------------------------------
// Monitors and bookkeeping

void TForm1::MonitorCheckTimerTimer() {
    // Polled by a timer. A hidden window is skipped, and the first visible call only records the
    // screen's position in QGuiApplication::screens().
    if (!isVisible()) return;
    QScreen* current = screen();
    if (!current) return;
    const int index = int(QGuiApplication::screens().indexOf(current));
    const QRect work = current->availableGeometry();
    if (FLastMonitorIndex == -1) {
        FLastMonitorIndex = index;
        return;
    }
    const bool moved = index != FLastMonitorIndex;
    // A custom-maximised window follows the work area of its current screen whenever the screen or
    // the area's size changes. It keeps the one-row gap for an auto-hiding panel.
    if (FIsCustomMaximized) {
        const int targetHeight = work.height() - (services_.taskbarAutoHides() ? 1 : 0);
        if (moved || width() != work.width() || height() != targetHeight) {
            setGeometry(work.x(), work.y(), work.width(), targetHeight);
            FLastMonitorIndex = index;
        }
        return;
    }
    // Normal bounds are remembered only while the window is clearly smaller than the work area,
    // under 99% both ways.
    if (windowState() == Qt::WindowNoState && width() > 0 && height() > 0 && width() < 0.99 * work.width() &&
        height() < 0.99 * work.height())
        FNormalBounds = QRectF(geometry());
    if (moved) {
        // On a new screen, a window that is too large shrinks to 98% and is centred. For a
        // 1280x1024 area at (1920,0), that gives 1254x1004 at (1933,10).
        if (width() > work.width() || height() > work.height()) {
            resize(roundHalfEven(work.width() * 0.98), roundHalfEven(work.height() * 0.98));
            move(work.left() + (work.width() - width()) / 2, work.top() + (work.height() - height()) / 2);
        }
        FLastMonitorIndex = index;
    }
}

void TForm1::frameBookkeeping() {
    // While the left button is down anywhere in the application, nothing changes, so the highlight
    // shown during a drag stays.
    if (QGuiApplication::mouseButtons() & Qt::LeftButton) return;
    if (!FFormResizing && !buttonHeld_) setFrameFill(theme::kFrame);
    // Records the last geometry seen, updating only when it changed.
    if (x() != FLastLeft || y() != FLastTop || width() != FLastWidth || height() != FLastHeight) {
        FLastLeft = x();
        FLastTop = y();
        FLastWidth = width();
        FLastHeight = height();
    }
}

// ---------------------------------------------------------------------------------------------
// Progress bar

void TForm1::showProgressBar(int value) {
    // Values outside 0 to 100 hide the bar, give the caption back, and reset progressTag_ to -1,
    // so the next valid value shows the bar again.
    if (value < 0 || value > 100) {
        ProgressBarRect->setWidthNow(0);
        ProgressBarRect->hide();
        CaptionLabel->show();
        progressTag_ = -1;
        return;
    }
    // Repeating the value shown last does nothing.
    if (value == progressTag_) return;
    progressTag_ = value;
    if (ProgressBarRect->isHidden()) {
        // A newly shown bar starts at zero width. The title buttons are raised so the bar never
        // covers them.
        ProgressBarRect->setWidthNow(0);
        ProgressBarRect->show();
        CaptionLabel->hide(); // the bar runs over the caption's place
        for (IconButton* button : {MinSpeedButton, MaxSpeedButton, CloseSpeedButton})
            button->raise();
    }
    // The bar's target width is (title width - 140) × value / 100, and never below 0. A 940-pixel
    // title at 50 gives 400.
    ProgressBarRect->animateTo(std::max(0, (ProgramBarRect->width() - 140) * value / 100));
}

} // namespace pictavo
