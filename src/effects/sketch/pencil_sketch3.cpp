// Pencil Sketch 3: a grey drawing made of thousands of short pencil walks.
//
// A walk starts at a random point (dark points are accepted more often), heads along the local
// contour (the strongest of the per-channel Sobel responses) or, on flat ground, in one of four
// fixed hatching directions, and steers step by step towards darker neighbours. At every step it
// darkens the drawing while the drawing is lighter than the photo and lightens it back where it
// has become too dark; its ink decays geometrically, so walks stay short. An optional local
// contrast boost prepares the photo first, and an optional colour pass tints the finished grey
// drawing with the photo's colours.
//
// The drawing is grey until the colour pass, so it is kept as one tone byte per pixel, beside what
// a walk step reads of the photo, so that a step touches one place in memory.
#include "core/large_buffer.h"
#include "core/parallel.h"
#include "core/pixel.h"
#include "core/premultiplied.h"
#include "effects/effects.h"
#include "effects/sketch/box_sums.h"
#include "engine/effect_context.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pictavo {

namespace {

// Attempts at finding a start point before a walk is given up. A picture whose every pixel has
// brightness 254 or 255 would otherwise never let a walk start.
constexpr int kStartAttempts = 1000;
constexpr int kMaxWalkSteps = 5000;
constexpr int kProbeDirections = 16;

// How far ahead of a walk, in steps along its heading, the drawing is fetched.
constexpr int kWalkLookahead = 5;
// Start attempts of a walk whose pixels are fetched before the first is judged.
constexpr int kStartLookahead = 4;
// Walks per block of the pipeline (blocks also end at every progress point).
constexpr int kBlockWalks = 4096;
// Walks a thread traces before it takes the next ones.
constexpr int kTraceChunk = 32;
// Path points ahead of the drawn one whose pixels are fetched.
constexpr int kDrawLookahead = 24;

// A walk as its start decides it: everything its path needs.
struct PlannedWalk {
    double fx = 0, fy = 0; // the start, unclamped
    double a = 0;          // the heading, when drawn at random
    int V = 0, Hz = 0;     // the contour, when the heading follows it
    int x = 0, y = 0;      // the start pixel
    int steps = 0;         // pixels the walk passes (its ink decides)
    std::size_t pathBegin = 0;
    RandomGenerator random; // the generator at the first step
    bool headingFromContour = false, onContour = false;
};

// Walks [begin, end): their starts, then their paths one after the other.
struct WalkBlock {
    int begin = 0, end = 0;
    std::vector<PlannedWalk> walks;
    std::vector<std::uint32_t> path;
    std::size_t pathLength = 0;
    std::atomic<int> nextWalk{0};
};

// roundHalfEven(f + offsets[j]) for every probe direction j, two at a time where SSE2 is there
// (the same additions and the same truncation as the scalar rounding).
inline void roundProbes(double f, const std::array<double, kProbeDirections>& offsets,
                        std::array<int, kProbeDirections>& out) {
    int j = 0;
#if defined(__SSE2__)
    const __m128d base = _mm_set1_pd(f), shift = _mm_set1_pd(6755399441055744.0);
    for (; j + 2 <= kProbeDirections; j += 2) {
        const __m128d sum = _mm_add_pd(base, _mm_loadu_pd(offsets.data() + j));
        const __m128i rounded = _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(sum, shift), shift));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out.data() + j), rounded);
    }
#endif
    for (; j < kProbeDirections; ++j)
        out[std::size_t(j)] = roundHalfEven(f + offsets[std::size_t(j)]);
}

inline int sumRGB(TAlphaColor p) {
    return redOf(p) + greenOf(p) + blueOf(p);
}

// What a walk step reads and writes at a pixel: the photo's R + G + B and R, and the drawing's tone.
struct WalkCell {
    std::uint16_t sum;
    std::uint8_t red;
    std::uint8_t tone;
};

template <class T> using Plane = std::vector<T, LargeBufferAllocator<T>>;

