#include "io/image_io.h"

#include "io/resolution_stamp.h"
#include "core/pixel.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

namespace pictavo {

namespace {

constexpr qint64 kMaxPixels = 400'000'000;

QImage readWith(QImageReader& reader) {
    // Qt's default limit (256 MB) refuses photos above ~64 megapixels; allow what kMaxPixels needs.
    reader.setAllocationLimit(int(kMaxPixels * 4 / (1024 * 1024)) + 64);
    reader.setAutoTransform(true); // Exif orientation: show photos the way the camera meant them
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPixels) return QImage();
    QImage image = reader.read();
    if (image.isNull()) return image;
    return normalizeDecoded(std::move(image));
}

} // namespace

std::optional<ImageFormat> formatForFileName(const QString& fileName) {
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return ImageFormat::Jpeg;
    if (ext == QLatin1String("png")) return ImageFormat::Png;
    if (ext == QLatin1String("webp")) return ImageFormat::WebP;
    return std::nullopt;
}

QImage normalizeDecoded(QImage image) {
    if (image.isNull()) return image;
    const QColorSpace space = image.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) image.convertToColorSpace(QColorSpace::SRgb);
    // In place when the caller hands its decode over (std::move): for opaque 32-bit pictures the
    // bytes stay as they are, which saves a full copy of a large photo.
    image.convertTo(kPremultiplied);
    image.setColorSpace(QColorSpace());
    return image;
}

QImage decodeImageFile(const QString& fileName) {
    QImageReader reader(fileName);
    reader.setDecideFormatFromContent(true);
    return readWith(reader);
}

QImage decodeImageBytes(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readWith(reader);
}

QByteArray encodeImage(const QImage& image, ImageFormat format, int quality) {
    if (image.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const char* name = format == ImageFormat::Jpeg ? "jpeg" : format == ImageFormat::Png ? "png" : "webp";
    QImageWriter writer(&buffer, name);
    // PNG's "quality" is a zlib level in Qt; keep its default compression.
    if (format != ImageFormat::Png) writer.setQuality(quality);
    if (!writer.write(image)) return {};
    return bytes;
}

bool saveImageFile(const QImage& image, const QString& fileName, QString* error) {
    auto fail = [&](const QString& message) {
        if (error) *error = message;
        return false;
    };
    const auto format = formatForFileName(fileName);
    if (!format) return fail(QStringLiteral("Invalid extension"));
    QByteArray bytes = encodeImage(image, *format, 80);
    if (bytes.isEmpty()) return fail(QStringLiteral("Could not encode the image"));

    // The stamp goes by the exact lower-cased extension: ".jpeg" and ".webp" get none.
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("jpg")) bytes = jpegWithDpi300(bytes);
    else if (ext == QLatin1String("png")) bytes = pngWithDpi300(bytes);

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
    if (file.write(bytes) != bytes.size()) return fail(file.errorString());
    if (!file.commit()) return fail(file.errorString());
    return true;
}

} // namespace pictavo
