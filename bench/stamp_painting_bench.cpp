// The hot path of the brush-stamp effects: one turned, tinted 256 x 256 brush cell drawn into a
// scratch surface. Compared: the raster module's general image draw (source-in tint through the
// colour filter, only the stamp's bounds touched), the stamp sampler's full draw, and the sparse
// visit that scoring makes (every k-th row and column only).
#include "core/pixel.h"
#include "core/raster.h"
#include "effects/effects.h"
#include "effects/painting/impasto.h"
#include "effects/painting/stamp_painting.h"
#include "engine/effect_context.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"
#include "io/image_io.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace pictavo {
namespace {

const QImage& brushCell() {
    static const QImage cell = [] {
        const std::vector<QImage> cells = readBrushCells(Repository::builtIn().DefaultBrushes, false, 1);
        return cells.empty() ? makeSurface(256, 256) : cells.front();
    }();
    return cell;
}

constexpr TAlphaColor kTint = 0xFF3070B0u;
constexpr double kAngle = 0.7;

Sampling samplingOf(const benchmark::State& state) {
    return state.range(1) ? Sampling::High : Sampling::Medium;
}

void RasterDrawImage(benchmark::State& state) {
    const double size = double(state.range(0));
    const int side = int(size * 1.5) + 8;
    const int half = side / 2; // the centre on a whole pixel
    QImage scratch = makeSurface(side, side);
    const ColorFilter tint = ColorFilter::blend(QColor::fromRgba(kTint), BlendMode::SrcIn);
    const QTransform t = QTransform::fromTranslate(-128, -128) *
                         QTransform::fromScale(size / 256, size / 256) * QTransform().rotateRadians(kAngle) *
                         QTransform::fromTranslate(half, half);
    const QRectF bounds = t.mapRect(QRectF(0, 0, 256, 256));
    const QImage& cell = brushCell();
    for (auto _ : state) {
        for (int y = std::max(0, int(bounds.top()) - 1); y < std::min(side, int(bounds.bottom()) + 2); ++y)
            std::fill_n(reinterpret_cast<TAlphaColor*>(scratch.scanLine(y)), side, TAlphaColor(0));
        drawImage(scratch, cell, t, samplingOf(state), tint, 0.9f);
        benchmark::DoNotOptimize(scratch.constBits());
    }
}

void StampDrawInto(benchmark::State& state) {
    const double size = double(state.range(0));
    const int side = int(size * 1.5) + 8;
    const BrushMask mask(brushCell());
    const StampTint tint(kTint, 230);
    StampScratch scratch(side);
    for (auto _ : state) {
        Stamp(mask, side / 2, size, kAngle, samplingOf(state), tint).drawInto(scratch);
        benchmark::DoNotOptimize(scratch.row(side / 2));
    }
}

// Scoring: stamp pixels on every k-th row and column (k as the effects choose it for the size).
void StampSparseVisit(benchmark::State& state) {
    const double size = double(state.range(0));
    const int k = size > 80 ? 5 : size > 40 ? 4 : size > 20 ? 3 : 2;
    const int side = int(size * 1.5) + 8;
    const BrushMask mask(brushCell());
    const StampTint tint(kTint, 230);
    for (auto _ : state) {
        const Stamp stamp(mask, side / 2, size, kAngle, samplingOf(state), tint);
        std::uint32_t sum = 0;
        for (int y = 0; y < side; y += k)
            stamp.visitRow(y, 0, side - 1, k, [&](int, TAlphaColor p) { sum += p >> 24; });
        benchmark::DoNotOptimize(sum);
    }
}

void stampSizes(benchmark::internal::Benchmark* b) {
    for (int high : {0, 1})
        for (int size : {256, 128, 48})
            b->Args({size, high});
    b->ArgNames({"size", "high"})->Unit(benchmark::kMicrosecond);
}

// The impasto on the 12-megapixel photo at its defaults with a given number of bands (the effect
// itself uses one per logical processor but one).
void ImpastoBands(benchmark::State& state) {
    static const QImage photo = [] {
        const QImage p = decodeImageFile(QStringLiteral(PICTAVO_SOURCE_DIR "/resources/default-photo.jpg"));
        return toPremultiplied(p.isNull()
                                   ? makeSurface(3000, 4000)
                                   : p.scaled(3000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }();
    static Repository repository = Repository::builtIn();
    HeadlessHost host;
    host.setRepository(&repository);
    host.load(photo);
    EffectRunner runner(host, builtInEffects());
    findEffect(builtInEffects(), 303)->prepare(repository);
    for (auto _ : state) {
        QImage dest = makeSurface(photo.width(), photo.height());
        EffectContext ctx(runner, false, 0, 1, host.eraseBackground());
        SystematicPaintingInBands(photo, dest, 10, 50, 50, 50, 100, false, ctx, int(state.range(0)));
        benchmark::DoNotOptimize(dest.constBits());
    }
}
BENCHMARK(ImpastoBands)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("bands")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(RasterDrawImage)->Apply(stampSizes);
BENCHMARK(StampDrawInto)->Apply(stampSizes);
BENCHMARK(StampSparseVisit)->Apply(stampSizes);

} // namespace
} // namespace pictavo
