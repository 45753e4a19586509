// The workspace view: fit, 100 %, zoom steps, panning, the source on the right button, the split
// view and swapping, driven through the real window.
#include "gui_support.h"

#include "app/widgets.h"
#include "app/workspace_view.h"
#include "history/image_history.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

namespace pictavo {
namespace {

using ViewTest = WindowTest;

// Where picture point (x, y) lies in the paint box.
QPointF toPaintBox(const TForm1& w, QPointF picture) {
    // Scales the picture point by the zoom, then adds the pan offset; at zoom 0.2 with pan (100,
    // 0), picture point (4000, 3000) lands at (900, 600).
    return w.FPanOffset + picture * double(w.FZoomFactor);
}

// Puts a solid picture on the clipboard for SpeedButton4Click to paste.
void paste(QSize size, QRgb color) {
    QGuiApplication::clipboard()->setImage(solidImage(size, color));
}

TEST_F(ViewTest, FitNumbers) {
    setWorkspaceSize({1000, 600});
    struct Case {
        QSize picture;
        float zoom;
        const char* label;
        QPointF pan;
    };
    // Fit takes the smaller of the two ratios, at most 10, and centres: 4000×3000 gives min(0.25,
    // 0.2) = 0.2, so 800×600 with pan ((1000 − 800) / 2, 0) = (100, 0); 50×50 gives min(20, 12)
    // capped to 10, so 500×500 at (250, 50); 1000×300 gives min(1, 2) = 1 at (0, 150).
    const Case cases[] = {
        {{4000, 3000}, 0.2f, "20%", {100, 0}},
        {{50, 50}, 10.0f, "1000%", {250, 50}}, // small pictures are enlarged up to 10 times
        {{1000, 300}, 1.0f, "100%", {0, 150}},
    };
    for (const Case& c : cases) {
        paste(c.picture, 0xFF446688);
        window->SpeedButton4Click();
        ASSERT_EQ(window->FSkImage.size(), c.picture);
        EXPECT_EQ(window->ZoomLabel->text(), "100%") << "paste ends at 100 %";
        // Ctrl+F fits the pasted picture into the workspace.
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        EXPECT_FLOAT_EQ(window->FZoomFactor, c.zoom);
        EXPECT_EQ(window->ZoomLabel->text(), c.label);
        EXPECT_NEAR(window->FPanOffset.x(), c.pan.x(), 1e-3);
        EXPECT_NEAR(window->FPanOffset.y(), c.pan.y(), 1e-3);
    }
}

TEST_F(ViewTest, HundredPercentCentresAndTheButtonFitsOnTheRightButton) {
    setWorkspaceSize({1000, 600});
    paste({4000, 3000}, 0xFF446688);
    window->SpeedButton4Click();
    // Centring at 100 % gives ((1000 − 4000) / 2, (600 − 3000) / 2) = (−1500, −1200).
    EXPECT_EQ(window->FPanOffset, QPointF(-1500, -1200)) << "negative when the picture is larger";
    // A right-button press on the 100 % button fits instead, giving 0.2 here; a left click then
    // returns to 100 % with the same centred offset and a paint box as large as the picture.
    QTest::mousePress(window->zoom100Button, Qt::RightButton);
    EXPECT_FLOAT_EQ(window->FZoomFactor, 0.2f);
    QTest::mousePress(window->zoom100Button, Qt::LeftButton);
    QTest::mouseRelease(window->zoom100Button, Qt::LeftButton);
    EXPECT_EQ(window->FZoomFactor, 1.0f);
    EXPECT_EQ(window->FPanOffset, QPointF(-1500, -1200));
    EXPECT_EQ(window->FPaintBoxSize, QSizeF(4000, 3000));
}

TEST_F(ViewTest, WheelStepsSnapBackToExactlyHundredAndKeepThePointUnderTheMouse) {
    setWorkspaceSize({1000, 600});
    loadSolid({800, 500}, 0xFF808080);
    const QPointF mouse(300, 200);
    // Picture point under the mouse before zooming; after the step, toPaintBox must map it back
    // under the mouse.
    const QPointF picturePoint = (mouse - window->FPanOffset) / double(window->FZoomFactor);

    // One wheel notch upward (delta 120) over point (300, 200).
    QWheelEvent up(mouse, window->workspaceView->mapToGlobal(mouse), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window->workspaceView, &up);
    EXPECT_TRUE(up.isAccepted());
    EXPECT_EQ(window->FZoomFactor, 1.08f);
    EXPECT_EQ(window->ZoomLabel->text(), "108%");
    EXPECT_NEAR(toPaintBox(*window, picturePoint).x(), mouse.x(), 1e-3);
    EXPECT_NEAR(toPaintBox(*window, picturePoint).y(), mouse.y(), 1e-3);
    EXPECT_TRUE(window->FZooming) << "fast sampling while zooming";

    QWheelEvent down(mouse, window->workspaceView->mapToGlobal(mouse), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window->workspaceView, &down);
    // Stepping back down from 1.08 lands on exactly 1.0, compared with EXPECT_EQ.
    EXPECT_EQ(window->FZoomFactor, 1.0f);
    EXPECT_EQ(window->ZoomLabel->text(), "100%");
    // Waits up to 1 s for the zooming flag to clear.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->FZooming; }, 1000)) << "150 ms after the last step";
}

TEST_F(ViewTest, WheelStepDependsOnTheZoomAndClamps) {
    loadSolid({100, 100}, 0xFF808080);
    struct Case {
        float from;
        int delta;
        float to;
    };
    // The step depends on the starting zoom: 1.03 per notch at 0.4 in both directions, 1.08 at
    // 1.4, 1.12 at 2.0; from 9.5 it stops at 10, and at 0.1 a step down stays at 0.1.
    const Case cases[] = {
        {0.4f, 120, 0.4f * 1.03f}, {0.4f, -120, 0.4f / 1.03f}, {1.4f, 120, 1.4f * 1.08f},
        {2.0f, 120, 2.0f * 1.12f}, {9.5f, 120, 10.0f},         {0.1f, -120, 0.1f},
        {0.93f, 120, 1.0f}, // 1.0044 snaps to 100 %
    };
    for (const Case& c : cases) {
        // Set directly so each case starts from its own zoom, whatever the previous case left.
        window->FZoomFactor = c.from;
        window->SkPaintBox1MouseWheel(QPointF(10, 10), c.delta);
        EXPECT_EQ(window->FZoomFactor, c.to) << c.from << " by " << c.delta;
    }
}

TEST_F(ViewTest, ZoomButtonsKeepTheCentreClampAndRepeatWhileHeld) {
    setWorkspaceSize({1000, 600});
    loadSolid({800, 500}, 0xFF808080);
    const QPointF centre(500, 300);
    // Centre of the 1000×600 workspace; ZoomIn takes 1.0 to 1.1 and keeps this picture point under
    // the centre.
    const QPointF picturePoint = (centre - window->FPanOffset) / double(window->FZoomFactor);
    window->ZoomIn();
    EXPECT_EQ(window->FZoomFactor, 1.1f);
    EXPECT_EQ(window->ZoomLabel->text(), "110%");
    EXPECT_NEAR(toPaintBox(*window, picturePoint).x(), centre.x(), 1e-3);
    EXPECT_NEAR(toPaintBox(*window, picturePoint).y(), centre.y(), 1e-3);

    // Ctrl+Plus at the top bound 10 and Ctrl+Minus at the bottom bound 0.1 change nothing; Ctrl+0
    // goes back to 100 %.
    window->FZoomFactor = 10;
    QTest::keyClick(window.get(), Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(window->FZoomFactor, 10.0f);
    window->FZoomFactor = 0.1f;
    QTest::keyClick(window.get(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(window->FZoomFactor, 0.1f);
    QTest::keyClick(window.get(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(window->FZoomFactor, 1.0f);
    EXPECT_EQ(window->ZoomLabel->text(), "100%");

    // Held: the timer repeats the step until the button comes up.
    QTest::mousePress(window->zoomInButton, Qt::LeftButton);
    // Starting from 1.0, one step gives 1.1, which is not above 1.15, so passing it needs at least
    // one repeat from the timer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->FZoomFactor > 1.15f; }, 2000));
    QTest::mouseRelease(window->zoomInButton, Qt::LeftButton);
    const float after = window->FZoomFactor;
    // No further step may arrive in the 150 ms after release, and the repeat timer must be
    // stopped.
    QTest::qWait(150);
    EXPECT_EQ(window->FZoomFactor, after);
    EXPECT_FALSE(window->ZoomInTimer->isActive());
}

TEST_F(ViewTest, DraggingPansAndTheRightButtonShowsTheSource) {
    setWorkspaceSize({1000, 600});
    loadSolid({400, 300}, 0xFF0000FF);                     // source: blue
    // The result is replaced directly with red, so it must be redrawn before sampling.
    window->FSkImage = solidImage({400, 300}, 0xFFFF0000); // result: red
    window->redrawWorkspace();
    const QPoint centre(500, 300);
    // A 400×300 picture at 100 % is centred with pan (300, 150), so the workspace centre falls
    // inside it.
    EXPECT_EQ(shownAt(centre), 0xFFFF0000u);

    QTest::mousePress(window->workspaceView, Qt::RightButton, {}, centre);
    EXPECT_TRUE(window->FRightPreview);
    EXPECT_EQ(shownAt(centre), 0xFF0000FFu) << "right button held: the source";
    QTest::mouseRelease(window->workspaceView, Qt::RightButton, {}, centre);
    EXPECT_EQ(shownAt(centre), 0xFFFF0000u);

    const QPointF pan = window->FPanOffset;
    QTest::mousePress(window->workspaceView, Qt::LeftButton, {}, centre);
    // The move carries the left button as held, so the view treats it as a drag of (−120, 45).
    QMouseEvent move(QEvent::MouseMove, QPointF(centre + QPoint(-120, 45)),
                     window->workspaceView->mapToGlobal(QPointF(centre + QPoint(-120, 45))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window->workspaceView, &move);
    QTest::mouseRelease(window->workspaceView, Qt::LeftButton, {}, centre + QPoint(-120, 45));
    EXPECT_EQ(window->FPanOffset, pan + QPointF(-120, 45));
    EXPECT_FALSE(window->FIsPanning);
    // The picture's top-left moved from (300, 150) to (180, 195); a point 5 pixels inside it must
    // still be red.
    EXPECT_EQ(shownAt(QPoint(300 - 120 + 5, 150 + 45 + 5)), 0xFFFF0000u)
        << "the picture's corner moved along";
}

TEST_F(ViewTest, SplitViewShowsSourceLeftOfTheDividerAndFollowsPanAndZoom) {
    setWorkspaceSize({1000, 600});
    loadSolid({400, 300}, 0xFF0000FF);
    window->FSkImage = solidImage({400, 300}, 0xFFFF0000);
    window->SpeedButton24Click();
    ASSERT_TRUE(window->isSplitViewOn());
    // Pan 300 plus half of 400 puts the divider at 500, with the bar drawn one pixel to its left.
    EXPECT_DOUBLE_EQ(window->FDividerX, 500.0) << "the middle of the picture";
    EXPECT_TRUE(window->Splitter->isVisible());
    EXPECT_EQ(window->Splitter->barX(), 499);
    // The tooltip names the action the button would take next.
    EXPECT_EQ(window->splitViewButton->toolTip(), "Split view off");
    EXPECT_TRUE(window->SplitRectangle->isVisible());
    EXPECT_EQ(shownAt({450, 300}), 0xFF0000FFu);
    EXPECT_EQ(shownAt({550, 300}), 0xFFFF0000u);

    // Panning carries the divider along.
    window->SkPaintBox1MouseDown(Qt::LeftButton, {500, 300});
    window->SkPaintBox1MouseMove({530, 300});
    window->SkPaintBox1MouseUp(Qt::LeftButton);
    // A 30-pixel pan moves the divider from 500 to 530.
    EXPECT_DOUBLE_EQ(window->FDividerX, 530.0);
    // Dragging the divider is clamped to the picture.
    window->SplitterMouseDown();
    window->SplitterMouseMove({5000, 10});
    window->SplitterMouseUp();
    // Dragged far to the right, the divider stops at the picture's right edge, pan plus 400 at
    // zoom 1.
    EXPECT_DOUBLE_EQ(window->FDividerX, window->FPanOffset.x() + 400);
    // Zooming out clamps it into the smaller picture.
    for (int i = 0; i < 5; ++i)
        window->ZoomOut();
    // After zooming out the divider stays between the picture's left and right edges at the new
    // zoom.
    EXPECT_LE(window->FDividerX, window->FPanOffset.x() + 400 * double(window->FZoomFactor) + 1e-6);
    EXPECT_GE(window->FDividerX, window->FPanOffset.x());

    // Loading a picture ends the split view, and the button shows it.
    loadSolid({20, 20}, 0xFF00FF00, QStringLiteral("next.png"));
    // Loading another picture turns the split view off and hides its bar and rectangle.
    EXPECT_FALSE(window->isSplitViewOn());
    EXPECT_FALSE(window->Splitter->isVisible());
    EXPECT_FALSE(window->SplitRectangle->isVisible());
    EXPECT_EQ(window->splitViewButton->toolTip(), "Split view on");
}

TEST_F(ViewTest, SwapExchangesTheImagesWithoutAHistoryState) {
    loadSolid({40, 30}, 0xFF0000FF);
    window->FSkImage = solidImage({40, 30}, 0xFFFF0000);
    QTest::keyClick(window.get(), Qt::Key_F12);
    EXPECT_EQ(window->FSkImage.pixel(1, 1), 0xFF0000FFu);
    EXPECT_EQ(window->FSkSourceImage.pixel(1, 1), 0xFFFF0000u);
    // Swapping keeps the single history state left by loading.
    EXPECT_EQ(window->FHistory->Count(), 1);
}

TEST_F(ViewTest, ResizingTheWindowFitsThePictureAgain) {
    setWorkspaceSize({1000, 600});
    loadSolid({2000, 600}, 0xFF808080);
    // The 2000×600 picture starts at 100 % in the 1000×600 workspace.
    EXPECT_EQ(window->FZoomFactor, 1.0f);
    setWorkspaceSize({800, 600});
    // Resizing refits: min(800 / 2000, 600 / 600) = min(0.4, 1) = 0.4.
    EXPECT_FLOAT_EQ(window->FZoomFactor, 0.4f);
    EXPECT_EQ(window->ZoomLabel->text(), "40%");
}

} // namespace
} // namespace pictavo
