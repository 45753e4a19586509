// Pictures the user loads into the texture and frame panels: read with a size check before the
// pixels are decoded, so a huge or broken file gives a message instead of an allocation failure.
#pragma once

#include <QImage>
#include <QString>

namespace pictavo {

// Sides a loaded texture or frame may have, in pixels. A 1 x 1 picture has no texture and no hole;
// 10000 on a side (400 MB decoded) is far beyond any texture or frame and keeps the window clear
// of pictures it could not allocate twice.
constexpr int kMinToolPictureSide = 2;
constexpr int kMaxToolPictureSide = 10000;

// Decodes `fileName` as premultiplied BGRA. On failure returns a null image and sets `error` to the
// reason (shown after "Error: ").
QImage loadToolPicture(const QString& fileName, QString* error);

// The same size rule for a picture already in memory; empty when it is acceptable.
QString toolPictureRefusal(const QSize& size);

} // namespace pictavo
