// The painting replay's cost per picture an effect posts on a 12-megapixel photo: scaling it to
// the replay's 1080 x 810 with high-quality sampling, and compressing the scaled frame (the two
// steps the run's worker does for each kept picture), and N pictures posted back to back, which
// the recorder's time share caps (a real effect works between its pictures).
#include "core/pixel.h"
#include "core/raster.h"
#include "engine/replay_recorder.h"
#include "io/image_io.h"
#include "io/replay_animation.h"

#include <benchmark/benchmark.h>

namespace pictavo {
namespace {

const QImage& photo12mp() {
    static const QImage photo =
        decodeImageFile(QStringLiteral(PICTAVO_SOURCE_DIR "/resources/default-photo.jpg"))
            .scaled(4000, 3000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(kPremultiplied);
    return photo;
}

QImage scaledFrame() {
    const QImage& photo = photo12mp();
    QImage frame(replayFrameSize(photo.size()), kPremultiplied);
    frame.fill(Qt::transparent);
    drawImageRect(frame, photo, QRectF(photo.rect()), QRectF(frame.rect()), Sampling::High);
    return frame;
}

void BM_ReplayScale12MP(benchmark::State& state) {
    photo12mp();
    for (auto _ : state)
        benchmark::DoNotOptimize(scaledFrame());
}
BENCHMARK(BM_ReplayScale12MP)->Unit(benchmark::kMillisecond);

void BM_ReplayCompressFrame(benchmark::State& state) {
    const QImage frame = scaledFrame();
    for (auto _ : state) {
        ReplayAnimation animation(2);
        animation.add([&] { return frame; });
        benchmark::DoNotOptimize(animation.keptBytes());
    }
}
BENCHMARK(BM_ReplayCompressFrame)->Unit(benchmark::kMillisecond);

// A whole run's recording: N pictures posted (each the photo), the result, and the bytes kept.
void BM_ReplayRecordRun(benchmark::State& state) {
    const QImage& photo = photo12mp();
    for (auto _ : state) {
        ReplayRecorder recorder;
        recorder.runStarted(photo);
        for (int i = 0; i < state.range(0); ++i)
            recorder.intermediatePicture(photo);
        recorder.resultReady(photo);
        recorder.runEnded(true);
        state.counters["frames"] = recorder.replayFrames();
        state.counters["keptMB"] = double(recorder.heldBytes()) / 1e6;
    }
}
BENCHMARK(BM_ReplayRecordRun)->Arg(20)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace pictavo
