// Black & White: a two-tone ink drawing.
//
// A slightly blurred grey copy of the photo is thresholded against its own 9 x 9 neighbourhood
// (plus a brightness bias taken from up to 50 sampled rows), so ink follows the local tone rather
// than one global level. A second pass inks contour lines where a pixel is darker than its 5 x 5
// surroundings and the pixel two rows below. An optional simplification pass erodes isolated
// specks and fills small gaps; full runs end it with a 3 x 3 majority filter. Every pixel comes out
// opaque black, opaque white or transparent. No random numbers: the look is fully determined by
// the photo and the parameters.
//
// Ink is kept as one tone byte per pixel (0 black, 255 white) until the end. Neighbourhood sums
// use running column sums over clamped rows, so each pass costs a few operations per pixel
// whatever its window size.
#include "core/pixel.h"
#include "effects/effects.h"
#include "effects/sketch/box_sums.h"
#include "engine/effect_context.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pictavo {

namespace {

constexpr std::uint8_t kInk = 0;
constexpr std::uint8_t kPaper = 255;

// Weighted 7 x 7 sums V = sum (7 - |dx| - |dy|) x tone over clamped coordinates, for one row of a
// tone plane. Splitting the weight as (7 - |dx|) - |dy| makes it separable: per column the plain sum
// and the |dy|-weighted sum of the seven rows, then seven taps along the row.
void weightedSums(const BytePlane& tones, int y, std::vector<int>& plain, std::vector<int>& byDistance,
                  std::vector<int>& out) {
    const int W = tones.width, H = tones.height;
    const std::uint8_t* rows[7];
    for (int dy = -3; dy <= 3; ++dy)
        rows[dy + 3] = tones.row(std::clamp(y + dy, 0, H - 1));
    for (int x = 0; x < W; ++x) {
        int s = 0, d = 0;
        for (int k = 0; k < 7; ++k) {
            const int v = rows[k][x];
            s += v;
            d += (k < 3 ? 3 - k : k - 3) * v;
        }
        plain[x + 3] = s;
        byDistance[x + 3] = d;
    }
    for (int k = 0; k < 3; ++k) {
        plain[k] = plain[3];
        byDistance[k] = byDistance[3];
        plain[W + 3 + k] = plain[W + 2];
        byDistance[W + 3 + k] = byDistance[W + 2];
    }
    for (int x = 0; x < W; ++x) {
        const int* p = plain.data() + x;
        const int* d = byDistance.data() + x;
        out[x] = 4 * (p[0] + p[6]) + 5 * (p[1] + p[5]) + 6 * (p[2] + p[4]) + 7 * p[3] -
                 (d[0] + d[1] + d[2] + d[3] + d[4] + d[5] + d[6]);
    }
}

} // namespace

