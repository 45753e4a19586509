// Smooth painting: the picture repainted with one brush mark in seven orientations.
//
// For every pixel the orientation is found under which the mark's footprint covers the most
// uniform colour (the mean colour there becomes the stroke's colour); the gradient and the local
// contrast decide which orientations are tried. On a coarse grid the best-matching pixel of each
// window becomes a stroke; the strokes are stamped from the worst match to the best, so the best
// ones end on top. A cycle is four such passes over a white silhouette of the picture, with a
// gap-filling step before the second pass and a speckle clean-up at the end; further cycles repaint
// the previous cycle's result. Matching runs one task per row over precomputed template offsets.
#include "effects/painting/smooth_painting.h"

#include "effects/effects.h"
#include "effects/painting/stamp_painting.h"
#include "core/canvas.h"
#include "engine/effect_context.h"
#include "core/parallel.h"
#include "core/pixel.h"
#include "core/raster.h"
#include "engine/repository.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace pictavo {

namespace smooth {

namespace {

constexpr int kAtlasCell = 250;

inline int channelSum(TAlphaColor p) {
    return int(redOf(p)) + int(greenOf(p)) + int(blueOf(p));
}

// Every channel of p times f / 255, rounded; two channels per multiply.
inline std::uint32_t scalePixel(std::uint32_t p, std::uint32_t f) {
    std::uint32_t rb = (p & 0x00ff00ffu) * f + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    std::uint32_t ag = ((p >> 8) & 0x00ff00ffu) * f + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    return rb | ag;
}

// "Blend colour c in modulate mode" applied to the stamp pixel p, channel by channel.
inline std::uint32_t modulate(std::uint32_t c, std::uint32_t p) {
    const std::uint32_t a = p >> 24;
    if (p == a * 0x01010101u) return scalePixel(c, a); // white stamp pixel: the common case
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= div255(((c >> shift) & 255u) * ((p >> shift) & 255u)) << shift;
    return out;
}

inline std::uint32_t srcOver(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t sa = s >> 24;
    if (sa == 255) return s;
    if (sa == 0) return d;
    return s + scalePixel(d, 255 - sa);
}

// The error of one template pixel against the means.
inline int pixelError(TAlphaColor p, int mR, int mG, int mB, int alpha) {
    const int d =
        std::abs(int(redOf(p)) - mR) + std::abs(int(greenOf(p)) - mG) + std::abs(int(blueOf(p)) - mB);
    return (d * alpha) >> 5;
}

struct Candidate {
    int err, n, mR, mG, mB;
    bool valid;
};

// Row prefix sums of R, G and B packed into 21-bit fields of one word: entry x + 1 of a row holds
// the sums over columns 0 .. x. A field never exceeds 2^21 for rows up to 8224 pixels, and the
// difference of two entries of a row has no borrow between fields, so a run's three sums come
// from one subtraction, and the sums of up to 8224 pixels in a footprint still fit.
constexpr int kFieldBits = 21;
constexpr std::uint64_t kFieldMask = (std::uint64_t(1) << kFieldBits) - 1;
constexpr int kMaxPrefixRow = int(kFieldMask / 255);

inline std::uint64_t packedChannels(TAlphaColor p) {
    return (std::uint64_t(redOf(p)) << (2 * kFieldBits)) | (std::uint64_t(greenOf(p)) << kFieldBits) |
           blueOf(p);
}

#if defined(__SSE2__)
inline int horizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

// Four pixels at a time. Per pixel word: |p - mean| per byte, then (B + G, R) as two 16-bit
// halves, whose multiply-add with (Alpha, Alpha) gives the channel sum times Alpha.
int errorSse2(const TAlphaColor* centre, const Template& t, std::uint32_t mean, int best) {
    const __m128i m = _mm_set1_epi32(int(mean));
    const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF), lowByte = _mm_set1_epi32(0xFF);
    int err = 0;
    for (const Template::Span& s : t.spans) {
        const TAlphaColor* p = centre + s.offset;
        const std::int32_t* weight = t.weights.data() + s.weight;
        __m128i acc = _mm_setzero_si128();
        for (int k = 0; k < s.groups * kErrorGroup; k += 4) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
            const __m128i ad = _mm_or_si128(_mm_subs_epu8(px, m), _mm_subs_epu8(m, px));
            const __m128i pairs =
                _mm_add_epi16(_mm_and_si128(ad, lowBytes), _mm_and_si128(_mm_srli_epi32(ad, 8), lowByte));
            const __m128i product =
                _mm_madd_epi16(pairs, _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight + k)));
            acc = _mm_add_epi32(acc, _mm_srli_epi32(product, 5));
        }
        err += horizontalSum(acc);
        if (err > best) return err;
    }
    return err;
}

// Eight pixels at a time; the byte multiply-add with weights (1, 1, 1, 0) forms (B + G, R).
__attribute__((target("avx2"))) int errorAvx2(const TAlphaColor* centre, const Template& t,
                                              std::uint32_t mean, int best) {
    const __m256i m = _mm256_set1_epi32(int(mean));
    const __m256i channels = _mm256_set1_epi32(0x00010101);
    int err = 0;
    for (const Template::Span& s : t.spans) {
        const TAlphaColor* p = centre + s.offset;
        const std::int32_t* weight = t.weights.data() + s.weight;
        __m256i acc = _mm256_setzero_si256();
        for (int k = 0; k < s.groups * kErrorGroup; k += 8) {
            const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
            const __m256i ad = _mm256_or_si256(_mm256_subs_epu8(px, m), _mm256_subs_epu8(m, px));
            const __m256i product =
                _mm256_madd_epi16(_mm256_maddubs_epi16(ad, channels),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weight + k)));
            acc = _mm256_add_epi32(acc, _mm256_srli_epi32(product, 5));
        }
        err += horizontalSum(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
        if (err > best) return err;
    }
    return err;
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// Pixel by pixel, for processors without the vector units.
[[maybe_unused]] int errorScalar(const TAlphaColor* centre, const Template& t, std::uint32_t mean, int best) {
    const int mR = int(mean >> 16) & 255, mG = int(mean >> 8) & 255, mB = int(mean) & 255;
    int err = 0;
    for (const Template::Span& s : t.spans) {
        for (int k = 0; k < s.groups * kErrorGroup; ++k)
            err +=
                pixelError(centre[s.offset + k], mR, mG, mB, t.weights[std::size_t(s.weight + k)] & 0xFFFF);
        if (err > best) return err;
    }
    return err;
}

