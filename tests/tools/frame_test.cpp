#include "tools/frame.h"

#include "core/raster.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace pictavo {
namespace {

quint32 at(const QImage& image, int x, int y) {
    return reinterpret_cast<const quint32*>(image.constScanLine(y))[x];
}

// A frame of `size`: opaque wood colour outside `hole` (right and bottom exclusive), `holeAlpha`
// grey inside it.
QImage frameWithHole(QSize size, QRect hole, int holeAlpha = 0) {
    QImage f(size, QImage::Format_ARGB32_Premultiplied);
    f.fill(qRgb(120, 70, 20));
    for (int y = hole.top(); y <= hole.bottom(); ++y)
        for (int x = hole.left(); x <= hole.right(); ++x)
            reinterpret_cast<quint32*>(f.scanLine(y))[x] = qPremultiply(qRgba(90, 90, 90, holeAlpha));
    return f;
}

QImage flat(int w, int h, QRgb c) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(c);
    return image;
}

TEST(FrameHole, ResultAndPreviewScansFindTheirOwnEdges) {
    // An opaque frame with a band of alpha 220 just inside its hole on the left and at the top.
    QImage f = frameWithHole(QSize(40, 30), QRect(QPoint(10, 8), QPoint(31, 23)));
    for (int y = 8; y <= 23; ++y)
        reinterpret_cast<quint32*>(f.scanLine(y))[10] = qPremultiply(qRgba(0, 0, 0, 220));
    for (int x = 10; x <= 31; ++x)
        reinterpret_cast<quint32*>(f.scanLine(8))[x] = qPremultiply(qRgba(0, 0, 0, 220));
    // The result passes alpha 220 and stops after the opaque pixel 9 (left) and 7 (top).
    EXPECT_EQ(findFrameHole(f), QRect(QPoint(10, 8), QPoint(31, 23)));
    // The preview takes alpha 220 as the edge itself, and the first opaque pixel on the right and
    // bottom (32, 24) as their edges.
    EXPECT_EQ(DetectFrameAperture(f), QRectF(QPointF(10 / 40.0, 8 / 30.0), QPointF(32 / 40.0, 24 / 30.0)));
    EXPECT_EQ(DetectFrameAperture(QImage()), QRectF(0, 0, 1, 1));
}

TEST(ComposeFramedImage, PlacesPhotoMarginAndFrame) {
    // A 2244 x 2424 frame whose hole spans columns 300..1943 and rows 320..2103.
    const QImage f = frameWithHole(QSize(2244, 2424), QRect(QPoint(300, 320), QPoint(1943, 2103)));
    QImage photo = flat(1000, 800, qRgb(10, 200, 30));
    reinterpret_cast<quint32*>(photo.scanLine(0))[0] = qRgb(1, 2, 3);
    reinterpret_cast<quint32*>(photo.scanLine(799))[999] = qRgb(4, 5, 6);
    EXPECT_EQ(findFrameHole(f), QRect(QPoint(300, 320), QPoint(1943, 2103)));

    QString error;
    const QImage out = ComposeFramedImage(photo, f, 150, qRgb(255, 0, 255), &error);
    ASSERT_FALSE(out.isNull()) << error.toStdString();
    EXPECT_EQ(out.size(), QSize(1900, 1740));
    EXPECT_EQ(at(out, 450, 470), qRgb(1, 2, 3));
    EXPECT_EQ(at(out, 450 + 999, 470 + 799), qRgb(4, 5, 6));
    EXPECT_EQ(at(out, 449, 469), qRgb(255, 0, 255));   // margin
    EXPECT_EQ(at(out, 300, 320), qRgb(255, 0, 255));   // margin up to the hole's corner
    EXPECT_EQ(at(out, 1599, 1419), qRgb(255, 0, 255)); // the last margin pixel inside the hole
    EXPECT_EQ(at(out, 0, 0), qRgb(120, 70, 20));       // the frame's corner, unscaled
    EXPECT_EQ(at(out, 1899, 1739), qRgb(120, 70, 20));
    EXPECT_EQ(at(out, 299, 900), qRgb(120, 70, 20)); // the left edge, stretched
}

