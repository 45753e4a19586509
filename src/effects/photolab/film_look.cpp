// Film look: the picture graded like a photographic film stock.
//
// Straight colours go through one of five preset 3 x 4 matrices (a sepia and four stocks), a fade
// lifts the blacks, a film grain strongest in the midtones is added, a radial vignette darkens the
// corners, and the graded colour is mixed with the original by a strength. The grain is a hash of
// the pixel position, not a random draw: every run, preview or full, gets the same pattern at the
// same place. Rows are split over the cores; each pixel depends on its own values only.
#include "core/pixel.h"
#include "effects/effects.h"
#include "effects/photolab/photolab_pixels.h"
#include "engine/effect_context.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pictavo {

namespace {

// Rows R, G, B of (coefficient of r, of g, of b, offset), on straight colours in 0 .. 1.
using LookMatrix = double[3][4];
constexpr LookMatrix kLooks[5] = {
    {{0.393, 0.769, 0.189, 0}, {0.349, 0.686, 0.168, 0}, {0.272, 0.534, 0.131, 0}}, // sepia
    {{1.1, 0.05, 0, 0.05}, {0.1, 0.95, 0.05, 0.08}, {0.05, 0.1, 0.75, 0.1}},
    {{0.85, 0.1, 0.05, 0.08}, {0.05, 0.9, 0.1, 0.08}, {0.1, 0.15, 1.0, 0.05}},
    {{1.0, 0.2, 0.2, 0}, {0.2, 1.0, 0.2, 0}, {0.2, 0.2, 1.0, 0}},
    {{1.05, 0.1, -0.05, 0.03}, {0.05, 1.0, 0.1, 0}, {0.1, 0.05, 1.1, 0.05}},
};

// Pixels below this alpha are copied as they are.
constexpr int kMinAlpha = 5;

inline double clamp01(double v) {
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// The grain value of pixel (x, y), -1 .. 1: a fixed hash of the position.
inline double grainNoise(int x, int y) {
    std::uint32_t h = std::uint32_t(x) * 0x2C9277B5u + std::uint32_t(y) * 0xAC564B05u;
    h ^= h >> 16;
    h *= 0x9E3779B1u;
    return (double(h & 0xFFFFu) / 65535.0 - 0.5) * 2.0;
}

// The per-pixel work with every derived value by value, so that the pixel loop keeps them in
// registers.
struct FilmGrade {
    double M[3][4];   // the look
    double ga, fa, m; // grain amplitude, fade (blacks lifted to this), strength
    bool grain, fade, vignette;
    float cx, cy, maxDist, ri; // centre, corner distance, start of the vignette; pixels
    double unit[256];          // byte / 255: the same doubles without a division per channel

    TAlphaColor operator()(TAlphaColor p, int x, int y, float dy) const {
        const unsigned A = alphaOf(p);
        if (A < kMinAlpha) return p;
        // Straight colour, 0 .. 1: also the ungraded colour of the final mix.
        double o0, o1, o2;
        if (A == 255) {
            o0 = unit[redOf(p)], o1 = unit[greenOf(p)], o2 = unit[blueOf(p)];
        } else {
            o0 = redOf(p) * 255.0 / A / 255.0;
            o1 = greenOf(p) * 255.0 / A / 255.0;
            o2 = blueOf(p) * 255.0 / A / 255.0;
        }
        // Grade.
        double r = clamp01(o0 * M[0][0] + o1 * M[0][1] + o2 * M[0][2] + M[0][3]);
        double g = clamp01(o0 * M[1][0] + o1 * M[1][1] + o2 * M[1][2] + M[1][3]);
        double b = clamp01(o0 * M[2][0] + o1 * M[2][1] + o2 * M[2][2] + M[2][3]);
        // Fade.
        if (fade) {
            r = r * (1.0 - fa) + fa;
            g = g * (1.0 - fa) + fa;
            b = b * (1.0 - fa) + fa;
        }
        // Grain, strongest in the midtones.
        if (grain) {
            const double lum = 0.299 * r + 0.587 * g + 0.114 * b;
            const double w = 1.0 - std::abs(lum - 0.5) * 2.0;
            const double n = grainNoise(x, y) * ga * w;
            r = clamp01(r + n);
            g = clamp01(g + n);
            b = clamp01(b + n);
        }
        // Vignette: 1 within ri, falling to 0.3 at the corners.
        if (vignette) {
            const float dx = float(x) - cx;
            const float d = std::sqrt(dx * dx + dy * dy);
            if (d > ri) {
                const double t = clamp01((double(d) - ri) / (double(maxDist) - ri));
                const double factor = 1.0 - t * t * 0.7;
                r *= factor;
                g *= factor;
                b *= factor;
            }
        }
        // Mix with the ungraded colour, premultiply again.
        auto out = [&](double original, double graded) {
            int v = roundHalfEven(((1.0 - m) * original + m * graded) * 255.0);
            if (A < 255) v = v * int(A) / 255;
            return unsigned(ClampByte(v));
        };
        return makeColor(A, out(o0, r), out(o1, g), out(o2, b));
    }
};

} // namespace

void FilmLook(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
              EffectContext& ctx) {
    // The parameters keep the catalogue's labels; 0 stands for each one's usual setting.
    const int look = clampInt(P1, 0, 4);
    const int G = P2 == 0 ? 20 : clampInt(P2, 0, 100);             // grain, per cent
    const int V = P3 == 0 ? 30 : clampInt(P3, 0, 100);             // vignette, per cent
    const int F = P4 == 0 ? 25 : clampInt(P4, 0, 100);             // fade, per cent
    const double m = P5 == 0 ? 1.0 : clampInt(P5, 0, 100) / 100.0; // strength

    if (Source.isNull() || Dest.isNull() || Dest.size() != Source.size()) return;
    const int W = Source.width(), H = Source.height();
    if (W == 0 || H == 0) return;
    const QImage photo = toPremultiplied(Source);
    if (Dest.format() != kPremultiplied) Dest.convertTo(kPremultiplied);

    FilmGrade grade{};
    std::copy(&kLooks[look][0][0], &kLooks[look][0][0] + 12, &grade.M[0][0]);
    grade.ga = G / 100.0 * 0.15;
    grade.fa = F / 100.0 * 0.2;
    grade.m = m;
    grade.grain = G > 0;
    grade.fade = F > 0;
    grade.vignette = V > 0;
    // Geometry in single precision, so that a corner lies at exactly maxDist.
    grade.cx = W / 2.0f;
    grade.cy = H / 2.0f;
    grade.maxDist = std::sqrt(grade.cx * grade.cx + grade.cy * grade.cy);
    grade.ri = float(grade.maxDist * (1.0 - V / 100.0 * 0.4));
    for (int i = 0; i < 256; ++i)
        grade.unit[i] = i / 255.0;

    // The graded picture goes straight into the destination: it arrived blank and nobody else
    // reads it during the run.
    const std::vector<TAlphaColor*> outRows = rowTable(Dest);
    photolab::forEachRowBand(W, H, [&](int y0, int y1) {
        const FilmGrade local = grade;
        for (int y = y0; y < y1; ++y) {
            const auto* in = reinterpret_cast<const TAlphaColor*>(photo.constScanLine(y));
            TAlphaColor* out = outRows[std::size_t(y)];
            const float dy = float(y) - local.cy;
            for (int x = 0; x < W; ++x)
                out[x] = local(in[x], x, y, dy);
        }
    });

    // The finished picture replaces the destination's content on the UI thread, which redraws the
    // workspace.
    ctx.RedrawWorkspace();
}

} // namespace pictavo
