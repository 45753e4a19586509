/*
 * Builds the gallery strip pinned to the bottom of the workspace: an open/close toggle, an add
 * button, a horizontally scrolling row of tiles, and an enlarged popup shown over the window while
 * the pointer rests on a tile. The open state lives in the toggle label's "tag" property (0
 * closed, 1 open); place() sizes the strip from it, and tiles paint only while it is 1. Pictures
 * enter through HistoryImageSaved or AddThumbnailToGallery. Each tile's tag is its index into
 * FGalleryItems, which both the tiles and the popup read when painting. Tiles report double
 * clicks, presses, enters and leaves to the strip, which re-emits double clicks, runs drags and
 * places the popup.
 */
#include "app/gallery_strip.h"

#include "app/widgets.h"

#include <QDrag>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

namespace pictavo {

namespace {

constexpr QRgb kStripClosedFill = 0xFF111827, kStripOpenFill = 0xFF314158;
constexpr QRgb kToggleFill = 0xA0111827;

// The enlargement of the tile under the mouse: 440 x 440, white 2-pixel border, no mouse hits.
class GalleryPopup : public QWidget {
public:
    GalleryPopup(const GalleryStrip& strip, QWidget* parent) : QWidget(parent), strip_(strip) {
        setObjectName(QStringLiteral("FGalleryPopup"));
        setFixedSize(kGalleryPopupSide, kGalleryPopupSide);
        // The popup never takes the pointer from the tile under it. If it did, its appearing could
        // send that tile a leave event, which hides the popup again.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setOffset(3.5, 3.5); // distance 5 at 45 degrees
        shadow->setBlurRadius(16);
        shadow->setColor(QColor(0, 0, 0, 204));
        setGraphicsEffect(shadow);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // GalleryPopupDraw.
        QPainter p(this);
        // The index is read at every paint; an index outside the store paints a null image.
        const int index = strip_.FGalleryPopupImageIndex;
        const QImage preview = index >= 0 && index < strip_.FGalleryItems.count()
                                   ? strip_.FGalleryItems.at(index).popup
                                   : QImage();
        drawGalleryPicture(p, preview, QRectF(rect()));
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        // The rectangle is inset by 1 because the pen is centred on the path, so the 2-pixel
        // border lies wholly inside the widget.
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

private:
    const GalleryStrip& strip_;
};

// A widget that opens or closes the strip when clicked (the toggle and its label).
class ClickArea : public QWidget {
public:
    ClickArea(std::function<void()> onClick, QWidget* parent)
        : QWidget(parent), onClick_(std::move(onClick)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) onClick_();
        // Every press is accepted, not just left clicks, so none reaches the strip, whose own
        // mousePressEvent would toggle it a second time.
        event->accept();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kToggleFill));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }

private:
    std::function<void()> onClick_;
};

} // namespace

// ---- Tiles ------------------------------------------------------------------------------------------

GalleryTile::GalleryTile(int t, const GalleryStrip& strip, QWidget* parent)
    : QWidget(parent), tag(t), strip_(strip) {
    setFixedSize(GalleryStrip::kTileSide, GalleryStrip::kTileSide);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Double-click to replace, drag & drop to combine"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(2.1, 2.1); // distance 3 at 45 degrees
    shadow->setBlurRadius(6);
    shadow->setColor(QColor(0, 0, 0, 128));
    setGraphicsEffect(shadow);
}

void GalleryTile::paintEvent(QPaintEvent*) {
    // GalleryThumbnailDraw: only while the strip is open.
    if (!strip_.isOpen()) return;
    const GalleryStore& store = strip_.FGalleryItems;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // The picture is clipped to corners of radius 15.
    clip.addRoundedRect(QRectF(rect()), 15, 15);
    p.setClipPath(clip);
    drawGalleryPicture(p, tag >= 0 && tag < store.count() ? store.at(tag).thumbnail : QImage(),
                       QRectF(rect()));
}

void GalleryTile::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit doubleClicked(this);
}

void GalleryTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit pressed(this);
}

void GalleryTile::enterEvent(QEnterEvent* event) {
    // The global pointer position goes with the signal so the popup can be placed relative to the
    // pointer as well as the tile.
    emit entered(this, event->globalPosition().toPoint());
}

