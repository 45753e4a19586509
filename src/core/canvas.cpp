/*
 * Implements the Canvas drawing calls and the factories for image filters. Each factory returns a
 * closure over its parameters that calls the raster module, and composeImageFilters chains two of
 * them. The canvas keeps a stack of saved transforms and layers: device() sends draws to the
 * innermost open layer or to the target, and restore() composites a layer back through its paint.
 * Image draws go to the raster module's drawImagePart. Shapes go through QPainter when it can
 * blend; otherwise they go through a scratch image, blended whole or by coverage.
 */
#include "core/canvas.h"

#include "core/pixel.h"
#include "core/raster_internal.h"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace pictavo {

using namespace raster;

// --- Image filters -------------------------------------------------------------------------------

ImageFilter blurImageFilter(float sigmaX, float sigmaY, TileMode tile) {
    // The parameters are captured by value, so the filter outlives the call that made it.
    return [=](const QImage& image) { return gaussianBlur(image, sigmaX, sigmaY, tile); };
}

ImageFilter dropShadowImageFilter(float dx, float dy, float sigmaX, float sigmaY, QColor color,
                                  bool shadowOnly) {
    return [=](const QImage& image) { return dropShadow(image, dx, dy, sigmaX, sigmaY, color, shadowOnly); };
}

ImageFilter colorFilterImageFilter(const ColorFilter& filter) {
    return [=](const QImage& image) {
        // The colour filter writes into its argument, so the caller's image is copied first.
        QImage out = image.copy();
        filter.apply(out);
        return out;
    };
}

ImageFilter convolutionImageFilter(const std::array<float, 9>& kernel, float gain, float bias,
                                   QPoint kernelOffset, TileMode tile, bool convolveAlpha) {
    return [=](const QImage& image) {
        return convolve3x3(image, kernel, gain, bias, kernelOffset, tile, convolveAlpha);
    };
}

ImageFilter composeImageFilters(ImageFilter outer, ImageFilter inner) {
    // An empty side is dropped, so composing with nothing returns the other filter unchanged. Two
    // empty filters give an empty one.
    if (!outer) return inner;
    if (!inner) return outer;
    return [outer = std::move(outer), inner = std::move(inner)](const QImage& image) {
        return outer(inner(image));
    };
}

// --- Canvas --------------------------------------------------------------------------------------

namespace {

// Undoes premultiplication with rounding. For alpha 128 and a red channel of 64: (64*255 + 64) /
// 128 = 128. The min clamps channels that exceed alpha, and full transparency gives transparent
// black.
QColor fromPremultiplied(u32 p) {
    const u32 a = p >> 24;
    if (a == 0) return QColor(0, 0, 0, 0);
    auto straight = [&](int shift) { return int(std::min(255u, (channel(p, shift) * 255 + a / 2) / a)); };
    return QColor(straight(16), straight(8), straight(0), int(a));
}

bool painterCanBlend(BlendMode mode) {
    // Color and Modulate have no QPainter composition mode, so drawShape handles those two on its
    // coverage path.
    return mode != BlendMode::Color && mode != BlendMode::Modulate;
}

// d := lerp(d, blend(src, d), coverage) over the mask's pixels, the mask placed at `topLeft`.
void blendThroughCoverage(QImage& dst, const QImage& mask, QPoint topLeft, u32 src, BlendMode mode) {
    uchar* bits = dst.bits();
    const qsizetype bpl = dst.bytesPerLine();
    for (int y = 0; y < mask.height(); ++y) {
        const u32* m = reinterpret_cast<const u32*>(mask.constScanLine(y));
        // Mask pixel (x, y) lands on dst pixel topLeft + (x, y). drawShape passes a box already
        // intersected with the device, so every row addressed lies inside dst.
        u32* d = reinterpret_cast<u32*>(bits + bpl * (topLeft.y() + y)) + topLeft.x();
        for (int x = 0; x < mask.width(); ++x) {
            // The mask was painted in opaque white, so its alpha alone tells how much of the pixel
            // the shape covers.
            const u32 coverage = m[x] >> 24;
            if (!coverage) continue;
            const u32 blended = blendPixel(mode, src, d[x]);
            if (coverage == 255) {
                d[x] = blended;
                continue;
            }
            u32 out = 0;
            // All four premultiplied channels, alpha included, are mixed by coverage. With
            // coverage 128, a dst channel of 200 and a blended channel of 100: div255(200*127 +
            // 100*128) = div255(38200), about 150.
            for (int shift = 0; shift < 32; shift += 8)
                out |= div255(channel(d[x], shift) * (255 - coverage) + channel(blended, shift) * coverage)
                       << shift;
            d[x] = out;
        }
    }
}

} // namespace

