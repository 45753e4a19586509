/*
 * Implements the crop tool's widgets and keeps them in step. TSelection handles its own pointer
 * drags, moving or resizing from a corner, and emits resized or tracked. CropTool answers by
 * laying the Overlay over the selection, placing the four edge grips again and moving the toolbar
 * above it. Edge grips report the pointer through onTrack, and CropTool rebuilds the selection's
 * rectangle with that one side replaced. Every control starts hidden until show() runs, and
 * isShowing() reads the overlay's visibility as the tool's state.
 */
#include "tools/crop_panel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace pictavo {

// ---- TSelection ---------------------------------------------------------------------------------

TSelection::TSelection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Selection1"));
    // Mouse tracking delivers moves with no button held, which mouseMoveEvent uses to update the
    // cursor shape while drag_ is None.
    setMouseTracking(true);
    hide();
}

// Corners are tested first, each as a disc of radius 10 around the corner point, then the
// rectangle itself. For example, a pointer at (3, 4) is 5 pixels from the top-left and gets the
// diagonal resize cursor, while (30, 30) inside a 100 x 100 frame gets the move cursor.
Qt::CursorShape TSelection::cursorAt(const QPointF& local) const {
    const double w = width(), h = height();
    auto near = [&](double cx, double cy) {
        const double dx = local.x() - cx, dy = local.y() - cy;
        return dx * dx + dy * dy <= 100; // 10-pixel corner radius
    };
    if (near(0, 0)) return Qt::SizeFDiagCursor;
    if (near(w, 0) || near(0, h)) return Qt::SizeBDiagCursor;
    if (near(w, h)) return Qt::SizeFDiagCursor;
    if (local.x() >= 0 && local.x() <= w && local.y() >= 0 && local.y() <= h) return Qt::SizeAllCursor;
    return Qt::ArrowCursor;
}

void TSelection::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel offset and the one-pixel shrink put the 1-pixel white outline on the widget's
    // outermost pixels instead of straddling its edge.
    p.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
    p.setBrush(Qt::white);
    const int g = GripSize;
    // Each 5 x 5 grip square sits flush inside one corner.
    for (const QPoint c :
         {QPoint(0, 0), QPoint(width() - g, 0), QPoint(0, height() - g), QPoint(width() - g, height() - g)})
        p.drawRect(QRect(c, QSize(g, g)));
}

void TSelection::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The press is kept in parent coordinates because the widget moves under the pointer during a
    // drag, and its own coordinates would shift with it.
    pressParent_ = mapToParent(event->position());
    pressGeometry_ = geometry();
    const QPointF p = event->position();
    auto near = [&](double cx, double cy) {
        const double dx = p.x() - cx, dy = p.y() - cy;
        return dx * dx + dy * dy <= 100;
    };
    // These are the same 10-pixel corner discs as cursorAt, in the same order, so the drag chosen
    // matches the cursor shown. A press anywhere else is a move.
    if (near(0, 0))
        drag_ = Drag::TopLeft;
    else if (near(width(), 0))
        drag_ = Drag::TopRight;
    else if (near(0, height()))
        drag_ = Drag::BottomLeft;
    else if (near(width(), height()))
        drag_ = Drag::BottomRight;
    else
        drag_ = Drag::Move;
}