using ErrorKernel = int (*)(const TAlphaColor*, const Template&, std::uint32_t, int);

ErrorKernel errorKernel(bool wide) {
#if defined(__SSE2__)
    return wide && hasAvx2() ? errorAvx2 : errorSse2;
#else
    (void)wide;
    return errorScalar;
#endif
}

// A template's runs as pairs of prefix entries (last + 1, first) relative to the centre's entry.
using PrefixRuns = std::vector<std::pair<std::int32_t, std::int32_t>>;

PrefixRuns prefixRunsOf(const Template& t, int prefixStride) {
    PrefixRuns runs;
    for (const Template::Run& r : t.runs)
        runs.emplace_back(r.dY * prefixStride + r.x1 + 1, r.dY * prefixStride + r.x0);
    return runs;
}

inline int meanOf(std::uint64_t sum, std::uint64_t reciprocal) {
    return int((sum * reciprocal) >> 40);
}

// Means and error of template t centred on (x, y), the whole footprint inside the picture.
// `prefix` points at entry x of the prefix row of y.
Candidate scoreInside(const TAlphaColor* centre, const std::uint64_t* prefix, const PrefixRuns& runs,
                      const Template& t, int best, ErrorKernel error) {
    const int n = int(t.offset.size());
    std::uint64_t sums = 0;
    for (const auto& [end, begin] : runs)
        sums += prefix[end] - prefix[begin];
    const int mR = meanOf((sums >> (2 * kFieldBits)) & kFieldMask, t.reciprocal);
    const int mG = meanOf((sums >> kFieldBits) & kFieldMask, t.reciprocal);
    const int mB = meanOf(sums & kFieldMask, t.reciprocal);
    // The error sum checks `best` once per template row, so it may pass it by more than one term
    // before it stops: such a candidate is rejected all the same.
    const int err = error(centre, t, (unsigned(mR) << 16) | (unsigned(mG) << 8) | unsigned(mB), best);
    return {err, n, mR, mG, mB, true};
}

// The same near the border: only pixels inside count for the means, outside ones add a full error.
Candidate scoreClipped(const QImage& image, int x, int y, const Template& t, int best) {
    const int w = image.width(), h = image.height();
    const int count = int(t.offset.size());
    int sR = 0, sG = 0, sB = 0, n = 0;
    for (int i = 0; i < count; ++i) {
        const int xx = x + t.dX[std::size_t(i)], yy = y + t.dY[std::size_t(i)];
        if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
        const TAlphaColor p = reinterpret_cast<const TAlphaColor*>(image.constScanLine(yy))[xx];
        sR += redOf(p);
        sG += greenOf(p);
        sB += blueOf(p);
        ++n;
    }
    if (n == 0) return {0, 0, 0, 0, 0, false};
    const int mR = sR / n, mG = sG / n, mB = sB / n;
    int err = 0;
    for (int i = 0; i < count; ++i) {
        const int xx = x + t.dX[std::size_t(i)], yy = y + t.dY[std::size_t(i)];
        const int alpha = t.Alpha[std::size_t(i)];
        if (xx < 0 || yy < 0 || xx >= w || yy >= h)
            err += (alpha * 255) >> 5;
        else
            err += pixelError(reinterpret_cast<const TAlphaColor*>(image.constScanLine(yy))[xx], mR, mG, mB,
                              alpha);
        if (err > best) break;
    }
    return {err, n, mR, mG, mB, true};
}

} // namespace

int footprintError(const std::uint32_t* centre, const Template& t, int mR, int mG, int mB, int best,
                   bool wide) {
    return errorKernel(wide)(centre, t, (unsigned(mR) << 16) | (unsigned(mG) << 8) | unsigned(mB), best);
}

Plan planFor(int P1, int P2) {
    Plan p{};
    p.S = clampInt(P1 / 2, 8, 50);
    p.HalfSize = p.S / 2;
    p.cycles = clampInt(P2 / 20, 1, 5);
    p.cell = std::max(1, p.S / 10);
    return p;
}

