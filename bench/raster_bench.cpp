// Raster module: the image warp of the previews and hand-overs, the brush stamps of the painting
// effects, and the blur whose cost must not grow with sigma.
#include "core/pixel.h"
#include "core/raster.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace pictavo {
namespace {

// An opaque picture with smooth gradients and some detail (deterministic).
QImage photo(int w, int h) {
    QImage image(w, h, kPremultiplied);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TAlphaColor*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = makeColor(255, unsigned(x * 255 / w), unsigned(y * 255 / h), unsigned((x ^ y) & 255));
    }
    return image;
}

// A round soft brush stamp: white, alpha falling off from the centre.
QImage stamp(int size) {
    QImage image(size, size, kPremultiplied);
    const double c = size / 2.0;
    for (int y = 0; y < size; ++y) {
        auto* row = reinterpret_cast<TAlphaColor*>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            const double d = std::hypot(x + 0.5 - c, y + 0.5 - c) / c;
            const unsigned a = d >= 1 ? 0u : unsigned(255 * (1 - d * d));
            row[x] = makeColor(a, a, a, a);
        }
    }
    return image;
}

void BM_CubicWarpRotate30_12MP(benchmark::State& state) {
    const QImage src = photo(4000, 3000);
    QTransform rotation;
    rotation.rotate(30);
    const QRectF bounds = rotation.mapRect(QRectF(0, 0, 4000, 3000));
    QImage dst = makeSurface(int(std::ceil(bounds.width())), int(std::ceil(bounds.height())));
    const QTransform t = rotation * QTransform::fromTranslate(-bounds.left(), -bounds.top());
    for (auto _ : state) {
        drawImage(dst, src, t, Sampling::High);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}
BENCHMARK(BM_CubicWarpRotate30_12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// One stamp per iteration at a new angle and place, as the painting effects lay them; arg 0 is
// the sampling, arg 1 the drawn size in per cent of 256, arg 2 whether the stamp is tinted.
void BM_StampRotated256(benchmark::State& state) {
    const Sampling sampling = Sampling(state.range(0));
    const double scale = state.range(1) / 100.0;
    const ColorFilter tint =
        state.range(2) ? ColorFilter::blend(QColor(180, 90, 40), BlendMode::SrcIn) : ColorFilter();
    const QImage brush = stamp(256);
    QImage dst = makeSurface(1024, 1024);
    dst.fill(0xFF808080u);
    int i = 0;
    for (auto _ : state) {
        QTransform t;
        t.translate(200 + (i * 37) % 600, 200 + (i * 91) % 600)
            .rotate(i * 23.0)
            .scale(scale, scale)
            .translate(-128, -128);
        drawImage(dst, brush, t, sampling, tint, 0.8f);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StampRotated256)
    ->ArgNames({"sampling", "percent", "tint"})
    ->Args({int(Sampling::Medium), 100, 0})
    ->Args({int(Sampling::High), 100, 0})
    ->Args({int(Sampling::Medium), 100, 1})
    ->Args({int(Sampling::High), 100, 1})
    ->Args({int(Sampling::Medium), 15, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_GaussianBlur_12MP(benchmark::State& state) {
    const QImage src = photo(4000, 3000);
    const float sigma = float(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(gaussianBlur(src, sigma, sigma, TileMode::Decal));
    state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}
BENCHMARK(BM_GaussianBlur_12MP)
    ->ArgName("sigma")
    ->Arg(2)
    ->Arg(40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ColorMatrix_12MP(benchmark::State& state) {
    QImage image = photo(4000, 3000);
    const ColorMatrix sepia{0.393f, 0.769f, 0.189f, 0, 0, 0.349f, 0.686f, 0.168f, 0, 0,
                            0.272f, 0.534f, 0.131f, 0, 0, 0,      0,      0,      1, 0};
    for (auto _ : state) {
        applyColorMatrix(image, sepia);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}
BENCHMARK(BM_ColorMatrix_12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace pictavo