void TSelection::mouseMoveEvent(QMouseEvent* event) {
    if (drag_ == Drag::None) {
        // Selection1MouseMove: the paint box and the selection share the shape.
        const Qt::CursorShape shape = cursorAt(event->position());
        setCursor(shape);
        if (parentWidget()) parentWidget()->setCursor(shape == Qt::ArrowCursor ? Qt::ArrowCursor : shape);
        return;
    }
    // The delta is applied to the geometry captured at the press, not the current one, so rounding
    // does not build up over many moves.
    const QPointF d = mapToParent(event->position()) - pressParent_;
    const int dx = qRound(d.x()), dy = qRound(d.y());
    QRect r = pressGeometry_;
    switch (drag_) {
    case Drag::Move:
        r.translate(dx, dy);
        break;
    case Drag::TopLeft:
        r.setTopLeft(r.topLeft() + QPoint(dx, dy));
        break;
    case Drag::TopRight:
        r.setTopRight(r.topRight() + QPoint(dx, dy));
        break;
    case Drag::BottomLeft:
        r.setBottomLeft(r.bottomLeft() + QPoint(dx, dy));
        break;
    case Drag::BottomRight:
        r.setBottomRight(r.bottomRight() + QPoint(dx, dy));
        break;
    case Drag::None:
        break;
    }
    // Corner drags keep the edge grips' minimum too, one axis at a time.
    QRect g = geometry();
    // Each axis is taken or refused as a whole. For example, dragging the top-left corner until
    // the width would be 15 keeps the old left and right, but the new top and bottom still apply
    // if the height stays at 20 or more. A move keeps the size, so it passes on each axis where
    // the selection is already at least 20 pixels.
    if (r.width() >= kMinSelectionSize) {
        g.setLeft(r.left());
        g.setRight(r.right());
    }
    if (r.height() >= kMinSelectionSize) {
        g.setTop(r.top());
        g.setBottom(r.bottom());
    }
    // setGeometry triggers resizeEvent or moveEvent, whose signals let CropTool bring the overlay,
    // grips and toolbar along.
    setGeometry(g);
}

void TSelection::mouseReleaseEvent(QMouseEvent*) {
    // Ending the drag returns mouseMoveEvent to cursor updates only.
    drag_ = Drag::None;
}

void TSelection::resizeEvent(QResizeEvent*) {
    emit resized();
}

void TSelection::moveEvent(QMoveEvent*) {
    emit tracked();
}

// ---- TSelectionPoint ----------------------------------------------------------------------------

TSelectionPoint::TSelectionPoint(int tag, QWidget* parent) : QWidget(parent), tag_(tag) {
    // The tag indexes this table as tag - 1, so tags run 1 to 4. Tags 1 and 2 are the top and
    // bottom edges and get the vertical resize cursor.
    static const char* const names[] = {"TopPoint", "BottomPoint", "LeftPoint", "RightPoint"};
    setObjectName(QString::fromLatin1(names[tag - 1]));
    resize(GripSize, GripSize);
    setCursor(tag <= 2 ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    hide();
}

void TSelectionPoint::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
}

void TSelectionPoint::mousePressEvent(QMouseEvent* event) {
    // Accepting the press keeps it from reaching the paint box beneath, so this grip receives the
    // moves that follow.
    event->accept();
}

void TSelectionPoint::mouseMoveEvent(QMouseEvent* event) {
    // The pointer goes out in paint-box pixels, the space CropTool::trackEdge works in. With no
    // callback set, the drag does nothing.
    if ((event->buttons() & Qt::LeftButton) && onTrack) onTrack(mapToParent(event->position()));
}

// ---- CropToolbarIcon ----------------------------------------------------------------------------

CropToolbarIcon::CropToolbarIcon(Glyph glyph, QWidget* parent) : QAbstractButton(parent), glyph_(glyph) {
    setObjectName(glyph == Glyph::Cross ? QStringLiteral("Cancel1") : QStringLiteral("Check1"));
    setToolTip(glyph == Glyph::Cross ? QStringLiteral("Cancel") : QStringLiteral("Crop"));
    resize(24, 24);
    setCursor(Qt::PointingHandCursor);
}

void CropToolbarIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke turns light blue while the pointer is over the icon.
    p.setPen(QPen(underMouse() ? QColor(0x7d, 0xd3, 0xfc) : Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    if (glyph_ == Glyph::Cross) {
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
    } else {
        // The tick is a two-segment polyline inside the 24 x 24 icon.
        p.drawPolyline(QPolygonF({QPointF(4, 13), QPointF(10, 19), QPointF(20, 6)}));
    }
}

// ---- CropTool -----------------------------------------------------------------------------------

namespace {

// `Overlay` (ARGB 77E0E0E0 fill, 88000000 stroke, no mouse hits) and `CropToolbar` (F0314158,
// radius 15) are plain painted rectangles.
class FilledRect : public QWidget {
public:
    FilledRect(QWidget* parent, QColor fill, QColor stroke, double radius)
        : QWidget(parent), fill_(fill), stroke_(stroke), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(fill_);
        // A fully transparent stroke colour, as the toolbar uses, means no outline at all. The
        // half-pixel inset keeps a 1-pixel stroke inside the widget.
        p.setPen(stroke_.alpha() ? QPen(stroke_, 1) : QPen(Qt::NoPen));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    }

private:
    QColor fill_, stroke_;
    double radius_;
};

} // namespace

