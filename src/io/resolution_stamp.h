// 300 dpi resolution stamps for saved JPEG and PNG files.
#pragma once

#include <QByteArray>
#include <QString>

namespace pictavo {

// The 76-byte APP1 segment: an Exif block with XResolution = YResolution = 300/1, unit inch.
extern const unsigned char kExifDpi300Segment[76];
// The 21-byte pHYs chunk: 11811 pixels per metre on both axes (300 dpi), with its CRC.
extern const unsigned char kPngPhys300Chunk[21];

// A JPEG with the Exif block inserted after a leading JFIF APP0 segment (or right after the start
// of image) and any Exif APP1 segment before the first other marker removed. Bytes that do not
// start with FF D8 come back unchanged.
QByteArray jpegWithDpi300(const QByteArray& jpeg);

// A PNG with the pHYs chunk inserted right after the first chunk (IHDR). Bytes too short to hold
// a signature and one whole chunk come back unchanged.
QByteArray pngWithDpi300(const QByteArray& png);

// The same on files, rewritten in place (atomically). A missing file is left alone.
void SetJPEGDPITo300(const QString& fileName);
void InsertPngDPI300(const QString& fileName);

// CRC-32 as PNG uses it (reflected polynomial EDB88320, initial FFFFFFFF, result complemented).
quint32 pngCrc32(const char* data, qsizetype length);

} // namespace pictavo
