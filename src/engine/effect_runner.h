// The effect runner: turns "apply effect N with P1..P5" into a background computation and hands the
// result back to the window.
//
//  - Full runs ("Apply effect") process the whole source; at most one at a time, guarded by the
//    busy slot FCurrentEffectNumber. The result replaces the displayed image and enters the history.
//  - Preview runs process the crop of the source that the preview pane shows, at source scale.
//    They are never refused; each request bumps FPreviewGeneration and only the newest may deliver.
//
// Each request gets its own worker thread. The window state the runner shares with the window lives
// here as word-sized atomics (written on the UI thread, read by workers without a lock); everything
// else is reached through the EffectHost on its UI thread.
#pragma once

#include "engine/effect_context.h"
#include "engine/effect_host.h"
#include "engine/effect_table.h"

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

namespace pictavo {

class EffectRunner {
public:
    // `table` is the effect catalogue to dispatch through; it must outlive the runner.
    EffectRunner(EffectHost& host, std::span<const EffectEntry> table);
    // Stops the engine, asks runs to cancel and waits for every worker to finish. The host must
    // still serve its UI-thread calls while this waits.
    ~EffectRunner();
    EffectRunner(const EffectRunner&) = delete;
    EffectRunner& operator=(const EffectRunner&) = delete;

    // UI thread. Starts a full or preview run and returns at once.
    void ProcessEffect(int EffectNumber, int P1, int P2, int P3, int P4, int P5, bool Preview);

    // Any thread. Renders effect `EffectNumber` into `Dest` on the calling thread: no busy slot,
    // history or hand-over; cancellation through `Cancel`. Unknown numbers do nothing.
    void ProcessEffectOnSurface(const QImage& Source, QImage& Dest, int EffectNumber, int P1, int P2, int P3,
                                int P4, int P5);
    // The same as a preview or full render, for benchmarks and tests. Returns false when the run
    // was cancelled (SilentAbort) or the number is unknown.
    bool renderSynchronously(const QImage& Source, QImage& Dest, int EffectNumber, const std::array<int, 5>& P,
                             bool Preview);

    // UI thread. The window's progress bar: shows 0..100; any other value hides the bar and frees
    // the busy slot.
    void UpdateProgressBar(int Value);
    // UI thread. Shows a partial painting in the workspace (and the progress when >= 0).
    void ShowIntermediateResult(const QImage& Image, int Progress);

    // Refuses every later request; the engine does not start again.
    void StopEffectEngine();
    // Blocks until no worker is left (command line, tests, shutdown).
    void waitForIdle();

    bool IsEffectRunning() const { return FCurrentEffectNumber.load() != -1; }

    // Pins every run's generator (and clock seeds) to `seed`; nullopt restores fresh seeds.
    void setFixedSeed(std::optional<std::uint32_t> seed) { fixedSeed_ = seed; }
    std::optional<std::uint32_t> fixedSeed() const { return fixedSeed_; }

    EffectHost& host() { return host_; }
    std::span<const EffectEntry> table() const { return table_; }

    // Window state shared with the workers.
    std::atomic<int> FCurrentEffectNumber{-1}; // busy slot: -1 idle, else the running full effect
    std::atomic<bool> Cancel{false};
    std::atomic<int> FPreviewGeneration{0};
    std::atomic<int> PreviewStartX{0};
    std::atomic<int> PreviewStartY{0};
    std::atomic<float> FPreviewZoomFactor{1.0f}; // preview pixels per source pixel
    std::atomic<bool> ManualBrushOpen{false};
    // The manual brush's base image while it renders into a rectangle (UI thread only).
    QImage EffectBaseImage;

private:
    friend class EffectContext;

    struct RunRecord {
        int EffectNumber;
        std::array<int, 5> P;
        bool Preview;
        int MyGeneration;
    };

    void worker(RunRecord run);
    bool stillValid(const RunRecord& run) const;
    QImage previewCrop(const QImage& source, const RunRecord& run, QSize& display);
    // UI thread: keeps the displayed picture as a history state, frees the run's slot, hides the bar.
    void endFullRunSavingHistory(int effectNumber);
    // UI thread: shows `value` on the progress bar (outside 0..100 hides it) and remembers whether
    // the bar is up.
    void showBar(int value);
    // Frees the busy slot if it still holds `effectNumber`.
    void releaseSlot(int effectNumber);
    void runEffect(const EffectEntry& entry, const QImage& source, QImage& dest, const std::array<int, 5>& P,
                   bool preview, int generation);
    // The entry's UI-thread preparation (its brush sheet), when it has one.
    void prepare(const EffectEntry& entry);
    std::uint32_t newRunSeed() const;
    // Throttle shared by all runs; true when at least `intervalMs` passed since the last update.
    bool claimUiUpdate(std::uint32_t intervalMs);

    EffectHost& host_;
    std::span<const EffectEntry> table_;
    std::optional<std::uint32_t> fixedSeed_;

    std::mutex EffectLock; // busy-slot claim and EngineShutdown
    bool EngineShutdown = false;
    std::atomic<std::uint32_t> LastUiUpdateTick{0};
    std::atomic<bool> barUp_{false}; // written on the UI thread (inline on headless hosts)

    std::mutex workersMutex_;
    std::condition_variable workersIdle_;
    int activeWorkers_ = 0;
};

} // namespace pictavo