void GalleryTile::leaveEvent(QEvent*) {
    emit left(this);
}

// ---- The strip ----------------------------------------------------------------------------------------

GalleryStrip::GalleryStrip(QWidget* workspace, QWidget* window) : QWidget(workspace), window_(window) {
    setObjectName(QStringLiteral("HistoryRect"));
    setCursor(Qt::PointingHandCursor);
    setAcceptDrops(true); // a tile dropped on the strip itself does nothing
    fill_ = QColor::fromRgba(kStripClosedFill);
    // The effect fades the strip together with all its children: 0.25 while closed and idle, 0.85
    // while open or hovered.
    opacityEffect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(opacityEffect);

    LeftButtonLayout = new QWidget(this);
    LeftButtonLayout->setObjectName(QStringLiteral("LeftButtonLayout"));
    LeftButtonLayout->setFixedWidth(104);
    BtnAddToGallery = new IconButton(QStringLiteral("open"), QSize(60, 60), 30, LeftButtonLayout);
    BtnAddToGallery->setObjectName(QStringLiteral("BtnAddToGallery"));
    BtnAddToGallery->setToolTip(QStringLiteral("Add image to gallery"));
    BtnAddToGallery->setFills(Qt::transparent, QColor(255, 255, 255, 18), 10);
    connect(BtnAddToGallery, &QAbstractButton::clicked, this, &GalleryStrip::addImageRequested);

    ScrollBoxGallery = new QScrollArea(this);
    ScrollBoxGallery->setObjectName(QStringLiteral("ScrollBoxGallery"));
    ScrollBoxGallery->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBoxGallery->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollBoxGallery->setFrameShape(QFrame::NoFrame);
    ScrollBoxGallery->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; } QScrollBar:horizontal { height: 5px; "
                       "background: transparent; }"
                       "QScrollBar::handle:horizontal { background: #4B5563; border-radius: 2px; }"
                       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"));
    // The content widget has no layout. Its width is set by hand from the tile count, starting at
    // 0 wide and one tile step high, and setWidget makes it the scroll area's child.
    FlowLayoutGallery = new QWidget;
    FlowLayoutGallery->setObjectName(QStringLiteral("FlowLayoutGallery"));
    FlowLayoutGallery->setAttribute(Qt::WA_TranslucentBackground);
    FlowLayoutGallery->resize(0, kTileStep);
    ScrollBoxGallery->setWidget(FlowLayoutGallery);
    ScrollBoxGallery->viewport()->setAutoFillBackground(false);

    HistoryToggle = new ClickArea([this] { HistoryToggleClick(); }, this);
    HistoryToggle->setObjectName(QStringLiteral("HistoryToggle"));
    HistoryToggle->setFixedSize(100, 22);
    HistoryToggleLabel = new QLabel(QStringLiteral("Show gallery  ▲"), HistoryToggle);
    HistoryToggleLabel->setObjectName(QStringLiteral("HistoryToggleLabel"));
    HistoryToggleLabel->setAlignment(Qt::AlignCenter);
    HistoryToggleLabel->setGeometry(HistoryToggle->rect());
    HistoryToggleLabel->setStyleSheet(QStringLiteral("color: #D5D5D5; font-size: 11px;"));
    HistoryToggleLabel->setAttribute(Qt::WA_TransparentForMouseEvents); // its click is the toggle's
    // This property is the strip's open flag that isOpen() reads; 0 means the strip starts closed.
    HistoryToggleLabel->setProperty("tag", 0);
    // While the strip is closed, hovering the toggle brightens the strip through eventFilter.
    HistoryToggle->installEventFilter(this);

    // The popup is a child of the window, not the strip, so it can extend beyond the strip and the
    // workspace and is not faded by the strip's opacity effect.
    FGalleryPopup = new GalleryPopup(*this, window);

    // The default drag carries the tile's tag as decimal text under a private MIME type, and exec
    // blocks until the drag ends. The hot spot is the pixmap centre in logical pixels: a pixmap
    // 120 device pixels wide at ratio 2 gives 60 / 2 = 30.
    startDrag = [](GalleryTile* tile, const QPixmap& image) {
        auto* drag = new QDrag(tile);
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("application/x-pictavo-gallery-tile"), QByteArray::number(tile->tag));
        drag->setMimeData(mime);
        drag->setPixmap(image);
        drag->setHotSpot(QPoint(image.width() / 2, image.height() / 2) / image.devicePixelRatio());
        drag->exec(Qt::CopyAction);
    };

    // Workspace resizes reach eventFilter, which re-places the strip.
    workspace->installEventFilter(this);
    // The strip starts closed.
    ScrollBoxGallery->hide();
    BtnAddToGallery->hide();
    LeftButtonLayout->hide();
    setOpacity(0.25);
    place();
    show();
    raise();
}

