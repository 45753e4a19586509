/*
 * Tests the effect runner by driving it through a headless host with a table of small test
 * effects, each steered by shared globals so a test can hold a run open, release it or watch it
 * react to cancellation. Every test follows the same pattern: request a run with ProcessEffect,
 * optionally wait for an effect to reach its loop, then call waitForIdle and inspect what the host
 * recorded (history saves, messages, progress values, preview deliveries, displayed image).
 * Between tests, SetUp resets the globals and TearDown releases any blocked effect before the
 * runner goes away.
 */
#include "core/allocation_watch.h"
#include "core/pixel.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pictavo {
namespace {

using namespace std::chrono_literals;

// Test effects steered through globals (effect procedures are plain functions).
std::atomic<bool> gRelease{false};
// Each effect pre-increments this, so the first call of a test sees 1; tests that must skip
// firstPreviewWaits' waiting branch set it to 10 beforehand.
std::atomic<int> gCalls{0};
// Set once an effect has reached its waiting loop, so a test can wait for the run to be under way
// before it sends a second request or a cancel.
std::atomic<bool> gStarted{false};
// Size of the source the most recent effect call received; the preview crop tests read it after
// waitForIdle to see the crop the runner handed over.
QSize gLastSourceSize;

// Polls once a millisecond for up to 5000 tries, roughly five seconds, then asserts, so a
// condition that never comes true fails the test instead of hanging it.
void waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 5000 && !condition(); ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(condition());
}

// Fills the destination with a colour that tells which call produced it.
void fillWithCallNumber(QImage& dest, int call) {
    // The call number goes into the red channel: the second call paints red 2, which is how
    // OnlyTheNewestPreviewDelivers tells the second run's picture from the first's.
    dest.fill(makeColor(255, call, 0, 0));
}

// Blocks until released (or cancelled through CheckCancellation).
void blockingEffect(const QImage& source, QImage& dest, int, int, int, int, int, bool, EffectContext& ctx) {
    const int call = ++gCalls;
    gLastSourceSize = source.size();
    gStarted = true;
    // gRelease is also set by TearDown, so a run still blocked here at the end of a test always
    // finishes.
    while (!gRelease) {
        ctx.CheckCancellation();
        std::this_thread::sleep_for(1ms);
    }
    fillWithCallNumber(dest, call);
}

// The first call waits until a newer preview supersedes it; later calls return at once.
void firstPreviewWaits(const QImage& source, QImage& dest, int, int, int, int, int, bool,
                       EffectContext& ctx) {
    const int call = ++gCalls;
    gLastSourceSize = source.size();
    // Only the first call waits; every later call fills its destination at once.
    if (call == 1) {
        gStarted = true;
        // Polls IsEffectCancelled instead of calling CheckCancellation, so the superseded run
        // returns normally and still fills its destination with call 1; the test then checks that
        // this picture is never delivered.
        while (!ctx.IsEffectCancelled())
            std::this_thread::sleep_for(1ms);
    }
    fillWithCallNumber(dest, call);
}

void throwingEffect(const QImage&, QImage&, int, int, int, int, int, bool, EffectContext&) {
    // The runner has to catch this itself; the test expects no history save, no message and a free
    // slot.
    throw std::runtime_error("broken");
}

// Reports some progress and its end at once (well inside the 50 ms throttle), then waits.
void endsProgressEarly(const QImage&, QImage& dest, int, int, int, int, int, bool, EffectContext& ctx) {
    ++gCalls;
    // Both values are reported well inside the 50 ms throttle: 40 may be dropped, 101 must arrive,
    // while the run stays busy until gRelease.
    ctx.SafeUpdateProgress(40);
    ctx.SafeUpdateProgress(101);
    gStarted = true;
    while (!gRelease)
        std::this_thread::sleep_for(1ms);
    dest.fill(0xFF00FF00u);
}

// Shows some progress, then returns normally once cancelled, without reporting the end itself.
void stopsQuietly(const QImage&, QImage&, int, int, int, int, int, bool, EffectContext& ctx) {
    // Returns after cancellation without ever reporting 101, so the hidden bar seen by the test
    // must come from the runner.
    ++gCalls;
    ctx.SafeUpdateProgress(30);
    gStarted = true;
    while (!ctx.IsEffectCancelled())
        std::this_thread::sleep_for(1ms);
}

