// The repository's costs: decoding the built-in pictures, the watercolour luminance grid, reading
// a brush sheet for an effect, and composing a custom sheet from an archive.
#include "core/pixel.h"
#include "engine/repository.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zip.h>

namespace pictavo {
namespace {

const Repository& repository() {
    static const Repository r = Repository::builtIn(); // also registers the embedded files
    return r;
}

// Every embedded picture decoded once: what the window's warm-up behind the splash pays (a run of
// the command line pays only for the pictures its effect reads).
void BM_DecodeBuiltInPictures(benchmark::State& state) {
    repository();
    const QStringList names = QDir(QStringLiteral(":/pictavo")).entryList(QDir::Files);
    qint64 pixels = 0;
    for (auto _ : state) {
        pixels = 0;
        for (const QString& name : names) {
            const QImage image = toPremultiplied(QImage(QStringLiteral(":/pictavo/") + name));
            pixels += qint64(image.width()) * image.height();
        }
        benchmark::DoNotOptimize(pixels);
    }
    state.counters["Mpx"] = double(pixels) / 1e6;
}
BENCHMARK(BM_DecodeBuiltInPictures)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadTextures(benchmark::State& state) {
    Repository r;
    r.WatercolorTexture = repository().WatercolorTexture;
    r.WatercolorTexture.get(); // decoded before the timing
    for (auto _ : state) {
        r.LoadTextures();
        benchmark::DoNotOptimize(r.WatercolorTexturePixels->data());
    }
}
BENCHMARK(BM_LoadTextures)->Unit(benchmark::kMillisecond);

void BM_ReadBrushCells(benchmark::State& state) {
    const QImage& sheet = repository().DefaultBrushes;
    for (auto _ : state)
        benchmark::DoNotOptimize(readBrushCells(sheet, true).size());
}
BENCHMARK(BM_ReadBrushCells)->Unit(benchmark::kMillisecond);

// 40 brush pictures of 600 x 400 in one archive, scaled into a sheet.
void BM_LoadBrushesFromZip(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("brushes.zip"));
    std::vector<QByteArray> pngs;
    for (int i = 0; i < 40; ++i) {
        QImage picture =
            repository().DefaultBrushes->copy((i % 8) * 256, (i / 8) * 256, 256, 256).scaled(600, 400);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        pngs.push_back(buffer.data());
    }
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    for (int i = 0; i < 40; ++i) {
        zip_source_t* source =
            zip_source_buffer(archive, pngs[i].constData(), zip_uint64_t(pngs[i].size()), 0);
        zip_file_add(archive, QStringLiteral("brush%1.png").arg(i).toUtf8().constData(), source, 0);
    }
    zip_close(archive);
    Repository r;
    for (auto _ : state)
        benchmark::DoNotOptimize(r.LoadBrushesToRepository({path}));
}
BENCHMARK(BM_LoadBrushesFromZip)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace pictavo
