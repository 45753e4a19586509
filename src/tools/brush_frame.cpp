/*
 * Paints the brushstroke frame. The brush sheet is cut into 38 white stamps, each with its
 * orientation. A border-coloured surface with a hole over the photo is made, and each of the four
 * edge strips is filled by a random trial loop that stamps tinted brushes and scores them against
 * the photo with a sampled squared colour difference. Each finished strip is faded towards the
 * photo and composited over the surface, which is then laid over the photo for the displayed
 * result, while an unstroked copy of the surface goes over the source picture. A trial re-measures
 * only the box a stroke touches, so the running score stays current without rescanning the strip.
 */
#include "tools/brush_frame.h"

#include "core/pixel.h"
#include "core/random.h"
#include "core/raster.h"
#include "tools/geometry.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace pictavo {

namespace {

// The sheet's cells are read row by row in kSheetColumns columns; 38 cells need 8 rows, which the
// sheet check below requires.
constexpr int kBrushCount = 38;
constexpr int kSheetColumns = 5;
// Scores compare only pixels whose x and y are both multiples of this step, about one pixel in
// 100.
constexpr int kSampleStep = 10;

// A picture already in the premultiplied 32-bit format is returned as is rather than converted.
QImage premultiplied(const QImage& image) {
    return image.format() == QImage::Format_ARGB32_Premultiplied
               ? image
               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Only the red, green and blue bytes of the stored words are compared and alpha is ignored; the
// largest result is 3 x 255 x 255 = 195075.
qint64 squaredRgb(QRgb a, QRgb b) {
    const int dr = int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF);
    const int dg = int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF);
    const int db = int(a & 0xFF) - int(b & 0xFF);
    return qint64(dr) * dr + qint64(dg) * dg + qint64(db) * db;
}

// The sampled difference over the part `r` of two pictures of one size (sample points are the
// multiples of 10 in both axes), `b` read with its pixel (x, y) at b's (x - bx, y - by).
qint64 sampledDifference(const QImage& a, const QImage& b, QRect r, QPoint bOrigin = {}) {
    qint64 sum = 0;
    // Rounds the left edge up to the next multiple of the step, e.g. 23 becomes 30 and 30 stays
    // 30, so a box samples the same grid as its whole strip.
    const int x0 = (r.left() + kSampleStep - 1) / kSampleStep * kSampleStep;
    const int y0 = (r.top() + kSampleStep - 1) / kSampleStep * kSampleStep;
    for (int y = y0; y <= r.bottom(); y += kSampleStep) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        // With bOrigin at a box's top-left, strip row y reads scratch row y - top, so a scratch
        // copy of a box is scored at strip coordinates.
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y - bOrigin.y()));
        for (int x = x0; x <= r.right(); x += kSampleStep)
            sum += squaredRgb(ra[x], rb[x - bOrigin.x()]);
    }
    return sum;
}

// A brush cell as a white stamp: dark marks become opaque, white becomes transparent
// (alpha = 2.5 (1 - luminance)).
QImage whiteBrush(const QImage& sheet, int index, int cell) {
    // Cell `index` sits at column index % 5 and row index / 5, e.g. cell 12 at column 2, row 2.
    QImage brush = sheet.copy((index % kSheetColumns) * cell, (index / kSheetColumns) * cell, cell, cell);
    // The three colour rows give white whatever the input; only the alpha row reads the pixel,
    // from its colour and not its own alpha.
    const ColorMatrix toWhite{0, 0, 0, 0, 1, 0,        0,        0,       0, 1,
                              0, 0, 0, 0, 1, -0.7475f, -1.4675f, -0.285f, 0, 2.5f};
    applyColorMatrix(brush, colorMatrixFromNormalized(toWhite));
    return brush;
}

// The brush halved (box average) until one more halving would take it below `minSide`: stamps are
// drawn at most 2x smaller than this copy, where bilinear sampling reads every source pixel.
QImage workingBrush(const QImage& brush, double minSide) {
    // Example: a 250-pixel cell with S = 40 gives minSide 34 and halves 250, 125, 62, then stops
    // because 62 / 2 = 31 is below 34.
    QImage b = brush;
    // NOLINTNEXTLINE(bugprone-integer-division): the width one more halving leaves, in whole pixels
    while (b.width() / 2 >= minSide && b.width() >= 2) {
        QImage half(b.width() / 2, b.height() / 2, QImage::Format_ARGB32_Premultiplied);
        half.fill(0);
        drawImageRect(half, b, QRectF(0, 0, half.width() * 2, half.height() * 2), QRectF(half.rect()),
                      Sampling::Medium);
        b = half;
    }
    return b;
}

