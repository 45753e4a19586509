// The window's own frame: maximise and restore, edge resizing, the move gesture, the monitor check
// and the progress bar.
#include "gui_support.h"

#include "app/widgets.h"
#include "app/workspace_view.h"
#include "engine/effect_runner.h"

#include <QTest>
#include <QTimer>

namespace pictavo {
namespace {

class ChromeTest : public WindowTest {
protected:
    // The base setup runs first, so window already exists when its minimum size is cleared.
    void SetUp() override {
        WindowTest::SetUp();
        window->setMinimumSize(0, 0); // the offscreen screen is smaller than the usual minimum
    }
};

TEST_F(ChromeTest, StartsMaximisedOverTheWorkAreaAndRestores) {
    // The window starts maximised over the work area, not the full screen.
    const QRect work = window->workArea();
    EXPECT_TRUE(window->FIsCustomMaximized);
    EXPECT_EQ(window->geometry(), work);
    EXPECT_FALSE(window->BottomRect->isVisibleTo(window.get())) << "no edge strips while maximised";

    // Bounds 80 px wide cannot be returned to, so restoring falls back to the work area with 50 px
    // taken off each side.
    window->FRestoreBounds = QRectF(40, 30, 80, 600); // too narrow to return to
    window->MaxButtonClick();
    EXPECT_FALSE(window->FIsCustomMaximized);
    EXPECT_EQ(window->geometry(), work.adjusted(50, 50, -50, -50));
    EXPECT_TRUE(window->BottomRect->isVisibleTo(window.get()));

    // Maximises again, so the next click restores to the bounds set below.
    window->MaxButtonClick();
    window->FRestoreBounds = QRectF(20.4, 30.6, 1100.2, 800.5);
    window->MaxButtonClick();
    EXPECT_EQ(window->geometry(), QRect(20, 31, 1100, 800)) << "rounded, halves to even";
}

TEST_F(ChromeTest, AutoHidingPanelLeavesOnePixelRow) {
    window->MaxButtonClick(); // restore
    // autoHide is read when the window maximises, so it is set between the restore and the new
    // maximise.
    autoHide = true;
    window->MaxButtonClick();
    const QRect work = window->workArea();
    // The window is one pixel shorter than the work area.
    EXPECT_EQ(window->geometry(), QRect(work.topLeft(), QSize(work.width(), work.height() - 1)));
    // The monitor check keeps that height and puts back a window that drifted.
    window->resize(300, 200);
    window->FLastMonitorIndex = 0;
    // Calls the monitor check directly instead of waiting for its timer; it brings the resized
    // window back to the maximised size.
    window->MonitorCheckTimerTimer();
    EXPECT_EQ(window->geometry(), QRect(work.topLeft(), QSize(work.width(), work.height() - 1)));
}

TEST_F(ChromeTest, DraggingTheBottomStripChangesOnlyTheHeight) {
    window->MaxButtonClick();
    // A known restored geometry is set first, so the change from the drag can be read off exactly.
    window->setGeometry(10, 20, 1100, 800);
    ASSERT_EQ(window->geometry(), QRect(10, 20, 1100, 800));
    const QPoint start = window->BottomRect->mapToGlobal(QPoint(50, 2));
    // The press is in the strip's own coordinates; its global point, start, is where the move and
    // release are measured from.
    QTest::mousePress(window->BottomRect, Qt::LeftButton, {}, QPoint(50, 2));
    ASSERT_TRUE(window->FFormResizing);
    EXPECT_EQ(window->frameFill(), theme::argb(theme::kFrameHighlight));
    // The pointer moves 7 px sideways and 120 px down; only the 120 counts, so the height goes
    // from 800 to 920.
    window->ResizeRectMouseMove(QPointF(start + QPoint(7, 120)));
    window->ResizeRectMouseUp(QPointF(start + QPoint(7, 120)));
    EXPECT_EQ(window->geometry(), QRect(10, 20, 1100, 920));
    EXPECT_FALSE(window->FFormResizing);
    EXPECT_EQ(window->frameFill(), theme::argb(theme::kFrame));

    // The left strip moves the left side only, and the minimum size holds it back.
    window->setMinimumSize(1000, 600);
    // Dragging the left edge from x = 10 to 510 would leave a width of 600, but the 1000 px
    // minimum holds, so the left side moves only 100 px, to 110.
    window->ResizeRectMouseDown(window->LeftRect, QPointF(10, 100));
    window->ResizeRectMouseUp(QPointF(510, 100));
    EXPECT_EQ(window->geometry(), QRect(110, 20, 1000, 920));
}

TEST_F(ChromeTest, AQuickClickOnTheTitleBarNeitherMovesNorRecolours) {
    window->MaxButtonClick();
    const QRect before = window->geometry();
    // A press starts the move timer and highlights the frame at once.
    QTest::mousePress(window->ProgramBarRect, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_TRUE(window->MoveWinTimer->isActive());
    EXPECT_EQ(window->frameFill(), theme::argb(theme::kFrameHighlight));
    QTest::mouseRelease(window->ProgramBarRect, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_FALSE(window->MoveWinTimer->isActive());
    EXPECT_EQ(window->frameFill(), theme::argb(theme::kFrame));
    // Waiting past 200 ms shows that the stopped timer does not fire late and move the window.
    QTest::qWait(250);
    EXPECT_EQ(window->geometry(), before);
    EXPECT_EQ(window->frameFill(), theme::argb(theme::kFrame));

    // Held past 200 ms the move starts: solid frame, edge strips shown.
    window->setGeometry(before);
    QTest::mousePress(window->ProgramBarRect, Qt::LeftButton, {}, QPoint(300, 10));
    // qWaitFor processes events until the timer has fired and stopped, which is when the move
    // begins.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->MoveWinTimer->isActive(); }, 1000));
    EXPECT_EQ(window->frameFill(), theme::argb(theme::kFrameSolid));
    QTest::mouseRelease(window->ProgramBarRect, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_EQ(window->frameFill(), theme::argb(theme::kFrame));
}

TEST_F(ChromeTest, DoubleClickOnTheTitleBarTogglesMaximise) {
    ASSERT_TRUE(window->FIsCustomMaximized);
    QTest::mouseDClick(window->ProgramBarRect, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_FALSE(window->FIsCustomMaximized);
    QTest::mouseDClick(window->ProgramBarRect, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_TRUE(window->FIsCustomMaximized);
}

TEST_F(ChromeTest, ProgressBarAnimatesOncePerValueAndHidesOutsideTheRange) {
    window->showProgressBar(50);
    EXPECT_TRUE(window->ProgressBarRect->isVisible());
    EXPECT_EQ(window->progressBarTag(), 50);
    // std::max keeps the target at 0 when the title bar is narrower than the 140 px left out of
    // the bar's span.
    const int target = std::max(0, (window->ProgramBarRect->width() - 140) * 50 / 100);
    EXPECT_EQ(window->ProgressBarRect->targetWidth(), target);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->ProgressBarRect->width() == target; }, 1000));
    // The second call with 50 is a no-op, so the width stays at target.
    window->showProgressBar(50);
    EXPECT_EQ(window->ProgressBarRect->width(), target) << "the same value twice does nothing";

    // Takes the busy slot for 301 by hand; a value of 101 sent through the runner hides the bar
    // but leaves the slot taken.
    const auto slot = window->runner().tryClaimBusySlot(301);
    window->runner().UpdateProgressBar(101);
    EXPECT_FALSE(window->ProgressBarRect->isVisible());
    EXPECT_EQ(window->progressBarTag(), -1);
    EXPECT_TRUE(window->IsEffectRunning()) << "the bar goes; the slot stays until the run has landed";
    window->runner().releaseBusySlot(slot);

    // Housekeeping hides a finished bar.
    window->showProgressBar(100);
    window->CleanUpTimerTimer();
    EXPECT_FALSE(window->ProgressBarRect->isVisible());
}

} // namespace
} // namespace pictavo