TemplateSet prepareTemplates(const QImage& atlas, int pass, int S, int HalfSize, int stride) {
    const int r = pass == 1 ? 5 : 7;
    const QRectF cell(kAtlasCell, r * kAtlasCell, kAtlasCell, kAtlasCell);
    // Dark marks on white become white paint whose alpha is 1 - luminance.
    Paint paint;
    paint.antiAlias = true;
    paint.colorFilter = ColorFilter::matrix(colorMatrixFromNormalized(
        {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -0.299f, -0.587f, -0.114f, 0, 1}));

    TemplateSet set;
    for (int i = 0; i < kNumOrientations; ++i) {
        Template& t = set[std::size_t(i)];
        t.image = makeSurface(S, S);
        {
            Canvas canvas(t.image);
            canvas.translate(S / 2.0, S / 2.0);
            canvas.rotate(i * (180.0 / 7) + 90);
            canvas.translate(-S / 2.0, -S / 2.0);
            canvas.drawImageRect(atlas, cell, QRectF(0, 0, S, S), Sampling::High, &paint);
        }
        for (int k = 0; k < S; ++k) {
            const auto* row = reinterpret_cast<const TAlphaColor*>(t.image.constScanLine(k));
            for (int l = 0; l < S; ++l) {
                const int a = alphaOf(row[l]);
                if (a <= 9) continue;
                const int dX = l - HalfSize, dY = k - HalfSize;
                t.dX.push_back(std::int16_t(dX));
                t.dY.push_back(std::int16_t(dY));
                t.Alpha.push_back(std::uint8_t(a));
                t.offset.push_back(dY * stride + dX);
                if (!t.runs.empty() && t.runs.back().dY == dY && t.runs.back().x1 == dX - 1)
                    ++t.runs.back().x1;
                else
                    t.runs.push_back({dY, dX, dX});
            }
        }
        // Runs of a row are consecutive: each row's span reaches from its first run to its last.
        std::vector<int> spanOfRow(std::size_t(S), -1); // by k = dY + HalfSize
        for (std::size_t r = 0; r < t.runs.size();) {
            std::size_t last = r;
            while (last + 1 < t.runs.size() && t.runs[last + 1].dY == t.runs[r].dY)
                ++last;
            const int dY = t.runs[r].dY, x0 = t.runs[r].x0;
            const int groups = (t.runs[last].x1 - x0 + kErrorGroup) / kErrorGroup;
            spanOfRow[std::size_t(dY + HalfSize)] = int(t.spans.size());
            t.spans.push_back({dY * stride + x0, int(t.weights.size()), groups});
            t.lastRead = std::max(t.lastRead, dY * stride + x0 + groups * kErrorGroup - 1);
            t.weights.resize(t.weights.size() + std::size_t(groups * kErrorGroup), 0);
            r = last + 1;
        }
        if (!t.offset.empty())
            t.reciprocal = ((std::uint64_t(1) << 40) + t.offset.size() - 1) / t.offset.size();
        for (std::size_t k = 0; k < t.offset.size(); ++k) {
            const Template::Span& span = t.spans[std::size_t(spanOfRow[std::size_t(t.dY[k] + HalfSize)])];
            t.weights[std::size_t(span.weight + t.offset[k] - span.offset)] = t.Alpha[k] * 0x10001;
        }
    }
    return set;
}

namespace {

// The bin from the library's arctan2, the angle in single precision.
int exactGradientBin(int g, int v) {
    float a = float(std::atan2(double(v), double(g)) + std::numbers::pi / 2);
    if (a < 0) a = float(double(a) + 2 * std::numbers::pi);
    return roundHalfEven(double(a) * 7 / std::numbers::pi) % 7;
}

} // namespace

int gradientBin(int g, int v) {
    if (std::abs(g) <= 5 && std::abs(v) <= 5) return -1;
    // arctan2 from a polynomial (error below 2e-5 radians) gives a x 7 / pi to within 1e-4,
    // far below the single-precision angle's own rounding margin taken here: only angles within
    // 1e-3 of a bin boundary (some 0.2 % of them) need the library's arctan2 to round alike.
    const double ax = std::abs(g), ay = std::abs(v);
    const double r = std::min(ax, ay) / std::max(ax, ay), r2 = r * r;
    double theta =
        r *
        (0.99997726 +
         r2 * (-0.33262347 + r2 * (0.19354346 + r2 * (-0.11643287 + r2 * (0.05265332 + r2 * -0.01172120)))));
    if (ay > ax) theta = std::numbers::pi / 2 - theta;
    if (g < 0) theta = std::numbers::pi - theta;
    if (v < 0) theta = -theta;
    double a = theta + std::numbers::pi / 2;
    if (a < 0) a += 2 * std::numbers::pi;
    const double t = a * 7 / std::numbers::pi;
    const double nearest = std::floor(t + 0.5);
    if (std::abs(t - nearest) > 0.5 - 1e-3) return exactGradientBin(g, v);
    return int(nearest) % 7;
}

int candidateOrientations(int c, int bin, std::array<int, kNumOrientations>& out) {
    if (c >= 31 && bin >= 0) {
        for (int d = -2; d <= 2; ++d)
            out[std::size_t(d + 2)] = (bin + d + kNumOrientations) % kNumOrientations;
        return 5;
    }
    if (c < 16) {
        for (int o = 0; o < kNumOrientations; ++o)
            out[std::size_t(o)] = o;
        return 7;
    }
    out[0] = 0, out[1] = 2, out[2] = 4, out[3] = 6;
    return 4;
}

void buildContrastMap(const QImage& image, std::vector<std::uint8_t>& contrast) {
    const int w = image.width(), h = image.height();
    contrast.assign(std::size_t(w) * std::size_t(h), 0);
    parallelFor(
        1, h - 1,
        [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const auto* up = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y - 1));
                const auto* mid = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
                const auto* down = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y + 1));
                std::uint8_t* out = contrast.data() + std::size_t(y) * w;
                for (int x = 1; x < w - 1; ++x) {
                    const TAlphaColor p = mid[x];
                    if (alphaOf(p) <= 9) continue;
                    int d = 0;
                    for (int shift = 0; shift < 24; shift += 8) {
                        auto ch = [shift](TAlphaColor q) { return int((q >> shift) & 255u); };
                        const int sum = ch(up[x - 1]) + ch(up[x]) + ch(up[x + 1]) + ch(mid[x - 1]) +
                                        ch(mid[x + 1]) + ch(down[x - 1]) + ch(down[x]) + ch(down[x + 1]);
                        d += std::abs(ch(p) - (sum >> 3));
                    }
                    out[x] = std::uint8_t(d / 3);
                }
            }
        },
        1);
}

