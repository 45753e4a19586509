// The workspace view: the transform from picture to paint box, drawing, zoom, pan, the split view
// and swapping source and result.
//
// The paint box is the visible workspace: the program pans through FPanOffset and never scrolls,
// so "the centre of the paint box" is the centre of what the user sees. FPaintBoxSize keeps the
// zoomed picture's extent for the tools that ask for it.
#include "app/main_window.h"
#include "app/widgets.h"
#include "app/workspace_view.h"
#include "core/pixel.h"
#include "tools/text.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace pictavo {

namespace {

// Every zoom change here goes through this clamp, except the paths that set the zoom to 1
// directly.
float clampZoom(float z) {
    return std::clamp(z, TForm1::kMinZoom, TForm1::kMaxZoom);
}

} // namespace

QSizeF TForm1::workspaceSize() const {
    return QSizeF(workspaceView->size());
}

// Falls back to 1 when there is no view yet or it reports a ratio that is not positive.
qreal TForm1::workspaceDpr() const {
    const qreal dpr = workspaceView ? workspaceView->devicePixelRatioF() : 1.0;
    return dpr > 0 ? dpr : 1.0;
}

void TForm1::redrawWorkspace() {
    workspaceView->update();
}

// The label shows the zoom as a whole percentage.
void TForm1::setZoomLabel(float zoom) {
    ZoomLabel->setText(QString::number(roundHalfEven(double(zoom) * 100)) + QLatin1Char('%'));
}

// Fits the whole picture and centres it. The zoom is worked out in device pixels: a 1600×600 view
// at ratio 2 against a 6400×1200 picture gives min(3200/6400, 1200/1200) = 0.5.
void TForm1::CalculateBestFitAndCenter() {
    if (FSkImage.isNull()) return;
    const QSizeF box = workspaceSize();
    const double w = FSkImage.width(), h = FSkImage.height();
    // In device pixels, like the zoom; small pictures are enlarged up to the largest zoom.
    const double dpr = workspaceDpr();
    const float z = clampZoom(float(std::min(box.width() * dpr / w, box.height() * dpr / h)));
    FZoomFactor = z;
    const double s = viewScale();
    // The leftover space is split evenly. When the minimum zoom still leaves the picture larger
    // than the view, the offset goes negative and both sides are cut equally.
    FPanOffset = QPointF((box.width() - w * s) / 2, (box.height() - h * s) / 2);
    UpdatePaintBoxSize();
    redrawWorkspace();
    setZoomLabel(z);
}

// Sets 100 % and centres, then refreshes the paint box extent for that zoom.
void TForm1::FullSizeAndCenter() {
    if (FSkImage.isNull()) return;
    const QSizeF box = workspaceSize();
    FZoomFactor = 1;
    const double s = viewScale();
    FPanOffset =
        QPointF((box.width() - FSkImage.width() * s) / 2, (box.height() - FSkImage.height() * s) / 2);
    UpdatePaintBoxSize();
    redrawWorkspace();
    ZoomLabel->setText(QStringLiteral("100%"));
}

// Centres at the current zoom without changing it, and leaves FPaintBoxSize as it was.
void TForm1::CenterImageInPaintBox() {
    if (FSkImage.isNull()) return;
    const QSizeF box = workspaceSize();
    const double z = viewScale();
    FPanOffset =
        QPointF((box.width() - FSkImage.width() * z) * 0.5, (box.height() - FSkImage.height() * z) * 0.5);
    redrawWorkspace();
}

// The extent is the floored zoomed picture size, but never smaller than the view. A 1000 px wide
// picture at scale 0.333 gives 333, so a view 800 wide makes it 800.
void TForm1::UpdatePaintBoxSize() {
    const QSizeF box = workspaceSize();
    if (FSkImage.isNull()) {
        FPaintBoxSize = box;
        return;
    }
    const double zw = std::floor(FSkImage.width() * viewScale());
    const double zh = std::floor(FSkImage.height() * viewScale());
    FPaintBoxSize = QSizeF(std::max(zw, box.width()), std::max(zh, box.height()));
}

bool TForm1::isSplitViewOn() const {
    return showOriginalCheckBox->isChecked();
}

