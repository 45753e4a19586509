/*
 * Builds the brush panel's widgets and runs a stroke from press to apply. Three private widgets
 * forward work to the panel: BrushCanvas sends its mouse events to the pbCanvas handlers,
 * LiveStrokeBox calls paintLiveStroke, and BoxBackground drives the control box drag. A left press
 * starts a fresh FLiveSurface that StrokeStamper fills as the mouse moves. Release commits it into
 * FMaskSurface, snapshots FFrozenMask and calls OnApply; FApplying then blocks further strokes,
 * and ResetMask clears it. Initialize must run before drawing, since it allocates the mask surface
 * and the stamp.
 */
#include "tools/manual_brush_panel.h"

#include "core/pixel.h"
#include "core/raster.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace pictavo {

namespace {

// The canvas over the paint box: hands every mouse event to the panel.
class BrushCanvas : public QWidget {
public:
    // Mouse tracking makes moves arrive with no button held, which the brush cursor needs.
    BrushCanvas(TFrameManualBrush& frame, QWidget* parent) : QWidget(parent), frame_(frame) {
        setObjectName(QStringLiteral("pbCanvas"));
        setCursor(Qt::CrossCursor);
        setMouseTracking(true);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    // e->position() is in the canvas's coordinates, which are the paint box's view pixels because
    // the canvas is placed exactly over it.
    void mousePressEvent(QMouseEvent* e) override { frame_.pbCanvasMouseDown(e->button(), e->position()); }
    void mouseMoveEvent(QMouseEvent* e) override { frame_.pbCanvasMouseMove(e->position()); }
    void mouseReleaseEvent(QMouseEvent* e) override { frame_.pbCanvasMouseUp(e->button(), e->position()); }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        // A double-click is a second press here, never the full-screen viewer of the view.
        frame_.pbCanvasMouseDown(e->button(), e->position());
    }
    void enterEvent(QEnterEvent*) override { frame_.pbCanvasMouseEnter(); }
    void leaveEvent(QEvent*) override { frame_.pbCanvasMouseLeave(); }
    void wheelEvent(QWheelEvent* e) override {
        // Accepting keeps the wheel from reaching the widgets underneath; only vertical deltas go
        // on to the view, so horizontal scrolling is swallowed.
        e->accept();
        if (e->angleDelta().y() != 0) frame_.pbCanvasMouseWheel(e->position(), e->angleDelta().y());
    }

private:
    TFrameManualBrush& frame_;
};

class LiveStrokeBox : public QWidget {
public:
    LiveStrokeBox(TFrameManualBrush& frame, QWidget* parent) : QWidget(parent), frame_(frame) {
        setObjectName(QStringLiteral("FLiveStrokeBox"));
        // It lies above the canvas with the same geometry, so it must be transparent to the mouse
        // to let presses and moves through to the canvas.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        frame_.paintLiveStroke(painter);
    }

private:
    TFrameManualBrush& frame_;
};

// The control box's rounded background; dragging it moves the box.
class BoxBackground : public QWidget {
public:
    BoxBackground(TFrameManualBrush& frame, QWidget* parent) : QWidget(parent), frame_(frame) {
        setObjectName(QStringLiteral("Rectangle1"));
        setCursor(Qt::SizeAllCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xFF314158u));
        p.drawRoundedRect(QRectF(rect()), 15, 15);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Only the left button starts a drag; moves are always forwarded, and the handler ignores
        // them unless a drag is on.
        if (e->button() == Qt::LeftButton) frame_.Rectangle1MouseDown(e->globalPosition());
    }
    void mouseMoveEvent(QMouseEvent* e) override { frame_.Rectangle1MouseMove(e->globalPosition()); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) frame_.Rectangle1MouseUp();
    }
    void enterEvent(QEnterEvent*) override { frame_.Rectangle1MouseEnter(); }

private:
    TFrameManualBrush& frame_;
};

} // namespace

