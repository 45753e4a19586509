/*
 * Builds and converts premultiplied BGRA surfaces. Blank surfaces are made zero-filled, and layout
 * conversions return the image itself when it already has the format. The in-place alpha
 * conversions first bring the pixels to the expected source layout, rewrite every pixel in row
 * bands through parallelFor, then only retag the format. The file also builds row pointer tables
 * and computes a principal-axis angle from alpha-weighted moments in two serial passes.
 */
#include "core/pixel.h"

#include "core/parallel.h"
#include "core/premultiplied.h"

#include <algorithm>

namespace pictavo {

QImage makeSurface(int width, int height) {
    if (width <= 0 || height <= 0) return QImage();
    QImage surface(width, height, kPremultiplied);
    // The QImage constructor leaves the pixels uninitialised, so the surface is zeroed here; a
    // failed allocation leaves it null and unfilled.
    if (!surface.isNull()) surface.fill(0);
    return surface;
}

QImage toPremultiplied(const QImage& image) {
    if (image.isNull() || image.format() == kPremultiplied) return image;
    return image.convertToFormat(kPremultiplied);
}

QImage toStraight(const QImage& image) {
    if (image.isNull() || image.format() == kStraight) return image;
    return image.convertToFormat(kStraight);
}

namespace {

// Replaces every pixel of `image` by `fn(pixel)`, in row bands over the cores.
template <class Fn> void mapPixelsInPlace(QImage& image, Fn fn) {
    const int w = image.width();
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // With a minimum chunk of 64 rows, an image under 128 rows runs as a single inline call. A
    // 1000-row image is cut into 15 bands.
    parallelFor(
        0, image.height(),
        [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                auto* row = reinterpret_cast<TAlphaColor*>(bits + y * stride);
                for (int x = 0; x < w; ++x)
                    row[x] = fn(row[x]);
            }
        },
        64);
}

} // namespace

void unpremultiplyInPlace(QImage& image) {
    if (image.isNull()) return;
    // Converting first guarantees that the bytes the lambda reads are premultiplied, whatever the
    // input format was.
    if (image.format() != kPremultiplied) image.convertTo(kPremultiplied);
    mapPixelsInPlace(image, [](TAlphaColor c) {
        const unsigned a = alphaOf(c);
        // Alpha 0 must be skipped to avoid dividing by zero; alpha 255 needs no change.
        if (a == 255 || a == 0) return c;
        // Rounds to the nearest value: a = 128, v = 64 gives (16320 + 64) / 128 = 128. The min
        // caps colour bytes that exceeded alpha.
        auto up = [a](unsigned v) { return std::min(255u, (v * 255 + a / 2) / a); };
        return makeColor(a, up(redOf(c)), up(greenOf(c)), up(blueOf(c)));
    });
    // Only the format tag changes here; the bytes have already been rewritten above.
    image.reinterpretAsFormat(kStraight);
}

void premultiplyInPlace(QImage& image) {
    if (image.isNull()) return;
    if (image.format() != kStraight) image.convertTo(kStraight);
    mapPixelsInPlace(image, [](TAlphaColor c) {
        const unsigned a = alphaOf(c);
        // Alpha 0 needs no special case, since every product is 0. For a = 128, r = 200,
        // div255(25600) gives 100.
        if (a == 255) return c;
        return makeColor(a, div255(redOf(c) * a), div255(greenOf(c) * a), div255(blueOf(c) * a));
    });
    image.reinterpretAsFormat(kPremultiplied);
}

std::vector<TAlphaColor*> rowTable(QImage& image) {
    // Clamping at 0 gives an empty table rather than a huge size from a negative height.
    std::vector<TAlphaColor*> rows(std::size_t(std::max(image.height(), 0)));
    for (int y = 0; y < image.height(); ++y)
        rows[y] = reinterpret_cast<TAlphaColor*>(image.scanLine(y));
    return rows;
}

std::vector<const TAlphaColor*> rowTable(const QImage& image) {
    std::vector<const TAlphaColor*> rows(std::size_t(std::max(image.height(), 0)));
    for (int y = 0; y < image.height(); ++y)
        rows[y] = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
    return rows;
}

float BrushOrientation(const QImage& image) {
    return brushAxisAngle(image, 1, 0);
}

float brushAxisAngle(const QImage& image, int minAlpha, double minMass) {
    // The loops read each row as 32-bit pixels, so other depths give 0.
    if (image.isNull() || image.depth() != 32) return 0;
    const int w = image.width(), h = image.height();
    // The threshold is at least 1, so fully transparent pixels never count, even with minAlpha 0.
    const unsigned threshold = unsigned(std::max(1, minAlpha));
    // Mass and centre first, then the second moments about the centre (two passes keep the
    // moments exact where one pass would subtract large, nearly equal sums).
    double s = 0, sx = 0, sy = 0;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const unsigned a = alphaOf(row[x]);
            if (a < threshold) continue;
            s += a;
            sx += double(a) * x;
            sy += double(a) * y;
        }
    }
    // The s < 1 test also prevents dividing by zero when no pixel passed the threshold.
    if (s < minMass || s < 1) return 0;
    const double mx = sx / s, my = sy / s;
    double sxx = 0, syy = 0, sxy = 0;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
        const double dy = y - my;
        for (int x = 0; x < w; ++x) {
            const unsigned a = alphaOf(row[x]);
            if (a < threshold) continue;
            const double dx = x - mx;
            sxx += a * dx * dx;
            syy += a * dy * dy;
            sxy += a * dx * dy;
        }
    }
    // A horizontal bar has sxy = 0 and syy = 0, giving 0. A vertical bar gives atan2(0, negative)
    // = pi, halved to pi/2. A down-right diagonal has sxx = syy and sxy > 0, giving pi/4.
    return float(0.5 * std::atan2(2 * sxy, sxx - syy));
}

} // namespace pictavo