// Places the split divider over the part of the picture that is on screen, and hides it when that
// part is empty.
void TForm1::UpdateDivider() {
    if (FSkImage.isNull() || !isSplitViewOn()) {
        Splitter->hide();
        return;
    }
    const double z = viewScale();
    const double boxHeight = workspaceSize().height();
    const double pictureTop = FPanOffset.y(), pictureBottom = FPanOffset.y() + FSkImage.height() * z;
    // With pan y at −50, a zoomed height of 400 and a view 300 high, the visible span is 0 to 300,
    // so the splitter is 300 high.
    const double top = std::max(pictureTop, 0.0), bottom = std::min(pictureBottom, boxHeight);
    if (top >= bottom || pictureBottom < 0 || pictureTop > boxHeight) {
        Splitter->hide();
        return;
    }
    // The divider is kept within the picture's horizontal extent, so panning or zooming cannot
    // leave it outside the picture.
    FDividerX = std::clamp(FDividerX, FPanOffset.x(), FPanOffset.x() + FSkImage.width() * z);
    Splitter->place(FDividerX - 1, int(std::floor(top)), int(std::ceil(bottom) - std::floor(top)));
    Splitter->show();
    Splitter->raise();
}

// Keeps the picture point under `point` fixed on screen. With the point at (400,300), pan
// (100,100), zoom 1 going to 2: the point is (300,200) from the pan, twice that is (600,400), so
// the new pan is (−200,−100).
void TForm1::zoomAroundPoint(const QPointF& point, float newZoom) {
    // Only the ratio of the zooms counts here, so device or logical pixels give the same pan.
    const double z0 = FZoomFactor, z = newZoom;
    FPanOffset = point - ((point - FPanOffset) / z0) * z;
    FZoomFactor = newZoom;
    if (isSplitViewOn()) UpdateDivider();
    redrawWorkspace();
    // The paint box extent is left for the debounce timer to refresh.
    setZoomLabel(newZoom);
}

void TForm1::ZoomIn() {
    if (FSkImage.isNull() || FSkSourceImage.isNull()) return;
    // FZooming asks the renderer for fast frames, and each step restarts the timer, so full
    // quality comes back only once the zooming pauses.
    FZooming = true;
    FZoomDebounceTimer->start();
    const QSizeF box = workspaceSize();
    zoomAroundPoint(QPointF(box.width() / 2, box.height() / 2), clampZoom(FZoomFactor * 1.1f));
}

void TForm1::ZoomOut() {
    if (FSkImage.isNull() || FSkSourceImage.isNull()) return;
    FZooming = true;
    FZoomDebounceTimer->start();
    const QSizeF box = workspaceSize();
    zoomAroundPoint(QPointF(box.width() / 2, box.height() / 2), clampZoom(FZoomFactor / 1.1f));
}

void TForm1::ZoomTo100AndCenter() {
    if (FSkImage.isNull()) return;
    FZoomFactor = 1;
    CenterImageInPaintBox();
    UpdatePaintBoxSize();
    redrawWorkspace();
    ZoomLabel->setText(QStringLiteral("100%"));
}

// Wheel zoom around the pointer, using smaller steps at small zooms. From 0.93 one step up gives
// 0.93 × 1.08 ≈ 1.004, which the snap then turns into exactly 1.
void TForm1::SkPaintBox1MouseWheel(const QPointF& position, int delta) {
    if (FSkImage.isNull() || FSkSourceImage.isNull()) return;
    FZooming = true;
    FZoomDebounceTimer->start();
    const float z0 = FZoomFactor;
    // Finer steps at small zooms.
    const float step = z0 < 0.5f ? 1.03f : (z0 < 1.5f ? 1.08f : 1.12f);
    float z = clampZoom(delta >= 1 ? z0 * step : z0 / step);
    if (z > 0.995f && z < 1.005f) z = 1; // snap to 100 %
    zoomAroundPoint(position, z);
}

// Runs once the zooming pauses: it clears the fast flag, refreshes the extent and the divider, and
// redraws at full quality.
void TForm1::ZoomDebounceTimerTimer() {
    FZoomDebounceTimer->stop();
    FZooming = false;
    UpdatePaintBoxSize();
    if (isSplitViewOn()) UpdateDivider();
    redrawWorkspace();
}

void TForm1::SkPaintBox1MouseDown(Qt::MouseButton button, const QPointF& position) {
    if (FSkImage.isNull()) return;
    // The text tool gets the press first; panning or the source preview happen only when it
    // declines.
    if (TextMouseDown(button, position)) return; // the text tool has the first chance
    if (button == Qt::LeftButton) {
        FIsPanning = true;
        FLastMousePos = position;
        workspaceView->setCursor(Qt::SizeAllCursor);
    } else if (button == Qt::RightButton) {
        // Holding the right button shows the source picture until the button is released.
        FRightPreview = true;
        redrawWorkspace();
    }
}

void TForm1::SkPaintBox1MouseMove(const QPointF& position) {
    if (TextMouseMove(position)) return;
    if (FIsPanning) {
        const QPointF d = position - FLastMousePos;
        FPanOffset += d;
        FLastMousePos = position;
        // The divider moves with the pan so it stays over the same picture column; UpdateDivider
        // then clamps it.
        if (isSplitViewOn()) FDividerX += d.x();
        UpdateDivider();
        redrawWorkspace();
    } else if (!FDragging) {
        workspaceView->unsetCursor();
    }
}