// Shows an intermediate picture, then runs out of memory: by a thrown std::bad_alloc (P1 = 1) or
// by a picture Qt could not allocate, which the effect answers by stopping (P1 = 0).
void runsOutOfMemory(const QImage&, QImage& dest, int p1, int, int, int, int, bool, EffectContext& ctx) {
    ++gCalls;
    // The intermediate picture is a separate copy of the destination, so the test can tell whether
    // the runner kept the intermediate, the final destination or the original photo.
    QImage half = dest.copy();
    half.fill(0xFFFF0000u);
    ctx.ShowIntermediateResult(half, 50);
    if (p1 == 1) throw std::bad_alloc();
    // Returns normally after this; the runner has to pick up the recorded failure and treat the
    // run as out of memory.
    noteAllocationFailure(); // what Qt's warning about a failed picture amounts to
    dest.fill(0xFF000000u);  // the half-made canvas the effect leaves behind
}

using P = EffectParameter;
// Every entry needs five parameters; none of these effects reads their names or defaults.
constexpr std::array<P, 5> kNoParams{P{"a", 0}, P{"b", 0}, P{"c", 0}, P{"d", 0}, P{"e", 0}};
// Effect 103 has no procedure, which the runner must treat like an unknown number; effect 100's
// name is the one quoted in the busy message.
const EffectEntry kTestEffects[] = {
    {100, "Pencil Sketch 1", blockingEffect, kNoParams}, {101, "Previewer", firstPreviewWaits, kNoParams},
    {102, "Thrower", throwingEffect, kNoParams},         {103, "Not built", nullptr, kNoParams},
    {104, "Early end", endsProgressEarly, kNoParams},    {105, "Quiet stop", stopsQuietly, kNoParams},
    {106, "Memory hog", runsOutOfMemory, kNoParams},
};

class RunnerTest : public ::testing::Test {
protected:
    // The globals outlive each test, so they are reset here before the fixture's 64 x 48 photo is
    // loaded into the host.
    void SetUp() override {
        gRelease = false;
        gCalls = 0;
        gStarted = false;
        photo = makeSurface(64, 48);
        photo.fill(0xFF336699u);
        host.load(photo);
    }
    // Releases any effect still blocking and waits, so no worker thread is left running against
    // this fixture's host and runner.
    void TearDown() override {
        gRelease = true;
        runner.waitForIdle();
    }

    QImage photo;
    HeadlessHost host;
    // Declared after host, so it is built after it and destroyed before it.
    EffectRunner runner{host, kTestEffects};
};

TEST_F(RunnerTest, FullRunReplacesTheDisplayedImageAndSavesOneState) {
    gRelease = true;
    runner.ProcessEffect(100, 1, 2, 3, 4, 5, false);
    runner.waitForIdle();
    EXPECT_EQ(host.historySaves(), 1);
    // Call 1 paints red 1; the source image stays the untouched photo.
    EXPECT_EQ(host.displayedImage().pixel(3, 3), makeColor(255, 1, 0, 0));
    EXPECT_EQ(host.sourceImage().pixel(3, 3), photo.pixel(3, 3));
    EXPECT_EQ(gLastSourceSize, photo.size());
    EXPECT_FALSE(runner.IsEffectRunning());
}

TEST_F(RunnerTest, SecondFullRequestIsRefusedWithTheBusyMessage) {
    runner.ProcessEffect(100, 0, 0, 0, 0, 0, false);
    waitUntil([] { return gStarted.load(); });
    runner.ProcessEffect(101, 0, 0, 0, 0, 0, false);
    ASSERT_EQ(host.messages().size(), 1);
    EXPECT_EQ(host.messages()[0],
              QString::fromUtf8("Please wait for \"Pencil Sketch 1\" to finish processing."));
    gRelease = true;
    runner.waitForIdle();
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(host.historySaves(), 1);
}

TEST_F(RunnerTest, NothingRunsWithoutAPicture) {
    HeadlessHost empty;
    EffectRunner idle(empty, kTestEffects);
    idle.ProcessEffect(100, 0, 0, 0, 0, 0, false);
    idle.ProcessEffect(100, 0, 0, 0, 0, 0, true);
    idle.waitForIdle();
    EXPECT_EQ(empty.messages(), QStringList({"No image loaded", "No image loaded"}));
    EXPECT_FALSE(idle.IsEffectRunning());
    EXPECT_EQ(gCalls, 0);
}

