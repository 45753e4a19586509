// Where the picture lands on a printed page and in the print window's preview, the white backing of
// transparent parts, and the one-page PDF as an outside reader (poppler) sees it.
#include "tools/print_layout.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace pictavo {
namespace {

// A4 portrait at 300 dpi, as a printer (or the PDF writer) reports it.
const PageMetrics kA4At300{QSizeF(2480, 3508), 300, 300};
constexpr double kMm10At300 = 300 / 25.4 * 10; // 118.11 dots

void expectRect(const QRectF& actual, const QRectF& expected, const char* name, double tolerance = 1e-6) {
    EXPECT_NEAR(actual.left(), expected.left(), tolerance) << name;
    EXPECT_NEAR(actual.top(), expected.top(), tolerance) << name;
    EXPECT_NEAR(actual.width(), expected.width(), tolerance) << name;
    EXPECT_NEAR(actual.height(), expected.height(), tolerance) << name;
}

TEST(PrintLayout, PaperFallsBackToA4InTheChosenOrientation) {
    struct Case {
        const char* name;
        PageMetrics metrics;
        bool landscape;
        QSizeF expected;
    };
    const Case cases[] = {
        {"no printer, landscape", {}, true, {297, 210}},
        {"no printer, portrait", {}, false, {210, 297}},
        {"resolution below 11 dpi", {QSizeF(100, 140), 10, 300}, true, {297, 210}},
        {"empty page", {QSizeF(0, 3508), 300, 300}, false, {210, 297}},
        // A usable printer's own page wins over the switch: the service has already turned it.
        {"A4 at 300 dpi", kA4At300, false, {2480 / 300.0 * 25.4, 3508 / 300.0 * 25.4}},
        {"Letter landscape at 600 dpi", {QSizeF(6600, 5100), 600, 600}, true, {279.4, 215.9}},
    };
    for (const Case& c : cases) {
        const QSizeF mm = paperSizeMm(c.metrics, c.landscape);
        EXPECT_NEAR(mm.width(), c.expected.width(), 1e-9) << c.name;
        EXPECT_NEAR(mm.height(), c.expected.height(), 1e-9) << c.name;
    }
    const PageMetrics pdf = pageMetricsFor(QPageSize(QPageSize::A4), true);
    // The PDF's landscape A4 is 842 x 595 points: 3508.3 x 2479.2 dots at 300 dpi, whole dots.
    EXPECT_EQ(pdf.pixels, QSizeF(3508, 2479));
}

TEST(PrintLayout, PagePlacementForEachScaling) {
    const QSize image(600, 300);
    const double m = kMm10At300;
    struct Case {
        const char* name;
        PageMetrics page;
        PrintOptions options;
        QRectF expected;
    };
    const Case cases[] = {
        // One image pixel per dot, centred on the page (1240, 1754).
        {"original 300 dpi", kA4At300, {PrintScaling::OriginalSize, 300, 10}, {940, 1604, 600, 300}},
        // Each image pixel covers two dots.
        {"original 150 dpi", kA4At300, {PrintScaling::OriginalSize, 150, 10}, {640, 1454, 1200, 600}},
        // The margins do not hold it: 2400 dots reach 40 dots from the page's edges.
        {"original beyond the margins",
         kA4At300,
         {PrintScaling::OriginalSize, 75, 10},
         {40, 1154, 2400, 1200}},
        {"original below 1 dpi counts 96",
         kA4At300,
         {PrintScaling::OriginalSize, 0, 10},
         {1240 - 937.5, 1754 - 468.75, 1875, 937.5}},
        // 2 x 1 inches on a printer of 600 x 1200 dpi, whatever its two resolutions.
        {"original, non-square dots",
         {QSizeF(4960, 14032), 600, 1200},
         {PrintScaling::OriginalSize, 300, 10},
         {2480 - 600, 7016 - 600, 1200, 1200}},
        {"stretch", kA4At300, {PrintScaling::StretchToFill, 300, 10}, {m, m, 2480 - 2 * m, 3508 - 2 * m}},
        {"stretch, margin 0: the page edges",
         kA4At300,
         {PrintScaling::StretchToFill, 300, 0},
         {0, 0, 2480, 3508}},
        // k = (2480 - 2m) / 600; left and top rounded: 1240 - 1121.89 = 118.11 -> 118, 1754 - 560.94 -> 1193.
        {"best fit, width-bound",
         kA4At300,
         {PrintScaling::BestFit, 300, 10},
         {118, 1193, 2480 - 2 * m, (2480 - 2 * m) / 2}},
        {"best fit, margin 0", kA4At300, {PrintScaling::BestFit, 300, 0}, {0, 1134, 2480, 1240}},
    };
    for (const Case& c : cases) {
        const Placement p = placeOnPage(c.page, image, c.options);
        EXPECT_TRUE(p.fits()) << c.name;
        expectRect(p.image, c.expected, c.name);
    }
    // Best fit of a tall picture is height-bound, keeps the aspect and centres horizontally.
    const Placement tall = placeOnPage(kA4At300, QSize(100, 400), {PrintScaling::BestFit, 300, 10});
    EXPECT_NEAR(tall.image.height(), 3508 - 2 * m, 1e-9);
    EXPECT_NEAR(tall.image.width() / tall.image.height(), 0.25, 1e-12);
    EXPECT_NEAR(tall.image.center().x(), 1240, 0.5);
    EXPECT_EQ(tall.image.top(), std::nearbyint(m));
}

TEST(PrintLayout, MarginsThatLeaveNoRoomPlaceNothing) {
    // A5 is 148 mm wide: two margins of 100 mm leave nothing (a negative scale would mirror it).
    const PageMetrics a5 = pageMetricsFor(QPageSize(QPageSize::A5), false);
    const QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    for (auto scaling : {PrintScaling::BestFit, PrintScaling::StretchToFill, PrintScaling::OriginalSize}) {
        const PrintOptions options{scaling, 300, 100};
        EXPECT_FALSE(placeOnPage(a5, image.size(), options).fits());
        EXPECT_FALSE(placeInPreview(QSizeF(309, 323), QSizeF(148, 210), image.size(), options).fits());
        EXPECT_FALSE(printRefusal(a5, image, options).isEmpty());
    }
    // 100 mm on A4 portrait leaves a 10 mm column: still printable.
    EXPECT_TRUE(printRefusal(kA4At300, image, {PrintScaling::BestFit, 300, 100}).isEmpty());
}

TEST(PrintLayout, PreviewScalesThePaperIntoTheBox) {
    const QSizeF box(309, 323);
    const QSize image(400, 200);
    double s = 0;
    // Landscape A4 without a printer: s = min(269 / 297, 283 / 210).
    const Placement fit = placeInPreview(box, a4PaperMm(true), image, {PrintScaling::BestFit, 300, 10}, &s);
    EXPECT_DOUBLE_EQ(s, 269.0 / 297);
    expectRect(fit.page, {20, (323 - 210 * s) / 2, 269, 210 * s}, "paper");
    expectRect(fit.printable, fit.page.adjusted(10 * s, 10 * s, -10 * s, -10 * s), "printable");
    // 400 x 200 pixels in 277 x 190 mm of printable paper: 277 / 400 < 190 / 200, width-bound.
    EXPECT_NEAR(fit.image.width(), fit.printable.width(), 1e-9);
    EXPECT_NEAR(fit.image.center().y(), fit.printable.center().y(), 1e-9);
    EXPECT_NEAR(fit.image.width() / fit.image.height(), 2, 1e-12);

    const Placement stretch =
        placeInPreview(box, a4PaperMm(false), image, {PrintScaling::StretchToFill, 300, 0});
    EXPECT_EQ(stretch.image, stretch.page) << "margin 0 stretches over the whole paper";

    const Placement original =
        placeInPreview(box, a4PaperMm(false), image, {PrintScaling::OriginalSize, 150, 10}, &s);
    EXPECT_NEAR(original.image.width(), 400 * s * 25.4 / 150, 1e-9);
    EXPECT_NEAR(original.image.height(), 200 * s * 25.4 / 150, 1e-9);
    EXPECT_NEAR(original.image.center().x(), original.page.center().x(), 1e-9);
}

TEST(PrintLayout, FlattenOnWhiteAddsWhatAlphaLeaves) {
    struct Case {
        QRgb premultiplied, expected;
    };
    const Case cases[] = {
        {0x00000000, 0xFFFFFFFF},                           // transparent prints white
        {0xFF102030, 0xFF102030},                           // opaque stays
        {0x80800000, 0xFFFF7F7F},                           // half red: 128 + 127, 0 + 127
        {0x01010000, 0xFFFFFEFE}, {0x00FF8000, 0xFFFFFFFF}, // a channel above its alpha stays in its byte
    };
    // Three rows with padding per row (width 5 of a 7-pixel-stride buffer) so the row walk shows.
    std::vector<uchar> memory(7 * 4 * 3);
    QImage image(memory.data(), 5, 3, 7 * 4, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, cases[(x + y) % 5].premultiplied);
    const QImage out = flattenOnWhite(image);
    ASSERT_EQ(out.size(), image.size());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(out.pixel(x, y), cases[(x + y) % 5].expected) << x << "," << y;
    // Straight-alpha input is premultiplied first.
    QImage straight(1, 1, QImage::Format_ARGB32);
    straight.setPixel(0, 0, 0x80FF0000);
    EXPECT_EQ(flattenOnWhite(straight).pixel(0, 0), 0xFFFF7F7Fu);
    EXPECT_TRUE(flattenOnWhite(QImage()).isNull());
}

TEST(PrintLayout, PreviewPictureShowsPaperAndClipsToIt) {
    const QSize box(309, 323);
    QImage red(300, 300, QImage::Format_ARGB32_Premultiplied);
    red.fill(0xFFFF0000);
    // Best fit: the picture inside the margins, white paper around it, the box's clear colour outside.
    const PrintOptions fitOptions{PrintScaling::BestFit, 300, 20};
    const Placement fit = placeInPreview(QSizeF(box), a4PaperMm(false), red.size(), fitOptions);
    const QImage shown = renderPrintPreview(box, a4PaperMm(false), red, fitOptions);
    ASSERT_EQ(shown.size(), box);
    EXPECT_EQ(qAlpha(shown.pixel(2, 2)), 1) << "outside the paper";
    EXPECT_EQ(shown.pixel(fit.page.toRect().center()), 0xFFFF0000u);
    EXPECT_EQ(shown.pixel(QPoint(int(fit.page.center().x()), int(fit.page.top() + 5))), 0xFFFFFFFFu)
        << "the margin is white paper";
    EXPECT_EQ(shown.pixel(QPoint(int(fit.page.center().x()), int(fit.page.top()))), 0xFF000000u)
        << "the black outline";
    // Original Size at 10 dpi overflows the paper: the margin shows the picture (as it prints), the
    // box beyond the paper does not.
    const PrintOptions big{PrintScaling::OriginalSize, 10, 20};
    const Placement over = placeInPreview(QSizeF(box), a4PaperMm(false), red.size(), big);
    ASSERT_TRUE(over.image.contains(over.page));
    const QImage overShown = renderPrintPreview(box, a4PaperMm(false), red, big);
    EXPECT_EQ(overShown.pixel(QPoint(int(over.page.center().x()), int(over.page.top() + 5))), 0xFFFF0000u);
    EXPECT_EQ(qAlpha(overShown.pixel(QPoint(int(over.page.center().x()), int(over.page.top() - 5)))), 1);
}

// ---- The PDF as poppler reads it -------------------------------------------------------------------

// The program's standard output; fails the test when it does not end well.
QString run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    EXPECT_TRUE(ok) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

TEST(PrintPdf, OnePageOfThePaperWithThePictureWhereThePlacementSays) {
    QTemporaryDir dir;
    // A red picture with a transparent right half: the right half must print white.
    QImage picture(400, 200, QImage::Format_ARGB32_Premultiplied);
    picture.fill(0xFFFF0000);
    for (int y = 0; y < 200; ++y)
        for (int x = 200; x < 400; ++x)
            picture.setPixel(x, y, 0x00000000);
    const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
    const PrintOptions options{PrintScaling::BestFit, 300, 10};
    ASSERT_EQ(writePrintPdf(pdf, picture, QPageSize(QPageSize::A4), true, options), QString());
    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("842 x 595 pts (A4)"))) << info.toStdString();

    // Rendered at 50 dpi: the red part lands on the placement's left half, scaled by 50 / 300.
    run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-png"), QStringLiteral("-singlefile"),
         pdf, dir.filePath(QStringLiteral("page"))});
    const QImage page(dir.filePath(QStringLiteral("page.png")));
    ASSERT_EQ(page.size(), QSize(585, 414)); // 842 x 595 pt at 50 dpi, rounded up
    QRect red;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QRgb c = page.pixel(x, y);
            if (qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60) red |= QRect(x, y, 1, 1);
        }
    const Placement p = placeOnPage(pageMetricsFor(QPageSize(QPageSize::A4), true), picture.size(), options);
    const double f = 50.0 / 300;
    const QRectF expectedRed(p.image.left() * f, p.image.top() * f, p.image.width() / 2 * f,
                             p.image.height() * f);
    EXPECT_NEAR(red.left(), expectedRed.left(), 1.5);
    EXPECT_NEAR(red.top(), expectedRed.top(), 1.5);
    EXPECT_NEAR(red.right() + 1, expectedRed.right(), 1.5);
    EXPECT_NEAR(red.bottom() + 1, expectedRed.bottom(), 1.5);
    const QPoint rightHalf((p.image.center().x() + p.image.width() / 4) * f, p.image.center().y() * f);
    EXPECT_EQ(page.pixel(rightHalf) & 0xFFFFFF, 0xFFFFFFu) << "transparent parts print white";
}

TEST(PrintPdf, AnUnwritablePathLeavesNothingBehind) {
    QTemporaryDir dir;
    QImage picture(20, 20, QImage::Format_ARGB32_Premultiplied);
    picture.fill(0xFF336699);
    // A folder that does not exist, and a path that is a folder.
    QDir(dir.path()).mkdir(QStringLiteral("taken.pdf"));
    for (const QString& target :
         {dir.filePath(QStringLiteral("missing/out.pdf")), dir.filePath(QStringLiteral("taken.pdf"))}) {
        const QString error = writePrintPdf(target, picture, QPageSize(QPageSize::A4), false, {});
        EXPECT_FALSE(error.isEmpty()) << target.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList())
            << "no partial or temporary file";
    }
    // A refusal (no room) touches no file at all, not even an existing one.
    const QString existing = dir.filePath(QStringLiteral("kept.pdf"));
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    EXPECT_FALSE(
        writePrintPdf(existing, picture, QPageSize(QPageSize::A5), false, {PrintScaling::BestFit, 300, 100})
            .isEmpty());
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
}

} // namespace
} // namespace pictavo
