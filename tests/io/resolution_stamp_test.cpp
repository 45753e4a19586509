/*
 * Checks the 300-dpi stamps and the file save and load built on them. pngWithDpi300 splices the
 * fixed pHYs chunk in after IHDR, jpegWithDpi300 places the fixed Exif segment among the JPEG's
 * leading markers while keeping every other byte, and saveImageFile picks the encoder and stamp
 * from the path's extension. The stamp tables come from the header and are compared whole, never
 * parsed here. Inputs the stampers cannot read are expected back unchanged, and a failed save or
 * load must leave existing files alone and give a null image.
 */
#include "io/image_io.h"
#include "io/resolution_stamp.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pictavo {
namespace {

// Builds raw bytes from ints so marker bytes above 127 can be written as plain hex values.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// The header's tables as byte arrays, so they can be searched for in, or compared with slices of,
// an output file.
const QByteArray kExif(reinterpret_cast<const char*>(kExifDpi300Segment), sizeof kExifDpi300Segment);
const QByteArray kPhys(reinterpret_cast<const char*>(kPngPhys300Chunk), sizeof kPngPhys300Chunk);

TEST(ResolutionStamp, PhysChunkCrcMatchesPngCrc) {
    // Skips the chunk's 4-byte length: in the PNG chunk layout the CRC covers the 4-byte type plus
    // the 9 data bytes, 13 in all, and the result is checked against a fixed value.
    const quint32 crc = pngCrc32(reinterpret_cast<const char*>(kPngPhys300Chunk) + 4, 13);
    EXPECT_EQ(crc, 0x78A53F76u);
}

TEST(ResolutionStamp, PngGetsPhysRightAfterIhdr) {
    const QByteArray png =
        encodeImage(QImage(3, 2, QImage::Format_ARGB32_Premultiplied), ImageFormat::Png, 80);
    ASSERT_FALSE(png.isEmpty());
    const QByteArray stamped = pngWithDpi300(png);
    // The whole 21-byte chunk is inserted and nothing is removed.
    ASSERT_EQ(stamped.size(), png.size() + 21);
    // Bytes 12 to 15 hold the IHDR type: 8 signature bytes plus the chunk's 4-byte length come
    // first.
    EXPECT_EQ(stamped.mid(12, 4), "IHDR");
    EXPECT_EQ(stamped.mid(33, 21), kPhys); // 8 signature + 25 IHDR
    // Everything from the original offset 33 on follows unchanged, shifted by 21.
    EXPECT_EQ(stamped.mid(54), png.mid(33));
    EXPECT_FALSE(decodeImageBytes(stamped).isNull());
    // Too short to hold a chunk: unchanged rather than garbage.
    EXPECT_EQ(pngWithDpi300(png.left(20)), png.left(20));
}

TEST(ResolutionStamp, JpegSegmentsAreRewrittenAsDescribed) {
    const QByteArray soi = bytes({0xFF, 0xD8});
    // Segment lengths count their own two length bytes: APP0's 0x0006 covers 2 + "JFIF", the old
    // Exif's 0x000A covers 2 + 8 bytes, the APP1 below has 2 + 7, and rest is a DQT of length 3
    // followed by the end-of-image marker.
    const QByteArray app0 = bytes({0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F'});
    const QByteArray oldExif = bytes({0xFF, 0xE1, 0x00, 0x0A, 'E', 'x', 'i', 'f', 0, 0, 1, 2});
    const QByteArray xmp = bytes({0xFF, 0xE1, 0x00, 0x09, 'h', 't', 't', 'p', ':', 0x05, 0x06});
    const QByteArray rest = bytes({0xFF, 0xDB, 0x00, 0x03, 0x07, 0xFF, 0xD9});

    struct Case {
        const char* name;
        QByteArray in, expected;
    };
    // In the damaged cases the APP0 length 0xFFD8 asks for 65496 bytes where only two follow, and
    // the APP1 marker has one of its two length bytes.
    const Case cases[] = {
        {"JFIF then old Exif: new block after APP0, old one gone", soi + app0 + oldExif + rest,
         soi + app0 + kExif + rest},
        {"no APP0: block before the first other marker", soi + rest, soi + kExif + rest},
        {"other APP1 kept", soi + xmp + rest, soi + xmp + kExif + rest},
        {"not a JPEG: unchanged", bytes({0x89, 'P', 'N', 'G'}), bytes({0x89, 'P', 'N', 'G'})},
        {"one byte: unchanged", bytes({0xFF}), bytes({0xFF})},
        // Damaged files (found by the stamps fuzz target): no byte lost, and stamping twice is
        // stamping once. An odd byte at the end used to go; an APP0 longer than the file used to
        // get the block after it, where the next stamp found it inside the APP0 and added another.
        {"stray bytes kept, block before the marker", soi + bytes({0x00}) + rest + bytes({0x42}),
         soi + bytes({0x00}) + kExif + rest + bytes({0x42})},
        {"odd byte after the start of image kept", soi + bytes({0x00}), soi + bytes({0x00})},
        {"APP0 longer than the file: unchanged", soi + bytes({0xFF, 0xE0, 0xFF, 0xD8, 0x00, 0xFF}),
         soi + bytes({0xFF, 0xE0, 0xFF, 0xD8, 0x00, 0xFF})},
        {"marker without its length: unchanged", soi + bytes({0xFF, 0xE1, 0x00}),
         soi + bytes({0xFF, 0xE1, 0x00})},
    };
    // Compared as hex so that a failing case prints readable bytes.
    for (const Case& c : cases)
        EXPECT_EQ(jpegWithDpi300(c.in).toHex(), c.expected.toHex()) << c.name;
}

TEST(SaveImageFile, EncoderAndStampFollowTheExtension) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(8, 6, QImage::Format_ARGB32_Premultiplied);
    image.fill(qRgb(10, 120, 200));

    auto read = [&](const QString& name) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QString error;
    // One error string is reused; each ASSERT stops the test before the content checks if its
    // write fails.
    ASSERT_TRUE(saveImageFile(image, dir.filePath("a.jpg"), &error)) << error.toStdString();
    ASSERT_TRUE(saveImageFile(image, dir.filePath("b.JPEG"), &error)) << error.toStdString();
    ASSERT_TRUE(saveImageFile(image, dir.filePath("c.png"), &error)) << error.toStdString();
    // a.jpg must contain the complete stamp block, while b.JPEG is checked as JPEG data by its
    // start-of-image marker and for lacking that block.
    EXPECT_TRUE(read("a.jpg").contains(kExif));
    EXPECT_TRUE(read("b.JPEG").startsWith(bytes({0xFF, 0xD8})));
    EXPECT_FALSE(read("b.JPEG").contains(kExif));
    // A PNG save carries the pHYs chunk at the same offset 33 that pngWithDpi300 gives.
    EXPECT_EQ(read("c.png").mid(33, 21), kPhys);
    // The stamped JPEG must still decode to the original 8 by 6 size.
    EXPECT_EQ(decodeImageFile(dir.filePath("a.jpg")).size(), image.size());

    // An unsupported extension fails with this exact message and creates no file.
    EXPECT_FALSE(saveImageFile(image, dir.filePath("d.bmp"), &error));
    EXPECT_EQ(error, "Invalid extension");
    EXPECT_FALSE(QFile::exists(dir.filePath("d.bmp")));
}

TEST(SaveImageFile, FailureLeavesAnExistingFileIntact) {
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.png");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    QString error;
    // A null image cannot be encoded, so the save fails; the existing file's bytes must survive
    // that failure.
    EXPECT_FALSE(saveImageFile(QImage(), path, &error)); // nothing to encode
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "precious");
}

TEST(DecodeImageFile, MalformedOrMissingFilesGiveNoImage) {
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.jpg");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A start-of-image, an APP0 marker and only one of its two length bytes: a file cut short in
    // its header.
    f.write(bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00}));
    f.close();
    EXPECT_TRUE(decodeImageFile(path).isNull());
    // A path that does not exist also yields a null image.
    EXPECT_TRUE(decodeImageFile(dir.filePath("missing.png")).isNull());
}

} // namespace
} // namespace pictavo
