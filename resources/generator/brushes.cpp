// Brush stamps. Only their alpha and shape matter to the effects, which tint them themselves:
//  - the default sheet: bristle brushes, streaked along the stroke, with ragged or tapered ends,
//    in many aspect ratios;
//  - the pastel sheet: chalk strokes that catch only on the tooth of the paper;
//  - the watercolour sheet: blotchy splashes with a darker rim and a soft, bleeding fringe;
//  - the template atlas: bristle marks drawn dark on white (the effects read 1 - luminance).
// Every stamp is rendered per pixel in the stroke's own frame (along, across), so streaks follow
// the stroke. A stamp that fails the effects' five-point visibility test is rendered again with
// the next seed, so every used cell is guaranteed to be read.
#include "noise.h"
#include "pictures.h"

#include <cmath>

namespace gen {

namespace {

constexpr int kCell = 256;

// A 1-D random profile over -1 .. 1 with `cells` control points, smoothly interpolated.
class Profile {
public:
    Profile(Rng& rng, int cells, float lo, float hi) : v_(std::size_t(cells) + 2) {
        for (float& x : v_)
            x = float(rng.range(lo, hi));
    }
    float at(float t) const {
        const float p = std::clamp((t + 1.f) * 0.5f, 0.f, 1.f) * float(v_.size() - 2);
        const int i = std::min(int(p), int(v_.size()) - 2);
        const float f = p - float(i), s = f * f * (3.f - 2.f * f);
        return lerp(v_[std::size_t(i)], v_[std::size_t(i) + 1], s);
    }

private:
    std::vector<float> v_;
};

struct Frame {
    float cx, cy, cosA, sinA, halfLen, halfWid, bend;
    // Along (-1 .. 1 over the length) and across (-1 .. 1 over the width) of pixel (x, y).
    void local(int x, int y, float& ta, float& tc, float& along, float& across) const {
        const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
        along = dx * cosA + dy * sinA;
        across = -dx * sinA + dy * cosA;
        ta = along / halfLen;
        across -= bend * halfWid * ta * ta; // a bowed stroke
        tc = across / halfWid;
    }
};

Frame makeFrame(float size, float len, float wid, float angle, float bend) {
    return {size * 0.5f, size * 0.5f, std::cos(angle), std::sin(angle), len * 0.5f, wid * 0.5f, bend};
}

// The effects' test: alpha above 10 at x = 128 on one of the rows 64, 96, 128, 160, 192.
bool passesFivePoints(const Field& alpha) {
    for (int y : {64, 96, 128, 160, 192})
        if (alpha.at(128, y) * 255.f > 10.5f) return true;
    return false;
}

// ---- bristle strokes ----

struct BristleParams {
    float len, wid, angle, bend;
    float tipIn, tipOut; // how pointed the start and the end are (0 square .. 1.5 pointed)
    float bristleWidth;  // px per streak
    float dryness;       // 0 loaded .. 1 dry brush, breaking up towards the end
    float load;          // overall opacity
};

Field bristleStroke(const BristleParams& p, int size, std::uint64_t seed) {
    Rng rng(seed);
    const Frame f = makeFrame(float(size), p.len, p.wid, p.angle, p.bend);
    const int streaks = std::max(6, int(p.wid / p.bristleWidth));
    // Across the brush: how much paint each bristle carries, and where it starts and stops.
    const Profile fine(rng, streaks, 0.f, 1.f), coarse(rng, std::max(3, streaks / 5), 0.f, 1.f);
    const Profile startJag(rng, streaks, 0.f, 1.f), endJag(rng, streaks, 0.f, 1.f),
        dryAt(rng, streaks / 2 + 2, 0.f, 1.f);
    const Profile edgeIn(rng, 7, 0.85f, 1.f);
    PeriodicNoise grain(std::uint32_t(seed * 7 + 1)), breakup(std::uint32_t(seed * 7 + 2));
    Field a(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float ta, tc, along, across;
            f.local(x, y, ta, tc, along, across);
            if (std::abs(ta) > 1.1f || std::abs(tc) > 1.05f) continue;
            // Side edges, slightly uneven along the stroke.
            const float edgeWidth = edgeIn.at(ta);
            const float side = smoothstep(edgeWidth, edgeWidth - 2.f / f.halfWid, std::abs(tc));
            if (side <= 0.f) continue;
            // Ends: the outer bristles are shorter (pointed tips), each a little ragged.
            const float start = -1.f + p.tipIn * tc * tc * 0.6f + 0.06f * startJag.at(tc);
            const float end = 1.f - p.tipOut * tc * tc * 0.6f - 0.12f * endJag.at(tc);
            const float soft = 3.f / f.halfLen;
            const float ends = smoothstep(start, start + soft, ta) * smoothstep(end, end - soft, ta);
            if (ends <= 0.f) continue;
            // Streaks: fine bristles over broader bands of paint.
            const float streak = 0.55f + 0.3f * fine.at(tc) + 0.15f * coarse.at(tc);
            // Dry brush: past the point where this bristle runs out, the paint breaks up.
            const float dryStart = lerp(1.f, -0.2f, p.dryness * (0.5f + 0.5f * dryAt.at(tc)));
            float dry = 1.f;
            if (ta > dryStart) {
                const float t = (ta - dryStart) / std::max(0.05f, end - dryStart);
                const float n = 0.5f + 0.5f * breakup.at(along / 9.f, across / 1.6f, 4096, 4096);
                dry = smoothstep(t - 0.15f, t + 0.15f, n);
            }
            const float g = 0.9f + 0.1f * grain.at(along / 3.f, across / 3.f, 4096, 4096);
            a.at(x, y) = clamp01(p.load * side * ends * streak * dry * g * 1.3f);
        }
    return a;
}

BristleParams defaultBrushParams(int index, Rng& rng) {
    // Aspect ratios cycle through round dabs, short strokes and long ones.
    static const float aspects[] = {1.1f, 1.7f, 2.6f, 3.8f, 5.5f, 7.5f, 2.1f, 3.2f};
    const float aspect = aspects[index % 8] * float(rng.range(0.9, 1.1));
    BristleParams p;
    p.len = float(rng.range(170, 236));
    p.wid = std::min(200.f, p.len / aspect);
    p.angle = float(rng.range(-0.25, 0.25));
    p.bend = rng.chance(0.45) ? float(rng.range(-0.35, 0.35)) : 0.f;
    p.tipIn = float(rng.range(0.0, 1.2));
    p.tipOut = float(rng.range(0.2, 1.6));
    p.bristleWidth = float(rng.range(2.5, 6.0));
    p.dryness = float(rng.range(0.1, 0.8));
    p.load = float(rng.range(0.85, 1.0));
    return p;
}

// ---- pastel ----

Field pastelStroke(int size, std::uint64_t seed) {
    Rng rng(seed);
    const float len = float(rng.range(150, 236)), wid = float(rng.range(34, 96));
    const Frame f = makeFrame(float(size), len, wid, float(rng.range(-0.3, 0.3)),
                              rng.chance(0.5) ? float(rng.range(-0.3, 0.3)) : 0.f);
    const float pressure = float(rng.range(0.55, 0.8));
    const Profile along(rng, 6, -0.12f, 0.12f), edgeA(rng, 9, 0.8f, 1.f), edgeB(rng, 9, 0.8f, 1.f);
    const Profile streak(rng, int(wid / 5), -0.1f, 0.1f);
    PeriodicNoise tooth(std::uint32_t(seed * 5 + 1)), coarse(std::uint32_t(seed * 5 + 2));
    Field a(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float ta, tc, al, ac;
            f.local(x, y, ta, tc, al, ac);
            // A capsule with a rough outline: the stick's rounded ends and uneven sides.
            const float edge = tc < 0 ? edgeA.at(ta) : edgeB.at(ta);
            const float capsule = ta * ta * ta * ta * 0.95f + tc * tc / (edge * edge);
            if (capsule > 1.15f) continue;
            const float shape = smoothstep(1.05f, 0.9f, capsule);
            if (shape <= 0.f) continue;
            // Chalk stays on the paper's tooth: fine grain thresholded by the pressure, which eases
            // off towards the ends.
            const float n = 0.6f * tooth.at(float(x) / 2.2f, float(y) / 2.2f, 4096, 4096) +
                            0.4f * coarse.at(float(x) / 6.f, float(y) / 6.f, 4096, 4096);
            const float press =
                pressure + along.at(ta) + streak.at(tc) - 0.25f * ta * ta - 0.3f * tc * tc * tc * tc;
            const float cover = smoothstep(-0.25f, 0.25f, n + (press - 0.5f) * 1.6f);
            a.at(x, y) = clamp01(shape * (0.15f + 0.85f * cover) * 0.95f);
        }
    return a;
}

// ---- watercolour ----

Field watercolorSplash(int size, std::uint64_t seed) {
    Rng rng(seed);
    const float c = float(size) * 0.5f;
    const float stretch = float(rng.range(1.0, 1.6)); // elongation along the angle
    const float angle = float(rng.range(0, kPi));
    const float ca = std::cos(angle), sa = std::sin(angle);
    // Outline: a few lobes of random size and phase.
    float amp[6], phase[6];
    for (int k = 0; k < 6; ++k) {
        const int octave = k / 2; // lobes come in pairs, at 1, 1/2 and 1/3 of the full amplitude
        amp[k] = float(rng.range(0.0, 0.15)) / float(1 + octave);
        phase[k] = float(rng.range(0, 2 * kPi));
    }
    auto outline = [&](float t) {
        float rr = 1.f;
        for (int k = 0; k < 6; ++k)
            rr += amp[k] * std::cos(float(k + 2) * t + phase[k]);
        return rr;
    };
    float widest = 0.f;
    for (int i = 0; i < 720; ++i)
        widest = std::max(widest, outline(float(i) * float(kPi) / 360.f));
    const float rimWidth = float(rng.range(9, 18)), fringe = float(rng.range(6, 14));
    constexpr float kWarp = 8.f;
    // As large as the cell allows: outline, warp and fringe stay inside it.
    const float radius = (c - 4.f - kWarp - fringe * 1.2f) / (stretch * widest) * float(rng.range(0.93, 1.0));
    PeriodicNoise warp(std::uint32_t(seed * 3 + 1)), bloom(std::uint32_t(seed * 3 + 2)),
        bleed(std::uint32_t(seed * 3 + 3));
    const float inner = float(rng.range(0.3, 0.48)), rimAlpha = float(rng.range(0.78, 0.95));

    // The wet area, with a wandering outline (domain warp) and a few satellite droplets.
    Field mask(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float dx = float(x) + 0.5f - c, dy = float(y) + 0.5f - c;
            const float wx = dx + kWarp * warp.at(float(x) / 40.f, float(y) / 40.f, 4096, 4096);
            const float wy = dy + kWarp * warp.at(float(x) / 40.f + 31.f, float(y) / 40.f, 4096, 4096);
            const float u = (wx * ca + wy * sa) / stretch, v = -wx * sa + wy * ca;
            const float inside = radius * outline(std::atan2(v, u)) - std::hypot(u, v);
            mask.at(x, y) = smoothstep(-0.7f, 0.7f, inside);
        }
    const int drops = rng.below(4);
    for (int i = 0; i < drops; ++i) {
        const float t = float(rng.range(0, 2 * kPi)), d = radius * widest * float(rng.range(1.05, 1.25));
        const float px = c + d * std::cos(t), py = c + d * std::sin(t), r = float(rng.range(2, 5));
        for (int y = int(py - r - 2); y <= int(py + r + 2); ++y)
            for (int x = int(px - r - 2); x <= int(px + r + 2); ++x) {
                if (x < 0 || y < 0 || x >= size || y >= size) continue;
                const float dd = std::hypot(float(x) + 0.5f - px, float(y) + 0.5f - py);
                mask.at(x, y) = std::max(mask.at(x, y), smoothstep(r + 0.7f, r - 0.7f, dd));
            }
    }
    // Pigment gathers where the wash dried last, at its edge: the blurred mask falls towards 0.5
    // there. Beyond the edge the wash bleeds out in soft tendrils.
    Field nearEdge = mask, spread = mask;
    blurWrap(nearEdge, int(rimWidth), 2);
    blurWrap(spread, int(fringe), 2);
    Field a(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float m = mask.at(x, y);
            const float b = 0.7f * bloom.at(float(x) / 55.f, float(y) / 55.f, 4096, 4096) +
                            0.3f * bloom.at(float(x) / 9.f + 50.f, float(y) / 9.f, 4096, 4096);
            const float e = clamp01(2.f * (1.f - nearEdge.at(x, y)));
            const float rim = e * e;
            const float wet = lerp(inner + 0.1f * b, rimAlpha, rim);
            const float n = 0.5f + 0.5f * bleed.at(float(x) / 10.f, float(y) / 10.f, 4096, 4096);
            const float bled = rimAlpha * 0.55f * smoothstep(0.02f, 0.5f, spread.at(x, y) * (0.5f + n));
            a.at(x, y) = clamp01(m * wet + (1.f - m) * bled);
        }
    return a;
}

// ---- sheets ----

// Renders the stamp of `cell` with `render(seed)`, moving on to the next seed until it passes the
// five-point test (a fixed, deterministic sequence).
template <class Render> Field visibleStamp(std::uint64_t seed, Render render) {
    for (int attempt = 0;; ++attempt) {
        Field a = render(seed + std::uint64_t(attempt) * 1000003u);
        if (passesFivePoints(a) || attempt == 50) return a;
    }
}

void putStamp(QImage& sheet, int cell, const Field& a) {
    const int x0 = (cell % 8) * kCell, y0 = (cell / 8) * kCell;
    for (int y = 0; y < a.h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(sheet.scanLine(y0 + y)) + x0;
        const float* in = a.row(y);
        for (int x = 0; x < a.w; ++x)
            row[x] = qRgba(0, 0, 0, toByte(in[x]));
    }
}

QImage sheet(int rows) {
    QImage img(2048, rows * kCell, QImage::Format_ARGB32);
    img.fill(0);
    return img;
}

// Checks what the effects rely on; a sheet that breaks it is not written.
QImage verified(QImage img, int used) {
    for (int k = 0; k < used; ++k) {
        const int x = (k % 8) * kCell + 128, y0 = (k / 8) * kCell;
        bool visible = false;
        for (int y : {64, 96, 128, 160, 192})
            visible = visible || qAlpha(img.pixel(x, y0 + y)) > 10;
        if (!visible) return QImage();
    }
    return img;
}

} // namespace

QImage defaultBrushes() {
    QImage img = sheet(6);
    for (int k = 0; k < 40; ++k) {
        const Field a = visibleStamp(7000 + std::uint64_t(k), [&](std::uint64_t seed) {
            Rng rng(seed);
            const BristleParams p = defaultBrushParams(k, rng);
            return bristleStroke(p, kCell, rng.next());
        });
        putStamp(img, k, a);
    }
    return verified(img, 40);
}

QImage pastelBrushes() {
    QImage img = sheet(2);
    for (int k = 0; k < 16; ++k)
        putStamp(img, k, visibleStamp(8000 + std::uint64_t(k), [](std::uint64_t s) {
                     return pastelStroke(kCell, s);
                 }));
    return verified(img, 16);
}

QImage watercolorBrushes() {
    QImage img = sheet(3);
    for (int k = 0; k < 24; ++k)
        putStamp(img, k, visibleStamp(9000 + std::uint64_t(k), [](std::uint64_t s) {
                     return watercolorSplash(kCell, s);
                 }));
    return verified(img, 24);
}

QImage templateMatchingBrushes() {
    // 5 x 8 cells of 250. Cells 0 .. 37 are brushes; the cells in column 1 of rows 5 and 7 are
    // also the smooth-painting templates, so they hold long, even strokes. Cells 38 and 39 stay white.
    constexpr int C = 250;
    QImage img(5 * C, 8 * C, QImage::Format_RGB32);
    img.fill(0xffffffff);
    for (int k = 0; k < 38; ++k) {
        const int col = k % 5, row = k / 5;
        const bool smooth = col == 1 && (row == 5 || row == 7);
        Rng rng(11000 + std::uint64_t(k));
        BristleParams p;
        if (smooth) {
            p = {float(rng.range(205, 225)), float(rng.range(46, 58)), 0.f, 0.f, 0.5f, 0.7f, 9.f, 0.f, 1.f};
        } else {
            p = defaultBrushParams(k, rng);
            p.len = std::min(p.len, 226.f);
            p.wid = std::min(std::max(p.wid, 40.f), 180.f);
        }
        const Field a = bristleStroke(p, C, rng.next());
        const float ink = float(rng.range(0.04, 0.14)); // the darkest grey of the mark
        for (int y = 0; y < C; ++y) {
            auto* out = reinterpret_cast<QRgb*>(img.scanLine(row * C + y)) + col * C;
            const float* in = a.row(y);
            for (int x = 0; x < C; ++x) {
                // A smooth template is nearly solid: its streaks are only a faint texture.
                const float cover =
                    smooth ? smoothstep(0.f, 0.35f, in[x]) * (0.9f + 0.1f * in[x]) : std::pow(in[x], 0.75f);
                const int v = toByte(1.f - cover * (1.f - ink));
                out[x] = qRgb(v, v, v);
            }
        }
    }
    return img;
}

} // namespace gen
