// The geometric tools of the window (crop, rotate, resize), the overlay that shows tool panels,
// and the full-screen viewer. The pixel work is in tools/geometry, shared with the command line.
#include "app/main_window.h"

#include "app/workspace_view.h"
#include "engine/effect_runner.h"
#include "history/image_history.h"
#include "tools/crop_panel.h"
#include "tools/fullscreen_viewer.h"
#include "tools/geometry.h"
#include "tools/panel_overlay.h"
#include "tools/recipe_replay.h"
#include "tools/resize_panel.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QWindow>

namespace pictavo {

void TForm1::buildGeometryTools() {
    cropTool = new CropTool(workspaceView);
    connect(cropTool, &CropTool::applyRequested, this, &TForm1::Check1Click);
    connect(cropTool, &CropTool::cancelRequested, this, &TForm1::Cancel1Click);
    layOverlayContainer = new OverlayContainer(this);

    // The keyboard table and the tool rows reach the tools through these entries.
    tools.Crop = [this] { Label5Click(); };
    tools.RotateLeft = [this] { Label7Click(); };
    tools.RotateRight = [this] { Label8Click(); };
    tools.Resize = [this] { ShowResizeFrame(); };
    tools.CropFrameVisible = [this] { return cropTool->Selection1->isVisible(); };
    tools.ApplyCrop = [this] { Check1Click(); };
    tools.CancelCrop = [this] { Cancel1Click(); };
    tools.FullScreen = [this] {
        if (tools.TextToolActive && tools.TextToolActive()) return;
        if (FSkImage.isNull()) return;
        TFullScreenForm viewer(this, FSkImage);
        // The monitor that holds the main window.
        QScreen* screen = windowHandle() ? windowHandle()->screen() : this->screen();
        if (screen) viewer.setGeometry(screen->geometry());
        FFullScreenForm = &viewer;
        viewer.exec();
    };
}

// ---- Crop -----------------------------------------------------------------------------------------

void TForm1::Label5Click() {
    if (IsEffectRunning() || FSkImage.isNull()) return;
    if (cropTool->isShowing()) {
        Cancel1Click();
        return;
    }
    if (showOriginalCheckBox->isChecked()) showOriginalCheckBox->setChecked(false); // "Show original image"
    // A picture not wholly inside the view is fitted first, so the frame can reach every edge.
    const QSizeF box = workspaceSize();
    const double z = viewScale();
    const double w = FSkImage.width() * z, h = FSkImage.height() * z;
    if (FPanOffset.x() < 0 || FPanOffset.y() < 0 || FPanOffset.x() + w > box.width() ||
        FPanOffset.y() + h > box.height())
        CalculateBestFitAndCenter();
    else
        CenterImageInPaintBox();
    const QRectF r(FPanOffset, QSizeF(FSkImage.width() * viewScale(), FSkImage.height() * viewScale()));
    // One screen pixel inside the picture on every side.
    cropTool->show(
        QRect(qRound(r.left() + 1), qRound(r.top() + 1), qRound(r.width() - 2), qRound(r.height() - 2)));
}

void TForm1::Check1Click() {
    if (FSkImage.isNull() || !cropTool->isShowing()) return;
    const QRect rect = cropRectFromSelection(QRectF(cropTool->Selection1->geometry()), FPanOffset,
                                             float(viewScale()), FSkSourceImage.size());
    if (rect.isEmpty()) {
        // The frame was dragged off the picture: nothing to keep. The tool stays for another try.
        showMessage(
            QStringLiteral("The selection does not cover the picture. Move it over the picture to crop."));
        return;
    }
    const QImage source = CropImage(FSkSourceImage, rect);
    const QImage display = CropImage(FSkImage, rect);
    if (source.isNull() || display.isNull()) {
        showMessage(QStringLiteral("Not enough memory to crop the picture."));
        return;
    }
    cropTool->hide();
    replaceDocumentGeometry(source, display, StateRecord::of(cropStepFor(rect, FSkSourceImage.size())));
}

void TForm1::Cancel1Click() {
    if (FSkImage.isNull()) return;
    cropTool->hide();
    UpdatePaintBoxSize();
    redrawWorkspace();
}

// ---- Rotate ---------------------------------------------------------------------------------------

void TForm1::rotateDocument(int direction) {
    // A run working on the old orientation would land its result on the turned picture, leaving
    // the result and the source at different sizes: rotation waits for the run like the crop does.
    if (IsEffectRunning() || FSkSourceImage.isNull() || FSkImage.isNull()) return;
    const auto d = direction == 1 ? RotateDirection::Clockwise : RotateDirection::CounterClockwise;
    const QImage source = RotateImage90(FSkSourceImage, d);
    const QImage display = RotateImage90(FSkImage, d);
    if (source.isNull() || display.isNull()) {
        showMessage(QStringLiteral("Not enough memory to rotate the picture."));
        return;
    }
    // A crop frame drawn on the old orientation would no longer match the picture.
    if (cropTool->isShowing()) Cancel1Click();
    replaceDocumentGeometry(source, display, StateRecord::of(RotateStep{direction == 1}));
}

void TForm1::replaceDocumentGeometry(const QImage& source, const QImage& display, StateRecord record) {
    FSkSourceImage = source;
    FSkImage = display;
    CenterImageInPaintBox();
    UpdatePaintBoxSize();
    redrawWorkspace();
    FHistory->Save(FSkImage, FSkSourceImage, std::move(record));
}

void TForm1::Label7Click() {
    rotateDocument(0);
}

void TForm1::Label8Click() {
    rotateDocument(1);
}

// ---- Resize and the panel overlay -------------------------------------------------------------------

void TForm1::Label6Click() {
    if (!IsEffectRunning()) ShowResizeFrame();
}

void TForm1::ShowResizeFrame() {
    if (FSkSourceImage.isNull()) return;
    if (cropTool->isShowing()) Cancel1Click();
    auto* panel = new TFrame2(this);
    panel->SetInitialSize(FSkSourceImage.width(), FSkSourceImage.height());
    panel->OnConfirm = [this](TFrame2* sender, int w, int h) { DoResizeImage(sender, w, h); };
    panel->OnCancel = [this](TFrame2* sender) { CloseResizeFrame(sender); };
    ShowOverlayPanel(panel);
    panel->NumberBox1->setFocus();
    panel->NumberBox1->selectAll();
}

void TForm1::DoResizeImage(TFrame2*, int NewWidth, int NewHeight) {
    if (NewWidth > 0 && NewHeight > 0 && !FSkSourceImage.isNull()) {
        QString error;
        const QSize size(NewWidth, NewHeight);
        // Both pictures are made before either is replaced: a refusal leaves the document whole.
        const QImage source = ResizeImage(FSkSourceImage, size, &error);
        const QImage display = source.isNull() ? QImage() : ResizeImage(FSkImage, size, &error);
        if (source.isNull() || display.isNull()) {
            showMessage(error);
        } else {
            replaceDocumentGeometry(source, display,
                                    StateRecord::of(resizeStepFor(FSkSourceImage.size(), size)));
        }
    }
    // The panel is never freed from inside its own event.
    QTimer::singleShot(0, this, &TForm1::CloseOverlay);
}

void TForm1::CloseResizeFrame(TFrame2*) {
    QTimer::singleShot(0, this, &TForm1::CloseOverlay);
}

void TForm1::ShowOverlayPanel(QWidget* panel) {
    layOverlayContainer->showPanel(panel);
    updateActions(); // the keys now go to the panel
}

void TForm1::CloseOverlay() {
    layOverlayContainer->close();
    updateActions();
    setFocus();
}

} // namespace pictavo
