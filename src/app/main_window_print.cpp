// The print window's place in the main window: the print command opens and closes it, it prints
// the displayed result, and the PDF file name and messages go through the window's services.
#include "app/main_window.h"

#include "app/widgets.h"
#include "tools/print_panel.h"

namespace pictavo {

void TForm1::buildPrintTool() {
    auto* settings = new IconButton(QStringLiteral("settings"), QSize(14, 14), 14);
    printWindow = new PrintWindow(this, settings);
    printWindow->picture = [this] { return FSkImage; };
    printWindow->askPdfFileName = [this] {
        return services_.saveFileName(QStringLiteral("Print to PDF"), QStringLiteral("PDF Document (*.pdf)"),
                                      QStringLiteral("pdf"));
    };
    printWindow->showMessage = [this](const QString& text) { showMessage(text); };
    // A new picture, an effect's result, an undo: the open preview follows the document.
    connect(this, &TForm1::imageSaved, printWindow->pbPreview, qOverload<>(&QWidget::update));
    tools.Print = [this] { SpeedButton7Click(); };
}

void TForm1::SpeedButton7Click() {
    if (IsEffectRunning() || FSkImage.isNull()) return;
    if (printWindow->isVisible()) {
        printWindow->bnCancelClick();
        return;
    }
    printWindow->open();
}

} // namespace pictavo
