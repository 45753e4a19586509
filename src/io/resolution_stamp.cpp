#include "io/resolution_stamp.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cstring>

namespace pictavo {

const unsigned char kExifDpi300Segment[76] = {
    0xFF, 0xE1, 0x00, 0x4A, 'E',  'x',  'i',  'f',  0x00, 0x00,             // APP1, length 74, "Exif\0\0"
    0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,                         // "II", 42, first directory at 8
    0x03, 0x00,                                                             // 3 entries
    0x1A, 0x01, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, // XResolution at 50
    0x1B, 0x01, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3A, 0x00, 0x00, 0x00, // YResolution at 58
    0x28, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, // ResolutionUnit = inch
    0x00, 0x00, 0x00, 0x00,                                                 // no next directory
    0x2C, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                         // 300 / 1
    0x2C, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                         // 300 / 1
};

const unsigned char kPngPhys300Chunk[21] = {
    0x00, 0x00, 0x00, 0x09, 'p',  'H',  'Y',  's',  0x00, 0x00, 0x2E,
    0x23, 0x00, 0x00, 0x2E, 0x23, 0x01, 0x78, 0xA5, 0x3F, 0x76,
};

quint32 pngCrc32(const char* data, qsizetype length) {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < length; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray jpegWithDpi300(const QByteArray& jpeg) {
    const auto* in = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const qsizetype size = jpeg.size();
    if (size < 2 || in[0] != 0xFF || in[1] != 0xD8) return jpeg;

    QByteArray out;
    out.reserve(size + qsizetype(sizeof kExifDpi300Segment));
    const QByteArray exif(reinterpret_cast<const char*>(kExifDpi300Segment), sizeof kExifDpi300Segment);

    // Every byte is kept, in order, except old Exif blocks before the first marker that is not APP0
    // or APP1. Whatever cannot be read as a whole segment (a stray byte, a marker without its length,
    // a length running past the end) is copied as it is, so stamping a stamped file changes nothing.
    out.append(jpeg.constData(), 2);
    bool inserted = false;
    qsizetype pos = 2;
    while (pos < size) {
        if (size - pos < 2 || in[pos] != 0xFF) { // not a marker: keep the byte, look at the next
            out.append(char(in[pos]));
            ++pos;
            continue;
        }
        const unsigned char marker = in[pos + 1];
        if (marker != 0xE0 && marker != 0xE1) {
            if (!inserted) out.append(exif);
            inserted = true;
            break;
        }
        if (size - pos < 4) break;
        const qsizetype length = (qsizetype(in[pos + 2]) << 8) | in[pos + 3]; // counts itself, not the marker
        if (length < 2 || length > size - pos - 2) break; // a damaged segment: the rest stays as it is
        if (marker == 0xE1 && length >= 8 && std::memcmp(in + pos + 4, "Exif\0\0", 6) == 0) {
            pos += 2 + length; // the old Exif block is dropped
            continue;
        }
        out.append(jpeg.constData() + pos, 2 + length);
        pos += 2 + length;
        if (marker == 0xE0 && !inserted) {
            out.append(exif);
            inserted = true;
        }
    }
    if (pos < size) out.append(jpeg.constData() + pos, size - pos);
    return out;
}

QByteArray pngWithDpi300(const QByteArray& png) {
    if (png.size() < 16) return png;
    const auto* in = reinterpret_cast<const unsigned char*>(png.constData());
    const quint32 length = (quint32(in[8]) << 24) | (quint32(in[9]) << 16) | (quint32(in[10]) << 8) | in[11];
    const qint64 firstChunkEnd = 8 + 8 + qint64(length) + 4;
    if (firstChunkEnd > png.size()) return png;

    QByteArray out;
    out.reserve(png.size() + qsizetype(sizeof kPngPhys300Chunk));
    out.append(png.constData(), qsizetype(firstChunkEnd));
    out.append(reinterpret_cast<const char*>(kPngPhys300Chunk), sizeof kPngPhys300Chunk);
    out.append(png.constData() + firstChunkEnd, png.size() - qsizetype(firstChunkEnd));
    return out;
}

namespace {

void rewriteFile(const QString& fileName, QByteArray (*transform)(const QByteArray&)) {
    if (!QFileInfo::exists(fileName)) return;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray before = file.readAll();
    file.close();
    const QByteArray after = transform(before);
    if (after == before) return;
    QSaveFile save(fileName);
    if (save.open(QIODevice::WriteOnly) && save.write(after) == after.size()) save.commit();
}

} // namespace

void SetJPEGDPITo300(const QString& fileName) {
    rewriteFile(fileName, jpegWithDpi300);
}
void InsertPngDPI300(const QString& fileName) {
    rewriteFile(fileName, pngWithDpi300);
}

} // namespace pictavo
