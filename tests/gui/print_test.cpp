// The print window driven through the real main window: opening and closing, its controls, the
// preview's page, the setup dialog's effect, dragging, and printing to a PDF file compared with the
// command line's PDF.
#include "gui_support.h"

#include "app/widgets.h"
#include "tools/print_panel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace pictavo {
namespace {

// A printer service without the system: a list of printers with their pages, a setup dialog that
// answers as told, and a record of what was printed.
class FakePrinters : public PrinterService {
public:
    // One printer the fake offers: its title in the list and its page in portrait.
    struct Printer {
        QString title;
        // The page's pixel size and two resolutions; for example 5100 x 6600 pixels at 600 dpi is
        // 8.5 x 11 inches, which is 215.9 x 279.4 mm.
        PageMetrics portrait;
    };
    std::vector<Printer> printers;
    // -1 means no printer is active, and metrics() then returns an empty PageMetrics.
    int active = -1;
    bool landscape = false;
    // The setup dialog returns dialogConfirms, and only a confirmed dialog with
    // dialogTurnsLandscape set switches to landscape.
    bool dialogConfirms = false, dialogTurnsLandscape = false;
    int dialogs = 0;
    // One entry for each print() call, holding the options it received.
    std::vector<PrintOptions> printed;

    QStringList titles() override {
        QStringList out;
        for (const Printer& p : printers)
            out << p.title;
        return out;
    }
    int activeIndex() const override { return active; }
    bool setActive(int index) override {
        // An index outside the list is refused and leaves the active printer as it was.
        if (index < 0 || index >= int(printers.size())) return false;
        active = index;
        return true;
    }
    void setLandscape(bool on) override { landscape = on; }
    bool isLandscape() const override { return landscape; }
    PageMetrics metrics() override {
        if (active < 0) return {};
        PageMetrics m = printers[active].portrait;
        // Landscape swaps the pixel width and height; the resolutions stay the same.
        if (landscape) m.pixels.transpose();
        return m;
    }
    bool runSetupDialog(QWidget*) override {
        ++dialogs;
        if (dialogConfirms && dialogTurnsLandscape) landscape = true;
        return dialogConfirms;
    }
    bool activeWritesPdf() const override { return false; }
    // The image and the last argument are ignored; the call records the options and returns an
    // empty string.
    QString print(const QImage&, const PrintOptions& options, const QString&) override {
        printed.push_back(options);
        return {};
    }
};

class PrintTest : public WindowTest {
protected:
    PrintWindow& panel() { return *window->printWindow; }

    // The panel takes ownership of the fake, and the raw pointer is kept so the test can steer the
    // fake and read its records while the panel lives.
    FakePrinters* useFakePrinters() {
        auto fake = std::make_unique<FakePrinters>();
        FakePrinters* raw = fake.get();
        panel().setPrinterService(std::move(fake));
        return raw;
    }

    // The white paper's bounding box in the preview picture last painted.
    QRect paperShown() {
        // repaint() paints at once, so lastPicture reflects the current settings rather than an
        // earlier paint.
        panel().pbPreview->repaint();
        const QImage shown = panel().pbPreview->lastPicture();
        QRect paper;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (qAlpha(shown.pixel(x, y)) == 255) paper |= QRect(x, y, 1, 1);
        return paper;
    }

