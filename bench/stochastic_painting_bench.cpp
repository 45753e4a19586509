// The stochastic painting at its defaults on a 12-megapixel photo, scoring over the box of each
// template's counting texels (what the effect does) or over the whole templates (the reference).
// Figures per run; compare within one run (the machine is shared).
#include "core/pixel.h"
#include "effects/effects.h"
#include "effects/painting/stochastic_painting.h"
#include "engine/effect_context.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"
#include "io/image_io.h"

#include <benchmark/benchmark.h>

namespace pictavo {
namespace {

void BM_StochasticPaintingScoring(benchmark::State& state) {
    static const QImage source = [] {
        QImage photo = decodeImageFile(QStringLiteral(PICTAVO_SOURCE_DIR "/resources/default-photo.jpg"));
        if (photo.isNull()) {
            photo = makeSurface(960, 1440);
            photo.fill(0xFF808080u);
        }
        return toPremultiplied(photo.scaled(3000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }();
    static Repository repository = Repository::builtIn();
    HeadlessHost host;
    host.setRepository(&repository);
    host.load(source);
    EffectRunner runner(host, builtInEffects());
    for (auto _ : state) {
        QImage dest = makeSurface(source.width(), source.height());
        EffectContext ctx(runner, false, 0, 1, host.eraseBackground());
        StochasticPaintingWithTemplateBoxes(source, dest, 10, 50, 20, 50, 90, false, ctx,
                                            state.range(0) != 0);
        benchmark::DoNotOptimize(dest.constBits());
    }
}
BENCHMARK(BM_StochasticPaintingScoring)
    ->ArgName("boxes")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace pictavo