TEST_F(RunnerTest, CancellingSavesTheDisplayedImageOnceAndFreesTheSlot) {
    runner.ProcessEffect(100, 0, 0, 0, 0, 0, false);
    waitUntil([] { return gStarted.load(); });
    runner.requestCancel(); // Escape
    runner.waitForIdle();
    ASSERT_EQ(host.historySaves(), 1);
    // Same cacheKey means the saved state and the display are the photo's own image data, not the
    // cancelled run's destination.
    EXPECT_EQ(host.savedStates()[0].cacheKey(), photo.cacheKey());
    EXPECT_EQ(host.displayedImage().cacheKey(), photo.cacheKey());
    EXPECT_FALSE(runner.IsEffectRunning());
    EXPECT_EQ(host.progressValues().back(), 101); // the bar is hidden
}

TEST_F(RunnerTest, AnEffectThatReturnsOnCancelStillHidesTheBar) {
    runner.ProcessEffect(105, 0, 0, 0, 0, 0, false);
    waitUntil([] { return gStarted.load(); });
    runner.requestCancel();
    runner.waitForIdle();
    EXPECT_EQ(host.historySaves(), 1);
    EXPECT_FALSE(runner.IsEffectRunning());
    ASSERT_FALSE(host.progressValues().empty());
    EXPECT_EQ(host.progressValues().back(), 101);
}

TEST_F(RunnerTest, UnknownOrUnbuiltEffectsOnlyFreeTheSlot) {
    for (int number : {103, 900, 555}) {
        runner.ProcessEffect(number, 0, 0, 0, 0, 0, false);
        runner.waitForIdle();
        EXPECT_FALSE(runner.IsEffectRunning()) << number;
    }
    EXPECT_EQ(host.historySaves(), 0);
    EXPECT_TRUE(host.messages().isEmpty());
}

TEST_F(RunnerTest, AnErrorInsideAnEffectIsSwallowedAndFreesTheSlot) {
    runner.ProcessEffect(102, 0, 0, 0, 0, 0, false);
    runner.waitForIdle();
    EXPECT_FALSE(runner.IsEffectRunning());
    EXPECT_EQ(host.historySaves(), 0);
    EXPECT_TRUE(host.messages().isEmpty());
}

TEST_F(RunnerTest, RunningOutOfMemoryKeepsTheDocumentAndSaysSo) {
    for (int thrown : {0, 1}) {
        runner.ProcessEffect(106, thrown, 0, 0, 0, 0, false);
        runner.waitForIdle();
        EXPECT_FALSE(runner.IsEffectRunning()) << thrown;
        EXPECT_EQ(host.historySaves(), 0) << thrown;
        // The red intermediate shown at 50 must not be left on display after the failure.
        EXPECT_EQ(host.displayedImage().cacheKey(), photo.cacheKey()) << thrown; // not the intermediate
        EXPECT_EQ(host.progressValues().back(), 101) << thrown;
    }
    ASSERT_EQ(host.messages().size(), 2);
    for (const QString& message : host.messages())
        EXPECT_TRUE(message.startsWith("Not enough memory to apply the effect.")) << message.toStdString();
}

TEST_F(RunnerTest, OnlyTheNewestPreviewDelivers) {
    runner.ProcessEffect(101, 0, 0, 0, 0, 0, true);
    waitUntil([] { return gStarted.load(); });
    runner.ProcessEffect(101, 0, 0, 0, 0, 0, true);
    runner.waitForIdle();
    EXPECT_EQ(gCalls, 2);
    EXPECT_EQ(host.previewDeliveries(), 1);
    EXPECT_EQ(host.previewPane().size(), QSize(200, 200));
    EXPECT_EQ(host.previewPane().pixel(100, 100), makeColor(255, 2, 0, 0)); // the second run's picture
    EXPECT_EQ(host.historySaves(), 0);
}

TEST_F(RunnerTest, PreviewRunsBesideAFullRunWithoutTouchingItsSlot) {
    runner.ProcessEffect(100, 0, 0, 0, 0, 0, false);
    waitUntil([] { return gStarted.load(); });
    // Makes the preview call number 11, so firstPreviewWaits returns at once instead of waiting
    // for a cancel.
    gCalls = 10; // the preview effect below must not wait
    runner.ProcessEffect(101, 0, 0, 0, 0, 0, true);
    waitUntil([this] { return host.previewDeliveries() == 1; });
    EXPECT_TRUE(runner.IsEffectRunning());
    gRelease = true;
    runner.waitForIdle();
    EXPECT_EQ(host.historySaves(), 1);
}

