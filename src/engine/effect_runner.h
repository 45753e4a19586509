// The effect runner: turns "apply effect N with P1..P5" into a background computation and hands the
// result back to the window.
//
//  - Full runs ("Apply effect") process the whole source; at most one at a time, guarded by the
//    busy slot. The result replaces the displayed image and enters the history; only then is the
//    slot freed, by the runner and by nothing else.
//  - Preview runs process the crop of the source that the preview pane shows, at source scale.
//    They are never refused; each request bumps the preview generation and only the newest may
//    deliver.
//
// Each request gets its own worker thread. The state the window shares with the workers (the cancel
// request, the preview generation and window, the busy slot) lives here behind named operations;
// everything else is reached through the EffectHost on its UI thread. Effects see none of this:
// their door is the EffectContext.
#pragma once

#include "engine/effect_context.h"
#include "engine/effect_host.h"
#include "engine/effect_table.h"

#include <QImage>
#include <QPoint>
#include <QSizeF>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

namespace pictavo {

class RunListener;

class EffectRunner {
public:
    // `table` is the effect catalogue to dispatch through; it must outlive the runner.
    EffectRunner(EffectHost& host, std::span<const EffectEntry> table);
    // Stops the engine, asks runs to cancel and waits for every worker to finish. The host must
    // still serve its UI-thread calls while this waits.
    ~EffectRunner();
    EffectRunner(const EffectRunner&) = delete;
    EffectRunner& operator=(const EffectRunner&) = delete;

    // ---- requests

    // UI thread. Starts a full or preview run and returns at once.
    void ProcessEffect(int EffectNumber, int P1, int P2, int P3, int P4, int P5, bool Preview);

    // Any thread. Renders effect `EffectNumber` into `Dest` on the calling thread: no busy slot,
    // history or hand-over; cancellation through requestCancel() (SilentAbort leaves this call).
    // Unknown numbers do nothing. A premultiplied `Dest` of the source's size is painted as it is
    // (what it holds is the start canvas of effects that paint over); any other `Dest` is replaced
    // by a blank surface of the source's size first. A null source gives a null `Dest`. Throws
    // std::bad_alloc when the source or `Dest` cannot be allocated.
    // `pins` fixes the seed, the band count and the erase-background switch of this call; the
    // result tells what the run used (seed 0 and bands 0 when nothing ran).
    FinishedRun ProcessEffectOnSurface(const QImage& Source, QImage& Dest, int EffectNumber, int P1, int P2,
                                       int P3, int P4, int P5, const RunPins& pins = {});
    // The same as a preview or full render, for benchmarks and tests, with the same rule for `Dest`.
    // Returns false when the run was cancelled (SilentAbort), the number is unknown, the source is
    // null or a picture could not be allocated.
    bool renderSynchronously(const QImage& Source, QImage& Dest, int EffectNumber,
                             const std::array<int, 5>& P, bool Preview);

    // Runs `job` on a worker thread of its own that waitForIdle() (and so the window's shutdown)
    // waits for, like the runs' workers; for tools that render through ProcessEffectOnSurface.
    // `job` must not throw. False, with nothing started, when the engine is stopped or no thread
    // could be started.
    bool startWorker(std::function<void()> job);

    // Refuses every later request; the engine does not start again.
    void StopEffectEngine();
    // Blocks until no worker is left (command line, tests, shutdown).
    void waitForIdle();

    // ---- the window's side (UI thread unless said otherwise)

    // The progress bar: shows 0..100; any other value hides it. It never frees the busy slot.
    void UpdateProgressBar(int Value);
    // Shows a partial painting in the workspace (unless the manual brush panel is open), then the
    // progress for 0..100; -1 shows the picture only, values above 100 hide the bar.
    void ShowIntermediateResult(const QImage& Image, int Progress);

    // The busy slot: -1 when idle, else the number of the running full run (or of a tool that
    // holds the slot the same way). Any thread.
    bool IsEffectRunning() const { return FCurrentEffectNumber.load() != -1; }
    int runningEffect() const { return FCurrentEffectNumber.load(); }
    // For a tool that works like a full run: claims the slot under `number`; 0 when it is busy,
    // else a token for releaseBusySlot. Releasing frees the slot only if that claim still holds it.
    std::uint64_t tryClaimBusySlot(int number);
    void releaseBusySlot(std::uint64_t token);

    // Cancel gestures (Escape, closing, panning the preview): full runs and the manual brush stop
    // at their next check. Every run clears the request when it starts. Any thread.
    void requestCancel() { Cancel = true; }
    bool cancelRequested() const { return Cancel.load(); }
    // Runs started with ProcessEffect clear the request themselves; synchronous callers may.
    void clearCancelRequest() { Cancel = false; }
    // Makes every preview under way stale: none of them delivers. Any thread.
    void invalidatePreviews() { ++FPreviewGeneration; }
    int previewGeneration() const { return FPreviewGeneration.load(); }

