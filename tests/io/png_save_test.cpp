// PNG files as "Save image" writes them: one pHYs (our 300 dpi stamp), valid for outside readers,
// pixels that survive the round trip, and the zlib level and row filter we asked for.
#include "core/pixel.h"
#include "io/image_io.h"
#include "io/resolution_stamp.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

namespace pictavo {
namespace {

struct Chunk {
    QByteArray type, data;
    bool crcOk = false;
};

// The chunks after the signature; a chunk that runs past the end ends the list.
std::vector<Chunk> chunksOf(const QByteArray& png) {
    std::vector<Chunk> chunks;
    const auto* in = reinterpret_cast<const unsigned char*>(png.constData());
    qsizetype pos = 8;
    while (png.size() - pos >= 12) {
        const quint32 length = (quint32(in[pos]) << 24) | (quint32(in[pos + 1]) << 16) |
                               (quint32(in[pos + 2]) << 8) | in[pos + 3];
        if (qint64(length) > png.size() - pos - 12) break;
        Chunk c;
        c.type = png.mid(pos + 4, 4);
        c.data = png.mid(pos + 8, length);
        const qsizetype crcAt = pos + 8 + length;
        const quint32 crc = (quint32(in[crcAt]) << 24) | (quint32(in[crcAt + 1]) << 16) |
                            (quint32(in[crcAt + 2]) << 8) | in[crcAt + 3];
        c.crcOk = crc == pngCrc32(png.constData() + pos + 4, 4 + length);
        chunks.push_back(c);
        pos = crcAt + 4;
    }
    return chunks;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opaque, with colour changing in both directions so that every row filter has work to do.
QImage opaquePicture(int w = 40, int h = 30) {
    QImage image(w, h, kPremultiplied);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TAlphaColor*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = makeColor(255, (x * 7 + y) & 255, (y * 5) & 255, (x * y) & 255);
    }
    return image;
}

// Every premultiplied pair of alpha (the row) and channel value (the column, up to the alpha), with
// the three channels apart so that a swap shows.
QImage translucentPicture() {
    QImage image(256, 256, kPremultiplied);
    for (int a = 0; a < 256; ++a) {
        auto* row = reinterpret_cast<TAlphaColor*>(image.scanLine(a));
        for (int v = 0; v < 256; ++v)
            row[v] = makeColor(a, std::min(v, a), std::min(255 - v, a), std::min((v * 7) & 255, a));
    }
    return image;
}

// Tall enough that the compressed stream is made of several bands (about 1 MiB of rows each)
// joined into one: noise, so that matches are rare and a wrong join shows. Opaque, or with alpha
// varying from row to row.
QImage tallPicture(bool opaque) {
    QImage image(400, 1500, kPremultiplied);
    quint32 state = 12345;
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<TAlphaColor*>(image.scanLine(y));
        const int a = opaque ? 255 : 40 + y % 200;
        for (int x = 0; x < image.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            // Smooth in x with a little grain: long matches within rows, none between noise.
            const int v = (x + y) / 8 + int(state >> 29);
            row[x] = makeColor(a, std::min(v & 255, a), std::min((v * 3) & 255, a), std::min(y & 255, a));
        }
    }
    return image;
}

// The straight values a file must hold: those of Qt's own conversion, which its PNG writer used
// before us (qUnpremultiply rounds some halves the other way, e.g. 1 at alpha 2 to 128, not 127).
QImage straight(const QImage& image) {
    return image.convertToFormat(kStraight);
}

TEST(SavePng, HoldsOnlyTheStampedPhysAndDecodesToThePicture) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage withOneHole = opaquePicture();
    withOneHole.setPixel(3, 2, 0x80402010u); // one translucent pixel forces RGBA
    QImage grey(17, 9, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            grey.scanLine(y)[x] = uchar(x * 15 + y);

    struct Case {
        const char* name;
        QImage image;
        int colourType; // 2 RGB, 6 RGBA
    };
    const Case cases[] = {
        {"opaque premultiplied", opaquePicture(), 2},
        {"one translucent pixel", withOneHole, 6},
        {"every alpha", translucentPicture(), 6},
        {"straight alpha", translucentPicture().convertToFormat(kStraight), 6},
        {"RGB32", opaquePicture().convertToFormat(QImage::Format_RGB32), 2},
        {"greyscale (converted first)", grey, 2},
        {"tall opaque, several bands", tallPicture(true), 2},
        {"tall translucent, several bands", tallPicture(false), 6},
    };
    const QByteArray phys(reinterpret_cast<const char*>(kPngPhys300Chunk), sizeof kPngPhys300Chunk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("out.png"));
        QString error;
        ASSERT_TRUE(saveImageFile(c.image, path, &error)) << error.toStdString();
        const QByteArray bytes = readFile(path);
        EXPECT_EQ(bytes.mid(33, 21).toHex(), phys.toHex()); // right after signature and IHDR

        const std::vector<Chunk> chunks = chunksOf(bytes);
        ASSERT_GE(chunks.size(), 4u);
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(int(chunks.front().data.at(9)), c.colourType);
        EXPECT_EQ(chunks.back().type, "IEND");
        int physCount = 0;
        for (const Chunk& chunk : chunks) {
            EXPECT_TRUE(chunk.crcOk) << chunk.type.toStdString();
            physCount += chunk.type == "pHYs";
        }
        EXPECT_EQ(physCount, 1);

        const QImage decoded = straight(QImage(path)); // as stored, not premultiplied again
        ASSERT_EQ(decoded.size(), c.image.size());
        const QImage expected = straight(c.image);
        for (int y = 0; y < decoded.height(); ++y)
            ASSERT_EQ(0,
                      std::memcmp(decoded.constScanLine(y), expected.constScanLine(y), 4 * decoded.width()))
                << "row " << y;
    }
}

