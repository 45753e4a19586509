// Smooth painting, strokes: the best-matching pixel of each grid window becomes a stroke, the
// strokes are sorted from the worst match to the best (a radix sort on the score), and stamped in
// that order, so the best ones end on top. A stroke is its orientation's stamp tinted with the
// stroke's colour (modulate) and drawn source-over; bands of rows are stamped in parallel, each
// drawing the strokes that reach it in list order, so every pixel sees the strokes in the serial
// order.
#include "effects/painting/smooth_strokes.h"

#include "core/parallel.h"
#include "core/pixel.h"
#include "core/premultiplied.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace pictavo::smooth {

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

#if PICTAVO_SSE2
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

#if PICTAVO_AVX2
// tintOver for four pixels per 128-bit lane.
PICTAVO_TARGET_AVX2 inline __m256i tintOver(__m256i stamp, __m256i dest, __m256i tint) {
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
#if PICTAVO_SSE2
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

// A stroke as the band that draws it sees it: its column, its top row counted from the band's
// first row, its orientation and its colour (`fast`: a premultiplied stamp and an opaque colour,
// where the vector blend is exact).
struct BandStroke {
    std::int32_t x;
    std::int16_t y;
    std::uint8_t brushIdx, fast;
    std::uint32_t color;
};

// Stroke `s` restricted to the band's rows [0, bandHeight) (`rows`: the band's first row on).
void drawStrokeRows(TAlphaColor* const* rows, int w, int bandHeight, const PaddedStamp& stamp,
                    const BandStroke& s) {
    const int c0 = std::max(0, -s.x), c1 = std::min(stamp.width, w - s.x);
    const int k0 = std::max(-int(s.y), 0), k1 = std::min(stamp.height, bandHeight - s.y);
    if (c0 >= c1) return;
    for (int k = k0; k < k1; ++k) {
        const int l0 = std::max(c0, stamp.first[std::size_t(k)]),
                  l1 = std::min(c1, stamp.last[std::size_t(k)]);
        tintRow(stamp.pixels.data() + std::ptrdiff_t(k) * stamp.stride, rows[s.y + k] + s.x, l0, l1, w - s.x,
                s.color, s.fast != 0);
    }
}

#if PICTAVO_AVX2
// The same, 8 pixels at a time first.
PICTAVO_TARGET_AVX2 void drawStrokeRowsAvx2(TAlphaColor* const* rows, int w, int bandHeight,
                                            const PaddedStamp& stamp, const BandStroke& s) {
    const int c0 = std::max(0, -s.x), c1 = std::min(stamp.width, w - s.x);
    const int k0 = std::max(-int(s.y), 0), k1 = std::min(stamp.height, bandHeight - s.y);
    if (c0 >= c1) return;
    const int end = w - s.x;
    const bool fast = s.fast != 0;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i tint = _mm256_unpacklo_epi8(_mm256_set1_epi32(int(s.color)), zero);
    for (int k = k0; k < k1; ++k) {
        const TAlphaColor* src = stamp.pixels.data() + std::ptrdiff_t(k) * stamp.stride;
        TAlphaColor* d = rows[s.y + k] + s.x;
        int l = std::max(c0, stamp.first[std::size_t(k)]);
        const int l1 = std::min(c1, stamp.last[std::size_t(k)]);
        if (fast) {
            for (; l + 4 < l1 && l + 8 <= end; l += 8) {
                const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + l));
                const __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + l));
                const __m256i lo =
                    tintOver(_mm256_unpacklo_epi8(sp, zero), _mm256_unpacklo_epi8(dp, zero), tint);
                const __m256i hi =
                    tintOver(_mm256_unpackhi_epi8(sp, zero), _mm256_unpackhi_epi8(dp, zero), tint);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + l), _mm256_packus_epi16(lo, hi));
            }
            // Most stamp rows of a thin mark hold four pixels or fewer: one blend of four widened
            // pixels.
            if (l < l1 && l + 4 <= end) {
                const __m256i sp =
                    _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + l)));
                const __m256i dp =
                    _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + l)));
                const __m256i out = tintOver(sp, dp, tint);
                _mm_storeu_si128(
                    reinterpret_cast<__m128i*>(d + l),
                    _mm_packus_epi16(_mm256_castsi256_si128(out), _mm256_extracti128_si256(out, 1)));
                l += 4;
            }
        }
        // The rest one by one, here rather than through tintRow: its SSE code, entered with the
        // upper halves of the AVX registers in use, stalled on every call (the transition between
        // the two encodings cost more than the whole row's blend).
        for (; l < l1; ++l) {
            const TAlphaColor p = src[l];
            if (p != 0) d[l] = srcOver(modulate(s.color, p), d[l]);
        }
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
    const bool wide = cpuHasAvx2();
    const std::vector<TAlphaColor*> rows = rowTable(dest);
    // The strokes come in score order, so they land all over the canvas: drawn straight into a
    // 12-megapixel canvas nearly every stamp row is a cache miss. Instead the canvas is cut into
    // bands of kBandRows rows (1 MB of a 4000-pixel-wide picture, which stays in the core's
    // second-level cache) and each band draws, in list order, only the strokes that reach it,
    // clipped to its rows: every pixel still sees the strokes in the serial order, whatever the
    // number of threads. The strokes of each band are gathered first (a counting sort by band).
    // Taller bands cut fewer strokes in two: 64 rows measured some 7 % faster than 32, 16 slower.
    constexpr int kBandRows = 64;
    const int bands = (h + kBandRows - 1) / kBandRows;
    auto bandRange = [&](const TScoredStroke& s, int& b0, int& b1) {
        const int height = stamps[std::size_t(s.brushIdx)].height;
        const int y0 = std::max(0, s.Y), y1 = std::min(h, s.Y + height);
        if (y0 >= y1 || s.X >= w || s.X + stamps[std::size_t(s.brushIdx)].width <= 0) return false;
        b0 = y0 / kBandRows;
        b1 = (y1 - 1) / kBandRows;
        return true;
    };
    std::vector<std::uint32_t> start(std::size_t(bands) + 1, 0);
    for (int i = begin; i < end; ++i) {
        int b0, b1;
        if (!bandRange(strokes[std::size_t(i)], b0, b1)) continue;
        for (int b = b0; b <= b1; ++b)
            ++start[std::size_t(b) + 1];
    }
    for (int b = 0; b < bands; ++b)
        start[std::size_t(b) + 1] += start[std::size_t(b)];
    // Each band's strokes as compact copies, read in order: gathering them through an index into
    // the 20-byte stroke list missed the cache (and the TLB) on nearly every stroke.
    std::vector<BandStroke> banded(start[std::size_t(bands)]);
    {
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (int i = begin; i < end; ++i) {
            const TScoredStroke& s = strokes[std::size_t(i)];
            int b0, b1;
            if (!bandRange(s, b0, b1)) continue;
            const PaddedStamp& stamp = stamps[std::size_t(s.brushIdx)];
            const std::uint8_t fast = stamp.premultiplied && alphaOf(s.Color) == 255 ? 1 : 0;
            for (int b = b0; b <= b1; ++b)
                banded[next[std::size_t(b)]++] = {s.X, std::int16_t(s.Y - b * kBandRows),
                                                  std::uint8_t(s.brushIdx), fast, s.Color};
        }
    }
    parallelFor(
        0, bands,
        [&](int firstBand, int lastBand) {
            for (int band = firstBand; band < lastBand; ++band) {
                const int y0 = band * kBandRows, y1 = std::min(h, y0 + kBandRows);
                TAlphaColor* const* bandRows = rows.data() + y0;
                for (std::uint32_t k = start[std::size_t(band)]; k < start[std::size_t(band) + 1]; ++k) {
                    const BandStroke& s = banded[k];
                    const PaddedStamp& stamp = stamps[s.brushIdx];
#if PICTAVO_AVX2
                    if (wide) {
                        drawStrokeRowsAvx2(bandRows, w, y1 - y0, stamp, s);
                        continue;
                    }
#endif
                    drawStrokeRows(bandRows, w, y1 - y0, stamp, s);
                }
            }
        },
        1);
}

} // namespace pictavo::smooth
