// Pictures the benchmarks share: an opaque 4000 x 3000 (12-megapixel) noise picture in the
// effects' premultiplied format, made once and before any timing starts.
#pragma once

#include <QImage>

namespace pictavo::bench {

// `seed` shifts the pattern, for a second picture that differs from the first everywhere.
inline QImage noisePicture(QSize size, unsigned seed = 0) {
    QImage im(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < im.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(im.scanLine(y));
        for (int x = 0; x < im.width(); ++x)
            row[x] = 0xFF000000u | quint32((x + seed) * 2654435761u >> 8 ^ y * 40503u);
    }
    return im;
}

inline const QImage& photo12mp() {
    static const QImage image = noisePicture(QSize(4000, 3000));
    return image;
}

} // namespace pictavo::bench