// Every control is a child of the paint box, which deletes them with itself. Later siblings stack
// above earlier ones until show() raises them in its own order.
CropTool::CropTool(QWidget* paintBox) : QObject(paintBox), paintBox_(paintBox) {
    Overlay = new FilledRect(paintBox, QColor::fromRgba(0x77E0E0E0), QColor::fromRgba(0x88000000), 0);
    Overlay->setObjectName(QStringLiteral("Overlay"));
    // Mouse events pass through the overlay to whatever lies beneath it.
    Overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    Overlay->hide();
    Selection1 = new TSelection(paintBox);
    TopPoint = new TSelectionPoint(1, paintBox);
    BottomPoint = new TSelectionPoint(2, paintBox);
    LeftPoint = new TSelectionPoint(3, paintBox);
    RightPoint = new TSelectionPoint(4, paintBox);
    TopPoint->onTrack = [this](QPointF p) { TopPointTrack(p); };
    BottomPoint->onTrack = [this](QPointF p) { BottomPointTrack(p); };
    LeftPoint->onTrack = [this](QPointF p) { LeftPointTrack(p); };
    RightPoint->onTrack = [this](QPointF p) { RightPointTrack(p); };
    CropToolbar = new FilledRect(paintBox, QColor::fromRgba(0xF0314158), Qt::transparent, 15);
    CropToolbar->setObjectName(QStringLiteral("CropToolbar"));
    CropToolbar->resize(100, 36);
    CropToolbar->setCursor(Qt::ArrowCursor);
    CropToolbar->hide();
    // The icons are children of the toolbar, at x 16 and x 61 in its 100 x 36 box, so they move
    // with it.
    Cancel1 = new CropToolbarIcon(CropToolbarIcon::Glyph::Cross, CropToolbar);
    Cancel1->move(16, 6);
    Check1 = new CropToolbarIcon(CropToolbarIcon::Glyph::Tick, CropToolbar);
    Check1->move(61, 6);
    connect(Selection1, &TSelection::resized, this, &CropTool::Selection1Resize);
    connect(Selection1, &TSelection::tracked, this, &CropTool::Selection1Track);
    // The icons' clicks are forwarded unchanged as the tool's own signals for the window to
    // handle.
    connect(Cancel1, &QAbstractButton::clicked, this, &CropTool::cancelRequested);
    connect(Check1, &QAbstractButton::clicked, this, &CropTool::applyRequested);
}

bool CropTool::isShowing() const {
    // The overlay is shown and hidden together with the tool, so its visibility stands for the
    // tool's state.
    return Overlay->isVisible();
}

// Order matters here. The selection must be visible before UpdateMidpointPositions, which copies
// its visibility to the grips, and the toolbar is raised last so it lies above the grips.
void CropTool::show(const QRect& bounds) {
    Overlay->show();
    Overlay->raise();
    Selection1->setGeometry(bounds);
    Selection1->show();
    Selection1->raise();
    Overlay->setGeometry(Selection1->geometry());
    Check1->show();
    Cancel1->show();
    CropToolbar->show();
    UpdateCropToolbarPosition();
    UpdateMidpointPositions();
    CropToolbar->raise();
}

void CropTool::hide() {
    // Hiding the selection first lets UpdateMidpointPositions hide the four grips too. unsetCursor
    // clears any shape the selection's hover put on the paint box.
    Selection1->hide();
    UpdateMidpointPositions();
    CropToolbar->hide();
    Overlay->hide();
    paintBox_->unsetCursor();
}

