// Cost of the undo history on a 12-megapixel photo: Save (encoding), Undo (decoding) and the
// memory held by a full ring of 100 states.
#include "core/pixel.h"
#include "core/random.h"
#include "history/image_history.h"

#include <benchmark/benchmark.h>

namespace pictavo {
namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// Photo-like: a smooth two-axis colour gradient plus +-12 levels of grain, opaque, premultiplied.
QImage makePhoto(std::uint32_t seed) {
    QImage image(kWidth, kHeight, kPremultiplied);
    RandomGenerator random(seed);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<TAlphaColor*>(image.scanLine(y));
        const int g = 40 + 160 * y / kHeight;
        for (int x = 0; x < kWidth; ++x) {
            const int r = 30 + 190 * x / kWidth, b = 200 - 120 * (x + y) / (kWidth + kHeight);
            const int n = random.Random(25) - 12;
            row[x] = makeColor(255, ClampByte(r + n), ClampByte(g + n), ClampByte(b - n));
        }
    }
    return image;
}

const QImage& photo() {
    static const QImage image = makePhoto(1);
    return image;
}

const QImage& effectResult() {
    static const QImage image = makePhoto(2).mirrored(true, false);
    return image;
}

// An effect result after a load: only the display is encoded.
void BM_HistorySave_Effect(benchmark::State& state) {
    effectResult(); // made outside the timed loop
    TImageHistory history;
    history.Save(photo(), photo());
    for (auto _ : state)
        history.Save(effectResult(), photo());
    state.counters["state MB"] = double(history.Snapshot(1).DisplayData.size()) / 1e6;
}
BENCHMARK(BM_HistorySave_Effect)->Unit(benchmark::kMillisecond)->Iterations(5);

// A load: display and source are one picture, encoded once.
void BM_HistorySave_Load(benchmark::State& state) {
    TImageHistory history;
    for (auto _ : state) {
        state.PauseTiming();
        history.Clear(); // forget the stored source, so that each save stores it again
        state.ResumeTiming();
        history.Save(photo(), photo());
    }
}
BENCHMARK(BM_HistorySave_Load)->Unit(benchmark::kMillisecond)->Iterations(5);

// An effect on a restored document: a new source object, so both pictures are encoded.
void BM_HistorySave_NewSource(benchmark::State& state) {
    effectResult();
    TImageHistory history;
    const QImage sources[2] = {photo(), makePhoto(3)};
    int i = 0;
    for (auto _ : state)
        history.Save(effectResult(), sources[i++ % 2]);
}
BENCHMARK(BM_HistorySave_NewSource)->Unit(benchmark::kMillisecond)->Iterations(5);

// Undo within one source: the display is decoded, the source comes from the cache.
void BM_HistoryUndo_CachedSource(benchmark::State& state) {
    TImageHistory history;
    history.Save(photo(), photo());
    history.Save(effectResult(), photo());
    QImage display, source;
    for (auto _ : state) {
        if (!history.Undo(display, source)) state.SkipWithError("undo failed");
        benchmark::DoNotOptimize(display.constBits());
    }
}
BENCHMARK(BM_HistoryUndo_CachedSource)->Unit(benchmark::kMillisecond)->Iterations(5);

// Undo and redo across a source change: display and source are both decoded on each step.
void BM_HistoryUndo_DecodeSource(benchmark::State& state) {
    TImageHistory history;
    const QImage other = makePhoto(3);
    history.Save(photo(), photo());
    history.Save(other, other);
    QImage display, source;
    bool back = true;
    for (auto _ : state) {
        const bool ok = back ? history.Undo(display, source) : history.Redo(display, source);
        if (!ok) state.SkipWithError("step failed");
        back = !back;
        benchmark::DoNotOptimize(source.constBits());
    }
}
BENCHMARK(BM_HistoryUndo_DecodeSource)->Unit(benchmark::kMillisecond)->Iterations(6);

// A full ring: one load and 99 effect results of the same photo.
void BM_HistoryMemory_100States(benchmark::State& state) {
    std::int64_t bytes = 0;
    for (auto _ : state) {
        TImageHistory history;
        history.Save(photo(), photo());
        for (int i = 1; i < TImageHistory::kCapacity; ++i)
            history.Save(effectResult(), photo());
        bytes = history.MemoryUsedBytes();
    }
    state.counters["total MB"] = double(bytes) / 1e6;
    state.counters["raw MB"] = 100.0 * kWidth * kHeight * 4 / 1e6;
}
BENCHMARK(BM_HistoryMemory_100States)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace pictavo
