/*
 * Pixel routines for the manual brush: free functions plus the small StrokeStamper. A stroke is
 * built from BuildStampImage's stamp, which StrokeStamper places through DrawStamp. A mask drawn
 * in view pixels is carried onto the picture by imageSpaceMask and imageMaskBounds.
 * paintEffectThroughMask widens the mask bounds with enlargedEffectRect, runs the effect on that
 * rectangle of the source and merges the output into the base with blendThroughMask.
 * maskFromGreyscale and greyscaleFromMask convert between a mask's alpha and a grey picture.
 */
#include "tools/manual_brush.h"

#include "core/parallel.h"
#include "core/pixel.h"
#include "core/raster.h"
#include "engine/effect_runner.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <new>

namespace pictavo {

QImage BuildStampImage(float brushSize, float softness) {
    // The stamp is two pixels wider than the disc so the anti-aliased rim is not clipped; a 100 px
    // brush gives a 102 x 102 stamp with radius 50 centred at (51, 51).
    const int S = std::max(2, roundHalfEven(brushSize) + 2);
    QImage stamp = makeSurface(S, S);
    if (stamp.isNull()) return stamp;
    const double r = brushSize / 2.0;
    // A zero or negative brush size returns the stamp without painting a disc.
    if (r <= 0) return stamp;
    const QPointF centre(S / 2.0, S / 2.0);
    QPainter p(&stamp);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (softness > 0.01f) {
        QRadialGradient gradient(centre, r);
        gradient.setColorAt(0, QColor(255, 255, 255, 255));
        // The middle stop sets where fading begins: softness 0.5 keeps a radius-50 disc opaque out
        // to 25 and fades to transparent at 50, while softness 1 starts fading at the centre.
        gradient.setColorAt(std::max(0.0, 1.0 - double(softness)), QColor(255, 255, 255, 255));
        gradient.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(gradient);
    } else {
        p.setBrush(Qt::white);
    }
    p.drawEllipse(centre, r, r);
    return stamp;
}

void DrawStamp(QImage& canvas, const QImage& stamp, QPointF at) {
    if (canvas.isNull() || stamp.isNull()) return;
    // Subtracting half the stamp's size puts the stamp's centre, not its top-left corner, at `at`.
    const QTransform place =
        QTransform::fromTranslate(at.x() - stamp.width() / 2.0, at.y() - stamp.height() / 2.0);
    drawImage(canvas, stamp, place, Sampling::Low);
}

void StrokeStamper::stampAt(QImage& canvas, const QImage& stamp, QPointF at) {
    DrawStamp(canvas, stamp, at);
    last_ = at;
    hasLast_ = true;
}

int StrokeStamper::stampTo(QImage& canvas, const QImage& stamp, float brushSize, QPointF to) {
    if (!hasLast_) {
        stampAt(canvas, stamp, to);
        return 1;
    }
    const QPointF delta = to - last_;
    const double d = std::hypot(delta.x(), delta.y());
    const double step = std::max(1.0, 0.2 * brushSize);
    if (d < step) return 0; // the last stamp stays until the pointer has moved a full step
    // Example: a 100 px brush steps every 20 px, so a move of 45 px gives n = 2 stamps, at 22.5
    // and 45 px along the segment, the second exactly on `to`.
    const int n = std::max(1, int(d / step));
    for (int i = 1; i <= n; ++i)
        DrawStamp(canvas, stamp, last_ + delta * (double(i) / n));
    // The last stamp becomes `to` itself, so the remainder of a step (2.5 px per stamp in the
    // example) is spread over the segment rather than carried into the next one.
    last_ = to;
    return n;
}

QRect GetMaskBounds(const QImage& mask) {
    if (mask.isNull()) return {};
    const QImage m = toPremultiplied(mask);
    // The box starts inverted (left past the right edge, right at -1) so the first covered row
    // sets every side; right still at -1 afterwards means no covered pixel.
    int left = m.width(), top = m.height(), right = -1, bottom = -1;
    for (int y = 0; y < m.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(m.constScanLine(y));
        int first = -1, last = -1;
        for (int x = 0; x < m.width(); ++x) {
            if (qAlpha(row[x]) == 0) continue;
            if (first < 0) first = x;
            last = x;
        }
        if (first < 0) continue;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        // Rows run top to bottom, so the latest covered row is the bottom.
        bottom = y;
    }
    if (right < 0) return {};
    // A QRect built from two points includes both corners, so a single covered pixel at (5, 7)
    // gives a 1 x 1 rectangle.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QImage imageSpaceMask(const QImage& viewMask, QSize imageSize, QPointF pan, float zoom) {
    QImage mask = makeSurface(imageSize.width(), imageSize.height());
    if (mask.isNull() || viewMask.isNull() || !(zoom > 0)) return mask;
    // The picture occupies pan to pan + size x zoom in view pixels; that part of the view mask is
    // scaled onto the whole mask, so at zoom 2 it is halved.
    const QRectF covered(pan, QSizeF(imageSize.width() * double(zoom), imageSize.height() * double(zoom)));
    drawImageRect(mask, viewMask, covered, QRectF(QPointF(0, 0), QSizeF(imageSize)), Sampling::Medium);
    return mask;
}

QRectF imageMaskBounds(const QRect& viewBounds, QPointF pan, float zoom, QSize imageSize) {
    // A zero, negative or NaN zoom fails !(zoom > 0) and gives an empty rectangle.
    if (viewBounds.isEmpty() || !(zoom > 0)) return {};
    const double z = zoom;
    // The bounds' right and bottom are exclusive edges: left + width, top + height.
    const QRectF bounds(QPointF((viewBounds.left() - pan.x()) / z, (viewBounds.top() - pan.y()) / z),
                        QPointF((viewBounds.left() + viewBounds.width() - pan.x()) / z,
                                (viewBounds.top() + viewBounds.height() - pan.y()) / z));
    // Example: pan (10, 20), zoom 2 and view bounds at (30, 40) sized 20 x 10 map to (10, 10)-(20,
    // 15) on the picture before clipping.
    return bounds.intersected(QRectF(QPointF(0, 0), QSizeF(imageSize)));
}

QRect enlargedEffectRect(const QRectF& bounds, QSize imageSize) {
    if (bounds.isEmpty() || imageSize.isEmpty()) return {};
    const double W = imageSize.width(), H = imageSize.height();
    // A margin so that the effect's own edges (blurs, strokes reaching in from outside) fall
    // outside the mask.
    const double mx = W * 0.01 + 4, my = H * 0.01 + 4;
    // For a 1000 x 800 picture the margins are 14 and 12 pixels; bounds from x 100.5 to 200.3 grow
    // to 86.5 to 214.3, so L = 86 and the width reaches ceil 215, giving 129.
    const QRectF big = bounds.adjusted(-mx, -my, mx, my);
    const int L = std::max(0, int(std::floor(big.left())));
    const int T = std::max(0, int(std::floor(big.top())));
    // Clipping right and bottom keeps L + w and T + h inside the picture; bounds wholly past the
    // picture leave w or h at or below 0 and return an empty rectangle.
    const int w = std::min(imageSize.width() - L, int(std::ceil(big.right())) - L);
    const int h = std::min(imageSize.height() - T, int(std::ceil(big.bottom())) - T);
    if (w <= 0 || h <= 0) return {};
    return QRect(L, T, w, h);
}

QImage blendThroughMask(const QImage& base, const QImage& rendering, const QImage& imageMask,
                        const QRect& rect, float opacity) {
    // The rendering must be exactly the rectangle's size, since the mask part is mapped onto it
    // pixel for pixel.
    if (base.isNull() || rendering.size() != rect.size()) return {};
    // The rendering keeps only what lies under the mask, weighted by the mask's alpha.
    QImage masked = toPremultiplied(rendering).copy();
    if (masked.isNull()) return {};
    // The `rect` part of the picture-sized mask is drawn over the whole rendering with
    // destination-in, so each rendered pixel is scaled by the mask's alpha at the same picture
    // position.
    drawImageRect(masked, imageMask, QRectF(rect), QRectF(masked.rect()), Sampling::Medium, 1.0f,
                  BlendMode::DstIn);
    // The base is copied so the caller's picture is left unchanged.
    QImage result = toPremultiplied(base).copy();
    if (result.isNull()) return {};
    drawImage(result, masked, QTransform::fromTranslate(rect.left(), rect.top()), Sampling::Low,
              std::clamp(opacity, 0.0f, 1.0f));
    return result;
}

QImage maskFromGreyscale(const QImage& picture) {
    if (picture.isNull()) return {};
    const QImage in = picture.convertToFormat(QImage::Format_ARGB32);
    QImage mask = makeSurface(in.width(), in.height());
    if (in.isNull() || mask.isNull()) return {};
    // Rows are split into ranges handled in parallel; each range writes only its own rows of
    // `mask`.
    parallelFor(0, in.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(in.constScanLine(y));
            auto* dst = reinterpret_cast<QRgb*>(mask.scanLine(y));
            for (int x = 0; x < in.width(); ++x) {
                // qGray weighs 11:16:5 and gives a grey pixel's own level back exactly.
                const unsigned grey = unsigned(qGray(src[x])) * unsigned(qAlpha(src[x]));
                // This is grey x alpha / 255, rounded: grey 200 at alpha 128 gives (25600 + 127) /
                // 255 = 100.
                const unsigned a = (grey + 127) / 255;
                dst[x] = qRgba(a, a, a, a); // premultiplied white at alpha a
            }
        }
    });
    return mask;
}