void matchPixels(const QImage& image, const std::vector<std::uint8_t>& contrast, const TemplateSet& templates,
                 int HalfSize, std::uint32_t seed, std::vector<TMatch>& table,
                 const std::function<bool()>& cancelled, Workspace* workspace) {
    const int w = image.width(), h = image.height();
    const RandomGenerator passGenerator(seed);
    Workspace local;
    std::vector<std::uint64_t>& prefix = (workspace ? *workspace : local).prefix;
    // Prefix sums for the means of footprints that fit (rows too long for the packed fields, far
    // beyond any picture the program opens, fall back to summing pixel by pixel).
    const bool usePrefix = w <= kMaxPrefixRow;
    const int prefixStride = w + 1;
    // Every entry is written below: growing the buffer is its only cost.
    if (usePrefix) prefix.resize(std::size_t(prefixStride) * std::size_t(h));
    if (usePrefix) {
        parallelFor(0, h, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
                std::uint64_t* out = prefix.data() + std::size_t(y) * prefixStride;
                out[0] = 0;
                for (int x = 0; x < w; ++x)
                    out[x + 1] = out[x] + packedChannels(row[x]);
            }
        });
    }
    // The error sums read whole groups of pixels past a row's last template pixel: footprints
    // whose reads would pass the end of the pixel buffer take the pixel-by-pixel way.
    const ErrorKernel error = errorKernel(true);
    int lastRead = 0;
    for (const Template& t : templates)
        lastRead = std::max(lastRead, t.lastRead);
    const std::int64_t pixelStride = image.bytesPerLine() / 4;
    const std::int64_t readLimit = pixelStride * h - lastRead;
    std::array<PrefixRuns, kNumOrientations> prefixRuns;
    for (int o = 0; o < kNumOrientations; ++o)
        prefixRuns[std::size_t(o)] = prefixRunsOf(templates[std::size_t(o)], prefixStride);
    std::atomic<bool> stop{false};
    parallelFor(
        0, h,
        [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                if (stop.load(std::memory_order_relaxed)) return;
                if (cancelled && cancelled()) {
                    stop = true;
                    return;
                }
                RandomGenerator rng = passGenerator.derived(std::uint32_t(y));
                const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
                const TAlphaColor* up =
                    y > 0 ? reinterpret_cast<const TAlphaColor*>(image.constScanLine(y - 1)) : row;
                const TAlphaColor* down =
                    y < h - 1 ? reinterpret_cast<const TAlphaColor*>(image.constScanLine(y + 1)) : row;
                const bool rowFits = y >= HalfSize && y < h - HalfSize;
                TMatch* out = table.data() + std::size_t(y) * w;
                std::array<int, kNumOrientations> candidates{};
                for (int x = 0; x < w; ++x) {
                    if (alphaOf(row[x]) <= 9) continue; // stays unmatched
                    const int c = contrast[std::size_t(y) * w + x];
                    int bin = -1;
                    if (x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2)
                        bin = gradientBin(channelSum(row[x + 1]) - channelSum(row[x - 1]),
                                          channelSum(down[x]) - channelSum(up[x]));
                    const int count = candidateOrientations(c, bin, candidates);
                    const bool fits = rowFits && x >= HalfSize && x < w - HalfSize && usePrefix &&
                                      y * pixelStride + x < readLimit;

                    int best = kTakenScore, bestO = -1, bR = 0, bG = 0, bB = 0;
                    for (int k = 0; k < count; ++k) {
                        const int o = candidates[std::size_t(k)];
                        const Template& t = templates[std::size_t(o)];
                        if (t.offset.empty()) continue;
                        Candidate cand =
                            fits ? scoreInside(row + x, prefix.data() + std::size_t(y) * prefixStride + x,
                                               prefixRuns[std::size_t(o)], t, best, error)
                                 : scoreClipped(image, x, y, t, best);
                        if (!cand.valid) continue;
                        cand.err += rng.Random(std::max(1, cand.err >> 4));
                        if (cand.err < best) {
                            best = cand.err;
                            bestO = o, bR = cand.mR, bG = cand.mG, bB = cand.mB;
                            if (cand.err < cand.n * 12) break;
                        }
                    }
                    if (bestO >= 0)
                        out[x] = {bestO, best, std::uint8_t(bR), std::uint8_t(bG), std::uint8_t(bB), 255};
                    else
                        out[x] = {0, kTakenScore, 0, 0, 0, 255};
                }
            }
        },
        1);
}

std::vector<TScoredStroke> selectStrokes(std::vector<TMatch>& table, int w, int h, int HalfSize, int cell) {
    std::vector<TScoredStroke> strokes;
    selectStrokes(table, w, h, HalfSize, cell, strokes);
    return strokes;
}

