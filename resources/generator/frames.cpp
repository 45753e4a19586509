// Decorative frames. A frame is a moulding: a profile across the border (height and material as a
// function of the depth from the outer edge) swept along the four sides and mitred at the corners,
// with carved ornaments that repeat along each side. Heights are shaded with a light from the top
// left (diffuse, a gloss highlight for metal leaf, darker recesses). The border is opaque, the
// hole in the middle a fully transparent rectangle, which is what the frame tool looks for.
#include "noise.h"
#include "pictures.h"

#include <cmath>

namespace gen {

namespace {

struct Rgb {
    float r, g, b;
};
inline Rgb mix(Rgb a, Rgb b, float t) {
    return {lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t)};
}
inline Rgb scale(Rgb a, float k) {
    return {a.r * k, a.g * k, a.b * k};
}

// What the profile says about one point of the border.
struct Surface {
    float h = 0; // height in pixels
    Rgb albedo{0, 0, 0};
    float gloss = 0; // 0 matt .. 1 polished metal
    float shininess = 40;
};

// A point of the border in the moulding's own terms.
struct Place {
    float u;     // 0 at the outer edge .. 1 at the hole
    float d;     // the same in pixels
    float s;     // pixels along the side, from its middle
    float width; // the border's width on this side
    int side;    // 0 top, 1 right, 2 bottom, 3 left
    float x, y;  // the pixel itself, for what is not cut along the sides
};

// Fast bilinear lookup in a tileable 1024 x 1024 field.
inline float tex(const Field& f, float x, float y) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int x0 = int(fx) & 1023, y0 = int(fy) & 1023, x1 = (x0 + 1) & 1023, y1 = (y0 + 1) & 1023;
    const float tx = x - fx, ty = y - fy;
    const float* r0 = f.row(y0);
    const float* r1 = f.row(y1);
    return lerp(lerp(r0[x0], r0[x1], tx), lerp(r1[x0], r1[x1], tx), ty);
}

struct Noises {
    Field a = fbm(1024, 1024, 8, 5, 0.55f, 9001);
    Field b = fbm(1024, 1024, 32, 3, 0.5f, 9002);
    Field fine = fbm(1024, 1024, 256, 2, 0.5f, 9003);
};

// Wood grain along the side: growth rings bent by slow noise, with fine fibres. 0 .. 1.
float woodGrain(const Noises& n, float along, float across, float ringPeriod, float seed) {
    const float warp = 16.f * tex(n.a, along / 50.f + seed, across / 24.f) +
                       4.f * tex(n.b, along / 20.f + seed, across / 8.f);
    const float rings = 0.5f + 0.5f * std::sin((across + warp) * 2.f * float(kPi) / ringPeriod);
    const float fibre = tex(n.b, along / 30.f + seed * 3.f, across * 1.2f);
    return clamp01(0.55f * rings * rings + 0.3f * (0.5f + 0.25f * fibre) +
                   0.15f * (0.5f + 0.3f * tex(n.fine, along / 4.f, across)));
}

// A rounded bump over t in 0 .. 1 (a half cylinder).
inline float dome(float t) {
    const float c = 2.f * t - 1.f;
    return std::sqrt(std::max(0.f, 1.f - c * c));
}
inline float band(float u, float a, float b) {
    return (u - a) / (b - a);
}

struct Light {
    float ambient = 0.35f, diffuse = 0.75f, specular = 0.9f;
    Rgb specColor{1, 1, 1};
    float cavity = 0.6f; // darkening of recesses
};

