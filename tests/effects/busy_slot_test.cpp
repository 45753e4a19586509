// The busy slot around real effects: every effect of the catalogue, run in full with the built-in
// resources, keeps the slot from its start until its result is in the document and the history,
// whatever the effect reports on the way (progress, its own end of progress, intermediate
// pictures). An "Apply effect" in that time is refused.
#include "effect_test_support.h"
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pictavo {
namespace {

using effect_test::blockPhoto;

// Notes, at every moment a run reaches the window, whether the busy slot is held; at the end
// reports and intermediate pictures it also tries a second "Apply effect".
class WatchingHost : public HeadlessHost {
public:
    EffectRunner* runner = nullptr;
    int effect = -1;
    std::vector<std::string> seenWhileIdle; // events that found the slot free
    int events = 0;
    int secondApplies = 0;
    int eraseReads = 0;

    void showProgress(int value) override {
        note("progress " + std::to_string(value));
        HeadlessHost::showProgress(value);
        if (value < 0 || value > 100) applyAgain();
    }
    void setDisplayedImage(const QImage& image) override {
        note(image.isNull() ? "null picture" : "picture");
        HeadlessHost::setDisplayedImage(image);
        applyAgain();
    }
    void saveHistory() override {
        note("history");
        HeadlessHost::saveHistory();
    }
    bool eraseBackground() const override {
        ++const_cast<WatchingHost*>(this)->eraseReads;
        return HeadlessHost::eraseBackground();
    }

private:
    void note(const std::string& what) {
        ++events;
        if (!runner->IsEffectRunning()) seenWhileIdle.push_back(what);
    }
    // What "Apply effect" does; the slot is held, so it must only show the busy message. Bounded,
    // so that a runner which lets the second run start cannot chain runs for ever.
    void applyAgain() {
        if (secondApplies >= 10) return;
        ++secondApplies;
        runner->ProcessEffect(effect, 50, 50, 50, 50, 50, false);
    }
};

class BusySlot : public ::testing::TestWithParam<int> {};

TEST_P(BusySlot, HeldUntilTheResultHasLandedAndASecondApplyIsRefused) {
    const int number = GetParam();
    static Repository repository = Repository::builtIn();
    WatchingHost host;
    host.setRepository(&repository);
    host.load(blockPhoto(160, 120));
    EffectRunner runner(host, builtInEffects());
    runner.setFixedSeed(5);
    host.runner = &runner;
    host.effect = number;

    const EffectEntry* entry = findEffect(builtInEffects(), number);
    ASSERT_NE(entry, nullptr);
    runner.ProcessEffect(number, entry->params[0].value, entry->params[1].value, entry->params[2].value,
                         entry->params[3].value, entry->params[4].value, false);
    runner.waitForIdle();

    EXPECT_FALSE(runner.IsEffectRunning()) << "freed once the run has ended";
    EXPECT_GT(host.events, 1);
    EXPECT_TRUE(host.seenWhileIdle.empty())
        << "first seen with the slot free: " << host.seenWhileIdle.front();
    ASSERT_EQ(host.historySaves(), 1) << "one state, and no second run slipped in";
    EXPECT_NE(host.savedStates().front().cacheKey(), host.sourceImage().cacheKey()) << "the result landed";
    EXPECT_EQ(host.messages().size(), host.secondApplies);
    for (const QString& message : host.messages())
        EXPECT_EQ(message,
                  QStringLiteral("Please wait for \"%1\" to finish processing.").arg(GetEffectName(number)));
    EXPECT_EQ(host.eraseReads, 1) << "the erase-background switch is read once, when the run starts";
}

// Every entry of the catalogue, with a procedure or not (unlike effect_test::builtEffectNumbers()):
// a full run claims the slot before it looks for the procedure.
std::vector<int> allEffectNumbers() {
    std::vector<int> numbers;
    for (const EffectEntry& e : builtInEffects())
        numbers.push_back(e.number);
    return numbers;
}

INSTANTIATE_TEST_SUITE_P(EveryEffect, BusySlot, ::testing::ValuesIn(allEffectNumbers()),
                         [](const auto& info) { return std::to_string(info.param); });

} // namespace
} // namespace pictavo
