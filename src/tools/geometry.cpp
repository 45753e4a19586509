/*
 * Does the pixel work for quarter turns, crops and resizes. RotateImage90 copies 32-bit pixels
 * tile by tile into a transposed image. cropRectFromSelection maps a view selection to image
 * pixels, and CropImage cuts that rectangle out. resizeRefusal sets the size limits that
 * ResizeImage checks before it allocates and resamples. The aspect-lock helpers all derive sizes
 * from resizeAspect and round through clampPixelBox, so typed widths, heights, percentages and
 * fitted boxes follow one formula.
 */
#include "tools/geometry.h"

#include "core/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pictavo {

namespace {

QImage premultiplied(const QImage& image) {
    return image.format() == QImage::Format_ARGB32_Premultiplied
               ? image
               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

QImage RotateImage90(const QImage& image, RotateDirection direction) {
    if (image.isNull()) return {};
    const QImage src = premultiplied(image);
    const int w = src.width(), h = src.height();
    QImage dst(h, w, QImage::Format_ARGB32_Premultiplied);
    if (dst.isNull()) return {};
    // The axes swap, so the horizontal and vertical resolutions swap too.
    dst.setDotsPerMeterX(src.dotsPerMeterY());
    dst.setDotsPerMeterY(src.dotsPerMeterX());
    // Tiles of 64 x 64 keep both the rows read and the columns written in the cache. Row pointers
    // are taken once: QImage::scanLine() checks for sharing on every call.
    constexpr int kTile = 64;
    const bool clockwise = direction == RotateDirection::Clockwise;
    const std::uint8_t* srcBits = src.constBits();
    std::uint8_t* dstBits = dst.bits();
    const qsizetype srcStride = src.bytesPerLine(), dstStride = dst.bytesPerLine();
    for (int ty = 0; ty < h; ty += kTile) {
        const int yEnd = std::min(h, ty + kTile);
        for (int tx = 0; tx < w; tx += kTile) {
            const int xEnd = std::min(w, tx + kTile);
            // Destination rows are written in order; the tile's source rows stay in the cache.
            for (int x = tx; x < xEnd; ++x) {
                // `in` points at column x of source row 0. Adding y * srcStride steps down that
                // column.
                const std::uint8_t* in = srcBits + x * 4;
                if (clockwise) {
                    // Destination row x holds source column x, bottom to top.
                    auto* out = reinterpret_cast<std::uint32_t*>(dstBits + x * dstStride) + (h - 1);
                    for (int y = ty; y < yEnd; ++y)
                        out[-y] = *reinterpret_cast<const std::uint32_t*>(in + y * srcStride);
                } else {
                    // Destination row w - 1 - x holds source column x, top to bottom.
                    auto* out = reinterpret_cast<std::uint32_t*>(dstBits + (w - 1 - x) * dstStride);
                    for (int y = ty; y < yEnd; ++y)
                        out[y] = *reinterpret_cast<const std::uint32_t*>(in + y * srcStride);
                }
            }
        }
    }
    return dst;
}

QRect cropRectFromSelection(const QRectF& selection, const QPointF& pan, float zoom, const QSize& imageSize) {
    if (zoom <= 0) return {};
    // std::trunc rounds toward zero, so a left edge at -0.5 image pixels becomes 0, not -1. For
    // example, selection (110, 60, 200, 100) with pan (10, 10) and zoom 2 gives left 50, top 25,
    // right 150, bottom 75. That is a 100 x 50 rectangle.
    const int left = int(std::trunc((selection.x() - pan.x()) / zoom));
    const int top = int(std::trunc((selection.y() - pan.y()) / zoom));
    const int right = left + int(std::trunc(selection.width() / zoom));
    const int bottom = top + int(std::trunc(selection.height() / zoom));
    const QRect rect(QPoint(left, top), QPoint(right - 1, bottom - 1)); // right, bottom exclusive
    return rect.intersected(QRect(QPoint(0, 0), imageSize));
}

QImage CropImage(const QImage& image, const QRect& rect) {
    const QRect r = rect.intersected(image.rect());
    if (r.isEmpty()) return {};
    // copy() detaches: the crop never shares pixels with the picture it came from.
    return premultiplied(image).copy(r);
}

QString resizeRefusal(const QSize& size) {
    if (size.width() < 1 || size.height() < 1)
        return QStringLiteral("The new size must be at least 1 x 1 pixels.");
    // The side limits alone are not enough: 20000 x 20000 x 4 bytes is 1.6e9, above the 1 GiB
    // limit checked next. 16384 x 16384 is exactly 1 GiB and passes.
    if (size.width() > 20000 || size.height() > 20000)
        return QStringLiteral("The new size must be at most 20000 x 20000 pixels.");
    if (qint64(size.width()) * size.height() * 4 > kMaxResizeBytes)
        return QStringLiteral("A picture of %1 x %2 pixels is too large to edit (at most %3 megapixels).")
            .arg(size.width())
            .arg(size.height())
            .arg(kMaxResizeBytes / 4 / 1000000);
    return {};
}

QImage ResizeImage(const QImage& image, const QSize& size, QString* error) {
    QString why = image.isNull() ? QStringLiteral("There is no picture to resize.") : resizeRefusal(size);
    QImage dst;
    if (why.isEmpty()) {
        dst = QImage(size, QImage::Format_ARGB32_Premultiplied);
        // The null check catches a failed allocation. `error` is written only when the caller
        // passes one.
        if (dst.isNull())
            why = QStringLiteral("Not enough memory for a picture of %1 x %2 pixels.")
                      .arg(size.width())
                      .arg(size.height());
    }
    if (!why.isEmpty()) {
        if (error) *error = why;
        return {};
    }
    // A new QImage's memory is uninitialised, so the destination starts fully transparent before
    // the resampled picture is drawn into it.
    dst.fill(0);
    const QImage src = premultiplied(image);
    drawImageRect(dst, src, QRectF(src.rect()), QRectF(0, 0, size.width(), size.height()), Sampling::High);
    return dst;
}

float resizeAspect(int originalWidth, int originalHeight) {
    return originalHeight < 1 ? 1.0f : float(originalWidth) / float(originalHeight);
}

int clampPixelBox(double value) {
    return int(std::clamp<double>(std::round(value), 0, 20000));
}

int lockedHeightForWidth(int originalWidth, int originalHeight, int width) {
    // The division is done in float. For example, 4000 x 3000 has aspect 1.3333334f, so width 800
    // gives 599.99997, which rounds to 600.
    return clampPixelBox(float(width) / resizeAspect(originalWidth, originalHeight));
}

int lockedWidthForHeight(int originalWidth, int originalHeight, int height) {
    return clampPixelBox(float(height) * resizeAspect(originalWidth, originalHeight));
}

ResizeFigures lockedSizeForPercent(int originalWidth, int originalHeight, double percent) {
    // The percentage applies to the width alone, and the height follows from the aspect. For
    // example, 50 percent of 4000 x 3000 gives 2000, then 1500.
    const float w = float(originalWidth * (percent / 100.0));
    return {clampPixelBox(w), clampPixelBox(w / resizeAspect(originalWidth, originalHeight))};
}

ResizeFigures fitSizeInBox(int originalWidth, int originalHeight, const QSize& box) {
    const ResizeFigures byWidth{box.width(),
                                lockedHeightForWidth(originalWidth, originalHeight, box.width())};
    // For example, 4000 x 3000 in a 1000 x 1000 box fits by width as 1000 x 750. 3000 x 4000 would
    // need height 1333, so it is fitted by height as 750 x 1000.
    if (byWidth.height <= box.height()) return byWidth;
    return {lockedWidthForHeight(originalWidth, originalHeight, box.height()), box.height()};
}

} // namespace pictavo