TFrameManualBrush::TFrameManualBrush(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TFrameManualBrush"));
    setAttribute(Qt::WA_TranslucentBackground);

    pbCanvas = new BrushCanvas(*this, this);
    FLiveStrokeBox = new LiveStrokeBox(*this, this);

    LayoutControls = new QWidget(this);
    LayoutControls->setObjectName(QStringLiteral("LayoutControls"));
    LayoutControls->resize(kBoxWidth, kBoxHeight);
    // The box is drawn at 0.8 opacity; entering it raises this to 1, and entering the canvas or
    // pressing the box sets it back to 0.8.
    controlsOpacity = new QGraphicsOpacityEffect(LayoutControls);
    controlsOpacity->setOpacity(0.8);
    LayoutControls->setGraphicsEffect(controlsOpacity);
    Rectangle1 = new BoxBackground(*this, LayoutControls);
    Rectangle1->setGeometry(0, 0, kBoxWidth, kBoxHeight);

    const QString labelStyle = QStringLiteral("color: white; font-size: 13px; background: transparent;");
    // Lays out one row on the background: a name label, a slider of range 0..max, and a
    // right-aligned number kept in step with the slider by the lambda connection; rows sit 40
    // pixels apart from y 22.
    auto row = [&](const QString& name, const QString& text, int top, int max, QLabel*& label, QSlider*& bar,
                   QLabel*& value) {
        label = new QLabel(text, Rectangle1);
        label->setObjectName(name);
        label->setStyleSheet(labelStyle);
        label->setGeometry(24, top, 80, 28);
        bar = new QSlider(Qt::Horizontal, Rectangle1);
        bar->setRange(0, max);
        bar->setGeometry(110, top, 270, 28);
        bar->setCursor(Qt::ArrowCursor);
        value = new QLabel(Rectangle1);
        value->setStyleSheet(labelStyle);
        value->setGeometry(392, top, 50, 28);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        connect(bar, &QSlider::valueChanged, value, [value](int v) { value->setNum(v); });
    };
    row(QStringLiteral("LabelSize"), QStringLiteral("Size"), 22, 500, LabelSize, TrackBarSize, sizeValue);
    TrackBarSize->setObjectName(QStringLiteral("TrackBarSize"));
    row(QStringLiteral("LabelSoftness"), QStringLiteral("Softness"), 62, 100, LabelSoftness, TrackBarSoftness,
        softnessValue);
    TrackBarSoftness->setObjectName(QStringLiteral("TrackBarSoftness"));
    row(QStringLiteral("LabelOpacity"), QStringLiteral("Opacity"), 102, 100, LabelOpacity, TrackBarOpacity,
        opacityValue);
    TrackBarOpacity->setObjectName(QStringLiteral("TrackBarOpacity"));
    TrackBarSize->setValue(100);
    TrackBarSoftness->setValue(50);
    TrackBarOpacity->setValue(100);
    sizeValue->setNum(100);
    softnessValue->setNum(50);
    opacityValue->setNum(100);
    // These handlers are connected after the initial values are set, so setting the values does
    // not rebuild the stamp; Initialize reads the sliders and builds it.
    connect(TrackBarSize, &QSlider::valueChanged, this, &TFrameManualBrush::TrackBarSizeChange);
    connect(TrackBarSoftness, &QSlider::valueChanged, this, &TFrameManualBrush::TrackBarSoftnessChange);

    bnApply = new QPushButton(QStringLiteral("Close"), Rectangle1);
    bnApply->setObjectName(QStringLiteral("bnApply"));
    // The button's right edge is 24 pixels in from the box's: x = 460 - 24 - 100 = 336.
    bnApply->setGeometry(kBoxWidth - 24 - 100, 144, 100, 30);
    bnApply->setCursor(Qt::PointingHandCursor);
    bnApply->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #2B7FFF; border: none; "
                                          "border-radius: 8px; font-size: 13px; }"
                                          "QPushButton:hover { background: #4A93FF; }"));
    connect(bnApply, &QPushButton::clicked, this, &TFrameManualBrush::bnApplyClick);

    // The timer runs only while the mouse is over the canvas, repainting the brush cursor.
    CursorTimer = new QTimer(this);
    CursorTimer->setInterval(40);
    connect(CursorTimer, &QTimer::timeout, this, &TFrameManualBrush::CursorTimerTimer);
}

TFrameManualBrush::~TFrameManualBrush() = default;

void TFrameManualBrush::Initialize(const QRectF& APaintBoxRect, const QPointF& AControlsPos) {
    FPaintBoxRect = APaintBoxRect;
    FControlsPos = AControlsPos;
    // The mask has the paint box's size in whole pixels, at least 1 x 1, so a zero-sized box still
    // gets a surface.
    FMaskW = std::max(1, roundHalfEven(APaintBoxRect.width()));
    FMaskH = std::max(1, roundHalfEven(APaintBoxRect.height()));
    const QRect box = FPaintBoxRect.toRect();
    pbCanvas->setGeometry(box);
    FLiveStrokeBox->setGeometry(box);
    RepositionControls();
    // The live stroke box goes above the canvas; being mouse-transparent, it does not take the
    // canvas's events.
    FLiveStrokeBox->raise();
    FMaskSurface = makeSurface(FMaskW, FMaskH);
    // All earlier mask state is dropped because its size may no longer match the new paint box.
    FCommittedMask = QImage();
    FFrozenMask = QImage();
    FLiveSurface = QImage();
    tintDirty_ = true;
    stamper.forget();
    // The stamp is built from the sliders' current values, since their change handlers were not
    // run for the initial values.
    FBrushSize = TrackBarSize->value();
    FBrushSoftness = TrackBarSoftness->value() / 100.0f;
    BuildStampImage();
    FLiveStrokeBox->update();
}