void TForm1::SkPaintBox1MouseUp(Qt::MouseButton button) {
    if (TextMouseUp(button)) return;
    if (button == Qt::LeftButton) {
        FIsPanning = false;
        workspaceView->unsetCursor();
    } else if (button == Qt::RightButton && FRightPreview) {
        FRightPreview = false;
        redrawWorkspace();
    }
}

// ---------------------------------------------------------------------------------------------
// Split view and swap

void TForm1::updateSplitButton() {
    // The split rectangle follows the checkbox.
    SplitRectangle->setVisible(isSplitViewOn());
    // The button's hint says what the next click does.
    updateActions();
    splitViewButton->update();
}

// Each new split starts with the divider over the middle of the picture.
void TForm1::toggleSplitView() {
    showOriginalCheckBox->setChecked(!showOriginalCheckBox->isChecked());
    if (isSplitViewOn()) {
        FDividerX = FPanOffset.x() + FSkImage.width() * viewScale() / 2;
        UpdateDivider();
        redrawWorkspace();
    } else {
        Splitter->hide();
    }
    updateSplitButton();
}

void TForm1::splitViewChanged() {
    if (isSplitViewOn())
        UpdateDivider();
    else
        Splitter->hide();
    // Loading a picture unticks the box too: the button follows the box.
    updateSplitButton();
    redrawWorkspace();
}

// Swaps the result and the source in place, with no history record; the next draw shows the other
// picture.
void TForm1::swapImages() {
    if (FSkImage.isNull() || FSkSourceImage.isNull()) return;
    std::swap(FSkImage, FSkSourceImage);
    redrawWorkspace();
}

void TForm1::SplitterMouseDown() {
    FDragging = true;
}

// The divider follows the pointer, clamped to the picture's horizontal extent.
void TForm1::SplitterMouseMove(const QPointF& paintBoxPosition) {
    if (!FDragging || FSkImage.isNull()) return;
    FDividerX =
        std::clamp(paintBoxPosition.x(), FPanOffset.x(), FPanOffset.x() + FSkImage.width() * viewScale());
    UpdateDivider();
    redrawWorkspace();
}

void TForm1::SplitterMouseUp() {
    FDragging = false;
}

// ---------------------------------------------------------------------------------------------
// Drawing

void TForm1::SkPaintBox1Draw(QPainter& painter, const QSize& size, qreal dpr) {
    if (FSkImage.isNull()) return;
    painter.save();
    QPainterPath clip;
    // The clip rounds the picture's corners to the panel radius.
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), theme::kPanelRadius, theme::kPanelRadius);
    painter.setClipPath(clip);
    ViewFrame frame;
    frame.size = size;
    frame.dpr = dpr;
    frame.result = FSkImage;
    frame.source = FSkSourceImage;
    frame.zoom = FZoomFactor;
    frame.pan = FPanOffset;
    // The right-button preview wins over the split view, and the split view wins over the plain
    // result.
    frame.mode = (FRightPreview && !FSkSourceImage.isNull()) ? ViewMode::Source
                 : isSplitViewOn()                           ? ViewMode::Split
                                                             : ViewMode::Result;
    frame.dividerX = FDividerX;
    frame.fast = FZooming;
    // The renderer builds the whole frame from these fields; a null picture draws nothing.
    const QImage& picture = renderer_.render(frame);
    if (!picture.isNull()) painter.drawImage(QPointF(0, 0), picture);
    // The text preview is drawn over the picture with the same scale and pan, so it sits where the
    // commit will put it.
    if (FTextToolActive && !FTextString.isEmpty())
        drawTextPreview(painter, currentTextStyle(), FTextString, FTextPos, float(viewScale()), FPanOffset,
                        QSizeF(size), dpr);
    painter.restore();
}

// Every resize refits the picture, so any zoom or pan the user set is replaced by the best fit.
void TForm1::WorkspaceResized() {
    if (!FSkImage.isNull()) {
        CalculateBestFitAndCenter();
        UpdateDivider();
        redrawWorkspace();
    }
    UpdatePaintBoxSize();
    layoutOverlays();
}

// The drop zone stays centred in the workspace; the coffee panel is re-centred only while it
// shows.
void TForm1::layoutOverlays() {
    DropZoneRect->move((workspaceView->width() - DropZoneRect->width()) / 2,
                       (workspaceView->height() - DropZoneRect->height()) / 2);
    if (CoffeeRectangle->isVisible()) centerCoffeePanel();
}

} // namespace pictavo
