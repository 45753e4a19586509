/*
 * Builds the print window: printer, orientation, scaling, image dpi and margin controls beside a
 * live preview. The printers are reached through a PrinterService that is created on first use.
 * Every control change ends in UpdatePreview, which pushes the chosen printer and orientation into
 * the service and repaints the preview box. The box's render callback asks the service for the
 * paper size and draws the picture through renderPrintPreview. The system service lists the
 * enumerated printers with a PDF entry last, using the same indices as the combo box. Printing
 * hides the window, asks for a file name when the PDF entry is chosen, and reports errors through
 * showMessage. Dragging the background moves the window within its parent, dimmed while it moves.
 */
#include "tools/print_panel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

namespace pictavo {

namespace {

// ---- The system's printers ---------------------------------------------------------------------

class SystemPrinterService final : public PrinterService {
public:
    // HighResolution and full page make the PDF device report the whole sheet. A4 is the PDF
    // entry's starting paper.
    SystemPrinterService() : pdf_(QPrinter::HighResolution) {
        pdf_.setOutputFormat(QPrinter::PdfFormat);
        pdf_.setPageSize(QPageSize(QPageSize::A4));
        pdf_.setFullPage(true);
        printers_ = QPrinterInfo::availablePrinters();
        const QString preferred = QPrinterInfo::defaultPrinterName();
        for (int i = 0; i < printers_.size(); ++i)
            if (!preferred.isEmpty() && printers_[i].printerName() == preferred) setActive(i);
    }

    QStringList titles() override {
        // The active printer keeps its place by name when the list changes under it.
        const QString activeName = printer_ ? printer_->printerName() : QString();
        // Enumerated again on each call, so printers added or removed since the last call show up.
        printers_ = QPrinterInfo::availablePrinters();
        QStringList out;
        for (const QPrinterInfo& info : printers_)
            out << (info.description().isEmpty() ? info.printerName() : info.description());
        // The PDF entry is the last title, at index printers_.size(), which is the index setActive
        // treats as PDF.
        out << QString::fromLatin1(kPrintToPdfTitle);
        if (printer_) {
            active_ = -1;
            for (int i = 0; i < printers_.size(); ++i)
                if (printers_[i].printerName() == activeName) active_ = i;
            // If the active printer has gone from the list, nothing is active and the window picks
            // again.
            if (active_ < 0) printer_.reset();
        } else if (pdfActive_) {
            // The PDF entry's index moves with the list's length: with three printers it is index
            // 3.
            active_ = int(printers_.size());
        }
        return out;
    }

    int activeIndex() const override { return active_; }

    bool setActive(int index) override {
        // Valid indices run from 0 to printers_.size(), and the last one means PDF.
        if (index < 0 || index > printers_.size()) return false;
        // Reselecting the active index keeps the existing printer object, along with the settings
        // made through the setup dialog.
        if (index == active_) return true;
        if (index == printers_.size()) {
            printer_.reset();
            pdfActive_ = true;
        } else {
            auto printer = std::make_unique<QPrinter>(printers_[index], QPrinter::HighResolution);
            // A printer that cannot be opened leaves the previous choice active and returns false.
            if (!printer->isValid()) return false;
            printer->setFullPage(true);
            printer_ = std::move(printer);
            pdfActive_ = false;
        }
        active_ = index;
        // The newly active device takes the orientation the window last set.
        setLandscape(landscape_);
        return true;
    }

    void setLandscape(bool on) override {
        landscape_ = on;
        if (QPrinter* p = activePrinter())
            p->setPageOrientation(on ? QPageLayout::Landscape : QPageLayout::Portrait);
    }

    bool isLandscape() const override {
        // Reads the device's own layout, which the setup dialog can change, and falls back to the
        // stored flag when nothing is active.
        const QPrinter* p = active_ < 0 ? nullptr : (pdfActive_ ? &pdf_ : printer_.get());
        return p ? p->pageLayout().orientation() == QPageLayout::Landscape : landscape_;
    }

    PageMetrics metrics() override {
        QPrinter* p = activePrinter();
        if (!p) return {};
        // Set on every call so the metrics come at kPrintDpi, the resolution placeOnPage is given
        // for both the preview and the job.
        p->setResolution(kPrintDpi);
        p->setFullPage(true);
        // With full page on, width and height cover the whole paper in device pixels.
        return {QSizeF(p->width(), p->height()), double(p->logicalDpiX()), double(p->logicalDpiY())};
    }