void TFrameManualBrush::ResetMask() {
    FApplying = false;
    // fill(0) reuses the allocated surface; a surface still null because Initialize has not run is
    // left null.
    if (!FMaskSurface.isNull()) FMaskSurface.fill(0);
    FCommittedMask = QImage();
    FFrozenMask = QImage();
    stamper.forget();
    FLiveSurface = QImage();
    tintDirty_ = true;
    FLiveStrokeBox->update();
}

void TFrameManualBrush::RepositionControls() {
    // A stored position such as (0, 50) counts as set, while (0, 0) or negative coordinates fall
    // back to the bottom-left default.
    if (FControlsPos.x() > 0 || FControlsPos.y() > 0)
        LayoutControls->move(FControlsPos.toPoint());
    else
        LayoutControls->move(20, height() - kBoxHeight - 20);
    LayoutControls->raise();
    updateHitRegion();
}

void TFrameManualBrush::updateHitRegion() {
    // The region is recomputed whenever the box moves so the container's mask follows it.
    const QRegion region = QRegion(pbCanvas->geometry()) + QRegion(LayoutControls->geometry());
    if (OnHitRegionChanged) OnHitRegionChanged(region);
}

// Skipped during a drag so the box is not pulled back to FControlsPos, which is updated only on
// release.
void TFrameManualBrush::resizeEvent(QResizeEvent*) {
    // The default box position follows the panel's bottom edge.
    if (!FPanelDragging) RepositionControls();
}

void TFrameManualBrush::BuildStampImage() {
    FStampImage = pictavo::BuildStampImage(FBrushSize, FBrushSoftness);
}

// A size change also repaints because the cursor circle's radius is half the brush size; softness
// changes only the stamp, so its handler does not repaint.
void TFrameManualBrush::TrackBarSizeChange() {
    FBrushSize = TrackBarSize->value();
    BuildStampImage();
    FLiveStrokeBox->update();
}

void TFrameManualBrush::TrackBarSoftnessChange() {
    FBrushSoftness = TrackBarSoftness->value() / 100.0f;
    BuildStampImage();
}

// ---- Strokes ----------------------------------------------------------------------------------------

void TFrameManualBrush::pbCanvasMouseDown(Qt::MouseButton button, const QPointF& position) {
    // The right button belongs to the view and never starts a stroke.
    if (button == Qt::RightButton) {
        if (OnViewMouseDown) OnViewMouseDown(button, position);
        return;
    }
    // Other buttons, and any press while a stroke is being applied, are ignored.
    if (button != Qt::LeftButton || FApplying) return;
    FIsDrawing = true;
    // Each stroke gets its own mask-sized surface, so it can be tinted and shown apart from the
    // mask until it is committed.
    FLiveSurface = makeSurface(FMaskW, FMaskH);
    // stampAt sets the stamper's last point, which stampTo continues from.
    stamper.stampAt(FLiveSurface, FStampImage, position);
    tintDirty_ = true;
    FLiveStrokeBox->update();
}

void TFrameManualBrush::pbCanvasMouseMove(const QPointF& position) {
    FMouse = position;
    if (FIsDrawing) {
        // The canvas keeps the mouse while the button is held: leaving its area ends the stroke
        // as leaving the canvas does.
        if (!QRectF(pbCanvas->rect()).contains(position)) {
            pbCanvasMouseLeave();
            return;
        }
        // The tinted copy is marked for rebuilding only when stamps were added; moves shorter than
        // a step leave it as it is.
        if (stamper.stampTo(FLiveSurface, FStampImage, FBrushSize, position) > 0) tintDirty_ = true;
    }
    // Repainting on every move keeps the cursor circle at the pointer even when not drawing.
    FLiveStrokeBox->update();
}

void TFrameManualBrush::pbCanvasMouseUp(Qt::MouseButton button, const QPointF& position) {
    if (button == Qt::RightButton) {
        if (OnViewMouseUp) OnViewMouseUp(button);
        return;
    }
    // A release with no stroke in progress does nothing, such as one after the stroke already
    // ended by leaving the canvas.
    if (button != Qt::LeftButton || !FIsDrawing || FApplying) return;
    FIsDrawing = false;
    // The final segment reaches the release point if it lies at least a step away.
    stamper.stampTo(FLiveSurface, FStampImage, FBrushSize, position);
    CommitLiveStroke();
    // FApplying is set before OnApply, so a press during the apply cannot start a stroke; the
    // handler reads the mask through GetMaskImage.
    FApplying = true;
    if (OnApply) OnApply(this);
}

