// The window as the effect runner's host: full runs land in the document and the history through
// the real UI-thread hops, and closing never waits for ever on a worker that calls the UI thread.
#include "gui_support.h"

#include "engine/effect_runner.h"
#include "history/image_history.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace pictavo {
namespace {

std::atomic<int> gUiCalls{0};

// Paints the picture green, reporting progress and reading window state on the UI thread.
void greenEffect(const QImage&, QImage& dest, int, int, int, int, int, bool, EffectContext& ctx) {
    const bool document = !ctx.documentSource().isNull();
    ctx.SafeUpdateProgress(50);
    dest.fill(document ? 0xFF00FF00u : 0xFF000000u);
}

// Keeps calling the UI thread until it is cancelled, as painting effects do between strokes.
void chattyEffect(const QImage&, QImage& dest, int, int, int, int, int, bool, EffectContext& ctx) {
    for (;;) {
        if (!ctx.documentSource().isNull()) ++gUiCalls;
        ctx.CheckCancellation();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    dest.fill(0);
}

using P = EffectParameter;
constexpr std::array<P, 5> kParams{P{"a", 1}, P{"b", 2}, P{"c", 3}, P{"d", 4}, P{"e", 5}};
const EffectEntry kEffects[] = {
    {100, "Pencil Sketch 1", greenEffect, kParams},
    {101, "Pencil Sketch 2", chattyEffect, kParams},
};

class RunnerHostTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window = makeWindow({}, kEffects);
    }
};

TEST_F(RunnerHostTest, AFullRunReplacesTheResultAndSavesOneState) {
    loadSolid({64, 48}, 0xFF0000FF);
    window->runner().ProcessEffect(100, 1, 2, 3, 4, 5, false);
    EXPECT_TRUE(window->IsEffectRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsEffectRunning(); }, 5000));
    EXPECT_EQ(window->FSkImage.pixel(3, 3), 0xFF00FF00u);
    EXPECT_EQ(window->FSkSourceImage.pixel(3, 3), 0xFF0000FFu) << "the source is never changed";
    EXPECT_EQ(window->FHistory->Count(), 2);
}

TEST_F(RunnerHostTest, ClosingDuringARunStopsItAndReturns) {
    loadSolid({64, 48}, 0xFF0000FF);
    gUiCalls = 0;
    window->runner().ProcessEffect(101, 0, 0, 0, 0, 0, false);
    ASSERT_TRUE(QTest::qWaitFor([] { return gUiCalls > 3; }, 5000));
    window->close();
    EXPECT_FALSE(window->IsEffectRunning());
    window.reset(); // must not hang
    SUCCEED();
}

TEST_F(RunnerHostTest, DestroyingDuringARunStopsItToo) {
    loadSolid({64, 48}, 0xFF0000FF);
    gUiCalls = 0;
    window->runner().ProcessEffect(101, 0, 0, 0, 0, 0, false);
    window->runner().ProcessEffect(101, 0, 0, 0, 0, 0, true); // and a preview beside it
    ASSERT_TRUE(QTest::qWaitFor([] { return gUiCalls > 3; }, 5000));
    window.reset();
    SUCCEED();
}

} // namespace
} // namespace pictavo
