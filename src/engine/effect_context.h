// What an effect procedure sees of the world while it runs, and its only door to it: the
// cancellation test, progress and its end, intermediate and preview pictures (each with its
// throttle and cancellation rule here, in one place), the document state that painting effects
// start from (erase-background switch, base image, document source, repository), and the run's
// random generator. Effects never see the runner or the window.
#pragma once

#include "core/random.h"

#include <QImage>

#include <cstdint>
#include <functional>

namespace pictavo {

class EffectRunner;
class Repository;
class RunListener;

// Thrown by the cancellation services; the runner catches it and ends the run quietly.
struct SilentAbort {};

class EffectContext;

// An effect's rendering procedure. `Source` is read only; `Dest` is a blank premultiplied surface
// of the source's size that receives the complete result.
using EffectProc = void (*)(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                            bool Preview, EffectContext& ctx);

class EffectContext {
public:
    // `eraseBackground` is the switch as it stood when the run started.
    EffectContext(EffectRunner& runner, bool preview, int generation, std::uint32_t seed,
                  bool eraseBackground, int pinnedBands = 0);

    bool preview() const { return preview_; }

    // ---- cancellation

    // True when this run should stop: a newer preview was requested (preview runs) or the user
    // cancelled (full runs). Safe from any thread of the run.
    bool IsEffectCancelled() const;
    // Raises SilentAbort when cancelled (a full run also hides its progress bar).
    void CheckCancellation();
    // The window's cancel request itself, whatever kind of run this is (passes that stop on the
    // request alone, also in previews, test this instead of IsEffectCancelled).
    bool cancelRequested() const;

    // ---- progress (full runs; a preview has no bar and ignores these)
    //
    // None of these frees the busy slot: the runner frees it once the run's result (or the picture
    // kept on cancelling) is in the document and the history.

    // Progress in percent; throttled to one update per 50 ms across all runs (150 ms while the
    // manual brush panel is open). A value outside 0..100 hides the bar and is never dropped.
    // Raises SilentAbort when cancelled (except while the manual brush renders).
    void SafeUpdateProgress(int value);
    // Shows `percent` (0..100) at once, waiting until the window has it. A value outside 0..100
    // hides the bar, as EndProgress.
    void ShowProgress(int percent);
    // Hides the progress bar at the end of the effect's work, cancelled or not.
    void EndProgress();

    // ---- pictures on the way

    // Full runs: shows a partial painting in the workspace and, for `progress` 0..100, the
    // progress (-1: the picture only; above 100: hides the bar). Posted; dropped on arrival once
    // the run is cancelled, so the picture kept on cancelling is the last one shown before.
    // `image` must not be written afterwards (pass a copy or a SnapshotPool picture).
    void ShowIntermediateResult(const QImage& image, int progress);
    // Preview runs: shows `dest` in the preview pane while the effect works; throttled like
    // progress and skipped when a newer preview was requested. Raises SilentAbort when cancelled.
    void SafeUpdatePreview(const QImage& dest);
    // Preview runs: shows `snapshot` in the preview pane now (not throttled); dropped when a newer
    // preview was requested. `snapshot` must not be written afterwards.
    void ShowPreviewSnapshot(const QImage& snapshot);
    // Full runs: redraws the workspace (effects that wrote the displayed picture's look in place).
    void RedrawWorkspace();

    // ---- the document

    // The erase-background switch as it stood when the run started.
    bool eraseBackground() const { return eraseBackground_; }
    // The picture painting effects paint over when erase background is off (null when none).
    QImage baseImage();
    // The document's source picture (the whole photo, also when this run paints a crop of it).
    QImage documentSource();
    // Lets `read` copy what it needs from the repository (not called when there is none).
    void withRepository(const std::function<void(Repository&)>& read);

    // ---- randomness

    // The run's own generator, seeded from the process-wide sequence (or the caller's fixed seed).
    RandomGenerator& random() { return random_; }
    // For looks that reseed from the clock: the run's own seed (the caller's fixed seed, else a
    // fresh one per run), so that the one seed recorded for a run also pins those looks.
    std::uint32_t clockSeed() const { return seed_; }
    std::uint32_t seed() const { return seed_; }

    // ---- machine-dependent choices

    // The number of bands an effect that splits its work into bands uses: the run's pinned count
    // when it has one (a recipe replays the count its run used), else `machineDefault`. The count
    // returned is remembered as the run's, so that it can be recorded.
    int bandCount(int machineDefault);
    int bandsUsed() const { return bandsUsed_; }

private:
    void runOnUiThread(const std::function<void()>& fn);
    void postToUiThread(std::function<void()> fn);

    friend class EffectRunner;

    EffectRunner& runner_;
    RunListener* listener_ = nullptr; // full runs started with ProcessEffect: their replay
    bool preview_;
    int generation_;
    bool eraseBackground_;
    std::uint32_t seed_;
    int pinnedBands_;
    int bandsUsed_ = 0;
    RandomGenerator random_;
};

} // namespace pictavo