void TFrameManualBrush::pbCanvasMouseEnter() {
    controlsOpacity->setOpacity(0.8);
    FMouseInCanvas = true;
    CursorTimer->start();
}

void TFrameManualBrush::pbCanvasMouseLeave() {
    if (FIsDrawing) {
        // The stroke joins the mask without being applied; the next finished stroke applies all.
        FIsDrawing = false;
        CommitLiveStroke();
    }
    FMouseInCanvas = false;
    // With FMouseInCanvas false and the timer stopped, the final repaint removes the cursor
    // circle.
    CursorTimer->stop();
    FLiveStrokeBox->update();
}

void TFrameManualBrush::pbCanvasMouseWheel(const QPointF& position, int delta) {
    FMouse = position;
    // Wheel events only go on to the view; FMouse keeps the cursor circle at the wheel's position.
    if (OnViewWheel) OnViewWheel(position, delta);
}

void TFrameManualBrush::CommitLiveStroke() {
    // The live surface is null when no stroke was started, and then the mask is only snapshotted
    // again.
    if (!FLiveSurface.isNull() && !FMaskSurface.isNull())
        drawImage(FMaskSurface, FLiveSurface, QTransform(), Sampling::Low); // overlapping strokes add up
    // copy() detaches the snapshot from FMaskSurface, so later strokes drawn into the surface do
    // not change a mask the window already holds; FFrozenMask shares this snapshot.
    FCommittedMask = FMaskSurface.copy();
    FFrozenMask = FCommittedMask;
    FLiveSurface = QImage();
    tintDirty_ = true;
    // forget() makes the next press start a new stroke instead of joining this one.
    stamper.forget();
    FLiveStrokeBox->update();
}

void TFrameManualBrush::CursorTimerTimer() {
    FLiveStrokeBox->update();
}

void TFrameManualBrush::paintLiveStroke(QPainter& painter) {
    // The live stroke shows only while drawing; once committed it is no longer painted here.
    if (FIsDrawing && !FLiveSurface.isNull()) {
        if (tintDirty_) {
            tintedLive_ = FLiveSurface.copy();
            // SrcIn keeps the live surface's alpha and replaces its colour with the filter's, so
            // soft edges stay soft.
            ColorFilter::blend(QColor::fromRgba(0xC0FF00FFu), BlendMode::SrcIn).apply(tintedLive_);
            tintDirty_ = false;
        }
        painter.drawImage(QPointF(0, 0), tintedLive_);
    }
    // No cursor circle is drawn during a box drag or while the mouse is outside the canvas.
    if (FMouseInCanvas && !FPanelDragging) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        const double r = FBrushSize / 2.0;
        // Two rings are drawn, the second 1.5 pixels further out with a different pen, so the
        // outline shows against both light and dark pictures.
        painter.setPen(QPen(Qt::white, 1.5));
        painter.drawEllipse(FMouse, r, r);
        painter.setPen(QPen(QColor::fromRgba(0xCC000000u), 1));
        painter.drawEllipse(FMouse, r + 1.5, r + 1.5);
    }
}

// ---- The control box ---------------------------------------------------------------------------------

void TFrameManualBrush::Rectangle1MouseDown(const QPointF& globalPosition) {
    FPanelDragging = true;
    // Global positions are used because the box moves under the mouse; local positions would shift
    // with every move.
    FDragStartLayoutPos = LayoutControls->pos();
    FDragStartMouseAbs = globalPosition;
    controlsOpacity->setOpacity(0.8);
}

void TFrameManualBrush::Rectangle1MouseMove(const QPointF& globalPosition) {
    if (!FPanelDragging) return;
    const QPointF p = FDragStartLayoutPos + (globalPosition - FDragStartMouseAbs);
    // Clamping keeps the whole box inside the panel: a 1000 pixel wide panel allows x from 0 to
    // 540, and a panel narrower than the box pins it at 0.
    const double x = std::clamp(p.x(), 0.0, double(std::max(0, width() - kBoxWidth)));
    const double y = std::clamp(p.y(), 0.0, double(std::max(0, height() - kBoxHeight)));
    LayoutControls->move(QPointF(x, y).toPoint());
    updateHitRegion();
}

void TFrameManualBrush::Rectangle1MouseUp() {
    if (!FPanelDragging) return;
    FPanelDragging = false;
    // The position is stored only on release; from then on RepositionControls keeps it.
    FControlsPos = LayoutControls->pos();
}

void TFrameManualBrush::Rectangle1MouseEnter() {
    controlsOpacity->setOpacity(1);
}

void TFrameManualBrush::bnApplyClick() {
    // The panel is freed by the close: never from inside its own button's signal.
    QTimer::singleShot(0, this, [this] {
        if (OnClose) OnClose();
    });
}

} // namespace pictavo