    void selectPrinter(const QString& title) {
        const int index = panel().cbPrinters->findText(title);
        // An ASSERT in this helper leaves only the helper; the calling test goes on, with the
        // failure recorded.
        ASSERT_GE(index, 0) << qPrintable(title);
        panel().cbPrinters->setCurrentIndex(index);
    }
};

TEST_F(PrintTest, CommandTogglesTheWindowOnlyWithAPictureAndNoRun) {
    EXPECT_FALSE(panel().isVisible()) << "hidden at start";
    // With no picture the command does not open the window.
    window->SpeedButton7Click();
    EXPECT_FALSE(panel().isVisible()) << "no picture";
    loadSolid({60, 40}, 0xFF3060A0);
    // Ctrl+P reaches the same command as SpeedButton7Click.
    QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(panel().isVisible());
    // Filled on opening: the scalings with "Best Fit", the printers ending with the PDF entry.
    EXPECT_EQ(panel().cbScaleMode->count(), 3);
    EXPECT_EQ(panel().cbScaleMode->currentText(), QStringLiteral("Best Fit"));
    EXPECT_EQ(panel().cbPrinters->itemText(panel().cbPrinters->count() - 1), QStringLiteral("Print to PDF"));
    EXPECT_GE(panel().cbPrinters->currentIndex(), 0) << "a printer is chosen";
    // The print tool button toggles the window: a second click opens it again.
    QTest::mouseClick(window->printButton, Qt::LeftButton);
    EXPECT_FALSE(panel().isVisible()) << "the tool button closes it";
    QTest::mouseClick(window->printButton, Qt::LeftButton);
    EXPECT_TRUE(panel().isVisible());
    QTest::mouseClick(panel().bnCancel, Qt::LeftButton);
    EXPECT_FALSE(panel().isVisible());
    // A second opening keeps the choices and does not add the scalings twice.
    panel().cbScaleMode->setCurrentIndex(2);
    window->SpeedButton7Click();
    EXPECT_EQ(panel().cbScaleMode->count(), 3);
    EXPECT_EQ(panel().cbScaleMode->currentIndex(), 2);
}

TEST_F(PrintTest, ControlsAndTheirRanges) {
    loadSolid({60, 40}, 0xFF3060A0);
    window->SpeedButton7Click();
    PrintWindow& w = panel();
    EXPECT_EQ(w.size(), QSize(480, 400));
    EXPECT_EQ(w.pbPreview->size(), QSize(309, 323));
    // The dpi box is enabled only while Original Size is the scaling.
    EXPECT_FALSE(w.nbImageDPI->isEnabled()) << "only for Original Size";
    w.cbScaleMode->setCurrentIndex(int(PrintScaling::OriginalSize));
    EXPECT_TRUE(w.nbImageDPI->isEnabled());
    w.cbScaleMode->setCurrentIndex(int(PrintScaling::StretchToFill));
    EXPECT_FALSE(w.nbImageDPI->isEnabled());
    // Typed values are held to 10..2400 dpi and 0..100 mm.
    struct Case {
        QSpinBox* box;
        int typed, kept;
    };
    // A typed value below the range is raised to its minimum and one above is lowered to its
    // maximum: 5 becomes 10, 9999 becomes 2400, -3 becomes 0 and 250 becomes 100.
    const Case cases[] = {{w.nbImageDPI, 5, 10}, {w.nbImageDPI, 9999, 2400}, {w.nbImageDPI, 150, 150},
                          {w.nbMargin, -3, 0},   {w.nbMargin, 250, 100},     {w.nbMargin, 0, 0}};
    for (const Case& c : cases) {
        c.box->setValue(c.typed);
        EXPECT_EQ(c.box->value(), c.kept) << qPrintable(c.box->objectName()) << " " << c.typed;
    }
    // options() reads the boxes as the last cases left them: margin 0 and 150 dpi.
    EXPECT_EQ(w.options().marginMm, 0);
    EXPECT_EQ(w.options().imageDpi, 150);
    EXPECT_EQ(w.options().scaling, PrintScaling::StretchToFill);
    // The printer list widens under the pointer.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QCoreApplication::sendEvent(w.cbPrinters, &enter);
    // The printer list is 200 wide while the pointer is over it and 130 otherwise.
    EXPECT_EQ(w.cbPrinters->width(), 200);
    QCoreApplication::sendEvent(w.cbPrinters, &leave);
    EXPECT_EQ(w.cbPrinters->width(), 130);
}

TEST_F(PrintTest, PreviewPageWithoutAPrinterIsA4InTheChosenOrientation) {
    loadSolid({60, 40}, 0xFF3060A0);
    // The fake starts with an empty list, so no printer is available.
    useFakePrinters(); // no printer at all
    window->SpeedButton7Click();
    EXPECT_EQ(panel().cbPrinters->count(), 0);
    // Without a printer the preview uses A4, 210 x 297 mm, in portrait.
    EXPECT_EQ(panel().previewPaperMm(), QSizeF(210, 297));
    QTest::mouseClick(panel().swOrientation, Qt::LeftButton);
    EXPECT_EQ(panel().previewPaperMm(), QSizeF(297, 210)) << "landscape with no printer";
    // The page drawn: 297 x 210 mm scaled into the 309 x 323 box less 20 on each side, centred.
    const Placement expected =
        placeInPreview(QSizeF(309, 323), QSizeF(297, 210), {60, 40}, panel().options());
    // Within the pixel the 1-wide outline adds on the right and bottom edges.
    const QRect shown = paperShown();
    EXPECT_EQ(shown.left(), 20);
    EXPECT_NEAR(shown.top(), expected.page.top(), 1);
    // QRect's right and bottom are inclusive, so 1 is added before comparing them with the
    // expected edges.
    EXPECT_NEAR(shown.right() + 1, expected.page.right(), 1);
    EXPECT_NEAR(shown.bottom() + 1, expected.page.bottom(), 1);
    EXPECT_NEAR(expected.page.width() / expected.page.height(), 297.0 / 210, 1e-9);
}

TEST_F(PrintTest, PreviewFollowsPrinterOrientationAndSetupDialog) {
    loadSolid({60, 40}, 0xFF3060A0);
    FakePrinters* fake = useFakePrinters();
    fake->printers = {{QStringLiteral("Letter at 600"), {QSizeF(5100, 6600), 600, 600}},
                      {QStringLiteral("A3 at 300"), {QSizeF(3508, 4961), 300, 300}},
                      {QStringLiteral("Broken"), {QSizeF(100, 100), 5, 5}}};
    window->SpeedButton7Click();
    // Opening with no active printer makes the first one active and selects it in the list.
    EXPECT_EQ(fake->active, 0) << "the first printer is made active when none is";
    EXPECT_EQ(panel().cbPrinters->currentIndex(), 0);
    // 5100 / 600 = 8.5 inches = 215.9 mm, and 6600 / 600 = 11 inches = 279.4 mm.
    EXPECT_EQ(panel().previewPaperMm(), QSizeF(215.9, 279.4));
    selectPrinter(QStringLiteral("A3 at 300"));
    EXPECT_EQ(fake->active, 1);
    // 4961 pixels at 300 dpi is 16.54 inches, about 420 mm: the long side of A3.
    EXPECT_NEAR(panel().previewPaperMm().height(), 420, 0.1);
    selectPrinter(QStringLiteral("Broken"));
    // 100 pixels at 5 dpi would be a 508 mm page; the window treats that resolution as unusable
    // and shows A4.
    EXPECT_EQ(panel().previewPaperMm(), QSizeF(210, 297)) << "an unusable resolution falls back to A4";
    // The setup dialog: cancelled changes nothing; confirmed in landscape turns the switch on.
    selectPrinter(QStringLiteral("A3 at 300"));
    // SkSvg25 opens the setup dialog; the fake's dialog count proves it ran, and while
    // dialogConfirms is false it is cancelled.
    QTest::mouseClick(panel().SkSvg25, Qt::LeftButton);
    EXPECT_EQ(fake->dialogs, 1);
    EXPECT_FALSE(panel().swOrientation->isChecked());
    fake->dialogConfirms = fake->dialogTurnsLandscape = true;
    QTest::mouseClick(panel().SkSvg25, Qt::LeftButton);
    EXPECT_TRUE(panel().swOrientation->isChecked());
    // After the dialog the printer list is filled again, and the active printer must stay
    // selected.
    EXPECT_EQ(panel().cbPrinters->currentIndex(), 1) << "the active printer stays chosen after the refill";
    EXPECT_TRUE(fake->landscape);
    // In landscape the 420 mm side of A3 becomes the width.
    EXPECT_NEAR(panel().previewPaperMm().width(), 420, 0.1);
    // Printing hides the window and hands over the controls' options.
    panel().cbScaleMode->setCurrentIndex(int(PrintScaling::OriginalSize));
    panel().nbImageDPI->setValue(150);
    QTest::mouseClick(panel().bnPrint, Qt::LeftButton);
    EXPECT_FALSE(panel().isVisible());
    ASSERT_EQ(fake->printed.size(), 1u);
    EXPECT_EQ(fake->printed[0].scaling, PrintScaling::OriginalSize);
    EXPECT_EQ(fake->printed[0].imageDpi, 150);
    // The margin was not touched, so its starting value of 10 mm is handed over.
    EXPECT_EQ(fake->printed[0].marginMm, 10);
}

TEST_F(PrintTest, DraggingMovesTheWindowAtThreeQuartersOpacity) {
    loadSolid({60, 40}, 0xFF3060A0);
    window->SpeedButton7Click();
    PrintWindow& w = panel();
    const QPoint start = w.pos();
    // The grip is near the top edge in the middle, on the window's own background, so the press
    // starts a drag instead of reaching a control.
    const QPoint grip(w.width() / 2, 8); // the window's own background, above the controls
    QTest::mousePress(&w, Qt::LeftButton, {}, grip);
    EXPECT_TRUE(w.FIsDraggingPrintWindow);
    EXPECT_DOUBLE_EQ(w.dragOpacity(), 0.75);
    QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(-30, 25)),
                     w.mapToGlobal(QPointF(grip + QPoint(-30, 25))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &move);
    // The window moves by exactly the pointer's offset of (-30, 25).
    EXPECT_EQ(w.pos(), start + QPoint(-30, 25));
    QTest::mouseRelease(&w, Qt::LeftButton, {}, grip + QPoint(-30, 25));
    EXPECT_FALSE(w.FIsDraggingPrintWindow);
    // Releasing ends the drag and returns the opacity to full.
    EXPECT_DOUBLE_EQ(w.dragOpacity(), 1.0);
}

