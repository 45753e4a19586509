/*
 * Tests the gallery helpers: how imagesDiffer decides two pictures differ, how GalleryStore keeps
 * each added picture as previews plus encoded bytes with the newest at index 0 and counts its
 * memory, where the hover popup lands against the screen's edges, and how a picture is drawn into
 * a tile. Each test builds its own fixtures from solid fills, so the tests share no state and can
 * run in any order.
 */
#include "tools/gallery.h"

#include "io/image_io.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace pictavo {
namespace {

// Fills every pixel with one colour; the default format is premultiplied ARGB, the format the
// store hands pictures back in.
QImage solid(int w, int h, QRgb colour, QImage::Format format = QImage::Format_ARGB32_Premultiplied) {
    QImage image(w, h, format);
    image.fill(colour);
    return image;
}

TEST(ImagesDiffer, FollowsTheRulesOnIdentitySizeAndPixels) {
    const QImage a = solid(30, 20, 0xFF336699);
    QImage oneUnitOff = solid(30, 20, 0xFF33669A); // every pixel differs by one in blue
    // copy() gives a second object with equal pixels, so the equal case cannot pass on object
    // identity alone.
    QImage rgb888 = solid(30, 20, 0xFF336699, QImage::Format_RGB888), rgb888Same = rgb888.copy();
    // Half alpha in the unpremultiplied format: converted to premultiplied, the same colour is
    // stored as other bytes.
    QImage translucent = solid(30, 20, 0x80336699, QImage::Format_ARGB32);
    struct Case {
        const char* name;
        QImage x, y;
        int samples;
        bool differ;
    } cases[] = {
        {"both missing", QImage(), QImage(), 1000, false},
        {"one missing", a, QImage(), 1000, true},
        {"the other missing", QImage(), a, 1000, true},
        {"the same picture object", a, a, 1000, false},
        {"another size", a, solid(30, 21, 0xFF336699), 1000, true},
        {"equal pixels in another object", a, a.copy(), 1000, false},
        {"one unit off everywhere", a, oneUnitOff, 1000, true},
        {"one sample is enough for a picture off everywhere", a, oneUnitOff, 1, true},
        {"zero samples count as one", a, oneUnitOff, 0, true},
        {"24-bit pictures compared by colour, equal", rgb888, rgb888Same, 1000, false},
        {"24-bit against 32-bit of the same colour", rgb888, a, 1000, false},
        {"the same colour stored unpremultiplied and premultiplied differs in memory", translucent,
         translucent.convertToFormat(QImage::Format_ARGB32_Premultiplied), 1000, true},
    };
    // Each case passes its name to the failure message, so a failing row can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(imagesDiffer(c.x, c.y, c.samples), c.differ) << c.name;
}

// A 1 x 1 picture has one pixel to sample, so asking for 1000 samples must neither read past it
// nor miss a one-unit difference.
TEST(ImagesDiffer, SamplesAtMostEveryPixelOfATinyPicture) {
    // 1 x 1: the one pixel is always the sample, however many are asked for.
    EXPECT_TRUE(imagesDiffer(solid(1, 1, 0xFF000000), solid(1, 1, 0xFF000001), 1000));
    EXPECT_FALSE(imagesDiffer(solid(1, 1, 0xFF000000), solid(1, 1, 0xFF000000), 1000));
}

TEST(GalleryStore, KeepsNewestFirstAsPreviewsAndEncodedBytes) {
    GalleryStore store;
    // A null picture is refused, so the count further down is 2 and not 3.
    EXPECT_FALSE(store.add(QImage()));
    QImage photo(900, 300, QImage::Format_ARGB32_Premultiplied);
    // A gradient, so the JPEG is not flat and red varies along x: at x = 400 red is 400 / 4 = 100.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 900; ++x)
            photo.setPixel(x, y, qRgb(x / 4, y / 2, 90));
    ASSERT_TRUE(store.add(photo)); // encoded here (JPEG: opaque)
    const QByteArray png = encodeImage(solid(50, 40, 0x80402010), ImageFormat::Png, 0);
    ASSERT_TRUE(store.add(solid(50, 40, 0x80402010), png)); // the caller's bytes, kept as they are
    ASSERT_EQ(store.count(), 2);

    // Index 0 holds the picture added last.
    EXPECT_EQ(store.at(0).size, QSize(50, 40));
    EXPECT_EQ(store.at(0).encoded, png);
    EXPECT_EQ(store.at(0).thumbnail.size(), QSize(50, 40)); // small pictures are not enlarged
    EXPECT_EQ(store.picture(0), solid(50, 40, 0x80402010));

    EXPECT_EQ(store.at(1).size, QSize(900, 300));
    // 900 x 300 is 3:1; at width 440 the height is 146.67, kept as 146.
    EXPECT_EQ(store.at(1).popup.size(), QSize(440, 146));
    EXPECT_EQ(store.at(1).thumbnail.size(), QSize(204, 67));
    EXPECT_TRUE(store.at(1).encoded.startsWith("\xFF\xD8")); // a JPEG file
    const QImage back = store.picture(1);
    ASSERT_EQ(back.size(), photo.size());
    EXPECT_EQ(back.format(), QImage::Format_ARGB32_Premultiplied);
    // JPEG is lossy, so red may drift a few units from 100.
    EXPECT_NEAR(qRed(back.pixel(400, 100)), 100, 3);
    // Indices outside 0..count-1 give a null picture.
    EXPECT_TRUE(store.picture(2).isNull());
    EXPECT_TRUE(store.picture(-1).isNull());
}

TEST(GalleryStore, CountsSharedBytesOnce) {
    GalleryStore store;
    const QImage picture = solid(600, 600, 0xFF808080);
    const QByteArray bytes = encodeImage(picture, ImageFormat::Jpeg, 92);
    store.add(picture, bytes);
    store.add(picture, bytes); // the same bytes, shared
    // Preview memory of both entries; the shared bytes add only once.
    const std::int64_t previews = 2 * (store.at(0).thumbnail.sizeInBytes() + store.at(0).popup.sizeInBytes());
    EXPECT_EQ(store.memoryBytes(), previews + bytes.size());
    // QByteArray built from constData and size owns its own copy, so these bytes are new memory.
    store.add(picture, QByteArray(bytes.constData(), bytes.size())); // a copy is other memory
    // previews covers two entries, so previews * 3 / 2 covers three; the bytes count twice: the
    // shared buffer once and the copy.
    EXPECT_EQ(store.memoryBytes(), previews * 3 / 2 + 2 * bytes.size());
}

// The popup is 440 wide: centred, x is the tile's centre 500 + 51 = 551 less 220, and y is the
// tile's top less 450; at tile x 1329 the left 1160 plus 440 ends exactly on the screen's right
// edge 1600.
TEST(GalleryPopupPosition, AboveTheTileUnlessAnEdgeIsPassed) {
    const QRect screen(0, 0, 1600, 1000);
    struct Case {
        const char* name;
        QRect tile;
        QPoint mouse, expected;
    } cases[] = {
        {"centred above, 10 pixels over the tile", {500, 800, 102, 102}, {550, 850}, {551 - 220, 800 - 450}},
        {"near the right edge: left of the mouse",
         {1450, 800, 102, 102},
         {1500, 850},
         {1500 - 460, 800 - 450}},
        {"exactly at the right edge still fits", {1329, 800, 102, 102}, {1350, 850}, {1160, 350}},
        {"too low: above the mouse", {500, 990, 102, 102}, {550, 995}, {331, 990 - 450}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(galleryPopupPosition(c.tile, c.mouse, screen), c.expected) << c.name;
    // Near the top of the screen the Part only guards the right and bottom edges.
    EXPECT_EQ(galleryPopupPosition({500, 100, 102, 102}, {550, 150}, screen), QPoint(331, -350));
}

// 200 x 100 fitted into 102 x 102 becomes 102 x 51, centred vertically.
TEST(DrawGalleryPicture, FitsKeepingTheAspectCentredOverTheTileFill) {
    QImage tile(102, 102, QImage::Format_ARGB32_Premultiplied);
    // Transparent to start, so the fill read at rows 10 and 90 can only come from
    // drawGalleryPicture.
    tile.fill(Qt::transparent);
    QPainter p(&tile);
    drawGalleryPicture(p, solid(200, 100, 0xFFFF0000), QRectF(0, 0, 102, 102));
    // The painter is ended before pixels are read, so all its drawing has reached the image.
    p.end();
    EXPECT_EQ(tile.pixel(51, 51), 0xFFFF0000u);
    EXPECT_EQ(tile.pixel(51, 26), 0xFFFF0000u); // the picture is 51 high, from 25.5
    EXPECT_EQ(tile.pixel(51, 10), 0xFF111827u); // above it, the tile's fill
    EXPECT_EQ(tile.pixel(51, 90), 0xFF111827u);
    EXPECT_EQ(tile.pixel(1, 51), 0xFFFF0000u); // full width
}

} // namespace
} // namespace pictavo
