// Every built effect at its default parameters: a full run on a 12-megapixel photo, and a preview
// run of a 200 x 200 crop (the headless preview pane's size) for two documents: the 12-megapixel
// photo itself (preview_12MP_doc) and a 200 x 200 document (preview_200). Some effects scale
// their preview's work by the document's area, so the two differ. Time is wall time; CPU time
// counts every thread of the process. Figures per run; compare within one run.
#include "core/pixel.h"
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"
#include "io/image_io.h"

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

enum class Run { Full, PreviewOf12MP, PreviewOf200 };

void runEffect(benchmark::State& state, const EffectEntry* entry, Run run) {
    const bool preview = run != Run::Full;
    const QImage source = preview ? photo12mp().copy(1400, 1900, 200, 200) : photo12mp();
    HeadlessHost host;
    host.setRepository(&repository());
    host.load(run == Run::PreviewOf12MP ? photo12mp() : source);
    EffectRunner runner(host, builtInEffects());
    runner.setFixedSeed(1);
    std::array<int, 5> p{};
    for (int k = 0; k < 5; ++k)
        p[k] = entry->params[k].value;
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
        benchmark::RegisterBenchmark((name + "full_12MP").c_str(), runEffect, &e, Run::Full)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MeasureProcessCPUTime();
        benchmark::RegisterBenchmark((name + "preview_12MP_doc").c_str(), runEffect, &e, Run::PreviewOf12MP)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MeasureProcessCPUTime();
        benchmark::RegisterBenchmark((name + "preview_200").c_str(), runEffect, &e, Run::PreviewOf200)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MeasureProcessCPUTime();
    }
    return true;
}();

} // namespace
} // namespace pictavo
