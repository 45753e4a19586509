// The geometry tools' pixel routines on a 12-megapixel picture (4000 x 3000).
#include "tools/geometry.h"

#include <benchmark/benchmark.h>

namespace {

const QImage& photo12mp() {
    static const QImage image = [] {
        QImage im(4000, 3000, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < im.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(im.scanLine(y));
            for (int x = 0; x < im.width(); ++x)
                row[x] = 0xFF000000u | quint32(x * 2654435761u >> 8 ^ y * 40503u);
        }
        return im;
    }();
    return image;
}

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
