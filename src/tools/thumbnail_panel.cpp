/*
 * Builds the thumbnail grid the panels share, plus their common look. makeThumbnail renders each
 * item's picture into a 120-pixel square, either repeated at 1:1 or fitted and centred. setItems
 * lays the tiles out row by row in the fixed-width flow widget and keeps items_ and tiles_ in
 * step, so one index addresses both. A tile click calls back into select, which moves the blue
 * stroke and reports the index through onSelected.
 */
#include "tools/thumbnail_panel.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>

namespace pictavo {

namespace {

// 410 / 130 gives 3 columns; the 10 pixels between a tile and its cell are the gap, split as a
// 5-pixel margin on each side.
constexpr int kTile = 120, kCell = 130, kFlowWidth = 410;

QImage makeThumbnail(const QImage& picture, ThumbnailGrid::Fill fill) {
    QImage thumb(kTile, kTile, QImage::Format_ARGB32_Premultiplied);
    // Starts fully transparent, so the bands a fitted picture leaves empty show the tile's black
    // background.
    thumb.fill(0);
    QPainter p(&thumb);
    if (fill == ThumbnailGrid::Fill::Tiled) {
        // Only the top-left 120 x 120 of the picture at most is repeated. A 50 x 40 texture
        // repeats about 2.4 times across and 3 times down; a 300 x 200 one appears once, unscaled.
        p.drawTiledPixmap(thumb.rect(),
                          QPixmap::fromImage(picture.copy(0, 0, std::min(picture.width(), kTile),
                                                          std::min(picture.height(), kTile))));
    } else {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Example: a 240 x 120 frame becomes 120 x 60 and is placed at y = (120 - 60) / 2 = 30.
        const QSizeF fitted = QSizeF(picture.size()).scaled(QSizeF(kTile, kTile), Qt::KeepAspectRatio);
        const QRectF r(QPointF((kTile - fitted.width()) / 2, (kTile - fitted.height()) / 2), fitted);
        p.drawImage(r, picture);
    }
    return thumb;
}

} // namespace

ThumbnailTile::ThumbnailTile(const QString& name, const QImage& thumbnail, QWidget* parent)
    : QWidget(parent), name_(name), thumbnail_(thumbnail) {
    setFixedSize(kTile, kTile);
    setCursor(Qt::PointingHandCursor);
    setToolTip(name);
}

void ThumbnailTile::setSelected(bool selected) {
    selected_ = selected;
    update();
}

void ThumbnailTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The paint order matters: black background, thumbnail, a translucent 20-pixel strip for the
    // name, then the stroke on top.
    p.fillRect(rect(), Qt::black);
    p.drawImage(rect(), thumbnail_);
    const QRect label(0, height() - 20, width(), 20);
    p.fillRect(label, QColor(0, 0, 0, 140));
    p.setPen(Qt::white);
    p.drawText(label, Qt::AlignCenter, name_);
    if (selected_) {
        p.setPen(QPen(QColor::fromRgba(0xFF1E90FF), 3));
        // The 3-pixel pen is centred on a rectangle inset by 1.5, so the whole stroke stays inside
        // the tile.
        p.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
    }
}

void ThumbnailTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onClicked) onClicked();
}

ThumbnailGrid::ThumbnailGrid(Fill fill, QWidget* parent) : QScrollArea(parent), fill_(fill) {
    // The 16 pixels beyond the flow leave room for the vertical scroll bar. A height of 260 shows
    // two rows of 130.
    setFixedSize(kFlowWidth + 16, 260);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setStyleSheet(QStringLiteral("QScrollArea { background: #1f2937; border: none; border-radius: 10px; }"));
    flow_ = new QWidget;
    flow_->setStyleSheet(QStringLiteral("background: #1f2937;"));
    flow_->resize(kFlowWidth, 0);
    setWidget(flow_);
}

void ThumbnailGrid::setItems(const std::vector<Item>& items) {
    // The old tiles are deleted and both lists are cleared together, so no selection index can
    // point into the new items. The reset to -1 is not reported through onSelected.
    for (ThumbnailTile* t : tiles_)
        delete t;
    tiles_.clear();
    items_.clear();
    selected_ = -1;
    const int columns = std::max(1, kFlowWidth / kCell);
    for (const Item& item : items) {
        // The index comes from tiles_.size(), not from the item's input position, so skipped items
        // leave no gap in the layout.
        if (item.picture.isNull() || item.picture.width() < 1 || item.picture.height() < 1) continue;
        const int i = int(tiles_.size());
        auto* tile = new ThumbnailTile(item.name, makeThumbnail(item.picture, fill_), flow_);
        // Example: the fifth tile (i = 4) lands in column 1, row 1, at (135, 135).
        tile->move((i % columns) * kCell + 5, (i / columns) * kCell + 5);
        tile->onClicked = [this, i] { select(i); };
        tile->show();
        tiles_.push_back(tile);
        items_.push_back(item);
    }
    // Rounds up: 7 tiles need 3 rows, giving a flow height of 390; no tiles gives height 0.
    const int rows = (int(tiles_.size()) + columns - 1) / columns;
    flow_->resize(kFlowWidth, rows * kCell);
}

void ThumbnailGrid::select(int index) {
    // An index past the end is ignored. Index -1 clears the stroke and is still reported, as is a
    // repeat of the current index.
    if (index >= count()) return;
    if (selected_ >= 0) tiles_[selected_]->setSelected(false);
    selected_ = index;
    if (index >= 0) tiles_[index]->setSelected(true);
    if (onSelected) onSelected(index);
}

bool ThumbnailGrid::selectByName(const QString& name) {
    for (int i = 0; i < count(); ++i)
        if (items_[i].name.compare(name, Qt::CaseInsensitive) == 0) {
            select(i);
            // Scrolls so the tile's top margin sits at the top of the view. QScrollBar clamps the
            // value to its range for the last rows.
            verticalScrollBar()->setValue(tiles_[i]->y() - 5);
            return true;
        }
    return false;
}

QString ThumbnailGrid::selectedName() const {
    return selected_ >= 0 ? items_[selected_].name : QString();
}

QImage ThumbnailGrid::selectedPicture() const {
    return selected_ >= 0 ? items_[selected_].picture : QImage();
}

// Painting on a widget with QPainter only works inside its paintEvent, so panels call this from
// there.
void paintPanelBackground(QWidget* panel) {
    QPainter p(panel);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(panel->rect()), 15, 15);
    p.fillPath(path, QColor::fromRgba(0xFF111827));
}

QLabel* panelCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: #d1d5db;"));
    return label;
}

QPushButton* panelButton(const char* objectName, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    // The object name is set so that code can look the button up with findChild.
    b->setObjectName(QString::fromLatin1(objectName));
    b->setFixedHeight(32);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { background: #2563eb; color: white; border: none;"
                                    " border-radius: 6px; padding: 0 14px; }"
                                    "QPushButton:focus { border: 2px solid #93c5fd; }"));
    return b;
}

} // namespace pictavo