TEST_F(RunnerTest, EveryRunClearsAPendingCancelAtItsStart) {
    // The cancel is raised while nothing runs; the next run must clear it, or the preview would
    // stop before delivering.
    runner.requestCancel();
    gCalls = 10;
    runner.ProcessEffect(101, 0, 0, 0, 0, 0, true);
    runner.waitForIdle();
    EXPECT_FALSE(runner.cancelRequested());
    EXPECT_EQ(host.previewDeliveries(), 1);
}

TEST_F(RunnerTest, TheEndOfProgressIsNeverThrottledAndTheSlotWaitsForTheResult) {
    runner.ProcessEffect(104, 0, 0, 0, 0, 0, false);
    waitUntil([this] {
        const auto values = host.progressValues();
        return !values.empty() && values.back() == 101;
    });
    // The bar is gone, but the run has not handed its result over: no second run may start.
    EXPECT_TRUE(runner.IsEffectRunning());
    // Refused with the busy message because the first run has not delivered its result, even
    // though the bar already shows 101.
    runner.ProcessEffect(100, 0, 0, 0, 0, 0, false);
    EXPECT_EQ(host.messages().size(), 1);
    gRelease = true;
    runner.waitForIdle();
    EXPECT_FALSE(runner.IsEffectRunning());
    EXPECT_EQ(host.displayedImage().pixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(host.historySaves(), 1);
    EXPECT_EQ(gCalls, 1);
}

TEST_F(RunnerTest, AStoppedEngineStaysStopped) {
    // After this, neither full runs nor previews start, even with gRelease already set.
    runner.StopEffectEngine();
    gRelease = true;
    runner.ProcessEffect(100, 0, 0, 0, 0, 0, false);
    runner.ProcessEffect(101, 0, 0, 0, 0, 0, true);
    runner.waitForIdle();
    EXPECT_EQ(gCalls, 0);
    EXPECT_FALSE(runner.IsEffectRunning());
    EXPECT_EQ(host.historySaves(), 0);
    EXPECT_EQ(host.previewDeliveries(), 0);
}

// start is what the test asks for, clampedStart what the runner reports afterwards, and crop the
// source size the effect receives.
struct CropCase {
    QSize image;
    float zoom;
    QPoint start;
    QPoint clampedStart;
    QSize crop;
};

class PreviewCropTest : public RunnerTest, public ::testing::WithParamInterface<CropCase> {};

TEST_P(PreviewCropTest, CropIsClampedToThePicture) {
    const CropCase c = GetParam();
    QImage image = makeSurface(c.image.width(), c.image.height());
    image.fill(0xFF808080u);
    host.load(image);
    runner.setPreviewZoom(c.zoom);
    runner.setPreviewStart(c.start);
    gCalls = 10;
    runner.ProcessEffect(101, 0, 0, 0, 0, 0, true);
    runner.waitForIdle();
    EXPECT_EQ(runner.previewStart(), c.clampedStart);
    EXPECT_EQ(gLastSourceSize, c.crop);
    EXPECT_EQ(host.previewDeliveries(), 1);
}

// The crop is the 200-pixel pane divided by the zoom: at zoom 2 it is 100, so start 950 on a
// 1000-wide picture clamps to 1000 − 100 = 900; at zoom 0.5 it is 400, so 700 clamps to 600; a 150
// x 90 picture is smaller than the pane, so it is sent whole from (0, 0).
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewCropTest,
    ::testing::Values(CropCase{{1000, 800}, 2.0f, {950, 10}, {900, 10}, {100, 100}}, // zoomed: last full pane
                      CropCase{{1000, 800}, 1.0f, {400, 300}, {400, 300}, {200, 200}}, // inside: unchanged
                      CropCase{{150, 90}, 1.0f, {-25, -55}, {0, 0}, {150, 90}}, // smaller than the pane
                      CropCase{{1000, 800}, 0.5f, {700, 10}, {600, 10}, {400, 400}})); // zoomed out

} // namespace
} // namespace pictavo
