// Felt-tip pen: the photo redrawn with markers.
//
// Short straight strokes in the saturated local colour sit on a grid of sample points, turned
// along the contours (a Sobel gradient of the luminance, turned by a quarter turn). They are
// semi-transparent and multiplied onto the paper, so where they overlap they darken as real marker
// ink does. In flat areas the strokes lean at a hand's slant and stop at strong edges; every stroke
// stops where the photo's colour departs from its own. A second pass of thin grey curves traces the
// strong edges. Finally the source's alpha masks the drawing. The draws come from the run's
// generator in a fixed order, so a fixed seed repeats the picture.
#include "effects/sketch/felt_tip_pen.h"
#include "core/canvas.h"
#include "core/pixel.h"
#include "effects/effects.h"
#include "engine/effect_context.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace pictavo {

namespace {

// (30 R + 59 G + 11 B) div 100 of the premultiplied bytes.
inline int luminance(TAlphaColor c) {
    return (30 * redOf(c) + 59 * greenOf(c) + 11 * blueOf(c)) / 100;
}

inline int colorDistance(TAlphaColor p, TAlphaColor q) {
    return std::abs(int(redOf(p)) - int(redOf(q))) + std::abs(int(greenOf(p)) - int(greenOf(q))) +
           std::abs(int(blueOf(p)) - int(blueOf(q)));
}

// Luminance and Sobel gradient of the source. Mag is kept for every pixel; the contour angle is
// only wanted at the sample points and the edge points, so it is worked out there from the
// luminance instead of being stored for all W x H pixels.
class Gradient {
public:
    int W = 0, H = 0;
    std::vector<std::uint8_t> lum;  // W x H
    std::vector<std::uint16_t> mag; // |gx| + |gy|, at most 2040; 0 on the border

    int magAt(int x, int y) const { return mag[std::size_t(y) * W + x]; }

    // The contour direction in radians: the gradient's angle plus 1.5707, single precision; 0 on
    // the border and where the gradient vanishes.
    float angleAt(int x, int y) const {
        if (x < 1 || y < 1 || x > W - 2 || y > H - 2) return 0.0f;
        int gx, gy;
        sobel(x, y, gx, gy);
        if (gx == 0 && gy == 0) return 0.0f;
        return float(std::atan2(double(gy), double(gx)) + 1.5707);
    }

    void sobel(int x, int y, int& gx, int& gy) const {
        const std::uint8_t* up = lum.data() + std::size_t(y - 1) * W + x;
        const std::uint8_t* mid = up + W;
        const std::uint8_t* down = mid + W;
        const int ul = up[-1], u = up[0], ur = up[1], l = mid[-1], r = mid[1];
        const int dl = down[-1], d = down[0], dr = down[1];
        gx = ul - ur + 2 * l - 2 * r + dl - dr;
        gy = ul + 2 * u + ur - dl - 2 * d - dr;
    }
};

} // namespace

MarkerSettings markerSettings(int P1, int P2, int P3, int P4, int P5) {
    MarkerSettings m;
    const int D = clampInt(P1, 0, 100);
    m.Spacing = std::max(roundHalfEven((20 - D * 0.19) / 1.5), 1);
    m.strokeAlpha = roundHalfEven(clampInt(P2, 0, 100) / 100.0 * 255);
    m.Len = std::max(P3, 2);
    m.Width = ClampSingle(float(P4 / 4.0), 1, 25);
    m.Edge = clampInt(P5, 0, 100);
    m.EdgeMag = std::max(100 - m.Edge, 5);
    m.EdgeRep = std::max(roundHalfEven(m.Edge / 20.0), 1);
    return m;
}

TAlphaColor boostSaturation(TAlphaColor c) {
    const int r = redOf(c), g = greenOf(c), b = blueOf(c);
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const int d = mx - mn;
    if (d <= 34) return c;
    const int k = clampInt((d - 35) * 2, 0, 40);
    auto boosted = [&](int v) {
        if (v == mx) return std::min(v + k, 255);
        if (v == mn) return std::max(v - k / 2, 0);
        return v;
    };
    return makeColor(alphaOf(c), unsigned(boosted(r)), unsigned(boosted(g)), unsigned(boosted(b)));
}

