// Edge-preserving smoothing over row-parallel passes.
//
// Every output pixel is the weighted mean of the window pixels that pass the colour gate, summed in
// single precision in window order (rows, then columns), so a row gives the same bytes on any
// thread. The inner loop works on 8 (AVX-512: 16) neighbouring output pixels at once: their window
// pixels for one offset are neighbours in memory, so the rows are first spread into padded float
// planes (R, G, B, A), and the running sums stay in registers across the whole window. Padding pixels
// have alpha 0 and therefore add exactly nothing, which makes the padded window identical to the
// clipped one. On x86-64 the row kernel is also built for AVX2 and AVX-512 and picked at run time;
// no build uses fused multiply-adds, so all give the same bits. Rows run on the shared pool.
#include "effects/painting/similarity_smooth.h"

#include "core/parallel.h"
#include "core/pixel.h"
#include "core/premultiplied.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace pictavo {

namespace {

// Output pixels per step: 8 in the baseline and AVX2 builds, 16 in the AVX-512 one. Each lane's sum
// is its own, so the lane count does not change a bit of the result. Planes are padded for 16.
constexpr int kMaxLanes = 16;
template <int L> struct Lanes;
template <> struct Lanes<8> {
    using f = float __attribute__((vector_size(8 * sizeof(float))));
    using i = int __attribute__((vector_size(8 * sizeof(int))));
    using fu = float __attribute__((vector_size(8 * sizeof(float)), aligned(4), may_alias));
    static const fu& load(const float* p) { return *reinterpret_cast<const fu*>(p); }
};
template <> struct Lanes<16> {
    using f = float __attribute__((vector_size(16 * sizeof(float))));
    using i = int __attribute__((vector_size(16 * sizeof(int))));
    using fu = float __attribute__((vector_size(16 * sizeof(float)), aligned(4), may_alias));
    static const fu& load(const float* p) { return *reinterpret_cast<const fu*>(p); }
};

// What every row of one pass needs.
struct Pass {
    int w = 0, h = 0;
    int R = 0;                      // window radius actually used (never more than the picture needs)
    int K = 0;                      // 2 R + 1
    int pw = 0;                     // padded plane width: R + w rounded up to the lanes + R
    const float* spatial = nullptr; // K x K
    const float* range = nullptr;   // 256 entries, null when range weighting is off
    float thr2 = 0;
    const TAlphaColor* in = nullptr;    // w x h input pixels
    const TAlphaColor* guide = nullptr; // null: guided by the input itself
    TAlphaColor* out = nullptr;
};

// Red of a clear pixel in a ring that marks clear pixels as far away: its squared distance to any
// centre colour (0 .. 255) is far beyond every gate, so the colour gate alone rejects it, and its
// weight of exactly 0 times this finite value still adds exactly nothing.
constexpr float kFar = 1.0e6f;

// A window of converted rows: slot (row mod K) holds the planes R, G, B, A of that row. With
// `MarkClear`, clear pixels and the padding carry kFar as red (see above).
class RowRing {
public:
    RowRing(int K, int pw, bool MarkClear = false)
        : K_(K), pw_(pw), markClear_(MarkClear), store_(std::size_t(K) * 4 * std::size_t(pw), 0.0f) {
        if (markClear_)
            for (int slot = 0; slot < K_; ++slot)
                std::fill_n(plane(slot, 0), pw_, kFar);
    }

    // Planes of `row`: 0 = R, 1 = G, 2 = B, 3 = A; pixel x is at index R + x.
    float* plane(int row, int channel) {
        return store_.data() + (std::size_t(row % K_) * 4 + std::size_t(channel)) * std::size_t(pw_);
    }

