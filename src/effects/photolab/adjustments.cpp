// Adjustments: the classic photo corrections in one pass.
//
//  1. Structure (local contrast): the luminance is box-blurred (rows, then columns, running sums)
//     and each pixel's luminance is pushed away from its surroundings by an overlay of the detail
//     over the luminance; the colour is scaled by the ratio of new to old luminance, alpha kept.
//  2. Brightness, contrast and saturation as one colour matrix (saturation applied last).
//  3. A Gaussian blur or a 3 x 3 sharpening.
// Deterministic; previews and full runs alike; no progress or cancellation points. Every pass
// splits rows over the cores and computes each pixel from its inputs alone.
#include "core/pixel.h"
#include "core/raster.h"
#include "effects/effects.h"
#include "effects/photolab/photolab_pixels.h"
#include "engine/effect_context.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pictavo {

namespace {

// The luminance of the stored (premultiplied) bytes, 0 .. 255.
inline int luminance(TAlphaColor p) {
    return (77 * int(redOf(p)) + 150 * int(greenOf(p)) + 29 * int(blueOf(p))) >> 8;
}

// The factor that takes a pixel's colour to its new luminance, from its luminance and the
// blurred one. Single precision where the look was tuned in single precision.
float structureRatio(int lum, int bl, double F, double k) {
    constexpr float kInv255 = 0.003921569f;
    if (lum < 1) return 1.0f;
    const float L = float(lum * double(kInv255));
    float d = float((lum - bl) * double(kInv255));
    d = d <= 0.0f ? float(d * F) : float(d * F * 0.5);
    const float o = ClampSingle(float(d + 0.5), 0.0f, 1.0f);
    // Overlay of the luminance with the detail.
    const float v = L >= 0.5f ? float(1.0 - (1.0 - L) * 2.0 * (1.0 - o)) : float(L * 2.0 * o);
    const int n = roundHalfEven(v * 255.0);
    const int newLum = lum + roundHalfEven((n - lum) * k);
    return float(double(newLum) / lum);
}

// structureRatio for every pair, when the picture is large enough to repay the table: it has
// 65536 entries. Empty otherwise.
std::vector<float> structureRatios(std::int64_t pixels, double F, double k) {
    std::vector<float> ratios;
    if (pixels < 4 * 65536) return ratios;
    ratios.resize(256 * 256);
    for (int lum = 0; lum < 256; ++lum)
        for (int bl = 0; bl < 256; ++bl)
            ratios[std::size_t(lum) * 256 + std::size_t(bl)] = structureRatio(lum, bl, F, k);
    return ratios;
}

// Step 1 of `photo` into `out` (same size), each finished row passed through `grade` when it is
// given (step 2 while the row is in the cache). False, with `out` untouched, when memory runs out.
bool structure(const QImage& photo, int P4, QImage& out, const ColorFilter* grade) {
    const double k = std::min(1.0, P4 / 100.0); // strength
    const int r = P4 / 10 + 5;                  // box radius, pixels
    const double F = P4 / 50.0 + 1.0;           // overlay gain
    const int W = photo.width(), H = photo.height();
    const std::vector<float> ratios = structureRatios(std::int64_t(W) * H, F, k);
    const int window = 2 * r + 1;
    // Integer mean of a window sum, by table (sums never exceed 255 x window).
    std::vector<std::uint8_t> mean(std::size_t(255) * window + 1);
    for (std::size_t s = 0; s < mean.size(); ++s)
        mean[s] = std::uint8_t(s / std::size_t(window));

    std::vector<std::uint8_t> lum, rowMean;
    try {
        lum.resize(std::size_t(W) * H);
        rowMean.resize(std::size_t(W) * H);
    } catch (const std::bad_alloc&) {
        return false;
    }

    // Luminance and its box mean along each row (indices beyond the ends read the end pixel).
    photolab::forEachRowBand(W, H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const auto* p = reinterpret_cast<const TAlphaColor*>(photo.constScanLine(y));
            std::uint8_t* l = lum.data() + std::size_t(y) * W;
            std::uint8_t* m = rowMean.data() + std::size_t(y) * W;
            for (int x = 0; x < W; ++x)
                l[x] = std::uint8_t(luminance(p[x]));
            int sum = 0;
            for (int j = -r; j <= r; ++j)
                sum += l[clampInt(j, 0, W - 1)];
            for (int x = 0; x < W; ++x) {
                m[x] = mean[std::size_t(sum)];
                sum += int(l[std::min(x + r + 1, W - 1)]) - int(l[std::max(x - r, 0)]);
            }
        }
    });

    // The column means, kept as running sums per band of rows, and the new colour of every pixel.
    const std::vector<TAlphaColor*> outRows = rowTable(out);
    photolab::forEachRowBand(W, H, [&](int y0, int y1) {
        std::vector<int> sums(std::size_t(W), 0);
        auto meanRow = [&](int y) { return rowMean.data() + std::size_t(clampInt(y, 0, H - 1)) * W; };
        for (int j = y0 - r; j <= y0 + r; ++j) {
            const std::uint8_t* m = meanRow(j);
            for (int x = 0; x < W; ++x)
                sums[std::size_t(x)] += m[x];
        }
        for (int y = y0; y < y1; ++y) {
            const auto* p = reinterpret_cast<const TAlphaColor*>(photo.constScanLine(y));
            TAlphaColor* o = outRows[std::size_t(y)];
            const std::uint8_t* l = lum.data() + std::size_t(y) * W;
            const std::uint8_t* enter = meanRow(y + r + 1);
            const std::uint8_t* leave = meanRow(y - r);
            for (int x = 0; x < W; ++x) {
                const int bl = mean[std::size_t(sums[std::size_t(x)])];
                sums[std::size_t(x)] += int(enter[x]) - int(leave[x]);
                const double ratio = ratios.empty() ? structureRatio(l[x], bl, F, k)
                                                    : ratios[std::size_t(l[x]) * 256 + std::size_t(bl)];
                const TAlphaColor c = p[x];
                const int a = alphaOf(c);
                // Held at the alpha: a brighter translucent pixel must stay a premultiplied colour.
                auto scaled = [&](unsigned channel) {
                    return unsigned(clampInt(roundHalfEven(channel * ratio), 0, a));
                };
                o[x] = makeColor(unsigned(a), scaled(redOf(c)), scaled(greenOf(c)), scaled(blueOf(c)));
            }
            if (grade) grade->apply(o, W);
        }
    });
    return true;
}

