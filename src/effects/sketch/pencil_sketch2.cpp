// Pencil Sketch 2: straight grey pencil strokes on white paper, placed by a randomised search.
//
// Each stroke is the best of a batch of random candidates: a candidate lies along the local
// contour (from a Sobel-like gradient of the photo's grey values), fades from a dark middle to
// light ends, and scores by how much it brings the drawing's greys closer to the photo's. Centres
// are drawn with a bias towards places where the drawing is still wrong, more so as the drawing
// progresses. Contours are darkened at the end, and an optional colour wash gives the grey drawing
// the photo's hue and saturation ("color" blend mode).
//
// The drawing is grey, so it is kept as one tone byte per pixel (v: the G byte of an opaque grey
// pixel; 255 for transparent paper) beside the target grey; each pixel's current error |grey - v|
// is kept in its own byte plane because the centre search reads it at random places, many times
// per candidate. Both planes are stored in square tiles of one cache line each (see Tiles).
#include "core/large_buffer.h"
#include "core/parallel.h"
#include "core/pixel.h"
#include "core/raster.h"
#include "effects/effects.h"
#include "engine/effect_context.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pictavo {

namespace {

constexpr int kMaxStrokePoints = 2001;
constexpr int kTransparencyProbe = 2001;      // leading pixels that decide whether the paper keeps holes
constexpr float kFlatAngle = 2.6415927f;      // about 151 degrees: the stroke direction on flat areas
constexpr float kOtherFlatAngle = 2.7415926f; // its alternative on weak contours

// What a candidate reads at a pixel, in one place: the photo's grey (the target), the drawing's
// tone v, the contour's reach min(Mag div 2500, 40) and whether strokes may draw here (source
// alpha above 9).
struct Cell {
    std::uint8_t grey;
    std::uint8_t tone;
    std::uint8_t reach;
    std::uint8_t inkable;
};

// The layout of the cell and error planes: 4 x 4 cells (64 bytes) and 8 x 8 error bytes to a tile,
// tiles in rows. A stroke reads and writes the pixels of a segment at any angle; in tiles it
// touches about half as many cache lines as in rows (a steep one, a quarter), and waiting for
// those lines is most of a run's time.
struct Tiles {
    std::size_t cellTilesPerRow, errorTilesPerRow;
    Tiles(int W, int H)
        : cellTilesPerRow((std::size_t(W) + 3) / 4), errorTilesPerRow((std::size_t(W) + 7) / 8), W_(W),
          H_(H) {}
    std::size_t cellCount() const { return cellTilesPerRow * ((std::size_t(H_) + 3) / 4) * 16; }
    std::size_t errorCount() const { return errorTilesPerRow * ((std::size_t(H_) + 7) / 8) * 64; }
    std::size_t cell(int x, int y) const {
        return ((std::size_t(y >> 2) * cellTilesPerRow + std::size_t(x >> 2)) << 4) |
               std::size_t((y & 3) << 2 | (x & 3));
    }
    std::size_t error(int x, int y) const {
        return ((std::size_t(y >> 3) * errorTilesPerRow + std::size_t(x >> 3)) << 6) |
               std::size_t((y & 7) << 3 | (x & 7));
    }

private:
    int W_, H_;
};

// One row of a tiled plane: cells x .. x + 3 (x a multiple of 4) lie side by side.
template <class T> struct TiledRow {
    T* base; // cell 0 of the row
    T& operator[](int x) const { return base[std::size_t(x >> 2) * 16 + std::size_t(x & 3)]; }
    T* group(int x) const { return base + std::size_t(x >> 2) * 16; }
};
template <class T> TiledRow<T> tiledRow(T* plane, const Tiles& tiles, int y) {
    return {plane + tiles.cell(0, y)};
}

// Contour strength of an interior pixel: the weighted central differences of the greys.
struct Gradient {
    int gx, gy;
    int mag() const { return std::abs(gx) + std::abs(gy); }
};
template <class Row> inline Gradient gradientAt(const Row& up, const Row& mid, const Row& down, int x) {
    return {47 * up[x - 1].grey + 162 * mid[x - 1].grey + 47 * down[x - 1].grey - 47 * up[x + 1].grey -
                162 * mid[x + 1].grey - 47 * down[x + 1].grey,
            47 * up[x - 1].grey + 162 * up[x].grey + 47 * up[x + 1].grey - 47 * down[x - 1].grey -
                162 * down[x].grey - 47 * down[x + 1].grey};
}

struct Point {
    int x, y;
};

template <class T> using Plane = std::vector<T, LargeBufferAllocator<T>>;

// Candidates searched ahead of the one being scored, plus that one.
constexpr int kPipelineDepth = 3;
// Centre attempts whose error bytes are fetched ahead of the one being judged.
constexpr int kSearchLookahead = 6;
// Attempts of the following candidate fetched when a centre is found.
constexpr int kNextSearchLookahead = 2;

// A candidate stroke: its centre, the generator after its two length draws, and its layout.
struct Candidate {
    int x = 0, y = 0;
    RandomGenerator next;
    int tone = 0, d = 0, n = 0;
    double ang = 0, Hx = 0, Hy = 0;
    int px = 0, py = 0; // the probe: the far end of the full-length segment
    std::array<Point, kMaxStrokePoints> points;
};

// Bresenham's segment from (x0, y0) to (x1, y1), both ends included. Returns the number of
// points, 0 when the segment is longer than the buffer allows.
int rasteriseSegment(int x0, int y0, int x1, int y1, std::array<Point, kMaxStrokePoints>& points) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    if (dx >= kMaxStrokePoints || dy >= kMaxStrokePoints) return 0;
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy, n = 0;
    for (;;) {
        points[n++] = {x0, y0};
        if (x0 == x1 && y0 == y1) return n;
        const int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x0 += sx;
        }
        if (e2 < dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// Weight of the old tone at the k-th of n stroke points: 0 in the middle, growing towards the ends.
inline int fade(int k, int n) {
    return n == 1 ? 0 : 384 * std::abs(k - n / 2) / (n - 1);
}

// fade(k, n) limited to 255 for k = 0 .. n - 1, made once per stroke length n on first use (the
// division by n - 1 would otherwise be paid at every point of every candidate).
class FadeTable {
public:
    const std::uint8_t* row(int n) {
        if (std::size_t(n) >= start_.size()) start_.resize(std::size_t(n) + 1, kNone);
        if (start_[std::size_t(n)] == kNone) {
            start_[std::size_t(n)] = values_.size();
            for (int k = 0; k < n; ++k)
                values_.push_back(std::uint8_t(std::min(fade(k, n), 255)));
        }
        return values_.data() + start_[std::size_t(n)];
    }

private:
    static constexpr std::size_t kNone = std::size_t(-1);
    std::vector<std::size_t> start_;
    std::vector<std::uint8_t> values_;
};

inline int mix(int weight, int strokeTone, int old) {
    return ((255 - weight) * strokeTone + weight * old) / 255;
}

// A candidate's score: the sum over its n points of |tried - grey| - |v - grey|, where the trial
// tone is mix(weights[k], tone, v) on inkable cells and v elsewhere (negative: the stroke helps).
int trialScore(const Plane<Cell>& cells, const Tiles& tiles,
               const std::array<Point, kMaxStrokePoints>& points, int n, const std::uint8_t* weights,
               int tone) {
    int score = 0, k = 0;
#if defined(__SSE2__)
    // Eight points at a time in 16-bit lanes: every mix numerator is at most 255 x 255, and
    // (x x 0x8081) >> 23 is x div 255 for every 16-bit x.
    static_assert(sizeof(Cell) == 4 && offsetof(Cell, grey) == 0 && offsetof(Cell, tone) == 1 &&
                  offsetof(Cell, inkable) == 3);
    const __m128i toneV = _mm_set1_epi16(short(tone));
    const __m128i full = _mm_set1_epi16(255);
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    const __m128i by255 = _mm_set1_epi16(short(0x8081));
    const __m128i ones = _mm_set1_epi16(1);
    __m128i sums = _mm_setzero_si128();
    auto word = [&](int j) {
        std::uint32_t v;
        std::memcpy(&v, &cells[tiles.cell(points[std::size_t(j)].x, points[std::size_t(j)].y)], 4);
        return int(v);
    };
    auto absDiff = [](__m128i a, __m128i b) {
        return _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b));
    };
    for (; k + 8 <= n; k += 8) {
        const __m128i lo = _mm_setr_epi32(word(k), word(k + 1), word(k + 2), word(k + 3));
        const __m128i hi = _mm_setr_epi32(word(k + 4), word(k + 5), word(k + 6), word(k + 7));
        const __m128i grey = _mm_packs_epi32(_mm_and_si128(lo, byteMask), _mm_and_si128(hi, byteMask));
        const __m128i v = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), byteMask),
                                          _mm_and_si128(_mm_srli_epi32(hi, 8), byteMask));
        const __m128i blank = _mm_cmpeq_epi16(_mm_packs_epi32(_mm_srli_epi32(lo, 24), _mm_srli_epi32(hi, 24)),
                                              _mm_setzero_si128());
        const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + k)),
                                            _mm_setzero_si128());
        const __m128i numerator =
            _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(full, w), toneV), _mm_mullo_epi16(w, v));
        const __m128i mixed = _mm_srli_epi16(_mm_mulhi_epu16(numerator, by255), 7);
        const __m128i tried = _mm_or_si128(_mm_and_si128(blank, v), _mm_andnot_si128(blank, mixed));
        sums =
            _mm_add_epi32(sums, _mm_madd_epi16(_mm_sub_epi16(absDiff(tried, grey), absDiff(v, grey)), ones));
    }
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
    score = _mm_cvtsi128_si32(sums);
