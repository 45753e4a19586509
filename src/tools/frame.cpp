/*
 * Finds the transparent hole of a frame picture and composes a framed photo around it.
 * findFrameHole and DetectFrameAperture share one scan from the picture's centre along its middle
 * row and column, but use different alpha thresholds and edge rules. frameGeometry turns the hole
 * into border widths and the framed size. frameRefusal checks the inputs and the resulting size
 * against that geometry, and ComposeFramedImage runs both before painting the margin, then the
 * photo, then the stretched frame.
 */
#include "tools/frame.h"

#include "core/raster.h"
#include "tools/geometry.h"

#include <QPainter>

namespace pictavo {

namespace {

// Converting to premultiplied ARGB32 gives every picture 32-bit pixels, which alphaAt and
// fullyTransparent read directly as QRgb words.
QImage premultiplied(const QImage& image) {
    return image.format() == QImage::Format_ARGB32_Premultiplied
               ? image
               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int alphaAt(const QImage& image, int x, int y) {
    // The alpha is the top byte of the 32-bit pixel.
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x] >> 24;
}

// The four scans from the centre: the first pixel at or above `minAlpha` on each side, or -1.
struct Scan {
    int left = -1, right = -1, top = -1, bottom = -1;
};
// The centre pixel itself is tested first on every side. For a 100-pixel-wide frame, the row scans
// start at x 50 and walk to 0 and to 99. An opaque centre therefore gives both left and right as
// 50.
Scan scanFromCentre(const QImage& f, int minAlpha) {
    Scan s;
    const int cx = f.width() / 2, cy = f.height() / 2;
    for (int x = cx; x >= 0 && s.left < 0; --x)
        if (alphaAt(f, x, cy) >= minAlpha) s.left = x;
    for (int x = cx; x < f.width() && s.right < 0; ++x)
        if (alphaAt(f, x, cy) >= minAlpha) s.right = x;
    for (int y = cy; y >= 0 && s.top < 0; --y)
        if (alphaAt(f, cx, y) >= minAlpha) s.top = y;
    for (int y = cy; y < f.height() && s.bottom < 0; ++y)
        if (alphaAt(f, cx, y) >= minAlpha) s.bottom = y;
    return s;
}

// In premultiplied data, a pixel with alpha 0 has all four channels at 0, so comparing the whole
// word with 0 tests for full transparency. The rectangle r is inclusive on all sides.
bool fullyTransparent(const QImage& image, const QRect& r) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x)
            if (row[x] != 0) return false;
    }
    return true;
}

// The frame as a nine-patch over the whole of `out` (corners unscaled, edges stretched along one
// axis, the hole stretched both ways), bilinear. A hole that is wholly transparent would add
// nothing, so its patch, most of the picture, is not drawn at all.
void drawFrameNinePatch(QImage& out, const QImage& frame, const QRect& hole) {
    if (!fullyTransparent(frame, hole)) {
        drawNinePatch(out, frame, hole, QRectF(out.rect()), Sampling::Medium);
        return;
    }
    // The columns are split at the hole's left and its exclusive right, and the middle destination
    // column takes whatever width the corners leave. A 300-pixel frame with its hole from 50 to
    // 249, drawn into 1140 pixels, gives destination edges 0, 50, 1090 and 1140.
    const double sx[4] = {0, double(hole.left()), double(hole.right() + 1), double(frame.width())};
    const double sy[4] = {0, double(hole.top()), double(hole.bottom() + 1), double(frame.height())};
    const double dx[4] = {0, sx[1], out.width() - (sx[3] - sx[2]), double(out.width())};
    const double dy[4] = {0, sy[1], out.height() - (sy[3] - sy[2]), double(out.height())};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            if (i == 1 && j == 1) continue;
            const QRectF s(QPointF(sx[i], sy[j]), QPointF(sx[i + 1], sy[j + 1]));
            const QRectF d(QPointF(dx[i], dy[j]), QPointF(dx[i + 1], dy[j + 1]));
            // Empty patches are skipped, such as a side with a zero-width border.
            if (!s.isEmpty() && !d.isEmpty()) drawImageRect(out, frame, s, d, Sampling::Medium);
        }
}

} // namespace

