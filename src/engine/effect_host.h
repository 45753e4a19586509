// The window side of the effect runner. The GUI's main window implements it with real hops to its
// UI thread; HeadlessHost implements it for the command line, the tests and the benchmarks.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace pictavo {

class Repository;

// What a finished full run used, to record it as a reproducible step: the effect, its values, the
// erase-background switch, the seed of its random numbers and the bands it split its work into
// (0 when the effect has none).
struct FinishedRun {
    int effect = -1;
    std::array<int, 5> params{};
    bool eraseBackground = true;
    std::uint32_t seed = 0;
    int bands = 0;
};

// Fixes what a run would otherwise choose for itself (replaying a recorded step).
struct RunPins {
    std::optional<std::uint32_t> seed;   // none: the runner's fixed seed, else a fresh one
    int bands = 0;                       // 0: the effect's own rule (the machine's cores)
    std::optional<bool> eraseBackground; // none: the host's switch
};

class EffectHost {
public:
    virtual ~EffectHost() = default;

    // Runs `fn` on the UI thread and returns when it has run.
    virtual void runOnUiThread(const std::function<void()>& fn) = 0;
    // Queues `fn` for the UI thread and returns at once.
    virtual void postToUiThread(std::function<void()> fn) = 0;

    // Everything below is called on the UI thread only.

    // The displayed result (FSkImage) and the source (FSkSourceImage) of the document.
    virtual QImage displayedImage() const = 0;
    virtual void setDisplayedImage(const QImage& image) = 0;
    virtual QImage sourceImage() const = 0;
    // Stores (displayed, source) as a new history state.
    virtual void saveHistory() = 0;
    // A full run's result was just put into the document; saveHistory() follows at once.
    virtual void noteFinishedRun(const FinishedRun&) {}
    virtual void redrawWorkspace() = 0;
    // The progress bar at `value` percent; any value outside 0..100 hides it.
    virtual void showProgress(int value) = 0;
    // A modal message to the user.
    virtual void showMessage(const QString& text) = 0;

    // The preview pane's image size in pixels; empty when there is no pane.
    virtual QSize previewPaneSize() const = 0;
    // A finished preview, already scaled to the pane size on a white background.
    virtual void showPreviewResult(const QImage& pane) = 0;
    // An intermediate picture of a running preview, at the crop's own size.
    virtual void showPreviewSnapshot(const QImage& snapshot) = 0;

    virtual bool eraseBackground() const = 0;
    // The repository of built-in pictures; may be null.
    virtual Repository* repository() = 0;
};

} // namespace pictavo
