// What the raster sources share on top of the premultiplied byte maths: the blend modes per pixel,
// the stamp span and the four-channel float vector used by the resamplers. Internal to the raster
// module.
#pragma once

#include "core/pixel.h"
#include "core/premultiplied.h"
#include "core/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Forces inlining of the per-pixel helpers into the span loops (the compiler's cost model
// sometimes keeps a sampler out of line, which costs a third of a stamp draw).
#if defined(__GNUC__)
#define PICTAVO_INLINE __attribute__((always_inline)) inline
#else
#define PICTAVO_INLINE inline
#endif

namespace pictavo::raster {

using u32 = std::uint32_t;

inline u32 channel(u32 p, int shift) {
    return (p >> shift) & 255u;
}
inline u32 pack(u32 a, u32 r, u32 g, u32 b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Result of a separable blend mode from the per-channel numerator (in 255 x 255 units) of
// "f(Sc, Dc) + Sc (1 - Da) + Dc (1 - Sa)"; alpha is the usual Sa + Da - Sa Da.
template <class F> inline u32 separable(u32 s, u32 d, F f) {
    const int sa = int(s >> 24), da = int(d >> 24);
    const int a = sa + da - int(div255(u32(sa * da)));
    u32 out = u32(a) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const int sc = int(channel(s, shift)), dc = int(channel(d, shift));
        const int num = f(sc, dc, sa, da) + sc * (255 - da) + dc * (255 - sa);
        const int c = std::min(int(div255(u32(std::clamp(num, 0, 255 * 255)))), a);
        out |= u32(c) << shift;
    }
    return out;
}

// The non-separable "color" mode: SetLum(Cs, Lum(Cb)) with ClipColor, in premultiplied form
// (every term scaled by Sa Da), then composited like the separable modes.
inline u32 colorBlend(u32 s, u32 d) {
    const u32 sa8 = s >> 24, da8 = d >> 24;
    if (sa8 == 0) return d;
    if (da8 == 0) return s;
    const float sa = sa8 / 255.0f, da = da8 / 255.0f;
    const float sr = channel(s, 16) / 255.0f, sg = channel(s, 8) / 255.0f, sb = channel(s, 0) / 255.0f;
    const float dr = channel(d, 16) / 255.0f, dg = channel(d, 8) / 255.0f, db = channel(d, 0) / 255.0f;
    // Source colour scaled by Da and backdrop luminosity scaled by Sa: both now carry Sa Da.
    const float lumD = (0.3f * dr + 0.59f * dg + 0.11f * db) * sa;
    float r = sr * da, g = sg * da, b = sb * da;
    const float delta = lumD - (0.3f * r + 0.59f * g + 0.11f * b);
    r += delta;
    g += delta;
    b += delta;
    // ClipColor into [0, Sa Da] keeping the luminosity.
    const float alpha = sa * da;
    const float l = 0.3f * r + 0.59f * g + 0.11f * b;
    const float n = std::min({r, g, b}), x = std::max({r, g, b});
    if (n < 0.0f) {
        const float k = l / (l - n);
        r = l + (r - l) * k;
        g = l + (g - l) * k;
        b = l + (b - l) * k;
    }
    if (x > alpha) {
        const float k = (alpha - l) / (x - l);
        r = l + (r - l) * k;
        g = l + (g - l) * k;
        b = l + (b - l) * k;
    }
    const float a = sa + da - alpha;
    auto out = [&](float blended, float sc, float dc) {
        const float v = blended + sc * (1.0f - da) + dc * (1.0f - sa);
        return u32(std::clamp(v, 0.0f, a) * 255.0f + 0.5f);
    };
    const u32 a8 = u32(a * 255.0f + 0.5f);
    return pack(a8, std::min(out(r, sr, dr), a8), std::min(out(g, sg, dg), a8), std::min(out(b, sb, db), a8));
}

// One pixel s (the source, premultiplied, opacity already applied) blended onto d in `mode`.
template <BlendMode M> inline u32 blendPixel(u32 s, u32 d) {
    if constexpr (M == BlendMode::SrcOver) {
        return srcOver(s, d);
    } else if constexpr (M == BlendMode::Src) {
        return s;
    } else if constexpr (M == BlendMode::Clear) {
        return 0;
    } else if constexpr (M == BlendMode::SrcIn) {
        return scalePixel(s, d >> 24);
    } else if constexpr (M == BlendMode::DstIn) {
        return scalePixel(d, s >> 24);
    } else if constexpr (M == BlendMode::SrcATop) {
        const u32 sa = s >> 24, da = d >> 24;
        u32 out = da << 24;
        for (int shift = 0; shift < 24; shift += 8) {
            const u32 c = div255(channel(s, shift) * da + channel(d, shift) * (255 - sa));
            out |= std::min(c, da) << shift;
        }
        return out;
    } else if constexpr (M == BlendMode::Multiply) {
        return separable(s, d, [](int sc, int dc, int, int) { return sc * dc; });
    } else if constexpr (M == BlendMode::Screen) {
        // Sc + Dc - Sc Dc, written in the separable form.
        return separable(s, d, [](int sc, int dc, int sa, int da) { return sc * da + dc * sa - sc * dc; });
    } else if constexpr (M == BlendMode::Overlay) {
        return separable(s, d, [](int sc, int dc, int sa, int da) {
            return 2 * dc <= da ? 2 * sc * dc : sa * da - 2 * (da - dc) * (sa - sc);
        });
    } else if constexpr (M == BlendMode::Darken) {
        return separable(s, d, [](int sc, int dc, int sa, int da) { return std::min(sc * da, dc * sa); });
    } else if constexpr (M == BlendMode::Lighten) {
        return separable(s, d, [](int sc, int dc, int sa, int da) { return std::max(sc * da, dc * sa); });
    } else if constexpr (M == BlendMode::Plus) {
        u32 out = 0;
        for (int shift = 0; shift < 32; shift += 8)
            out |= std::min(channel(s, shift) + channel(d, shift), 255u) << shift;
        return out;
    } else if constexpr (M == BlendMode::Color) {
        return colorBlend(s, d);
    } else {
        static_assert(M == BlendMode::Modulate);
        return modulate(s, d);
    }
}

// Calls f(std::integral_constant-like tag) with the mode as a compile-time value.
template <BlendMode M> struct ModeTag { static constexpr BlendMode value = M; };
template <class F> inline void withMode(BlendMode mode, F&& f) {
    switch (mode) {
    case BlendMode::SrcOver:
        return f(ModeTag<BlendMode::SrcOver>{});
    case BlendMode::Src:
        return f(ModeTag<BlendMode::Src>{});
    case BlendMode::Clear:
        return f(ModeTag<BlendMode::Clear>{});
    case BlendMode::SrcIn:
        return f(ModeTag<BlendMode::SrcIn>{});
    case BlendMode::DstIn:
        return f(ModeTag<BlendMode::DstIn>{});
    case BlendMode::SrcATop:
        return f(ModeTag<BlendMode::SrcATop>{});
    case BlendMode::Multiply:
        return f(ModeTag<BlendMode::Multiply>{});
    case BlendMode::Screen:
        return f(ModeTag<BlendMode::Screen>{});
    case BlendMode::Overlay:
        return f(ModeTag<BlendMode::Overlay>{});
    case BlendMode::Darken:
        return f(ModeTag<BlendMode::Darken>{});
    case BlendMode::Lighten:
        return f(ModeTag<BlendMode::Lighten>{});
    case BlendMode::Plus:
        return f(ModeTag<BlendMode::Plus>{});
    case BlendMode::Color:
        return f(ModeTag<BlendMode::Color>{});
    case BlendMode::Modulate:
        return f(ModeTag<BlendMode::Modulate>{});
    }
}

// One pixel blended in a mode chosen at run time (for constant colours; spans use withMode).
u32 blendPixel(BlendMode mode, u32 s, u32 d);

// d[i] := blend(s[i] x opacity / 255, d[i]) for i < n. s may be modified (opacity is applied in place).
void compositeSpan(u32* d, u32* s, int n, BlendMode mode, u32 opacity);

// d[i] := srcOver(tinted or scaled s[i], d[i]): the stamp path. With `tint` set, every source pixel
// becomes the premultiplied tint at the source's alpha; `opacity` (0..255) scales the source first.
// Bit-identical to the per-pixel helpers above.
inline void srcOverSpan(u32* d, const u32* s, int n, u32 opacity, const u32* tint) {
    int i = 0;
#if PICTAVO_SSE2
    const __m128i zero = _mm_setzero_si128();
    auto alphas = [](__m128i p16) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(p16, 0xFF), 0xFF); };
    const __m128i op = _mm_set1_epi16(short(opacity));
    const __m128i all = _mm_set1_epi16(255);
    const __m128i tint16 = tint ? _mm_unpacklo_epi8(_mm_set1_epi32(int(*tint)), zero) : zero;
    for (; i + 4 <= n; i += 4) {
        const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i sl = _mm_unpacklo_epi8(sp, zero), sh = _mm_unpackhi_epi8(sp, zero);
        if (tint) {
            __m128i al = alphas(sl), ah = alphas(sh);
            if (opacity < 255) {
                al = div255x8(_mm_mullo_epi16(al, op));
                ah = div255x8(_mm_mullo_epi16(ah, op));
            }
            sl = div255x8(_mm_mullo_epi16(tint16, al));
            sh = div255x8(_mm_mullo_epi16(tint16, ah));
        } else if (opacity < 255) {
            sl = div255x8(_mm_mullo_epi16(sl, op));
            sh = div255x8(_mm_mullo_epi16(sh, op));
        }
        const __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i dl =
            div255x8(_mm_mullo_epi16(_mm_unpacklo_epi8(dp, zero), _mm_sub_epi16(all, alphas(sl))));
        const __m128i dh =
            div255x8(_mm_mullo_epi16(_mm_unpackhi_epi8(dp, zero), _mm_sub_epi16(all, alphas(sh))));
        const __m128i out = _mm_add_epi8(_mm_packus_epi16(dl, dh), _mm_packus_epi16(sl, sh));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), out);
    }
