/*
 * Provides the noise building blocks the pictures are made from: wrapping bilinear sampling and
 * statistics on Field, seeded periodic gradient noise, fractal sums of it, cellular distance noise
 * and a wrap-around box blur. Each generator gets its randomness only from an Rng seeded by its
 * argument, so equal arguments give equal fields. fbm builds its own PeriodicNoise and passes each
 * octave's cell counts as the periods, so every octave repeats exactly at the field's edges.
 * cellular and blurWrap wrap neighbour indices the same way, so their output tiles too.
 */
#include "noise.h"

#include <algorithm>
#include <numeric>

namespace gen {

float Field::sample(float x, float y) const {
    // std::floor rather than truncation keeps negative coordinates right, for example x = -0.25
    // gives corner -1 (wrapped to w - 1) and weight tx = 0.75.
    const float fx = std::floor(x), fy = std::floor(y);
    const int x0 = int(fx), y0 = int(fy);
    const float tx = x - fx, ty = y - fy;
    const float a = wrap(x0, y0), b = wrap(x0 + 1, y0), c = wrap(x0, y0 + 1), d = wrap(x0 + 1, y0 + 1);
    return lerp(lerp(a, b, tx), lerp(c, d, tx), ty);
}

void Field::normalize(float lo, float hi) {
    if (v.empty()) return;
    const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
    // The range floor stops a constant field from dividing by zero; every value then maps to lo.
    const float a = *mn, range = std::max(*mx - a, 1e-9f);
    for (float& x : v)
        x = lo + (hi - lo) * (x - a) / range;
}

double Field::mean() const {
    if (v.empty()) return 0;
    return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

void Field::standardize() {
    if (v.empty()) return;
    const double m = mean();
    double s2 = 0;
    for (float x : v)
        s2 += (x - m) * (x - m);
    // Population deviation with a floor, so a constant field becomes all zeros rather than NaN.
    const double sd = std::max(std::sqrt(s2 / double(v.size())), 1e-9);
    for (float& x : v)
        x = float((x - m) / sd);
}

PeriodicNoise::PeriodicNoise(std::uint32_t seed) : perm_(512) {
    std::vector<int> p(256);
    std::iota(p.begin(), p.end(), 0);
    Rng rng(seed);
    // Fisher-Yates shuffle driven by the seed; the table is then doubled so hash can add y to a
    // first lookup and mask with 511 without leaving the 512 entries.
    for (int i = 255; i > 0; --i)
        std::swap(p[i], p[rng.below(i + 1)]);
    for (int i = 0; i < 512; ++i)
        perm_[i] = p[i & 255];
}

namespace {

// 16 unit gradient directions.
struct Gradients {
    float gx[16], gy[16];
    Gradients() {
        for (int i = 0; i < 16; ++i) {
            gx[i] = float(std::cos(i * kPi / 8));
            gy[i] = float(std::sin(i * kPi / 8));
        }
    }
};
const Gradients kGrad;

inline float fade(float t) {
    // Quintic easing 6t^5 - 15t^4 + 10t^3: flat first and second derivatives at 0 and 1, with
    // fade(0.5) = 0.5.
    return t * t * t * (t * (t * 6.f - 15.f) + 10.f);
}

inline int wrapIndex(int i, int period) {
    // % keeps the sign of i, so -1 % 8 is -1, which the correction turns into 7; period must be
    // positive.
    i %= period;
    return i < 0 ? i + period : i;
}

} // namespace

float PeriodicNoise::at(float x, float y, int periodX, int periodY) const {
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    const float dx = x - fx, dy = y - fy;
    // Corners are wrapped before hashing, so lattice point periodX gets the same gradient as point
    // 0, which gives the repetition.
    const int x0 = wrapIndex(ix, periodX), x1 = wrapIndex(ix + 1, periodX);
    const int y0 = wrapIndex(iy, periodY), y1 = wrapIndex(iy + 1, periodY);
    auto dot = [&](int cx, int cy, float ox, float oy) {
        const int h = hash(cx, cy) & 15;
        return kGrad.gx[h] * ox + kGrad.gy[h] * oy;
    };
    const float n00 = dot(x0, y0, dx, dy), n10 = dot(x1, y0, dx - 1, dy);
    const float n01 = dot(x0, y1, dx, dy - 1), n11 = dot(x1, y1, dx - 1, dy - 1);
    const float u = fade(dx), v = fade(dy);
    return 1.41f * lerp(lerp(n00, n10, u), lerp(n01, n11, u), v);
}

Field fbm(int w, int h, int cells, int octaves, float gain, std::uint32_t seed, int cellsY) {
    Field f(w, h);
    if (cellsY <= 0) cellsY = cells;
    PeriodicNoise noise(seed);
    float amp = 1.f;
    int cx = cells, cy = cellsY;
    for (int o = 0; o < octaves; ++o) {
        // One octave spans exactly cx cells across w pixels (w = 1024, cx = 8 gives 1/128), so it
        // covers whole periods; the constant offsets shift the window without breaking that.
        const float sx = float(cx) / w, sy = float(cy) / h;
        const float ox = 17.31f * o, oy = 5.77f * o; // decorrelate the octaves
        for (int y = 0; y < h; ++y) {
            float* row = f.row(y);
            const float ny = y * sy + oy;
            for (int x = 0; x < w; ++x)
                row[x] += amp * noise.at(x * sx + ox, ny, cx, cy);
        }
        amp *= gain;
        cx *= 2;
        cy *= 2;
    }
    f.standardize();
    return f;
}

Field cellular(int w, int h, int cells, std::uint32_t seed) {
    Rng rng(seed);
    std::vector<float> px(std::size_t(cells) * cells), py(px.size());
    for (std::size_t i = 0; i < px.size(); ++i) {
        px[i] = float(rng.uniform());
        py[i] = float(rng.uniform());
    }
    Field f(w, h);
    const float sx = float(cells) / w, sy = float(cells) / h;
    for (int y = 0; y < h; ++y) {
        float* row = f.row(y);
        const float gy = y * sy;
        const int cy = int(gy);
        for (int x = 0; x < w; ++x) {
            const float gx = x * sx;
            const int cx = int(gx);
            // Starts above any reachable squared distance: points in the 3x3 block are at most 2
            // cells away per axis, so at most 8.
            float best = 9.f;
            for (int j = -1; j <= 1; ++j) {
                const int ny = wrapIndex(cy + j, cells);
                for (int i = -1; i <= 1; ++i) {
                    const int nx = wrapIndex(cx + i, cells);
                    const std::size_t k = std::size_t(ny) * cells + nx;
                    // The offset uses the unwrapped cell index, so a point across the edge counts
                    // at its geometric place while its jitter comes from the wrapped cell.
                    const float ddx = float(cx + i) + px[k] - gx, ddy = float(cy + j) + py[k] - gy;
                    best = std::min(best, ddx * ddx + ddy * ddy);
                }
            }
            row[x] = std::sqrt(best);
        }
    }
    return f;
}

void blurWrap(Field& f, int radius, int passes) {
    if (radius <= 0 || f.v.empty()) return;
    const float inv = 1.f / float(2 * radius + 1);
    std::vector<float> line(std::size_t(std::max(f.w, f.h)));
    for (int p = 0; p < passes; ++p) {
        for (int y = 0; y < f.h; ++y) {
            float* row = f.row(y);
            // The row is copied because it is overwritten while the running sum still needs its
            // original values.
            std::copy(row, row + f.w, line.begin());
            float sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += line[wrapIndex(i, f.w)];
            for (int x = 0; x < f.w; ++x) {
                row[x] = sum * inv;
                // Slides the window by adding the entering sample and dropping the leaving one;
                // with radius 1, x = 0 sums w - 1, 0 and 1, and x = 1 swaps w - 1 for 2.
                sum += line[wrapIndex(x + radius + 1, f.w)] - line[wrapIndex(x - radius, f.w)];
            }
        }
        for (int x = 0; x < f.w; ++x) {
            for (int y = 0; y < f.h; ++y)
                line[y] = f.at(x, y);
            float sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += line[wrapIndex(i, f.h)];
            for (int y = 0; y < f.h; ++y) {
                f.at(x, y) = sum * inv;
                sum += line[wrapIndex(y + radius + 1, f.h)] - line[wrapIndex(y - radius, f.h)];
            }
        }
    }
}

} // namespace gen
