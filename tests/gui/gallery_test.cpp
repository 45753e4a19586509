// The gallery strip driven through the real window: feeding from the history, open and closed
// states, the pop-up, double-click, dragging a tile onto the workspace, adding a file.
#include "gui_support.h"

#include "app/gallery_strip.h"
#include "app/widgets.h"
#include "app/workspace_view.h"
#include "history/image_history.h"
#include "tools/combine_panel.h"
#include "tools/panel_overlay.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>

namespace pictavo {
namespace {

using GalleryTest = WindowTest;

QImage gradient(QSize size, int seed) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x + seed * 40) & 255, (y * 2) & 255, (seed * 60) & 255));
    return image;
}

// Applies a blend through the combine panel: a new result over the same source.
void combineWithWhite(TForm1& window) {
    window.ShowBlendDialog(solidImage({8, 8}, 0xFFFFFFFF));
    auto* panel = qobject_cast<TFrame4*>(window.layOverlayContainer->panel());
    ASSERT_TRUE(panel);
    panel->Button1Click();
    QApplication::processEvents();
}

TEST_F(GalleryTest, TheHistoryFeedsOneTilePerNewPicture) {
    GalleryStrip* strip = window->HistoryRect;
    ASSERT_EQ(strip->FGalleryItems.count(), 0);
    window->LoadLargeImage(writeImage(dir, QStringLiteral("a.png"), gradient({120, 80}, 1)));
    EXPECT_EQ(strip->FGalleryItems.count(), 1) << "loading: display and source are one picture";
    combineWithWhite(*window);
    EXPECT_EQ(strip->FGalleryItems.count(), 2) << "a new result";
    const QImage result = window->FSkImage;
    window->SpeedButton5Click();
    window->SpeedButton6Click();
    EXPECT_EQ(strip->FGalleryItems.count(), 2) << "undo and redo add none";
    // A tool giving the source and the result new pictures: two tiles when they differ...
    window->Label8Click();
    EXPECT_EQ(strip->FGalleryItems.count(), 4);
    // ... one when the result equals the source in pixels (a fresh picture, another object).
    window->LoadLargeImage(writeImage(dir, QStringLiteral("b.png"), gradient({60, 90}, 2)));
    EXPECT_EQ(strip->FGalleryItems.count(), 5);
    window->Label8Click();
    ASSERT_NE(window->FSkImage.cacheKey(), window->FSkSourceImage.cacheKey());
    EXPECT_EQ(strip->FGalleryItems.count(), 6);
    // Newest first, the tiles' tags their indexes, left to right.
    EXPECT_EQ(strip->FGalleryItems.at(0).size, QSize(90, 60));
    EXPECT_EQ(strip->FGalleryItems.at(1).size, QSize(60, 90));
    ASSERT_EQ(strip->tileCount(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(strip->tile(i)->tag, i);
        EXPECT_EQ(strip->tile(i)->x(), i * 106 + 2);
    }
    EXPECT_EQ(strip->FlowLayoutGallery->size(), QSize(6 * 106, 106));
    // The gallery shares the history's bytes rather than encoding again.
    EXPECT_EQ(strip->FGalleryItems.at(0).encoded.constData(),
              window->FHistory->Snapshot(window->FHistory->SaveIndex()).SourceData.constData());
}

TEST_F(GalleryTest, OpensAndClosesFromTheToggleAndTheStrip) {
    setWorkspaceSize({900, 600});
    GalleryStrip* strip = window->HistoryRect;
    auto opacity = [&] { return strip->opacityEffect->opacity(); };
    EXPECT_EQ(strip->geometry(), QRect(0, 580, 900, 20));
    EXPECT_EQ(strip->HistoryToggleLabel->text(), QStringLiteral("Show gallery  ▲"));
    EXPECT_DOUBLE_EQ(opacity(), 0.25);
    EXPECT_FALSE(strip->BtnAddToGallery->isVisible());
    EXPECT_EQ(strip->HistoryToggle->geometry(), QRect(900 - 101, 0, 100, 22));
    // Hovering the closed strip raises it.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(strip->HistoryToggle, &enter);
    EXPECT_DOUBLE_EQ(opacity(), 0.85);
    QApplication::sendEvent(strip->HistoryToggle, &leave);
    EXPECT_DOUBLE_EQ(opacity(), 0.25);

    QTest::mouseClick(strip->HistoryToggle, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_TRUE(strip->isOpen());
    EXPECT_EQ(strip->geometry(), QRect(0, 490, 900, 110));
    EXPECT_EQ(strip->HistoryToggleLabel->text(), QStringLiteral("Hide gallery  ▼"));
    EXPECT_DOUBLE_EQ(opacity(), 0.85);
    EXPECT_TRUE(strip->BtnAddToGallery->isVisible());
    EXPECT_EQ(strip->BtnAddToGallery->toolTip(), QStringLiteral("Add image to gallery"));
    QApplication::sendEvent(strip, &leave);
    EXPECT_DOUBLE_EQ(opacity(), 0.85) << "an open strip stays raised";
    // A click on the strip itself closes it; the toggle follows a resize.
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(400, 60));
    EXPECT_FALSE(strip->isOpen());
    EXPECT_EQ(strip->height(), 20);
    setWorkspaceSize({700, 500});
    EXPECT_EQ(strip->geometry(), QRect(0, 480, 700, 20));
    EXPECT_EQ(strip->HistoryToggle->x(), 700 - 101);
}

TEST_F(GalleryTest, HoveringATileShowsItsPopupAboveIt) {
    setWorkspaceSize({900, 600});
    GalleryStrip* strip = window->HistoryRect;
    loadSolid({40, 30}, 0xFFFF0000);
    loadSolid({40, 30}, 0xFF0000FF, QStringLiteral("blue.png"));
    strip->HistoryToggleClick();
    QApplication::processEvents(); // the strip lays out its tiles
    GalleryTile* second = strip->tile(1);
    const QPoint mouse = second->mapToGlobal(QPoint(50, 50));
    const QRect tileOnScreen(second->mapToGlobal(QPoint()), second->size());
    QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(mouse));
    QApplication::sendEvent(second, &enter);
    EXPECT_TRUE(strip->FGalleryPopup->isVisible());
    EXPECT_EQ(strip->FGalleryPopupImageIndex, 1);
    const QRect screen = second->screen()->geometry();
    EXPECT_EQ(strip->FGalleryPopup->mapToGlobal(QPoint()), galleryPopupPosition(tileOnScreen, mouse, screen));
    // The pop-up shows the second picture (red), inside its white border.
    const QImage shot = strip->FGalleryPopup->grab().toImage();
    EXPECT_EQ(shot.pixel(220, 220), 0xFFFF0000u);
    EXPECT_EQ(shot.pixel(0, 220), 0xFFFFFFFFu);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(second, &leave);
    EXPECT_FALSE(strip->FGalleryPopup->isVisible());
}

