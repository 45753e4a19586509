// The geometry tools' pixel routines on a 12-megapixel picture (4000 x 3000).
#include "tools/geometry.h"

#include "bench_pictures.h"

#include <benchmark/benchmark.h>

namespace {

using pictavo::bench::photo12mp;

void BM_RotateClockwise12MP(benchmark::State& state) {
    photo12mp(); // made before the timing starts
    for (auto _ : state)
        benchmark::DoNotOptimize(pictavo::RotateImage90(photo12mp(), pictavo::RotateDirection::Clockwise));
}
BENCHMARK(BM_RotateClockwise12MP)->Unit(benchmark::kMillisecond);

void BM_RotateCounterClockwise12MP(benchmark::State& state) {
    photo12mp(); // made before the timing starts
    for (auto _ : state)
        benchmark::DoNotOptimize(
            pictavo::RotateImage90(photo12mp(), pictavo::RotateDirection::CounterClockwise));
}
BENCHMARK(BM_RotateCounterClockwise12MP)->Unit(benchmark::kMillisecond);

void BM_Crop12MP(benchmark::State& state) {
    photo12mp(); // made before the timing starts
    for (auto _ : state)
        benchmark::DoNotOptimize(pictavo::CropImage(photo12mp(), QRect(100, 100, 3000, 2000)));
}
BENCHMARK(BM_Crop12MP)->Unit(benchmark::kMillisecond);

// Halving (the usual web export) and enlarging by 1.5.
void BM_Resize12MP(benchmark::State& state) {
    const QSize size(int(4000 * state.range(0) / 100), int(3000 * state.range(0) / 100));
    photo12mp(); // made before the timing starts
    for (auto _ : state)
        benchmark::DoNotOptimize(pictavo::ResizeImage(photo12mp(), size));
}
BENCHMARK(BM_Resize12MP)->Arg(50)->Arg(150)->Unit(benchmark::kMillisecond);

} // namespace
