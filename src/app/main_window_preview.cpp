// The preview pane: the raw view of the source window shown while dragging and zooming, and the
// scheduling of the effect preview (UpdatePreviewTimer 500 ms, PreviewDebounceTimer 1000 ms, and the
// runner's generation counter, of which only the newest request may deliver).
#include "app/main_window.h"
#include "app/widgets.h"
#include "core/pixel.h"
#include "core/raster.h"
#include "engine/effect_runner.h"

#include <QPushButton>
#include <QTimer>
#include <chrono>

#include <algorithm>

namespace pictavo {

namespace {

// Milliseconds of a monotonic clock, wrapping at 32 bits; compare by unsigned difference.
std::uint32_t tickCount() {
    using namespace std::chrono;
    return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

constexpr std::uint32_t kPanRestartMs = 200;

} // namespace

void TForm1::DrawZoomedPreview() {
    if (FSkImage.isNull() || FSkSourceImage.isNull()) return;
    const float zoom = runner_->previewZoom();
    const QSize pane = previewPane->deviceSize(); // zoom 1: one source pixel per device pixel
    const double w = pane.width() / double(zoom), h = pane.height() / double(zoom);
    // The clamping uses the displayed result's size, which is the source's.
    const QPoint start = runner_->clampPreviewStart(FSkImage.size(), QSizeF(w, h));

    QImage picture(pane, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    // The window may reach past a small picture: draw only its part inside, at the same scale.
    const QRectF window(start.x(), start.y(), w, h);
    const QRectF inside = window & QRectF(FSkSourceImage.rect());
    if (!inside.isEmpty()) {
        const QRectF target((inside.x() - window.x()) * zoom, (inside.y() - window.y()) * zoom,
                            inside.width() * zoom, inside.height() * zoom);
        drawImageRect(picture, FSkSourceImage, inside, target, Sampling::High);
    }
    previewPane->setPicture(picture);
}

void TForm1::UpdatePreviewTimerTimer() {
    const bool applying = tools.ManualBrushApplying && tools.ManualBrushApplying();
    if (FSkSourceImage.isNull() || applying || closing_) {
        UpdatePreviewTimer->stop();
        return;
    }
    // Wait while a track bar is being dragged; the check repeats with the timer.
    for (TrackBar* bar : TrackBars)
        if (bar->isDragging()) return;
    UpdatePreviewTimer->stop();
    const std::array<int, 5> values = trackBarValues();
    if (TParameters* entry = parametersOf(Params, SelectedEffectNumber))
        for (int k = 1; k <= 5; ++k)
            entry->value(k) = values[k - 1];
    if (SelectedEffectNumber >= 0)
        runner_->ProcessEffect(SelectedEffectNumber, values[0], values[1], values[2], values[3], values[4],
                               true);
}

void TForm1::UpdatePreviewButtonClick() {
    if (SelectedEffectNumber < 0 || closing_) return;
    const std::array<int, 5> values = trackBarValues();
    runner_->ProcessEffect(SelectedEffectNumber, values[0], values[1], values[2], values[3], values[4], true);
}

void TForm1::PreviewDebounceTimerTimer() {
    PreviewDebounceTimer->stop();
    const bool applying = tools.ManualBrushApplying && tools.ManualBrushApplying();
    if (applying || FSkImage.isNull() || SelectedEffectNumber == -1 || closing_) return;
    // Whatever preview is still computing shows a window the user has left.
    runner_->invalidatePreviews();
    runner_->requestCancel();
    enablePreviewTimer();
}

// ---------------------------------------------------------------------------------------------
// Dragging the window over the source

void TForm1::Image1MouseDown(Qt::MouseButton, const QPointF& position) {
    runner_->requestCancel(); // a running "Apply effect" stops too
    UpdatePreviewTimer->stop();
    PreviewLastPos = position;
}

void TForm1::Image1MouseMove(Qt::MouseButtons buttons, const QPointF& position) {
    if (!(buttons & Qt::LeftButton) || FSkImage.isNull()) return;
    const float zoom = runner_->previewZoom();
    // The picture follows the mouse: the window moves against it, in source pixels. The zoom
    // counts device pixels, the mouse logical ones.
    const double dpr = previewPane->devicePixelRatioF();
    const double dx = (position.x() - PreviewLastPos.x()) * dpr / zoom;
    const double dy = (position.y() - PreviewLastPos.y()) * dpr / zoom;
    const QSize pane = previewPane->deviceSize();
    const double w = pane.width() / double(zoom), h = pane.height() / double(zoom);
    const double maxX = std::max(0.0, FSkImage.width() - w), maxY = std::max(0.0, FSkImage.height() - h);
    const QPoint start = runner_->previewStart();
    runner_->setPreviewStart({roundHalfEven(std::clamp(start.x() - dx, 0.0, maxX)),
                              roundHalfEven(std::clamp(start.y() - dy, 0.0, maxY))});
    PreviewLastPos = position;
    DrawZoomedPreview();
    // At most every 200 ms: stop what computes the old window and wait for the drag to rest.
    const std::uint32_t now = tickCount();
    if (std::uint32_t(now - FLastPanTime) > kPanRestartMs) {
        FLastPanTime = now;
        runner_->requestCancel();
        PreviewDebounceTimer->stop();
        PreviewDebounceTimer->start();
    }
}

void TForm1::Image1MouseUp() {
    if (!PreviewDebounceTimer->isActive()) enablePreviewTimer();
}

// ---------------------------------------------------------------------------------------------
// Zooming; the window's top-left corner stays where it is

void TForm1::setPreviewZoom(float zoom) {
    runner_->setPreviewZoom(zoom);
    DrawZoomedPreview();
    PreviewDebounceTimer->stop();
    PreviewDebounceTimer->start();
    showPreviewZoomLabel();
}

void TForm1::showPreviewZoomLabel() {
    previewZoomLabel->setText(QString::number(roundHalfEven(double(runner_->previewZoom()) * 100)) +
                              QLatin1Char('%'));
}

void TForm1::zoominskvgClick() {
    setPreviewZoom(std::min(runner_->previewZoom() * 1.2f, kMaxPreviewZoom));
}

void TForm1::zoomoutskvgClick() {
    setPreviewZoom(std::max(runner_->previewZoom() / 1.2f, kMinPreviewZoom));
}

void TForm1::Image1MouseWheel(int delta) {
    if (FSkImage.isNull()) return;
    const float factor = delta > 0 ? 1.1f : 0.9090909f;
    setPreviewZoom(std::clamp(runner_->previewZoom() * factor, kMinPreviewZoom, kMaxPreviewZoom));
}

void TForm1::resetPreviewZoom() {
    setPreviewZoom(1);
}

void TForm1::PreviewZoomRectClick() {
    setPreviewZoom(1);
}

} // namespace pictavo