    bool runSetupDialog(QWidget* parent) override {
        QPrinter* p = activePrinter();
        if (!p) return false;
        QPageSetupDialog dialog(p, parent);
        const bool confirmed = dialog.exec() == QDialog::Accepted;
        // The stored orientation follows the dialog, so a later setActive applies it to the next
        // device.
        if (confirmed) landscape_ = p->pageLayout().orientation() == QPageLayout::Landscape;
        return confirmed;
    }

    bool activeWritesPdf() const override { return pdfActive_ && active_ >= 0; }

    QString print(const QImage& image, const PrintOptions& options, const QString& pdfFileName) override {
        if (activeWritesPdf()) {
            // The PDF takes its paper and orientation from pdf_, which setLandscape and the setup
            // dialog update while the PDF entry is chosen.
            const QPageLayout layout = pdf_.pageLayout();
            return writePrintPdf(pdfFileName, image, layout.pageSize(),
                                 layout.orientation() == QPageLayout::Landscape, options);
        }
        QPrinter* p = activePrinter();
        if (!p) return QStringLiteral("No printer is chosen.");
        // metrics() also sets the printer to kPrintDpi before the job begins, so the placement
        // matches the device.
        const PageMetrics page = metrics();
        if (QString refusal = printRefusal(page, image, options); !refusal.isEmpty()) return refusal;
        const QImage flattened = flattenOnWhite(image);
        if (flattened.isNull()) return QStringLiteral("Not enough memory to print the picture.");
        QPainter painter;
        // Beginning the painter starts the print job.
        if (!painter.begin(p)) return QStringLiteral("The printer could not start the job.");
        paintPrintPage(painter, page, flattened, options);
        // Ending the painter ends the job.
        if (!painter.end()) return QStringLiteral("The printer could not finish the job.");
        return {};
    }

private:
    QPrinter* activePrinter() {
        if (active_ < 0) return nullptr;
        return pdfActive_ ? &pdf_ : printer_.get();
    }

    QList<QPrinterInfo> printers_;
    std::unique_ptr<QPrinter> printer_; // the active system printer
    QPrinter pdf_;                      // the PDF entry's paper and orientation
    bool pdfActive_ = false;
    int active_ = -1;
    bool landscape_ = false;
};

// ---- Controls --------------------------------------------------------------------------------------

// The landscape switch: a rounded track with a thumb, on to the right.
class OrientationSwitch final : public QAbstractButton {
public:
    explicit OrientationSwitch(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setFixedSize(38, 18);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(isChecked() ? 0xFF3B82F6 : 0xFF1F2937));
        p.drawRoundedRect(QRectF(rect()), 9, 9);
        p.setBrush(QColor::fromRgba(isChecked() ? 0xFFFFFFFF : 0xFF9CA3AF));
        // The 16-pixel thumb sits one pixel in from the left when off. When on it sits at width -
        // 17 = 21, one pixel in from the right of the 38-pixel track.
        p.drawEllipse(QRectF(isChecked() ? width() - 17 : 1, 1, 16, 16));
    }
};

QLabel* caption(const char* name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setStyleSheet(QStringLiteral("color: #d5d5d5;"));
    return label;
}

const QString kFieldStyle =
    QStringLiteral("QComboBox, QSpinBox { background: #1f2937; color: white; border: 1px solid #4b5563;"
                   " border-radius: 6px; padding: 0 8px; }"
                   "QComboBox:disabled, QSpinBox:disabled { color: #6b7280; border-color: #374151; }"
                   "QComboBox QAbstractItemView { background: #1f2937; color: white;"
                   " selection-background-color: #3b82f6; }");

} // namespace

std::unique_ptr<PrinterService> makeSystemPrinterService() {
    // The window falls back to this factory when no service has been set.
    return std::make_unique<SystemPrinterService>();
}

// ---- Preview box ------------------------------------------------------------------------------------

PrintPreviewBox::PrintPreviewBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pbPreview"));
    setFixedSize(309, 323);
}

void PrintPreviewBox::paintEvent(QPaintEvent*) {
    // Without a render callback, or with an empty size, the box stays unpainted.
    if (width() < 1 || height() < 1 || !render) return;
    // Rendered fresh on every paint and kept in last_.
    last_ = render(size());
    if (last_.isNull()) return;
    QPainter(this).drawImage(0, 0, last_);
}

// ---- The window ----------------------------------------------------------------------------------------