// Sweeps `profile` around a W x H frame whose hole is the rectangle inside the given borders.
template <class Profile>
QImage renderFrame(int W, int H, int top, int right, int bottom, int left, const Light& light,
                   Profile profile) {
    Field height(W, H);
    std::vector<Rgb> albedo(std::size_t(W) * H);
    std::vector<float> gloss(std::size_t(W) * H), shin(std::size_t(W) * H);
    std::vector<unsigned char> inHole(std::size_t(W) * H, 0);
    const float bw[4] = {float(top), float(right), float(bottom), float(left)};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = std::size_t(y) * W + x;
            const float depth[4] = {float(y) + 0.5f, float(W - x) - 0.5f, float(H - y) - 0.5f,
                                    float(x) + 0.5f};
            int side = 0;
            float u = depth[0] / bw[0];
            for (int k = 1; k < 4; ++k)
                if (depth[k] / bw[k] < u) u = depth[k] / bw[k], side = k;
            if (x >= left && x < W - right && y >= top && y < H - bottom) {
                inHole[i] = 1;
                continue;
            }
            const float s =
                (side == 0 || side == 2) ? float(x) + 0.5f - W * 0.5f : float(y) + 0.5f - H * 0.5f;
            const Surface srf =
                profile(Place{std::min(u, 1.f), depth[side], s, bw[side], side, float(x), float(y)});
            height.v[i] = srf.h;
            albedo[i] = srf.albedo;
            gloss[i] = srf.gloss;
            shin[i] = srf.shininess;
        }
    // Recesses: how far a point lies below its surroundings.
    Field around = height;
    blurWrap(around, 6, 2);

    const float lx = -0.45f, ly = -0.55f, lz = 0.70f; // towards the light
    const float hx = lx, hy = ly, hz = lz + 1.f;      // half vector with the viewer straight above
    const float hn = 1.f / std::sqrt(hx * hx + hy * hy + hz * hz);
    QImage img(W, H, QImage::Format_ARGB32);
    for (int y = 0; y < H; ++y) {
        auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < W; ++x) {
            const std::size_t i = std::size_t(y) * W + x;
            if (inHole[i]) {
                out[x] = 0;
                continue;
            }
            auto h = [&](int xx, int yy) {
                xx = std::clamp(xx, 0, W - 1);
                yy = std::clamp(yy, 0, H - 1);
                const std::size_t j = std::size_t(yy) * W + xx;
                return inHole[j] ? height.v[i] : height.v[j];
            };
            const float dx = 0.5f * (h(x + 1, y) - h(x - 1, y)), dy = 0.5f * (h(x, y + 1) - h(x, y - 1));
            const float inv = 1.f / std::sqrt(dx * dx + dy * dy + 1.f);
            const float nx = -dx * inv, ny = -dy * inv, nz = inv;
            const float diff = std::max(0.f, nx * lx + ny * ly + nz * lz);
            const float nh = std::max(0.f, (nx * hx + ny * hy + nz * hz) * hn);
            const float highlight = gloss[i] * std::pow(nh, shin[i]);
            const float cav = clamp01((around.v[i] - height.v[i]) / 12.f);
            const float lit = (light.ambient + light.diffuse * diff) * (1.f - light.cavity * cav);
            const Rgb a = albedo[i];
            out[x] = qRgba(toByte(a.r * lit + light.specular * highlight * light.specColor.r),
                           toByte(a.g * lit + light.specular * highlight * light.specColor.g),
                           toByte(a.b * lit + light.specular * highlight * light.specColor.b), 255);
        }
    }
    return img;
}

// Repeating motif coordinates: q in -0.5 .. 0.5 across one period along the side.
inline float motif(float s, float period) {
    const float p = s / period + 0.5f;
    return p - std::floor(p) - 0.5f;
}

// ---- 1: carved walnut with a gilt sight edge ----

