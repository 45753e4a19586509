/*
 * Computes where a picture goes on a printed page and in the print window's preview, and draws it
 * in both places. placeOnPage works in printer device pixels and placeInPreview in preview pixels
 * scaled from the paper's millimetres, both with the same three scalings. renderPrintPreview draws
 * from placeInPreview. Printing runs printRefusal, then flattenOnWhite, then paintPrintPage, which
 * calls placeOnPage. writePrintPdf runs that chain into a PDF writer at kPrintDpi, taking its
 * metrics from pageMetricsFor at the same resolution so the placement's device pixels match the
 * writer's.
 */
#include "tools/print_layout.h"

#include "core/parallel.h"
#include "core/raster.h"

#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pictavo {

namespace {

constexpr double kMmPerInch = 25.4;

double effectiveImageDpi(int imageDpi) {
    // An unset or zero resolution falls back to 96 pixels per inch, so a 960-pixel picture is
    // drawn 10 inches wide.
    return imageDpi < 1 ? 96.0 : double(imageDpi);
}

QRectF centredOn(QPointF centre, QSizeF size) {
    return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

// The printable rectangle: `page` less `mx` and `my` on each side; empty when nothing is left.
QRectF shrink(const QRectF& page, double mx, double my) {
    const QRectF r = page.adjusted(mx, my, -mx, -my);
    // Margins that meet or cross leave a zero rectangle at the page centre, which isEmpty reports,
    // so callers stop before placing the picture.
    return r.width() > 0 && r.height() > 0 ? r : QRectF(page.center(), QSizeF(0, 0));
}

double bestFitScale(const QRectF& printable, QSize imageSize) {
    // The smaller ratio keeps the whole picture inside: 4000 x 3000 into 2244 x 3272 gives
    // min(0.561, 1.091) = 0.561, which fills the width.
    return std::min(printable.width() / imageSize.width(), printable.height() / imageSize.height());
}

} // namespace

PageMetrics pageMetricsFor(const QPageSize& paper, bool landscape, int dpi) {
    // Zero margins make fullRectPixels cover the whole sheet, matching the full-page mode used for
    // the printers and the PDF writer.
    const QPageLayout layout(paper, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF());
    // A4 portrait at 300 dpi comes out at about 2480 x 3508 pixels.
    return {QSizeF(layout.fullRectPixels(dpi).size()), double(dpi), double(dpi)};
}

QSizeF a4PaperMm(bool landscape) {
    return landscape ? QSizeF(297, 210) : QSizeF(210, 297);
}

QSizeF paperSizeMm(const PageMetrics& metrics, bool landscape) {
    if (!metrics.usable()) return a4PaperMm(landscape);
    // Pixels over dots per inch give inches: 2480 / 300 x 25.4 is about 210 mm.
    return QSizeF(metrics.pixels.width() / metrics.dpiX * kMmPerInch,
                  metrics.pixels.height() / metrics.dpiY * kMmPerInch);
}

Placement placeOnPage(const PageMetrics& page, QSize imageSize, const PrintOptions& options) {
    Placement p;
    p.page = QRectF(QPointF(0, 0), page.pixels);
    p.printable =
        shrink(p.page, page.dpiX / kMmPerInch * options.marginMm, page.dpiY / kMmPerInch * options.marginMm);
    // With no room or an empty picture, image stays a null rectangle and fits() is false.
    if (p.printable.isEmpty() || imageSize.isEmpty()) return p;
    switch (options.scaling) {
    case PrintScaling::StretchToFill:
        p.image = p.printable;
        break;
    case PrintScaling::OriginalSize: {
        // One image pixel is 1 / imageDpi inch on both axes, whatever the printer's two resolutions.
        const double d = effectiveImageDpi(options.imageDpi);
        // Centred on the page, not the printable area. At 300 image dpi on a 300 dpi printer, 600
        // pixels span 600 device pixels, which is two inches.
        p.image = centredOn(p.page.center(),
                            QSizeF(imageSize.width() * page.dpiX / d, imageSize.height() * page.dpiY / d));
        break;
    }
    case PrintScaling::BestFit: {
        const double k = bestFitScale(p.printable, imageSize);
        const QSizeF size(imageSize.width() * k, imageSize.height() * k);
        const QPointF c = p.printable.center();
        // Only the corner is rounded and the size keeps its fraction. On A4 at 300 dpi with 10 mm
        // margins, a 4000 x 3000 picture is 2244 x 1683 with its top at 1754 - 841.4 = 912.6,
        // rounded to 913.
        p.image = QRectF(std::nearbyint(c.x() - size.width() / 2), std::nearbyint(c.y() - size.height() / 2),
                         size.width(), size.height());
        break;
    }
    }
    return p;
}

Placement placeInPreview(QSizeF box, QSizeF paperMm, QSize imageSize, const PrintOptions& options,
                         double* scale) {
    Placement p;
    const double s =
        std::max(0.0, std::min((box.width() - 40) / paperMm.width(), (box.height() - 40) / paperMm.height()));
    if (scale) *scale = s;
    p.page = centredOn(QRectF(QPointF(0, 0), box).center(), paperMm * s);
    p.printable = shrink(p.page, options.marginMm * s, options.marginMm * s);
    if (p.printable.isEmpty() || imageSize.isEmpty()) return p;
    switch (options.scaling) {
    case PrintScaling::StretchToFill:
        p.image = p.printable;
        break;
    case PrintScaling::OriginalSize: {
        // Converts image pixels to preview pixels: at s = 0.953 and 300 image dpi, one pixel is
        // 0.953 x 25.4 / 300, about 0.081 preview pixels.
        const double f = s * kMmPerInch / effectiveImageDpi(options.imageDpi);
        p.image = centredOn(p.printable.center(), QSizeF(imageSize) * f);
        break;
    }
    case PrintScaling::BestFit:
        p.image = centredOn(p.printable.center(), QSizeF(imageSize) * bestFitScale(p.printable, imageSize));
        break;
    }
    return p;
}

QImage flattenOnWhite(const QImage& image) {
    if (image.isNull()) return {};
    // Converted only when needed, since the loop reads each pixel as one 32-bit premultiplied ARGB
    // word.
    const QImage src = image.format() == QImage::Format_ARGB32_Premultiplied
                           ? image
                           : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (src.isNull()) return {};
    QImage out(src.size(), QImage::Format_RGB32);
    if (out.isNull()) return {};
    // The resolution carries over to the opaque copy along with the pixels.
    out.setDotsPerMeterX(src.dotsPerMeterX());
    out.setDotsPerMeterY(src.dotsPerMeterY());
    const std::uint8_t* srcBits = src.constBits();
    std::uint8_t* dstBits = out.bits();
    const qsizetype srcStride = src.bytesPerLine(), dstStride = out.bytesPerLine();
    const int w = src.width();
    // parallelFor splits the rows into ranges, and each row writes only its own output row, so the
    // chunks share nothing but the read-only source.
    parallelFor(0, src.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const auto* in = reinterpret_cast<const std::uint32_t*>(srcBits + y * srcStride);
            auto* o = reinterpret_cast<std::uint32_t*>(dstBits + y * dstStride);
            for (int x = 0; x < w; ++x) {
                // Premultiplied source over white: every channel gains what the alpha leaves
                // (held at 255 for a channel above its alpha, which valid pictures never have).
                const std::uint32_t p = in[x];
                const std::uint32_t rest = 255 - (p >> 24);
                auto channel = [rest](std::uint32_t c) { return std::min<std::uint32_t>(255, c + rest); };
                // For example, a pixel of alpha 128 with premultiplied red 100 and no green or
                // blue becomes red 227 with green and blue 127, and a fully transparent pixel
                // becomes white.
                o[x] = 0xFF000000u | channel(p >> 16 & 255) << 16 | channel(p >> 8 & 255) << 8 |
                       channel(p & 255);
            }
        }
    });
    return out;
}

