// Combining the displayed result with a second picture (from the gallery strip): the panel
// `TFrame4` in the overlay, and the result it hands back replacing the displayed result.
#include "app/main_window.h"

#include "history/image_history.h"
#include "io/image_io.h"
#include "tools/combine_panel.h"
#include "tools/panel_overlay.h"

#include <QTimer>

namespace pictavo {

void TForm1::ShowCombineImagesFrame(const QImage& ABlendImage) {
    if (FSkImage.isNull()) {
        showMessage(QStringLiteral("No base image loaded."));
        return;
    }
    if (ABlendImage.isNull()) {
        showMessage(QStringLiteral("No blend image selected."));
        return;
    }
    if (layOverlayContainer->isVisible()) return;
    auto* panel = new TFrame4(this);
    panel->fitInto(size());
    panel->SetImages(FSkImage, ABlendImage);
    panel->OnApply = [this](TFrame4* sender, const QImage& result) {
        // The blend picture has no file of its own (it comes from the gallery): the step holds it.
        PictureRef blend;
        blend.png = encodePng(sender->FBlendImage, kPngLevel);
        const CombineStep step{blend, int(sender->FBlendMode), double(sender->FBlendAmount)};
        // Posted: the panel is never freed from inside its own event.
        QTimer::singleShot(0, this, [this, result, step] {
            FSkImage = result;
            FHistory->Save(FSkImage, FSkSourceImage, StateRecord::of(step));
            redrawWorkspace();
            CloseOverlay();
        });
    };
    panel->OnCancel = [this](TFrame4*) { QTimer::singleShot(0, this, &TForm1::CloseOverlay); };
    ShowOverlayPanel(panel);
    panel->setFocus();
}

void TForm1::ShowBlendDialog(const QImage& image) {
    // Nothing in this version selects a gallery tile, so there is no selection to clear.
    ShowCombineImagesFrame(image);
}

} // namespace pictavo