bool GalleryStrip::isOpen() const {
    return HistoryToggleLabel->property("tag").toInt() == 1;
}

GalleryTile* GalleryStrip::tile(int index) const {
    return index >= 0 && index < tileCount() ? tiles_[std::size_t(index)] : nullptr;
}

void GalleryStrip::setOpacity(qreal opacity) {
    opacityEffect->setOpacity(opacity);
}

void GalleryStrip::place() {
    QWidget* workspace = parentWidget();
    const int h = isOpen() ? kOpenHeight : kClosedHeight;
    // The strip spans the workspace's full width, with its bottom on the workspace's bottom edge.
    setGeometry(0, workspace->height() - h, workspace->width(), h);
    HistoryToggle->move(width() - HistoryToggle->width() - 1, 0);
    HistoryToggle->raise();
    LeftButtonLayout->setGeometry(0, 0, 104, h);
    // The button sits horizontally centred in the 104-pixel column (x = 22), vertically centred
    // and then lowered by 4.
    BtnAddToGallery->move((104 - 60) / 2, (h - 60) / 2 + 4);
    // The scroll area runs from x 104 to 6 pixels short of the right edge, so a width of 800 gives
    // 690. It is clamped at 0 for a very narrow strip.
    ScrollBoxGallery->setGeometry(104, 0, std::max(0, width() - 104 - 6), h);
}

void GalleryStrip::HistoryToggleClick() {
    if (isOpen()) {
        HistoryToggleLabel->setText(QStringLiteral("Show gallery  ▲"));
        HistoryToggleLabel->setProperty("tag", 0);
        fill_ = QColor::fromRgba(kStripClosedFill);
        BtnAddToGallery->hide();
        LeftButtonLayout->hide();
        ScrollBoxGallery->hide();
        // Closing resets the opacity to 0.25 even under the pointer; it brightens again only on
        // the next enter.
        setOpacity(0.25);
    } else {
        HistoryToggleLabel->setText(QStringLiteral("Hide gallery  ▼"));
        HistoryToggleLabel->setProperty("tag", 1);
        fill_ = QColor::fromRgba(kStripOpenFill);
        LeftButtonLayout->show();
        BtnAddToGallery->show();
        ScrollBoxGallery->show();
        setOpacity(0.85);
        // Tiles are repainted on opening, since their paintEvent drew nothing while the strip was
        // closed.
        for (GalleryTile* t : tiles_) {
            t->show();
            t->update();
        }
    }
    place();
    update();
    emit toggled(isOpen());
}

void GalleryStrip::AddThumbnailToGallery(const QImage& picture, const QByteArray& encoded) {
    // A null picture, or one the store does not add, creates no tile, so the tiles and the store
    // stay in step.
    if (picture.isNull()) return;
    if (!FGalleryItems.add(picture, encoded)) return;
    // Every existing tag goes up by one and the new tile takes 0, so the newest tile is leftmost
    // and the tags count up from left to right.
    for (GalleryTile* t : tiles_)
        ++t->tag;
    auto* t = new GalleryTile(0, *this, FlowLayoutGallery);
    t->setObjectName(QStringLiteral("GalleryTile"));
    connect(t, &GalleryTile::doubleClicked, this,
            [this](GalleryTile* tile) { emit tileDoubleClicked(tile->tag); });
    connect(t, &GalleryTile::entered, this, &GalleryStrip::GalleryThumbnailMouseEnter);
    connect(t, &GalleryTile::left, this, [this] { GalleryThumbnailMouseLeave(); });
    connect(t, &GalleryTile::pressed, this, &GalleryStrip::dragTile);
    tiles_.insert(tiles_.begin(), t);
    // Leftmost first: margins 2 left and right, 4 above and below.
    for (std::size_t i = 0; i < tiles_.size(); ++i)
        tiles_[i]->move(int(i) * kTileStep + 2, 4);
    // The content width grows one step per tile, and the scroll bar appears once it exceeds the
    // viewport.
    FlowLayoutGallery->resize(int(tiles_.size()) * kTileStep, kTileStep);
    t->setVisible(true);
}

