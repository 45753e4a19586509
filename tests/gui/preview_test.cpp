// The preview pane: dragging the window over the source, zooming with its box and the wheel, the
// scheduling of the effect preview, and the result landing in the pane.
#include "gui_support.h"

#include "app/widgets.h"
#include "engine/effect_runner.h"
#include "history/image_history.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

namespace pictavo {
namespace {

// Each colour has alpha FF, so its premultiplied storage equals the plain value and the tests can
// compare pane pixels with these constants exactly.
constexpr QRgb kLeft = 0xFF2040C0;
constexpr QRgb kRightEdge = 0xFF20C040; // the last 100 columns
constexpr QRgb kEffect = 0xFFFFA000;

// The effect ignores the source and every numeric argument and paints the whole destination
// kEffect, so a pane pixel equal to kEffect shows that an effect result arrived rather than the
// raw view.
void fillsOrange(const QImage&, QImage& dest, int, int, int, int, int, bool, EffectContext&) {
    dest.fill(kEffect);
}

using P = EffectParameter;
// The parameters give the effect its list of settings; no test here reads their values.
constexpr std::array<P, 5> kParams{P{"a", 10}, P{"b", 20}, P{"c", 30}, P{"d", 40}, P{"e", 50}};
// The only effect in the list, numbered 100; after ListBoxItemClick(1, 0) the tests expect its
// orange result in the pane.
const EffectEntry kEffects[] = {{100, "Pencil Sketch 1", fillsOrange, kParams}};

class PreviewTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window = makeWindow({}, kEffects);
        // Stopping this timer keeps its ticks from running in the middle of a test.
        window->CleanUpTimer->stop();
    }
    // A 1000 x 800 picture whose last 100 columns differ from the rest.
    void loadBanded() {
        // With the pane 200 pixels wide and a zoom of 2, the window covers 100 source columns, so
        // a window pushed to the far right starts at 1000 - 100 = 900 and shows only the
        // kRightEdge band.
        QImage picture(1000, 800, QImage::Format_ARGB32_Premultiplied);
        picture.fill(kLeft);
        for (int y = 0; y < picture.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            std::fill(row + 900, row + 1000, kRightEdge);
        }
        // Stopping the preview timer after the load lets each test decide when a preview is
        // scheduled; the later checks that this timer is inactive depend on it.
        window->LoadLargeImage(writeImage(dir, QStringLiteral("banded.png"), picture));
        window->UpdatePreviewTimer->stop();
    }
    void send(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButton button,
              Qt::MouseButtons buttons) {
        // The global position comes from mapToGlobal so the pane sees the same coordinates a real
        // pointer would give.
        QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    void drag(QPointF from, QPointF to) {
        // A drag is one press, a single move and a release, so the whole offset is applied in one
        // step.
        send(window->previewPane, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(window->previewPane, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(window->previewPane, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    // The event is ignored before sending so that isAccepted afterwards reports only whether the
    // pane took it; a fresh event starts out accepted.
    bool wheel(int delta) {
        const QPointF at(100, 60);
        // The vertical angle delta carries the step: 120 is one notch up, -120 one notch down.
        QWheelEvent event(at, window->previewPane->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        event.ignore();
        QApplication::sendEvent(window->previewPane, &event);
        return event.isAccepted();
    }
    QString zoomLabel() const { return window->previewZoomLabel->text(); }
    // The runner's preview generation goes up by one each time a new preview is started, which
    // marks results of older runs as stale.
    int generation() const { return window->runner().previewGeneration(); }
};

TEST_F(PreviewTest, DraggingToTheFarRightStopsAtTheLastFullWindowAndWaitsForRest) {
    loadBanded();
    window->runner().setPreviewZoom(2);
    // Moving the pointer 3150 pixels to the left pushes the window far past the right edge; it
    // must be clamped at x 900.
    drag({150, 100}, {-3000, 100});
    EXPECT_EQ(window->runner().previewStart().x(), 900) << "1000 - 200 / 2";
    // The raw view follows at once: the pane shows the last 100 columns, magnified.
    const QImage pane = window->previewPane->picture();
    // The pane picture stays 200 x 200 whatever the zoom.
    ASSERT_EQ(pane.size(), QSize(200, 200));
    // Columns 5 and 195 both show kRightEdge: 100 source columns doubled fill the whole 200-pixel
    // pane.
    EXPECT_EQ(pane.pixel(5, 100), kRightEdge);
    EXPECT_EQ(pane.pixel(195, 100), kRightEdge);
    // A drag stops what runs and waits for the debounce instead of the preview timer.
    EXPECT_TRUE(window->runner().cancelRequested());
    EXPECT_TRUE(window->PreviewDebounceTimer->isActive());
    EXPECT_FALSE(window->UpdatePreviewTimer->isActive());

    const int before = generation();
    // The debounce handler is called directly instead of waiting for the timer to fire.
    window->PreviewDebounceTimerTimer();
    EXPECT_EQ(generation(), before + 1) << "whatever still computes the old window is stale";
    EXPECT_FALSE(window->PreviewDebounceTimer->isActive());
    EXPECT_TRUE(window->UpdatePreviewTimer->isActive());
}

TEST_F(PreviewTest, DraggingTheOtherWayStopsAtTheTopLeftCorner) {
    loadBanded();
    // At the starting zoom, a pointer moving down and right by about 3000 pixels drives the window
    // toward negative coordinates, and it is held at 0, 0.
    drag({10, 10}, {3000, 3000});
    EXPECT_EQ(window->runner().previewStart().x(), 0);
    EXPECT_EQ(window->runner().previewStart().y(), 0);
    // Pixel (100, 100) lies in the kLeft part of the picture, which starts at column 0.
    EXPECT_EQ(window->previewPane->picture().pixel(100, 100), kLeft);
}

TEST_F(PreviewTest, AClickOnThePaneSchedulesThePreviewOnRelease) {
    loadBanded();
    send(window->previewPane, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
    // The press alone must not schedule anything; only the release does.
    EXPECT_FALSE(window->UpdatePreviewTimer->isActive());
    send(window->previewPane, QEvent::MouseButtonRelease, {50, 50}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(window->UpdatePreviewTimer->isActive());
}

TEST_F(PreviewTest, ZoomBoxStepsBy20PercentWithinItsLimits) {
    loadBanded();
    for (int click = 0; click < 5; ++click)
        QTest::mouseClick(window->previewZoomInIcon, Qt::LeftButton);
    // Each click multiplies the zoom by 1.2: 1.2^5 = 2.488 gives 249%, and one more click gives
    // 2.986, shown as 299%.
    EXPECT_EQ(zoomLabel(), QStringLiteral("249%"));
    QTest::mouseClick(window->previewZoomInIcon, Qt::LeftButton);
    EXPECT_EQ(zoomLabel(), QStringLiteral("299%"));
    for (int click = 0; click < 5; ++click)
        QTest::mouseClick(window->previewZoomInIcon, Qt::LeftButton);
    // Five more clicks would pass 500%, so the zoom stops at its upper limit of 5.0.
    EXPECT_EQ(zoomLabel(), QStringLiteral("500%"));
    EXPECT_FLOAT_EQ(window->runner().previewZoom(), 5.0f);
    // A zoom change waits on the debounce, like a drag does.
    EXPECT_TRUE(window->PreviewDebounceTimer->isActive());

    QTest::mouseClick(window->previewZoomLabel, Qt::LeftButton);
    EXPECT_EQ(zoomLabel(), QStringLiteral("100%"));
    // Twelve clicks down from 100% are more than enough to reach the lower limit of 25%.
    for (int click = 0; click < 12; ++click)
        QTest::mouseClick(window->previewZoomOutIcon, Qt::LeftButton);
    EXPECT_EQ(zoomLabel(), QStringLiteral("25%"));
    // A click on the box beside its icons and label is a 100 % too.
    QTest::mouseClick(window->PreviewZoomRect, Qt::LeftButton, {}, QPoint(3, 18));
    EXPECT_EQ(zoomLabel(), QStringLiteral("100%"));
}

TEST_F(PreviewTest, ZoomKeepsTheWindowCornerAndRedrawsTheRawView) {
    loadBanded();
    // At zoom 1.2 the window is 200 / 1.2 ≈ 167 columns wide, so 800 + 167 stays inside the
    // picture and the corner must not move.
    window->runner().setPreviewStart({800, 300});
    QTest::mouseClick(window->previewZoomInIcon, Qt::LeftButton);
    EXPECT_EQ(window->runner().previewStart().x(), 800);
    EXPECT_EQ(window->runner().previewStart().y(), 300);
    // Zooming out widens the window past the picture's edge: it is pulled back inside.
    window->Label22Click();
    QTest::mouseClick(window->previewZoomOutIcon, Qt::LeftButton);
    // w is the number of source columns the 200-pixel pane covers at the new zoom; the window's
    // right edge must end exactly at column 1000.
    const double w = 200 / double(window->runner().previewZoom());
    EXPECT_EQ(window->runner().previewStart().x(), int(std::lround(1000 - w)));
}

TEST_F(PreviewTest, WheelZoomsBy10PercentAndIsAlwaysHandled) {
    // Without a picture the wheel is still accepted, but the zoom stays at 100%.
    EXPECT_TRUE(wheel(120));
    EXPECT_EQ(zoomLabel(), QStringLiteral("100%")) << "no picture: the wheel does nothing else";
    loadBanded();
    EXPECT_TRUE(wheel(120));
    // One notch is a 10% step: 100% becomes 110%, and one notch back returns to 100%.
    EXPECT_EQ(zoomLabel(), QStringLiteral("110%"));
    EXPECT_TRUE(wheel(-120));
    EXPECT_EQ(zoomLabel(), QStringLiteral("100%"));
    // Thirty notches down go well below the lower limit, so the zoom rests at 25%.
    for (int step = 0; step < 30; ++step)
        wheel(-120);
    EXPECT_EQ(zoomLabel(), QStringLiteral("25%"));
}

TEST_F(PreviewTest, ADraggedTrackBarHoldsThePreviewUntilReleased) {
    loadBanded();
    window->ListBoxItemClick(1, 0);
    // A slider held down stands for a drag still in progress on the third parameter.
    window->TrackBars[2]->setSliderDown(true);
    const int before = generation();
    // While the slider is down, the handler starts no preview and keeps the timer running so it
    // checks again on the next tick.
    window->UpdatePreviewTimerTimer();
    EXPECT_EQ(generation(), before);
    EXPECT_TRUE(window->UpdatePreviewTimer->isActive()) << "the check repeats with the timer";
    window->TrackBars[2]->setSliderDown(false);
    // Once the slider is released, the next tick starts exactly one preview and stops the timer.
    window->UpdatePreviewTimerTimer();
    EXPECT_EQ(generation(), before + 1);
    EXPECT_FALSE(window->UpdatePreviewTimer->isActive());
}

TEST_F(PreviewTest, ChoosingAnEffectShowsItsPreviewInThePane) {
    loadBanded();
    window->ListBoxItemClick(1, 0);
    // The effect runs in the background, so the test polls for up to 5 seconds until the orange
    // result reaches the pane.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->previewPane->picture().pixel(100, 100) == kEffect; }, 5000));
    EXPECT_EQ(window->previewPane->picture().size(), QSize(200, 200));
    EXPECT_EQ(window->FSkImage.pixel(100, 100), kLeft) << "a preview never touches the document";
    // Only the state added by the load is in the history; the preview added none.
    EXPECT_EQ(window->FHistory->Count(), 1);
}

TEST_F(PreviewTest, ThePaneHasRoundedCornersAndItsZoomBoxShowsOnHover) {
    loadBanded();
    const QImage shot = window->previewPane->grab().toImage();
    // The corner pixel shows the dark backdrop rather than the picture, which is what the rounded
    // corner leaves.
    EXPECT_EQ(shot.pixel(0, 0), 0xFF111827u);
    // Pixel (100, 20) is inside the rounding and shows the picture.
    EXPECT_EQ(shot.pixel(100, 20), kLeft);

    EXPECT_EQ(window->previewPane->zoomBoxOpacity(), 0);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(window->previewZoomInIcon, &enter);
    EXPECT_DOUBLE_EQ(window->previewPane->zoomBoxOpacity(), 0.8);
    // The pointer is placed over the pane but away from the box before the leave is sent; the box
    // is still expected to fade out fully.
    QCursor::setPos(window->previewPane->mapToGlobal(QPoint(100, 20)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window->PreviewZoomRect, &leave);
    EXPECT_EQ(window->previewPane->zoomBoxOpacity(), 0);
}

} // namespace
} // namespace pictavo
