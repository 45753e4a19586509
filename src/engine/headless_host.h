// An EffectHost without a window: the command line, the tests and the benchmarks use it.
// There is no UI thread; "UI-thread" calls run inline on the calling thread, serialised by one
// recursive lock so that they never overlap, as they would not on a real UI thread.
#pragma once

#include "engine/effect_host.h"

#include <QImage>
#include <QStringList>

#include <functional>
#include <mutex>
#include <vector>

namespace pictavo {

class HeadlessHost : public EffectHost {
public:
    HeadlessHost() = default;

    // The document: both images become `image`.
    void load(const QImage& image);
    // The document as a result over its source.
    void setDocument(const QImage& display, const QImage& source);
    // What the last full run that delivered used (effect -1 before any).
    FinishedRun lastFinishedRun() const;
    void noteFinishedRun(const FinishedRun& run) override;

    void runOnUiThread(const std::function<void()>& fn) override;
    void postToUiThread(std::function<void()> fn) override;

    QImage displayedImage() const override;
    void setDisplayedImage(const QImage& image) override;
    QImage sourceImage() const override;
    void saveHistory() override;
    void redrawWorkspace() override {}
    void showProgress(int value) override;
    void showMessage(const QString& text) override;
    QSize previewPaneSize() const override;
    void showPreviewResult(const QImage& pane) override;
    void showPreviewSnapshot(const QImage& snapshot) override;
    bool eraseBackground() const override;
    Repository* repository() override;

    // Settings.
    void setEraseBackground(bool on);
    void setPreviewPaneSize(QSize size);
    void setRepository(Repository* repository);
    // Called (under the host's lock) for every progress value shown.
    void setProgressListener(std::function<void(int)> listener);

    // What the runner did, for the caller to inspect.
    int historySaves() const;
    std::vector<QImage> savedStates() const;
    QStringList messages() const;
    std::vector<int> progressValues() const;
    QImage previewPane() const;
    int previewDeliveries() const;

private:
    mutable std::recursive_mutex mutex_;
    QImage displayed_, source_, previewPane_;
    FinishedRun lastRun_;
    bool erase_ = true;
    QSize paneSize_{200, 200};
    Repository* repository_ = nullptr;
    std::function<void(int)> progressListener_;
    std::vector<QImage> saved_;
    QStringList messages_;
    std::vector<int> progress_;
    int previewDeliveries_ = 0;
};

} // namespace pictavo
