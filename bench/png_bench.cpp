// Saving a 12-megapixel photo as PNG: time and file size for zlib levels 1, 3 and 6 with the Sub
// row filter and with libpng's adaptive choice, on the built-in photo scaled up (smooth, the easy
// case) and on the same with +-4 levels of grain (a noisier camera picture). Qt's own writer at its
// default level is the reference of what saving cost before.
#include "core/pixel.h"
#include "core/random.h"
#include "io/image_io.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace pictavo {
namespace {

QImage scaledPhoto() {
    const QImage photo = decodeImageFile(QStringLiteral(PICTAVO_SOURCE_DIR "/resources/default-photo.jpg"));
    return photo.scaled(4000, 3000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(kPremultiplied);
}

const QImage& picture(int which) {
    static const QImage smooth = scaledPhoto();
    static const QImage grainy = [] {
        QImage image = smooth.copy();
        RandomGenerator random(7);
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<TAlphaColor*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int n = random.Random(9) - 4;
                const TAlphaColor c = row[x];
                row[x] = makeColor(255, ClampByte(redOf(c) + n), ClampByte(greenOf(c) + n),
                                   ClampByte(blueOf(c) + n));
            }
        }
        return image;
    }();
    return which == 0 ? smooth : grainy;
}

// Args: zlib level, row filter (0 Sub, 1 adaptive), picture (0 smooth, 1 grainy).
void BM_EncodePng(benchmark::State& state) {
    const QImage& image = picture(int(state.range(2)));
    const auto filter = state.range(1) == 0 ? PngRowFilter::Sub : PngRowFilter::Adaptive;
    QByteArray png;
    for (auto _ : state)
        png = encodePng(image, int(state.range(0)), filter);
    if (png.isEmpty()) state.SkipWithError("encoding failed");
    state.counters["MB"] = double(png.size()) / 1e6;
}
BENCHMARK(BM_EncodePng)
    ->ArgNames({"level", "adaptive", "grain"})
    ->ArgsProduct({{1, 3, 6}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// What saving cost before: Qt's writer at zlib's default level (RGBA, adaptive filters).
void BM_EncodePng_QtWriter(benchmark::State& state) {
    const QImage& image = picture(int(state.range(0)));
    QByteArray png;
    for (auto _ : state) {
        png.clear();
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "png").write(image);
    }
    state.counters["MB"] = double(png.size()) / 1e6;
}
BENCHMARK(BM_EncodePng_QtWriter)
    ->ArgName("grain")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The whole "Save image" to a .png: encoding at kPngLevel, the stamp and the atomic write.
void BM_SaveImageFile_Png(benchmark::State& state) {
    const QImage& image = picture(0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.png"));
    QString error;
    for (auto _ : state)
        if (!saveImageFile(image, path, &error)) state.SkipWithError(error.toStdString().c_str());
}
BENCHMARK(BM_SaveImageFile_Png)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace pictavo
