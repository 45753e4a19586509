// "Apply effect" from the window: the run lands in the document and the history, Escape keeps the
// partial picture, the busy message, the progress bar, and the actions refused while a run goes on.
#include "gui_support.h"

#include "app/widgets.h"
#include "app/workspace_view.h"
#include "engine/effect_runner.h"
#include "history/image_history.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>

#include <atomic>
#include <chrono>
#include <thread>

namespace pictavo {
namespace {

// Three distinct colours let each check tell which stage the document shows: the loaded photo, the
// partial picture, or a run that ended normally.
constexpr QRgb kPhoto = 0xFF3060A0;
constexpr QRgb kPartial = 0xFFFF0000;
constexpr QRgb kFinished = 0xFF00FF00;

// Counts only the non-preview calls of the endless painter. It is global, so SetUp resets it, and
// tests expect 1 to show that no second run started.
std::atomic<int> gRuns{0};

// Shows a red partial painting at 30 %, then paints on until it is cancelled.
void paintsUntilCancelled(const QImage& source, QImage& dest, int, int, int, int, int, bool preview,
                          EffectContext& ctx) {
    // Preview calls return at once and leave dest untouched, so the preview timer can never enter
    // the endless loop and only the applied run is counted.
    if (preview) return;
    ++gRuns;
    QImage partial(source.size(), QImage::Format_ARGB32_Premultiplied);
    partial.fill(kPartial);
    // The 30 is the progress value; startEndlessRun waits until both the red pixel and a bar tag
    // of 30 have reached the window.
    ctx.ShowIntermediateResult(partial, 30);
    // The loop has no exit of its own, so only a CheckCancellation call that does not return can
    // end the run and leave the partial picture as the result.
    for (;;) {
        ctx.CheckCancellation();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    dest.fill(kFinished);
}

// Finishes at 70 % without hiding the bar itself.
void finishesAt70(const QImage&, QImage& dest, int, int, int, int, int, bool, EffectContext& ctx) {
    // Progress stops at 70 and never reaches a value outside 0 to 100, so the bar stays shown
    // after the run; TheBarOfAFinishedRunGoesAtTheNextHousekeeping depends on this.
    ctx.SafeUpdateProgress(70);
    dest.fill(kFinished);
}

using P = EffectParameter;
// One parameter table serves both test effects; the painters ignore their int arguments, so the
// values only need to fill the panel.
constexpr std::array<P, 5> kParams{P{"a", 10}, P{"b", 20}, P{"c", 30}, P{"d", 40}, P{"e", 50}};
// choose() splits an effect number into list = number / 100 and row = number % 100, so 101 is list
// 1, row 1 and 102 is list 1, row 2.
const EffectEntry kEffects[] = {
    {101, "Pencil Sketch 2", paintsUntilCancelled, kParams},
    {102, "Pencil Sketch 3", finishesAt70, kParams},
};

class ApplyTest : public WindowTest {
protected:
    // Builds the window itself, without the base SetUp, so that it holds only the two test effects
    // from kEffects.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // gRuns is global and would otherwise carry over from the previous test.
        gRuns = 0;
        window = makeWindow({}, kEffects);
        window->CleanUpTimer->stop(); // the tests call the housekeeping themselves
        // The 64×48 photo is the single history state every test starts from (Count 1), and the
        // size that the refused-actions test checks.
        loadSolid({64, 48}, kPhoto);
    }
    void choose(int effectNumber) {
        // Goes through the same handler as a list click, with the list and row derived from the
        // effect number.
        window->ListBoxItemClick(effectNumber / 100, effectNumber % 100);
        // Selecting starts the preview timer; stopping it keeps a pending preview from firing
        // while the test runs.
        window->UpdatePreviewTimer->stop();
    }
    // Starts the endless painter and waits for its partial picture.
    void startEndlessRun() {
        choose(101);
        QTest::mouseClick(window->applyEffectButton, Qt::LeftButton);
        // The running flag is already set when the click returns, before any events are processed.
        ASSERT_TRUE(window->IsEffectRunning());
        // qWaitFor processes events while it polls, which lets the intermediate result reach the
        // UI thread; the 5 s bound turns a hang into a failure.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->FSkImage.pixel(0, 0) == kPartial; }, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->progressBarTag() == 30; }, 5000));
    }
    bool waitIdle() {
        // Returns false after 5 s instead of blocking forever if a cancel never lands.
        return QTest::qWaitFor([&] { return !window->IsEffectRunning(); }, 5000);
    }
    // Centre in the workspace view's own coordinates, the form shownAt takes.
    QPoint workspaceCentre() const { return window->workspaceView->rect().center(); }
};

// Escape cancels the run. The partial picture becomes the document and one new history state on
// top of the loaded photo, the source stays the photo, and the bar goes.
TEST_F(ApplyTest, EscapeKeepsThePartialPictureAsOneStateAndHidesTheBar) {
    startEndlessRun();
    EXPECT_TRUE(window->ProgressBarRect->isVisible());
    EXPECT_EQ(shownAt(workspaceCentre()), kPartial) << "the partial picture is drawn in the workspace";

    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitIdle());
    // Lets queued UI work that follows the end of the run, such as hiding the bar, happen before
    // the checks.
    QApplication::processEvents();
    EXPECT_EQ(window->FSkImage.pixel(0, 0), kPartial);
    EXPECT_EQ(window->FSkSourceImage.pixel(0, 0), kPhoto);
    EXPECT_EQ(window->FHistory->Count(), 2);
    EXPECT_FALSE(window->ProgressBarRect->isVisible());
    // A tag of -1 marks a bar that shows no value.
    EXPECT_EQ(window->progressBarTag(), -1);
    EXPECT_EQ(gRuns, 1);
}

TEST_F(ApplyTest, PressingOnThePreviewStopsTheRunToo) {
    startEndlessRun();
    // A press and release on the preview pane cancels like Escape; a history count of 2 shows the
    // partial result was kept the same way.
    QTest::mousePress(window->previewPane, Qt::LeftButton, {}, QPoint(100, 60));
    QTest::mouseRelease(window->previewPane, Qt::LeftButton, {}, QPoint(100, 60));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(window->FHistory->Count(), 2);
}

TEST_F(ApplyTest, ASecondApplyWhileOneRunsShowsTheBusyMessageAndStartsNothing) {
    startEndlessRun();
    // Selecting another effect while the run goes on must not change which effect the runner
    // reports as running.
    choose(102);
    QTest::mouseClick(window->applyEffectButton, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    // The message names the running effect, 101, not the newly chosen 102.
    EXPECT_EQ(messages[0], QStringLiteral("Please wait for \"Pencil Sketch 2\" to finish processing."));
    EXPECT_EQ(window->runner().runningEffect(), 101);
    // Cancels through the runner directly rather than through a key or a click.
    window->runner().requestCancel();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(gRuns, 1);
    EXPECT_EQ(window->FHistory->Count(), 2);
}

TEST_F(ApplyTest, ActionsThatTakeThePictureAreRefusedWhileARunGoesOn) {
    QStringList started;
    // Each tool callback is replaced by a recorder, so an action that is not refused puts its name
    // in started and shows up in the failure message.
    auto record = [&](const char* name) {
        // name points to a string literal, which has static storage, so capturing the pointer by
        // value stays valid for as long as the lambda lives.
        return [&started, name] { started << QString::fromLatin1(name); };
    };
    window->tools.Crop = record("crop");
    window->tools.Resize = record("resize");
    window->tools.AddText = record("text");
    window->tools.AddTexture = record("texture");
    window->tools.AddFrame = record("frame");
    window->tools.Print = record("print");
    window->tools.RotateLeft = record("rotate");
    // Queues other.png for the open dialog; if Open were not refused, the 30×30 picture would
    // replace the 64×48 one and the size check below would fail.
    nextOpen = writeImage(dir, QStringLiteral("other.png"), solidImage({30, 30}, 0xFF000000));
    startEndlessRun();

    window->SpeedButton1Click(); // open
    window->SpeedButton4Click(); // paste
    window->DefaultImageButtonClick();
    window->SpeedButton5Click(); // undo
    window->SpeedButton6Click(); // redo
    for (ToolRow* row : {window->CropRow, window->ResizeRow, window->TextRow, window->TextureRow,
                         window->FrameRow, window->RotateLeftRow})
        QTest::mouseClick(row, Qt::LeftButton);
    // The keyboard path is checked as well as the buttons and rows.
    window->FormKeyDown(Qt::Key_R, Qt::ControlModifier, QString());
    window->FormKeyDown(Qt::Key_P, Qt::ControlModifier, QString());
    // Rotation waits too: the run's result would land on a turned picture of another size.
    EXPECT_TRUE(started.isEmpty()) << started.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(window->FSkImage.pixel(0, 0), kPartial);
    EXPECT_EQ(window->FSkSourceImage.size(), QSize(64, 48));
    // Still 1: the partial picture enters the history only when the run ends.
    EXPECT_EQ(window->FHistory->Count(), 1);

    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitIdle());
    // Undo lands on the photo because the kept partial picture was the only state added on top of
    // it.
    window->SpeedButton5Click(); // undo works again once the run is over
    EXPECT_EQ(window->FSkImage.pixel(0, 0), kPhoto);
}

// finishesAt70 never hides the bar, so after the run it stays at 70 until one housekeeping call
// removes it.
TEST_F(ApplyTest, TheBarOfAFinishedRunGoesAtTheNextHousekeeping) {
    choose(102);
    QTest::mouseClick(window->applyEffectButton, Qt::LeftButton);
    ASSERT_TRUE(waitIdle());
    // Lets queued progress and result updates reach the window before the checks.
    QApplication::processEvents();
    EXPECT_EQ(window->FSkImage.pixel(0, 0), kFinished);
    EXPECT_TRUE(window->ProgressBarRect->isVisible());
    EXPECT_EQ(window->progressBarTag(), 70);
    window->CleanUpTimerTimer();
    EXPECT_FALSE(window->ProgressBarRect->isVisible());
}

TEST_F(ApplyTest, NothingIsAppliedWithoutAnEffectOrAPicture) {
    // -1 means no effect is selected; Apply then neither starts a run nor shows a message.
    window->SelectedEffectNumber = -1;
    QTest::mouseClick(window->applyEffectButton, Qt::LeftButton);
    EXPECT_FALSE(window->IsEffectRunning());
    EXPECT_TRUE(messages.isEmpty());

    // A second window with no picture loaded; with an effect selected, only the missing picture
    // can refuse the run.
    auto empty = makeWindow({}, kEffects);
    empty->SelectedEffectNumber = 102;
    empty->Button1Click();
    EXPECT_FALSE(empty->IsEffectRunning());
    EXPECT_EQ(messages, QStringList{QStringLiteral("No image loaded")});
}

// Largest absolute difference in any of R, G or B over all pixels, with alpha ignored; for example
// (10,20,30) against (13,15,30) gives 5. Different sizes give 255, which fails every bound used
// here.
int maxChannelDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 255;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

// With the real effect table.
using PencilSketchApplyTest = WindowTest;

// Uses the base fixture's window, which has the real effect table; list 1, row 0 is effect 100.
TEST_F(PencilSketchApplyTest, ApplyingAddsOneStateAndUndoReturnsToThePhoto) {
    QImage photo(96, 72, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x * 2, y * 3, (x + y) % 256));
    window->LoadLargeImage(writeImage(dir, QStringLiteral("photo.png"), photo));
    const QImage loaded = window->FSkImage;
    ASSERT_EQ(window->FHistory->Count(), 1);