QRect findFrameHole(const QImage& frame) {
    if (frame.isNull()) return {};
    const QImage f = premultiplied(frame);
    const Scan s = scanFromCentre(f, 251);
    // A frame pixel found at x 9 puts the hole's left at 10. One found at x 90 makes 90 the
    // exclusive right, so the inclusive QRect ends at 89 and is 80 wide. An opaque centre at x 50
    // gives left 51 and right 50, an empty rectangle.
    const int left = s.left >= 0 ? s.left + 1 : 0;
    const int right = s.right >= 0 ? s.right : f.width();
    const int top = s.top >= 0 ? s.top + 1 : 0;
    const int bottom = s.bottom >= 0 ? s.bottom : f.height();
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QRectF DetectFrameAperture(const QImage& frame) {
    if (frame.isNull() || frame.width() < 1 || frame.height() < 1) return QRectF(0, 0, 1, 1);
    const QImage f = premultiplied(frame);
    const Scan s = scanFromCentre(f, 201);
    const double w = f.width(), h = f.height();
    const double left = s.left >= 0 ? s.left : 0, right = s.right >= 0 ? s.right : w;
    const double top = s.top >= 0 ? s.top : 0, bottom = s.bottom >= 0 ? s.bottom : h;
    // The result is in fractions of the frame, so the preview can map it onto a box of any size.
    return QRectF(QPointF(left / w, top / h), QPointF(right / w, bottom / h));
}

FrameGeometry frameGeometry(const QImage& frame, QSize photo, int margin) {
    FrameGeometry g;
    g.hole = findFrameHole(frame);
    g.borderL = g.hole.left();
    g.borderT = g.hole.top();
    g.borderR = frame.width() - (g.hole.right() + 1);
    g.borderB = frame.height() - (g.hole.bottom() + 1);
    // A 300 x 300 frame with a 200 x 200 hole at (50, 50) has borders of 50. A 1000 x 800 photo
    // with margin 20 then gives 1140 x 940, with the photo at (70, 70).
    g.finalSize = QSize(2 * margin + photo.width() + g.borderL + g.borderR,
                        2 * margin + photo.height() + g.borderT + g.borderB);
    // The rectangle runs from one pixel inside each border to one pixel past the far margin. It is
    // therefore two pixels wider and higher than the photo plus its margins, and reaches under the
    // frame's inner edge.
    g.marginRect =
        QRect(QPoint(g.borderL - 1, g.borderT - 1),
              QPoint(g.borderL + photo.width() + 2 * margin, g.borderT + photo.height() + 2 * margin));
    g.photoAt = QPoint(g.borderL + margin, g.borderT + margin);
    return g;
}

QString frameRefusal(const QImage& frame, QSize photo, int margin) {
    if (frame.isNull() || frame.width() < 1 || frame.height() < 1)
        return QStringLiteral("There is no frame picture.");
    if (margin < kMinFrameMargin || margin > kMaxFrameMargin)
        return QStringLiteral("The margin must be %1 to %2 pixels.")
            .arg(kMinFrameMargin)
            .arg(kMaxFrameMargin);
    // An opaque middle means the picture has no hole to hold the photo: its nine-patch would
    // cover the photo entirely.
    if (findFrameHole(frame).isEmpty())
        return QStringLiteral("The frame picture has no transparent hole in its middle.");
    const FrameGeometry g = frameGeometry(frame, photo, margin);
    // The 64-bit product keeps width * height * 4 from overflowing int when the margin is large.
    if (qint64(g.finalSize.width()) * g.finalSize.height() * 4 > kMaxResizeBytes)
        return QStringLiteral("A framed picture of %1 x %2 pixels is too large to edit.")
            .arg(g.finalSize.width())
            .arg(g.finalSize.height());
    return {};
}

QImage ComposeFramedImage(const QImage& photo, const QImage& frame, int margin, QRgb marginColor,
                          QString* error) {
    QString why = photo.isNull() ? QStringLiteral("There is no picture to frame.")
                                 : frameRefusal(frame, photo.size(), margin);
    // The geometry is computed only for accepted inputs. A refusal leaves it default and is
    // reported below.
    const FrameGeometry g = why.isEmpty() ? frameGeometry(frame, photo.size(), margin) : FrameGeometry{};
    QImage out;
    if (why.isEmpty()) {
        out = QImage(g.finalSize, QImage::Format_ARGB32_Premultiplied);
        if (out.isNull())
            why = QStringLiteral("Not enough memory for a framed picture of %1 x %2 pixels.")
                      .arg(g.finalSize.width())
                      .arg(g.finalSize.height());
    }
    if (!why.isEmpty()) {
        if (error) *error = why;
        return {};
    }
    // A newly allocated QImage holds no defined pixels, so clearing it makes everything outside
    // the margin rectangle transparent until the frame covers it.
    out.fill(0);
    {
        QPainter p(&out);
        p.fillRect(g.marginRect, QColor::fromRgba(marginColor));
    }
    const QImage src = premultiplied(photo);
    // The photo is drawn after the margin and before the frame, so the frame's inner edge lies
    // over both.
    drawImage(out, src, QTransform::fromTranslate(g.photoAt.x(), g.photoAt.y()), Sampling::High);
    drawFrameNinePatch(out, premultiplied(frame), g.hole);
    // The framed picture keeps the photo's resolution.
    out.setDotsPerMeterX(photo.dotsPerMeterX());
    out.setDotsPerMeterY(photo.dotsPerMeterY());
    return out;
}

} // namespace pictavo
