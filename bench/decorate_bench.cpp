// The texture, frame and brushstroke-frame routines on a 12-megapixel picture (4000 x 3000), with
// the built-in texture and frame pictures.
#include "core/random.h"
#include "engine/repository.h"
#include "tools/brush_frame.h"
#include "tools/frame.h"
#include "tools/texture.h"

#include "bench_pictures.h"

#include <benchmark/benchmark.h>

namespace {

using pictavo::bench::photo12mp;

// Built once on first call and shared by every benchmark in this file; each benchmark calls it
// before its timed loop, so building it is never timed.
const pictavo::Repository& repository() {
    static const pictavo::Repository r = pictavo::Repository::builtIn();
    return r;
}

// The whole application: the texture's luminance map, then every pixel.
void BM_Texture12MP(benchmark::State& state) {
    photo12mp();
    const QImage texture = repository().TextureList.front().image.get();
    pictavo::RandomGenerator random(1);
    for (auto _ : state) {
        // A fresh copy each iteration, because the texture is applied to `image` in place and the
        // shared picture must stay unchanged; the copy's time is counted too.
        QImage image = photo12mp().copy();
        // The argument is a percentage: Arg(100) passes 1.0 and Arg(37) passes 0.37.
        pictavo::ApplyCustomTexture(image, texture, 50, float(state.range(0)) / 100, random);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_Texture12MP)->Arg(100)->Arg(37)->Unit(benchmark::kMillisecond)->UseRealTime();

// The panel's preview at zoom 0.1: 2000 x 2000 pixels of the picture under the texture.
void BM_TexturePreviewAtZoom0_1(benchmark::State& state) {
    const QImage part = photo12mp().copy(0, 0, 2000, 2000);
    // The luminance map is built once here, so unlike BM_Texture12MP only the per-pixel
    // application is timed.
    const pictavo::LuminanceMap map =
        pictavo::BuildLuminanceMap(repository().TextureList.front().image.get());
    for (auto _ : state) {
        QImage image = part.copy();
        pictavo::applyTextureAt(image, map, 50, 1, 0);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_TexturePreviewAtZoom0_1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Frame12MP(benchmark::State& state) {
    photo12mp();
    // Needs at least two built-in frames, since it takes the second one.
    const QImage frame = repository().FrameList[1].image.get();
    for (auto _ : state)
        benchmark::DoNotOptimize(pictavo::ComposeFramedImage(photo12mp(), frame, 150, 0xFFFFFFFFu));
}
BENCHMARK(BM_Frame12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrushstrokesFrame12MP(benchmark::State& state) {
    photo12mp();
    const QImage sheet = repository().TemplateMatchingBrushes.get();
    for (auto _ : state) {
        // Reseeded inside the loop so that every iteration draws the same strokes.
        pictavo::RandomGenerator random(1);
        pictavo::BrushFrameResult out;
        pictavo::AddBrushstrokesFrame(photo12mp(), photo12mp(), sheet, 0xFFFFFFFFu, 150, 40, random, out,
                                      nullptr);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BrushstrokesFrame12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
