// The text tool: the commit on a 12-megapixel picture, and one live-preview update (the text layer,
// its shadow and the box drawn over a 1600 x 1000 view; the picture's view buffer is reused while
// only the text changes, so the document's size does not enter).
#include "tools/text.h"

#include <QGuiApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

void ensureFonts() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "pictavo_bench";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

pictavo::TextStyle style() {
    pictavo::TextStyle s;
    s.family = QStringLiteral("Inter");
    s.size = 160;
    s.bold = true;
    return s;
}

void BM_TextRasterize12MP(benchmark::State& state) {
    ensureFonts();
    QImage picture(4000, 3000, QImage::Format_ARGB32_Premultiplied);
    picture.fill(0xFF406080);
    for (auto _ : state) {
        QImage out = pictavo::RasterizeText(picture, style(), QStringLiteral("Caf\u00e9 au lait at the lake"),
                                            QPointF(300, 1600));
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_TextRasterize12MP)->Unit(benchmark::kMillisecond);

void BM_TextPreviewUpdate(benchmark::State& state) {
    ensureFonts();
    const QImage viewBuffer = [] {
        QImage v(1600, 1000, QImage::Format_ARGB32_Premultiplied);
        v.fill(0xFF406080);
        return v;
    }();
    const double zoom = 0.3; // a 12 MP picture fitted into the view
    for (auto _ : state) {
        QImage frame = viewBuffer.copy();
        QPainter p(&frame);
        pictavo::drawTextPreview(p, style(), QStringLiteral("Caf\u00e9 au lait at the lake"),
                                 QPointF(300, 1600), zoom, QPointF(200, 50), QSizeF(1600, 1000));
        p.end();
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_TextPreviewUpdate)->Unit(benchmark::kMillisecond);

} // namespace
