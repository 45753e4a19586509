// Dream glow: a soft-focus glow.
//
// A Gaussian-blurred copy of the photo is brightened ("exposure") and screened over the photo, and
// the screened result is mixed in by a strength; before that both may be darkened, or the photo
// lightened, by a brightness shift, and a simple vibrance boost finishes. Integer arithmetic on the
// stored (premultiplied) bytes, one pass over the rows split over the cores. Deterministic; previews
// and full runs alike; no progress or cancellation points, it is over in a fraction of a second.
#include "core/pixel.h"
#include "core/raster.h"
#include "effects/effects.h"
#include "effects/photolab/photolab_pixels.h"
#include "engine/effect_context.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pictavo {

namespace {

// Pixels at or below this alpha keep the photo as it is.
constexpr int kMinAlpha = 5;

// One channel of the photo (d) and of the glow (g) to the mixed channel: the brightness shift on
// both (darkening) or on the photo (lightening), the exposure on the glow, the screen of the two
// and the strength of the screen. A pure function of the two stored bytes, so large pictures look
// it up in a table of all 65536 pairs.
class ChannelMix {
public:
    ChannelMix(int L, int E, int S, std::int64_t pixels) : S_(S) {
        // Darkening scales by a single-precision factor; the product itself is taken in double.
        const float darken = float(L / 100.0 + 1.0);
        for (int c = 0; c < 256; ++c) {
            int photo = c, glow = c;
            if (L < 0) {
                photo = ClampByte(roundHalfEven(double(c) * double(darken)));
                glow = photo;
            } else if (L > 0) {
                photo = ClampByte(c + L);
            }
            if (E > 0) glow = ClampByte(glow + (glow * E) / 200);
            photo_[c] = std::uint8_t(photo);
            glow_[c] = std::uint8_t(glow);
        }
        if (pixels >= 4 * 65536) {
            table_.resize(256 * 256);
            for (unsigned d = 0; d < 256; ++d)
                for (unsigned g = 0; g < 256; ++g)
                    table_[d * 256 + g] = std::uint8_t(compute(d, g));
        }
    }

    int operator()(unsigned d, unsigned g) const {
        return table_.empty() ? compute(d, g) : table_[d * 256 + g];
    }

private:
    int compute(unsigned d, unsigned g) const {
        const int dc = photo_[d], gc = glow_[g];
        const int screen = 255 - ((255 - dc) * (255 - gc)) / 255;
        return clampInt(dc + ((screen - dc) * S_) / 100, 0, 255);
    }

    int S_;
    std::uint8_t photo_[256], glow_[256];
    std::vector<std::uint8_t> table_;
};

} // namespace

void DreamGlow(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
               EffectContext& ctx) {
    const float sigma = float(P1); // glow blur, pixels
    const int E = P2;              // exposure of the glow
    const int S = P3;              // per cent of the screened result
    const int V = P4;              // vibrance boost
    const int L = (P5 - 50) * 2;   // brightness shift, -100 .. 100
    // Vibrance moves a channel away from the grey by (c - grey) (V + 100) div 100, by table.
    int vibrance[511];
    for (int i = 0; i < 511; ++i)
        vibrance[i] = ((i - 255) * (V + 100)) / 100;

    if (Source.isNull() || Dest.isNull() || Dest.size() != Source.size()) return;
    const int W = Source.width(), H = Source.height();
    if (W == 0 || H == 0) return;
    const QImage photo = toPremultiplied(Source);
    if (Dest.format() != kPremultiplied) Dest.convertTo(kPremultiplied);

    // The glow: the photo blurred with edges clamped, made in Dest itself (the mix below reads each
    // glow pixel before it writes that pixel), so a 12-megapixel photo needs no third picture of
    // 48 MB. With no strength the glow has no say in any pixel, so it is not made at all.
    const bool glowInDest =
        S != 0 && sigma > 0.0f && gaussianBlurInto(photo, Dest, sigma, sigma, TileMode::Clamp);
    const ChannelMix mix(L, E, S, std::int64_t(W) * H);

    // The photo into the destination, mixed with the glow and boosted pixel by pixel.
    const std::vector<TAlphaColor*> destRows = rowTable(Dest);
    photolab::forEachRowBand(W, H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const auto* d = reinterpret_cast<const TAlphaColor*>(photo.constScanLine(y));
            TAlphaColor* out = destRows[std::size_t(y)];
            const TAlphaColor* g = glowInDest ? out : d;
            for (int x = 0; x < W; ++x) {
                const TAlphaColor dp = d[x], gp = g[x];
                const int a = alphaOf(dp);
                if (a <= kMinAlpha) {
                    out[x] = dp;
                    continue;
                }
                int r = mix(redOf(dp), redOf(gp));
                int gr = mix(greenOf(dp), greenOf(gp));
                int b = mix(blueOf(dp), blueOf(gp));
                if (V > 0) {
                    const int grey = (77 * r + 150 * gr + 29 * b) >> 8;
                    r = clampInt(grey + vibrance[r - grey + 255], 0, 255);
                    gr = clampInt(grey + vibrance[gr - grey + 255], 0, 255);
                    b = clampInt(grey + vibrance[b - grey + 255], 0, 255);
                }
                // The formulas work on premultiplied bytes and can lift a translucent pixel's
                // colour above its alpha; such a value is no colour at all, so it is held at the
                // alpha (which is what it would show as once un-premultiplied).
                out[x] = makeColor(unsigned(a), unsigned(std::min(r, a)), unsigned(std::min(gr, a)),
                                   unsigned(std::min(b, a)));
            }
        }
    });
}

} // namespace pictavo
