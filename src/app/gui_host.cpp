#include "app/gui_host.h"

#include "app/main_window.h"
#include "app/queued_call.h"
#include "app/widgets.h"
#include "history/image_history.h"

#include <QPainter>
#include <QThread>

namespace pictavo {

// The runner starts and ends runs on the UI thread, inside these hops, without telling the window
// otherwise: after each hop the window looks whether its actions must follow.
void GuiHost::runOnUiThread(const std::function<void()>& fn) {
    if (QThread::currentThread() == form_.thread()) {
        fn();
        form_.noteRunState();
        return;
    }
    callBlocking(&form_, [this, &fn] {
        fn();
        form_.noteRunState();
    });
}

void GuiHost::postToUiThread(std::function<void()> fn) {
    postQueued(&form_, [this, fn = std::move(fn)] {
        fn();
        form_.noteRunState();
    });
}

QImage GuiHost::displayedImage() const {
    return form_.FSkImage;
}

void GuiHost::setDisplayedImage(const QImage& image) {
    form_.FSkImage = image;
}

QImage GuiHost::sourceImage() const {
    return form_.FSkSourceImage;
}

void GuiHost::saveHistory() {
    // A run's own result is a recipe step; anything else saved by the runner (the picture kept when
    // a run is cancelled) is not.
    StateRecord record = StateRecord::unrecorded(QStringLiteral("a cancelled effect"));
    if (finishedRun_) {
        const FinishedRun& r = *finishedRun_;
        record = StateRecord::of(EffectStep{r.effect, r.params, r.eraseBackground, r.seed, r.bands});
        finishedRun_.reset();
    }
    form_.FHistory->Save(form_.FSkImage, form_.FSkSourceImage, std::move(record));
}

void GuiHost::noteFinishedRun(const FinishedRun& run) {
    finishedRun_ = run;
}

void GuiHost::redrawWorkspace() {
    form_.redrawWorkspace();
}

void GuiHost::showProgress(int value) {
    form_.showProgressBar(value);
}

void GuiHost::showMessage(const QString& text) {
    form_.showMessage(text);
}

QSize GuiHost::previewPaneSize() const {
    return form_.previewPane ? form_.previewPane->deviceSize() : QSize();
}

void GuiHost::showPreviewResult(const QImage& pane) {
    form_.previewPane->setPicture(pane);
}

void GuiHost::showPreviewSnapshot(const QImage& snapshot) {
    // The snapshot has the crop's size; the pane shows it stretched over its whole area.
    const QSize size = previewPaneSize();
    if (size.isEmpty() || snapshot.isNull()) return;
    QImage pane(size, QImage::Format_ARGB32_Premultiplied);
    pane.fill(Qt::white);
    QPainter painter(&pane);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(pane.rect()), snapshot);
    painter.end();
    form_.previewPane->setPicture(pane);
}

bool GuiHost::eraseBackground() const {
    return form_.FEraseBdChecked;
}

Repository* GuiHost::repository() {
    return form_.repository();
}

} // namespace pictavo