PrintWindow::PrintWindow(QWidget* parent, QAbstractButton* settingsIcon)
    : QWidget(parent), SkSvg25(settingsIcon) {
    setObjectName(QStringLiteral("PrintWindow"));
    setFixedSize(480, 400);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::SizeAllCursor);
    setStyleSheet(kFieldStyle);

    // Every field shares the left edge, the width and a 28-pixel height, stacked down the left
    // column.
    constexpr int left = 16, fieldWidth = kPrinterListWidth, fieldHeight = 28;
    Label16 = caption("Label16", QStringLiteral("Printer"), this);
    Label16->move(left, 20);
    Label16->adjustSize();
    SkSvg25->setParent(this);
    SkSvg25->setObjectName(QStringLiteral("SkSvg25"));
    SkSvg25->setToolTip(QStringLiteral("Printer setup"));
    SkSvg25->setFixedSize(14, 14);
    // The settings icon sits 8 pixels right of the Printer caption, centred on the caption's
    // height.
    SkSvg25->move(left + Label16->width() + 8, 20 + (Label16->height() - 14) / 2);
    cbPrinters = new QComboBox(this);
    cbPrinters->setObjectName(QStringLiteral("cbPrinters"));
    cbPrinters->setGeometry(left, 44, fieldWidth, fieldHeight);

    Label17 = caption("Label17", QStringLiteral("Landscape"), this);
    Label17->move(left, 92);
    swOrientation = new OrientationSwitch(this);
    swOrientation->setObjectName(QStringLiteral("swOrientation"));
    // Right-aligned with the fields above and below it.
    swOrientation->move(left + fieldWidth - swOrientation->width(), 92);

    Label18 = caption("Label18", QStringLiteral("Scaling"), this);
    Label18->move(left, 128);
    cbScaleMode = new QComboBox(this);
    cbScaleMode->setObjectName(QStringLiteral("cbScaleMode"));
    cbScaleMode->setGeometry(left, 150, fieldWidth, fieldHeight);

    auto numberBox = [&](const char* name, int min, int max, int value, int y) {
        auto* box = new QSpinBox(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setRange(min, max);
        box->setValue(value);
        box->setButtonSymbols(QAbstractSpinBox::NoButtons);
        box->setGeometry(left, y, fieldWidth, fieldHeight);
        return box;
    };
    Label20 = caption("Label20", QStringLiteral("Image DPI"), this);
    Label20->move(left, 192);
    nbImageDPI = numberBox("nbImageDPI", kMinImageDpi, kMaxImageDpi, kDefaultImageDpi, 214);
    // Starts disabled because Best Fit is the starting scaling; cbScaleModeChange enables it only
    // for Original Size.
    nbImageDPI->setEnabled(false);
    Label19 = caption("Label19", QStringLiteral("Margin (mm)"), this);
    Label19->move(left, 256);
    nbMargin = numberBox("nbMargin", kMinMarginMm, kMaxMarginMm, kDefaultMarginMm, 278);

    pbPreview = new PrintPreviewBox(this);
    // Placed against the right edge, 16 pixels in, beside the column of controls.
    pbPreview->move(width() - 16 - pbPreview->width(), 16);
    pbPreview->render = [this](QSize box) { return renderPreview(box); };

    bnPrint = new QPushButton(QStringLiteral("Print"), this);
    bnPrint->setObjectName(QStringLiteral("bnPrint"));
    bnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bnCancel->setObjectName(QStringLiteral("bnCancel"));
    const int buttonsTop = height() - 16 - 32;
    bnPrint->setGeometry(width() - 16 - 100, buttonsTop, 100, 32);
    // Print sits in the corner and Cancel 10 pixels to its left.
    bnCancel->setGeometry(width() - 16 - 100 - 10 - 100, buttonsTop, 100, 32);
    bnPrint->setStyleSheet(
        QStringLiteral("QPushButton { background: #2563eb; color: white; border: none;"
                       " border-radius: 6px; } QPushButton:pressed { background: #1d4ed8; }"));
    bnCancel->setStyleSheet(
        QStringLiteral("QPushButton { background: #1f2937; color: white; border: none;"
                       " border-radius: 6px; } QPushButton:pressed { background: #111827; }"));

    // The controls keep their own cursors; only the window's background moves it.
    for (QWidget* w :
         std::initializer_list<QWidget*>{cbPrinters, cbScaleMode, nbImageDPI, nbMargin, pbPreview})
        w->setCursor(Qt::ArrowCursor);
    for (QWidget* w : std::initializer_list<QWidget*>{SkSvg25, bnPrint, bnCancel})
        w->setCursor(Qt::PointingHandCursor);
    // The filter widens the printer list on hover; see eventFilter.
    cbPrinters->installEventFilter(this);

    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(0.75);
    // Created disabled, so it dims the window only while it is dragged.
    opacity_->setEnabled(false);
    setGraphicsEffect(opacity_);

    // The handlers InitPrintUI names, connected once.
    connect(cbPrinters, &QComboBox::currentIndexChanged, this, [this] {
        // Skipped while fillPrinterList rebuilds the list. Clearing and refilling the combo moves
        // its index, and UpdatePreview would otherwise activate whichever entry that index passed
        // through.
        if (!filling_) UpdatePreview();
    });
    connect(swOrientation, &QAbstractButton::toggled, this, &PrintWindow::UpdatePreview);
    connect(cbScaleMode, &QComboBox::currentIndexChanged, this, &PrintWindow::cbScaleModeChange);
    connect(nbImageDPI, &QSpinBox::valueChanged, this, &PrintWindow::UpdatePreview);
    connect(nbMargin, &QSpinBox::valueChanged, this, &PrintWindow::UpdatePreview);
    connect(SkSvg25, &QAbstractButton::clicked, this, &PrintWindow::SkSvg25Click);
    connect(bnPrint, &QPushButton::clicked, this, &PrintWindow::bnPrintClick);
    connect(bnCancel, &QPushButton::clicked, this, &PrintWindow::bnCancelClick);
    // Hidden until open is called.
    hide();
}