void selectStrokes(std::vector<TMatch>& table, int w, int h, int HalfSize, int cell,
                   std::vector<TScoredStroke>& strokes) {
    strokes.clear();
    if (w <= 0 || h <= 0) return;
    const int C = std::max(1, cell);
    // At most one stroke per window and per pixel: reserved once, not grown by copying.
    const std::int64_t windows =
        std::int64_t((h + HalfSize) / C + HalfSize / C + 1) * ((w + HalfSize) / C + HalfSize / C + 1);
    strokes.reserve(std::size_t(std::min(windows, std::int64_t(w) * h)));
    // An entry's key: its score (biased to compare unsigned) in the high word, its row in the low
    // one, so the smallest key is the smallest score and, among equal scores, the first row.
    // Unmatched pixels (BrushAngle -1) and taken ones get kNone: they are never chosen.
    constexpr std::uint64_t kNone =
        (std::uint64_t(std::uint32_t(kTakenScore) ^ 0x80000000u) << 32) | 0xFFFFFFFFu;
    auto keyOf = [&](const TMatch& m, int row) {
        return m.BrushAngle >= 0 && m.Score < kTakenScore
                   ? (std::uint64_t(std::uint32_t(m.Score) ^ 0x80000000u) << 32) | std::uint32_t(row)
                   : kNone;
    };
    // The smallest key of each column over the rows of the current window band. Bands only move
    // down, so a column is rescanned only when its best row has left the band (or was taken);
    // otherwise the entering rows are merged in, each table row read once in raster order.
    std::vector<std::uint64_t> columns(std::size_t(w), kNone);
    auto rescan = [&](int x, int r0, int r1) {
        std::uint64_t best = kNone;
        for (int r = r0; r <= r1; ++r)
            best = std::min(best, keyOf(table[std::size_t(r) * w + x], r));
        columns[std::size_t(x)] = best;
    };
    auto mergeRows = [&](int r0, int r1) {
        for (int r = r0; r <= r1; ++r) {
            const TMatch* row = table.data() + std::size_t(r) * w;
            for (int x = 0; x < w; ++x)
                columns[std::size_t(x)] = std::min(columns[std::size_t(x)], keyOf(row[x], r));
        }
    };
    int band1 = -1; // the last row of the previous band
    const int first = -(HalfSize / C);
    for (int j = first; j <= (h + HalfSize) / C; ++j) {
        const int r0 = std::max(0, j * C - HalfSize), r1 = std::min(h - 1, j * C + HalfSize);
        if (r0 > r1) continue;
        if (r0 > band1) {
            std::fill(columns.begin(), columns.end(), kNone);
            mergeRows(r0, r1);
        } else {
            for (int x = 0; x < w; ++x)
                if (std::uint32_t(columns[std::size_t(x)]) < std::uint32_t(r0)) rescan(x, r0, r1);
            mergeRows(std::max(band1 + 1, r0), r1);
        }
        band1 = r1;
        for (int k = first; k <= (w + HalfSize) / C; ++k) {
            const int c0 = std::max(0, k * C - HalfSize), c1 = std::min(w - 1, k * C + HalfSize);
            // Smallest key, then the first column: raster order among equal scores.
            std::uint64_t best = kNone;
            int bestCol = -1;
            for (int x = c0; x <= c1; ++x)
                if (columns[std::size_t(x)] < best) best = columns[std::size_t(x)], bestCol = x;
            if (bestCol < 0) continue;
            const int bestRow = int(std::uint32_t(best));
            TMatch& m = table[std::size_t(bestRow) * w + bestCol];
            strokes.push_back({bestCol - HalfSize, bestRow - HalfSize, m.BrushAngle,
                               makeColor(255, m.R, m.G, m.B), m.Score});
            m.Score = kTakenScore;
            rescan(bestCol, r0, r1);
        }
    }
}

int keptStrokeCount(int count) {
    return roundHalfEven(count * double(0.95f));
}

void sortAndTrimStrokes(std::vector<TScoredStroke>& strokes) {
    std::vector<TScoredStroke> spare;
    sortAndTrimStrokes(strokes, spare);
}

void sortAndTrimStrokes(std::vector<TScoredStroke>& strokes, std::vector<TScoredStroke>& spare) {
    // A stable LSD radix sort on the score, highest first, in digits of 11 bits over the range of
    // the scores actually present; the last digit's pass writes only the kept strokes.
    const std::size_t count = strokes.size();
    const std::size_t keep = std::size_t(keptStrokeCount(int(count)));
    const std::size_t drop = count - keep;
    if (count == 0) return;
    // Biased so unsigned order is score order; key = maxBiased - biased ascends as the score falls.
    auto biased = [](const TScoredStroke& s) { return std::uint32_t(s.Score) ^ 0x80000000u; };
    std::uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (const TScoredStroke& s : strokes) {
        lo = std::min(lo, biased(s));
        hi = std::max(hi, biased(s));
    }
    const std::uint32_t range = hi - lo;
    constexpr int kDigitBits = 11;
    constexpr std::uint32_t kDigits = 1u << kDigitBits;
    int passes = 0;
    while (passes * kDigitBits < 32 && (range >> (passes * kDigitBits)) != 0)
        ++passes;
    if (passes == 0) { // all scores equal: the order stays
        if (drop > 0) strokes.erase(strokes.begin(), strokes.begin() + std::ptrdiff_t(drop));
        return;
    }
    std::vector<std::uint32_t> histogram(std::size_t(passes) * kDigits, 0);
    for (const TScoredStroke& s : strokes) {
        const std::uint32_t key = hi - biased(s);
        for (int p = 0; p < passes; ++p)
            ++histogram[std::size_t(p) * kDigits + ((key >> (p * kDigitBits)) & (kDigits - 1))];
    }
    // Every entry of the buffer an intermediate digit's pass writes to is written.
    spare.resize(passes > 1 ? count : keep);
    std::vector<TScoredStroke>* from = &strokes;
    std::vector<TScoredStroke>* to = &spare;
    for (int p = 0; p < passes; ++p) {
        std::uint32_t* start = histogram.data() + std::size_t(p) * kDigits;
        std::uint32_t position = 0;
        for (std::uint32_t d = 0; d < kDigits; ++d) {
            const std::uint32_t n = start[d];
            start[d] = position;
            position += n;
        }
        const int shift = p * kDigitBits;
        const bool last = p == passes - 1;
        if (last && to->size() != keep) to->resize(keep);
        TScoredStroke* out = to->data();
        for (const TScoredStroke& s : *from) {
            const std::uint32_t at = start[((hi - biased(s)) >> shift) & (kDigits - 1)]++;
            if (!last)
                out[at] = s;
            else if (at >= drop)
                out[at - drop] = s;
        }
        std::swap(from, to);
    }
    if (from != &strokes) strokes.swap(*from);
}