    window->ListBoxItemClick(1, 0);
    ASSERT_EQ(window->SelectedEffectNumber, 100);
    QTest::mouseClick(window->applyEffectButton, Qt::LeftButton);
    EXPECT_TRUE(window->IsEffectRunning());
    // The real effect gets 20 s rather than 5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsEffectRunning(); }, 20000));
    EXPECT_EQ(window->FHistory->Count(), 2);
    EXPECT_NE(window->FSkImage, loaded);
    EXPECT_EQ(window->FSkSourceImage, loaded) << "the source is never changed";

    // A bound of 40 is well above JPEG noise, so it shows that the effect actually changed the
    // picture.
    EXPECT_GT(maxChannelDifference(window->FSkImage, loaded), 40) << "the sketch is shown";

    window->SpeedButton5Click();
    // The history keeps its states as JPEG: back to the photo within the codec's error.
    EXPECT_LE(maxChannelDifference(window->FSkImage, loaded), 12);
}

// The progress bar itself.
class ProgressBarTest : public WindowTest {
protected:
    // Number of times the bar's width animation has entered the Running state since
    // watchAnimation.
    int animationStarts() const { return starts_; }
    // Counts the starts of the bar's width animation.
    void watchAnimation() {
        // findChild returns the first QVariantAnimation child of the bar; the test stops if there
        // is none.
        auto* animation = window->ProgressBarRect->findChild<QVariantAnimation*>();
        ASSERT_NE(animation, nullptr);
        // Only changes into Running are counted, so an animation that keeps running without a
        // restart is not counted twice.
        QObject::connect(animation, &QAbstractAnimation::stateChanged,
                         [this](QAbstractAnimation::State now, auto) {
                             if (now == QAbstractAnimation::Running) ++starts_;
                         });
    }
    // A plain int is enough because the connection fires on the UI thread, the same thread the
    // test runs on.
    int starts_ = 0;
};

