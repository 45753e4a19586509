/*
 * Keeps and draws the gallery strip's pictures. imagesDiffer compares two pictures on a repeatable
 * pseudo-random sample of pixels. GalleryStore::add encodes a picture when no file bytes are given
 * and builds its two previews. The store inserts at the front, so index 0 is the newest, and
 * picture() decodes the full image only when asked. memoryBytes counts shared byte arrays once.
 * drawGalleryPicture and galleryPopupPosition draw a tile or pop-up preview and place the pop-up
 * within the screen's right and bottom edges.
 */
#include "tools/gallery.h"

#include "history/image_history.h"
#include "io/image_io.h"

#include <QColorSpace>
#include <QPainter>

#include <algorithm>
#include <set>

namespace pictavo {

namespace {

// One xorshift32 step with shifts 13, 17 and 5. Each sample draws two steps from the running seed,
// one for x and one for y, so the same pair of pictures always tests the same positions.
std::uint32_t xorshift32(std::uint32_t s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

QImage premultiplied(const QImage& image) {
    return image.format() == QImage::Format_ARGB32_Premultiplied
               ? image
               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// `image` reduced to fit in side x side (never enlarged), by area averaging.
QImage fitted(const QImage& image, int side) {
    // copy() detaches the small picture so the stored preview never shares pixels with the
    // caller's image.
    if (image.width() <= side && image.height() <= side) return premultiplied(image).copy();
    return premultiplied(image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace

bool imagesDiffer(const QImage& a, const QImage& b, int samples) {
    if (a.isNull() && b.isNull()) return false;
    if (a.isNull() || b.isNull()) return true;
    if (a.cacheKey() == b.cacheKey()) return false;
    const int w = a.width(), h = a.height();
    if (w != b.width() || h != b.height()) return true;
    if (w == 0 || h == 0) return false;
    // The cache keys make the sample depend on which two pictures are compared. The size terms mix
    // in the dimensions.
    std::uint32_t seed = std::uint32_t(a.cacheKey()) ^ std::uint32_t(b.cacheKey()) ^
                         (std::uint32_t(w) * 73856093u) ^ (std::uint32_t(h) * 19349663u);
    // At least one sample and never more than the pixel count, e.g. samples 500 on a 10 x 10
    // picture gives 100. Positions may still repeat.
    const std::int64_t k = std::min<std::int64_t>(std::max(1, samples), std::int64_t(w) * h);
    // Raw 32-bit values where both pictures have them; otherwise colour by colour.
    const bool direct = a.depth() == 32 && b.depth() == 32;
    for (std::int64_t i = 0; i < k; ++i) {
        seed = xorshift32(seed);
        const int x = int(seed % std::uint32_t(w));
        seed = xorshift32(seed);
        const int y = int(seed % std::uint32_t(h));
        if (direct) {
            if (reinterpret_cast<const quint32*>(a.constScanLine(y))[x] !=
                reinterpret_cast<const quint32*>(b.constScanLine(y))[x])
                return true;
        } else if (a.pixel(x, y) != b.pixel(x, y)) {
            return true;
        }
    }
    return false;
}

bool GalleryStore::add(const QImage& picture, const QByteArray& encoded) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return false;
    GalleryPicture item;
    item.size = picture.size();
    item.encoded = encoded;
    if (item.encoded.isEmpty()) {
        QImage pixels = picture;
        // The encoder gets the pixels with no colour space attached. The copy in `pixels` leaves
        // the caller's picture untouched.
        if (pixels.colorSpace().isValid()) pixels.setColorSpace(QColorSpace());
        item.encoded = hasRealTransparency(pixels)
                           ? encodeImage(pixels, ImageFormat::Png, 0)
                           : encodeImage(pixels, ImageFormat::Jpeg, TImageHistory::kJpegQuality);
        if (item.encoded.isEmpty()) return false;
    }
    item.popup = fitted(picture, kGalleryPopupSide);
    // The thumbnail is reduced from the pop-up preview, not from the whole picture. For example,
    // 4000 x 3000 gives a 440 x 330 pop-up, then a 204 x 153 thumbnail.
    item.thumbnail = fitted(item.popup, kGalleryThumbnailSide);
    if (item.popup.isNull() || item.thumbnail.isNull()) return false;
    items_.insert(items_.begin(), std::move(item));
    return true;
}

QImage GalleryStore::picture(int index) const {
    if (index < 0 || index >= count()) return {};
    const QImage decoded = decodeImageBytes(at(index).encoded);
    return decoded.isNull() ? QImage() : premultiplied(decoded);
}

std::int64_t GalleryStore::memoryBytes() const {
    std::int64_t total = 0;
    std::set<const char*> seen;
    for (const GalleryPicture& item : items_) {
        total += item.thumbnail.sizeInBytes() + item.popup.sizeInBytes();
        // QByteArrays that share storage have the same constData pointer, so the set counts each
        // shared buffer once.
        if (seen.insert(item.encoded.constData()).second) total += item.encoded.size();
    }
    return total;
}

void drawGalleryPicture(QPainter& painter, const QImage& preview, const QRectF& rect) {
    painter.fillRect(rect, QColor::fromRgba(0xFF111827));
    if (preview.isNull() || rect.isEmpty()) return;
    // The scale goes up or down. For example, a 204 x 153 preview in a 102 x 102 tile gives f =
    // 0.5, so it is drawn at 102 x 76.5, 12.75 pixels below the top.
    const double f = std::min(rect.width() / preview.width(), rect.height() / preview.height());
    const QSizeF size(preview.width() * f, preview.height() * f);
    const QRectF target(rect.center() - QPointF(size.width() / 2, size.height() / 2), size);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, preview);
    painter.restore();
}

QPoint galleryPopupPosition(const QRect& tile, const QPoint& mouse, const QRect& screen) {
    int x = tile.left() + tile.width() / 2 - kGalleryPopupSide / 2;
    int y = tile.top() - kGalleryPopupSide - 10;
    // For example, a 102-wide tile at x 1800 on a 1920-wide screen gives x = 1631, whose right
    // edge 2071 passes 1920, so the pop-up moves to 460 pixels left of the mouse.
    if (x + kGalleryPopupSide > screen.left() + screen.width()) x = mouse.x() - kGalleryPopupSide - 20;
    if (y + kGalleryPopupSide > screen.top() + screen.height()) y = mouse.y() - kGalleryPopupSide - 20;
    return {x, y};
}

} // namespace pictavo
