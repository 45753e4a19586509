// Smooth painting, matching: for every pixel, the orientation of the brush template whose
// footprint covers the most uniform colour, and that colour.
//
// The gradient and the local contrast decide which orientations are tried; each candidate is scored
// by its footprint's mean colour (from packed row prefix sums) and the alpha-weighted distance of
// the footprint's pixels to that mean (a vector kernel over the template's row spans, 8 pixels at a
// time with AVX2, else 4), plus a little jitter. Rows run in parallel, one generator per row.
#include "effects/painting/smooth_matching.h"

#include "core/canvas.h"
#include "core/parallel.h"
#include "core/pixel.h"
#include "core/premultiplied.h"
#include "core/random.h"
#include "core/raster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <utility>

namespace pictavo::smooth {

namespace {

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

#if PICTAVO_SSE2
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
#endif

#if PICTAVO_AVX2
// One template row's span added to `acc`, eight pixels at a time; the byte multiply-add with
// weights (1, 1, 1, 0) forms (B + G, R).
PICTAVO_TARGET_AVX2 inline __m256i addSpanAvx2(const TAlphaColor* centre, const Template& t,
                                               const Template::Span& s, __m256i m, __m256i acc) {
    const __m256i channels = _mm256_set1_epi32(0x00010101);
    const TAlphaColor* p = centre + s.offset;
    const std::int32_t* weight = t.weights.data() + s.weight;
    for (int k = 0; k < s.groups * kErrorGroup; k += 8) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
        const __m256i ad = _mm256_or_si256(_mm256_subs_epu8(px, m), _mm256_subs_epu8(m, px));
        const __m256i product =
            _mm256_madd_epi16(_mm256_maddubs_epi16(ad, channels),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weight + k)));
        acc = _mm256_add_epi32(acc, _mm256_srli_epi32(product, 5));
    }
    return acc;
}

