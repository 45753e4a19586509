#include "tools/texture.h"

#include "core/parallel.h"
#include "core/random.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pictavo {

namespace {

// std::nearbyint for 0 <= v < 2^51 in the default rounding mode (halves to even), without the
// library call: adding 1.5 x 2^52 leaves no fraction bits, so the FPU rounds the sum itself.
inline int roundHalfEven(double v) {
    constexpr double kMagic = 6755399441055744.0;
    return int((v + kMagic) - kMagic);
}

} // namespace

LuminanceMap BuildLuminanceMap(const QImage& texture) {
    LuminanceMap map;
    if (texture.isNull() || texture.width() < 1 || texture.height() < 1) return map;
    // The stored bytes are read as they are; a picture in another format is first converted to
    // premultiplied BGRA (what every picture of the program is).
    const QImage t = texture.format() == QImage::Format_ARGB32_Premultiplied ||
                             texture.format() == QImage::Format_ARGB32 ||
                             texture.format() == QImage::Format_RGB32
                         ? texture
                         : texture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    map.width = t.width();
    map.height = t.height();
    map.L.resize(std::size_t(map.width) * map.height);
    std::vector<std::int64_t> rowSums(map.height);
    parallelFor(0, map.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(t.constScanLine(y));
            std::uint8_t* out = map.L.data() + std::size_t(y) * map.width;
            std::int64_t sum = 0;
            for (int x = 0; x < map.width; ++x) {
                const std::uint32_t p = row[x];
                const double l = 0.299 * ((p >> 16) & 0xFF) + 0.587 * ((p >> 8) & 0xFF) + 0.114 * (p & 0xFF);
                const int v = roundHalfEven(l);
                out[x] = std::uint8_t(v);
                sum += v;
            }
            rowSums[y] = sum;
        }
    });
    std::int64_t total = 0;
    for (std::int64_t s : rowSums)
        total += s;
    map.mean = int(total / (std::int64_t(map.width) * map.height));
    return map;
}

namespace {

// Where one column (or row) of the picture reads the texture: the two neighbouring cells and the
// weight of the second.
struct Tap {
    int i0, i1;
    double f;
};

std::vector<Tap> taps(int count, int offset, int period, float scale, int size) {
    std::vector<Tap> out(count);
    for (int x = 0; x < count; ++x) {
        const double u = double((std::int64_t(x) + offset) % period) / double(scale);
        const double whole = std::trunc(u);
        const int i0 = int(std::int64_t(whole) % size);
        out[x] = {i0, (i0 + 1) % size, u - whole};
    }
    return out;
}

} // namespace

void applyTextureAt(QImage& image, const LuminanceMap& map, int strength, float scale, int offset) {
    if (image.isNull() || map.width < 1 || map.height < 1 || !(scale > 0)) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int tw = map.width, th = map.height;
    const int periodX = std::max(1, int(std::nearbyint(tw * double(scale))));
    const int periodY = std::max(1, int(std::nearbyint(th * double(scale))));
    const float k = float(strength) / 100.0f;

    // The colour change depends only on the interpolated luminance I and the byte c: one table of
    // round(c + k (mean - I)) clamped, in single precision as the change d is.
    std::array<std::array<std::uint8_t, 256>, 256> shifted;
    for (int i = 0; i < 256; ++i) {
        const float d = k * float(map.mean - i);
        for (int c = 0; c < 256; ++c)
            shifted[i][c] = std::uint8_t(std::clamp(std::nearbyint(float(c) + d), 0.0f, 255.0f));
    }
    const std::vector<Tap> columns = taps(image.width(), offset, periodX, scale, tw);
    const std::vector<Tap> rows = taps(image.height(), offset, periodY, scale, th);

    const int w = image.width();
    std::uint8_t* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    parallelFor(0, image.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const Tap& ty = rows[y];
            const std::uint8_t* top = map.L.data() + std::size_t(ty.i0) * tw;
            const std::uint8_t* bottom = map.L.data() + std::size_t(ty.i1) * tw;
            const double fy = ty.f;
            auto* px = reinterpret_cast<std::uint32_t*>(bits + y * stride);
            for (int x = 0; x < w; ++x) {
                const std::uint32_t p = px[x];
                if ((p >> 24) == 0) continue;
                const Tap& tx = columns[x];
                const double t = top[tx.i0] * (1 - tx.f) + top[tx.i1] * tx.f;
                const double b = bottom[tx.i0] * (1 - tx.f) + bottom[tx.i1] * tx.f;
                const int I = roundHalfEven(t * (1 - fy) + b * fy);
                const auto& s = shifted[I];
                px[x] = (p & 0xFF000000u) | (std::uint32_t(s[(p >> 16) & 0xFF]) << 16) |
                        (std::uint32_t(s[(p >> 8) & 0xFF]) << 8) | s[p & 0xFF];
            }
        }
    });
}

void ApplyCustomTexture(QImage& image, const QImage& texture, int strength, float scale,
                        RandomGenerator& random) {
    if (image.isNull() || texture.isNull()) return;
    const LuminanceMap map = BuildLuminanceMap(texture);
    if (map.width < 1 || map.height < 1) return;
    // One draw per application; the same offset serves both axes.
    const int offset = random.Random(std::min(map.width, map.height));
    applyTextureAt(image, map, strength, scale, offset);
}

} // namespace pictavo