PrintWindow::~PrintWindow() = default;

void PrintWindow::setPrinterService(std::unique_ptr<PrinterService> service) {
    service_ = std::move(service);
}

PrinterService& PrintWindow::service() {
    // Asked of the system on first use: enumerating printers can take a moment.
    if (!service_) service_ = makeSystemPrinterService();
    return *service_;
}

void PrintWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFF314158));
    p.drawRoundedRect(QRectF(rect()), 15, 15);
}

void PrintWindow::open() {
    // Centred in the parent only when hidden and still at the origin, so a window that has been
    // moved elsewhere keeps its place.
    if (!isVisible() && parentWidget() && pos() == QPoint(0, 0))
        move((parentWidget()->width() - width()) / 2, (parentWidget()->height() - height()) / 2);
    show();
    raise();
    // Drawn before the printers are asked for, which can take a moment.
    repaint();
    // User input is held back while the pending paint is handled, so no click lands before the
    // lists are filled.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    InitPrintUI();
    // InitPrintUI fills the printers first, so UpdatePreview applies an index that exists.
    UpdatePreview();
}

void PrintWindow::fillPrinterList() {
    filling_ = true;
    cbPrinters->clear();
    const QStringList titles = service().titles();
    cbPrinters->addItems(titles);
    // Errors while choosing the printer are ignored; one retry.
    if (service().activeIndex() < 0 && !titles.isEmpty() && !service().setActive(0)) service().setActive(0);
    selectActivePrinter();
    filling_ = false;
}

void PrintWindow::selectActivePrinter() {
    const int active = service().activeIndex();
    // The combo index mirrors the service index, since the titles come in the service's order.
    if (active >= 0 && active < cbPrinters->count()) {
        cbPrinters->setCurrentIndex(active);
    } else if (cbPrinters->count() > 0) {
        cbPrinters->setCurrentIndex(0);
        // An out-of-range service index is replaced by the first entry, in both the combo and the
        // service.
        service().setActive(0);
    }
}

void PrintWindow::InitPrintUI() {
    fillPrinterList();
    // The scaling list is filled only once, so later openings keep the user's choice.
    if (cbScaleMode->count() == 0) {
        cbScaleMode->addItems(
            {QStringLiteral("Best Fit"), QStringLiteral("Stretch to Fill"), QStringLiteral("Original Size")});
        // The list order matches the enum values, so options() converts the index directly.
        cbScaleMode->setCurrentIndex(int(PrintScaling::BestFit));
    }
    pbPreview->update();
}

void PrintWindow::UpdatePreview() {
    const int index = cbPrinters->currentIndex();
    // In the system service, setActive returns at once for an unchanged index.
    if (index >= 0 && index < cbPrinters->count()) service().setActive(index);
    service().setLandscape(swOrientation->isChecked());
    pbPreview->update();
}

void PrintWindow::cbScaleModeChange() {
    // Image DPI applies only to Original Size.
    nbImageDPI->setEnabled(cbScaleMode->currentIndex() == int(PrintScaling::OriginalSize));
    UpdatePreview();
}

