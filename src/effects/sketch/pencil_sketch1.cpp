// Pencil Sketch 1: a coloured pencil drawing.
//
// Contours are darkened by the local colour differences; flat areas are shaded from a scanned
// pencil-stroke texture whose rows become 30-degree hatching, because the whole pass runs on a copy
// of the photo rotated by 30 degrees that is turned back at the end. The look is deterministic: the
// generator starts from 1969 on every run.
#include "core/pixel.h"
#include "core/raster.h"
#include "effects/effects.h"
#include "engine/effect_context.h"
#include "engine/repository.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace pictavo {

namespace {

// Tone table: Tex[y][x] = (R + G + B) div 3 of the pencil texture.
struct ToneTable {
    int width = 0, height = 0;
    std::vector<std::uint8_t> values;
    const std::uint8_t* row(int y) const { return values.data() + std::size_t(y) * width; }
};

ToneTable toneTableFrom(const QImage& texture) {
    ToneTable table;
    // Fewer than 3 rows would make the row arithmetic divide by zero: use the flat table then.
    if (texture.isNull() || texture.width() < 1 || texture.height() < 3) {
        table.width = table.height = 100;
        table.values.assign(100 * 100, 128);
        return table;
    }
    const QImage straight = texture.convertToFormat(kStraight);
    table.width = straight.width();
    table.height = straight.height();
    table.values.resize(std::size_t(table.width) * table.height);
    for (int y = 0; y < table.height; ++y) {
        const auto* px = reinterpret_cast<const TAlphaColor*>(straight.constScanLine(y));
        std::uint8_t* out = table.values.data() + std::size_t(y) * table.width;
        for (int x = 0; x < table.width; ++x)
            out[x] = std::uint8_t((redOf(px[x]) + greenOf(px[x]) + blueOf(px[x])) / 3);
    }
    return table;
}

inline int colorDistance(TAlphaColor p, TAlphaColor q) {
    return std::abs(int(redOf(p)) - int(redOf(q))) + std::abs(int(greenOf(p)) - int(greenOf(q))) +
           std::abs(int(blueOf(p)) - int(blueOf(q)));
}

// Transparent neighbours count as white, so contours along the photo's outer edge are drawn.
inline TAlphaColor neighbour(TAlphaColor p) {
    return alphaOf(p) < 10 ? (p | 0x00FFFFFFu) : p;
}

} // namespace

