// Sobel edge strokes.
//
// The gradient is the Sobel operator on the luminance (R 30 %, G 59 %, B 11 % of the stored
// bytes), divided by 4. A stroke runs perpendicular to the gradient, j = 0 .. n pixels both ways
// from the centre, and darkens each pixel it meets by v = start - j. Darkening subtracts and clamps
// at 0, so overlapping strokes add up in any order.
#include "effects/painting/sobel_edges.h"

#include "core/pixel.h"
#include "core/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pictavo {

void SobelEffectSource(const QImage& Image, QImage& Surface, int Threshold, int Darkness, int LengthFactor,
                       int, int, int) {
    if (Image.isNull() || Surface.isNull()) return;
    if (Surface.format() != kPremultiplied) Surface = Surface.convertToFormat(kPremultiplied);
    Surface.fill(0);

    const QImage in = toPremultiplied(Image);
    const int w = in.width(), h = in.height();
    if (w <= 2 || h <= 2) return;
    if (Threshold < 1) Threshold = 24;
    Darkness = clampInt(Darkness, 0, 255);
    if (LengthFactor < 1) LengthFactor = 60;
    const auto rows = rowTable(in);

    bool HasAlpha = false;
    for (int y = 0; y < h && !HasAlpha; ++y)
        for (int x = 0; x < w; ++x)
            if (alphaOf(rows[y][x]) != 255) {
                HasAlpha = true;
                break;
            }

    QImage sheet = makeSurface(w, h);
    if (sheet.isNull()) return;
    sheet.fill(HasAlpha ? 0u : 0xFFFFFFFFu);
    const auto sheetRows = rowTable(sheet);

    std::vector<std::uint8_t> lum(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        std::uint8_t* l = lum.data() + std::size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            const TAlphaColor c = rows[y][x];
            l[x] = std::uint8_t((redOf(c) * 30 + greenOf(c) * 59 + blueOf(c) * 11) / 100);
        }
    }

    auto darken = [&](int x, int y, int v) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        TAlphaColor c = sheetRows[y][x];
        if (HasAlpha && alphaOf(c) == 0) c = 0xFFFFFFFFu;
        const unsigned a = HasAlpha ? 255u : alphaOf(c);
        c = makeColor(a, ClampByte(redOf(c) - v), ClampByte(greenOf(c) - v), ClampByte(blueOf(c) - v));
        sheetRows[y][x] = c;
    };

    // Beyond this length both ends of a stroke lie outside the picture (|ox| + |oy| >= j - 2).
    const std::int64_t maxReach = std::int64_t(w) + h + 2;
    const int lift = (150 - Darkness) / 4;
    for (int y = 1; y <= h - 2; ++y) {
        const std::uint8_t* up = lum.data() + std::size_t(y - 1) * w;
        const std::uint8_t* mid = up + w;
        const std::uint8_t* down = mid + w;
        for (int x = 1; x <= w - 2; ++x) {
            int gx =
                (up[x - 1] - up[x + 1] + 2 * mid[x - 1] - 2 * mid[x + 1] + down[x - 1] - down[x + 1]) / 4;
            int gy = (up[x - 1] + 2 * up[x] + up[x + 1] - down[x - 1] - 2 * down[x] - down[x + 1]) / 4;
            gx = clampInt(gx, -255, 255);
            gy = clampInt(gy, -255, 255);
            const int mag = (std::abs(gx) + std::abs(gy)) >> 1;
            if (mag < Threshold || std::abs(std::abs(gx) - std::abs(gy)) <= 1) continue;
            const std::int64_t n = std::min((std::int64_t(mag >> 2) * LengthFactor) / 50, maxReach);
            if (n == 0) continue;
            const std::int64_t start = (std::int64_t(mag >> 1) * LengthFactor) / 50 - lift;
            if (start < 1) continue;
            // Along the edge: perpendicular to the gradient.
            const double a = gx == 0 ? 3.14159 : std::atan(double(gy) / gx) + 1.5707;
            const double ca = std::cos(a), sa = std::sin(a);
            for (std::int64_t j = 0; j <= n; ++j) {
                const std::int64_t v = start - j;
                if (v < 1) break;
                const int dv = int(std::min<std::int64_t>(v, 255));
                const int ox = int(std::floor(double(j) * ca)), oy = int(std::floor(double(j) * sa));
                darken(x - ox, y - oy, dv);
                darken(x + ox, y + oy, dv);
            }
        }
    }

    // The sheet onto the cleared surface: a plain copy of the part they share.
    const int cw = std::min(w, Surface.width()), ch = std::min(h, Surface.height());
    for (int y = 0; y < ch; ++y)
        std::memcpy(Surface.scanLine(y), sheet.constScanLine(y), std::size_t(cw) * sizeof(TAlphaColor));
}

QImage SobelEdgeSheet(const QImage& Image, int Threshold, int Darkness, int LengthFactor) {
    if (Image.isNull() || Image.width() <= 0 || Image.height() <= 0) return QImage();
    QImage sheet = makeSurface(Image.width(), Image.height());
    if (sheet.isNull()) return sheet;
    SobelEffectSource(Image, sheet, Threshold, Darkness, LengthFactor, 0, 0, 0);
    return sheet;
}

void BlendSobelSheet(const QImage& Sheet, QImage& Surface, int Mode, int Opacity) {
    if (Sheet.isNull() || Surface.isNull()) return;
    Opacity = clampInt(Opacity, 0, 100);
    if (Opacity == 0) return;
    const BlendMode mode = Mode == 1   ? BlendMode::Darken
                           : Mode == 2 ? BlendMode::Overlay
                                       : BlendMode::Multiply;
    if (Surface.format() != kPremultiplied) Surface = Surface.convertToFormat(kPremultiplied);
    drawImage(Surface, Sheet, QTransform(), Sampling::Low, float(Opacity) / 100.0f, mode);
}

void BlendSobelEdges(const QImage& Image, QImage& Surface, int Threshold, int Darkness, int LengthFactor,
                     int Mode, int Opacity) {
    if (Image.isNull() || Surface.isNull() || Image.width() <= 0 || Image.height() <= 0) return;
    // At opacity 0 every mode leaves the surface as it is: no sheet needed.
    if (clampInt(Opacity, 0, 100) == 0) return;
    BlendSobelSheet(SobelEdgeSheet(Image, Threshold, Darkness, LengthFactor), Surface, Mode, Opacity);
}

} // namespace pictavo