TEST_F(ProgressBarTest, TheSameValueTwiceAnimatesOnceToItsWidth) {
    window->CleanUpTimer->stop();
    watchAnimation();
    window->UpdateProgressBar(50);
    // Repeating the same value must not restart the animation.
    window->UpdateProgressBar(50);
    EXPECT_EQ(animationStarts(), 1);
    EXPECT_TRUE(window->ProgressBarRect->isVisible());
    // 140 px of the title bar is left out of the bar's span; for example, a title bar 1140 px wide
    // gives (1000) * 50 / 100 = 500.
    const int expected = (window->ProgramBarRect->width() - 140) * 50 / 100;
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->ProgressBarRect->width() == expected; }, 2000))
        << window->ProgressBarRect->width() << " != " << expected;
    // A new value starts the animation again.
    window->UpdateProgressBar(60);
    EXPECT_EQ(animationStarts(), 2);
}

TEST_F(ProgressBarTest, AnyValueOutside0To100HidesTheBarButLeavesTheSlotToItsRun) {
    window->CleanUpTimer->stop();
    for (int value : {-1, 101}) {
        window->UpdateProgressBar(40);
        // Marks effect 300 as running without any worker, so the test controls when the slot is
        // freed.
        const auto slot = window->runner().tryClaimBusySlot(300);
        // A value outside 0 to 100 hides the bar, gives it width 0 and sets the tag to -1, but
        // leaves the busy slot alone.
        window->UpdateProgressBar(value);
        EXPECT_FALSE(window->ProgressBarRect->isVisible()) << value;
        EXPECT_EQ(window->ProgressBarRect->width(), 0) << value;
        EXPECT_EQ(window->progressBarTag(), -1) << value;
        EXPECT_TRUE(window->IsEffectRunning())
            << value << ": only the runner frees the slot, after the hand-over";
        // The run counts as idle only after the slot is released.
        window->runner().releaseBusySlot(slot);
        EXPECT_FALSE(window->IsEffectRunning()) << value;
    }
}

TEST_F(ProgressBarTest, AWorkerThreadsCallArrivesOnTheUiThread) {
    window->CleanUpTimer->stop();
    // Called from another thread; the update is expected to be queued for the UI thread rather
    // than carried out on the worker.
    std::thread worker([&] { window->UpdateProgressBar(25); });
    worker.join();
    // Right after join the UI thread has not yet processed events, so the bar cannot be shown yet.
    EXPECT_FALSE(window->ProgressBarRect->isVisible()) << "not shown before the UI thread runs it";
    // qWaitFor processes events, which is when the queued call runs and sets the tag to 25.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->progressBarTag() == 25; }, 2000));
    EXPECT_TRUE(window->ProgressBarRect->isVisible());
}

} // namespace
} // namespace pictavo