void drawStroke(QImage& dest, const QImage& stamp, int x, int y, std::uint32_t color) {
    const int w = dest.width(), h = dest.height(), sw = stamp.width(), sh = stamp.height();
    const int l0 = std::max(0, -x), l1 = std::min(sw, w - x);
    const int k0 = std::max(0, -y), k1 = std::min(sh, h - y);
    for (int k = k0; k < k1; ++k) {
        const auto* s = reinterpret_cast<const TAlphaColor*>(stamp.constScanLine(k));
        auto* d = reinterpret_cast<TAlphaColor*>(dest.scanLine(y + k)) + x;
        for (int l = l0; l < l1; ++l) {
            const TAlphaColor p = s[l];
            if (p == 0) continue;
            d[l] = srcOver(modulate(color, p), d[l]);
        }
    }
}

namespace {

// True when no channel of any pixel exceeds its alpha (the form every stamp we draw has).
bool isPremultiplied(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const TAlphaColor p = row[x];
            const std::uint32_t a = alphaOf(p);
            if (redOf(p) > a || greenOf(p) > a || blueOf(p) > a) return false;
        }
    }
    return true;
}

#if defined(__SSE2__)
// div255 of every 16-bit lane (inputs up to 255 x 255).
inline __m128i div255x8(__m128i x) {
    x = _mm_add_epi16(x, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
}

// Two pixels (16-bit lanes) of `stamp` tinted by `tint` and drawn source-over `dest`. With an
// opaque tint and premultiplied pixels this is exactly modulate + srcOver: the tinted alpha is
// the stamp's, no channel sum passes 255, and alpha 255 / 0 reduce to the stamp / the canvas.
inline __m128i tintOver(__m128i stamp, __m128i dest, __m128i tint) {
    const __m128i s = div255x8(_mm_mullo_epi16(stamp, tint));
    const __m128i alpha =
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    return _mm_add_epi16(s, div255x8(_mm_mullo_epi16(dest, _mm_sub_epi16(_mm_set1_epi16(255), alpha))));
}
#endif

#if defined(__SSE2__)
__attribute__((target("avx2"))) inline __m256i div255x16(__m256i x) {
    x = _mm256_add_epi16(x, _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), 8);
}

// tintOver for four pixels per 128-bit lane.
__attribute__((target("avx2"))) inline __m256i tintOver(__m256i stamp, __m256i dest, __m256i tint) {
    const __m256i s = div255x16(_mm256_mullo_epi16(stamp, tint));
    const __m256i alpha =
        _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    return _mm256_add_epi16(
        s, div255x16(_mm256_mullo_epi16(dest, _mm256_sub_epi16(_mm256_set1_epi16(255), alpha))));
}
#endif

// One orientation's stamp for drawing: its rows with 8 transparent pixels of padding on the right
// (a transparent stamp pixel leaves the canvas as it is, so whole groups of pixels may be drawn
// past a row's last visible one), and per row the columns [first, last) outside which every
// pixel is 0.
struct PaddedStamp {
    static constexpr int kPadding = 8;
    int width = 0, height = 0, stride = 0;
    std::vector<TAlphaColor> pixels;
    std::vector<int> first, last;
    bool premultiplied = false;
};

PaddedStamp padStamp(const QImage& stamp) {
    PaddedStamp p;
    p.width = stamp.width();
    p.height = stamp.height();
    p.stride = p.width + PaddedStamp::kPadding;
    p.pixels.assign(std::size_t(p.stride) * std::size_t(p.height), 0);
    p.premultiplied = isPremultiplied(stamp);
    for (int k = 0; k < p.height; ++k) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(stamp.constScanLine(k));
        std::copy(row, row + p.width, p.pixels.begin() + std::ptrdiff_t(k) * p.stride);
        int first = 0, last = p.width;
        while (first < last && row[first] == 0)
            ++first;
        while (last > first && row[last - 1] == 0)
            --last;
        p.first.push_back(first);
        p.last.push_back(last);
    }
    return p;
}

// Stamp pixels [l, l1) of a row over the canvas row `d` (both indexed by stamp column): 4 at a
// time while a whole group lies before canvas column `end` (stamp column), then one by one.
inline void tintRow(const TAlphaColor* src, TAlphaColor* d, int l, int l1, int end, std::uint32_t color,
                    bool fast) {
#if defined(__SSE2__)
    if (fast) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i tint = _mm_unpacklo_epi8(_mm_set1_epi32(int(color)), zero);
        for (; l < l1 && l + 4 <= end; l += 4) {
            const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + l));
            const __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + l));
            const __m128i lo = tintOver(_mm_unpacklo_epi8(sp, zero), _mm_unpacklo_epi8(dp, zero), tint);
            const __m128i hi = tintOver(_mm_unpackhi_epi8(sp, zero), _mm_unpackhi_epi8(dp, zero), tint);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + l), _mm_packus_epi16(lo, hi));
        }
    }
#else
    (void)end, (void)fast;
#endif
    for (; l < l1; ++l) {
        const TAlphaColor p = src[l];
        if (p != 0) d[l] = srcOver(modulate(color, p), d[l]);
    }
}

// Stroke `s` restricted to canvas rows [y0, y1). `fast`: a premultiplied stamp and an opaque
// colour, where the vector blend is exact.
void drawStrokeRows(const std::vector<TAlphaColor*>& rows, int w, int y0, int y1, const PaddedStamp& stamp,
                    bool fast, const TScoredStroke& s) {
    const int c0 = std::max(0, -s.X), c1 = std::min(stamp.width, w - s.X);
    const int k0 = std::max(y0 - s.Y, 0), k1 = std::min(stamp.height, y1 - s.Y);
    if (c0 >= c1) return;
    for (int k = k0; k < k1; ++k) {
        const int l0 = std::max(c0, stamp.first[std::size_t(k)]),
                  l1 = std::min(c1, stamp.last[std::size_t(k)]);
        tintRow(stamp.pixels.data() + std::ptrdiff_t(k) * stamp.stride, rows[std::size_t(s.Y + k)] + s.X, l0,
                l1, w - s.X, s.Color, fast);
    }
}

