// The texture tool's pixel work: a paper, canvas or cloth texture's brightness variations, tiled
// and scaled, lighten and darken a picture. Shared by the window's texture panel (its preview and
// its apply) and the command line, so both give the same pixels.
#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace pictavo {

// Luminances of a texture, row by row: L = round(0.299 R + 0.587 G + 0.114 B) of the stored bytes
// (halves to even), and their integer mean (sum / (width x height), truncated). An empty texture
// gives an empty map with mean 128.
struct LuminanceMap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> L; // width x height
    int mean = 128;
    int at(int x, int y) const { return L[std::size_t(y) * width + x]; }
};
LuminanceMap BuildLuminanceMap(const QImage& texture);

// Strength is a percentage (0 leaves the picture as it is, 100 moves each pixel by the whole
// difference between the texture's mean and its local luminance); scale stretches the texture's
// period to round(width x scale) by round(height x scale) pixels.
constexpr int kMinTextureStrength = 0, kMaxTextureStrength = 100;
constexpr double kMinTextureScale = 0.1, kMaxTextureScale = 10;

// The texture tiled over `image` from the offset (offset, offset): every pixel whose alpha is not
// 0 moves its three premultiplied colour bytes by strength / 100 x (mean - I), I being the texture's
// bilinear luminance at ((x + offset) mod TW, (y + offset) mod TH) / scale. Alpha is kept. Rows are
// split over the cores. A null image or an empty texture leaves `image` unchanged.
void applyTextureAt(QImage& image, const LuminanceMap& map, int strength, float scale, int offset);

// ApplyCustomTexture: the same with the offset drawn once from `random` in 0 .. min(tw, th) - 1
// (a value from the program's generator, see core/random.h).
class RandomGenerator;
void ApplyCustomTexture(QImage& image, const QImage& texture, int strength, float scale,
                        RandomGenerator& random);

} // namespace pictavo
