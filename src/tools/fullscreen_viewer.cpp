#include "tools/fullscreen_viewer.h"

#include "core/raster.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace pictavo {

QRectF fullScreenImageRect(const QSizeF& area, const QSize& image, double margin) {
    if (image.width() <= 0 || image.height() <= 0) return {};
    const QRectF r = QRectF(QPointF(0, 0), area).adjusted(margin, margin, -margin, -margin);
    const double k = std::min(r.width() / image.width(), r.height() / image.height());
    const QSizeF size(image.width() * k, image.height() * k);
    const QPointF centre(area.width() / 2, area.height() / 2);
    return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

QImage renderFullScreen(const QImage& image, const QSize& size, qreal devicePixelRatio) {
    const double k = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return out;
    out.fill(Qt::white);
    out.setDevicePixelRatio(k);
    // Everything below is in device pixels.
    const QRectF r = fullScreenImageRect(QSizeF(size), image.size(), 50 * k);
    if (r.isEmpty()) return out;
    // The fitted picture on a transparent layer; its shadow (offset 0, 15, sigma 20, ARGB
    // 60000000) goes under it, then the layer over the white.
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return out;
    layer.fill(0);
    drawImageRect(layer, image.convertToFormat(QImage::Format_ARGB32_Premultiplied), QRectF(image.rect()), r,
                  Sampling::High);
    const QImage shadowed =
        dropShadow(layer, 0, float(15 * k), float(20 * k), float(20 * k), QColor::fromRgba(0x60000000));
    out.setDevicePixelRatio(1); // the painter must not scale the device-pixel layer
    QPainter p(&out);
    p.drawImage(0, 0, shadowed);
    p.end();
    out.setDevicePixelRatio(k);
    return out;
}

TFullScreenForm::TFullScreenForm(QWidget* owner, const QImage& image) : QDialog(owner), FImage(image) {
    setObjectName(QStringLiteral("TFullScreenForm"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    QScreen* screen = QGuiApplication::primaryScreen();
    setGeometry(screen ? screen->geometry() : QRect(0, 0, 1024, 768));
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void TFullScreenForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The picture and its blurred shadow are computed once per window size, in device pixels.
    const qreal dpr = devicePixelRatioF();
    const QSize device(qRound(width() * dpr), qRound(height() * dpr));
    if (frame_.size() != device || frame_.devicePixelRatio() != dpr)
        frame_ = renderFullScreen(FImage, device, dpr);
    if (frame_.isNull())
        p.fillRect(rect(), Qt::white);
    else
        p.drawImage(QRectF(rect()), frame_);
}

void TFullScreenForm::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void TFullScreenForm::mouseReleaseEvent(QMouseEvent*) {
    accept();
}

void TFullScreenForm::keyPressEvent(QKeyEvent* event) {
    event->accept(); // Escape would close too early: the release closes
}

void TFullScreenForm::keyReleaseEvent(QKeyEvent*) {
    accept();
}

} // namespace pictavo