#if defined(__SSE2__)
// The same, 8 pixels at a time first.
__attribute__((target("avx2"))) void drawStrokeRowsAvx2(const std::vector<TAlphaColor*>& rows, int w, int y0,
                                                        int y1, const PaddedStamp& stamp, bool fast,
                                                        const TScoredStroke& s) {
    const int c0 = std::max(0, -s.X), c1 = std::min(stamp.width, w - s.X);
    const int k0 = std::max(y0 - s.Y, 0), k1 = std::min(stamp.height, y1 - s.Y);
    if (c0 >= c1) return;
    const int end = w - s.X;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i tint = _mm256_unpacklo_epi8(_mm256_set1_epi32(int(s.Color)), zero);
    for (int k = k0; k < k1; ++k) {
        const TAlphaColor* src = stamp.pixels.data() + std::ptrdiff_t(k) * stamp.stride;
        TAlphaColor* d = rows[std::size_t(s.Y + k)] + s.X;
        int l = std::max(c0, stamp.first[std::size_t(k)]);
        const int l1 = std::min(c1, stamp.last[std::size_t(k)]);
        if (fast) {
            for (; l < l1 && l + 8 <= end; l += 8) {
                const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + l));
                const __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + l));
                const __m256i lo =
                    tintOver(_mm256_unpacklo_epi8(sp, zero), _mm256_unpacklo_epi8(dp, zero), tint);
                const __m256i hi =
                    tintOver(_mm256_unpackhi_epi8(sp, zero), _mm256_unpackhi_epi8(dp, zero), tint);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + l), _mm256_packus_epi16(lo, hi));
            }
        }
        tintRow(src, d, l, l1, end, s.Color, fast);
    }
}
#endif

} // namespace

void drawStrokes(QImage& dest, const std::vector<TScoredStroke>& strokes, int begin, int end,
                 const TemplateSet& templates) {
    const int w = dest.width(), h = dest.height();
    if (begin >= end || w <= 0 || h <= 0) return;
    std::array<PaddedStamp, kNumOrientations> stamps;
    for (int i = 0; i < kNumOrientations; ++i)
        stamps[std::size_t(i)] = padStamp(templates[std::size_t(i)].image);
#if defined(__SSE2__)
    const bool wide = hasAvx2();
#endif
    const std::vector<TAlphaColor*> rows = rowTable(dest);
    // Bands of rows: each walks the whole list in order and draws only its own rows, so every
    // pixel sees the strokes in the same order as a serial run, whatever the number of bands.
    const int bands = std::clamp(2 * parallelThreadCount(), 1, std::max(1, h / 8));
    parallelForEach(bands, [&](int band) {
        const int y0 = int(std::int64_t(h) * band / bands), y1 = int(std::int64_t(h) * (band + 1) / bands);
        for (int i = begin; i < end; ++i) {
            const TScoredStroke& s = strokes[std::size_t(i)];
            const PaddedStamp& stamp = stamps[std::size_t(s.brushIdx)];
            if (s.Y >= y1 || s.Y + stamp.height <= y0) continue;
            const bool fast = stamp.premultiplied && alphaOf(s.Color) == 255;
#if defined(__SSE2__)
            if (wide) {
                drawStrokeRowsAvx2(rows, w, y0, y1, stamp, fast, s);
                continue;
            }
#endif
            drawStrokeRows(rows, w, y0, y1, stamp, fast, s);
        }
    });
}

void fillWhitePixels(QImage& dest, const QImage& reference) {
    const int w = dest.width(), h = dest.height();
    const std::size_t n = std::size_t(w) * std::size_t(h);
    const auto canvasRows = rowTable(dest);
    const auto refRows = rowTable(reference);
    // 1: marked, 2: visited.
    std::vector<std::uint8_t> state(n, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TAlphaColor r = refRows[std::size_t(y)][x];
            if (alphaOf(r) > 9 && channelSum(canvasRows[std::size_t(y)][x]) / 3 - channelSum(r) / 3 > 15)
                state[std::size_t(y) * w + x] = 1;
        }

    std::vector<int> stack, patch;
    for (int sy = 0; sy < h; ++sy)
        for (int sx = 0; sx < w; ++sx) {
            const std::size_t seed = std::size_t(sy) * w + sx;
            if (state[seed] != 1) continue;
            state[seed] = 2;
            stack.assign(1, int(seed));
            patch.clear();
            while (!stack.empty()) {
                const int p = stack.back();
                stack.pop_back();
                patch.push_back(p);
                const int px = p % w, py = p / w;
                const int nx[4] = {px - 1, px + 1, px, px};
                const int ny[4] = {py, py, py - 1, py + 1};
                for (int i = 0; i < 4; ++i) {
                    if (nx[i] < 0 || ny[i] < 0 || nx[i] >= w || ny[i] >= h) continue;
                    const int q = ny[i] * w + nx[i];
                    const int dx = nx[i] - sx, dy = ny[i] - sy;
                    if (state[std::size_t(q)] != 1 || dx * dx + dy * dy > 625) continue;
                    state[std::size_t(q)] = 2;
                    stack.push_back(q);
                }
            }
            std::int64_t sR = 0, sG = 0, sB = 0, count = 0;
            for (int p : patch) {
                const TAlphaColor r = refRows[std::size_t(p / w)][p % w];
                if (alphaOf(r) < 11) continue;
                sR += redOf(r), sG += greenOf(r), sB += blueOf(r), ++count;
            }
            if (count == 0) continue;
            const TAlphaColor fill =
                makeColor(255, unsigned(sR / count), unsigned(sG / count), unsigned(sB / count));
            for (int p : patch)
                canvasRows[std::size_t(p / w)][p % w] = fill;
        }
}