void CropTool::trackEdge(int tag, QPointF pointer) {
    // The selection's rectangle with one side replaced by the pointer, in paint-box pixels.
    const QRect g = Selection1->geometry();
    // Right and bottom are exclusive here (x + width), so setGeometry gets back the same width and
    // height when nothing changes.
    int left = g.x(), top = g.y(), right = g.x() + g.width(), bottom = g.y() + g.height();
    switch (tag) {
    case 1:
        top = qRound(pointer.y());
        break;
    case 2:
        bottom = qRound(pointer.y());
        break;
    case 3:
        left = qRound(pointer.x());
        break;
    case 4:
        right = qRound(pointer.x());
        break;
    }
    // Only the axis of the dragged edge is checked. With top 100 and bottom 200, pulling the top
    // grip to y 190 leaves a height of 10, below 20, so the selection stays as it was.
    const bool vertical = tag <= 2;
    if ((vertical ? bottom - top : right - left) >= kMinSelectionSize)
        Selection1->setGeometry(left, top, right - left, bottom - top);
    // The grips are placed again even when the change is refused, because the dragged grip is
    // positioned only here.
    UpdateMidpointPositions();
}

void CropTool::TopPointTrack(QPointF pointer) {
    trackEdge(1, pointer);
}
void CropTool::BottomPointTrack(QPointF pointer) {
    trackEdge(2, pointer);
}
void CropTool::LeftPointTrack(QPointF pointer) {
    trackEdge(3, pointer);
}
void CropTool::RightPointTrack(QPointF pointer) {
    trackEdge(4, pointer);
}

// The handlers for resized and tracked respond the same way, since either signal changes the
// rectangle that the overlay, grips and toolbar follow.
void CropTool::Selection1Resize() {
    Overlay->setGeometry(Selection1->geometry());
    UpdateMidpointPositions();
    UpdateCropToolbarPosition();
}

void CropTool::Selection1Track() {
    Overlay->setGeometry(Selection1->geometry());
    UpdateMidpointPositions(); // the grips live in the paint box, so they follow a move too
    UpdateCropToolbarPosition();
}

void CropTool::UpdateMidpointPositions() {
    // Selection-local positions, offset by the selection's position (the grips are paint-box
    // children so that they may stick out of the frame).
    const double W = Selection1->width(), H = Selection1->height();
    // For a W of 200, an H of 100 and 6-pixel grips, the offsets give top (99, -1), bottom (99,
    // 99), left (-1, 49) and right (199, 49), each added to the selection's position.
    const QPointF o = Selection1->pos();
    auto place = [&](TSelectionPoint* p, double x, double y) {
        p->move(qRound(o.x() + x), qRound(o.y() + y));
        // Each grip mirrors the selection's visibility, which is how show() and hide() reach the
        // grips.
        p->setVisible(Selection1->isVisible());
        if (Selection1->isVisible()) p->raise();
    };
    const double w = TSelectionPoint::GripSize, h = TSelectionPoint::GripSize;
    place(TopPoint, (W - w) / 2 + 2, 2 - h / 2);
    place(BottomPoint, (W - w) / 2 + 2, H - h / 2 + 2);
    place(LeftPoint, 2 - w / 2, (H - h) / 2 + 2);
    place(RightPoint, W - w / 2 + 2, (H - h) / 2 + 2);
}

void CropTool::UpdateCropToolbarPosition() {
    const double sx = Selection1->x(), sy = Selection1->y();
    // The toolbar is centred over the selection and placed 6 pixels above its top.
    const double x = sx + (Selection1->width() - CropToolbar->width()) / 2.0;
    double y = sy - CropToolbar->height() - 6;
    // When that would put the toolbar above y 16, it moves down instead. A selection at y 40 with
    // the 36-pixel toolbar first gives -2, so y becomes 40 + 6 - 34 = 12. For any top of 6 or more
    // this works out to 12, and below 6 it works out to twice the top.
    if (y < 16) y = sy + 6 - std::abs(sy - 6);
    CropToolbar->move(qRound(x), qRound(y));
}

} // namespace pictavo
