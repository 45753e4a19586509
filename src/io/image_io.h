// Decoding and encoding of picture files, shared by the window, the command line and the history.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QString>

#include <optional>

namespace pictavo {

enum class ImageFormat { Jpeg, Png, WebP };

// The encoder for a file name, by its extension compared case-insensitively: ".jpg"/".jpeg" JPEG,
// ".png" PNG, ".webp" WebP; nothing for any other extension.
std::optional<ImageFormat> formatForFileName(const QString& fileName);

// The engine's form of a decoded picture: sRGB, premultiplied BGRA.
QImage normalizeDecoded(QImage image);

// The largest picture that opens, in pixels (width times height).
constexpr qint64 kMaxImagePixels = 400'000'000;

// Decodes a file (format recognised from the content), applies the Exif orientation and converts a
// picture with a colour profile to sRGB. Pictures up to kMaxImagePixels open; larger or malformed
// ones give a null image.
QImage decodeImageFile(const QString& fileName);
QImage decodeImageBytes(const QByteArray& bytes);
// The same with a lower limit (the fuzz target's, so that a forged header costs little).
QImage decodeImageBytesWithin(const QByteArray& bytes, qint64 maxPixels);

// True when the device holds a PNG with a chunk, before IEND, whose declared length runs past the
// end of the data. Such a file never decodes, but the PNG library first allocates the declared
// length (up to 2 GiB) for some chunks: a 300-byte file could cost a gigabyte and seconds. The
// device is read from its start and left at its start.
bool pngChunkRunsPastEnd(QIODevice& device);

// How each row of a PNG is predicted before compression: from its left neighbour (Sub), or by the
// filter libpng's heuristic picks per row (Adaptive). Sub is faster and, on photos, not larger.
enum class PngRowFilter { Sub, Adaptive };

// The zlib level of every PNG we write. On a 12-megapixel photo level 3 with the Sub filter takes a
// third to a quarter of the time of zlib's default level 6, for files at most about a tenth larger
// (bench/png_bench.cpp); level 1 is faster still but a quarter larger on smooth pictures.
constexpr int kPngLevel = 3;

// A PNG of the picture at zlib level 0..9: 8-bit RGB when every pixel is opaque, else 8-bit RGBA
// with straight alpha (unpremultiplied by Qt's conversion). It holds IHDR, IDAT and IEND only: no pHYs,
// so the 300 dpi stamp of a saved file is its only one. An empty array on failure.
QByteArray encodePng(const QImage& image, int level, PngRowFilter filter = PngRowFilter::Sub);

// Encodes to memory; an empty array on failure. Quality 0..100 for JPEG and WebP; PNG ignores it
// and is always written with encodePng at kPngLevel. (Qt's PNG writer would read a quality q as zlib
// level (100 - q) * 9 / 91: 80 gives level 1, 90 and above store the pixels uncompressed.)
QByteArray encodeImage(const QImage& image, ImageFormat format, int quality);

// Saves as the program's "Save image" does: encoder by extension, quality 80, then the 300 dpi
// stamp for ".jpg" (Exif block) and ".png" (pHYs chunk). The file is written atomically, so a
// failure never leaves a partial file or damages an existing one. On failure returns false and
// sets `error` to the message ("Invalid extension" for an unknown extension).
bool saveImageFile(const QImage& image, const QString& fileName, QString* error);

} // namespace pictavo