void despeckle(QImage& dest) {
    const int w = dest.width(), h = dest.height();
    const auto rows = rowTable(dest);
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            TAlphaColor& p = rows[std::size_t(y)][x];
            if (alphaOf(p) <= 9) continue;
            const int g = channelSum(p) / 3;
            int sR = 0, sG = 0, sB = 0, count = 0, darker = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    const TAlphaColor q = rows[std::size_t(y + dy)][x + dx];
                    if (alphaOf(q) <= 9) continue;
                    sR += redOf(q), sG += greenOf(q), sB += blueOf(q), ++count;
                    if (g - channelSum(q) / 3 > 30) ++darker;
                }
            if (count > 0 && darker > 5)
                p = makeColor(255, unsigned(sR / count), unsigned(sG / count), unsigned(sB / count));
        }
}

} // namespace smooth

void TemplateMatching(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                      bool Preview, EffectContext& ctx) {
    using namespace smooth;
    using Clock = std::chrono::steady_clock;
    if (ctx.IsEffectCancelled()) return;

    QImage AtlasImage;
    ctx.withRepository([&](Repository& r) { AtlasImage = r.TemplateMatchingBrushes; });
    // Both template cells must lie inside the atlas; without them nothing is painted.
    if (AtlasImage.width() < 2 * kAtlasCell || AtlasImage.height() < 8 * kAtlasCell) return;
    AtlasImage = toPremultiplied(AtlasImage);

    const Plan plan = planFor(P1, P2);
    const int S = plan.S, HalfSize = plan.HalfSize;
    const int w = Source.width(), h = Source.height();
    if (w <= 0 || h <= 0) return;
    std::vector<TMatch> MatchTable(std::size_t(w) * std::size_t(h), kUnmatched);
    std::vector<std::uint8_t> ContrastMap;
    Workspace workspace;
    const double total = plan.cycles * 430.0; // per cycle: 4 passes of 100, gap filling 20, 10
    double sum = 0;
    const std::function<bool()> cancelled = [&ctx] { return ctx.IsEffectCancelled(); };

    auto UpdateProgress = [&](int value) {
        if (!ctx.IsEffectCancelled()) ctx.ShowProgress(clampInt(value, 0, 101));
    };
    SnapshotPool snapshots;
    Clock::time_point lastDisplay{};
    bool displayed = false;
    auto UpdateDisplay = [&](bool force) {
        if (Preview) return;
        const Clock::time_point now = Clock::now();
        if (!force && displayed && now - lastDisplay <= std::chrono::milliseconds(1000)) return;
        ctx.ShowIntermediateResult(snapshots.take(Dest), -1);
        lastDisplay = now;
        displayed = true;
    };

    UpdateProgress(0);
    QImage image = toPremultiplied(Source); // the picture matched in this cycle
    const int stride = int(image.bytesPerLine() / 4);
    std::uint32_t passIndex = 0;

    // One matching-and-stamping pass; false when cancelled on the way.
    auto RunPass = [&](const TemplateSet& templates) {
        buildContrastMap(image, ContrastMap);
        sum += 8;
        std::fill(MatchTable.begin(), MatchTable.end(), kUnmatched);
        matchPixels(image, ContrastMap, templates, HalfSize, ctx.random().derived(passIndex++).state(),
                    MatchTable, cancelled, &workspace);
        if (cancelled()) return false;
        sum += 40;
        std::vector<TScoredStroke>& strokes = workspace.strokes;
        selectStrokes(MatchTable, w, h, HalfSize, plan.cell, strokes);
        sum += 20;
        sortAndTrimStrokes(strokes, workspace.spare);
        sum += 8;
        const int count = int(strokes.size());
        const int every = std::max(200, count / 10);
        // Chunks of `every` strokes, each drawn by bands in parallel; cancellation, progress and
        // the intermediate display come between chunks.
        for (int drawn = 0; drawn < count;) {
            if (cancelled()) return false;
            const int next = std::min(count, drawn + every);
            drawStrokes(Dest, strokes, drawn, next, templates);
            drawn = next;
            if (drawn % every == 0) {
                UpdateProgress(roundHalfEven((sum + double(drawn) / count * 24) / total * 100));
                UpdateDisplay(false);
            }
        }
        sum += 24;
        UpdateDisplay(true);
        return true;
    };

    for (int cycle = 1; cycle <= plan.cycles && !cancelled(); ++cycle) {
        if (cycle > 1) image = Dest.copy();

        // A white silhouette of the picture to paint on.
        for (int y = 0; y < h; ++y) {
            const auto* src = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
            auto* dst = reinterpret_cast<TAlphaColor*>(Dest.scanLine(y));
            for (int x = 0; x < w; ++x)
                dst[x] = alphaOf(src[x]) * 0x01010101u;
        }
        UpdateDisplay(true);

        TemplateSet templates;
        for (int pass = 1; pass <= 4; ++pass) {
            if (cancelled()) break;
            if (pass == 2) {
                fillWhitePixels(Dest, image);
                sum += 20;
                UpdateDisplay(true);
            }
            if (pass <= 2) templates = prepareTemplates(AtlasImage, pass, S, HalfSize, stride);
            if (!RunPass(templates)) break;
            if (Preview) ctx.ShowPreviewSnapshot(Dest.copy());
        }
        if (cancelled()) break;
        despeckle(Dest);
        sum += 10;
        UpdateProgress(roundHalfEven(sum / total * 100));
    }

    if (cancelled()) {
        // Strokes drawn so far stay in Dest; a full run still hides its progress bar.
        ctx.EndProgress();
        return;
    }
    UpdateDisplay(true);
    UpdateProgress(101);
}

} // namespace pictavo