    void load(int row, const TAlphaColor* pixels, int w, int R) {
        float* r = plane(row, 0) + R;
        float* g = plane(row, 1) + R;
        float* b = plane(row, 2) + R;
        float* a = plane(row, 3) + R;
        for (int x = 0; x < w; ++x) {
            const TAlphaColor c = pixels[x];
            r[x] = float(redOf(c));
            g[x] = float(greenOf(c));
            b[x] = float(blueOf(c));
            a[x] = float(alphaOf(c));
        }
        if (markClear_)
            for (int x = 0; x < w; ++x)
                if (alphaOf(pixels[x]) == 0) r[x] = kFar;
    }

private:
    int K_, pw_;
    bool markClear_;
    std::vector<float> store_; // padding stays 0: transparent, contributes nothing
};

// The mean of the 3 x 3 neighbours of (x, y) inside the window that are not transparent; used when
// no weight survived the gate. Returns false when there are none.
bool nearMean(const Pass& p, int x, int y, TAlphaColor& mean) {
    const int r3 = std::min(1, p.R);
    int sr = 0, sg = 0, sb = 0, n = 0;
    for (int ky = std::max(-r3, -y); ky <= std::min(r3, p.h - 1 - y); ++ky)
        for (int kx = std::max(-r3, -x); kx <= std::min(r3, p.w - 1 - x); ++kx) {
            const TAlphaColor e = p.in[std::size_t(y + ky) * p.w + std::size_t(x + kx)];
            if (alphaOf(e) == 0) continue;
            sr += redOf(e), sg += greenOf(e), sb += blueOf(e), ++n;
        }
    if (n == 0) return false;
    mean = makeColor(0, unsigned(sr / n), unsigned(sg / n), unsigned(sb / n));
    return true;
}

// Rows [y0, y1) of one pass; `Guided`: a guide other than the input, `Ranged`: range weights.
// Inlined into each build of smoothRows, so that it takes that build's instructions.
template <int kLanes, bool Guided, bool Ranged>
__attribute__((always_inline)) inline void smoothRowsAs(const Pass& p, int y0, int y1) {
    const int R = p.R, K = p.K, w = p.w, h = p.h;
    // Self-guided and flat: clear pixels are marked far away, so the gate needs no alpha test.
    constexpr bool kMarkClear = !Guided && !Ranged;
    RowRing input(K, p.pw, kMarkClear);
    std::optional<RowRing> guideRing;
    if constexpr (Guided) guideRing.emplace(K, p.pw);
    RowRing& guide = Guided ? *guideRing : input;
    auto load = [&](int row) {
        input.load(row, p.in + std::size_t(row) * w, w, R);
        if constexpr (Guided) guide.load(row, p.guide + std::size_t(row) * w, w, R);
    };
    for (int row = std::max(0, y0 - R); row <= std::min(h - 1, y0 + R); ++row)
        load(row);

    using v8f = typename Lanes<kLanes>::f;
    using v8i = typename Lanes<kLanes>::i;
    const auto load8 = [](const float* q) -> const typename Lanes<kLanes>::fu& {
        return Lanes<kLanes>::load(q);
    };
    const v8f zero = {};
    const v8f gate = zero + p.thr2;
    for (int y = y0; y < y1; ++y) {
        if (y > y0 && y + R < h) load(y + R);
        const int kyLo = std::max(-R, -y), kyHi = std::min(R, h - 1 - y);
        const float* oRow[3] = {guide.plane(y, 0) + R, guide.plane(y, 1) + R, guide.plane(y, 2) + R};
        const TAlphaColor* inRow = p.in + std::size_t(y) * w;
        TAlphaColor* outRow = p.out + std::size_t(y) * w;

        for (int x0 = 0; x0 < w; x0 += kLanes) {
            const v8f oR = load8(oRow[0] + x0), oG = load8(oRow[1] + x0), oB = load8(oRow[2] + x0);
            v8f sR = zero, sG = zero, sB = zero, sW = zero;
            for (int ky = kyLo; ky <= kyHi; ++ky) {
                const float* eR = input.plane(y + ky, 0) + x0;
                const float* eG = input.plane(y + ky, 1) + x0;
                const float* eB = input.plane(y + ky, 2) + x0;
                const float* eA = input.plane(y + ky, 3) + x0;
                const float* aR = Guided ? guide.plane(y + ky, 0) + x0 : eR;
                const float* aG = Guided ? guide.plane(y + ky, 1) + x0 : eG;
                const float* aB = Guided ? guide.plane(y + ky, 2) + x0 : eB;
                const float* kernelRow = p.spatial + std::size_t(ky + R) * K;
                // Offset kx is index R + kx of the padded planes: 0 .. K - 1.
                for (int k = 0; k < K; ++k) {
                    const v8f vR = load8(eR + k), vG = load8(eG + k), vB = load8(eB + k);
                    const v8f dR = oR - (Guided ? load8(aR + k) : vR);
                    const v8f dG = oG - (Guided ? load8(aG + k) : vG);
                    const v8f dB = oB - (Guided ? load8(aB + k) : vB);
                    const v8f d2 = dR * dR + dG * dG + dB * dB;
                    v8i pass = d2 <= gate;
                    if constexpr (!kMarkClear) pass &= load8(eA + k) != zero;
                    v8f W;
                    if constexpr (Ranged) {
                        for (int l = 0; l < kLanes; ++l) {
                            const int m = int(std::max({std::abs(dR[l]), std::abs(dG[l]), std::abs(dB[l])}));
                            W[l] = pass[l] ? kernelRow[k] * p.range[m] : 0.0f;
                        }
                    } else {
                        W = (v8f)((v8i)(zero + kernelRow[k]) & pass);
                    }
                    sR += W * vR;
                    sG += W * vG;
                    sB += W * vB;
                    sW += W;
                }
            }
            for (int l = 0; l < kLanes && x0 + l < w; ++l) {
                const int x = x0 + l;
                const TAlphaColor c = inRow[x];
                const unsigned a = alphaOf(c);
                // Clear pixels stay as they were (the last branch), and so do visible ones that
                // gathered no weight and have no neighbourhood mean.
                if (a != 0 && sW[l] > 0.001f) {
                    const float v = float(1.0 / double(sW[l]));
                    outRow[x] = makeColor(a, unsigned(clampInt(roundHalfEven(sR[l] * v), 0, int(a))),
                                          unsigned(clampInt(roundHalfEven(sG[l] * v), 0, int(a))),
                                          unsigned(clampInt(roundHalfEven(sB[l] * v), 0, int(a))));
                } else if (TAlphaColor mean; a != 0 && nearMean(p, x, y, mean)) {
                    outRow[x] =
                        makeColor(a, std::min(unsigned(redOf(mean)), a), std::min(unsigned(greenOf(mean)), a),
                                  std::min(unsigned(blueOf(mean)), a));
                } else {
                    outRow[x] = c;
                }
            }
        }
    }
}

// The four specialisations, inlined into each build of the row kernel.
template <int kLanes>
__attribute__((always_inline)) inline void smoothRowsAny(const Pass& p, int y0, int y1) {
    if (p.guide) {
        if (p.range)
            smoothRowsAs<kLanes, true, true>(p, y0, y1);
        else
            smoothRowsAs<kLanes, true, false>(p, y0, y1);
    } else {
        if (p.range)
            smoothRowsAs<kLanes, false, true>(p, y0, y1);
        else
            smoothRowsAs<kLanes, false, false>(p, y0, y1);
    }
}

void smoothRowsBaseline(const Pass& p, int y0, int y1) {
    smoothRowsAny<8>(p, y0, y1);
}

#if PICTAVO_AVX2
PICTAVO_TARGET_AVX2 void smoothRowsAvx2(const Pass& p, int y0, int y1) {
    smoothRowsAny<8>(p, y0, y1);
}
// No contraction into fused multiply-adds (AVX-512 has them): the same bits as the other builds.
PICTAVO_TARGET_AVX512 void smoothRowsAvx512(const Pass& p, int y0, int y1) {
    smoothRowsAny<16>(p, y0, y1);
}
#endif

void smoothRows(const Pass& p, int y0, int y1) {
#if PICTAVO_AVX2
    if (cpuHasAvx512()) return smoothRowsAvx512(p, y0, y1);
    if (cpuHasAvx2()) return smoothRowsAvx2(p, y0, y1);
#endif
    smoothRowsBaseline(p, y0, y1);
}

} // namespace

