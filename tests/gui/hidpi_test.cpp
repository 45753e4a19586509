// The window on displays of any density (these tests run once as they are and once more under
// QT_SCALE_FACTOR=2): "100 %" shows one picture pixel on one device pixel, the fit counts device
// pixels, and the preview pane and the gallery tiles are drawn at device resolution.
#include "gui_support.h"

#include "app/gallery_strip.h"
#include "app/widgets.h"
#include "app/workspace_view.h"
#include "engine/effect_runner.h"

#include <QLabel>
#include <QPixmap>

#include <cmath>

namespace pictavo {
namespace {

// A checker of single pixels in two colours, with a third colour on every 7th column, so that
// a picture shown shifted or doubled cannot match it.
QRgb checkerAt(int x, int y) {
    if (x % 7 == 3) return 0xFF20C040;
    return ((x + y) & 1) ? 0xFFFFFFFF : 0xFF000000;
}

QImage checker(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, checkerAt(x, y));
    return image;
}

// Number of pixels of `shown` in the rectangle at `origin` of the checker's `size` that differ from
// checker pixel (x + dx, y + dy).
int checkerMismatches(const QImage& shown, QPoint origin, QSize size, QPoint offset = {}) {
    int bad = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if (shown.pixel(origin.x() + x, origin.y() + y) != checkerAt(x + offset.x(), y + offset.y()))
                ++bad;
    return bad;
}

class HiDpiTest : public WindowTest {
protected:
    qreal dpr() const { return window->workspaceView->devicePixelRatioF(); }
};

TEST_F(HiDpiTest, AtOneHundredPercentEachPicturePixelIsOneDevicePixel) {
    const QSize size(61, 40);
    window->LoadLargeImage(writeImage(dir, QStringLiteral("checker.png"), checker(size)));
    ASSERT_EQ(window->FSkImage.size(), size);
    EXPECT_EQ(window->ZoomLabel->text(), QStringLiteral("100%"));
    EXPECT_EQ(window->FZoomFactor, 1.0f);
    EXPECT_DOUBLE_EQ(window->viewScale(), 1.0 / dpr());

    const QPixmap grab = window->workspaceView->grab();
    EXPECT_EQ(grab.devicePixelRatio(), dpr());
    const QImage shown = grab.toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), window->workspaceView->size() * dpr());
    const QPoint origin(int(std::floor(window->FPanOffset.x() * dpr() + 0.5)),
                        int(std::floor(window->FPanOffset.y() * dpr() + 0.5)));
    EXPECT_EQ(checkerMismatches(shown, origin, size), 0);
    // The picture ends where it should: one device pixel further lies the workspace's background.
    EXPECT_NE(shown.pixel(origin.x() + size.width(), origin.y()), checkerAt(size.width(), 0));
    // It is centred in the workspace, in logical pixels.
    EXPECT_NEAR(window->FPanOffset.x() * 2 + size.width() / dpr(), window->workspaceView->width(), 1e-6);
}

TEST_F(HiDpiTest, FitAndZoomCountDevicePixels) {
    setWorkspaceSize({800, 500});
    // Twice as wide as the workspace in device pixels: the fit is 50 % and fills the width.
    const int width = int(std::lround(800 * dpr() * 2));
    window->LoadLargeImage(writeImage(dir, QStringLiteral("wide.png"), solidImage({width, 100}, 0xFF406080)));
    window->CalculateBestFitAndCenter();
    EXPECT_FLOAT_EQ(window->FZoomFactor, 0.5f);
    EXPECT_EQ(window->ZoomLabel->text(), QStringLiteral("50%"));
    EXPECT_NEAR(window->FPanOffset.x(), 0, 1e-6);
    EXPECT_NEAR(window->FSkImage.width() * window->viewScale(), 800, 1e-6);

    // Zooming keeps the picture point under the mouse, whatever the density.
    const QPointF mouse(300, 260);
    const QPointF before = (mouse - window->FPanOffset) / window->viewScale();
    window->SkPaintBox1MouseWheel(mouse, 120);
    const QPointF after = (mouse - window->FPanOffset) / window->viewScale();
    EXPECT_NEAR(after.x(), before.x(), 1e-3);
    EXPECT_NEAR(after.y(), before.y(), 1e-3);
    EXPECT_EQ(window->ZoomLabel->text(), QStringLiteral("54%")) << "0.5 x 1.08";
}

TEST_F(HiDpiTest, ThePreviewPaneShowsTheSourceAtDeviceResolution) {
    const QSize size(1000, 1000);
    window->LoadLargeImage(writeImage(dir, QStringLiteral("checker.png"), checker(size)));
    const QImage pane = window->previewPane->picture();
    ASSERT_EQ(pane.size(), window->previewPane->size() * dpr());
    EXPECT_EQ(pane.devicePixelRatio(), dpr());
    const QPoint start = window->runner().previewStart();
    const int half = int(std::lround(100 * dpr()));
    EXPECT_EQ(start, QPoint(500 - half, 500 - half)) << "the centre of the picture";
    EXPECT_EQ(checkerMismatches(pane.convertToFormat(QImage::Format_ARGB32), {}, pane.size(), start), 0);

    // Dragging by 10 logical pixels moves the window by as many device pixels, in source pixels.
    window->Image1MouseDown(Qt::LeftButton, {100, 100});
    window->Image1MouseMove(Qt::LeftButton, {90, 100});
    EXPECT_EQ(window->runner().previewStart(), start + QPoint(int(std::lround(10 * dpr())), 0));
    window->Image1MouseUp();
}

TEST_F(HiDpiTest, GalleryTilesDrawTheirThumbnailsAtDeviceResolution) {
    const int side = GalleryStrip::kTileSide * 2; // the thumbnail's own size
    window->HistoryRect->AddThumbnailToGallery(checker({side, side}));
    window->HistoryRect->HistoryToggleClick();
    GalleryTile* tile = window->HistoryRect->tile(0);
    ASSERT_NE(tile, nullptr);
    const QPixmap grab = tile->grab();
    EXPECT_EQ(grab.devicePixelRatio(), dpr());
    const QImage shown = grab.toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), tile->size() * dpr());
    if (dpr() == 2) {
        // The middle, away from the rounded corners: the thumbnail pixel for pixel.
        const QPoint from(40, 40);
        EXPECT_EQ(checkerMismatches(shown.copy(QRect(from, QSize(120, 120))), {}, {120, 120}, from), 0);
    }
}

} // namespace
} // namespace pictavo