// Sharpens every channel against a blend of its 9 x 9 neighbourhood (without the centre) and the
// picture's mean: c += round((c - local) x CT / 100).
void boostLocalContrast(Plane<TAlphaColor>& Src, int W, int H, int CT, EffectContext& ctx) {
    ctx.CheckCancellation();
    BytePlane planes[3] = {BytePlane(W, H), BytePlane(W, H), BytePlane(W, H)}; // R, G, B
    // Row bands on both cores; each band adds its channel totals in at its end.
    std::array<std::atomic<std::int64_t>, 3> totals{};
    parallelFor(0, H, [&](int y0, int y1) {
        std::array<std::int64_t, 3> total{0, 0, 0};
        for (int y = y0; y < y1; ++y) {
            const TAlphaColor* s = Src.data() + std::size_t(y) * W;
            std::uint8_t *r = planes[0].row(y), *g = planes[1].row(y), *b = planes[2].row(y);
            for (int x = 0; x < W; ++x) {
                r[x] = redOf(s[x]);
                g[x] = greenOf(s[x]);
                b[x] = blueOf(s[x]);
                total[0] += r[x];
                total[1] += g[x];
                total[2] += b[x];
            }
        }
        for (int c = 0; c < 3; ++c)
            totals[std::size_t(c)] += total[std::size_t(c)];
    });
    int mean[3];
    for (int c = 0; c < 3; ++c)
        mean[c] = int(totals[std::size_t(c)].load() / (std::int64_t(W) * H));

    // Each pixel reads only the planes, so bands of rows are independent.
    parallelFor(0, H, [&](int y0, int y1) {
        BoxSums sums[3] = {BoxSums(planes[0], 4), BoxSums(planes[1], 4), BoxSums(planes[2], 4)};
        for (int y = y0; y < y1; ++y) {
            if (ctx.IsEffectCancelled()) return;
            const std::vector<int>* S[3] = {&sums[0].rowSums(y), &sums[1].rowSums(y), &sums[2].rowSums(y)};
            TAlphaColor* out = Src.data() + std::size_t(y) * W;
            for (int x = 0; x < W; ++x) {
                int boosted[3];
                for (int c = 0; c < 3; ++c) {
                    const int c0 = planes[c].row(y)[x];
                    const int local = (((*S[c])[x] - c0) / 80 * 2 + mean[c]) / 3;
                    boosted[c] = clampInt(c0 + roundHalfEven(double(c0 - local) * CT / 100), 0, 255);
                }
                out[x] = makeColor(alphaOf(out[x]), unsigned(boosted[0]), unsigned(boosted[1]),
                                   unsigned(boosted[2]));
            }
        }
    });
    ctx.CheckCancellation();
}

// The colour pass for one pixel of tone o over the photo's colour p, at strength u = CI / 255.
TAlphaColor tint(int o, TAlphaColor p, double u) {
    int colour[3] = {o, o, o};
    if (o < 201) {
        const int R = redOf(p), G = greenOf(p), B = blueOf(p);
        const int sat = std::max({R, G, B}) - std::min({R, G, B});
        const int L = (30 * R + 59 * G + 11 * B) / 100;
        if (sat >= 10 && L >= 5) {
            double d = double(o) / L;
            if (d < 0.7) d = d * 0.7 + 0.21;
            const double k = std::min(1.0, sat / 50.0);
            const int channels[3] = {R, G, B};
            for (int c = 0; c < 3; ++c) {
                const int scaled = clampInt(roundHalfEven(channels[c] * d), 0, 255);
                colour[c] = roundHalfEven(o * (1 - k) + scaled * k);
            }
        }
    }
    int out[3];
    for (int c = 0; c < 3; ++c)
        out[c] = roundHalfEven(o * (1 - u) + colour[c] * u);
    return makeColor(255, unsigned(out[0]), unsigned(out[1]), unsigned(out[2]));
}

// The drawing as an opaque grey picture, written into `image` (same size).
void toneImage(const Plane<WalkCell>& cells, QImage& image) {
    const int W = image.width();
    uchar* bits = image.bits(); // detached before the bands share it
    const qsizetype stride = image.bytesPerLine();
    parallelFor(0, image.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const WalkCell* c = cells.data() + std::size_t(y) * W;
            auto* out = reinterpret_cast<TAlphaColor*>(bits + y * stride);
            for (int x = 0; x < W; ++x)
                out[x] = 0xFF000000u | c[x].tone * 0x010101u;
        }
    });
}

} // namespace