#endif
    for (; k < n; ++k) {
        const Cell& cell = cells[tiles.cell(points[std::size_t(k)].x, points[std::size_t(k)].y)];
        const int v = cell.tone;
        const int tried = cell.inkable ? mix(weights[k], tone, v) : v;
        score += std::abs(tried - cell.grey) - std::abs(v - cell.grey);
    }
    return score;
}

// The drawing as a picture, written into `image` (reallocated only when it is null or still shared).
void drawingImage(const Plane<Cell>& cells, const Tiles& tiles, int W, int H, bool transparentSource,
                  QImage& image) {
    if (image.isNull() || !image.isDetached()) image = makeLargeSurfaceUninitialised(W, H);
    if (image.isNull()) throw std::bad_alloc();
    static_assert(sizeof(Cell) == 4);
    uchar* bits = image.bits(); // detached before the bands share it
    const qsizetype stride = image.bytesPerLine();
    parallelFor(0, H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            auto* out = reinterpret_cast<TAlphaColor*>(bits + y * stride);
            const TiledRow<const Cell> c = tiledRow(cells.data(), tiles, y);
            int x = 0;
#if defined(__SSE2__)
            // Four cells at a time: the tone byte spread over B, G and R under an opaque alpha, and 0
            // where transparent paper shows.
            const __m128i toneMask = _mm_set1_epi32(0xFF00);
            const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
            const __m128i inkMask = _mm_set1_epi32(int(0xFF000000u));
            const __m128i keepAll = _mm_set1_epi32(transparentSource ? 0 : -1);
            for (; x + 4 <= W; x += 4) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.group(x)));
                const __m128i t = _mm_and_si128(v, toneMask); // tone << 8
                const __m128i grey =
                    _mm_or_si128(_mm_or_si128(_mm_srli_epi32(t, 8), t), _mm_slli_epi32(t, 8));
                const __m128i ink = _mm_cmpeq_epi32(_mm_and_si128(v, inkMask), _mm_setzero_si128());
                const __m128i keep = _mm_or_si128(_mm_andnot_si128(ink, _mm_set1_epi32(-1)), keepAll);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                                 _mm_and_si128(_mm_or_si128(grey, opaque), keep));
            }
