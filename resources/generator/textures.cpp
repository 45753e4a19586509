// Paper and material textures, 1024 x 1024 and tileable: every noise field repeats with the
// picture, woven threads come in whole periods, and strokes and fibres wrap around the edges.
// Relief is shaded with a light from the top left.
#include "noise.h"
#include "pictures.h"

#include <QColor>

#include <cmath>

namespace gen {

namespace {

constexpr int N = 1024;

// Lambert shading of a height field, light from the top left; about -1 .. 1 around 0 for flat.
Field shade(const Field& h, float strength) {
    Field s(h.w, h.h);
    const float lx = -0.55f, ly = -0.55f, lz = 0.63f; // unit vector towards the light
    const float flat = lz;
    for (int y = 0; y < h.h; ++y) {
        float* out = s.row(y);
        for (int x = 0; x < h.w; ++x) {
            const float dx = (h.wrap(x + 1, y) - h.wrap(x - 1, y)) * 0.5f * strength;
            const float dy = (h.wrap(x, y + 1) - h.wrap(x, y - 1)) * 0.5f * strength;
            // normal (-dx, -dy, 1) normalised
            const float inv = 1.f / std::sqrt(dx * dx + dy * dy + 1.f);
            out[x] = ((-dx * lx - dy * ly + lz) * inv - flat) / (1.f - flat);
        }
    }
    return s;
}

// Greyscale picture from a field of 0 .. 1.
QImage grey(const Field& v) {
    QImage img(v.w, v.h, QImage::Format_Grayscale8);
    for (int y = 0; y < v.h; ++y) {
        uchar* out = img.scanLine(y);
        const float* in = v.row(y);
        for (int x = 0; x < v.w; ++x)
            out[x] = uchar(toByte(in[x]));
    }
    return img;
}

// A tinted picture: brightness 0 .. 1 times the material's colour, plus a little colour noise.
QImage tinted(const Field& v, QColor tint, const Field* hueNoise = nullptr, float hueAmount = 0.f) {
    QImage img(v.w, v.h, QImage::Format_RGB32);
    const float r = tint.redF(), g = tint.greenF(), b = tint.blueF();
    for (int y = 0; y < v.h; ++y) {
        auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
        const float* in = v.row(y);
        const float* hn = hueNoise ? hueNoise->row(y) : nullptr;
        for (int x = 0; x < v.w; ++x) {
            const float k = hn ? hueAmount * hn[x] : 0.f;
            const float l = in[x];
            out[x] = qRgb(toByte(l * r * (1 + k)), toByte(l * g), toByte(l * b * (1 - k)));
        }
    }
    return img;
}

// Scales a field to the given mean and standard deviation.
void setStats(Field& f, float mean, float deviation) {
    f.standardize();
    for (float& v : f.v)
        v = mean + deviation * v;
}

// Adds a short, slightly bent fibre to `f` (wrapping around the edges).
void addFibre(Field& f, Rng& rng, float cx, float cy, float length, float width, float amount) {
    const float a = float(rng.range(0, kPi)), bend = float(rng.range(-0.02, 0.02));
    const int steps = int(length * 1.5f);
    float x = cx, y = cy, dir = a;
    for (int i = 0; i < steps; ++i) {
        dir += bend;
        x += std::cos(dir) * 0.66f;
        y += std::sin(dir) * 0.66f;
        const float ends = std::sin(kPi * float(i) / float(steps));
        const int r = int(std::ceil(width));
        for (int j = -r; j <= r; ++j)
            for (int k = -r; k <= r; ++k) {
                const float d2 = float(j * j + k * k) / (width * width + 0.01f);
                if (d2 > 1.f) continue;
                const int px = int(std::lround(x)) + k, py = int(std::lround(y)) + j;
                const int wx = ((px % f.w) + f.w) % f.w, wy = ((py % f.h) + f.h) % f.h;
                f.at(wx, wy) += amount * ends * (1.f - d2) * 0.66f / 1.5f;
            }
    }
}

// Paper relief: rounded bumps of about `bumpCells` across the picture over a softer undulation.
Field paperHeight(int bumpCells, float bumpWeight, float undulation, std::uint32_t seed) {
    Field bumps = cellular(N, N, bumpCells, seed);
    // 1 - F1 gives domes; a second, finer layer breaks their regularity.
    const Field fine = cellular(N, N, bumpCells * 2 + 7, seed + 1);
    const Field soft = fbm(N, N, bumpCells / 4, 4, 0.55f, seed + 2);
    const Field grit = fbm(N, N, 256, 2, 0.5f, seed + 3);
    Field h(N, N);
    for (std::size_t i = 0; i < h.v.size(); ++i) {
        const float dome = 1.f - std::min(1.f, bumps.v[i]);
        const float fdome = 1.f - std::min(1.f, fine.v[i]);
        h.v[i] =
            bumpWeight * (dome * dome + 0.45f * fdome * fdome) + undulation * soft.v[i] + 0.05f * grit.v[i];
    }
    blurWrap(h, 1, 2);
    return h;
}

QImage canvasOrFabric(bool twill) {
    // Threads: period P pixels; plain weave alternates over/under at every crossing, a 2/2 twill
    // shifts the pattern by one thread per row, which draws the diagonal ribs of cloth.
    const int period = twill ? 4 : 8; // pixels per thread, dividing 1024
    const int T = N / period;
    const float Pf = float(period);
    Rng rng(twill ? 606 : 101);
    std::vector<float> warpTone(static_cast<std::size_t>(T)), weftTone(static_cast<std::size_t>(T));
    for (int i = 0; i < T; ++i) {
        warpTone[std::size_t(i)] = float(rng.range(-1, 1));
        weftTone[std::size_t(i)] = float(rng.range(-1, 1));
    }
    // Slubs: slow thickness and tone changes along each thread; a gentle wander of the threads.
    const Field slub = fbm(N, N, 16, 3, 0.5f, twill ? 607 : 102);
    const Field wanderX = fbm(N, N, 8, 2, 0.5f, twill ? 608 : 103);
    const Field wanderY = fbm(N, N, 8, 2, 0.5f, twill ? 609 : 104);
    const Field fibre = fbm(N, N, 256, 2, 0.5f, twill ? 610 : 105);
    const Field mottle = fbm(N, N, 4, 4, 0.5f, twill ? 611 : 106);
    const float wander = twill ? 0.35f : 0.8f;

    // Each thread undulates over and under the crossing threads; where both lie, the higher shows.
    const float cycle = twill ? 4.f : 2.f; // crossings per over-under cycle
    const float k = 2.f * float(kPi) / cycle;
    const float shift = twill ? 0.5f : 0.f;
    auto profile = [](float f, float width) {
        const float c = (f - 0.5f) / (0.5f * width);
        return std::abs(c) >= 1.f ? 0.f : std::sqrt(1.f - c * c);
    };
    Field h(N, N), tone(N, N);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            const float u = float(x) + wander * wanderX.at(x, y), v = float(y) + wander * wanderY.at(x, y);
            const float gu = u / Pf, gv = v / Pf;
            const int i = ((int(std::floor(gu)) % T) + T) % T, j = ((int(std::floor(gv)) % T) + T) % T;
            const float fu = gu - std::floor(gu), fv = gv - std::floor(gv);
            const float width = 0.87f + 0.03f * slub.at(x, y);
            const float overWarp = 0.5f + 0.5f * std::cos(k * (gv - 0.5f + float(i) - shift));
            const float overWeft = 0.5f - 0.5f * std::cos(k * (gu - 0.5f + float(j) - shift));
            const float pw = profile(fu, width), pf = profile(fv, width);
            const float hw = pw * (0.3f + 0.7f * overWarp), hf = pf * (0.3f + 0.7f * overWeft);
            const bool warpShows = hw >= hf;
            h.at(x, y) = std::max(hw, hf);
            const float thread = warpShows ? warpTone[std::size_t(i)] : weftTone[std::size_t(j)];
            const float round = warpShows ? pw : pf;
            tone.at(x, y) = 0.035f * thread + 0.008f * slub.at(x, y) + 0.03f * fibre.at(x, y) +
                            0.004f * mottle.at(x, y) - 0.3f * (1.f - round) * (1.f - round);
        }
    }
    const Field s = shade(h, twill ? 1.2f : 1.6f);
    Field v(N, N);
    for (std::size_t k = 0; k < v.v.size(); ++k)
        v.v[k] = clamp01((twill ? 0.66f : 0.8f) + tone.v[k] + 0.18f * s.v[k]);
    return twill ? tinted(v, QColor(226, 228, 234)) : tinted(v, QColor(236, 228, 210));
}