void DynamicPencil(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
                   EffectContext& ctx) {
    ctx.CheckCancellation();
    const int It = roundHalfEven(P1 * 2.55); // iterations
    const int SL = roundHalfEven(P2 * 2.55); // stroke length
    const int BL = roundHalfEven(P3 * 2.55); // blending
    const int CT = roundHalfEven(P4 * 2.55); // contrast, percent
    const int CI = roundHalfEven(P5 * 2.55); // colour intensity
    const QImage src = toPremultiplied(Source);
    const int W = src.width(), H = src.height();
    if (src.isNull() || W <= 0 || H <= 0 || Dest.size() != src.size()) return;
    int divisor = (255 - SL) / 8 + 8; // darkening per step: colour difference div divisor
    if (divisor == 0) divisor = 1;    // only for stroke lengths far outside 0..100
    const double decay = SL / 1500.0 + 0.7;
    const int probeTolerance = BL / 3;
    RandomGenerator& rng = ctx.random();

    // The photo composited over white paper; transparent pixels (alpha below 10) become white.
    // The source is premultiplied, so compositing adds (1 - alpha) of white to each colour byte.
    // Src keeps the source's alpha byte for the end.
    Plane<TAlphaColor> Src(std::size_t(W) * H);
    parallelFor(0, H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const auto* s = reinterpret_cast<const TAlphaColor*>(src.constScanLine(y));
            TAlphaColor* d = Src.data() + std::size_t(y) * W;
            for (int x = 0; x < W; ++x) {
                const unsigned a = alphaOf(s[x]);
                if (a == 255) {
                    d[x] = s[x]; // nothing of the paper shows through
                    continue;
                }
                if (a < 10) {
                    d[x] = makeColor(a, 255, 255, 255);
                    continue;
                }
                const double paper = (1 - a / 255.0) * 255;
                d[x] = makeColor(a, unsigned(roundHalfEven(redOf(s[x]) + paper)),
                                 unsigned(roundHalfEven(greenOf(s[x]) + paper)),
                                 unsigned(roundHalfEven(blueOf(s[x]) + paper)));
            }
        }
    });
    if (CT > 0) boostLocalContrast(Src, W, H, CT, ctx);
    // The drawing starts as white paper; the walks' paths read the photo's sums from a plane of
    // their own, apart from the drawing the strokes write.
    Plane<WalkCell> cells(Src.size());
    std::vector<std::uint16_t, LargeBufferAllocator<std::uint16_t>> sums(Src.size());
    parallelFor(0, H, [&](int y0, int y1) {
        for (std::size_t k = std::size_t(y0) * W; k < std::size_t(y1) * W; ++k) {
            cells[k] = {std::uint16_t(sumRGB(Src[k])), redOf(Src[k]), 255};
            sums[k] = cells[k].sum;
        }
    });

    const int maxi = roundHalfEven((It * 100 + 1000) * std::min(35.0, W / 200.0) * std::min(35.0, H / 200.0));
    const int step = std::max(maxi / 20, 1);
    ctx.ShowProgress(0);

    // Walks need an interior pixel (every contour read looks one pixel around), and a start point
    // is only ever accepted where the brightness (R + G + B) div 3 is 253 or less.
    bool canStart = W >= 3 && H >= 3;
    if (canStart) {
        canStart = false;
        for (int y = 1; y <= H - 2 && !canStart; ++y)
            for (int x = 1; x <= W - 2 && !canStart; ++x)
                canStart = cells[std::size_t(y) * W + x].sum / 3 <= 253;
    }
    // Steps of a walk for each starting ink: the walk multiplies its ink by the decay once per
    // step and stops below 0.01, so its length (and the draws it takes) is known when it starts.
    std::array<int, 13> walkSteps{};
    for (int k = 0; k < int(walkSteps.size()); ++k) {
        double ink = k;
        int steps = 0;
        while (steps < kMaxWalkSteps) {
            ++steps;
            ink *= decay;
            if (ink < 0.01) break;
        }
        walkSteps[std::size_t(k)] = steps;
    }
    // A walk's path reads only the photo, never the drawing, and the draws a walk takes are known
    // when it starts (one per step, two off contours). So the walks are worked out in three stages
    // over blocks of walks: the start points and generator states in order (cheap: the generator
    // jumps over each walk's steps), the paths (the costly part: probes and turns) on both cores,
    // and the strokes onto the drawing in order. Each pixel sees the same strokes in the same
    // order as when every walk is drawn at once. Blocks end at every progress point, so the
    // intermediate pictures show the same walks.
    std::array<RandomJump, 2 * 13> jumps; // by starting ink, on and off contours
    for (int k = 0; k < 13; ++k) {
        jumps[std::size_t(2 * k)] = RandomJump::of(walkSteps[std::size_t(k)]);
        jumps[std::size_t(2 * k + 1)] = RandomJump::of(2 * walkSteps[std::size_t(k)]);
    }
    auto sumAt = [&](int x, int y) { return int(sums[std::size_t(y) * W + x]); };

    // Stage 1: where the walk starts and how it heads.
    auto plan = [&](WalkBlock& block) {
        block.walks.clear();
        block.pathLength = 0;
        for (int i = block.begin; i < block.end; ++i) {
            if (!canStart) continue;
            // Start point: darker points pass the random brightness test more often.
            double fx, fy;
            int x, y, r, brightness;
            int attempts = 0;
            {
                RandomGenerator ahead = rng;
                for (int k = 0; k < kStartLookahead; ++k) {
                    const int ax = clampInt(ahead.Random(W), 1, W - 2);
                    const int ay = clampInt(ahead.Random(H), 1, H - 2);
                    ahead.Random(1);
                    prefetch(&sums[std::size_t(ay) * W + ax]);
                }
            }
            do {
                fx = rng.Random(W);
                fy = rng.Random(H);
                x = clampInt(int(fx), 1, W - 2);
                y = clampInt(int(fy), 1, H - 2);
                brightness = sumAt(x, y) / 3;
                r = rng.Random(255);
            } while (r <= brightness && ++attempts < kStartAttempts);
            if (r <= brightness) continue;

            // Contour: the largest per-channel vertical and horizontal Sobel responses.
            int V = INT32_MIN, Hz = INT32_MIN;
            for (int shift = 0; shift <= 16; shift += 8) {
                const auto c = [&](int dx, int dy) {
                    return int(Src[std::size_t(y + dy) * W + x + dx] >> shift & 0xFF);
                };
                V = std::max(V, 3 * c(-1, -1) + 10 * c(0, -1) + 3 * c(1, -1) - 3 * c(-1, 1) - 10 * c(0, 1) -
                                    3 * c(1, 1));
                Hz = std::max(Hz, 3 * c(-1, -1) - 3 * c(1, -1) + 10 * c(-1, 0) - 10 * c(1, 0) + 3 * c(-1, 1) -
                                      3 * c(1, 1));
            }
            PlannedWalk walk;
            const int m = std::abs(Hz) + std::abs(V);
            walk.V = V;
            walk.Hz = Hz;
            walk.headingFromContour = m > BL + 1;
            if (!walk.headingFromContour) {
                if (rng.Random(100) < 27)
                    walk.a = rng.Random(100) < 51 ? 3.81229 : 0.6707;
                else
                    walk.a = rng.Random(100) < 51 ? 2.74159 : -0.4;
            }
            rng.RandomReal(); // drawn and discarded
            // The starting ink counts whole steps of 64 levels of darkness.
            const int inkSteps = (768 - sumAt(x, y)) / 64;
            walk.onContour = m >= BL + 1;
            walk.fx = fx;
            walk.fy = fy;
            walk.x = x;
            walk.y = y;
            walk.random = rng;
            walk.steps = walkSteps[std::size_t(inkSteps)];
            walk.pathBegin = block.pathLength;
            block.pathLength += walk.steps;
            block.walks.push_back(walk);
            rng.skip(jumps[std::size_t(2 * inkSteps + (walk.onContour ? 0 : 1))]);
        }
        if (block.path.size() < block.pathLength) block.path.resize(block.pathLength);
        block.nextWalk.store(0, std::memory_order_relaxed);
    };

    // Stage 2: the pixels a walk passes, in order.
    auto trace = [&](const PlannedWalk& walk, std::uint32_t* path) {
        double fx = walk.fx, fy = walk.fy;
        int x = walk.x, y = walk.y;
        RandomGenerator random = walk.random;
        const double a =
            walk.headingFromContour ? std::atan2(double(walk.V), double(walk.Hz)) + 1.5707 : walk.a;
        const bool onContour = walk.onContour;
        // The heading is fixed for the walk: the steps and the probe directions around it are too.
        std::array<double, kProbeDirections> probeCos, probeSin;
        if (onContour)
            for (int j = 0; j < kProbeDirections; ++j) {
                const double t = -1.2 + j * 0.17142857142857143;
                probeCos[j] = std::cos(a + t);
                probeSin[j] = std::sin(a + t);
            }
        const double headCos = std::cos(a), headSin = std::sin(a);
        for (int count = 0;; ++count) {
            path[count] = std::uint32_t(y) * std::uint32_t(W) + std::uint32_t(x);
            // The walk's last step only moves on: its ink has run out.
            if (count + 1 == walk.steps) break;
            // Steer towards the darkest of the probe pixels one step ahead; off contours, wander.
            double stepCos = headCos, stepSin = headSin;
            if (random.Random(100) >= 25 && onContour) {
                std::array<int, kProbeDirections> probeX, probeY;
                roundProbes(fx, probeCos, probeX);
                roundProbes(fy, probeSin, probeY);
                // At least 3 pixels from the border every probe (at most 1 off) lies inside.
                const bool inside = fx >= 3 && fx <= W - 4 && fy >= 3 && fy <= H - 4;
                int best = 768, chosen = -1;
                if (inside) {
                    for (int j = 0; j < kProbeDirections; ++j) {
                        const int sum = sumAt(probeX[std::size_t(j)], probeY[std::size_t(j)]);
                        if (sum - best < probeTolerance) {
                            best = sum;
                            chosen = j;
                        }
                    }
                } else {
                    for (int j = 0; j < kProbeDirections; ++j) {
                        const int px = probeX[std::size_t(j)], py = probeY[std::size_t(j)];
                        if (px < 1 || px > W - 2 || py < 1 || py > H - 2) continue;
                        const int sum = sumAt(px, py);
                        if (sum - best < probeTolerance) {
                            best = sum;
                            chosen = j;
                        }
                    }
                }
                if (chosen >= 0) {
                    stepCos = probeCos[std::size_t(chosen)];
                    stepSin = probeSin[std::size_t(chosen)];
                }
            }
            if (!onContour) {
                const double t = random.RandomReal() * 0.3 - 0.15;
                stepCos = std::cos(a + t);
                stepSin = std::sin(a + t);
            }
            fx += stepCos;
            fy += stepSin;
            x = roundHalfEven(fx);
            y = roundHalfEven(fy);
            if (x < 1) x = 1, fx = 1;
            if (y < 1) y = 1, fy = 1;
            if (x >= W - 1) x = W - 2, fx = W - 2;
            if (y >= H - 1) y = H - 2, fy = H - 2;
            // Where the walk is heading: its probes will read the 3 x 3 around there.
            const int lx = clampInt(roundHalfEven(fx + kWalkLookahead * headCos), 1, W - 2);
            const int ly = clampInt(roundHalfEven(fy + kWalkLookahead * headSin), 1, H - 2);
            for (int dy = -1; dy <= 1; ++dy)
                prefetch(&sums[std::size_t(ly + dy) * W + lx]);
        }
    };
    // Walks are taken a few at a time by whichever thread is free; false when cancelled.
    auto traceSome = [&](WalkBlock& block) {
        const int count = int(block.walks.size());
        for (;;) {
            if (ctx.IsEffectCancelled()) return;
            const int first = block.nextWalk.fetch_add(kTraceChunk, std::memory_order_relaxed);
            if (first >= count) return;
            const int last = std::min(first + kTraceChunk, count);
            for (int k = first; k < last; ++k)
                trace(block.walks[std::size_t(k)], block.path.data() + block.walks[std::size_t(k)].pathBegin);
        }
    };

    // Stage 3: the strokes, in order. A step darkens the drawing while it is lighter than the
    // photo and lightens it back where it has become too dark.
    auto draw = [&](const WalkBlock& block) {
        const std::uint32_t* path = block.path.data();
        const std::size_t n = block.pathLength;
        for (std::size_t k = 0; k < n; ++k) {
            if (k + kDrawLookahead < n) prefetch(&cells[path[k + kDrawLookahead]]);
            WalkCell& c = cells[path[k]];
            const int diff = 3 * c.tone - c.sum;
            int z = diff / divisor;
            if (z < -4) {
                // Darker than the photo: lighten back.
                const int v = roundHalfEven(c.red * 1.1);
                c.tone = std::uint8_t(v >= 256 ? 255 : v);
            } else {
                z = std::max(z, 0);
                c.tone = std::uint8_t(c.tone * (255 - z) / 256);
            }
        }
    };

    // Blocks: at most kBlockWalks walks, cut at every progress point.
    std::vector<std::pair<int, int>> blockRanges;
    for (int b = 0; b <= maxi;) {
        int e = std::min({b + kBlockWalks, (b / step + 1) * step, maxi});
        if (e <= b) e = maxi + 1; // the last walk, index maxi, is a block of its own
        blockRanges.emplace_back(b, e);
        b = e;
    }
    std::array<WalkBlock, 3> blocks;
    const int K = int(blockRanges.size());
    int progressCalls = 0;
    std::array<QImage, 2> snapshots; // used in turn, so the one shown is never overwritten
    int nextSnapshot = 0;
    for (int s = 0; s <= K + 1; ++s) {
        ctx.CheckCancellation();
        WalkBlock* toPlan = s < K ? &blocks[std::size_t(s % 3)] : nullptr;
        WalkBlock* toTrace = s >= 1 && s - 1 < K ? &blocks[std::size_t((s - 1) % 3)] : nullptr;
        WalkBlock* toDraw = s >= 2 ? &blocks[std::size_t((s - 2) % 3)] : nullptr;
        if (toPlan) std::tie(toPlan->begin, toPlan->end) = blockRanges[std::size_t(s)];
        parallelForEach(2, [&](int task) {
            if (task == 0) {
                if (toDraw) draw(*toDraw);
                if (toPlan) plan(*toPlan);
            }
            if (toTrace) traceSome(*toTrace);
        });
        ctx.CheckCancellation();
        // Every walk before the traced block is on the drawing now.
        if (!toTrace) continue;
        const int i = toTrace->begin;
        if (i % step != 0 && i != maxi) continue;
        if (!Preview) {
            // No walks at all (a tiny picture) counts as done.
            const int percent = maxi == 0 ? 100 : roundHalfEven(double(i) / maxi * 100);
            ctx.ShowProgress(percent);
            if (++progressCalls % 4 == 0) {
                // Pictures of their own for the window, used in turn: the one shown is never
                // overwritten.
                QImage& snapshot = snapshots[std::size_t(nextSnapshot)];
                nextSnapshot ^= 1;
                if (snapshot.isNull() || !snapshot.isDetached())
                    snapshot = makeLargeSurfaceUninitialised(W, H);
                if (snapshot.isNull()) throw std::bad_alloc();
                toneImage(cells, snapshot);
                ctx.ShowIntermediateResult(snapshot, -1);
            }
        } else if (i % (step * 5) == 0) {
            QImage snapshot(W, H, kPremultiplied);
            toneImage(cells, snapshot);
            ctx.ShowPreviewSnapshot(snapshot);
        }
    }
    // Colour pass and the source's alpha. Dest is premultiplied, so each colour is scaled by its
    // alpha (transparent places end as 0 rather than white under alpha 0).
    const double u = CI / 255.0;
    std::vector<uchar*> destRows(
        static_cast<std::size_t>(H)); // Dest's rows, looked up before the bands share it
    for (int y = 0; y < H; ++y)
        destRows[std::size_t(y)] = Dest.scanLine(y);
    parallelFor(0, H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const WalkCell* o = cells.data() + std::size_t(y) * W;
            const TAlphaColor* s = Src.data() + std::size_t(y) * W;
            auto* d = reinterpret_cast<TAlphaColor*>(destRows[std::size_t(y)]);
            for (int x = 0; x < W; ++x) {
                const TAlphaColor c = CI > 0 ? tint(o[x].tone, s[x], u) : 0xFF000000u | o[x].tone * 0x010101u;
                const unsigned a = alphaOf(s[x]);
                d[x] = a == 255 ? c
                                : makeColor(a, div255(redOf(c) * a), div255(greenOf(c) * a),
                                            div255(blueOf(c) * a));
            }
        }
    });
    if (Preview) {
        if (!ctx.IsEffectCancelled()) ctx.ShowPreviewSnapshot(Dest.copy());
    } else {
        ctx.EndProgress();
    }
}

} // namespace pictavo
