/*
 * Draws the program's SVG icons from the compiled-in resources in a single colour and keeps each
 * result in a process-wide cache. The key combines icon name, logical size, colour and device
 * pixel ratio, so one icon in a new colour or on a new screen gets its own entry. The resources
 * are registered before the first lookup.
 */
#include "app/icons.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initAppQrc() {
    Q_INIT_RESOURCE(app);
}

namespace pictavo {

void initAppResources() {
    // The function-local static makes the registration run on the first call only.
    static const bool once = (initAppQrc(), true);
    (void)once;
}

QPixmap tintedIcon(const QString& name, QSize size, const QColor& color, qreal devicePixelRatio) {
    initAppResources();
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1|%2x%3|%4|%5")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(color.rgba(), 8, 16)
                            .arg(devicePixelRatio);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;

    // Sized in device pixels, for example 16 x 16 at ratio 1.5 gives a 24 x 24 image.
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/app/icons/%1.svg").arg(name));
    if (renderer.isValid()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
        // Keep the icon's coverage, take the colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    QPixmap pixmap = QPixmap::fromImage(image);
    // A missing icon is cached too, as its transparent pixmap.
    cache.insert(key, pixmap);
    return pixmap;
}

} // namespace pictavo