QImage paper() {
    Rng rng(202);
    Field f = fbm(N, N, 4, 5, 0.55f, 203);
    for (float& x : f.v)
        x *= 0.012f;
    // Fibres: many faint, some a touch lighter than the sheet, some darker.
    for (int i = 0; i < 12000; ++i)
        addFibre(f, rng, float(rng.range(0, N)), float(rng.range(0, N)), float(rng.range(6, 34)),
                 float(rng.range(0.4, 1.2)), float(rng.range(-0.08, 0.06)));
    const Field h = paperHeight(160, 0.25f, 0.08f, 204);
    const Field s = shade(h, 2.5f);
    const Field speck = fbm(N, N, 400, 1, 0.5f, 205);
    Field v(N, N);
    for (std::size_t k = 0; k < v.v.size(); ++k)
        v.v[k] = clamp01(0.9f + f.v[k] + 0.07f * s.v[k] + 0.012f * speck.v[k]);
    return tinted(v, QColor(255, 252, 244));
}

QImage impasto() {
    // Thick white paint: strokes of a loaded brush, each leaving bristle ridges and a raised
    // rim, laid over one another.
    Rng rng(303);
    Field h = fbm(N, N, 8, 3, 0.5f, 304);
    for (float& x : h.v)
        x *= 0.3f;
    const Field bristleNoise = fbm(N, N, 64, 2, 0.5f, 305);
    for (int s = 0; s < 1000; ++s) {
        const float cx = float(rng.range(0, N)), cy = float(rng.range(0, N));
        const float angle = float(rng.range(0, kPi));
        const float len = float(rng.range(60, 200)), wid = float(rng.range(20, 60));
        const float bristles = wid / float(rng.range(4.0, 9.0));
        const float ridgeAmp = float(rng.range(0.03, 0.12));
        const float level = float(rng.range(0.6, 1.4));
        const float phase = float(rng.range(0, 2 * kPi));
        const float ca = std::cos(angle), sa = std::sin(angle);
        const int r = int(std::ceil(0.5f * std::hypot(len, wid))) + 2;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const float along = dx * ca + dy * sa, across = -dx * sa + dy * ca;
                const float ta = along / (0.5f * len), tc = across / (0.5f * wid);
                if (std::abs(ta) > 1.f || std::abs(tc) > 1.f) continue;
                // Coverage: full in the body, ragged where the brush lifts off.
                const int px = ((int(cx) + dx) % N + N) % N, py = ((int(cy) + dy) % N + N) % N;
                const float rag = 0.12f * bristleNoise.at(px, py);
                const float cover = smoothstep(1.f, 0.82f, std::abs(tc) + rag) *
                                    smoothstep(1.f, 0.7f, ta + rag) * smoothstep(-1.f, -0.9f, ta);
                if (cover <= 0.f) continue;
                const float ridges =
                    ridgeAmp * std::sin(tc * bristles * float(kPi) + phase + 0.8f * bristleNoise.at(px, py));
                // Paint piles up at the stroke's end and its sides.
                const float pile =
                    0.35f * smoothstep(0.5f, 0.95f, ta) + 0.2f * smoothstep(0.6f, 0.95f, std::abs(tc));
                const float top = level + ridges + pile + 0.25f * (1.f - tc * tc);
                float& cell = h.at(px, py);
                cell = lerp(cell, top, cover);
            }
    }
    const Field s = shade(h, 3.0f);
    Field v(N, N);
    for (std::size_t k = 0; k < v.v.size(); ++k)
        v.v[k] = clamp01(0.8f + 0.2f * s.v[k]);
    return tinted(v, QColor(250, 246, 236));
}