    // The preview window: its top-left source pixel and its zoom (preview pixels per source pixel;
    // a zero or broken zoom reads as 1).
    QPoint previewStart() const { return {PreviewStartX.load(), PreviewStartY.load()}; }
    void setPreviewStart(QPoint start);
    float previewZoom() const;
    void setPreviewZoom(float zoom) { FPreviewZoomFactor = zoom; }
    // Pulls the window back inside a picture of size `picture`: a start that leaves less than
    // `window` (in source pixels) to the right or bottom edge moves back to show the last full
    // window, and a negative start becomes 0. Returns the new start.
    QPoint clampPreviewStart(QSize picture, QSizeF window);

    // While the manual brush panel is open, progress goes to the bar at most every 150 ms and
    // intermediate pictures stay out of the workspace.
    void setManualBrushOpen(bool open) { ManualBrushOpen = open; }
    // The picture painting effects paint over while the manual brush renders into a rectangle
    // (null: the displayed picture). Any thread: stored on the UI thread, where effects read it.
    void setEffectBaseImage(const QImage& image);

    // Pins every run's generator (and clock seeds) to `seed`; nullopt restores fresh seeds.
    void setFixedSeed(std::optional<std::uint32_t> seed) { fixedSeed_ = seed; }
    std::optional<std::uint32_t> fixedSeed() const { return fixedSeed_; }

    std::span<const EffectEntry> table() const { return table_; }

    // Receives the photo, the intermediate pictures and the result of every full run started after
    // this call (null: none). It must outlive the runs it hears about.
    void setRunListener(RunListener* listener) { listener_ = listener; }

private:
    friend class EffectContext;

    struct RunRecord {
        int EffectNumber;
        std::array<int, 5> P;
        bool Preview;
        int MyGeneration;
        std::uint64_t slotToken; // full runs: the claim of the busy slot
    };

    void worker(RunRecord run);
    bool stillValid(const RunRecord& run) const;
    QImage previewCrop(const QImage& source, const RunRecord& run, QSize& display);
    // UI thread: keeps the displayed picture as a history state, frees the run's slot, hides the bar.
    // A full run that could not allocate a picture: the displayed picture goes back to `before`,
    // the slot is freed and the user told; no history state.
    void endFullRunOutOfMemory(const RunRecord& run, const QImage& before);
    void endFullRunSavingHistory(const RunRecord& run);
    // UI thread: shows `value` on the progress bar (outside 0..100 hides it) and remembers whether
    // the bar is up.
    void showBar(int value);
    // Returns the seed and band count the run used.
    FinishedRun runEffect(const EffectEntry& entry, const QImage& source, QImage& dest,
                          const std::array<int, 5>& P, bool preview, int generation, bool eraseBackground,
                          RunListener* listener = nullptr, const RunPins& pins = {});
    // The entry's UI-thread preparation (its brush sheet), when it has one.
    void prepare(const EffectEntry& entry);
    bool readEraseBackground();
    std::uint32_t newRunSeed() const;
    // Throttle shared by all runs; true when at least `intervalMs` passed since the last update.
    bool claimUiUpdate(std::uint32_t intervalMs);

    EffectHost& host_;
    std::span<const EffectEntry> table_;
    std::optional<std::uint32_t> fixedSeed_;
    std::atomic<RunListener*> listener_{nullptr};

    // Written on the UI thread (or by the claim under EffectLock), read by workers as atomics.
    std::atomic<int> FCurrentEffectNumber{-1};
    std::atomic<bool> Cancel{false};
    std::atomic<int> FPreviewGeneration{0};
    std::atomic<int> PreviewStartX{0};
    std::atomic<int> PreviewStartY{0};
    std::atomic<float> FPreviewZoomFactor{1.0f};
    std::atomic<bool> ManualBrushOpen{false};
    QImage EffectBaseImage; // UI thread only

    std::mutex EffectLock; // the busy slot's claim and release, and EngineShutdown
    std::uint64_t slotOwner_ = 0;
    std::uint64_t lastSlotToken_ = 0;
    bool EngineShutdown = false;
    std::atomic<std::uint32_t> LastUiUpdateTick{0};
    std::atomic<bool> barUp_{false}; // written on the UI thread (inline on headless hosts)

    std::mutex workersMutex_;
    std::condition_variable workersIdle_;
    int activeWorkers_ = 0;
};

} // namespace pictavo
