// Printing on a 12-megapixel picture (4000 x 3000): the preview the print window repaints on every
// change (it must stay well under 50 ms), the white backing made before each job, and a whole
// A4 PDF page written to memory-backed storage.
#include "tools/print_layout.h"

#include <QTemporaryDir>

#include "bench_pictures.h"

#include <benchmark/benchmark.h>

namespace {

using pictavo::bench::photo12mp;

void BM_PrintPreview12MP(benchmark::State& state) {
    photo12mp(); // made before the timing starts
    const pictavo::PrintOptions options{pictavo::PrintScaling(state.range(0)), 300, 10};
    for (auto _ : state)
        benchmark::DoNotOptimize(
            pictavo::renderPrintPreview(QSize(309, 323), pictavo::a4PaperMm(true), photo12mp(), options));
}
BENCHMARK(BM_PrintPreview12MP)->Arg(0)->Arg(1)->Arg(2)->ArgName("scaling")->Unit(benchmark::kMillisecond);

void BM_FlattenOnWhite12MP(benchmark::State& state) {
    photo12mp();
    for (auto _ : state)
        benchmark::DoNotOptimize(pictavo::flattenOnWhite(photo12mp()));
}
BENCHMARK(BM_FlattenOnWhite12MP)->Unit(benchmark::kMillisecond);

void BM_PrintPdfA4_12MP(benchmark::State& state) {
    photo12mp();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("page.pdf"));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            pictavo::writePrintPdf(file, photo12mp(), QPageSize(QPageSize::A4), true, {}));
}
BENCHMARK(BM_PrintPdfA4_12MP)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