TEST(ComposeFramedImage, EqualsTheFullNinePatchWhetherTheHoleIsClearOrNot) {
    // The draw skips a wholly transparent hole; the picture must be the plain nine-patch's.
    QImage f = frameWithHole(QSize(37, 29), QRect(QPoint(9, 7), QPoint(26, 20)));
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 37; ++x)
            if (x < 9 || x > 26 || y < 7 || y > 20)
                reinterpret_cast<quint32*>(f.scanLine(y))[x] =
                    qPremultiply(qRgba(x * 7, y * 9, 50, 100 + x + y * 3));
    QImage tinted = f.copy();
    reinterpret_cast<quint32*>(tinted.scanLine(12))[15] = qPremultiply(qRgba(0, 0, 0, 30)); // not clear
    for (const QImage& frame : {f, tinted}) {
        QImage photo(61, 43, QImage::Format_ARGB32_Premultiplied);
        photo.fill(qRgb(40, 160, 220));
        const QImage out = ComposeFramedImage(photo, frame, 7, qRgb(250, 240, 230));
        const FrameGeometry g = frameGeometry(frame, photo.size(), 7);
        QImage want(g.finalSize, QImage::Format_ARGB32_Premultiplied);
        want.fill(0);
        QPainter(&want).fillRect(g.marginRect, QColor(250, 240, 230));
        drawImage(want, photo, QTransform::fromTranslate(g.photoAt.x(), g.photoAt.y()), Sampling::High);
        drawNinePatch(want, frame, g.hole, QRectF(want.rect()), Sampling::Medium);
        EXPECT_EQ(out, want);
    }
}

TEST(ComposeFramedImage, MarginZeroTouchesTheHoleAndTheMarginReachesUnderTheFrame) {
    const QImage f = frameWithHole(QSize(20, 20), QRect(QPoint(5, 4), QPoint(14, 15)));
    const FrameGeometry g = frameGeometry(f, QSize(7, 6), 0);
    EXPECT_EQ(g.photoAt, QPoint(5, 4));
    EXPECT_EQ(g.finalSize, QSize(7 + 5 + 5, 6 + 4 + 4));
    EXPECT_EQ(g.marginRect, QRect(QPoint(4, 3), QPoint(12, 10))); // one pixel beyond the photo each side

    // A frame whose inner edge is half transparent away from the scan lines shows the margin
    // colour under it.
    QImage soft = frameWithHole(QSize(20, 20), QRect(QPoint(5, 4), QPoint(14, 15)));
    for (int y = 0; y < 20; ++y)
        if (y != 10) reinterpret_cast<quint32*>(soft.scanLine(y))[4] = qPremultiply(qRgba(0, 0, 0, 128));
    ASSERT_EQ(findFrameHole(soft).left(), 5);
    const QImage out = ComposeFramedImage(flat(7, 6, qRgb(0, 255, 0)), soft, 0, qRgb(255, 0, 0));
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(at(out, 5, 6), qRgb(0, 255, 0));
    EXPECT_GT(qRed(at(out, 4, 6)), 100); // red margin through the half-transparent frame edge
}

TEST(ComposeFramedImage, FrameWithoutFramePixelsOnTheScanLinesAddsOnlyTheMargin) {
    // Alpha 250 counts as hole for the result: no frame pixel is found.
    const QImage f = frameWithHole(QSize(30, 30), QRect(0, 0, 30, 30), 250);
    EXPECT_EQ(findFrameHole(f), QRect(0, 0, 30, 30));
    const FrameGeometry g = frameGeometry(f, QSize(50, 40), 12);
    EXPECT_EQ(g.finalSize, QSize(74, 64));
    EXPECT_EQ(g.photoAt, QPoint(12, 12));
    const QImage out = ComposeFramedImage(flat(50, 40, qRgb(9, 9, 9)), f, 12, qRgb(255, 255, 255));
    EXPECT_EQ(out.size(), QSize(74, 64));
}

TEST(ComposeFramedImage, RefusesWhatCannotBeFramed) {
    const QImage photo = flat(10, 10, qRgb(0, 0, 0));
    const QImage opaque = flat(30, 30, qRgb(1, 1, 1)); // no hole: it would hide the photo
    const QImage f = frameWithHole(QSize(30, 30), QRect(10, 10, 10, 10));
    struct Case {
        const char* what;
        QImage photo, frame;
        int margin;
    };
    for (const Case& c : {Case{"opaque picture", photo, opaque, 10}, Case{"no frame", photo, QImage(), 10},
                          Case{"negative margin", photo, f, -1}, Case{"margin above 2500", photo, f, 2501},
                          Case{"no photo", QImage(), f, 10}}) {
        QString error;
        EXPECT_TRUE(ComposeFramedImage(c.photo, c.frame, c.margin, 0xFFFFFFFF, &error).isNull()) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
    // Checked from the size alone, before any picture is made.
    EXPECT_FALSE(frameRefusal(f, QSize(20000, 14000), 2500).isEmpty());
    EXPECT_TRUE(frameRefusal(f, QSize(4000, 3000), 2500).isEmpty());
}

} // namespace
} // namespace pictavo