QImage carvedWalnut() {
    const Noises n;
    const Rgb walnut{0.40f, 0.25f, 0.14f}, walnutDark{0.20f, 0.11f, 0.06f}, gilt{0.80f, 0.63f, 0.30f};
    Light light;
    light.specColor = {1.f, 0.85f, 0.6f};
    return renderFrame(2225, 2196, 300, 300, 300, 300, light, [&](const Place& p) {
        Surface s;
        const float u = p.u;
        const float grain = woodGrain(n, p.s, p.d + 31.f * float(p.side), 9.f, float(p.side) * 17.f);
        s.albedo = mix(walnutDark, walnut, 0.35f + 0.65f * grain);
        s.gloss = 0.12f;
        s.shininess = 20;
        if (u < 0.06f) { // outer bead
            s.h = 40.f + 18.f * dome(band(u, 0, 0.06f));
        } else if (u < 0.16f) { // cove
            s.h = 46.f - 22.f * std::sin(float(kPi) * band(u, 0.06f, 0.16f));
        } else if (u < 0.60f) { // carved band: a run of leaves, each pointing along the side
            const float v = band(u, 0.16f, 0.60f), q = motif(p.s, 150.f);
            const float t = q + 0.5f, ly = v - 0.5f; // base .. tip, across the band
            const float halfWidth = 0.4f * std::pow(std::sin(float(kPi) * std::pow(t, 0.65f)), 0.8f) *
                                    (1.f - 0.14f * std::abs(std::sin(4.5f * float(kPi) * t)));
            float h = 22.f + 2.f * tex(n.fine, p.s / 2.f, p.d / 2.f); // punched background
            bool carved = false;
            if (std::abs(ly) < halfWidth) {
                carved = true;
                const float lift = std::sqrt(1.f - (ly / halfWidth) * (ly / halfWidth));
                const float midrib = std::exp(-ly * ly / 0.0006f);
                const float sideVein =
                    std::exp(-std::pow(std::sin(float(kPi) * (3.f * t - 5.f * std::abs(ly))), 2.f) / 0.04f);
                h = 28.f + 24.f * lift * (0.55f + 0.45f * t) - 5.f * midrib * lift - 2.5f * sideVein * lift;
            }
            // A berry where each leaf springs from the last.
            const float bq = (std::abs(q) - 0.5f) * 150.f, bv = ly * (0.44f * p.width);
            const float br = std::sqrt(bq * bq + bv * bv);
            if (br < 13.f) {
                h = std::max(h, 30.f + 18.f * std::sqrt(1.f - (br / 13.f) * (br / 13.f)));
                carved = true;
            }
            if (!carved) s.albedo = scale(s.albedo, 0.7f);
            s.h = h;
        } else if (u < 0.66f) { // fillet
            s.h = 42.f;
        } else if (u < 0.80f) { // bead and reel
            const float v = band(u, 0.66f, 0.80f), q = motif(p.s, 42.f);
            const float bx = q / 0.33f, by = (v - 0.5f) / 0.42f, bead = bx * bx + by * by;
            const float rx = (std::abs(q) - 0.44f) / 0.05f, reel = rx * rx + by * by * 1.6f;
            float h = 34.f;
            if (bead < 1.f)
                h = 36.f + 13.f * std::sqrt(1.f - bead);
            else if (reel < 1.f)
                h = 36.f + 8.f * std::sqrt(1.f - reel);
            s.h = h;
        } else if (u < 0.93f) { // sight slope
            s.h = 40.f - 26.f * band(u, 0.80f, 0.93f);
        } else { // gilt sight edge
            s.h = 14.f + 6.f * dome(band(u, 0.93f, 1.f)) - 10.f * band(u, 0.93f, 1.f);
            s.albedo = mix(gilt, scale(gilt, 0.6f), 0.3f + 0.3f * tex(n.b, p.s / 8.f, p.d));
            s.gloss = 0.8f;
            s.shininess = 30;
        }
        return s;
    });
}

// ---- 2: gilded moulding (the default frame) ----

QImage gildedMoulding() {
    const Noises n;
    const Rgb gold{0.93f, 0.73f, 0.34f}, antique{0.46f, 0.31f, 0.12f}, bole{0.55f, 0.22f, 0.12f};
    Light light;
    light.ambient = 0.3f;
    light.specColor = {1.f, 0.88f, 0.55f};
    light.cavity = 0.8f;
    return renderFrame(2244, 2424, 320, 300, 320, 300, light, [&](const Place& p) {
        Surface s;
        const float u = p.u;
        // Leaf worn through to the red bole here and there, and dulled with age.
        const float wear = tex(n.a, p.s / 40.f + float(p.side) * 100.f, p.d / 40.f);
        const float tone = 0.5f + 0.25f * tex(n.b, p.s / 6.f, p.d / 6.f);
        s.albedo = mix(mix(antique, gold, 0.55f + 0.45f * tone), bole, smoothstep(1.6f, 2.2f, wear) * 0.6f);
        s.gloss = 0.9f;
        s.shininess = 28;
        if (u < 0.05f) { // outer edge
            s.h = 50.f + 6.f * dome(band(u, 0, 0.05f));
        } else if (u < 0.25f) { // big torus
            s.h = 52.f + 44.f * std::sin(float(kPi) * band(u, 0.05f, 0.25f));
        } else if (u < 0.31f) { // fillet
            s.h = 62.f;
        } else if (u < 0.55f) { // egg and dart
            const float v = band(u, 0.31f, 0.55f), q = motif(p.s, 74.f);
            const float ex = q / 0.33f, ey = (v - 0.5f) / 0.38f;
            const float e = ex * ex + ey * ey * (ey > 0 ? 1.f : 0.75f);
            float h = 44.f;
            if (e < 1.f)
                h = 48.f + 24.f * std::sqrt(1.f - e);
            else if (e < 1.35f)
                h = 56.f - 10.f * band(e, 1.f, 1.35f);            // the egg's shell
            const float dq = std::abs(std::abs(q) - 0.5f) * 74.f; // the dart between the eggs
            const float dartWidth = 6.f * (1.f - v);
            if (dq < dartWidth && v > 0.1f && v < 0.9f) h = std::max(h, 50.f + 14.f * (1.f - dq / dartWidth));
            s.h = h;
            s.albedo = mix(s.albedo, antique, e > 1.35f && dq > dartWidth ? 0.5f : 0.f);
        } else if (u < 0.62f) { // beads
            const float v = band(u, 0.55f, 0.62f), q = motif(p.s, 22.f);
            const float r = std::sqrt(q * q * 4.f + (v - 0.5f) * (v - 0.5f) * 4.f);
            s.h = 46.f + 12.f * std::sqrt(std::max(0.f, 1.f - r * r));
        } else if (u < 0.85f) { // scotia, a hollow with a sanded finish
            s.h = 46.f - 20.f * std::sin(float(kPi) * band(u, 0.62f, 0.85f)) + 0.25f * tex(n.fine, p.s, p.d);
            s.gloss = 0.5f;
        } else if (u < 0.95f) { // rope twist
            const float v = band(u, 0.85f, 0.95f);
            const float twist = 0.5f + 0.5f * std::sin(2.f * float(kPi) * (p.s / 16.f + v * 1.2f));
            s.h = 30.f + 12.f * dome(v) * (0.55f + 0.45f * twist);
        } else { // sight edge
            s.h = 28.f - 20.f * band(u, 0.95f, 1.f);
        }
        return s;
    });
}