// ---- Printing to PDF ----------------------------------------------------------------------------------

QString runTool(const QString& program, const QStringList& args) {
    // The tool is given up to 60 seconds; a timeout, a crash or a nonzero exit fails the test and
    // shows the tool's error output, and the standard output is returned in every case.
    QProcess process;
    process.start(program, args);
    const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    EXPECT_TRUE(ok) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QImage renderPdf(const QTemporaryDir& dir, const QString& pdf, const QString& name) {
    // pdftoppm renders the single page at 40 dpi to a PNG named after name in the temporary
    // folder.
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-png"),
                                         QStringLiteral("-singlefile"), pdf, dir.filePath(name)});
    // Converting to RGB32 lets both renderings be compared pixel for pixel in one format.
    return QImage(dir.filePath(name + QStringLiteral(".png"))).convertToFormat(QImage::Format_RGB32);
}

TEST_F(PrintTest, PrintToPdfMatchesTheCommandLinePage) {
    // A picture with a transparent corner: it must print white in both.
    QImage picture(300, 200, QImage::Format_ARGB32_Premultiplied);
    picture.fill(0xFF2060C0);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x)
            picture.setPixel(x, y, 0);
    const QString input = writeImage(dir, QStringLiteral("picture.png"), picture);
    window->LoadLargeImage(input);
    window->SpeedButton7Click();
    selectPrinter(QStringLiteral("Print to PDF"));
    QTest::mouseClick(panel().swOrientation, Qt::LeftButton);
    panel().cbScaleMode->setCurrentIndex(int(PrintScaling::OriginalSize));
    // 50 dpi makes the 300 x 200 picture print at 6 x 4 inches.
    panel().nbImageDPI->setValue(50);
    panel().nbMargin->setValue(0);

    // Cancelling the file name prints nothing and gives the window back.
    nextSave.clear();
    QTest::mouseClick(panel().bnPrint, Qt::LeftButton);
    EXPECT_TRUE(panel().isVisible());
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.pdf")}).isEmpty());

    nextSave = dir.filePath(QStringLiteral("window.pdf"));
    QTest::mouseClick(panel().bnPrint, Qt::LeftButton);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(QLatin1Char('\n')));
    const QString info = runTool(QStringLiteral("pdfinfo"), {nextSave});
    EXPECT_TRUE(info.contains(QStringLiteral("Pages:           1"))) << qPrintable(info);
    // Landscape A4 is 842 x 595 points.
    EXPECT_TRUE(info.contains(QStringLiteral("842 x 595 pts (A4)"))) << qPrintable(info);

    const QString cliPdf = dir.filePath(QStringLiteral("cli.pdf"));
    // The command line gets the same settings the window was given: landscape, Original Size, 50
    // dpi, no margin.
    runTool(QStringLiteral(PICTAVO_CLI),
            {QStringLiteral("print"), QStringLiteral("--pdf"), cliPdf, QStringLiteral("--landscape"),
             QStringLiteral("--scaling"), QStringLiteral("original"), QStringLiteral("--dpi"),
             QStringLiteral("50"), QStringLiteral("--margin"), QStringLiteral("0"), input});
    const QImage fromWindow = renderPdf(dir, nextSave, QStringLiteral("window"));
    const QImage fromCli = renderPdf(dir, cliPdf, QStringLiteral("cli"));
    ASSERT_FALSE(fromWindow.isNull());
    // The two renderings must match in every pixel.
    EXPECT_EQ(fromWindow, fromCli) << "the same page from the window and the command line";
    // 300 x 200 pixels at 50 dpi = 6 x 4 inches = 240 x 160 at 40 dpi, centred on the page.
    QRect blue;
    for (int y = 0; y < fromWindow.height(); ++y)
        for (int x = 0; x < fromWindow.width(); ++x)
            if (qBlue(fromWindow.pixel(x, y)) > 150 && qRed(fromWindow.pixel(x, y)) < 80)
                blue |= QRect(x, y, 1, 1);
    // 6 x 4 inches at 40 dpi is 240 x 160 pixels, within 2 pixels for edge blending.
    EXPECT_NEAR(blue.width(), 240, 2);
    EXPECT_NEAR(blue.height(), 160, 2);
    EXPECT_NEAR(blue.center().x(), fromWindow.width() / 2.0, 2);
    EXPECT_NEAR(blue.center().y(), fromWindow.height() / 2.0, 2);
    // (10, 10) from the blue box's corner lies inside the transparent corner, which at 40 / 50
    // scale is 40 pixels wide, and must print white.
    EXPECT_EQ(fromWindow.pixel(blue.topLeft() + QPoint(10, 10)) & 0xFFFFFF, 0xFFFFFFu)
        << "transparent corner";

    // A path that cannot be written: a message, no file.
    window->SpeedButton7Click();
    nextSave = dir.filePath(QStringLiteral("missing/out.pdf"));
    QTest::mouseClick(panel().bnPrint, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    // The message must name the path that could not be written.
    EXPECT_TRUE(messages[0].contains(QStringLiteral("missing/out.pdf"))) << qPrintable(messages[0]);
    EXPECT_FALSE(QFile::exists(nextSave));
}

} // namespace
} // namespace pictavo
