// The gallery strip at 24 megapixels (6000 x 4000): what fifty states cost in memory when the gallery
// shares the history's bytes, what adding one picture costs, and drawing one tile.
#include "history/image_history.h"
#include "io/image_io.h"
#include "tools/gallery.h"

#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

// The built-in photo enlarged to 24 MP with a fine grain, so that it compresses like a photograph
// rather than like a smooth enlargement.
const QImage& photo24mp() {
    static const QImage image = [] {
        const QImage photo =
            pictavo::decodeImageFile(QStringLiteral(PICTAVO_SOURCE_DIR "/resources/default-photo.jpg"));
        QImage im = photo.scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        quint32 seed = 12345;
        for (int y = 0; y < im.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(im.scanLine(y));
            for (int x = 0; x < im.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int n = int(seed >> 29) - 4; // -4 .. 3
                auto ch = [&](int shift) {
                    return quint32(std::clamp(int((row[x] >> shift) & 255) + n, 0, 255)) << shift;
                };
                row[x] = 0xFF000000u | ch(16) | ch(8) | ch(0);
            }
        }
        return im;
    }();
    return image;
}

// A load and 49 effects through the history, the gallery fed as the window feeds it.
void BM_GalleryFiftyStates24MP(benchmark::State& state) {
    photo24mp();
    for (auto _ : state) {
        pictavo::TImageHistory history;
        pictavo::GalleryStore gallery;
        history.SetOnImageSaved([&](const QImage& display, const QImage& source, bool sourceChange) {
            const pictavo::TSnapshot newest = history.Snapshot(history.SaveIndex());
            if (sourceChange) {
                gallery.add(source, newest.SourceData);
                if (pictavo::imagesDiffer(display, source, 1000)) gallery.add(display, newest.DisplayData);
            } else {
                gallery.add(display, newest.DisplayData);
            }
        });
        const QImage& source = photo24mp();
        history.Save(source, source);
        QImage result = source;
        for (int k = 1; k < 50; ++k) {
            result = result.copy();
            // An "effect": a band of the picture darkened, another band each time.
            for (int y = (k * 80) % 3800; y < (k * 80) % 3800 + 200; ++y) {
                auto* row = reinterpret_cast<quint32*>(result.scanLine(y));
                for (int x = 0; x < result.width(); ++x)
                    row[x] = (row[x] >> 1 & 0x7F7F7F) | 0xFF000000u;
            }
            history.Save(result, source);
        }
        const double mb = 1024.0 * 1024.0;
        std::int64_t previews = 0, encoded = 0;
        for (int i = 0; i < gallery.count(); ++i) {
            previews += gallery.at(i).thumbnail.sizeInBytes() + gallery.at(i).popup.sizeInBytes();
            encoded += gallery.at(i).encoded.size();
        }
        state.counters["tiles"] = gallery.count();
        state.counters["gallery_MB"] = double(gallery.memoryBytes()) / mb;
        state.counters["tile_previews_KB"] = double(previews) / gallery.count() / 1024.0;
        state.counters["tile_encoded_MB"] = double(encoded) / gallery.count() / mb;
        state.counters["uncompressed_MB"] = double(gallery.count()) * 6000 * 4000 * 4 / mb;
    }
}
BENCHMARK(BM_GalleryFiftyStates24MP)->Iterations(1)->Unit(benchmark::kSecond);

// Adding one 24 MP picture whose bytes the history already has: the two previews are made.
void BM_GalleryAdd24MP(benchmark::State& state) {
    static const QByteArray bytes = pictavo::encodeImage(photo24mp(), pictavo::ImageFormat::Jpeg, 92);
    for (auto _ : state) {
        pictavo::GalleryStore gallery;
        gallery.add(photo24mp(), bytes);
        benchmark::DoNotOptimize(gallery.count());
    }
}
BENCHMARK(BM_GalleryAdd24MP)->Unit(benchmark::kMillisecond);

// Drawing one tile (102 x 102 at 1 and 2 device pixels per pixel) from its preview.
void BM_GalleryTileDraw(benchmark::State& state) {
    static const QByteArray bytes = pictavo::encodeImage(photo24mp(), pictavo::ImageFormat::Jpeg, 92);
    static pictavo::GalleryStore gallery = [] {
        pictavo::GalleryStore g;
        g.add(photo24mp(), bytes);
        return g;
    }();
    const int dpr = int(state.range(0));
    QImage tile(102 * dpr, 102 * dpr, QImage::Format_ARGB32_Premultiplied);
    tile.setDevicePixelRatio(dpr);
    for (auto _ : state) {
        QPainter p(&tile);
        pictavo::drawGalleryPicture(p, gallery.at(0).thumbnail, QRectF(0, 0, 102, 102));
    }
}
BENCHMARK(BM_GalleryTileDraw)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