// ---- 3: simple black ----

QImage simpleBlack() {
    const Noises n;
    Light light;
    light.ambient = 0.5f;
    light.diffuse = 0.6f;
    light.specular = 0.5f;
    return renderFrame(1122, 1212, 86, 86, 86, 86, light, [&](const Place& p) {
        Surface s;
        const float u = p.u;
        const float grain = woodGrain(n, p.s, p.d, 7.f, float(p.side) * 11.f); // wood under thin paint
        s.albedo = Rgb{0.055f, 0.055f, 0.06f};
        s.albedo = scale(s.albedo, 0.9f + 0.2f * grain);
        s.gloss = 0.35f;
        s.shininess = 18;
        if (u < 0.16f)
            s.h = 20.f + 10.f * std::sin(0.5f * float(kPi) * band(u, 0, 0.16f));
        else if (u < 0.80f)
            s.h = 30.f + 1.5f * dome(band(u, 0.16f, 0.8f));
        else if (u < 0.86f)
            s.h = 30.f - 8.f * band(u, 0.8f, 0.86f);
        else
            s.h = 22.f - 12.f * band(u, 0.86f, 1.f);
        return s;
    });
}

// ---- 4: white mat with a bevelled window in a slim maple frame ----

QImage whiteMat() {
    const Noises n;
    Light light;
    light.ambient = 0.62f;
    light.diffuse = 0.48f;
    light.specular = 0.2f;
    light.cavity = 0.3f;
    constexpr float kWood = 38.f, kBevel = 8.f;
    return renderFrame(816, 1456, 148, 148, 148, 148, light, [&](const Place& p) {
        Surface s;
        const float d = p.d;
        if (d < kWood) { // slim maple moulding
            const float grain = woodGrain(n, p.s, d, 6.f, float(p.side) * 7.f);
            s.albedo = mix(Rgb{0.62f, 0.47f, 0.30f}, Rgb{0.86f, 0.72f, 0.52f}, grain);
            s.h = 30.f + 10.f * std::sin(float(kPi) * 0.5f + float(kPi) * 0.5f * (d / kWood)) +
                  6.f * dome(d / kWood);
            s.gloss = 0.25f;
            s.shininess = 25;
            return s;
        }
        const float paper =
            0.012f * tex(n.fine, p.x / 1.5f, p.y / 1.5f) + 0.006f * tex(n.b, p.x / 4.f, p.y / 4.f);
        const float inner = p.width - d; // pixels to the window
        if (inner > kBevel) {            // mat face, in the moulding's shadow near the wood on the lit sides
            float shadow = 1.f;
            if (p.side == 0 || p.side == 3)
                shadow = 1.f - 0.25f * smoothstep(14.f, 0.f, d - kWood);
            else
                shadow = 1.f - 0.06f * smoothstep(4.f, 0.f, d - kWood);
            s.albedo = scale(Rgb{0.95f, 0.94f, 0.91f}, (1.f + paper) * shadow);
            s.h = 10.f;
        } else { // the bevel: a 45 degree cut into the white core, sloping down to the window
            s.albedo = scale(Rgb{0.99f, 0.985f, 0.97f}, 1.f + paper * 0.5f);
            s.h = 10.f * inner / kBevel;
        }
        s.gloss = 0.f;
        return s;
    });
}