Canvas::Canvas(QImage& target) : target_(target) {
    // Every draw assumes premultiplied pixels. The caller's own image is converted, since target_
    // refers to it.
    if (!target_.isNull() && target_.format() != kPremultiplied) target_.convertTo(kPremultiplied);
}

Canvas::~Canvas() {
    // Saves and layers are popped innermost first, so each open layer is composited into the one
    // beneath it.
    while (!stack_.empty())
        restore();
}

QImage& Canvas::layerOf() {
    // Scans from the top of the stack past plain saves to the innermost layer. With no layer open,
    // the target is the device.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
        if (it->isLayer) return it->layer;
    return target_;
}

void Canvas::clear(QColor color) {
    QImage& dev = device();
    // Fills the current device with the premultiplied colour. Neither the matrix nor any layer
    // bounds apply.
    if (!dev.isNull()) dev.fill(premultipliedColor(color));
}

void Canvas::save() {
    // A plain save records only the matrix.
    stack_.push_back(Saved{matrix_, false, QImage(), QRect(), std::nullopt});
}

void Canvas::saveLayer(const QRectF* bounds, const Paint* paint) {
    const QRect full(0, 0, target_.width(), target_.height());
    // Every layer is a transparent surface the size of the target. The bounds are mapped through
    // the current matrix, rounded outward and clipped to the target, and only limit what restore
    // keeps. Bounds lying wholly off the target give an empty rect, and the layer is then dropped.
    Saved saved{matrix_, true, makeSurface(target_.width(), target_.height()),
                bounds ? matrix_.mapRect(*bounds).toAlignedRect().intersected(full) : full, std::nullopt};
    // The paint is copied, so the caller's Paint need not outlive the layer.
    if (paint) saved.paint = *paint;
    stack_.push_back(std::move(saved));
    ++layerDepth_;
}

void Canvas::restore() {
    if (stack_.empty()) return;
    Saved saved = std::move(stack_.back());
    stack_.pop_back();
    // The matrix is restored first, for saves and layers alike.
    matrix_ = saved.matrix;
    if (!saved.isLayer) return;
    --layerDepth_;
    // layerDepth_ is already lowered at this point, so device() below names the layer underneath,
    // or the target.
    if (saved.layer.isNull() || saved.bounds.isEmpty()) return;
    // Only the bounded part of the layer counts, also for its image filter.
    const bool whole = saved.bounds == saved.layer.rect();
    // A full-size layer is used as it is. Otherwise the bounded part is cut out and put back at
    // the bounds' top-left corner.
    QImage content = whole ? saved.layer : saved.layer.copy(saved.bounds);
    const Paint* paint = saved.paint ? &*saved.paint : nullptr;
    if (paint && paint->imageFilter) content = paint->imageFilter(content);
    const ColorFilter none;
    // The layer is already in device pixels, so it is composited without the canvas matrix. The
    // paint's alpha becomes the opacity; without a paint, the layer is copied source-over at full
    // opacity.
    pictavo::drawImage(device(), content, QTransform::fromTranslate(saved.bounds.left(), saved.bounds.top()),
                       Sampling::Low, paint ? paint->colorFilter : none,
                       paint ? float(paint->color.alphaF()) : 1.0f,
                       paint ? paint->blendMode : BlendMode::SrcOver);
}

