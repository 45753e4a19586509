// A JPEG file with an Exif orientation tag: the decoding tests and the pipeline benchmark turn
// pictures this way, as a camera held upright would.
#pragma once

#include <QByteArray>

namespace pictavo::test_reference {

// `jpeg` with an APP1 Exif block holding only the orientation tag, right after its SOI marker.
inline QByteArray withOrientation(const QByteArray& jpeg, int orientation) {
    QByteArray exif("\xFF\xE1\x00\x22"
                    "Exif\0\0"
                    "MM\x00\x2A\x00\x00\x00\x08"
                    "\x00\x01"
                    "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x00\x00\x00"
                    "\x00\x00\x00\x00",
                    36);
    exif[29] = char(orientation); // the low byte of the SHORT value (big-endian)
    return jpeg.left(2) + exif + jpeg.mid(2);
}

} // namespace pictavo::test_reference