void PencilSketch(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
                  EffectContext& ctx) {
    const int T = P1;                       // edge threshold
    const int E = 4 * P2;                   // edge darkness
    const int B = roundHalfEven(P3 * 2.55); // brightness
    const int C = roundHalfEven(P4 * 1.28); // contrast
    const int S = clampInt(P5, 0, 100);     // colour intensity, percent
    RandomGenerator& rng = ctx.random();
    rng.setState(1969);

    const int W = Source.width(), H = Source.height();
    if (W == 0 || H == 0) return;

    QImage textureBitmap;
    ctx.withRepository([&](Repository& repository) { textureBitmap = repository.PencilTexture; });
    const ToneTable tex = toneTableFrom(textureBitmap);
    textureBitmap = QImage();

    if (!Preview) ctx.SafeUpdateProgress(5);

    // The rotated working size. The angle is taken in single precision.
    const float angle = float(30 * 0.017453292519943295);
    const double cosA = std::cos(double(angle)), sinA = std::sin(double(angle));
    const int W2 = int(std::ceil(W * std::abs(cosA) + H * std::abs(sinA)));
    const int H2 = int(std::ceil(W * std::abs(sinA) + H * std::abs(cosA)));

    // +30 degrees about the surface centre (clockwise on screen, y pointing down). The main pass
    // then works on this one buffer in place (see below), read as straight alpha.
    QImage work = makeSurface(W2, H2);
    if (work.isNull()) return;
    {
        QTransform toRotated = QTransform(cosA, sinA, -sinA, cosA, 0, 0);
        toRotated = QTransform::fromTranslate(-W / 2.0, -H / 2.0) * toRotated *
                    QTransform::fromTranslate(W2 / 2.0, H2 / 2.0);
        drawImage(work, Source, toRotated, Sampling::High);
    }
    unpremultiplyInPlace(work);

    // Pixel (x, y) is computed from rows y - 1 .. y + 1 and stored one row up and one column left.
    // Writing it over the input is safe: by the time (x - 1, y - 1) is overwritten, both pixels of
    // row y - 1 that still need its old value (as U at x - 1 and as UL at x) have been read, and
    // no later pixel reads row y - 1 at x - 1 again.
    const auto rows = rowTable(work);
    const int TexW = tex.width, TexH = tex.height;
    int TexRow = 0;
    bool Boost = false;

    for (int y = 1; y <= H2 - 2; ++y) {
        TexRow = (y % (TexH - 2)) + 1;
        if (y % 200 == 0) {
            if (!Preview)
                ctx.SafeUpdateProgress(roundHalfEven(y * 90.0 / H2 + 5));
            else
                ctx.SafeUpdatePreview(Dest);
        }
        TAlphaColor* up = rows[y - 1];
        const TAlphaColor* mid = rows[y];
        const TAlphaColor* down = rows[y + 1];
        TAlphaColor* out = up;

        for (int x = 1; x <= W2 - 2; ++x) {
            const TAlphaColor cpix = mid[x];
            if (alphaOf(cpix) < 10) {
                out[x - 1] = 0;
                continue;
            }
            const TAlphaColor UL = neighbour(up[x - 1]), U = neighbour(up[x]);
            const TAlphaColor L = neighbour(mid[x - 1]), DL = neighbour(down[x - 1]);
            const int lum = (3 * redOf(cpix) + 6 * greenOf(cpix) + blueOf(cpix)) / 10;

            if (rng.Random(100) >= 92) {
                TexRow = rng.Random(TexH - 3) + 1;
                Boost = rng.Random(100) > 50;
            }
            const int D1 = (colorDistance(cpix, L) + colorDistance(cpix, UL)) / 4;
            const int D2 = (colorDistance(cpix, U) + colorDistance(cpix, DL)) / 4;

            int r, g, b;
            if (D1 < T && D2 < T) {
                // Shaded: the texture's tone, the pixel's luminance and the tone controls.
                int tx = 2 * lum + rng.Random(2);
                if (tx >= TexW) tx = TexW - 1;
                const int t = tex.row(TexRow)[tx];
                const int qr = redOf(L) / 10 * 10, qg = greenOf(L) / 10 * 10, qb = blueOf(L) / 10 * 10;
                int v = 2 * (B - 127) - (t - lum);
                if (Boost) v += lum / 2;
                v += (lum * C) / 64 - C;
                const int grey = clampInt((qr + qg + qb) / 3 + v, 0, 255);
                r = clampInt((clampInt(qr + v, 0, 255) * S + grey * (100 - S)) / 100, 0, 255);
                g = clampInt((clampInt(qg + v, 0, 255) * S + grey * (100 - S)) / 100, 0, 255);
                b = clampInt((clampInt(qb + v, 0, 255) * S + grey * (100 - S)) / 100, 0, 255);
            } else {
                // Edge: darkened by the edge darkness and both difference measures.
                Boost = rng.Random(100) > 50;
                TexRow = rng.Random(TexH - 3) + 1;
                const int er = clampInt(redOf(L) - E - D1 - D2 + 255, 0, 255);
                const int eg = clampInt(greenOf(L) - E - D1 - D2 + 255, 0, 255);
                const int eb = clampInt(blueOf(L) - E - D1 - D2 + 255, 0, 255);
                const int grey = (er + eg + eb) / 3;
                r = clampInt((er * S + grey * (100 - S)) / 100, 0, 255);
                g = clampInt((eg * S + grey * (100 - S)) / 100, 0, 255);
                b = clampInt((eb * S + grey * (100 - S)) / 100, 0, 255);
            }
            out[x - 1] = makeColor(alphaOf(cpix), unsigned(r), unsigned(g), unsigned(b));
        }
        // The last two columns of the output row are never computed: transparent (W2 >= 2 always).
        out[W2 - 2] = out[W2 - 1] = 0;
    }
    // Likewise the last two rows (both rows of a picture too small for the pass).
    for (int y = std::max(0, H2 - 2); y < H2; ++y)
        std::fill_n(rows[y], W2, TAlphaColor(0));

    // Turn the drawing back by -30 degrees onto the destination.
    premultiplyInPlace(work);
    Dest.fill(0);
    {
        QTransform back = QTransform(cosA, -sinA, sinA, cosA, 0, 0);
        back = QTransform::fromTranslate(-W2 / 2.0, -H2 / 2.0) * back *
               QTransform::fromTranslate(W / 2.0, H / 2.0);
        drawImage(Dest, work, back, Sampling::High);
    }
    ctx.SafeUpdateProgress(101);
}

} // namespace pictavo