#endif
    for (; i < n; ++i) {
        u32 p = s[i];
        if (tint)
            p = scalePixel(*tint, opacity == 255 ? p >> 24 : div255((p >> 24) * opacity));
        else if (opacity < 255)
            p = scalePixel(p, opacity);
        d[i] = srcOver(p, d[i]);
    }
}

// Four float channels in memory order (B, G, R, A).
#if PICTAVO_SSE2
struct F4 {
    __m128 v;
};
inline F4 load(u32 p) {
    const __m128i zero = _mm_setzero_si128();
    __m128i i = _mm_cvtsi32_si128(int(p));
    i = _mm_unpacklo_epi16(_mm_unpacklo_epi8(i, zero), zero);
    return {_mm_cvtepi32_ps(i)};
}
inline F4 splat(float f) {
    return {_mm_set1_ps(f)};
}
inline F4 operator*(F4 a, F4 b) {
    return {_mm_mul_ps(a.v, b.v)};
}
inline F4 operator+(F4 a, F4 b) {
    return {_mm_add_ps(a.v, b.v)};
}
inline F4 madd(F4 acc, F4 a, float w) {
    return {_mm_add_ps(acc.v, _mm_mul_ps(a.v, _mm_set1_ps(w)))};
}
// Rounded to nearest bytes, alpha clamped to [0, 255] and colour to [0, alpha]: always a valid
// premultiplied pixel.
inline u32 storeClamped(F4 a) {
    __m128 v = _mm_max_ps(a.v, _mm_setzero_ps());
    const __m128 alpha = _mm_min_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)), _mm_set1_ps(255.0f));
    v = _mm_min_ps(v, alpha);
    __m128i i = _mm_cvtps_epi32(v);
    i = _mm_packs_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    return u32(_mm_cvtsi128_si32(i));
}
// Four consecutive pixels.
inline void load4(const u32* p, F4 out[4]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
    out[0].v = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
    out[1].v = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
    out[2].v = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
    out[3].v = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
}
inline F4 operator-(F4 a, F4 b) {
    return {_mm_sub_ps(a.v, b.v)};
}
inline F4 lerp(F4 a, F4 b, float t) {
    return {_mm_add_ps(a.v, _mm_mul_ps(_mm_sub_ps(b.v, a.v), _mm_set1_ps(t)))};
}
#else
struct F4 {
    float v[4];
};
inline F4 load(u32 p) {
    return {{float(p & 255), float((p >> 8) & 255), float((p >> 16) & 255), float(p >> 24)}};
}
inline F4 splat(float f) {
    return {{f, f, f, f}};
}
inline F4 operator*(F4 a, F4 b) {
    return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
}
inline F4 operator+(F4 a, F4 b) {
    return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
}
inline F4 madd(F4 acc, F4 a, float w) {
    return {{acc.v[0] + a.v[0] * w, acc.v[1] + a.v[1] * w, acc.v[2] + a.v[2] * w, acc.v[3] + a.v[3] * w}};
}
inline u32 storeClamped(F4 a) {
    const float alpha = std::clamp(a.v[3], 0.0f, 255.0f);
    u32 out = u32(std::nearbyint(alpha)) << 24;
    for (int c = 0; c < 3; ++c)
        out |= u32(std::nearbyint(std::clamp(a.v[c], 0.0f, alpha))) << (8 * c);
    return out;
}
inline void load4(const u32* p, F4 out[4]) {
    for (int i = 0; i < 4; ++i)
        out[i] = load(p[i]);
}
inline F4 operator-(F4 a, F4 b) {
    return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
}
inline F4 lerp(F4 a, F4 b, float t) {
    return madd(a, b - a, t);
}
#endif

} // namespace pictavo::raster