TEST_F(GalleryTest, DoubleClickReplacesTheResultAndTheSourceOnlyWhenSizesDiffer) {
    GalleryStrip* strip = window->HistoryRect;
    loadSolid({50, 40}, 0xFF00FF00, QStringLiteral("other-size.png"));
    loadSolid({40, 30}, 0xFFFF0000, QStringLiteral("same-size.png"));
    loadSolid({40, 30}, 0xFF0000FF, QStringLiteral("current.png"));
    strip->HistoryToggleClick();
    const QImage source = window->FSkSourceImage;
    const int states = window->FHistory->Count(), tiles = strip->FGalleryItems.count();

    QTest::mouseDClick(strip->tile(1), Qt::LeftButton, {}, QPoint(50, 50)); // red, 40 x 30
    // The gallery keeps pictures as the history stores them (JPEG): colours within a unit or two.
    EXPECT_NEAR(qRed(window->FSkImage.pixel(5, 5)), 255, 2);
    EXPECT_NEAR(qBlue(window->FSkImage.pixel(5, 5)), 0, 2);
    EXPECT_EQ(window->FSkSourceImage.cacheKey(), source.cacheKey()) << "same size: the source stays";

    QTest::mouseDClick(strip->tile(2), Qt::LeftButton, {}, QPoint(50, 50)); // green, 50 x 40
    EXPECT_EQ(window->FSkImage.size(), QSize(50, 40));
    EXPECT_EQ(window->FSkSourceImage.size(), QSize(50, 40));
    EXPECT_NEAR(qGreen(window->FSkSourceImage.pixel(5, 5)), 255, 2);
    EXPECT_NEAR(qRed(window->FSkSourceImage.pixel(5, 5)), 0, 2);
    EXPECT_EQ(window->FHistory->Count(), states) << "no history entry";
    EXPECT_EQ(strip->FGalleryItems.count(), tiles);
    // Fitted: the 50 x 40 picture fills the workspace's height.
    EXPECT_NEAR(
        window->FZoomFactor,
        std::clamp(std::min(window->workspaceSize().width() / 50, window->workspaceSize().height() / 40), 0.1,
                   10.0),
        1e-4);
}