void Canvas::drawImageWith(const QImage& image, const QRectF& src, const QTransform& toDevice,
                           Sampling sampling, const Paint* paint) {
    QImage& dev = device();
    if (dev.isNull() || image.isNull()) return;
    const ColorFilter none;
    const ColorFilter& filter = paint ? paint->colorFilter : none;
    const float opacity = paint ? float(paint->color.alphaF()) : 1.0f;
    const BlendMode mode = paint ? paint->blendMode : BlendMode::SrcOver;
    if (paint && paint->imageFilter) {
        // Rendered alone, filtered, then blended.
        QImage scratch = makeSurface(dev.width(), dev.height());
        drawImagePart(scratch, image, src, toDevice, sampling, filter, opacity, BlendMode::SrcOver);
        pictavo::drawImage(dev, paint->imageFilter(scratch), QTransform(), Sampling::Low, 1.0f, mode);
        return;
    }
    drawImagePart(dev, image, src, toDevice, sampling, filter, opacity, mode);
}

void Canvas::drawImage(const QImage& image, qreal x, qreal y, Sampling sampling, const Paint* paint) {
    // The translation applies first, then the canvas matrix.
    drawImageWith(image, QRectF(0, 0, image.width(), image.height()),
                  QTransform::fromTranslate(x, y) * matrix_, sampling, paint);
}

void Canvas::drawImageRect(const QImage& image, const QRectF& src, const QRectF& dst, Sampling sampling,
                           const Paint* paint) {
    // Empty rectangles draw nothing, which also keeps the scales below from dividing by zero.
    if (src.isEmpty() || dst.isEmpty()) return;
    const qreal sx = dst.width() / src.width(), sy = dst.height() / src.height();
    // Maps src onto dst. For example, src (0, 0, 100, 50) onto dst (10, 10, 200, 100) gives a
    // scale of 2 on both axes and an offset of (10, 10), so src's corner lands on dst's.
    const QTransform toDst(sx, 0, 0, sy, dst.left() - src.left() * sx, dst.top() - src.top() * sy);
    drawImageWith(image, src, toDst * matrix_, sampling, paint);
}

void Canvas::drawImageRect(const QImage& image, const QRectF& dst, Sampling sampling, const Paint* paint) {
    drawImageRect(image, QRectF(0, 0, image.width(), image.height()), dst, sampling, paint);
}

void Canvas::drawPath(const QPainterPath& path, const Paint& paint) {
    drawShape(path, paint, false);
}

void Canvas::drawLine(QPointF from, QPointF to, const Paint& paint) {
    QPainterPath path(from);
    path.lineTo(to);
    // The stroke is forced, since a line encloses no area to fill.
    drawShape(path, paint, true);
}

void Canvas::drawCircle(QPointF center, qreal radius, const Paint& paint) {
    // Zero, negative and NaN radii all draw nothing.
    if (!(radius > 0)) return;
    QPainterPath path;
    path.addEllipse(center, radius, radius);
    drawShape(path, paint, false);
}

void Canvas::drawRect(const QRectF& rect, const Paint& paint) {
    QPainterPath path;
    // The rectangle is normalized, so one with a negative width or height draws like its positive
    // twin.
    path.addRect(rect.normalized());
    drawShape(path, paint, false);
}

