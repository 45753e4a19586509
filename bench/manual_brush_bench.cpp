// The manual brush's pixel routines: the stroke's steps on a view-sized mask (what each mouse move
// costs while drawing), and the application's steps on a 12-megapixel picture (4000 x 3000).
#include "core/pixel.h"
#include "core/raster.h"
#include "tools/manual_brush.h"

#include "bench_pictures.h"

#include <benchmark/benchmark.h>

namespace {

using namespace pictavo;

const QSize kView(1600, 1000);
const QSize kPicture(4000, 3000);

using pictavo::bench::photo12mp;

// A soft stroke of size 100 across the view, as the panel accumulates it.
const QImage& viewStroke() {
    static const QImage mask = [] {
        QImage m = makeSurface(kView.width(), kView.height());
        const QImage stamp = BuildStampImage(100, 0.5f);
        StrokeStamper stamper;
        for (int i = 0; i <= 200; ++i)
            stamper.stampTo(m, stamp, 100, QPointF(200 + i * 6, 500 + (i % 40) * 5));
        return m;
    }();
    return mask;
}

// One mouse move of a stroke: one step of stamps (size 100) and the magenta tint of the live
// surface the panel redraws.
void BM_BrushStrokeMove(benchmark::State& state) {
    QImage live = makeSurface(kView.width(), kView.height());
    const QImage stamp = BuildStampImage(100, 0.5f);
    const ColorFilter tint = ColorFilter::blend(QColor::fromRgba(0xC0FF00FFu), BlendMode::SrcIn);
    StrokeStamper stamper;
    stamper.stampAt(live, stamp, {100, 500});
    double x = 100;
    for (auto _ : state) {
        x += 20;
        if (x > 1500) x = 100;
        stamper.stampTo(live, stamp, 100, {x, 500});
        QImage tinted = live.copy();
        tint.apply(tinted);
        benchmark::DoNotOptimize(tinted.constBits());
    }
}
BENCHMARK(BM_BrushStrokeMove)->Unit(benchmark::kMillisecond);

void BM_BrushGetMaskBounds(benchmark::State& state) {
    viewStroke();
    for (auto _ : state)
        benchmark::DoNotOptimize(GetMaskBounds(viewStroke()));
}
BENCHMARK(BM_BrushGetMaskBounds)->Unit(benchmark::kMillisecond);

// The view's mask onto a 12 MP picture fitted into the view (zoom 1/3).
void BM_BrushImageSpaceMask12MP(benchmark::State& state) {
    viewStroke();
    for (auto _ : state)
        benchmark::DoNotOptimize(imageSpaceMask(viewStroke(), kPicture, {133, 0}, 1 / 3.0f));
}
BENCHMARK(BM_BrushImageSpaceMask12MP)->Unit(benchmark::kMillisecond);

// The worst stroke: a rendering of the whole 12 MP picture blended through a full mask.
void BM_BrushBlendThroughMask12MP(benchmark::State& state) {
    const QImage& base = photo12mp();
    const QImage rendering = base.copy().transformed(QTransform().rotate(180));
    const QImage mask = imageSpaceMask(viewStroke(), kPicture, {133, 0}, 1 / 3.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            blendThroughMask(base, rendering, mask, QRect(QPoint(0, 0), kPicture), 0.7f));
}
BENCHMARK(BM_BrushBlendThroughMask12MP)->Unit(benchmark::kMillisecond);

void BM_BrushMaskFromGreyscale12MP(benchmark::State& state) {
    const QImage grey = photo12mp().convertToFormat(QImage::Format_Grayscale8);
    for (auto _ : state)
        benchmark::DoNotOptimize(maskFromGreyscale(grey));
}
BENCHMARK(BM_BrushMaskFromGreyscale12MP)->Unit(benchmark::kMillisecond);

} // namespace