void GalleryStrip::HistoryImageSaved(const QImage& DisplayImg, const QImage& SourceImg, bool IsSourceChange,
                                     const QByteArray& displayBytes, const QByteArray& sourceBytes) {
    if (IsSourceChange) {
        if (!SourceImg.isNull()) AddThumbnailToGallery(SourceImg, sourceBytes);
        // After a source change the source goes in first and the display only if imagesDiffer
        // reports a difference at 1000. Each add takes index 0, so the display ends up left of the
        // source.
        if (!DisplayImg.isNull() && imagesDiffer(DisplayImg, SourceImg, 1000))
            AddThumbnailToGallery(DisplayImg, displayBytes);
    } else if (!DisplayImg.isNull()) {
        AddThumbnailToGallery(DisplayImg, displayBytes);
    }
}

void GalleryStrip::GalleryThumbnailMouseEnter(GalleryTile* t, const QPoint& globalMouse) {
    // The popup paints from this index until the next enter.
    FGalleryPopupImageIndex = t->tag;
    const QRect tileOnScreen(t->mapToGlobal(QPoint(0, 0)), t->size());
    QScreen* screen = t->screen();
    // With no screen, a square of 2^20 pixels is passed as the screen rectangle.
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1 << 20, 1 << 20);
    const QPoint at = galleryPopupPosition(tileOnScreen, globalMouse, screenRect);
    // The computed position is global and is mapped into the window, the popup's parent.
    FGalleryPopup->move(window_->mapFromGlobal(at));
    FGalleryPopup->show();
    FGalleryPopup->raise();
    FGalleryPopup->update();
}

void GalleryStrip::GalleryThumbnailMouseLeave() {
    FGalleryPopup->hide();
}

void GalleryStrip::dragTile(GalleryTile* t) {
    const int index = t->tag;
    // dragStarting goes out before the popup hides and the drag begins. dragEnded goes out after
    // the drag returns, whatever the drop did.
    emit dragStarting(index);
    FGalleryPopup->hide();
    const qreal dpr = t->devicePixelRatioF();
    // The pixmap is sized in device pixels and carries the ratio, so it draws sharp at the tile's
    // logical size.
    QPixmap image(t->size() * dpr);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        drawGalleryPicture(p, FGalleryItems.at(index).thumbnail, QRectF(QPointF(), QSizeF(t->size())));
    }
    // With no startDrag set, no drag runs, but both signals are still emitted.
    if (startDrag) startDrag(t, image);
    emit dragEnded();
}

void GalleryStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}

void GalleryStrip::mousePressEvent(QMouseEvent* event) {
    // A click on the strip or its containers opens or closes it.
    if (event->button() == Qt::LeftButton) HistoryToggleClick();
    // Accepting keeps the click from reaching the workspace behind the strip.
    event->accept();
}

void GalleryStrip::enterEvent(QEnterEvent*) {
    // Hovering changes the opacity only while the strip is closed; an open strip stays at 0.85.
    if (!isOpen()) setOpacity(0.85);
}

void GalleryStrip::leaveEvent(QEvent*) {
    if (!isOpen()) setOpacity(0.25);
}

void GalleryStrip::dragEnterEvent(QDragEnterEvent* event) {
    // Ignoring the enter refuses every drag over the strip, so only targets elsewhere receive a
    // dropped tile.
    event->ignore();
}

bool GalleryStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    } else if (watched == HistoryToggle && !isOpen()) {
        if (event->type() == QEvent::Enter) setOpacity(0.85);
        if (event->type() == QEvent::Leave) setOpacity(0.25);
    }
    // The base call returns false, so watched events still reach their targets.
    return QWidget::eventFilter(watched, event);
}

} // namespace pictavo
