// The gallery strip `HistoryRect` along the bottom of the workspace: tiles of every picture the
// history stored (newest first) and of files added by hand, the 440 x 440 pop-up of the tile under
// the mouse, the toggle that opens and closes the strip, and the start of a tile's drag. What a
// double-click or a drop does to the document is the window's (main_window_gallery.cpp).
#pragma once

#include "tools/gallery.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <vector>

class QGraphicsOpacityEffect;
class QLabel;
class QScrollArea;

namespace pictavo {

class IconButton;
class GalleryStrip;

// One tile: 102 x 102, its index in the store is its tag.
class GalleryTile : public QWidget {
    Q_OBJECT
public:
    GalleryTile(int tag, const GalleryStrip& strip, QWidget* parent);
    int tag = 0;

signals:
    void doubleClicked(GalleryTile* tile);
    void entered(GalleryTile* tile, const QPoint& globalMouse);
    void left(GalleryTile* tile);
    void pressed(GalleryTile* tile);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const GalleryStrip& strip_;
};

class GalleryStrip : public QWidget {
    Q_OBJECT
public:
    // A child of `workspace`, kept along its bottom edge; the pop-up is a child of `window`.
    GalleryStrip(QWidget* workspace, QWidget* window);

    static constexpr int kClosedHeight = 20, kOpenHeight = 110;
    static constexpr int kTileSide = 102, kTileStep = 106;

    GalleryStore FGalleryItems;
    // The history's notification, with the bytes it stored for each picture (may be empty).
    void HistoryImageSaved(const QImage& DisplayImg, const QImage& SourceImg, bool IsSourceChange,
                           const QByteArray& displayBytes = {}, const QByteArray& sourceBytes = {});
    // Inserts a picture at the front of the list and its tile at the left.
    void AddThumbnailToGallery(const QImage& picture, const QByteArray& encoded = {});
    bool isOpen() const;
    void HistoryToggleClick();
    // Tiles by index (index 0 is the newest, leftmost).
    GalleryTile* tile(int index) const;
    int tileCount() const { return int(tiles_.size()); }

    // The pop-up and the picture it shows.
    QWidget* FGalleryPopup = nullptr;
    int FGalleryPopupImageIndex = -1;
    void GalleryThumbnailMouseEnter(GalleryTile* tile, const QPoint& globalMouse);
    void GalleryThumbnailMouseLeave();

    // Starts the platform drag of a tile with its picture as drag image; returns when the drag
    // ends. Replaceable for tests.
    std::function<void(GalleryTile* tile, const QPixmap& image)> startDrag;

    QWidget* HistoryToggle = nullptr;
    QLabel* HistoryToggleLabel = nullptr;
    QWidget* LeftButtonLayout = nullptr;
    IconButton* BtnAddToGallery = nullptr;
    QScrollArea* ScrollBoxGallery = nullptr;
    QWidget* FlowLayoutGallery = nullptr;
    QGraphicsOpacityEffect* opacityEffect = nullptr;

signals:
    void tileDoubleClicked(int index);
    // A drag of the tile is about to start (the window notes the index), and has ended.
    void dragStarting(int index);
    void dragEnded();
    void addImageRequested();
    // Opened or closed: the workspace refits its paint box.
    void toggled(bool open);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void setOpacity(qreal opacity);
    void dragTile(GalleryTile* tile);

    QWidget* window_;
    std::vector<GalleryTile*> tiles_; // by index
    QColor fill_;
};

} // namespace pictavo