// Step 2: brightness b (added, 1 = full scale), contrast c and saturation s as one matrix with
// offsets in the normalised 0 .. 1 range. False when it is the identity.
bool gradingMatrix(double b, double c, double s, ColorMatrix& m) {
    m = kIdentityColorMatrix;
    bool any = false;
    if (std::abs(c - 1.0) > 0.001) {
        for (int i = 0; i < 3; ++i) {
            m[std::size_t(6 * i)] = float(c);
            m[std::size_t(5 * i + 4)] = float((1.0 - c) * 0.5);
        }
        any = true;
    }
    if (std::abs(b) > 0.001) {
        for (int i = 0; i < 3; ++i)
            m[std::size_t(5 * i + 4)] = float(m[std::size_t(5 * i + 4)] + b);
        any = true;
    }
    if (std::abs(s - 1.0) > 0.001) {
        // Saturation after the rest: sat x m, alpha row untouched.
        const double w[3] = {0.213 * (1.0 - s), 0.715 * (1.0 - s), 0.072 * (1.0 - s)};
        ColorMatrix product = m;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 5; ++j) {
                double sum = 0.0;
                for (int kk = 0; kk < 3; ++kk)
                    sum += (w[kk] + (kk == i ? s : 0.0)) * m[std::size_t(5 * kk + j)];
                product[std::size_t(5 * i + j)] = float(sum);
            }
        m = product;
        any = true;
    }
    return any;
}

// `from` through the colour matrix into `to` (same size), one pass.
void gradeInto(const QImage& from, QImage& to, const ColorFilter& filter) {
    const int W = from.width();
    const std::vector<TAlphaColor*> rows = rowTable(to);
    photolab::forEachRowBand(W, from.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            TAlphaColor* row = rows[std::size_t(y)];
            std::memcpy(row, from.constScanLine(y), std::size_t(W) * 4);
            filter.apply(row, W);
        }
    });
}

} // namespace

void Adjustments(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
                 EffectContext& ctx) {
    const double b = (P1 - 50) / 200.0; // brightness offset, 1 = full scale
    const double c = P2 / 50.0;         // contrast factor
    const double s = P3 / 50.0;         // saturation factor
    const bool blur = P5<50, sharpen = P5> 50;
    const float sigma = (50 - P5) / 5.0f;    // blur, pixels
    const float a = float((P5 - 50) / 30.0); // sharpening amount
    ColorMatrix normalized;
    const bool grade = gradingMatrix(b, c, s, normalized);
    const ColorFilter filter = ColorFilter::matrix(colorMatrixFromNormalized(normalized));

    if (Source.isNull() || Dest.isNull() || Dest.size() != Source.size()) return;
    const int W = Source.width(), H = Source.height();
    if (W == 0 || H == 0) return;
    if (Dest.format() != kPremultiplied) Dest.convertTo(kPremultiplied);

    // Steps 1 and 2 end in the destination when nothing follows them, else in a scratch picture.
    const bool filtered = blur || sharpen;
    const QImage photo = toPremultiplied(Source);
    QImage scratch;
    if (filtered && (P4 >= 1 || grade)) {
        scratch = QImage(W, H, kPremultiplied);
        if (scratch.isNull()) return;
    }
    QImage& target = filtered ? scratch : Dest;

    // 1. Structure, graded row by row. The identity grade is skipped: passing translucent pixels
    // through it would round their colours for nothing.
    QImage graded = photo;
    if (P4 >= 1 && structure(photo, P4, target, grade ? &filter : nullptr)) {
        graded = target;
    } else if (grade) {
        // 2. The grade alone.
        gradeInto(photo, target, filter);
        graded = target;
    } else if (!filtered) {
        photolab::copyPixels(photo, Dest);
    }
    if (!filtered) return;

    // 3. Blur or sharpen into the destination. The blur clamps at the edges: a blurred photo
    // keeps opaque borders.
    if (blur) {
        const QImage result = gaussianBlur(graded, sigma, sigma, TileMode::Clamp);
        if (!result.isNull()) photolab::copyPixels(result, Dest);
    } else {
        photolab::sharpenCross(graded, Dest, a);
    }
}

} // namespace pictavo
