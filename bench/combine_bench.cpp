// Combining two 12-megapixel pictures (4000 x 3000) in each mode, and one live update of the
// combine panel's preview: the blend of what the 1138 x 600 box shows, the picture fitted in it.
#include "tools/combine.h"

#include "bench_pictures.h"

#include <benchmark/benchmark.h>

namespace {

QImage picture12mp(unsigned seed) {
    return pictavo::bench::noisePicture(QSize(4000, 3000), seed);
}

const QImage& base12mp() {
    static const QImage image = picture12mp(0);
    return image;
}
const QImage& blend12mp() {
    static const QImage image = picture12mp(77);
    return image;
}

void BM_Combine12MP(benchmark::State& state) {
    const auto mode = pictavo::CombineMode(state.range(0));
    base12mp();
    blend12mp(); // made before the timing starts
    for (auto _ : state)
        benchmark::DoNotOptimize(pictavo::CombineImages(base12mp(), blend12mp(), 0.5f, mode));
    state.SetLabel(pictavo::combineModeNames()[int(state.range(0))].toStdString());
}
BENCHMARK(BM_Combine12MP)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// What the panel does after a change of amount or mode, with the picture fitted in the box: only
// the box's pixels are blended.
void BM_CombinePreviewUpdate12MP(benchmark::State& state) {
    base12mp();
    blend12mp();
    QImage box(1138, 600, QImage::Format_ARGB32_Premultiplied);
    const double zoom = 0.2;
    const QRectF target((1138 - 4000 * zoom) / 2, (600 - 3000 * zoom) / 2, 4000 * zoom, 3000 * zoom);
    for (auto _ : state) {
        box.fill(0xFF2A2A2A);
        pictavo::drawCombinedView(box, base12mp(), blend12mp(), 0.5f, pictavo::CombineMode::Multiply, target);
        benchmark::DoNotOptimize(box.constBits());
    }
}
BENCHMARK(BM_CombinePreviewUpdate12MP)->Unit(benchmark::kMillisecond);

} // namespace
