// Where a picture lands on a printed page, shared by the print window's preview, the print job and
// the command line's PDF output, so all three place it alike. QtGui only.
//
// Units: pages in device pixels with their resolution in dots per inch, paper in millimetres,
// margins in whole millimetres on every side, the image resolution of "Original Size" in pixels
// per inch.
#pragma once

#include <QImage>
#include <QPageSize>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

class QPainter;

namespace pictavo {

// The scalings in the order of the print window's list.
enum class PrintScaling { BestFit = 0, StretchToFill = 1, OriginalSize = 2 };

constexpr int kPrintDpi = 300; // the resolution asked of every printer and of the PDF output
constexpr int kMinImageDpi = 10, kMaxImageDpi = 2400, kDefaultImageDpi = 300;
constexpr int kMinMarginMm = 0, kMaxMarginMm = 100, kDefaultMarginMm = 10;
// Below this a printer's reported resolution is not believed and the preview shows A4.
constexpr double kMinUsableDpi = 11;

struct PrintOptions {
    PrintScaling scaling = PrintScaling::BestFit;
    int imageDpi = kDefaultImageDpi; // "Original Size" only; below 1 counts as 96
    int marginMm = kDefaultMarginMm;
};

// A page as a printer reports it: its size in device pixels and its resolution.
struct PageMetrics {
    QSizeF pixels;
    double dpiX = 0, dpiY = 0;
    bool usable() const { return dpiX >= kMinUsableDpi && dpiY >= kMinUsableDpi && !pixels.isEmpty(); }
};

// The metrics of `paper` printed at `dpi` in the given orientation, the page's whole paper.
PageMetrics pageMetricsFor(const QPageSize& paper, bool landscape, int dpi = kPrintDpi);

// A4 in millimetres: 297 x 210 in landscape, 210 x 297 in portrait.
QSizeF a4PaperMm(bool landscape);
// The paper of `metrics` in millimetres, or A4 in the orientation given when the metrics are not
// usable (no printer, a resolution below 11 dpi, an empty page).
QSizeF paperSizeMm(const PageMetrics& metrics, bool landscape);

// The three rectangles of a placed picture. `printable` is the page (or paper) less the margin on
// every side; `image` is where the whole picture is drawn. When the margins leave no room, the
// printable rectangle is empty and so is `image`: there is nothing to print.
struct Placement {
    QRectF page, printable, image;
    bool fits() const { return !image.isEmpty(); }
};

// On the printer's page, in device pixels (origin at the paper's top-left corner):
//   "Stretch to Fill": the printable rectangle;
//   "Original Size": image pixels times dpi / imageDpi on each axis, centred on the page, possibly
//   beyond the margins (the page clips it);
//   "Best Fit": the picture scaled by k = min(printable w / image w, printable h / image h),
//   centred on the printable rectangle, its left and top rounded to whole device pixels.
Placement placeOnPage(const PageMetrics& page, QSize imageSize, const PrintOptions& options);

// In the print window's preview box of `box` pixels: the paper of `paperMm` scaled by
// s = min((box w - 40) / paper w, (box h - 40) / paper h) preview pixels per millimetre and centred,
// then the same rules as the page with s x 25.4 preview pixels per inch (without the rounding of
// "Best Fit", which only matters on the printer). `scale` receives s.
Placement placeInPreview(QSizeF box, QSizeF paperMm, QSize imageSize, const PrintOptions& options,
                         double* scale = nullptr);

// The picture over white (transparent parts print white), opaque: each premultiplied channel c of
// alpha a becomes c + 255 - a. Null when `image` is null or the copy cannot be allocated.
QImage flattenOnWhite(const QImage& image);

// The preview picture of `box` pixels: the box cleared to ARGB 01314158, the paper white with a
// black outline of width 1, the picture drawn with Mitchell's cubic (B = C = 1/3) into its
// placement, clipped to the paper (so "Original Size" shows what the page will hold beyond the
// margins).
QImage renderPrintPreview(QSize box, QSizeF paperMm, const QImage& image, const PrintOptions& options);

// Draws the page on a painter opened on a printer or a PDF writer whose device covers the whole
// paper: `flattened` (from flattenOnWhite) into its placement with smooth (not fast) interpolation.
void paintPrintPage(QPainter& painter, const PageMetrics& page, const QImage& flattened,
                    const PrintOptions& options);

// Messages of printing.
QString printRefusal(const PageMetrics& page, const QImage& image, const PrintOptions& options);

// Writes a one-page PDF of `image` on `paper` at 300 dpi, atomically: a file that cannot be written
// leaves nothing behind (and an existing file as it was). Returns an error text, empty on success.
QString writePrintPdf(const QString& fileName, const QImage& image, const QPageSize& paper, bool landscape,
                      const PrintOptions& options);

} // namespace pictavo