void Canvas::drawShape(const QPainterPath& path, const Paint& paint, bool forceStroke) {
    QImage& dev = device();
    if (dev.isNull() || path.isEmpty()) return;
    const bool stroke = forceStroke || paint.style == Paint::Style::Stroke;
    // For a shape, the colour filter changes only the paint colour, not a shader.
    const u32 colour = paint.colorFilter.isNull() ? premultipliedColor(paint.color)
                                                  : paint.colorFilter.apply(premultipliedColor(paint.color));

    // Pen and brush for a given colour (the shape's own, or opaque white for a coverage mask).
    auto setUp = [&](QPainter& painter, const QBrush& brush) {
        painter.setRenderHint(QPainter::Antialiasing, paint.antiAlias);
        if (stroke) {
            QPen pen(brush, paint.strokeWidth, Qt::SolidLine, paint.cap, paint.join);
            if (!paint.dash.empty()) {
                // QPainter measures dashes in pen widths (pixels for a hairline); an odd list repeats.
                const qreal unit = paint.strokeWidth > 0 ? paint.strokeWidth : 1.0;
                QList<qreal> pattern;
                for (int round = 0; round < (paint.dash.size() % 2 ? 2 : 1); ++round)
                    for (qreal d : paint.dash)
                        pattern.append(std::max(d, 0.0) / unit);
                pen.setDashPattern(pattern);
                pen.setDashOffset(paint.dashPhase / unit);
            }
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(brush);
        }
    };
    // A shader replaces the colour, and the paint's alpha reaches it through setOpacity. A plain
    // colour already carries its own alpha.
    const QBrush brush = paint.shader ? *paint.shader : QBrush(fromPremultiplied(colour));
    const qreal shaderOpacity = paint.shader ? paint.color.alphaF() : 1.0;

    // Without an image filter, and in a mode QPainter can blend, the shape is painted straight
    // onto the device.
    if (!paint.imageFilter && painterCanBlend(paint.blendMode)) {
        QPainter painter(&dev);
        painter.setCompositionMode(toCompositionMode(paint.blendMode));
        painter.setTransform(matrix_);
        painter.setOpacity(shaderOpacity);
        setUp(painter, brush);
        painter.drawPath(path);
        return;
    }
    if (paint.imageFilter) {
        // Rendered alone on a transparent device-sized scratch, filtered, then blended.
        QImage scratch = makeSurface(dev.width(), dev.height());
        {
            QPainter painter(&scratch);
            painter.setTransform(matrix_);
            painter.setOpacity(shaderOpacity);
            setUp(painter, brush);
            painter.drawPath(path);
        }
        pictavo::drawImage(dev, paint.imageFilter(scratch), QTransform(), Sampling::Low, 1.0f,
                           paint.blendMode);
        return;
    }
    // Color and Modulate: the shape's coverage is rendered on a scratch over its device bounds and
    // the blend is mixed in by coverage, so pixels outside the shape stay as they are.
    const qreal spread = stroke ? std::max<qreal>(1.0, paint.strokeWidth) * 2.0 *
                                      std::max({1.0, std::abs(matrix_.m11()) + std::abs(matrix_.m21()),
                                                std::abs(matrix_.m12()) + std::abs(matrix_.m22())})
                                : 0.0;
    const QRect box = matrix_.map(path)
                          .boundingRect()
                          .adjusted(-spread - 2, -spread - 2, spread + 2, spread + 2)
                          .toAlignedRect()
                          .intersected(dev.rect());
    // An empty box means the shape lies wholly off the device.
    if (box.isEmpty()) return;
    QImage scratch = makeSurface(box.width(), box.height());
    QPainter painter(&scratch);
    // The offset comes first and the canvas matrix is combined after it, so device coordinates
    // land inside the scratch.
    painter.translate(-box.left(), -box.top());
    painter.setTransform(matrix_, true);
    painter.setOpacity(shaderOpacity);
    // With a shader, the painted scratch is composited whole with the blend mode.
    if (paint.shader) {
        setUp(painter, brush);
        painter.drawPath(path);
        painter.end();
        pictavo::drawImage(dev, scratch, QTransform::fromTranslate(box.left(), box.top()), Sampling::Low,
                           1.0f, paint.blendMode);
        return;
    }
    // Without a shader, the shape is painted in opaque white to make a coverage mask.
    // blendThroughCoverage then mixes in the real colour by that mask.
    setUp(painter, QBrush(QColor(255, 255, 255)));
    painter.drawPath(path);
    painter.end();
    blendThroughCoverage(dev, scratch, box.topLeft(), colour, paint.blendMode);
}

} // namespace pictavo