QImage watercolorPaper(bool rough) {
    // Cold-pressed: medium tooth. Rough: bigger, deeper bumps and faint pigment granulation.
    const Field h = rough ? paperHeight(70, 1.0f, 0.25f, 401) : paperHeight(110, 1.0f, 0.2f, 501);
    const Field s = shade(h, rough ? 5.0f : 4.0f);
    const Field blotch = fbm(N, N, 3, 4, 0.5f, rough ? 402 : 502);
    const Field gran = fbm(N, N, 180, 2, 0.5f, rough ? 403 : 503);
    Field v(N, N);
    for (std::size_t k = 0; k < v.v.size(); ++k)
        v.v[k] = s.v[k] +
                 (rough ? 0.12f * blotch.v[k] + 0.06f * gran.v[k] : 0.04f * blotch.v[k] + 0.02f * gran.v[k]);
    if (rough) {
        setStats(v, 0.8f, 0.07f);
        for (float& x : v.v)
            x = clamp01(x);
        return tinted(v, QColor(255, 252, 246));
    }
    setStats(v, 0.5f, 0.1f); // mean near mid-grey: the watercolour effect reads it as light and shade
    for (float& x : v.v)
        x = clamp01(x);
    return grey(v);
}

QImage cardboard() {
    Rng rng(707);
    Field f = fbm(N, N, 6, 5, 0.55f, 708);
    for (float& x : f.v)
        x *= 0.015f;
    for (int i = 0; i < 14000; ++i)
        addFibre(f, rng, float(rng.range(0, N)), float(rng.range(0, N)), float(rng.range(5, 22)),
                 float(rng.range(0.5, 1.2)), float(rng.range(-0.12, 0.09)));
    // Dark flecks of recycled pulp.
    for (int i = 0; i < 900; ++i) {
        const int cx = rng.below(N), cy = rng.below(N);
        const float rad = float(rng.range(0.6, 2.2)), depth = float(rng.range(0.1, 0.35));
        const int r = int(std::ceil(rad));
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const float d = std::hypot(float(dx), float(dy)) / rad;
                if (d < 1.f) f.at((cx + dx + N) % N, (cy + dy + N) % N) -= depth * (1.f - d * d);
            }
    }
    // The flutes underneath show through as faint vertical bands (32 across the tile).
    const Field h = paperHeight(200, 0.2f, 0.05f, 709);
    const Field s = shade(h, 2.f);
    const Field hue = fbm(N, N, 4, 3, 0.5f, 710);
    Field v(N, N);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            const float flute = 0.025f * std::cos(2.f * float(kPi) * float(x) / 32.f);
            v.at(x, y) = clamp01(0.78f + f.at(x, y) + flute + 0.03f * s.at(x, y));
        }
    return tinted(v, QColor(214, 176, 128), &hue, 0.015f);
}

} // namespace

QImage watercolorTexture() {
    return watercolorPaper(false);
}

QImage materialTexture(const QString& name) {
    if (name == QLatin1String("Canvas")) return canvasOrFabric(false);
    if (name == QLatin1String("Paper")) return paper();
    if (name == QLatin1String("Impasto")) return impasto();
    if (name == QLatin1String("watercolor")) return watercolorPaper(true);
    if (name == QLatin1String("cardboard")) return cardboard();
    if (name == QLatin1String("fabric")) return canvasOrFabric(true);
    return QImage();
}

} // namespace gen
