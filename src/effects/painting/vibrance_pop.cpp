// Vibrance pop, in single precision on straight colours in 0 .. 1.
//
// Per pixel: K = (vibrance boost, strongest on grey) x (saturation factor); the luminance gets the
// contrast; colours within 30 degrees of the skin hue (35 degrees) keep part of their colour as it
// was; each channel moves to L + K (c - lum), and the strength mixes that with the original.
#include "effects/painting/vibrance_pop.h"

#include "core/parallel.h"
#include "core/pixel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pictavo {

namespace {

struct PopFactors {
    float v, s, c, k, m; // vibrance, saturation, contrast, skin protection, strength
};

inline float clamp01(float x) {
    return ClampSingle(x, 0.0f, 1.0f);
}

// Hue in degrees, 0 .. 360; 0 for greys.
inline float hueOf(float r, float g, float b, float mx, float mn) {
    if (mx == mn) return 0.0f;
    float H;
    if (mx == r)
        H = 60.0f * (g - b) / (mx - mn);
    else if (mx == g)
        H = 60.0f * ((b - r) / (mx - mn) + 2.0f);
    else
        H = 60.0f * ((r - g) / (mx - mn) + 4.0f);
    return H < 0.0f ? H + 360.0f : H;
}

// byte / 255 in single precision, the same quotient the division gives.
struct UnitTable {
    float v[256];
    UnitTable() {
        for (int i = 0; i < 256; ++i)
            v[i] = float(i) / 255.0f;
    }
};

TAlphaColor pop(TAlphaColor px, const PopFactors& f, const UnitTable& unit) {
    const unsigned A = alphaOf(px);
    float r, g, b;
    if (A > 0 && A < 255) {
        r = float(redOf(px)) * 255.0f / float(A) / 255.0f;
        g = float(greenOf(px)) * 255.0f / float(A) / 255.0f;
        b = float(blueOf(px)) * 255.0f / float(A) / 255.0f;
    } else {
        r = unit.v[redOf(px)], g = unit.v[greenOf(px)], b = unit.v[blueOf(px)];
    }

    const float lum = 0.299f * r + 0.587f * g + 0.114f * b;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float sat = mx - mn;
    const float dull = std::max(0.0f, 1.0f - sat);
    const float boost = f.v * 2.0f * (dull * std::sqrt(dull)) + 1.0f; // dull^1.5
    const float satMul = std::max(0.0f, f.s + 1.0f);
    float K = boost * satMul;
    const float L = f.c == 0.0f ? lum : (lum - 0.5f) * (f.c * 0.8f + 1.0f) + 0.5f;
    if (f.k > 0.0f) {
        float d = std::abs(hueOf(r, g, b, mx, mn) - 35.0f);
        if (d > 180.0f) d = 360.0f - d;
        const float near = std::max(0.0f, 1.0f - d / 30.0f);
        const float wSkin = near * near;
        K = (K - 1.0f) * (1.0f - f.k * 0.7f * wSkin) + 1.0f;
    }
    const float r1 = clamp01(L + K * (r - lum)), g1 = clamp01(L + K * (g - lum)),
                b1 = clamp01(L + K * (b - lum));
    const float r2 = clamp01((1.0f - f.m) * r + f.m * r1);
    const float g2 = clamp01((1.0f - f.m) * g + f.m * g1);
    const float b2 = clamp01((1.0f - f.m) * b + f.m * b1);

    int R = roundHalfEven(r2 * 255.0f), G = roundHalfEven(g2 * 255.0f), B = roundHalfEven(b2 * 255.0f);
    if (A < 255) {
        R = R * int(A) / 255, G = G * int(A) / 255, B = B * int(A) / 255;
    }
    return makeColor(A, ClampByte(R), ClampByte(G), ClampByte(B));
}

} // namespace

void VibrancePop(const QImage& Image, QImage& Dest, int Vibrance, int Saturation, int Contrast,
                 int SkinProtect, int Strength, bool Preview) {
    if (Image.isNull() || Image.width() <= 0 || Image.height() <= 0 || Dest.isNull()) return;
    const QImage in = toPremultiplied(Image);
    QImage out = makeSurface(in.width(), in.height());
    if (out.isNull()) return;

    const PopFactors f{
        float(clampInt(Vibrance, -100, 100)) / 100.0f, float(clampInt(Saturation, -100, 100)) / 100.0f,
        float(clampInt(Contrast, -100, 100)) / 100.0f, float(clampInt(SkinProtect, 0, 100)) / 100.0f,
        float(clampInt(Strength, 0, 100)) / 100.0f};
    const UnitTable unit;
    // Every pixel depends on itself alone: rows go over the cores with the same bytes.
    const int width = in.width();
    const auto* srcPixels = reinterpret_cast<const TAlphaColor*>(in.constBits());
    auto* dstPixels = reinterpret_cast<TAlphaColor*>(out.bits());
    const std::size_t srcStride = std::size_t(in.bytesPerLine()) / sizeof(TAlphaColor);
    const std::size_t dstStride = std::size_t(out.bytesPerLine()) / sizeof(TAlphaColor);
    parallelFor(0, in.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const TAlphaColor* src = srcPixels + std::size_t(y) * srcStride;
            TAlphaColor* dst = dstPixels + std::size_t(y) * dstStride;
            for (int x = 0; x < width; ++x)
                dst[x] = pop(src[x], f, unit);
        }
    });

    // Dest is cleared and receives the result at (0, 0), whatever its size.
    if (Dest.size() == out.size() && Dest.format() == kPremultiplied) {
        Dest = out;
        return;
    }
    if (Dest.format() != kPremultiplied) Dest = Dest.convertToFormat(kPremultiplied);
    Dest.fill(0);
    const int w = std::min(Dest.width(), out.width()), h = std::min(Dest.height(), out.height());
    for (int y = 0; y < h; ++y)
        std::memcpy(Dest.scanLine(y), out.constScanLine(y), std::size_t(w) * sizeof(TAlphaColor));
}

} // namespace pictavo
