// Decoding and encoding of picture files, shared by the window, the command line and the history.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace pictavo {

enum class ImageFormat { Jpeg, Png, WebP };

// The encoder for a file name, by its extension compared case-insensitively: ".jpg"/".jpeg" JPEG,
// ".png" PNG, ".webp" WebP; nothing for any other extension.
std::optional<ImageFormat> formatForFileName(const QString& fileName);

// The engine's form of a decoded picture: sRGB, premultiplied BGRA.
QImage normalizeDecoded(QImage decoded);

// Decodes a file (format recognised from the content), applies the Exif orientation and converts a
// picture with a colour profile to sRGB. Pictures up to 400 megapixels open; larger or malformed
// ones give a null image.
QImage decodeImageFile(const QString& fileName);
QImage decodeImageBytes(const QByteArray& bytes);

// Encodes to memory; an empty array on failure. Quality 0..100 (ignored by PNG).
QByteArray encodeImage(const QImage& image, ImageFormat format, int quality);

// Saves as the program's "Save image" does: encoder by extension, quality 80, then the 300 dpi
// stamp for ".jpg" (Exif block) and ".png" (pHYs chunk). The file is written atomically, so a
// failure never leaves a partial file or damages an existing one. On failure returns false and
// sets `error` to the message ("Invalid extension" for an unknown extension).
bool saveImageFile(const QImage& image, const QString& fileName, QString* error);

} // namespace pictavo