void SimilaritySmoothSurface_MT(QImage& Surface, const QImage& Guide, int Radius, int Threshold,
                                int Iterations, bool UseRange, float SpatialSigma, float RangeSigma,
                                int ThreadCount, const std::function<void(float)>& Progress) {
    if (Surface.isNull() || Surface.width() <= 0 || Surface.height() <= 0) return;
    if (Iterations <= 0 || Radius < 0) return; // no pass, or an empty window: nothing changes
    if (Surface.format() != kPremultiplied) Surface = Surface.convertToFormat(kPremultiplied);
    const int w = Surface.width(), h = Surface.height();

    // Guide: a guide of the surface's size, the surface's original pixels when the guide does not
    // fit, or (no guide) each pass's own input.
    QImage guideImage, original;
    if (!Guide.isNull()) {
        if (Guide.size() == Surface.size())
            guideImage = toPremultiplied(Guide);
        else
            original = Surface.copy();
    }
    const TAlphaColor* fixedGuide = nullptr;
    if (!guideImage.isNull()) fixedGuide = reinterpret_cast<const TAlphaColor*>(guideImage.constBits());
    if (!original.isNull()) fixedGuide = reinterpret_cast<const TAlphaColor*>(original.constBits());

    // Buffer A is the surface itself, buffer B a scratch; odd passes write B, even passes A.
    auto* bufferA = reinterpret_cast<TAlphaColor*>(Surface.bits());
    std::vector<TAlphaColor> bufferB(std::size_t(w) * std::size_t(h));

    // The spatial sigma follows the requested radius; the window itself never needs to reach
    // further than the picture.
    float s = SpatialSigma;
    if (SpatialSigma < Radius / 2.5) s = float(std::max(0.5, Radius / 2.5));
    Pass pass;
    pass.w = w, pass.h = h;
    pass.R = std::min(Radius, std::max(w, h) - 1);
    pass.K = 2 * pass.R + 1;
    pass.pw = pass.R + (w + kMaxLanes - 1) / kMaxLanes * kMaxLanes + pass.R;
    std::vector<float> spatial(std::size_t(pass.K) * std::size_t(pass.K));
    for (int dy = -pass.R; dy <= pass.R; ++dy)
        for (int dx = -pass.R; dx <= pass.R; ++dx)
            spatial[std::size_t(dy + pass.R) * pass.K + std::size_t(dx + pass.R)] =
                float(std::exp(-0.5 * (dx * dx + dy * dy) / (double(s) * s)));
    pass.spatial = spatial.data();
    pass.thr2 = float(double(Threshold) * Threshold);

    std::array<float, 256> range{};
    for (int n = 1; n <= Iterations; ++n) {
        if (Progress) Progress(float(double(n) / Iterations));
        if (UseRange) {
            const double sr = RangeSigma * ((n - 1) * 0.2 + 1);
            // A vanishing sigma keeps only identical colours (the kernel's limit) instead of 0 / 0.
            for (int d = 0; d < 256; ++d)
                range[std::size_t(d)] =
                    sr == 0 ? (d == 0 ? 1.0f : 0.0f) : float(std::exp(-(d * d) / (2 * sr * sr)));
        }
        pass.range = UseRange ? range.data() : nullptr;
        const bool odd = n % 2 == 1;
        pass.in = odd ? bufferA : bufferB.data();
        pass.out = odd ? bufferB.data() : bufferA;
        pass.guide = fixedGuide;
        // Each row's result depends on nothing but the pass, so any split and thread count give
        // the same pixels; ThreadCount above 0 caps the threads working at once.
        constexpr int kMinRows = 16;
        parallelFor(
            0, h, [&pass](int y0, int y1) { smoothRows(pass, y0, y1); }, kMinRows, std::max(0, ThreadCount));
    }
    if (Iterations % 2 == 1) std::memcpy(bufferA, bufferB.data(), bufferB.size() * sizeof(TAlphaColor));
}

} // namespace pictavo