void MarkerRenderingEffect(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                           bool Preview, EffectContext& ctx) {
    if (Source.isNull() || Dest.isNull()) return;

    // Derived values.
    const MarkerSettings settings = markerSettings(P1, P2, P3, P4, P5);
    const int Spacing = settings.Spacing, strokeAlpha = settings.strokeAlpha, Len = settings.Len;
    const float Width = settings.Width;
    const int Edge = settings.Edge, EdgeMag = settings.EdgeMag, EdgeRep = settings.EdgeRep;
    const bool edgePass = Edge > 2;
    const int looseStop = std::max(EdgeMag, 50); // loose strokes stop at gradients above this
    constexpr double kDegree = std::numbers::pi / 180.0;

    const QImage Src = toPremultiplied(Source);
    if (Src.isNull()) return;
    const int W = Src.width(), H = Src.height();
    const auto src = rowTable(Src);

    const int total = std::max(1, (H - 2) / 10 + ((H - 1) / Spacing + 1) + (edgePass ? (H - 3) / 20 : 0));
    int counter = 0;
    auto tick = [&] {
        ++counter;
        if (!Preview) ctx.SafeUpdateProgress(std::min(roundHalfEven(double(counter) / total * 100), 100));
    };

    // Gradient pass.
    Gradient grad;
    grad.W = W;
    grad.H = H;
    grad.lum.resize(std::size_t(W) * H);
    grad.mag.assign(std::size_t(W) * H, 0);
    for (int y = 0; y < H; ++y) {
        const TAlphaColor* in = src[y];
        std::uint8_t* out = grad.lum.data() + std::size_t(y) * W;
        for (int x = 0; x < W; ++x)
            out[x] = std::uint8_t(luminance(in[x]));
    }
    for (int y = 1; y <= H - 2; ++y) {
        if (ctx.cancelRequested()) break;
        if (y % 10 == 0) tick();
        // Plain row arithmetic, which the compiler vectorises.
        const std::uint8_t* up = grad.lum.data() + std::size_t(y - 1) * W;
        const std::uint8_t* mid = up + W;
        const std::uint8_t* down = mid + W;
        std::uint16_t* mag = grad.mag.data() + std::size_t(y) * W;
        for (int x = 1; x <= W - 2; ++x) {
            const int gx = up[x - 1] - up[x + 1] + 2 * (mid[x - 1] - mid[x + 1]) + down[x - 1] - down[x + 1];
            const int gy = up[x - 1] + 2 * up[x] + up[x + 1] - down[x - 1] - 2 * down[x] - down[x + 1];
            mag[x] = std::uint16_t(std::abs(gx) + std::abs(gy));
        }
    }
    if (ctx.cancelRequested()) {
        // Nothing is drawn. A full run still hides its progress bar, as every cancelled run does.
        ctx.EndProgress();
        return;
    }

    // Stroke pass: the paper first.
    Canvas canvas(Dest);
    if (Preview || ctx.eraseBackground()) {
        canvas.clear(QColor(255, 255, 255));
    } else if (const QImage base = ctx.baseImage(); !base.isNull()) {
        canvas.clear(QColor(0, 0, 0, 0));
        canvas.drawImage(base, 0, 0);
    }

    // Strokes and curves: anti-aliased, multiplied onto the paper.
    MarkerInk ink(Dest);
    RandomGenerator& rng = ctx.random();

    for (int y = 0; y < H; y += Spacing) {
        if (ctx.cancelRequested()) break;
        tick();
        for (int x = 0; x < W; x += Spacing) {
            const TAlphaColor c = src[y][x];
            const int l = grad.lum[std::size_t(y) * W + x];
            if (l >= 251) continue;
            if (!(rng.RandomReal() <= 1 - l / 400.0)) continue; // light colours get fewer strokes

            const TAlphaColor boosted = boostSaturation(c);
            auto lighter = [](unsigned v) { return std::min(v + 20, 255u); };
            const TAlphaColor k = makeColor(unsigned(strokeAlpha), lighter(redOf(boosted)),
                                            lighter(greenOf(boosted)), lighter(blueOf(boosted)));

            // Flat areas get "loose" strokes at a hand's slant, -65 .. -25 degrees (rising to the
            // right); elsewhere the stroke follows the contour.
            const bool loose = grad.magAt(x, y) < 41;
            const double a =
                loose ? ((rng.RandomReal() - 0.5) * 40 - 45) * kDegree : double(grad.angleAt(x, y));
            const float L = float(std::max(4.0, Len * (rng.RandomReal() * 1.2 + 0.8)));

            // How far the stroke may reach each way: inside the picture, across no strong edge (loose
            // strokes), and, past its first fifth, not into a different colour.
            const double ca = std::cos(a), sa = std::sin(a);
            // A walk leaves the picture after W + H steps at most; the bound keeps huge lengths finite.
            const int steps = int(std::min(std::nearbyint(L / 2.0), double(W + H)));
            auto reach = [&](int dir) {
                int passed = 0;
                for (int s = 1; s <= steps; ++s) {
                    const int px = x + dir * roundHalfEven(s * ca), py = y + dir * roundHalfEven(s * sa);
                    if (px < 0 || py < 0 || px >= W || py >= H) break;
                    if (loose && grad.magAt(px, py) > looseStop) break;
                    if (s > L * 0.2 && colorDistance(k, src[py][px]) > 90) break;
                    ++passed;
                }
                return passed;
            };
            int F = reach(1), B = reach(-1);
            if (F + B < 2) F = B = 2;

            const double w = std::max(1.5, Width * (rng.RandomReal() * 0.4 + 0.8));
            const double jx = (rng.RandomReal() - 0.5) * Spacing * 0.5;
            const double jy = (rng.RandomReal() - 0.5) * Spacing * 0.5;

            ink.fillBar(QPointF(x + jx, y + jy), ca, sa, B, F, w, k);
        }
    }

    // Edge pass: thin grey curves along strong, continuous edges.
    if (edgePass && !ctx.cancelRequested()) {
        auto curve = [&](QPointF p1, QPointF p2, double width, TAlphaColor color) {
            const double t = (rng.RandomReal() - 0.5) * 3; // bow, across the chord
            const QPointF control((p1.x() + p2.x()) / 2 - t * (p2.y() - p1.y()) * 0.1,
                                  (p1.y() + p2.y()) / 2 + t * (p2.x() - p1.x()) * 0.1);
            ink.strokeQuad(p1, control, p2, width, color); // round caps
        };

        for (int y = 2; y <= H - 3; y += 2) {
            if (ctx.cancelRequested()) break;
            if (y % 20 == 0) tick();
            for (int x = 2; x <= W - 3; x += 2) {
                const int m = grad.magAt(x, y);
                if (m <= EdgeMag) continue;
                const float s = float(std::min((m - EdgeMag) / 250.0, 1.0)); // edge strength 0 .. 1

                const int grey = clampInt(
                    rng.Random(40) + roundHalfEven(grad.lum[std::size_t(y) * W + x] * 0.4) - 20, 10, 110);
                const int alpha = clampInt(roundHalfEven(s * 8.0) + roundHalfEven(Edge * 0.45) + 2, 3, 100);
                const TAlphaColor color =
                    makeColor(unsigned(alpha), unsigned(grey), unsigned(grey), unsigned(grey));
                const double width = s * 0.5 + 0.5;

                const int n = roundHalfEven(EdgeRep * double(s)) + 1;
                const float a = grad.angleAt(x, y);
                const float L = float(std::max(3.0, (s * 0.7 + 0.3) * 15));

                // Only where the edge goes on in the same direction half a curve further.
                const int qx = x + roundHalfEven(std::cos(double(a)) * L * 0.5);
                const int qy = y + roundHalfEven(std::sin(double(a)) * L * 0.5);
                if (qx < 2 || qx > W - 3 || qy < 2 || qy > H - 3) continue;
                double turn = std::abs(double(a) - double(grad.angleAt(qx, qy)));
                if (turn > std::numbers::pi) turn = 2 * std::numbers::pi - turn;
                if (turn > 0.8) continue;

                for (int i = 0; i < n; ++i) {
                    const double jx = (rng.RandomReal() - 0.5) * 1.5;
                    const double jy = (rng.RandomReal() - 0.5) * 1.5;
                    const double l = L * (rng.RandomReal() * 0.3 + 0.7);
                    const double e = (rng.RandomReal() - 0.5) * 0.2;
                    const double hx = std::cos(a + e) * l / 2, hy = std::sin(a + e) * l / 2;
                    curve(QPointF(x - hx + jx, y - hy + jy), QPointF(x + hx + jx, y + hy + jy), width, color);
                }
            }
        }
    }

    // Mask pass: transparent where the source is.
    if (!ctx.cancelRequested()) {
        Paint maskPaint;
        maskPaint.blendMode = BlendMode::DstIn;
        canvas.drawImage(Src, 0, 0, Sampling::Low, &maskPaint);
    }

    ctx.EndProgress();
}

} // namespace pictavo
