// What an effect procedure sees of the world while it runs: the cancellation test, progress and
// preview reports, hops to the UI thread, the run's random generator, and the document state that
// painting effects start from (erase-background switch, base image, repository).
#pragma once

#include "core/random.h"

#include <QImage>

#include <cstdint>
#include <functional>

namespace pictavo {

class EffectRunner;
class Repository;

// Thrown by the cancellation services; the runner catches it and ends the run quietly.
struct SilentAbort {};

class EffectContext;

// An effect's rendering procedure. `Source` is read only; `Dest` is a blank premultiplied surface
// of the source's size that receives the complete result.
using EffectProc = void (*)(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                            bool Preview, EffectContext& ctx);

class EffectContext {
public:
    EffectContext(EffectRunner& runner, bool preview, int generation, std::uint32_t seed);

    bool preview() const { return preview_; }

    // True when this run should stop: a newer preview was requested (preview runs) or the user
    // cancelled (full runs). Safe from any thread of the run.
    bool IsEffectCancelled() const;
    // Raises SilentAbort when cancelled (a full run also hides the progress bar and frees the
    // busy slot).
    void CheckCancellation();
    // Progress in percent for full runs (101 hides the bar); throttled to one update per 50 ms
    // across all runs (150 ms while the manual brush panel is open). Raises SilentAbort when
    // cancelled.
    void SafeUpdateProgress(int value);
    // Shows `dest` in the preview pane while a preview run works; throttled like progress.
    void SafeUpdatePreview(const QImage& dest);
    // Posts a partial painting to the workspace (progress -1: the picture only).
    void ShowIntermediateResult(const QImage& image, int progress);

    // Runs `fn` on the UI thread and waits for it; the place to read window or repository state.
    void runOnUiThread(const std::function<void()>& fn);
    void postToUiThread(std::function<void()> fn);

    // The run's own generator, seeded from the process-wide sequence (or the caller's fixed seed).
    RandomGenerator& random() { return random_; }
    // For looks that reseed from the clock: the clock, unless the caller fixed a seed.
    std::uint32_t clockSeed() const;

    // UI-thread reads, made synchronously for the caller.
    bool eraseBackground();
    // The picture painting effects paint over when erase background is off (null when none).
    QImage baseImage();
    // A copy of what `read` takes from the repository (null repository: `read` is not called).
    void withRepository(const std::function<void(Repository&)>& read);

    EffectRunner& runner() { return runner_; }

private:
    void hideProgressBar();

    EffectRunner& runner_;
    bool preview_;
    int generation_;
    RandomGenerator random_;
};

} // namespace pictavo