#endif
            for (; x < W; ++x)
                out[x] = transparentSource && !c[x].inkable ? 0u : 0xFF000000u | c[x].tone * 0x010101u;
        }
    });
}

} // namespace

void Pencil6(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
             EffectContext& ctx) {
    ctx.CheckCancellation();
    const int MaxLen = P2 + 5;               // cap of the stroke half-length
    const int MinLen = std::min(P1, MaxLen); // base stroke half-length
    const int T3 = P4;                       // colour wash opacity, percent
    const int Q = roundHalfEven(P5 * 2.5);   // quality: candidates per batch
    const QImage src = toPremultiplied(Source);
    const int W = src.width(), H = src.height();
    if (src.isNull() || W <= 0 || H <= 0 || Dest.size() != src.size()) return;
    int N = P3 * 20 + 100; // outer iterations (N + 1 are run)
    if (!Preview) N = roundHalfEven(double(std::int64_t(W) * H) / 40000 * N) + 1;
    N = std::max(N, 1); // a negative stroke count would divide by zero below
    RandomGenerator& rng = ctx.random();
    const auto srcRows = rowTable(src);

    // Paper, target greys and flags. A source counts as transparent when any of its first 2001
    // pixels is below alpha 250; only then does the paper leave its transparent places blank.
    bool transparentSource = false;
    {
        const int probe = int(std::min<std::int64_t>(std::int64_t(W) * H, kTransparencyProbe));
        for (int k = 0; k < probe && !transparentSource; ++k)
            transparentSource = alphaOf(srcRows[k / W][k % W]) < 250;
    }
    const Tiles tiles(W, H);
    Plane<Cell> cells(tiles.cellCount());
    Plane<std::uint8_t> error(tiles.errorCount()); // |grey - v| where inkable, else 0 (and off the picture)
    parallelFor(0, H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const TAlphaColor* s = srcRows[y];
            const TiledRow<Cell> c = tiledRow(cells.data(), tiles, y);
            for (int x = 0; x < W; ++x) {
                const TAlphaColor p = s[x];
                const int a = alphaOf(p);
                const int grey = a <= 10 ? 255 : (3 * redOf(p) + 6 * greenOf(p) + blueOf(p)) / 10;
                c[x] = {std::uint8_t(grey), 255, 0, std::uint8_t(a > 9)};
                error[tiles.error(x, y)] = a > 9 ? std::uint8_t(255 - grey) : 0;
            }
        }
    });

    // Contour field: weighted central differences of the greys. Weak gradients get one of two
    // slightly different flat directions at random, so flat hatching is not perfectly parallel.
    // Rows are worked on in bands on both cores: first the gradients, the strong ones' directions
    // and each row's count of weak pixels (each takes one draw, in row order); then, with the
    // generator moved on to the draws before each row, the weak pixels' directions.
    Plane<float> Ang(std::size_t(W) * H, kFlatAngle); // radians, 0 .. pi
    constexpr float kWeak = -1, kWeakFlat = -2;       // marks until the second pass
    std::vector<std::uint32_t> weakBefore(static_cast<std::size_t>(std::max(H, 1)) + 1, 0);
    parallelFor(1, H - 1, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            if (ctx.IsEffectCancelled()) return;
            const TiledRow<const Cell> up = tiledRow<const Cell>(cells.data(), tiles, y - 1);
            const TiledRow<Cell> row = tiledRow(cells.data(), tiles, y);
            const TiledRow<const Cell> mid{row.base};
            const TiledRow<const Cell> down = tiledRow<const Cell>(cells.data(), tiles, y + 1);
            float* ang = Ang.data() + std::size_t(y) * W;
            std::uint32_t weak = 0;
            for (int x = 1; x <= W - 2; ++x) {
                const Gradient g = gradientAt(up, mid, down, x);
                const int mag = g.mag();
                row[x].reach = std::uint8_t(std::min(mag / 2500, 40));
                if (mag <= 3000) {
                    // Perfectly flat spots keep the fixed flat direction, but take their draw.
                    ang[x] = mag == 0 ? kWeakFlat : kWeak;
                    ++weak;
                    continue;
                }
                float h = float(std::atan2(double(g.gy), double(g.gx)) + 1.5707);
                if (h < 0) h = float(h + 2 * std::numbers::pi);
                if (h > std::numbers::pi) h = float(h - std::numbers::pi);
                ang[x] = h;
            }
            weakBefore[std::size_t(y) + 1] = weak;
        }
    });
    ctx.CheckCancellation();
    for (std::size_t y = 1; y < weakBefore.size(); ++y)
        weakBefore[y] += weakBefore[y - 1];
    parallelFor(1, H - 1, [&](int y0, int y1) {
        RandomGenerator g = rng.jumped(weakBefore[std::size_t(y0)]);
        for (int y = y0; y < y1; ++y) {
            float* ang = Ang.data() + std::size_t(y) * W;
            for (int x = 1; x <= W - 2; ++x) {
                if (ang[x] >= 0) continue;
                const float h = g.Random(100) < 51 ? kOtherFlatAngle : kFlatAngle;
                ang[x] = ang[x] == kWeakFlat ? kFlatAngle : h;
            }
        }
    });
    rng = rng.jumped(weakBefore.back());

    // Strokes. Without an interior pixel there is nowhere to centre one.
    if (W >= 3 && H >= 3) {
        std::array<Point, kMaxStrokePoints> bestPoints;
        std::vector<Candidate> ring(kPipelineDepth);
        FadeTable fades;
        // Half the direction vector of the two flat directions, which most strokes take: worked
        // out once, by the same calls as the others.
        struct FlatDirection {
            float ang;
            double Hx, Hy;
        };
        std::array<FlatDirection, 2> flat{{{kFlatAngle, 0, 0}, {kOtherFlatAngle, 0, 0}}};
        for (FlatDirection& f : flat) {
            const volatile float stored = f.ang; // computed as the strokes compute it, not folded
            const double ang = stored;
            f.Hx = std::cos(ang) / 2;
            f.Hy = std::sin(ang) / 2;
        }
        // The stroke of half-length `half` through the candidate's centre, into its points.
        auto segment = [&](Candidate& c, int half) {
            const int ox = roundHalfEven(half * c.Hx), oy = roundHalfEven(half * c.Hy);
            return rasteriseSegment(std::clamp(c.x - ox, 0, W - 1), std::clamp(c.y - oy, 0, H - 1),
                                    std::clamp(c.x + ox, 0, W - 1), std::clamp(c.y + oy, 0, H - 1), c.points);
        };
        auto lastDisplay = std::chrono::steady_clock::now();
        // Intermediate pictures, used in turn: the one the window shows is never overwritten, and
        // the other is normally free again, so no new buffer has to be faulted in per display.
        std::array<QImage, 2> snapshots;
        int nextSnapshot = 0;
        // The largest error anywhere: a drawn threshold above it rejects a centre unseen. The tiles'
        // bytes off the picture count as errors of 0, a count that finding the largest never reads.
        std::array<int, 256> errorCount{};
        for (std::uint8_t e : error)
            ++errorCount[e];
        int maxError = 255;
        while (maxError > 0 && errorCount[maxError] == 0)
            --maxError;

        for (int i = 0; i <= N; ++i) {
            ctx.CheckCancellation();
            if (!Preview) {
                const auto now = std::chrono::steady_clock::now();
                if (now - lastDisplay > std::chrono::milliseconds(200)) {
                    lastDisplay = now;
                    QImage& snapshot = snapshots[nextSnapshot];
                    nextSnapshot ^= 1;
                    drawingImage(cells, tiles, W, H, transparentSource, snapshot);
                    // Capped at 100: 101 would hide the bar and free the busy slot mid-run.
                    ctx.ShowIntermediateResult(snapshot, std::min(i * 100 / N + 1, 100));
                }
            }
            const int w = i * 100 / N; // progress, percent
            const int batches = w < 6 ? 25 : i * 4 / N;
            int C = Q < 128 ? (110 - w) / ((128 - Q) / 25 + 1) : (110 - w) * ((Q - 127) / 15 + 1);
            if (w < 5) C /= 4;
            const int patienceLimit = C / 20 + 5;

            // A candidate's centre search reads only the error plane and the generator, and its
            // length takes exactly two draws after it; nothing it reads changes before the batch
            // commits. So the centres of the next two candidates are searched, and the next one's
            // stroke laid out, while this one is scored: their pixels arrive in the meantime. The
            // generator ends where the last candidate scored left it, as if run one by one.
            auto findCentre = [&](Candidate& c, RandomGenerator g) {
                int x = g.Random(W - 2) + 1;
                int y = g.Random(H - 2) + 1;
                int z = g.Random(w * 5);
                if (w > 4) {
                    // Attempts run kSearchLookahead ahead of the judged one; the error byte of
                    // each that a threshold does not already reject is fetched.
                    RandomGenerator ahead = g;
                    auto fetchAttempt = [&] {
                        const int ax = ahead.Random(W - 2) + 1;
                        const int ay = ahead.Random(H - 2) + 1;
                        if (ahead.Random(w * 5) <= maxError) prefetch(&error[tiles.error(ax, ay)]);
                    };
                    for (int k = 0; k < kSearchLookahead; ++k)
                        fetchAttempt();
                    while (z > maxError || error[tiles.error(x, y)] < z) {
                        x = g.Random(W - 2) + 1;
                        y = g.Random(H - 2) + 1;
                        z = g.Random(w * 5);
                        fetchAttempt();
                    }
                    // The next candidate's search starts two draws (its length) after this one
                    // ends; its first attempts, which most often decide it, are fetched now.
                    ahead = g;
                    ahead.Random(1);
                    ahead.Random(1);
                    for (int k = 0; k < kNextSearchLookahead; ++k)
                        fetchAttempt();
                }
                c.x = x;
                c.y = y;
                c.next = g;
                prefetch(&cells[tiles.cell(x, y)]);
                prefetch(&Ang[std::size_t(y) * W + x]);
            };
            auto layOut = [&](Candidate& c) {
                const std::size_t centre = std::size_t(c.y) * W + c.x;
                const Cell centreCell = cells[tiles.cell(c.x, c.y)];
                c.tone = (centreCell.grey + 2 * centreCell.tone) / 3;
                // Half-length, shortened later where the contour turns within it.
                int d = c.next.Random(MaxLen / 2 - w + 100) / 3;
                d += c.next.Random(centreCell.reach);
                c.d = std::min(d + MinLen + 3, MaxLen);
                const float ang = Ang[centre];
                c.ang = ang;
                if (ang == flat[0].ang || ang == flat[1].ang) {
                    const FlatDirection& f = flat[ang == flat[0].ang ? 0 : 1];
                    c.Hx = f.Hx;
                    c.Hy = f.Hy;
                } else {
                    c.Hx = std::cos(c.ang) / 2;
                    c.Hy = std::sin(c.ang) / 2;
                }
                // The full-length segment's pixels and the probe at its far end are fetched: a
                // shortened stroke lies within them.
                c.n = segment(c, c.d);
                // One fetch a tile: consecutive points mostly share one.
                std::size_t lastTile = std::size_t(-1);
                for (int k = 0; k < c.n; ++k) {
                    const std::size_t at = tiles.cell(c.points[k].x, c.points[k].y);
                    if ((at >> 4) != lastTile) prefetch(&cells[at]);
                    lastTile = at >> 4;
                }
                c.px = std::clamp(c.x + roundHalfEven(c.d * c.Hx), 0, W - 1);
                c.py = std::clamp(c.y + roundHalfEven(c.d * c.Hy), 0, H - 1);
                prefetch(&Ang[std::size_t(c.py) * W + c.px]);
            };

            for (int b = 0; b <= batches; ++b) {
                int best = 0, bestN = 0, bestTone = 0, patience = 0;
                int found = 0, laidOut = 0; // candidates searched, candidates laid out
                RandomGenerator searchFrom = rng;
                auto search = [&](int upTo) {
                    for (; found <= std::min(upTo, C); ++found) {
                        Candidate& c = ring[std::size_t(found % kPipelineDepth)];
                        findCentre(c, searchFrom);
                        searchFrom = c.next;
                        searchFrom.Random(1);
                        searchFrom.Random(1);
                    }
                };
                int candidate = 0;
                for (;; ++candidate) {
                    // Only candidates that will certainly be scored: with a stroke that improves
                    // the drawing in hand, the batch stops once the patience runs out.
                    const int last = best < 0 ? candidate + patienceLimit - patience - 1 : candidate + 2;
                    search(std::min(candidate + 2, last));
                    for (; laidOut <= std::min({candidate + 1, last, C}) || laidOut <= candidate; ++laidOut)
                        layOut(ring[std::size_t(laidOut % kPipelineDepth)]);
                    Candidate& c = ring[std::size_t(candidate % kPipelineDepth)];
                    double turn = std::abs(c.ang - double(Ang[std::size_t(c.py) * W + c.px]));
                    if (turn > std::numbers::pi) turn = 2 * std::numbers::pi - turn;
                    int n = c.n;
                    if (turn > 1.05) {
                        int d = c.d / 3;
                        if (d < 2) d = 1;
                        n = segment(c, d);
                    }
                    const std::array<Point, kMaxStrokePoints>& points = c.points;
                    const int tone = c.tone;

                    // Trial: darkest in the middle, fading towards the ends.
                    const int score = trialScore(cells, tiles, points, n, fades.row(n), tone);
                    if (score < best) {
                        best = score;
                        bestTone = tone;
                        bestN = n;
                        std::copy_n(points.begin(), n, bestPoints.begin());
                        // A commit updates the error plane there, which nothing else has read.
                        for (int k = 0; k < n; ++k)
                            prefetch(&error[tiles.error(points[k].x, points[k].y)]);
                        patience = 0;
                    }
                    if (++patience >= patienceLimit && best < 0) break;
                    if (patience >= patienceLimit) patience = 0;
                    if (candidate == C) break;
                }
                rng = ring[std::size_t(candidate % kPipelineDepth)].next;
                if (best >= 0) continue;

                // Commit the winner, a little lighter than its trial.
                for (int k = 0; k < bestN; ++k) {
                    Cell& c = cells[tiles.cell(bestPoints[k].x, bestPoints[k].y)];
                    if (!c.inkable) continue;
                    const std::size_t p = tiles.error(bestPoints[k].x, bestPoints[k].y);
                    c.tone = std::uint8_t(mix(std::min(fade(k, bestN) + 64, 255), bestTone, c.tone));
                    const int e = std::abs(int(c.grey) - int(c.tone));
                    --errorCount[error[p]];
                    ++errorCount[e];
                    error[p] = std::uint8_t(e);
                    maxError = std::max(maxError, e);
                }
                while (maxError > 0 && errorCount[maxError] == 0)
                    --maxError;
            }
        }
    }

    // Contours darkened by their strength; then the drawing onto the destination.
    Ang = {};
    error = {};
    std::vector<uchar*> destRows(static_cast<std::size_t>(H)); // looked up before the bands share Dest
    for (int y = 0; y < H; ++y)
        destRows[std::size_t(y)] = Dest.scanLine(y);
    parallelFor(0, H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const TiledRow<const Cell> c = tiledRow<const Cell>(cells.data(), tiles, y);
            // The rows around it (itself on the border rows, which are not darkened).
            const TiledRow<const Cell> up = tiledRow<const Cell>(cells.data(), tiles, std::max(y - 1, 0));
            const TiledRow<const Cell> down =
                tiledRow<const Cell>(cells.data(), tiles, std::min(y + 1, H - 1));
            auto* out = reinterpret_cast<TAlphaColor*>(destRows[std::size_t(y)]);
            for (int x = 0; x < W; ++x) {
                if (transparentSource && !c[x].inkable) {
                    out[x] = 0;
                    continue;
                }
                int v = c[x].tone;
                // Mag is 0 on the border rows and columns.
                if (c[x].inkable && 3 * v < 540 && y > 0 && y < H - 1 && x > 0 && x < W - 1)
                    v = std::max(v - gradientAt(up, c, down, x).mag() / 1800, 0);
                out[x] = 0xFF000000u | unsigned(v) * 0x010101u;
            }
        }
    });
    // The drawing is done: it shows in the workspace and the bar goes; the wash follows.
    if (!Preview) ctx.ShowIntermediateResult(Dest.copy(), 101);
    // Colour wash: hue and saturation of the photo over the drawing's luminosity.
    if (T3 > 0) {
        const int alpha = std::min(roundHalfEven(T3 / 100.0 * 255), 255);
        drawImage(Dest, src, QTransform(), Sampling::High, alpha / 255.0f, BlendMode::Color);
        if (!Preview) ctx.ShowIntermediateResult(Dest.copy(), -1);
    }
    ctx.RedrawWorkspace();
}

} // namespace pictavo