// Tools we did not write read the file without a complaint and see 300 dpi.
TEST(SavePng, OutsideReadersAcceptTheFile) {
    const QString pngcheck = QStandardPaths::findExecutable(QStringLiteral("pngcheck"));
    const QString identify = QStandardPaths::findExecutable(QStringLiteral("identify"));
    if (pngcheck.isEmpty() || identify.isEmpty())
        GTEST_SKIP() << "pngcheck or ImageMagick's identify missing";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::pair<const char*, QImage> pictures[] = {{"opaque.png", opaquePicture()},
                                                       {"translucent.png", translucentPicture()},
                                                       {"tall.png", tallPicture(false)}};
    for (const auto& [name, image] : pictures) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        QString error;
        ASSERT_TRUE(saveImageFile(image, path, &error)) << error.toStdString();

        auto run = [](const QString& program, const QStringList& args) {
            QProcess process;
            process.start(program, args);
            EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
            return std::make_tuple(process.exitCode(),
                                   QString::fromLocal8Bit(process.readAllStandardOutput()),
                                   QString::fromLocal8Bit(process.readAllStandardError()));
        };
        const auto [checkCode, checkOut, checkErr] = run(pngcheck, {QStringLiteral("-v"), path});
        EXPECT_EQ(checkCode, 0) << checkOut.toStdString() << checkErr.toStdString();
        EXPECT_TRUE(checkOut.contains(QStringLiteral("No errors detected"))) << checkOut.toStdString();

        const auto [idCode, idOut, idErr] =
            run(identify, {QStringLiteral("-units"), QStringLiteral("PixelsPerInch"),
                           QStringLiteral("-format"), QStringLiteral("%w %h %x %y"), path});
        EXPECT_EQ(idCode, 0);
        EXPECT_TRUE(idErr.isEmpty()) << "identify warned: " << idErr.toStdString();
        EXPECT_EQ(idOut.toStdString(),
                  QStringLiteral("%1 %2 300 300").arg(image.width()).arg(image.height()).toStdString());
    }
}

// The zlib header's FLEVEL bits tell the level class the stream was made with, and every row of the
// inflated data starts with its filter byte (1 = Sub).
TEST(EncodePng, WritesTheAskedLevelAndRowFilter) {
    const QImage image = opaquePicture(64, 48);
    struct Case {
        int level;
        PngRowFilter filter;
        int flevel; // 0: level 0-1, 1: 2-5, 2: 6, 3: 7-9
    };
    const Case cases[] = {{1, PngRowFilter::Sub, 0},
                          {3, PngRowFilter::Sub, 1},
                          {6, PngRowFilter::Sub, 2},
                          {9, PngRowFilter::Sub, 3},
                          {6, PngRowFilter::Adaptive, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " filter " << int(c.filter));
        const QByteArray png = encodePng(image, c.level, c.filter);
        ASSERT_FALSE(png.isEmpty());
        QByteArray stream;
        for (const Chunk& chunk : chunksOf(png)) {
            EXPECT_NE(chunk.type, "pHYs");
            if (chunk.type == "IDAT") stream += chunk.data;
        }
        ASSERT_GE(stream.size(), 2);
        EXPECT_EQ((quint8(stream[1]) >> 6) & 3, c.flevel);

        const int rowBytes = 1 + 3 * image.width();
        QByteArray sized(4, '\0'); // qUncompress wants the inflated size in front, big-endian
        const quint32 total = quint32(rowBytes * image.height());
        for (int i = 0; i < 4; ++i)
            sized[i] = char(total >> (24 - 8 * i));
        const QByteArray raw = qUncompress(sized + stream);
        ASSERT_EQ(raw.size(), qsizetype(total));
        int subRows = 0;
        for (int y = 0; y < image.height(); ++y)
            subRows += raw[y * rowBytes] == 1;
        if (c.filter == PngRowFilter::Sub)
            EXPECT_EQ(subRows, image.height());
        else
            EXPECT_LT(subRows, image.height()); // the heuristic picks others on this picture

        const QImage decoded = decodeImageBytes(png);
        ASSERT_EQ(decoded.size(), image.size());
        EXPECT_EQ(decoded, image);
    }
}

} // namespace
} // namespace pictavo