// Rows two at a time: most rows of a thin mark are a single group of pixels, whose sum costs less
// than adding up the lanes to check the best after every row.
PICTAVO_TARGET_AVX2 int errorAvx2(const TAlphaColor* centre, const Template& t, std::uint32_t mean,
                                  int best) {
    const __m256i m = _mm256_set1_epi32(int(mean));
    const Template::Span* s = t.spans.data();
    const Template::Span* const end = s + t.spans.size();
    // A best no sum can pass (none yet, as for a pixel's first candidate) needs no checks: the
    // lanes are added up once. A pixel's error is at most (765 x 255) shr 5 = 6095.
    if (std::int64_t(best) >= std::int64_t(t.offset.size()) * 6095) {
        __m256i acc = _mm256_setzero_si256();
        for (; s < end; ++s)
            acc = addSpanAvx2(centre, t, *s, m, acc);
        return horizontalSum(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
    }
    int err = 0;
    for (; s < end; s += 2) {
        __m256i acc = addSpanAvx2(centre, t, *s, m, _mm256_setzero_si256());
        if (s + 1 < end) acc = addSpanAvx2(centre, t, s[1], m, acc);
        err += horizontalSum(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
        if (err > best) return err;
    }
    return err;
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
#if PICTAVO_AVX2
    if (wide && cpuHasAvx2()) return errorAvx2;
#endif
#if PICTAVO_SSE2
    return errorSse2;
#else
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

// The mean colour (0x00RRGGBB) of template t centred on (x, y), the whole footprint inside the
// picture. `prefix` points at entry x of the prefix row of y.
std::uint32_t meansInside(const std::uint64_t* prefix, const PrefixRuns& runs, const Template& t) {
    std::uint64_t sums = 0;
    for (const auto& [end, begin] : runs)
        sums += prefix[end] - prefix[begin];
    const int mR = meanOf((sums >> (2 * kFieldBits)) & kFieldMask, t.reciprocal);
    const int mG = meanOf((sums >> kFieldBits) & kFieldMask, t.reciprocal);
    const int mB = meanOf(sums & kFieldMask, t.reciprocal);
    return (unsigned(mR) << 16) | (unsigned(mG) << 8) | unsigned(mB);
}

// Means and error of template t centred on (x, y), the whole footprint inside the picture.
Candidate scoreInside(const TAlphaColor* centre, const std::uint64_t* prefix, const PrefixRuns& runs,
                      const Template& t, int best, ErrorKernel error) {
    const std::uint32_t mean = meansInside(prefix, runs, t);
    // The error sum checks `best` once per template row, so it may pass it by more than one term
    // before it stops: such a candidate is rejected all the same.
    const int err = error(centre, t, mean, best);
    return {err, int(t.offset.size()), int(mean >> 16) & 255, int(mean >> 8) & 255, int(mean) & 255, true};
}

// Recorded errors: the exact error, or with kLowerBound set a value the error exceeds, or
// kUnrecorded for a candidate the recording pass did not reach, or kNoPixels.
constexpr std::uint32_t kLowerBound = 0x80000000u;
constexpr std::uint32_t kUnrecorded = 0xFFFFFFFFu;
// A candidate without a template pixel inside the picture: skipped, as if its template were empty.
constexpr std::uint32_t kNoPixels = 0xFFFFFFFEu;

// Near the border only pixels inside count for the means, and outside ones add a full error.
// Walked run by run (the runs hold the template's pixels in order), each cut to the picture once.
// The means of template t centred on (x, y); not valid when no template pixel lies inside.
Candidate clippedMeans(const std::vector<const TAlphaColor*>& rows, int w, int h, int x, int y,
                       const Template& t) {
    int sR = 0, sG = 0, sB = 0, n = 0;
    for (const Template::Run& r : t.runs) {
        const int yy = y + r.dY;
        if (yy < 0 || yy >= h) continue;
        const TAlphaColor* row = rows[std::size_t(yy)];
        for (int xx = std::max(0, x + r.x0), last = std::min(w - 1, x + r.x1); xx <= last; ++xx) {
            const TAlphaColor p = row[xx];
            sR += redOf(p);
            sG += greenOf(p);
            sB += blueOf(p);
            ++n;
        }
    }
    if (n == 0) return {0, 0, 0, 0, 0, false};
    return {0, n, sR / n, sG / n, sB / n, true};
}

// The number of template pixels inside the picture, those clippedMeans averages.
int clippedCount(int w, int h, int x, int y, const Template& t) {
    int n = 0;
    for (const Template::Run& r : t.runs)
        if (const int yy = y + r.dY; yy >= 0 && yy < h)
            n += std::max(0, std::min(w - 1, x + r.x1) - std::max(0, x + r.x0) + 1);
    return n;
}

// The error against the means `m`. The sum may pass `best` by a whole run before it stops: such a
// candidate is rejected all the same.
int clippedError(const std::vector<const TAlphaColor*>& rows, int w, int h, int x, int y, const Template& t,
                 const Candidate& m, int best) {
    int err = 0;
    const std::uint8_t* alpha = t.Alpha.data();
    for (const Template::Run& r : t.runs) {
        const int yy = y + r.dY, length = r.x1 - r.x0 + 1;
        if (yy < 0 || yy >= h) {
            for (int k = 0; k < length; ++k)
                err += (alpha[k] * 255) >> 5;
        } else {
            const TAlphaColor* row = rows[std::size_t(yy)];
            for (int k = 0, xx = x + r.x0; k < length; ++k, ++xx)
                err += xx < 0 || xx >= w ? (alpha[k] * 255) >> 5
                                         : pixelError(row[xx], m.mR, m.mG, m.mB, alpha[k]);
        }
        alpha += length;
        if (err > best) break;
    }
    return err;
}

Candidate scoreClipped(const std::vector<const TAlphaColor*>& rows, int w, int h, int x, int y,
                       const Template& t, int best) {
    Candidate c = clippedMeans(rows, w, h, x, y, t);
    if (c.valid) c.err = clippedError(rows, w, h, x, y, t, c, best);
    return c;
}

} // namespace

int footprintError(const std::uint32_t* centre, const Template& t, int mR, int mG, int mB, int best,
                   bool wide) {
    return errorKernel(wide)(centre, t, (unsigned(mR) << 16) | (unsigned(mG) << 8) | unsigned(mB), best);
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
                 int /*HalfSize: the templates give their own extents*/, std::uint32_t seed,
                 std::vector<TMatch>& table, const std::function<bool()>& cancelled, Workspace* workspace,
                 MatchReuse reuse) {
    const int w = image.width(), h = image.height();
    const RandomGenerator passGenerator(seed);
    Workspace local;
    if (!workspace) reuse = MatchReuse::None;
    Workspace& work = workspace ? *workspace : local;
    UnsetVector<std::uint64_t>& prefix = work.prefix;
    // Prefix sums for the means of footprints that fit (rows too long for the packed fields, far
    // beyond any picture the program opens, fall back to summing pixel by pixel).
    const bool usePrefix = w <= kMaxPrefixRow;
    const int prefixStride = w + 1;
    const std::size_t prefixSize = std::size_t(prefixStride) * std::size_t(h);
    const std::size_t errorCount = std::size_t(w) * std::size_t(h) * kNumOrientations;
    // Very long rows (no prefix sums) are matched afresh; a replay without a recording of this size
    // records instead.
    if (!usePrefix) reuse = MatchReuse::None;
    if (reuse == MatchReuse::Replay &&
        (work.errors.size() != errorCount || work.bins.size() != std::size_t(w) * std::size_t(h) ||
         prefix.size() != prefixSize))
        reuse = MatchReuse::Record;
    if (reuse == MatchReuse::Record) {
        work.errors.resize(errorCount);
        work.bins.resize(std::size_t(w) * std::size_t(h));
    }
    // Every entry is written below: growing the buffer is its only cost.
    if (usePrefix) prefix.resize(prefixSize);
    if (usePrefix && reuse != MatchReuse::Replay) {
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
    const std::vector<const TAlphaColor*> imageRows = rowTable(image);
    // Each template's pixel extent around the centre, inclusive.
    struct Extent {
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    };
    std::array<Extent, kNumOrientations> extents{};
    for (int o = 0; o < kNumOrientations; ++o) {
        const Template& t = templates[std::size_t(o)];
        if (t.runs.empty()) continue;
        Extent& e = extents[std::size_t(o)];
        e = {t.runs.front().x0, t.runs.front().x1, t.runs.front().dY, t.runs.back().dY};
        for (const Template::Run& r : t.runs)
            e.x0 = std::min(e.x0, r.x0), e.x1 = std::max(e.x1, r.x1);
    }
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
                TMatch* out = table.data() + std::size_t(y) * w;
                std::array<int, kNumOrientations> candidates{};
                for (int x = 0; x < w; ++x) {
                    if (alphaOf(row[x]) <= 9) { // no match
                        out[x] = kUnmatched;
                        continue;
                    }
                    const int c = contrast[std::size_t(y) * w + x];
                    int bin = -1;
                    std::int8_t* recordedBin =
                        reuse == MatchReuse::None ? nullptr : &work.bins[std::size_t(y) * w + x];
                    if (reuse == MatchReuse::Replay)
                        bin = *recordedBin; // NOLINT(bugprone-signed-char-misuse): -1 is "no gradient"
                    else if (x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2)
                        bin = gradientBin(channelSum(row[x + 1]) - channelSum(row[x - 1]),
                                          channelSum(down[x]) - channelSum(up[x]));
                    if (reuse == MatchReuse::Record) *recordedBin = std::int8_t(bin);
                    const int count = candidateOrientations(c, bin, candidates);
                    // Whether template o's pixels all lie inside the picture here (and the vector
                    // sum's reads inside the pixel buffer): thin marks fit nearer the border than
                    // their square.
                    const bool readable = usePrefix && y * pixelStride + x < readLimit;
                    auto fitsAt = [&](int o) {
                        const Extent& e = extents[std::size_t(o)];
                        return readable && x + e.x0 >= 0 && x + e.x1 < w && y + e.y0 >= 0 && y + e.y1 < h;
                    };

                    int best = kTakenScore, bestO = -1, bR = 0, bG = 0, bB = 0;
                    if (reuse != MatchReuse::None) {
                        // The errors of this pixel as the recording pass left them. An error is
                        // summed only up to `bound`: no jitter of any pass can bring the best
                        // score above it, since jitter adds less than max(1, err shr 4) to the
                        // exact errors the best score comes from. Errors past it are known only
                        // to exceed it and are rejected in every pass, as the full sum would be.
                        std::uint32_t* recorded =
                            work.errors.data() + (std::size_t(y) * w + x) * kNumOrientations;
                        if (reuse == MatchReuse::Record) std::fill_n(recorded, kNumOrientations, kUnrecorded);
                        const TAlphaColor* centre = row + x;
                        const std::uint64_t* prefixAt = prefix.data() + std::size_t(y) * prefixStride + x;
                        int bound = kTakenScore;
                        // The means of the best candidate when it was summed in this pass.
                        std::uint32_t bestMean = 0;
                        bool haveBestMean = false;
                        for (int k = 0; k < count; ++k) {
                            const int o = candidates[std::size_t(k)];
                            const Template& t = templates[std::size_t(o)];
                            if (t.offset.empty()) continue;
                            std::uint32_t& e = recorded[o];
                            std::uint32_t mean = 0;
                            bool haveMean = false;
                            if (e == kUnrecorded) {
                                int err;
                                if (fitsAt(o)) {
                                    mean = meansInside(prefixAt, prefixRuns[std::size_t(o)], t);
                                    haveMean = true;
                                    err = error(centre, t, mean, bound);
                                } else if (const Candidate m = clippedMeans(imageRows, w, h, x, y, t);
                                           m.valid) {
                                    err = clippedError(imageRows, w, h, x, y, t, m, bound);
                                } else {
                                    e = kNoPixels;
                                    continue;
                                }
                                e = err <= bound ? std::uint32_t(err) : std::uint32_t(err) | kLowerBound;
                            }
                            if (e == kNoPixels) continue;
                            int err = int(e & ~kLowerBound);
                            if (!(e & kLowerBound)) bound = std::min(bound, err + (err >> 4));
                            err += rng.Random(std::max(1, err >> 4));
                            if (err < best) {
                                best = err;
                                bestO = o;
                                bestMean = mean;
                                haveBestMean = haveMean;
                                const int n = fitsAt(o) ? int(t.offset.size()) : clippedCount(w, h, x, y, t);
                                if (err < n * 12) break;
                            }
                        }
                        if (bestO >= 0) {
                            const Template& t = templates[std::size_t(bestO)];
                            if (haveBestMean) {
                                bR = int(bestMean >> 16) & 255, bG = int(bestMean >> 8) & 255,
                                bB = int(bestMean) & 255;
                            } else if (fitsAt(bestO)) {
                                const std::uint32_t mean =
                                    meansInside(prefixAt, prefixRuns[std::size_t(bestO)], t);
                                bR = int(mean >> 16) & 255, bG = int(mean >> 8) & 255, bB = int(mean) & 255;
                            } else {
                                const Candidate m = clippedMeans(imageRows, w, h, x, y, t);
                                bR = m.mR, bG = m.mG, bB = m.mB;
                            }
                            out[x] = {bestO, best, std::uint8_t(bR), std::uint8_t(bG), std::uint8_t(bB), 255};
                        } else {
                            out[x] = {0, kTakenScore, 0, 0, 0, 255};
                        }
                        continue;
                    }
                    for (int k = 0; k < count; ++k) {
                        const int o = candidates[std::size_t(k)];
                        const Template& t = templates[std::size_t(o)];
                        if (t.offset.empty()) continue;
                        Candidate cand =
                            fitsAt(o)
                                ? scoreInside(row + x, prefix.data() + std::size_t(y) * prefixStride + x,
                                              prefixRuns[std::size_t(o)], t, best, error)
                                : scoreClipped(imageRows, w, h, x, y, t, best);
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

} // namespace pictavo::smooth
