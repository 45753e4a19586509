// The effect runner's window side for the GUI: UI-thread hops through Qt's event loop and the
// document, progress bar, messages and preview pane of the main window.
#pragma once

#include "engine/effect_host.h"

#include <optional>

namespace pictavo {

class TForm1;

class GuiHost : public EffectHost {
public:
    explicit GuiHost(TForm1& form) : form_(form) {}

    // Runs at once on the UI thread; from a worker it blocks until the UI thread has run it.
    void runOnUiThread(const std::function<void()>& fn) override;
    // Queued; dropped if the window is gone by then.
    void postToUiThread(std::function<void()> fn) override;

    QImage displayedImage() const override;
    void setDisplayedImage(const QImage& image) override;
    QImage sourceImage() const override;
    void saveHistory() override;
    void noteFinishedRun(const FinishedRun& run) override;
    void redrawWorkspace() override;
    void showProgress(int value) override;
    void showMessage(const QString& text) override;
    QSize previewPaneSize() const override;
    void showPreviewResult(const QImage& pane) override;
    void showPreviewSnapshot(const QImage& snapshot) override;
    bool eraseBackground() const override;
    Repository* repository() override;

private:
    TForm1& form_;
    std::optional<FinishedRun> finishedRun_; // the run whose result the next save stores
};

} // namespace pictavo