// One of the four strips the strokes are painted in, sized and placed on the frame surface.
struct Band {
    QSize size;
    QPoint at; // top-left on the frame surface
    double baseAngle;
    int side; // 0 top, 1 bottom, 2 left, 3 right
};

} // namespace

qint64 SampledColorDifference(const QImage& a, const QImage& b) {
    // Both pictures are converted before sampling, so the bytes compared are premultiplied ones.
    if (a.isNull() || b.isNull() || a.size() != b.size()) return 0;
    return sampledDifference(premultiplied(a), premultiplied(b), a.rect());
}

bool AddBrushstrokesFrame(const QImage& display, const QImage& source, const QImage& brushSheet,
                          QRgb borderColor, int borderWidth, int brushSize, RandomGenerator& random,
                          BrushFrameResult& out, QString* error, const std::function<void(int)>& progress,
                          const std::function<bool()>& cancelled) {
    // Every failure path goes through here, so `error` is written only when non-null.
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    auto report = [&](int value) {
        if (progress) progress(value);
    };
    report(0);
    if (display.isNull() || source.isNull()) return fail(QStringLiteral("No image loaded"));
    if (brushSheet.isNull()) return fail(QStringLiteral("The brush sheet of the frame is missing."));
    if (borderWidth < kMinBrushFrameWidth || borderWidth > kMaxBrushFrameWidth)
        return fail(QStringLiteral("The border width must be %1 to %2 pixels.")
                        .arg(kMinBrushFrameWidth)
                        .arg(kMaxBrushFrameWidth));
    const QImage photo = premultiplied(display);
    const QImage original = premultiplied(source);
    const QImage sheet = premultiplied(brushSheet);
    const int W = photo.width(), H = photo.height(), B = borderWidth;
    const int FW = W + 2 * B, FH = H + 2 * B;
    // The result's 4-byte pixels are checked against the resize limit before any large allocation.
    if (qint64(FW) * FH * 4 > kMaxResizeBytes)
        return fail(
            QStringLiteral("A framed picture of %1 x %2 pixels is too large to edit.").arg(FW).arg(FH));
    // A sheet 2000 pixels wide is read as 250-pixel cells; any other width is split into five
    // columns. The height must hold 8 rows of cells, e.g. 2000 pixels for 250-pixel cells.
    const int C = sheet.width() == 2000 ? 250 : sheet.width() / kSheetColumns;
    if (C < 1 || sheet.height() < C * ((kBrushCount + kSheetColumns - 1) / kSheetColumns))
        return fail(
            QStringLiteral("The brush sheet of the frame does not hold %1 brushes.").arg(kBrushCount));
    // Stroke size is at least 5 and the strip depth T is 1.2 times it, e.g. S = 40 gives T = 48.
    // Trials grow with the perimeter: W = 1000 and H = 800 give 6301 strokes per strip.
    const int S = std::max(5, brushSize);
    const int T = int(std::nearbyint(1.2 * S));
    const int iterations = int(std::nearbyint((double(W) + H) * 3.5)) + 1;
    // With that example this is 5400, so each strip moves the progress about 20 units from its
    // base of 10 + 20 x side, capped at 90.
    const double progressSpan = std::nearbyint(3.0 * H + 3.0 * W);
    report(5);

    // The brushes as white stamps, each with its principal axis.
    std::vector<QImage> brushes(kBrushCount);
    std::vector<double> orientation(kBrushCount);
    for (int i = 0; i < kBrushCount; ++i) {
        const QImage white = whiteBrush(sheet, i, C);
        orientation[i] = BrushOrientation(white);
        brushes[i] = workingBrush(white, 0.85 * S);
    }
    report(10);

    // The frame surface: the border colour with a hole one pixel smaller than the photo.
    QImage frame(FW, FH, QImage::Format_ARGB32_Premultiplied);
    if (frame.isNull())
        return fail(
            QStringLiteral("Not enough memory for a framed picture of %1 x %2 pixels.").arg(FW).arg(FH));
    const QRgb border = premultipliedColor(QColor::fromRgba(borderColor));
    frame.fill(border);
    {
        QPainter p(&frame);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        // The hole spans W - 2 by H - 2 at (B + 1, B + 1), leaving a one-pixel ring of border
        // colour over the photo's outermost pixels.
        p.fillRect(QRect(B + 1, B + 1, W - 2, H - 2), Qt::transparent);
    }
    // Taken before any stroke: this unstroked surface is the one laid over the source picture.
    const QImage plainBorder = frame.copy();

    // Each strip straddles a photo edge. With B = 100, T = 48 and H = 800, the top strip covers
    // rows 70 to 117 (30 outside the photo, 18 inside), and the bottom one covers rows 886 to 933,
    // from 14 rows inside the photo's last row 899.
    const Band bands[4] = {
        {QSize(W, T), QPoint(B, B - T / 2 - 6), 0, 0},
        {QSize(W, T), QPoint(B, B + H - T / 2 + 10), 0, 1},
        {QSize(T, H), QPoint(B - T / 2 - 6, B), std::numbers::pi / 2, 2},
        {QSize(T, H), QPoint(B + W - T / 2 + 10, B), std::numbers::pi / 2, 3},
    };
    // Scratch for one stroke's bounding box, made once: the largest stamp turned by 45 degrees.
    const int scratchSide = int(std::ceil(S * std::numbers::sqrt2)) + 4;
    // A stamp is at most S wide, so its turned box is at most S x sqrt 2 plus rounding and the
    // one-pixel growth; S = 40 gives 61.
    QImage scratch(scratchSide, scratchSide, QImage::Format_ARGB32_Premultiplied);
    for (const Band& band : bands) {
        const int SW = band.size.width(), SH = band.size.height();
        const int X = band.at.x(), Y = band.at.y();
        QImage target(SW, SH, QImage::Format_ARGB32_Premultiplied);
        target.fill(border);
        // Strip pixel (x, y) shows photo pixel (x + X - B, y + Y - B); strip parts off the photo
        // keep the border colour.
        drawImage(target, photo, QTransform::fromTranslate(-(X - B), -(Y - B)), Sampling::High);
        QImage current(SW, SH, QImage::Format_ARGB32_Premultiplied);
        current.fill(0);
        const QRect bandRect = current.rect();
        // The strip starts transparent, so the first score is the target's own sampled colour
        // energy.
        qint64 currentDiff = sampledDifference(target, current, bandRect);
        qint64 best = currentDiff;
        for (int k = 0; k < iterations; ++k) {
            if (k % 50 == 0) {
                // Cancelling returns before anything is composed, so `out` keeps its earlier
                // content.
                if (cancelled && cancelled()) {
                    if (error) error->clear();
                    return false;
                }
                report(std::min(90, int(std::nearbyint(k / progressSpan * 20)) + 20 * band.side + 10));
            }
            const double rx = random.RandomReal() * SW, ry = random.RandomReal() * SH;
            const int px = int(std::nearbyint(X - B + rx)), py = int(std::nearbyint(Y - B + ry));
            // The stroke takes the photo's unpremultiplied colour under its centre, or the border
            // colour when the centre is off the photo.
            const QRgb c = px >= 0 && py >= 0 && px < W && py < H
                               ? qUnpremultiply(reinterpret_cast<const QRgb*>(photo.constScanLine(py))[px])
                               : borderColor;
            const int i = random.Random(kBrushCount);
            // A turn of up to 15 degrees off the strip direction, less the brush's measured
            // orientation so that its principal axis follows the strip.
            const double angle = band.baseAngle +
                                 (random.RandomReal() * std::numbers::pi / 6 - std::numbers::pi / 12) -
                                 orientation[i];
            // Sizes run from 0.85 S to S, the range the working brushes were halved for.
            const double size = S * (0.85 + 0.15 * random.RandomReal());

            // The brush's square of side `size`, centred on (rx, ry), turned about that point.
            const QImage& brush = brushes[i];
            // Read from the last step back: the brush centre goes to the origin, is scaled to
            // `size`, turned, then moved to the stroke centre.
            QTransform toBand;
            toBand.translate(rx, ry);
            toBand.rotateRadians(angle);
            toBand.scale(size / brush.width(), size / brush.height());
            toBand.translate(-brush.width() / 2.0, -brush.height() / 2.0);
            const QRect box =
                toBand.mapRect(QRectF(brush.rect())).toAlignedRect().adjusted(-1, -1, 1, 1) & bandRect;

            // The candidate differs from the current band only inside `box`: paint it in the
            // scratch and score the change of the sampled difference there.
            qint64 candidateDiff = currentDiff;
            if (!box.isEmpty()) {
                for (int y = 0; y < box.height(); ++y)
                    std::copy_n(reinterpret_cast<const QRgb*>(current.constScanLine(box.top() + y)) +
                                    box.left(),
                                box.width(), reinterpret_cast<QRgb*>(scratch.scanLine(y)));
                drawImage(scratch, brush, toBand * QTransform::fromTranslate(-box.left(), -box.top()),
                          Sampling::Medium, ColorFilter::blend(QColor::fromRgba(c), BlendMode::SrcIn));
                // Only samples inside the box change, so the new total is the old one minus the
                // box's old part plus its new part.
                candidateDiff = currentDiff - sampledDifference(target, current, box) +
                                sampledDifference(target, scratch, box, box.topLeft());
            }
            // Odd strokes are always kept. Even ones are kept only when they beat `best`, the
            // lowest score an even stroke reached, not the current score that odd strokes may have
            // raised.
            const bool keep = (k % 2 == 1) || candidateDiff < best;
            if (!keep) continue;
            if (k % 2 == 0) best = candidateDiff;
            currentDiff = candidateDiff;
            // A kept stroke copies the scratch box back into the strip; an empty box copies
            // nothing.
            for (int y = 0; y < box.height(); ++y)
                std::copy_n(reinterpret_cast<const QRgb*>(scratch.constScanLine(y)), box.width(),
                            reinterpret_cast<QRgb*>(current.scanLine(box.top() + y)) + box.left());
        }

        // Fade towards the photo: full strength over the outer 70 % of the band, then linearly
        // down to alpha 0x40 at its inner edge; composited over the frame surface.
        const bool vertical = band.side < 2; // the gradient runs along y
        const int depth = vertical ? SH : SW;
        std::vector<int> fade(depth);
        for (int d = 0; d < depth; ++d) {
            const double centre = d + 0.5;
            const bool outerAtZero = band.side == 0 || band.side == 2;
            const double t = (outerAtZero ? centre : depth - centre) / depth;
            // The factor is in 256ths: 256 up to 70 % of the depth from the outer edge, then
            // falling. With depth 48 the innermost row has t = 0.9896 and gets 71.
            const double a = t <= 0.7 ? 1.0 : 1.0 + (t - 0.7) / 0.3 * (0x40 / 255.0 - 1.0);
            fade[d] = int(std::nearbyint(a * 256));
        }
        for (int y = 0; y < SH; ++y) {
            const int fy = Y + y;
            if (fy < 0 || fy >= FH) continue;
            const auto* src = reinterpret_cast<const QRgb*>(current.constScanLine(y));
            auto* dst = reinterpret_cast<QRgb*>(frame.scanLine(fy));
            for (int x = 0; x < SW; ++x) {
                const int fx = X + x;
                // Transparent stroke pixels and pixels beyond the surface are left as they are.
                if (fx < 0 || fx >= FW || src[x] == 0) continue;
                const int f = fade[vertical ? y : x];
                const QRgb s = src[x];
                // Each premultiplied channel is scaled by the fade with rounding, so colour stays
                // no larger than alpha.
                auto scaled = [f](QRgb v, int shift) { return ((int((v >> shift) & 0xFF) * f + 128) >> 8); };
                const int sa = scaled(s, 24), sr = scaled(s, 16), sg = scaled(s, 8), sb = scaled(s, 0);
                const QRgb d = dst[fx];
                const int inv = 255 - sa;
                // Premultiplied source-over with rounding: source + destination x (255 - source
                // alpha) / 255. Later strips lie over earlier ones where they meet.
                auto over = [inv](int sv, QRgb dv, int shift) {
                    return sv + (int((dv >> shift) & 0xFF) * inv + 127) / 255;
                };
                dst[fx] = qRgba(over(sr, d, 16), over(sg, d, 8), over(sb, d, 0), over(sa, d, 24));
            }
        }
    }
    report(90);

    // Both results start white, so any transparency in the picture or surface shows white; the
    // picture's resolution carries over.
    auto compose = [&](const QImage& picture, const QImage& over) {
        QImage result(FW, FH, QImage::Format_ARGB32_Premultiplied);
        if (result.isNull()) return result;
        result.fill(0xFFFFFFFFu);
        drawImage(result, picture, QTransform::fromTranslate(B, B), Sampling::High);
        drawImage(result, over, QTransform(), Sampling::High);
        result.setDotsPerMeterX(picture.dotsPerMeterX());
        result.setDotsPerMeterY(picture.dotsPerMeterY());
        return result;
    };
    // Each picture is placed B pixels in: the display gets the stroked surface, the source only
    // the plain border.
    BrushFrameResult r{compose(photo, frame), compose(original, plainBorder)};
    if (r.display.isNull() || r.source.isNull())
        return fail(
            QStringLiteral("Not enough memory for a framed picture of %1 x %2 pixels.").arg(FW).arg(FH));
    report(95);
    out = std::move(r);
    return true;
}

} // namespace pictavo
