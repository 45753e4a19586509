// Stippling: the photo as black and white dots.
//
// Error-diffusion dithering of the luminance with Atkinson's weights: each pixel becomes black or
// white against the user's threshold and passes one eighth of its error to each of six neighbours
// not yet visited (two eighths are dropped, which keeps highlights and shadows clean). A neighbour
// is stored as a grey byte as soon as it receives error, so later error adds to the rounded grey.
// Deterministic and single-threaded: the scan order is the algorithm. The alpha is kept.
#include "core/pixel.h"
#include "core/premultiplied.h"
#include "effects/effects.h"
#include "engine/effect_context.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pictavo {

namespace {

// Luminance of the stored (premultiplied) bytes, 0 .. 1.
inline float luminance(unsigned r, unsigned g, unsigned b) {
    return float((0.299 * r + 0.587 * g + 0.114 * b) / 255.0);
}

// After its first error a pixel is grey, and stays grey: its luminance comes from a table of the
// same formula, which saves the division on almost every read.
struct Luminance {
    float grey[256];
    Luminance() {
        for (unsigned g = 0; g < 256; ++g)
            grey[g] = luminance(g, g, g);
    }
    float operator()(TAlphaColor c) const {
        if (((c ^ (c >> 8)) & 0xFFFFu) == 0) return grey[blueOf(c)]; // R = G = B
        return luminance(redOf(c), greenOf(c), blueOf(c));
    }
};

// Adds `error` to a neighbour's luminance and stores the result as a grey byte, alpha kept.
inline void receiveError(TAlphaColor& n, float error, const Luminance& lum) {
    const float v = ClampSingle(lum(n) + error, 0.0f, 1.0f);
    const auto grey = TAlphaColor(roundHalfEven(double(v) * 255.0));
    n = (n & 0xFF000000u) | grey * 0x010101u;
}

// Dithers one row in place: each pixel becomes black or white and hands its error on to the two
// pixels ahead of it and to the rows `below` and `below2` (null past the bottom).
void ditherRow(TAlphaColor* row, TAlphaColor* below, TAlphaColor* below2, int W, double T,
               const Luminance& lum) {
    for (int x = 0; x < W; ++x) {
        const TAlphaColor p = row[x];
        const float l = lum(p);
        const bool white = l >= T;
        const float e = (l - (white ? 1.0f : 0.0f)) / 8.0f;
        // White at the pixel's own alpha, so a half-transparent pixel stays a valid premultiplied
        // value (for opaque pixels this is plain 255). The pixel is never read again.
        const TAlphaColor a = alphaOf(p);
        row[x] = white ? a * 0x01010101u : a << 24;

        if (x + 1 < W) receiveError(row[x + 1], e, lum);
        if (x + 2 < W) receiveError(row[x + 2], e, lum);
        if (below) {
            if (x >= 1) receiveError(below[x - 1], e, lum);
            receiveError(below[x], e, lum);
            if (x + 1 < W) receiveError(below[x + 1], e, lum);
        }
        if (below2) receiveError(below2[x], e, lum);
    }
}

} // namespace

void StipplingEffect(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
                     EffectContext& ctx) {
    const double T = P1 / 255.0; // luminance at and above which a pixel turns white
    const Luminance lum;

    const QImage source = toPremultiplied(Source);
    if (source.isNull() || Dest.isNull()) return;
    if (Dest.format() != kPremultiplied) Dest.convertTo(kPremultiplied);
    const int W = source.width(), H = source.height();

    // The error reaches two rows down, so three rows of the picture are all the working copy
    // needs: a ring that takes in row y + 2 as row y begins. A finished row is drawn onto Dest at
    // once (source-over at (0, 0); Dest normally arrives blank, which makes this a copy).
    std::vector<TAlphaColor> ring(std::size_t(W) * 3);
    auto slot = [&](int y) { return ring.data() + std::size_t(y % 3) * W; };
    auto load = [&](int y) { std::memcpy(slot(y), source.constScanLine(y), std::size_t(W) * 4); };
    for (int y = 0; y < std::min(H, 2); ++y)
        load(y);
    const int outW = std::min(W, Dest.width());
    for (int y = 0; y < H; ++y) {
        if (y + 2 < H) load(y + 2);
        TAlphaColor* row = slot(y);
        ditherRow(row, y + 1 < H ? slot(y + 1) : nullptr, y + 2 < H ? slot(y + 2) : nullptr, W, T, lum);
        if (y >= Dest.height()) continue;
        auto* out = reinterpret_cast<TAlphaColor*>(Dest.scanLine(y));
        for (int x = 0; x < outW; ++x)
            out[x] = srcOver(row[x], out[x]);
    }
}

} // namespace pictavo