void PrintWindow::SkSvg25Click() {
    if (service().runSetupDialog(this)) {
        // The list is rebuilt after the dialog, and the system service keeps the active printer by
        // name.
        fillPrinterList();
        // The dialog may have turned the page: the switch follows it without a second update.
        const bool landscape = service().isLandscape();
        const QSignalBlocker block(swOrientation);
        swOrientation->setChecked(landscape);
    }
    // Runs even when the dialog is cancelled, reapplying the window's printer and orientation.
    UpdatePreview();
}

PrintOptions PrintWindow::options() const {
    PrintOptions o;
    o.scaling =
        cbScaleMode->currentIndex() < 0 ? PrintScaling::BestFit : PrintScaling(cbScaleMode->currentIndex());
    o.imageDpi = nbImageDPI->value();
    o.marginMm = nbMargin->value();
    return o;
}

QSizeF PrintWindow::previewPaperMm() {
    // Falls back to A4 in the switch's orientation when the metrics are not usable, for example
    // when nothing is active.
    return paperSizeMm(service().metrics(), swOrientation->isChecked());
}

QImage PrintWindow::renderPreview(QSize box) {
    const QImage image = picture ? picture() : QImage();
    // With no picture the preview is null, and the box leaves itself unpainted.
    if (image.isNull()) return {};
    return renderPrintPreview(box, previewPaperMm(), image, options());
}

void PrintWindow::bnPrintClick() {
    const QImage image = picture ? picture() : QImage();
    if (image.isNull()) return;
    // Hidden before the file dialog and the print job, so the window is off screen during both.
    hide();
    QString pdfFileName;
    if (service().activeWritesPdf()) {
        pdfFileName = askPdfFileName ? askPdfFileName() : QString();
        if (pdfFileName.isEmpty()) {
            // Nothing printed: the settings stay on screen for another try.
            open();
            return;
        }
    }
    // pdfFileName stays empty when a printer is chosen, and the system service's printer path does
    // not read it.
    const QString error = service().print(image, options(), pdfFileName);
    if (!error.isEmpty() && showMessage) showMessage(error);
}

void PrintWindow::bnCancelClick() {
    hide();
}

qreal PrintWindow::dragOpacity() const {
    // Returns 0.75 while dragging and 1 otherwise.
    return opacity_->isEnabled() ? opacity_->opacity() : 1.0;
}

void PrintWindow::mousePressEvent(QMouseEvent* event) {
    // Only the left button drags; other presses go to the base class.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    FIsDraggingPrintWindow = true;
    // The pointer is tracked in global coordinates, so the window's own movement does not disturb
    // the delta.
    FPrintWindowLastPos = event->globalPosition().toPoint();
    opacity_->setEnabled(true);
    event->accept();
}

void PrintWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!FIsDraggingPrintWindow) return QWidget::mouseMoveEvent(event);
    const QPoint now = event->globalPosition().toPoint();
    // Moved by the pointer's global delta since the last event.
    QPoint target = pos() + (now - FPrintWindowLastPos);
    FPrintWindowLastPos = now;
    // The window stays wholly inside the main window, where the user can always reach it.
    if (QWidget* p = parentWidget()) {
        // Clamped to the parent: in an 800-wide parent, a 480-wide window keeps x between 0 and
        // 320. A parent narrower than the window pins it at 0.
        target.setX(std::clamp(target.x(), 0, std::max(0, p->width() - width())));
        target.setY(std::clamp(target.y(), 0, std::max(0, p->height() - height())));
    }
    move(target);
    event->accept();
}

void PrintWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (!FIsDraggingPrintWindow) return QWidget::mouseReleaseEvent(event);
    FIsDraggingPrintWindow = false;
    // Back to full opacity when the drag ends.
    opacity_->setEnabled(false);
    event->accept();
}

bool PrintWindow::eventFilter(QObject* watched, QEvent* event) {
    // The printer list widens while the pointer is over it, so long printer names can be read.
    if (watched == cbPrinters && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        cbPrinters->setFixedWidth(event->type() == QEvent::Enter ? kPrinterListHoverWidth
                                                                 : kPrinterListWidth);
        // Raised so the wider list draws over the preview beside it, which was created later and
        // would otherwise cover it.
        cbPrinters->raise();
    }
    // The event is not consumed here and still reaches the combo box.
    return QWidget::eventFilter(watched, event);
}

} // namespace pictavo
