#include "io/image_io.h"

#include "core/pixel.h"
#include "io/resolution_stamp.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <new>
#include <vector>

namespace pictavo {

namespace {

QImage readWith(QIODevice& device, qint64 maxPixels) {
    if (pngChunkRunsPastEnd(device)) return QImage();
    QImageReader reader(&device);
    // Qt's default limit (256 MB) refuses photos above ~64 megapixels; allow what maxPixels needs
    // (4 bytes a pixel, in MiB, and some room for the decoder's own buffers). The limit is one for
    // the whole process (a static of QImageReader), not this reader's.
    QImageReader::setAllocationLimit(int(maxPixels * 4 / (1024 * 1024)) + 64);
    reader.setAutoTransform(true); // Exif orientation: show photos the way the camera meant them
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > maxPixels) return QImage();
    QImage image = reader.read();
    if (image.isNull()) return image;
    return normalizeDecoded(std::move(image));
}

// libpng reports a failure by a long jump back to writePng; its messages stay off stderr, the caller
// sees an empty array.
[[noreturn]] void pngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

void pngAppend(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<QByteArray*>(png_get_io_ptr(png));
    bool appended = true;
    try {
        out->append(reinterpret_cast<const char*>(data), qsizetype(length));
    } catch (...) {
        appended = false; // no exception may cross libpng's C frames, nor a long jump leave a handler
    }
    if (!appended) png_error(png, "out of memory");
}
void pngFlush(png_structp) {}

// Pictures of 32-bit BGRA words (premultiplied, straight, or RGB32 whose alpha byte is always FF).
bool allOpaque(const QImage& pixels) {
    if (!pixels.hasAlphaChannel()) return true;
    const int width = pixels.width();
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(pixels.constScanLine(y));
        TAlphaColor all = 0xFF000000u;
        for (int x = 0; x < width; ++x)
            all &= row[x];
        if (alphaOf(all) != 0xFF) return false;
    }
    return true;
}

// Opaque pictures go out as RGB, others (then in straight alpha) as RGBA. Everything after the jump
// target, in a frame of its own so that no local of writePng changes between setjmp and a long jump.
void writePngRows(png_structp png, png_infop info, const QImage& pixels, bool opaque,
                  std::vector<png_byte>& row) {
    png_write_info(png, info);
    const int width = pixels.width();
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* src = reinterpret_cast<const TAlphaColor*>(pixels.constScanLine(y));
        png_byte* dst = row.data();
        if (opaque) {
            for (int x = 0; x < width; ++x, dst += 3) {
                const TAlphaColor c = src[x];
                dst[0] = redOf(c);
                dst[1] = greenOf(c);
                dst[2] = blueOf(c);
            }
        } else {
            for (int x = 0; x < width; ++x, dst += 4) {
                const TAlphaColor c = src[x];
                dst[0] = redOf(c);
                dst[1] = greenOf(c);
                dst[2] = blueOf(c);
                dst[3] = alphaOf(c);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
}

bool writePng(const QImage& pixels, bool opaque, int level, PngRowFilter filter, std::vector<png_byte>& row,
              QByteArray& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, pngAppend, pngFlush);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF); // libpng's default refuses sides above 10^6
    png_set_compression_level(png, std::clamp(level, 0, 9));
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter == PngRowFilter::Sub ? PNG_FILTER_SUB : PNG_ALL_FILTERS);
    png_set_compression_buffer_size(png, 256 * 1024); // IDAT chunks of 256 KiB instead of 8 KiB
    png_set_IHDR(png, info, png_uint_32(pixels.width()), png_uint_32(pixels.height()), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    writePngRows(png, info, pixels, opaque, row);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool pngChunkRunsPastEnd(QIODevice& device) {
    static constexpr char kSignature[] = "\x89PNG\r\n\x1A\n";
    if (!device.seek(0)) return false;
    const qint64 size = device.size();
    bool runsPast = false;
    if (device.read(8) == QByteArray(kSignature, 8)) {
        // Each chunk: 4-byte big-endian data length, 4-byte type, the data, 4-byte CRC.
        qint64 pos = 8;
        while (pos + 8 <= size) {
            const QByteArray header = device.read(8);
            if (header.size() != 8) break;
            const auto* h = reinterpret_cast<const unsigned char*>(header.constData());
            const qint64 length = (qint64(h[0]) << 24) | (qint64(h[1]) << 16) | (qint64(h[2]) << 8) | h[3];
            if (pos + 12 + length > size) {
                runsPast = true;
                break;
            }
            if (header.mid(4) == "IEND") break; // what follows is never read
            pos += 12 + length;
            if (!device.seek(pos)) break;
        }
    }
    device.seek(0);
    return runsPast;
}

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
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    // In place when the caller hands its decode over (std::move): for opaque 32-bit pictures the
    // bytes stay as they are, which saves a full copy of a large photo.
    image.convertTo(kPremultiplied);
    image.setColorSpace(QColorSpace());
    return image;
}

QImage decodeImageFile(const QString& fileName) {
    // The reader recognises the format from the content, never from the file name.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    return readWith(file, kMaxImagePixels);
}

QImage decodeImageBytes(const QByteArray& bytes) {
    return decodeImageBytesWithin(bytes, kMaxImagePixels);
}

QImage decodeImageBytesWithin(const QByteArray& bytes, qint64 maxPixels) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readWith(buffer, maxPixels);
}

QByteArray encodePng(const QImage& image, int level, PngRowFilter filter) {
    if (image.isNull()) return {};
    // Our own formats are read in place; anything else is converted once (a rare path).
    const QImage::Format format = image.format();
    const bool direct = format == kPremultiplied || format == kStraight || format == QImage::Format_RGB32;
    QImage pixels =
        direct ? image : image.convertToFormat(image.hasAlphaChannel() ? kStraight : QImage::Format_RGB32);
    if (pixels.isNull()) return {};
    const bool opaque = allOpaque(pixels);
    // Translucent pictures are unpremultiplied by Qt's own conversion, which rounds exactly as Qt's
    // PNG writer did before us (qUnpremultiply turns some halves the other way: 1 at alpha 2 becomes
    // 128, not 127). The copy is paid only for pictures with transparency.
    if (!opaque && pixels.format() != kStraight) pixels = pixels.convertToFormat(kStraight);
    if (pixels.isNull()) return {};

    std::vector<png_byte> row;
    QByteArray out;
    try {
        row.resize(std::size_t(pixels.width()) * (opaque ? 3 : 4));
        out.reserve(qsizetype(pixels.width()) * pixels.height()); // about a photo's size at level 3
    } catch (const std::bad_alloc&) {
        return {};
    }
    if (!writePng(pixels, opaque, level, filter, row, out)) return {};
    return out;
}

QByteArray encodeImage(const QImage& image, ImageFormat format, int quality) {
    if (image.isNull()) return {};
    if (format == ImageFormat::Png) return encodePng(image, kPngLevel);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format == ImageFormat::Jpeg ? "jpeg" : "webp");
    writer.setQuality(quality);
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
    if (ext == QLatin1String("jpg"))
        bytes = jpegWithDpi300(bytes);
    else if (ext == QLatin1String("png"))
        bytes = pngWithDpi300(bytes);

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
    if (file.write(bytes) != bytes.size()) return fail(file.errorString());
    if (!file.commit()) return fail(file.errorString());
    return true;
}

} // namespace pictavo