// ---- 5: natural oak with a gold slip ----

QImage oakWithSlip() {
    const Noises n;
    Light light;
    light.ambient = 0.4f;
    light.specColor = {1.f, 0.9f, 0.65f};
    return renderFrame(2260, 3000, 230, 230, 230, 230, light, [&](const Place& p) {
        Surface s;
        const float u = p.u;
        const float grain =
            woodGrain(n, p.s * 0.7f, p.d + 57.f * float(p.side), 14.f, 3.f + float(p.side) * 13.f);
        // Oak's medullary rays: short pale flecks along the grain.
        const float ray = smoothstep(1.2f, 1.8f, tex(n.b, p.s / 12.f + 400.f * float(p.side), p.d / 1.5f));
        s.albedo = mix(Rgb{0.50f, 0.35f, 0.19f}, Rgb{0.80f, 0.64f, 0.42f}, grain);
        s.albedo = mix(s.albedo, Rgb{0.88f, 0.76f, 0.56f}, ray * 0.6f);
        s.gloss = 0.15f;
        s.shininess = 20;
        if (u < 0.07f)
            s.h = 30.f + 18.f * std::sin(0.5f * float(kPi) * band(u, 0, 0.07f)); // chamfer
        else if (u < 0.20f)
            s.h = 48.f;
        else if (u < 0.78f)
            s.h = 48.f - 14.f * std::sin(float(kPi) * band(u, 0.2f, 0.78f)); // scoop
        else if (u < 0.84f)
            s.h = 48.f - 20.f * band(u, 0.78f, 0.84f);
        else { // gold slip with a bead
            const float v = band(u, 0.84f, 1.f);
            s.h = 24.f + 10.f * dome(std::min(1.f, v / 0.45f)) * (v < 0.45f ? 1.f : 0.f) + 8.f * (1.f - v);
            s.albedo = mix(Rgb{0.55f, 0.42f, 0.18f}, Rgb{0.90f, 0.74f, 0.38f},
                           0.6f + 0.2f * tex(n.b, p.s / 5.f, p.d));
            s.gloss = 0.85f;
            s.shininess = 30;
        }
        return s;
    });
}

// ---- 6: pewter-grey silver with beads ----

QImage silverBeaded() {
    const Noises n;
    Light light;
    light.ambient = 0.32f;
    light.specColor = {0.95f, 0.97f, 1.f};
    light.cavity = 0.75f;
    return renderFrame(1100, 1100, 150, 150, 150, 150, light, [&](const Place& p) {
        Surface s;
        const float u = p.u;
        const float brushed = 0.04f * tex(n.fine, p.s / 12.f, p.d * 1.5f);
        const float tarnish = smoothstep(0.5f, 2.f, tex(n.a, p.s / 30.f + 300.f * float(p.side), p.d / 30.f));
        s.albedo = mix(Rgb{0.74f + brushed, 0.75f + brushed, 0.77f + brushed}, Rgb{0.42f, 0.40f, 0.36f},
                       0.45f * tarnish);
        s.gloss = 0.8f;
        s.shininess = 36;
        if (u < 0.08f)
            s.h = 30.f + 10.f * dome(band(u, 0, 0.08f));
        else if (u < 0.45f)
            s.h = 34.f + 30.f * std::sin(float(kPi) * band(u, 0.08f, 0.45f));
        else if (u < 0.52f)
            s.h = 34.f;
        else if (u < 0.66f) { // beads
            const float v = band(u, 0.52f, 0.66f), q = motif(p.s, 20.f);
            const float r = std::sqrt(q * q * 4.f + (v - 0.5f) * (v - 0.5f) * 4.f);
            s.h = 30.f + 11.f * std::sqrt(std::max(0.f, 1.f - r * r));
            if (r >= 1.f) s.albedo = mix(s.albedo, Rgb{0.35f, 0.34f, 0.31f}, 0.5f);
        } else if (u < 0.90f)
            s.h = 32.f - 8.f * std::sin(float(kPi) * band(u, 0.66f, 0.9f));
        else
            s.h = 30.f - 18.f * band(u, 0.9f, 1.f);
        return s;
    });
}

} // namespace

QImage frame(int index) {
    switch (index) {
    case 1:
        return carvedWalnut();
    case 2:
        return gildedMoulding();
    case 3:
        return simpleBlack();
    case 4:
        return whiteMat();
    case 5:
        return oakWithSlip();
    case 6:
        return silverBeaded();
    default:
        return QImage();
    }
}

} // namespace gen
