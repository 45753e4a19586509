// The gallery strip's pictures and rules, without widgets: the images-differ test that decides
// whether a result deserves its own tile, the store that keeps every picture the strip shows, the
// drawing of one tile or of the pop-up, and where the pop-up goes near the screen's edges.
//
// Memory: the strip keeps every picture while the program runs. A picture is kept as two small
// previews (the tile's and the pop-up's) and its encoded file bytes - for pictures from the history
// the very bytes the history stored (QByteArray shares them), for added files the file itself - and
// is decoded only when it is used (double-click, drag onto the workspace).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <cstdint>
#include <vector>

class QPainter;

namespace pictavo {

// True when A and B differ, judged on `samples` pseudo-random pixels (xorshift32 seeded from both
// pictures' identities and the size). Missing pictures: both missing give false, one gives true.
// The same picture object (QImage::cacheKey) gives false, another size true, a zero side false.
// The comparison of the sampled 32-bit values is exact.
bool imagesDiffer(const QImage& a, const QImage& b, int samples);

// The size of the tile's preview (twice the 102-pixel tile, for screens of two device pixels per
// pixel) and of the pop-up's (its 440 pixels).
constexpr int kGalleryThumbnailSide = 204;
constexpr int kGalleryPopupSide = 440;

struct GalleryPicture {
    QImage thumbnail;   // fits in kGalleryThumbnailSide, premultiplied
    QImage popup;       // fits in kGalleryPopupSide, premultiplied
    QByteArray encoded; // the whole picture as file bytes
    QSize size;         // of the whole picture
};

// FGalleryItems: index 0 is the newest; the list never shrinks.
class GalleryStore {
public:
    // Inserts `picture` at the front. `encoded` are its file bytes when the caller has them (the
    // history's, a file's); otherwise the picture is encoded here as the history would (JPEG at
    // quality 92, PNG when it has real transparency). False, with nothing added, for a null picture
    // or one that cannot be encoded or reduced.
    bool add(const QImage& picture, const QByteArray& encoded = {});
    int count() const { return int(items_.size()); }
    const GalleryPicture& at(int index) const { return items_[std::size_t(index)]; }
    // The whole picture decoded (premultiplied); null when the index is out of range or the bytes
    // do not decode.
    QImage picture(int index) const;
    // What the store itself holds: the previews' pixels and the encoded bytes, each byte array
    // counted once however many items share it. Bytes also held by the history are included.
    std::int64_t memoryBytes() const;

private:
    std::vector<GalleryPicture> items_;
};

// Draws `preview` fitted into `rect` keeping its aspect, centred, with smooth sampling, over the
// fill ARGB FF111827 (GalleryThumbnailDraw and GalleryPopupDraw).
void drawGalleryPicture(QPainter& painter, const QImage& preview, const QRectF& rect);

// Where the 440 x 440 pop-up of a tile goes, in screen coordinates: centred above the tile, 10
// pixels over it; left of the mouse when it would pass the screen's right edge, above the mouse
// when it would pass the bottom edge.
QPoint galleryPopupPosition(const QRect& tileOnScreen, const QPoint& mouseOnScreen, const QRect& screen);

} // namespace pictavo
