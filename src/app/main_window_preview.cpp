// The preview pane's raw view of the source and its timer. Dragging and zooming the pane, and its
// hover box, belong to the pane's own step.
#include "app/main_window.h"
#include "app/widgets.h"
#include "engine/effect_runner.h"
#include "engine/pixel.h"
#include "engine/raster.h"

#include <QTimer>

namespace pictavo {

void TForm1::DrawZoomedPreview() {
    if (FSkImage.isNull() || FSkSourceImage.isNull()) return;
    float zoom = runner_->FPreviewZoomFactor.load();
    if (!(zoom > 0)) zoom = 1;
    if (runner_->PreviewStartX < 0) runner_->PreviewStartX = 0;
    if (runner_->PreviewStartY < 0) runner_->PreviewStartY = 0;
    const QSize pane = Image1->size();
    const double w = pane.width() / double(zoom), h = pane.height() / double(zoom);
    // The clamping uses the displayed result's size, which is the source's.
    if (runner_->PreviewStartX + w > FSkImage.width())
        runner_->PreviewStartX = std::max(0, roundHalfEven(FSkImage.width() - w));
    if (runner_->PreviewStartY + h > FSkImage.height())
        runner_->PreviewStartY = std::max(0, roundHalfEven(FSkImage.height() - h));

    QImage picture(pane, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    // The window may reach past a small picture: draw only its part inside, at the same scale.
    const QRectF window(runner_->PreviewStartX, runner_->PreviewStartY, w, h);
    const QRectF inside = window & QRectF(FSkSourceImage.rect());
    if (!inside.isEmpty()) {
        const QRectF target((inside.x() - window.x()) * zoom, (inside.y() - window.y()) * zoom,
                            inside.width() * zoom, inside.height() * zoom);
        drawImageRect(picture, FSkSourceImage, inside, target, Sampling::High);
    }
    Image1->setPicture(picture);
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

} // namespace pictavo