QImage greyscaleFromMask(const QImage& mask) {
    if (mask.isNull()) return {};
    const QImage m = toPremultiplied(mask);
    // Each output byte is the mask's alpha; the colour channels are dropped.
    QImage grey(m.size(), QImage::Format_Grayscale8);
    if (grey.isNull()) return {};
    for (int y = 0; y < m.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(m.constScanLine(y));
        uchar* dst = grey.scanLine(y);
        for (int x = 0; x < m.width(); ++x)
            dst[x] = uchar(qAlpha(src[x]));
    }
    return grey;
}

MaskedEffectResult paintEffectThroughMask(EffectRunner& runner, const QImage& source, const QImage& base,
                                          const QImage& imageMask, const QRectF& maskBounds,
                                          const MaskedEffectSettings& settings) {
    MaskedEffectResult out;
    // Null pictures or mismatched sizes leave the default NothingToDo status with no result.
    if (source.isNull() || base.isNull() || imageMask.isNull()) return out;
    if (base.size() != source.size() || imageMask.size() != source.size()) return out;
    const QRect R = enlargedEffectRect(maskBounds, source.size());
    // Bounds that miss the picture also stop here as NothingToDo.
    if (R.isEmpty()) return out;
    out.rect = R;

    // The effect's canvas starts as the source's part; the effect sees that part as its source and
    // the result's part as the picture it paints over.
    const QImage sourcePart = toPremultiplied(source).copy(R);
    const QImage basePart = toPremultiplied(base).copy(R);
    if (sourcePart.isNull() || basePart.isNull()) {
        out.status = MaskedEffectStatus::OutOfMemory;
        return out;
    }
    QImage rendering = sourcePart.copy();
    if (rendering.isNull()) {
        out.status = MaskedEffectStatus::OutOfMemory;
        return out;
    }
    // The guard's destructor clears the runner's base image when the try block ends, whether
    // ProcessEffectOnSurface returns or throws, so a later run does not see this stroke's base
    // part.
    struct BaseImageScope {
        EffectRunner& runner;
        ~BaseImageScope() { runner.setEffectBaseImage(QImage()); }
    };
    try {
        runner.setEffectBaseImage(basePart);
        BaseImageScope clear{runner};
        const auto& P = settings.P;
        out.used = runner.ProcessEffectOnSurface(sourcePart, rendering, settings.effect, P[0], P[1], P[2],
                                                 P[3], P[4], settings.pins);
    } catch (const std::bad_alloc&) {
        out.status = MaskedEffectStatus::OutOfMemory;
        return out;
    }
    out.result = blendThroughMask(base, rendering, imageMask, R, settings.opacity);
    // out.rect and out.used stay filled in even when the blend comes back null.
    out.status = out.result.isNull() ? MaskedEffectStatus::OutOfMemory : MaskedEffectStatus::Painted;
    return out;
}

} // namespace pictavo
