// The manual brush panel `TFrameManualBrush`: laid transparently over the workspace inside the
// window's overlay container. Its canvas `pbCanvas` lies exactly over the workspace's paint box and
// takes the left button for strokes (magenta while drawn, a soft round stamp every fifth of the
// brush size); each finished stroke is added to the mask and handed to the window (OnApply), which
// paints the selected effect in through it. The right button and the wheel go on to the view. A
// small movable control box holds the size, softness and opacity track bars and "Close".
//
// Coordinates are the paint box's ("view pixels"). The panel itself and its container take no
// mouse hits: OnHitRegionChanged reports the region of the canvas and the control box, which the
// window gives the container as its mask, so the rest of the window stays usable.
#pragma once

#include "tools/manual_brush.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace pictavo {

class TFrameManualBrush : public QWidget {
    Q_OBJECT
public:
    explicit TFrameManualBrush(QWidget* parent = nullptr);
    ~TFrameManualBrush() override;

    static constexpr int kBoxWidth = 460, kBoxHeight = 190;

    // (Re)builds the mask (the paint box's size, at least 1 x 1) and the stamp, and places the
    // canvas over `APaintBoxRect` and the control box at `AControlsPos` ((0, 0): the default).
    void Initialize(const QRectF& APaintBoxRect, const QPointF& AControlsPos);
    // Clears the mask, the live stroke and the applying state.
    void ResetMask();
    QImage GetMaskImage() const { return FFrozenMask; }
    // The bounds of the mask's visible pixels in view pixels; empty when there are none.
    QRect GetMaskBounds() const { return pictavo::GetMaskBounds(FFrozenMask); }
    // Puts the control box at FControlsPos when either coordinate is positive, else 20 pixels in
    // from the panel's bottom-left corner.
    void RepositionControls();

    // ---- what the window hooks up
    std::function<void(TFrameManualBrush*)> OnApply;                      // ApplyManualBrushEffect
    std::function<void()> OnClose;                                        // CloseManualBrushFrame
    std::function<void(Qt::MouseButton, const QPointF&)> OnViewMouseDown; // the view's own handlers
    std::function<void(Qt::MouseButton)> OnViewMouseUp;
    std::function<void(const QPointF&, int delta)> OnViewWheel;
    std::function<void(const QRegion&)> OnHitRegionChanged;

    // ---- state
    float FBrushSize = 100;     // diameter in view pixels
    float FBrushSoftness = 0.5; // 0..1
    bool FApplying = false;     // a stroke is being applied: no new stroke starts
    QRectF FPaintBoxRect;
    QPointF FControlsPos;
    bool FPanelDragging = false;
    QPointF FDragStartLayoutPos, FDragStartMouseAbs;
    int FMaskW = 1, FMaskH = 1;
    QImage FStampImage;
    QImage FLiveSurface;   // the stroke being drawn
    StrokeStamper stamper; // FLastStampX, FLastStampY, FHasLastStamp
    QPointF FMouse;
    bool FMouseInCanvas = false;
    bool FIsDrawing = false;
    QImage FMaskSurface; // the accumulated mask
    QImage FCommittedMask, FFrozenMask;

    // ---- controls
    QWidget* pbCanvas = nullptr;       // over the paint box; takes the mouse
    QWidget* FLiveStrokeBox = nullptr; // draws the live stroke and the brush cursor; no hits
    QWidget* LayoutControls = nullptr; // the control box
    QWidget* Rectangle1 = nullptr;     // its background; dragging it moves the box
    QLabel *LabelSize = nullptr, *LabelSoftness = nullptr, *LabelOpacity = nullptr;
    QLabel *sizeValue = nullptr, *softnessValue = nullptr, *opacityValue = nullptr;
    QSlider *TrackBarSize = nullptr, *TrackBarSoftness = nullptr, *TrackBarOpacity = nullptr;
    QPushButton* bnApply = nullptr; // "Close"
    QTimer* CursorTimer = nullptr;  // 40 ms: redraws the brush cursor
    QGraphicsOpacityEffect* controlsOpacity = nullptr;

    // ---- handlers (the canvas and the box forward their events here)
    void pbCanvasMouseDown(Qt::MouseButton button, const QPointF& position);
    void pbCanvasMouseMove(const QPointF& position);
    void pbCanvasMouseUp(Qt::MouseButton button, const QPointF& position);
    void pbCanvasMouseEnter();
    void pbCanvasMouseLeave();
    void pbCanvasMouseWheel(const QPointF& position, int delta);
    void Rectangle1MouseDown(const QPointF& globalPosition);
    void Rectangle1MouseMove(const QPointF& globalPosition);
    void Rectangle1MouseUp();
    void Rectangle1MouseEnter();
    void TrackBarSizeChange();
    void TrackBarSoftnessChange();
    void CursorTimerTimer();
    void bnApplyClick();

    // Draws the live stroke (magenta at 75 % of its alpha) and the brush cursor.
    void paintLiveStroke(class QPainter& painter);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildStampImage();
    void CommitLiveStroke();
    void updateHitRegion();
    QImage tintedLive_; // the live surface through the magenta filter, rebuilt when it changed
    bool tintDirty_ = true;
};

} // namespace pictavo