QImage renderPrintPreview(QSize box, QSizeF paperMm, const QImage& image, const PrintOptions& options) {
    QImage out(box, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return {};
    out.fill(QColor::fromRgba(0x01314158));
    const Placement p = placeInPreview(QSizeF(box), paperMm, image.size(), options);
    {
        QPainter painter(&out);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRect(p.page);
    }
    if (p.fits() && !image.isNull()) {
        // Clip to the paper: a view over the buffer's pixels that the paper covers.
        const QRect clip =
            p.page.toAlignedRect().intersected(out.rect()) & p.image.toAlignedRect().adjusted(-1, -1, 1, 1);
        if (!clip.isEmpty()) {
            // The view shares out's memory and stride, so drawing into it draws into out at the
            // clip's corner, and the placement is shifted by that corner into view coordinates.
            QImage view(out.bits() + clip.y() * out.bytesPerLine() + clip.x() * 4, clip.width(),
                        clip.height(), out.bytesPerLine(), out.format());
            drawImageRect(view, image, QRectF(image.rect()), p.image.translated(-QPointF(clip.topLeft())),
                          Sampling::High);
        }
    }
    // The outline is drawn last so the picture never covers it.
    QPainter painter(&out);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(p.page);
    return out;
}

void paintPrintPage(QPainter& painter, const PageMetrics& page, const QImage& flattened,
                    const PrintOptions& options) {
    const Placement p = placeOnPage(page, flattened.size(), options);
    // A picture that does not fit draws nothing, and both print paths call printRefusal before
    // this.
    if (!p.fits() || flattened.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(p.image, flattened, QRectF(flattened.rect()));
}

QString printRefusal(const PageMetrics& page, const QImage& image, const PrintOptions& options) {
    // Checked in this order, so the first failing condition is the one reported.
    if (image.isNull()) return QStringLiteral("No image to print.");
    if (!page.usable()) return QStringLiteral("The printer does not report a usable page size.");
    if (!placeOnPage(page, image.size(), options).fits())
        return QStringLiteral("The margins leave no room for the picture on this page.");
    return {};
}

QString writePrintPdf(const QString& fileName, const QImage& image, const QPageSize& paper, bool landscape,
                      const PrintOptions& options) {
    // Metrics are taken at kPrintDpi, the writer's resolution set below, so the placement lands on
    // the writer's own pixels.
    const PageMetrics page = pageMetricsFor(paper, landscape);
    if (QString refusal = printRefusal(page, image, options); !refusal.isEmpty()) return refusal;
    const QImage flattened = flattenOnWhite(image);
    if (flattened.isNull()) return QStringLiteral("Not enough memory to print the picture.");
    // Written beside the target and renamed when complete.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString());
    {
        QPdfWriter writer(&file);
        writer.setCreator(QStringLiteral("Pictavo"));
        writer.setResolution(kPrintDpi);
        writer.setPageLayout(QPageLayout(paper, landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0)));
        QPainter painter;
        if (!painter.begin(&writer)) {
            // cancelWriting discards the temporary file, leaving the target as it was.
            file.cancelWriting();
            return QStringLiteral("Cannot write %1: the PDF could not be started").arg(fileName);
        }
        paintPrintPage(painter, page, flattened, options);
        painter.end();
    }
    // The writer's scope has closed by now, so the PDF is complete before commit renames it over
    // the target.
    if (!file.commit()) return QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString());
    return {};
}

} // namespace pictavo
