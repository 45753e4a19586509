// Decoding outside pictures into the engine's premultiplied format. Opaque pictures are decoded
// straight into a surface of their own and the rest take the general path; either way the result
// must be exactly Qt's reader followed by the normalisation (orientation, colour space, format),
// with the picture's resolution kept.
#include "core/pixel.h"
#include "io/image_io.h"
#include "support/exif_orientation.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pictavo {
namespace {

using test_reference::withOrientation;

QImage colourful(int w, int h, QImage::Format format) {
    QImage image(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y,
                           qRgba((x * 37 + y * 11) % 256, (x * 5 + y * 23) % 256, (x * y) % 256,
                                 format == QImage::Format_ARGB32 ? (x * 9 + 40) % 256 : 255));
    image.setDotsPerMeterX(11811); // 300 dpi
    image.setDotsPerMeterY(5906);  // 150 dpi
    return image;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, 92));
    return bytes;
}

QImage reference(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return normalizeDecoded(reader.read());
}

TEST(Decode, EveryPathGivesTheReadersPixelsAndResolution) {
    QImage p3 = colourful(45, 31, QImage::Format_RGB32);
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    struct Case {
        std::string name;
        QByteArray bytes;
        QSize size;
    };
    const Case cases[] = {
        {"opaque JPEG", encoded(colourful(45, 31, QImage::Format_RGB32), "JPG"), {45, 31}},
        {"JPEG in Display P3", encoded(p3, "JPG"), {45, 31}},
        {"JPEG in Display P3, turned by Exif", withOrientation(encoded(p3, "JPG"), 8), {31, 45}},
        {"grey JPEG",
         encoded(colourful(45, 31, QImage::Format_RGB32).convertToFormat(QImage::Format_Grayscale8), "JPG"),
         {45, 31}},
        {"opaque PNG", encoded(colourful(45, 31, QImage::Format_RGB32), "PNG"), {45, 31}},
        {"translucent PNG", encoded(colourful(45, 31, QImage::Format_ARGB32), "PNG"), {45, 31}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Every Exif orientation: 2 to 4 mirror and flip, 5 to 8 also turn by a quarter.
    const QByteArray plain = encoded(colourful(45, 31, QImage::Format_RGB32), "JPG");
    for (int orientation = 2; orientation <= 8; ++orientation)
        all.push_back({"JPEG with Exif orientation " + std::to_string(orientation),
                       withOrientation(plain, orientation),
                       orientation >= 5 ? QSize(31, 45) : QSize(45, 31)});
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        const QImage expected = reference(c.bytes);
        ASSERT_FALSE(expected.isNull());
        ASSERT_EQ(expected.size(), c.size);
        const QImage decoded = decodeImageBytes(c.bytes);
        ASSERT_EQ(decoded.size(), c.size);
        EXPECT_EQ(decoded.format(), kPremultiplied);
        EXPECT_EQ(decoded, expected);
        EXPECT_FALSE(decoded.colorSpace().isValid());
        EXPECT_EQ(decoded.dotsPerMeterX(), expected.dotsPerMeterX());
        EXPECT_EQ(decoded.dotsPerMeterY(), expected.dotsPerMeterY());
    }
    // The resolution survives on the in-place path (a JPEG stores it in dots per inch).
    const QImage jpeg = decodeImageBytes(cases[0].bytes);
    EXPECT_NEAR(jpeg.dotsPerMeterX(), 11811, 20);
    EXPECT_NEAR(jpeg.dotsPerMeterY(), 5906, 20);
}

// The in-place surface lives as long as any copy of the picture, and writing to one copy leaves the
// others alone.
TEST(Decode, OpaquePictureOwnsItsPixels) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(colourful(64, 48, QImage::Format_RGB32).save(path));
    QImage copy;
    {
        const QImage decoded = decodeImageFile(path);
        ASSERT_FALSE(decoded.isNull());
        copy = decoded;
    }
    const QImage expected = reference(encoded(colourful(64, 48, QImage::Format_RGB32), "PNG"));
    EXPECT_EQ(copy, expected);
    QImage changed = copy;
    changed.setPixel(0, 0, 0xFF123456u);
    EXPECT_EQ(copy, expected);
    EXPECT_NE(changed, expected);
}

} // namespace
} // namespace pictavo