void blackandwhiteInk(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                      bool Preview, EffectContext& ctx) {
    ctx.CheckCancellation();
    const int LD = roundHalfEven(P1 * 2.55); // level of details
    const int LL = roundHalfEven(P2 * 2.55); // lighten/darken
    const int SP = roundHalfEven(P3 * 2.55); // simplification
    const int K = 192 - LD;
    const int EdgeT = 5 * (LL - 15);
    const int DarkLimit = 160 * SP;
    const int LightLimit = 160 * (255 - SP);

    const QImage src = toPremultiplied(Source);
    const int W = src.width(), H = src.height();
    if (src.isNull() || W <= 0 || H <= 0 || Dest.size() != src.size()) return;
    const auto srcRows = rowTable(src);

    // Soft: 3 x 3 mean of the grey values; transparent pixels count as white paper.
    BytePlane grey(W, H);
    for (int y = 0; y < H; ++y) {
        const TAlphaColor* s = srcRows[y];
        std::uint8_t* g = grey.row(y);
        for (int x = 0; x < W; ++x) {
            const TAlphaColor p = s[x];
            g[x] = alphaOf(p) < 10
                       ? 255
                       : std::uint8_t((299 * redOf(p) + 587 * greenOf(p) + 114 * blueOf(p)) / 1000);
        }
    }
    BytePlane Soft(W, H);
    {
        BoxSums sums(grey, 1);
        for (int y = 0; y < H; ++y) {
            const std::vector<int>& s = sums.rowSums(y);
            std::uint8_t* out = Soft.row(y);
            for (int x = 0; x < W; ++x)
                out[x] = std::uint8_t(s[x] / 9);
        }
    }
    grey = BytePlane();

    // Brightness bias: the mean of up to 50 evenly spaced rows of Soft.
    int Bias;
    {
        const int step = std::max(H / 50, 1);
        const int rows = std::min(H, 50);
        std::int64_t sum = 0;
        for (int i = 0; i < rows; ++i) {
            const std::uint8_t* r = Soft.row(std::min(i * step, H - 1));
            for (int x = 0; x < W; ++x)
                sum += r[x];
        }
        Bias = int(sum / (std::int64_t(rows) * W)) + 2 * (P4 - 50);
    }
    const int pstep = std::max(H / 20, 1);

    auto checkpoint = [&](int y, int progressBase) {
        if (y % pstep != 0) return;
        ctx.CheckCancellation();
        if (!Preview)
            ctx.SafeUpdateProgress(roundHalfEven(double(y) / H * 30) + progressBase);
        else
            ctx.SafeUpdatePreview(Dest);
    };

    // Pass 1: adaptive threshold against the 9 x 9 neighbourhood.
    BytePlane Out(W, H);
    {
        BoxSums sums(Soft, 4);
        for (int y = 0; y < H; ++y) {
            checkpoint(y, 0);
            const std::vector<int>& S = sums.rowSums(y);
            const std::uint8_t* soft = Soft.row(y);
            std::uint8_t* out = Out.row(y);
            for (int x = 0; x < W; ++x) {
                const int c = soft[x];
                const int t = ((S[x] - c) / 20 + Bias + K) / 6;
                out[x] = t < c ? kPaper : kInk;
            }
        }
    }

    // Pass 2: contour lines where the pixel is much darker than its 5 x 5 surroundings.
    {
        BoxSums sums(Soft, 2);
        for (int y = 0; y < H; ++y) {
            checkpoint(y, 30);
            const std::vector<int>& N = sums.rowSums(y);
            const std::uint8_t* soft = Soft.row(y);
            const std::uint8_t* below = Soft.row(std::min(y + 2, H - 1));
            std::uint8_t* out = Out.row(y);
            for (int x = 0; x < W; ++x) {
                const int e = 3 * (31 * soft[x] - 4 * below[x] - N[x]);
                if (e < EdgeT) out[x] = kInk;
            }
        }
    }

    // Pass 3: simplification. Every pixel is judged against the previous iteration's picture.
    if (P3 > 0 && !ctx.IsEffectCancelled()) {
        BytePlane Copy = Out;
        const int iterations = Preview ? 3 : 15;
        std::vector<int> plain(std::size_t(W) + 6), byDistance(std::size_t(W) + 6), V(W);
        for (int k = 1; k <= iterations; ++k) {
            ctx.CheckCancellation();
            int changes = 0;
            for (int y = 0; y < H; ++y) {
                weightedSums(Copy, y, plain, byDistance, V);
                const std::uint8_t* p = Copy.row(y);
                std::uint8_t* out = Out.row(y);
                for (int x = 0; x < W; ++x) {
                    if (p[x] > 128 && V[x] <= DarkLimit) {
                        out[x] = kInk;
                        ++changes;
                    } else if (p[x] <= 128 && V[x] >= LightLimit) {
                        out[x] = kPaper;
                        ++changes;
                    }
                }
            }
            if (changes <= 10) break;
            Copy.values = Out.values;
            if (!Preview) ctx.SafeUpdateProgress(roundHalfEven(double(k) / iterations * 40) + 60);
        }
        // In place, row-major: pixels already visited count with their new value.
        if (!Preview) {
            for (int y = 0; y < H; ++y) {
                std::uint8_t* rows[3] = {Out.row(std::max(y - 1, 0)), Out.row(y),
                                         Out.row(std::min(y + 1, H - 1))};
                for (int x = 0; x < W; ++x) {
                    const int xl = std::max(x - 1, 0), xr = std::min(x + 1, W - 1);
                    int dark = 0;
                    for (const std::uint8_t* r : rows)
                        dark += (r[xl] < 128) + (r[x] < 128) + (r[xr] < 128);
                    rows[1][x] = dark < 5 ? kPaper : kInk;
                }
            }
        }
    }

    // Finish: opaque black or white, transparent where the photo is transparent. Those pixels are
    // written as 0: a premultiplied pixel cannot carry colour under alpha 0.
    for (int y = 0; y < H; ++y) {
        const TAlphaColor* s = srcRows[y];
        const std::uint8_t* out = Out.row(y);
        auto* d = reinterpret_cast<TAlphaColor*>(Dest.scanLine(y));
        for (int x = 0; x < W; ++x)
            d[x] = alphaOf(s[x]) < 10 ? 0u : (out[x] == kPaper ? 0xFFFFFFFFu : 0xFF000000u);
    }
    if (!Preview) {
        ctx.SafeUpdateProgress(100);
        ctx.EndProgress();
    }
}

} // namespace pictavo
