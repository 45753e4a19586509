// Pencil texture: horizontal graphite strokes on paper. The strokes' density falls from left to
// right and every column is finally tuned so that its mean grey is x / 2: the pencil effect reads
// column 2 x luminance, so each tone picks the hatching that carries its own mean.
#include "noise.h"
#include "pictures.h"

#include <cmath>

namespace gen {

QImage pencilTexture() {
    constexpr int W = 512, H = 166;
    Rng rng(1969);

    // Paper: faint tooth, a fine speckle over a soft cloudiness.
    const Field tooth = fbm(W, H, 64, 2, 0.5f, 11);
    const Field cloud = fbm(W, H, 8, 3, 0.5f, 12);
    // Graphite grain, drawn out along the strokes.
    const Field graphiteGrain = fbm(W, H, 40, 3, 0.55f, 13, 64);
    Field val(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            val.at(x, y) = 0.94f + 0.008f * tooth.at(x, y) + 0.01f * cloud.at(x, y);

    // Strokes: darkness multiplies into the paper. A stroke appears where the column's coverage
    // exceeds its rank, so the left holds every stroke and the right none.
    auto coverage = [](float x) { return 1.12f - 1.25f * x / W; };
    constexpr int kStrokes = 2000;
    for (int s = 0; s < kStrokes; ++s) {
        const float yc = float(rng.range(-3, H + 3));
        const float slope = float(rng.range(-0.012, 0.012));
        const float wobbleAmp = float(rng.range(0.0, 0.6)), wobbleFreq = float(rng.range(0.01, 0.04));
        const float wobblePhase = float(rng.range(0, 2 * kPi));
        const float x0 = float(rng.range(-120, W));
        const float len = float(rng.range(40, 280));
        const float sigma = float(rng.range(0.4, 0.95));
        const float pressure = float(rng.range(0.35, 0.95));
        const float rank = float(rng.uniform());
        const float taperIn = float(rng.range(6, 30)), taperOut = float(rng.range(10, 60));
        const int xs = std::max(0, int(x0)), xe = std::min(W - 1, int(x0 + len));
        for (int x = xs; x <= xe; ++x) {
            const float cov = coverage(float(x));
            const float on = smoothstep(rank - 0.06f, rank + 0.06f, cov);
            if (on <= 0.f) continue;
            const float t = float(x) - x0;
            const float taper = std::min(smoothstep(0, taperIn, t), smoothstep(0, taperOut, len - t));
            const float cy = yc + slope * t + wobbleAmp * std::sin(wobbleFreq * t + wobblePhase);
            const int y0 = std::max(0, int(std::floor(cy - 3 * sigma))),
                      y1 = std::min(H - 1, int(std::ceil(cy + 3 * sigma)));
            for (int y = y0; y <= y1; ++y) {
                const float d = (float(y) - cy) / sigma;
                const float profile = std::exp(-0.5f * d * d);
                // Graphite catches on the paper's tooth: a grainy, broken line.
                const float grain = clamp01(0.82f + 0.16f * graphiteGrain.at(x, y));
                const float dark = pressure * on * taper * profile * grain;
                val.at(x, y) *= 1.f - 0.9f * clamp01(dark);
            }
        }
    }

    // Tune each column's mean to its tone with a gamma curve (keeps black, white and the order).
    QImage img(W, H, QImage::Format_Grayscale8);
    std::vector<float> column(H);
    for (int x = 0; x < W; ++x) {
        for (int y = 0; y < H; ++y)
            column[y] = std::clamp(val.at(x, y), 0.004f, 0.996f);
        const float target = std::clamp((float(x) + 0.5f) / 2.f, 1.5f, 253.5f) / 255.f;
        float lo = -6.f, hi = 6.f; // log2 of the gamma
        for (int it = 0; it < 40; ++it) {
            const float mid = 0.5f * (lo + hi), g = std::exp2(mid);
            double m = 0;
            for (float c : column)
                m += std::pow(c, g);
            m /= H;
            if (m > target)
                lo = mid;
            else
                hi = mid;
        }
        const float g = std::exp2(0.5f * (lo + hi));
        for (int y = 0; y < H; ++y)
            img.scanLine(y)[x] = uchar(toByte(std::pow(column[y], g)));
    }
    return img;
}

} // namespace gen