TEST_F(GalleryTest, DraggingATileOntoTheWorkspaceLoadsOrCombines) {
    GalleryStrip* strip = window->HistoryRect;
    strip->AddThumbnailToGallery(solidImage({64, 48}, 0xFF123456));
    strip->HistoryToggleClick();
    ASSERT_TRUE(window->FSkImage.isNull());
    int indexDuringDrag = -2;
    // The platform drag: the tile is dropped on the workspace.
    strip->startDrag = [&](GalleryTile*, const QPixmap& image) {
        indexDuringDrag = window->FDraggedThumbnailIndex;
        EXPECT_FALSE(image.isNull());
        // What the workspace's drag-over and drop handlers call (a drop carrying no files).
        EXPECT_TRUE(window->DropZoneRectDragOver({}));
        window->DropZoneRectDragDrop({});
    };
    QTest::mousePress(strip->tile(0), Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(indexDuringDrag, 0);
    EXPECT_EQ(window->FDraggedThumbnailIndex, -1);
    // Empty workspace: the picture becomes the document, fitted, with a history state (and a tile).
    ASSERT_EQ(window->FSkImage.size(), QSize(64, 48));
    EXPECT_NEAR(qBlue(window->FSkImage.pixel(3, 3)), 0x56, 2);
    EXPECT_EQ(window->FSkSourceImage.cacheKey(), window->FSkImage.cacheKey());
    EXPECT_FALSE(window->DropZoneRect->isVisible());
    EXPECT_EQ(window->FHistory->Count(), 1);
    EXPECT_EQ(strip->FGalleryItems.count(), 2);
    EXPECT_NEAR(
        window->FZoomFactor,
        std::clamp(std::min(window->workspaceSize().width() / 64, window->workspaceSize().height() / 48), 0.1,
                   10.0),
        1e-4);

    // With a picture: the combine panel opens with the tile's picture to blend.
    QTest::mousePress(strip->tile(1), Qt::LeftButton, {}, QPoint(40, 40));
    auto* panel = qobject_cast<TFrame4*>(window->layOverlayContainer->panel());
    ASSERT_TRUE(panel);
    EXPECT_NEAR(qBlue(panel->FBlendImage.pixel(3, 3)), 0x56, 2);
    EXPECT_EQ(window->FHistory->Count(), 1);

    // A drag that ends elsewhere leaves no index behind.
    window->CloseOverlay();
    strip->startDrag = [](GalleryTile*, const QPixmap&) {};
    QTest::mousePress(strip->tile(0), Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(window->FDraggedThumbnailIndex, -1);
}

TEST_F(GalleryTest, AddingAFileAddsItsTileOrSaysWhyNot) {
    GalleryStrip* strip = window->HistoryRect;
    strip->HistoryToggleClick();
    nextOpen = writeImage(dir, QStringLiteral("added.png"), solidImage({30, 20}, 0xFF00FF00));
    QTest::mouseClick(strip->BtnAddToGallery, Qt::LeftButton);
    ASSERT_EQ(strip->FGalleryItems.count(), 1);
    EXPECT_EQ(strip->FGalleryItems.picture(0).pixel(1, 1), 0xFF00FF00u); // the PNG file's own bytes
    EXPECT_EQ(window->FHistory->Count(), 0) << "the document is not touched";
    EXPECT_TRUE(messages.isEmpty());

    nextOpen.clear(); // cancelled
    QTest::mouseClick(strip->BtnAddToGallery, Qt::LeftButton);
    EXPECT_EQ(strip->FGalleryItems.count(), 1);

    QFile bad(dir.filePath(QStringLiteral("broken.jpg")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    nextOpen = bad.fileName();
    QTest::mouseClick(strip->BtnAddToGallery, Qt::LeftButton);
    EXPECT_EQ(strip->FGalleryItems.count(), 1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Error loading image: "))) << messages[0].toStdString();
}

} // namespace
} // namespace pictavo
