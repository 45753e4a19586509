// Every built effect at its default parameters: a full run on a 12-megapixel photo and a preview run
// on a 200 x 200 crop, the sizes the program meets most. Figures per run; compare within one run.
#include "io/image_io.h"
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "core/pixel.h"
#include "engine/repository.h"

#include <benchmark/benchmark.h>

namespace pictavo {
namespace {

const QImage& photo12mp() {
    static const QImage image = [] {
        QImage photo = decodeImageFile(QStringLiteral(PICTAVO_SOURCE_DIR "/resources/default-photo.jpg"));
        if (photo.isNull()) {
            photo = makeSurface(960, 1440);
            photo.fill(0xFF808080u);
        }
        return toPremultiplied(photo.scaled(3000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }();
    return image;
}

Repository& repository() {
    static Repository repo = Repository::builtIn();
    return repo;
}

void runEffect(benchmark::State& state, const EffectEntry* entry, bool preview) {
    const QImage source = preview ? photo12mp().copy(1400, 1900, 200, 200) : photo12mp();
    HeadlessHost host;
    host.setRepository(&repository());
    host.load(source);
    EffectRunner runner(host, builtInEffects());
    runner.setFixedSeed(1);
    std::array<int, 5> p{};
    for (int k = 0; k < 5; ++k) p[k] = entry->params[k].value;
    for (auto _ : state) {
        QImage dest = makeSurface(source.width(), source.height());
        runner.renderSynchronously(source, dest, entry->number, p, preview);
        benchmark::DoNotOptimize(dest.constBits());
    }
    state.counters["Mpix/s"] = benchmark::Counter(double(source.width()) * source.height() / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

const bool registered = [] {
    for (const EffectEntry& e : builtInEffects()) {
        if (!e.proc) continue;
        const std::string name = "Effect/" + std::to_string(e.number) + "/";
        benchmark::RegisterBenchmark((name + "full_12MP").c_str(), runEffect, &e, false)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark((name + "preview_200").c_str(), runEffect, &e, true)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    return true;
}();

} // namespace
} // namespace pictavo
