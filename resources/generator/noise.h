// Deterministic randomness and noise for the resource generator. Everything here is our own code
// with fixed seeds, so the built-in pictures are the same bytes on every build.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace gen {

constexpr double kPi = 3.14159265358979323846;

// splitmix64: tiny, fast and identical on every platform (unlike the std distributions).
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // [0, 1)
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int below(int n) { return n <= 0 ? 0 : int(uniform() * n); }
    bool chance(double p) { return uniform() < p; }
    // Standard normal (Box-Muller).
    double normal() {
        const double u = std::max(uniform(), 1e-12), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
    }

private:
    std::uint64_t state_;
};

// A w x h grid of floats, row-major.
struct Field {
    int w = 0, h = 0;
    std::vector<float> v;

    Field() = default;
    Field(int width, int height, float fill = 0.f)
        : w(width), h(height), v(std::size_t(width) * height, fill) {}
    float* row(int y) { return v.data() + std::size_t(y) * w; }
    const float* row(int y) const { return v.data() + std::size_t(y) * w; }
    float& at(int x, int y) { return v[std::size_t(y) * w + x]; }
    float at(int x, int y) const { return v[std::size_t(y) * w + x]; }
    // Value at integer coordinates, wrapping around the edges (the fields are tileable).
    float wrap(int x, int y) const {
        x %= w;
        y %= h;
        if (x < 0) x += w;
        if (y < 0) y += h;
        return v[std::size_t(y) * w + x];
    }
    // Bilinear sample with wrap-around.
    float sample(float x, float y) const;

    void normalize(float lo = 0.f, float hi = 1.f); // min..max -> lo..hi
    void standardize();                             // mean 0, standard deviation 1
    double mean() const;
};

// Periodic 2-D gradient noise: the lattice repeats every `period` cells on both axes, so a field
// built from whole periods tiles seamlessly. Range roughly -1 .. 1.
class PeriodicNoise {
public:
    explicit PeriodicNoise(std::uint32_t seed);
    float at(float x, float y, int periodX, int periodY) const;

private:
    int hash(int x, int y) const { return perm_[(perm_[x & 255] + y) & 511]; }
    std::vector<int> perm_;
};

// Tileable fractal noise of w x h: `cells` lattice cells across at the coarsest octave, doubled
// at each further octave, amplitudes multiplied by `gain`. Standardised to mean 0, deviation 1.
// `cellsY` (0: as many as across) sets the cells down; features are longer along x when the
// cells across are fewer than the cells down relative to the size.
Field fbm(int w, int h, int cells, int octaves, float gain, std::uint32_t seed, int cellsY = 0);

// Tileable cellular noise: distance to the nearest of the jittered points of a cells x cells grid
// (one point per cell), in units of a cell. Values about 0 .. 1.
Field cellular(int w, int h, int cells, std::uint32_t seed);

// Separable box blur with wrap-around, repeated `passes` times (3 passes ~ Gaussian).
void blurWrap(Field& f, int radius, int passes = 3);

inline float clamp01(float v) {
    return v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
}
inline float smoothstep(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.f - 2.f * t);
}
inline float lerp(float a, float b, float t) {
    return a + (b - a) * t;
}
inline int toByte(float v01) {
    const int b = int(std::lround(v01 * 255.f));
    return b < 0 ? 0 : (b > 255 ? 255 : b);
}

} // namespace gen
