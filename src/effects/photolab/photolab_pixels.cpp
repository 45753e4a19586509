/*
 * Copies and sharpens 32-bit pixel rows, each function splitting its rows into bands with
 * forEachRowBand and writing through destination bits taken once before the split. sharpenCross
 * reads five taps per pixel with rows and columns clamped at the edges. It then rounds each
 * channel sum to a byte and caps the colours at the new alpha. An SSE2 path and a scalar path give
 * the same bytes.
 */
#include "effects/photolab/photolab_pixels.h"

#include "core/premultiplied.h"

#include <algorithm>
#include <cstring>

namespace pictavo::photolab {

// Copies w * 4 bytes per row using each image's own stride, so differing row padding is fine; only
// `from` sets the size, so `to` must be at least as large.
void copyPixels(const QImage& from, QImage& to) {
    const int w = from.width();
    const std::size_t bytes = std::size_t(w) * 4;
    uchar* dst = to.bits();
    const qsizetype dbpl = to.bytesPerLine();
    const uchar* src = from.constBits();
    const qsizetype sbpl = from.bytesPerLine();
    forEachRowBand(w, from.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            std::memcpy(dst + dbpl * y, src + sbpl * y, bytes);
    });
}

namespace {

// A channel sum to a byte as the convolution rounds it: 0 for anything not above 0, else
// trunc(v + 0.5) capped at 255.
inline int roundClamp255(float v) {
    // Written as !(v > 0) so that NaN as well as negative sums give 0.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    // Example: 254.6 gives int(255.1) = 255, and 254.4 gives 254.
    return int(v + 0.5f);
}

} // namespace

void sharpenCross(const QImage& src, QImage& dst, float a) {
    const int w = src.width(), h = src.height();
    // The weights sum to 1 (four times -a plus 1 + 4a), so flat areas pass unchanged; for a = 0.5,
    // side is -0.5 and centre is 3.
    const float side = -a, centre = 1 + 4 * a;
    uchar* dstBits = dst.bits(); // once: workers must not detach the image
    const qsizetype dstBpl = dst.bytesPerLine();
    forEachRowBand(w, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            // Row 0 uses itself as its upper neighbour, and the last row below uses itself too.
            const auto* up = reinterpret_cast<const std::uint32_t*>(src.constScanLine(y > 0 ? y - 1 : 0));
            const auto* mid = reinterpret_cast<const std::uint32_t*>(src.constScanLine(y));
            const auto* down =
                reinterpret_cast<const std::uint32_t*>(src.constScanLine(y + 1 < h ? y + 1 : h - 1));
            auto* out = reinterpret_cast<std::uint32_t*>(dstBits + dstBpl * y);
            for (int x = 0; x < w; ++x) {
                const int l = x > 0 ? x - 1 : 0, r = x + 1 < w ? x + 1 : w - 1;
                // Taps in the kernel's reading order: up, left, centre, right, down.
#if PICTAVO_SSE2
                const __m128i zero = _mm_setzero_si128();
                auto load = [&](std::uint32_t p) {
                    // Widens the four bytes of a pixel into four floats, lane k holding bits 8k ..
                    // 8k + 7, the same order as the scalar shifts.
                    return _mm_cvtepi32_ps(
                        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), zero), zero));
                };
                __m128 sum = _mm_setzero_ps();
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(side), load(up[x])));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(side), load(mid[l])));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(centre), load(mid[x])));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(side), load(mid[r])));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(side), load(down[x])));
                // Clamping to 0 .. 255 first gives the same bytes as roundClamp255 (NaN aside).
                sum = _mm_min_ps(_mm_max_ps(sum, _mm_setzero_ps()), _mm_set1_ps(255.0f));
                // Truncating after adding 0.5 to the clamped sum rounds like roundClamp255.
                __m128i v = _mm_cvttps_epi32(_mm_add_ps(sum, _mm_set1_ps(0.5f)));
                alignas(16) int c[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(c), v);
                const int alpha = c[3];
#else
                float sum[4];
                for (int k = 0; k < 4; ++k) {
                    const int shift = 8 * k;
                    float s = 0.0f;
                    s += side * float((up[x] >> shift) & 255u);
                    s += side * float((mid[l] >> shift) & 255u);
                    s += centre * float((mid[x] >> shift) & 255u);
                    s += side * float((mid[r] >> shift) & 255u);
                    s += side * float((down[x] >> shift) & 255u);
                    sum[k] = s;
                }
                int c[4];
                for (int k = 0; k < 4; ++k)
                    c[k] = roundClamp255(sum[k]);
                const int alpha = c[3];
#endif
                // Colours above the convolved alpha would not be valid premultiplied bytes, so
                // each is capped at it; channel byte positions match the input.
                out[x] = (std::uint32_t(alpha) << 24) | (std::uint32_t(std::min(c[2], alpha)) << 16) |
                         (std::uint32_t(std::min(c[1], alpha)) << 8) | std::uint32_t(std::min(c[0], alpha));
            }
        }
    });
}

} // namespace pictavo::photolab
