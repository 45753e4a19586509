/*
 * Shows a tool panel over the main window inside a child widget that covers the window. The panel
 * is either centred over a blurred, darkened snapshot of the window, or stretched over the whole
 * window with nothing painted behind it. Each show first releases the previous panel and snapshot
 * through clear(), and close() hides the container before doing the same. A resize only
 * repositions the panel and never retakes the snapshot. Mouse presses and wheel turns on the
 * container are accepted, so they do not reach the window beneath.
 */
#include "tools/panel_overlay.h"

#include "core/raster.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

namespace pictavo {

QImage overlayBackground(const QImage& windowPicture, qreal scale) {
    if (windowPicture.isNull()) return {};
    const QImage src = windowPicture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The blur covers the full rectangle and the rounded clip applies only when it is drawn, so
    // the corners outside the radius keep the transparent fill.
    const QImage blurred = gaussianBlur(src, 10, 10);
    QImage out(src.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(0);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // The radius is in device pixels, so at scale 2 the corners are 30 pixels round, which is 15
    // window pixels.
    const qreal r = 15 * scale;
    clip.addRoundedRect(QRectF(0, 0, src.width(), src.height()), r, r);
    p.setClipPath(clip);
    p.drawImage(0, 0, blurred);
    p.fillRect(out.rect(), QColor(0, 0, 0, 0x64));
    p.end();
    out.setDevicePixelRatio(windowPicture.devicePixelRatio());
    return out;
}

OverlayContainer::OverlayContainer(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("layOverlayContainer"));
    hide();
}

void OverlayContainer::clear() {
    clear_ = false;
    clearMask();
    if (panel_) {
        panel_->hide();
        // deleteLater lets the old panel finish any event it is handling before it is freed.
        panel_->deleteLater();
        panel_ = nullptr;
    }
    background_ = QImage();
}

void OverlayContainer::showPanel(QWidget* panel) {
    clear();
    QWidget* window = parentWidget();
    hide(); // not part of its own picture
    const qreal s = window->devicePixelRatioF();
    // The window's visible controls as they look now, at device resolution.
    QImage shot(QSize(qRound(window->width() * s), qRound(window->height() * s)),
                QImage::Format_ARGB32_Premultiplied);
    shot.setDevicePixelRatio(s);
    shot.fill(0);
    window->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    background_ = overlayBackground(shot, s);
    // If the grab could not be processed, the unblurred grab is shown rather than nothing.
    if (background_.isNull()) background_ = shot;
    setGeometry(window->rect());
    panel_ = panel;
    panel->setParent(this);
    // Centred with integer halves: a 400 x 300 panel in a 1000 x 700 window sits at (300, 200).
    panel->move((width() - panel->width()) / 2, (height() - panel->height()) / 2);
    panel->show();
    show();
    raise();
    panel->setFocus();
    update();
}

void OverlayContainer::showClearPanel(QWidget* panel) {
    clear();
    // No snapshot is taken, so paintEvent draws nothing and the window shows through wherever the
    // panel paints nothing.
    clear_ = true;
    setGeometry(parentWidget()->rect());
    panel_ = panel;
    panel->setParent(this);
    panel->setGeometry(rect());
    panel->show();
    show();
    raise();
    update();
}

void OverlayContainer::close() {
    hide();
    clear();
}

void OverlayContainer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!background_.isNull()) p.drawImage(rect(), background_);
}

void OverlayContainer::resizeEvent(QResizeEvent*) {
    // A filling panel is stretched to the new size, while a centred one keeps its size and is
    // recentred.
    if (panel_ && clear_)
        panel_->setGeometry(rect());
    else if (panel_)
        panel_->move((width() - panel_->width()) / 2, (height() - panel_->height()) / 2);
}

void OverlayContainer::mousePressEvent(QMouseEvent* event) {
    event->accept(); // nothing behind the overlay can be clicked
}

void OverlayContainer::wheelEvent(QWheelEvent* event) {
    event->accept();
}

} // namespace pictavo
