#include "io/image_io.h"

#include "core/large_buffer.h"
#include "core/parallel.h"
#include "core/pixel.h"
#include "io/resolution_stamp.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <new>
#include <vector>

namespace pictavo {

namespace {

// The picture turned the way its Exif orientation says, into a new large-page surface: mirrored
// (Mirror), upside down (Flip), then a quarter turn clockwise (Rotate90), as Qt's reader does it.
// Every pixel is moved, none is computed, so the bytes are the reader's.
QImage oriented(const QImage& image, QImageIOHandler::Transformations turn) {
    const int w = image.width(), h = image.height();
    const bool quarter = turn & QImageIOHandler::TransformationRotate90;
    QImage out = makeLargeSurfaceUninitialised(quarter ? h : w, quarter ? w : h);
    if (out.isNull()) return out;
    const int outW = out.width(), outH = out.height();
    // Output (x, y) reads the source at (sx, sy) = (x0 + x * dxX + y * dxY, y0 + x * dyX + y * dyY).
    int x0 = 0, dxX = 1, dxY = 0, y0 = 0, dyX = 0, dyY = 1;
    if (quarter) dxX = 0, dxY = 1, dyX = -1, dyY = 0, y0 = h - 1; // then (sx, sy) = (y, h - 1 - x)
    if (turn & QImageIOHandler::TransformationMirror) x0 = w - 1 - x0, dxX = -dxX, dxY = -dxY;
    if (turn & QImageIOHandler::TransformationFlip) y0 = h - 1 - y0, dyX = -dyX, dyY = -dyY;
    const auto* src = reinterpret_cast<const TAlphaColor*>(image.constBits());
    const qsizetype stride = image.bytesPerLine() / 4;
    // Tiles of 64 x 64: a quarter turn reads columns, which would otherwise miss the cache at
    // every pixel.
    constexpr int kTile = 64;
    parallelFor(
        0, (outH + kTile - 1) / kTile,
        [&](int first, int last) {
            for (int ty = first * kTile; ty < std::min(outH, last * kTile); ty += kTile)
                for (int tx = 0; tx < outW; tx += kTile)
                    for (int y = ty; y < std::min(outH, ty + kTile); ++y) {
                        auto* row = reinterpret_cast<TAlphaColor*>(out.scanLine(y));
                        for (int x = tx; x < std::min(outW, tx + kTile); ++x)
                            row[x] =
                                src[qsizetype(y0 + x * dyX + y * dyY) * stride + (x0 + x * dxX + y * dxY)];
                    }
        },
        1);
    return out;
}

// Opaque pictures (colour JPEGs, RGB PNGs) decode to 32-bit words whose alpha byte is FF: the
// engine's premultiplied format as they are. They are decoded straight into a large-page surface:
// a fresh buffer of 48 MB for a 12-megapixel photo would otherwise cost thousands of page faults,
// which took longer than the decoding itself. The bytes are those of the usual path.
QImage readOpaque(QImageReader& reader, QSize size) {
    QImage surface = makeLargeSurfaceUninitialised(size.width(), size.height());
    if (surface.isNull()) {
        QImage image = reader.read();
        return image.isNull() ? image : normalizeDecoded(std::move(image));
    }
    // The reader writes into a picture of the right size and format; one it makes itself (a reader
    // that ignores the offer) takes the usual path below, and so does a colour space to convert.
    const QImageIOHandler::Transformations turn = reader.transformation();
    reader.setAutoTransform(false);
    QImage view(surface.bits(), size.width(), size.height(), surface.bytesPerLine(), QImage::Format_RGB32);
    if (!reader.read(&view) || view.isNull()) return QImage();
    const bool inPlace = view.constBits() == surface.constBits();
    const QColorSpace space = view.colorSpace();
    if (!inPlace || (space.isValid() && space != QColorSpace(QColorSpace::SRgb))) {
        QImage image = inPlace ? view.copy() : std::move(view);
        if (turn & (QImageIOHandler::TransformationMirror | QImageIOHandler::TransformationFlip))
            image = image.mirrored(turn & QImageIOHandler::TransformationMirror,
                                   turn & QImageIOHandler::TransformationFlip);
        if (turn & QImageIOHandler::TransformationRotate90)
            image = image.transformed(QTransform().rotate(90));
        return image.isNull() ? image : normalizeDecoded(std::move(image));
    }
    // Moved, not shared: setting the resolution on a shared picture would copy all its pixels.
    QImage result =
        turn == QImageIOHandler::TransformationNone ? std::move(surface) : oriented(surface, turn);
    if (result.isNull()) return result;
    result.setDotsPerMeterX(view.dotsPerMeterX());
    result.setDotsPerMeterY(view.dotsPerMeterY());
    for (const QString& key : view.textKeys())
        result.setText(key, view.text(key));
    return result;
}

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
    if (size.isValid() && reader.imageFormat() == QImage::Format_RGB32) return readOpaque(reader, size);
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

// The Sub-filtered bytes of row y: the filter type byte 1, then each byte minus the byte of the
// pixel to its left (bytes of the first pixel as they are). `out` holds 1 + width * channels.
void subFilteredRow(const QImage& pixels, int y, bool opaque, unsigned char* out) {
    const auto* src = reinterpret_cast<const TAlphaColor*>(pixels.constScanLine(y));
    const int width = pixels.width();
    *out++ = 1;
    unsigned r0 = 0, g0 = 0, b0 = 0, a0 = 0;
    for (int x = 0; x < width; ++x) {
        const TAlphaColor c = src[x];
        const unsigned r = redOf(c), g = greenOf(c), b = blueOf(c);
        *out++ = static_cast<unsigned char>(r - r0);
        *out++ = static_cast<unsigned char>(g - g0);
        *out++ = static_cast<unsigned char>(b - b0);
        r0 = r, g0 = g, b0 = b;
        if (!opaque) {
            const unsigned a = alphaOf(c);
            *out++ = static_cast<unsigned char>(a - a0);
            a0 = a;
        }
    }
}

void putBigEndian(QByteArray& out, quint32 value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void appendChunk(QByteArray& out, const char* type, const char* data, qsizetype length) {
    putBigEndian(out, quint32(length));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data, length);
    putBigEndian(
        out, quint32(crc32(0, reinterpret_cast<const Bytef*>(out.constData() + start), uInt(length + 4))));
}

// One band of rows compressed on its own, so that the bands of a large picture are compressed on
// all the cores at once: a raw deflate stream primed with the last 32 KiB of the rows before it (so
// the matches reach back across the cut as they would in one stream) and ended byte-aligned by a
// sync flush, or by the final block for the last band. The bands concatenated are one valid zlib
// body; the Adler-32 of the band's bytes is combined by the caller.
struct DeflatedBand {
    std::vector<unsigned char> bytes;
    uLong adler = 1;
    std::size_t rawLength = 0;
};

bool deflateBand(const QImage& pixels, bool opaque, int level, int y0, int y1, bool last,
                 DeflatedBand& band) {
    const std::size_t rowBytes = 1 + std::size_t(pixels.width()) * (opaque ? 3 : 4);
    constexpr std::size_t kWindow = 32768;
    // The rows before the band that fill the window, then the band itself.
    const int before = std::min<int>(y0, int((kWindow + rowBytes - 1) / rowBytes));
    std::vector<unsigned char> raw(rowBytes * std::size_t(before + y1 - y0));
    for (int y = y0 - before; y < y1; ++y)
        subFilteredRow(pixels, y, opaque, raw.data() + rowBytes * std::size_t(y - (y0 - before)));
    const std::size_t primed = rowBytes * std::size_t(before);
    band.rawLength = raw.size() - primed;
    band.adler = adler32(1, raw.data() + primed, uInt(band.rawLength));

    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    bool ok = true;
    if (primed > 0) {
        const std::size_t window = std::min(primed, kWindow);
        ok = deflateSetDictionary(&stream, raw.data() + primed - window, uInt(window)) == Z_OK;
    }
    if (ok) {
        // deflateBound covers the final block; a sync flush adds at most its 5-byte empty block.
        band.bytes.resize(deflateBound(&stream, uLong(band.rawLength)) + 16);
        stream.next_in = raw.data() + primed;
        stream.avail_in = uInt(band.rawLength);
        stream.next_out = band.bytes.data();
        stream.avail_out = uInt(band.bytes.size());
        const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        ok = last ? result == Z_STREAM_END : (result == Z_OK && stream.avail_in == 0);
        band.bytes.resize(band.bytes.size() - stream.avail_out);
    }
    deflateEnd(&stream);
    return ok;
}

// The PNG of `pixels` with every row Sub-filtered: signature, IHDR, IDAT chunks of 256 KiB, IEND.
// Bands of about 1 MiB of row bytes are compressed in parallel; their number depends only on the
// picture's size, so the file is the same on every machine.
bool writeSubPng(const QImage& pixels, bool opaque, int level, QByteArray& out) {
    const int width = pixels.width(), height = pixels.height();
    const std::size_t rowBytes = 1 + std::size_t(width) * (opaque ? 3 : 4);
    const int rowsPerBand = int(std::max<std::size_t>(1, (std::size_t(1) << 20) / rowBytes));
    const int bands = std::clamp((height + rowsPerBand - 1) / rowsPerBand, 1, kMaxParallelChunks);
    std::vector<DeflatedBand> deflated(static_cast<std::size_t>(bands));
    std::vector<char> failed(static_cast<std::size_t>(bands), 0);
    parallelForEach(bands, [&](int b) {
        const int y0 = int(std::int64_t(height) * b / bands),
                  y1 = int(std::int64_t(height) * (b + 1) / bands);
        failed[std::size_t(b)] =
            !deflateBand(pixels, opaque, level, y0, y1, b == bands - 1, deflated[std::size_t(b)]);
    });
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return false;

    // The zlib header: deflate with a 32 KiB window, FLEVEL as zlib sets it for the level.
    const int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | unsigned(flevel << 6);
    header += 31 - header % 31;
    QByteArray stream;
    std::size_t total = 6;
    for (const DeflatedBand& band : deflated)
        total += band.bytes.size();
    stream.reserve(qsizetype(total));
    stream.append(char(header >> 8));
    stream.append(char(header & 0xFF));
    uLong adler = 1;
    for (const DeflatedBand& band : deflated) {
        stream.append(reinterpret_cast<const char*>(band.bytes.data()), qsizetype(band.bytes.size()));
        adler = adler32_combine(adler, band.adler, z_off_t(band.rawLength));
    }
    putBigEndian(stream, quint32(adler));

    out.reserve(stream.size() + stream.size() / (256 * 1024) * 12 + 64);
    out.append("\x89PNG\r\n\x1A\n", 8);
    // 8 bits per channel, RGB (2) or RGBA (6), deflate, adaptive filtering, no interlace.
    const quint32 w = quint32(width), h = quint32(height);
    const char ihdr[13] = {char(w >> 24),
                           char(w >> 16),
                           char(w >> 8),
                           char(w),
                           char(h >> 24),
                           char(h >> 16),
                           char(h >> 8),
                           char(h),
                           8,
                           char(opaque ? 2 : 6),
                           0,
                           0,
                           0};
    appendChunk(out, "IHDR", ihdr, 13);
    constexpr qsizetype kIdat = 256 * 1024;
    for (qsizetype at = 0; at < stream.size(); at += kIdat)
        appendChunk(out, "IDAT", stream.constData() + at, std::min(kIdat, stream.size() - at));
    appendChunk(out, "IEND", nullptr, 0);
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
        if (filter == PngRowFilter::Sub) {
            if (!writeSubPng(pixels, opaque, std::clamp(level, 0, 9), out)) return {};
            return out;
        }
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
