// The print window `PrintWindow`: a floating, draggable panel over the main window with the printer
// list, the orientation switch, the scaling with its image resolution, the margin and a live page
// preview. The printers come from a PrinterService: the system's (CUPS through Qt PrintSupport)
// with a "Print to PDF" entry after them, or a test's stand-in.
#pragma once

#include "tools/print_layout.h"

#include <QImage>
#include <QPoint>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QComboBox;
class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QSpinBox;

namespace pictavo {

// The platform's printer object as the print window uses it. Indices are positions in titles().
class PrinterService {
public:
    virtual ~PrinterService() = default;
    // Re-reads the printers; their titles in order (the system's, then "Print to PDF").
    virtual QStringList titles() = 0;
    // The active printer, -1 when none.
    virtual int activeIndex() const = 0;
    // Makes a printer active; false when it cannot (the window ignores that).
    virtual bool setActive(int index) = 0;
    virtual void setLandscape(bool on) = 0;
    virtual bool isLandscape() const = 0;
    // The active printer's page at 300 dpi; not usable when there is no printer or it fails.
    virtual PageMetrics metrics() = 0;
    // The system's printer-setup dialog for the active printer; true when confirmed.
    virtual bool runSetupDialog(QWidget* parent) = 0;
    // Whether the active printer writes a PDF file (its file name is asked before printing).
    virtual bool activeWritesPdf() const = 0;
    // Prints one page of `image` on the active printer, or writes it to `pdfFileName`. The job is
    // ended in every case. Returns an error text, empty on success.
    virtual QString print(const QImage& image, const PrintOptions& options, const QString& pdfFileName) = 0;
};

// The title of the PDF entry of the printer list.
inline const char* const kPrintToPdfTitle = "Print to PDF";

// The system's printers through Qt PrintSupport, then "Print to PDF" on A4 until its setup dialog
// chooses another paper.
std::unique_ptr<PrinterService> makeSystemPrinterService();

// `pbPreview`: paints the page preview that the window renders.
class PrintPreviewBox : public QWidget {
    Q_OBJECT
public:
    explicit PrintPreviewBox(QWidget* parent = nullptr);
    // The picture painted last (box size), for tests and the screenshot.
    QImage lastPicture() const { return last_; }
    std::function<QImage(QSize box)> render;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage last_;
};

class PrintWindow : public QWidget {
    Q_OBJECT
public:
    // `settingsIcon` is the window's icon button for the printer setup (SkSvg25); the panel owns it.
    PrintWindow(QWidget* parent, QAbstractButton* settingsIcon);
    ~PrintWindow() override;

    // The picture to print (the displayed result); null when none.
    std::function<QImage()> picture;
    // Asks for the PDF file name; empty when cancelled.
    std::function<QString()> askPdfFileName;
    std::function<void(const QString&)> showMessage;

    PrinterService& service();
    void setPrinterService(std::unique_ptr<PrinterService> service);

    // Opening: shows the window in front and fills it (InitPrintUI, UpdatePreview).
    void open();
    void InitPrintUI();
    void UpdatePreview();
    void cbScaleModeChange();
    void SkSvg25Click();
    void bnPrintClick();
    void bnCancelClick();
    // The options the controls hold.
    PrintOptions options() const;
    // The paper the preview shows, in millimetres (A4 without a usable printer).
    QSizeF previewPaperMm();

    QLabel* Label16; // "Printer"
    QAbstractButton* SkSvg25;
    QComboBox* cbPrinters;
    QLabel* Label17;                // "Landscape"
    QAbstractButton* swOrientation; // the landscape switch
    QLabel* Label18;                // "Scaling"
    QComboBox* cbScaleMode;
    QLabel* Label20; // "Image DPI"
    QSpinBox* nbImageDPI;
    QLabel* Label19; // "Margin (mm)"
    QSpinBox* nbMargin;
    PrintPreviewBox* pbPreview;
    QPushButton *bnPrint, *bnCancel;

    bool FIsDraggingPrintWindow = false;
    QPoint FPrintWindowLastPos; // pointer position on the screen at the last move
    qreal dragOpacity() const;

    static constexpr int kPrinterListWidth = 130, kPrinterListHoverWidth = 200;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillPrinterList();
    void selectActivePrinter();
    QImage renderPreview(QSize box);

    std::unique_ptr<PrinterService> service_;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    bool filling_ = false; // the printer list is being refilled: its change handler is detached
};

} // namespace pictavo
