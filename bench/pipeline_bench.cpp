// The work around the effects on a 12-megapixel photo (4000 x 3000 JPEG), step by step as the
// window does it: opening (decode, Exif orientation, colour conversion to sRGB, premultiply, the
// whole decodeImageFile, then the first paint of the workspace at 100 % and the paint of the picture
// fitted to the window), the history's save of the newly opened picture, undo and redo, and saving
// (JPEG quality 80 and PNG, each with the 300 dpi stamp).
#include "../tests/support/exif_orientation.h"
#include "app/workspace_render.h"
#include "core/parallel.h"
#include "core/pixel.h"
#include "history/image_history.h"
#include "io/image_io.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTransform>

#include <benchmark/benchmark.h>

namespace pictavo {
namespace {

using test_reference::withOrientation;

constexpr int kWidth = 4000, kHeight = 3000;

// The built-in photo stretched to 12 megapixels: real JPEG content, not noise.
const QImage& photoPixels() {
    static const QImage image = [] {
        QImage photo(QStringLiteral(PICTAVO_SOURCE_DIR "/resources/default-photo.jpg"));
        return photo.convertToFormat(QImage::Format_RGB32)
            .scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }();
    return image;
}

// Three 12-megapixel JPEG files (quality 92): plain, turned by Exif orientation 6 (a portrait
// photo from a camera held upright), and tagged with a Display P3 profile.
struct Files {
    QTemporaryDir dir;
    QString plain, rotated, profiled;
    Files() {
        const QImage& photo = photoPixels();
        const QByteArray jpeg = encodeImage(photo, ImageFormat::Jpeg, 92);
        QImage p3 = photo;
        p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        const QByteArray profiledJpeg = encodeImage(p3, ImageFormat::Jpeg, 92);
        auto write = [&](const char* name, const QByteArray& bytes) {
            QString path = dir.filePath(QString::fromLatin1(name));
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) file.write(bytes);
            return path;
        };
        plain = write("plain.jpg", jpeg);
        rotated = write("rotated.jpg", withOrientation(jpeg, 6));
        profiled = write("profiled.jpg", profiledJpeg);
    }
};

const Files& files() {
    static const Files f;
    return f;
}

// The decoder alone: JPEG to Qt's RGB32, nothing applied.
void BM_Open_Decode(benchmark::State& state) {
    const QString path = files().plain;
    QImageReader::setAllocationLimit(2000); // in MB, process-wide: a 12 MP picture needs 48
    for (auto _ : state) {
        QImageReader reader(path);
        reader.setAutoTransform(false);
        QImage image = reader.read();
        if (image.isNull()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_Open_Decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Exif orientation 6 turns the decoded picture by 90 degrees, as the reader does it.
void BM_Open_Orientation(benchmark::State& state) {
    const QImage& decoded = photoPixels();
    for (auto _ : state) {
        QImage turned = decoded.transformed(QTransform().rotate(90));
        benchmark::DoNotOptimize(turned.constBits());
    }
}
BENCHMARK(BM_Open_Orientation)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A picture with a Display P3 profile converted to sRGB.
void BM_Open_Colour(benchmark::State& state) {
    QImage tagged = photoPixels().copy();
    tagged.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    for (auto _ : state) {
        QImage converted = tagged.convertedToColorSpace(QColorSpace::SRgb);
        benchmark::DoNotOptimize(converted.constBits());
    }
}
BENCHMARK(BM_Open_Colour)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The decoded RGB32 picture handed over to the engine's premultiplied format.
void BM_Open_Premultiply(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QImage decoded = photoPixels().copy();
        state.ResumeTiming();
        QImage engine = normalizeDecoded(std::move(decoded));
        benchmark::DoNotOptimize(engine.constBits());
    }
}
BENCHMARK(BM_Open_Premultiply)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// decodeImageFile as the window calls it, on each of the three files.
void BM_Open_DecodeImageFile(benchmark::State& state) {
    const Files& f = files();
    const QString& path = state.range(0) == 0 ? f.plain : state.range(0) == 1 ? f.rotated : f.profiled;
    state.SetLabel(state.range(0) == 0 ? "plain" : state.range(0) == 1 ? "Exif-rotated" : "Display P3");
    for (auto _ : state) {
        QImage image = decodeImageFile(path);
        if (image.isNull()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_Open_DecodeImageFile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

const QImage& openedPicture() {
    static const QImage image = decodeImageFile(files().plain);
    return image;
}

// The opened picture at `zoom`, centred in the workspace's 1400 x 900 box.
ViewFrame centredFrame(float zoom) {
    const QImage& picture = openedPicture();
    ViewFrame frame;
    frame.size = QSize(1400, 900);
    frame.result = picture;
    frame.source = picture;
    frame.zoom = zoom;
    frame.pan = QPointF((1400 - kWidth * zoom) / 2.0, (900 - kHeight * zoom) / 2.0);
    return frame;
}

// Draws the whole box each turn: a new renderer has nothing cached.
void renderFromScratch(benchmark::State& state, const ViewFrame& frame) {
    for (auto _ : state) {
        ViewRenderer renderer;
        benchmark::DoNotOptimize(renderer.render(frame).constBits());
    }
}

// The workspace's first paint of a newly opened picture: 100 %, centred.
void BM_Open_FirstPaint(benchmark::State& state) {
    renderFromScratch(state, centredFrame(1.0f));
}
BENCHMARK(BM_Open_FirstPaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The picture fitted to the same box (the zoom that shows it whole), drawn with cubic sampling.
void BM_Open_Fit(benchmark::State& state) {
    renderFromScratch(state, centredFrame(std::min(1400.0f / kWidth, 900.0f / kHeight)));
}
BENCHMARK(BM_Open_Fit)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The history's save of a newly opened picture (display and source are one picture).
void BM_Open_HistorySave(benchmark::State& state) {
    const QImage& picture = openedPicture();
    TImageHistory history;
    for (auto _ : state) {
        state.PauseTiming();
        history.Clear();
        state.ResumeTiming();
        history.Save(picture, picture, StateRecord::newPicture());
    }
}
BENCHMARK(BM_Open_HistorySave)->Unit(benchmark::kMillisecond)->Iterations(4);

// Undo of an effect back to the opened picture, and redo of it: the display is decoded (JPEG 92),
// the source is the opened picture's, unchanged by the effect.
// Undo from an effect to the opened picture (its decoded source is cached), the first redo to a
// state (its display is decoded) and a redo to a state shown before (compare before and after:
// the display decoded last time comes back).
void BM_History_UndoRedo(benchmark::State& state) {
    const QImage& picture = openedPicture();
    const QImage effect = picture.mirrored(true, false);
    TImageHistory history;
    history.Save(picture, picture, StateRecord::newPicture());
    history.Save(effect, picture);
    QImage display, source;
    enum Kind { Undo, FirstRedo, RedoAgain };
    const auto kind = Kind(state.range(0));
    state.SetLabel(kind == Undo ? "undo" : kind == FirstRedo ? "first redo" : "redo again");
    if (kind == RedoAgain) {
        history.Undo(display, source);
        history.Redo(display, source);
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (kind == Undo) {
            history.Redo(display, source);
        } else {
            // A new state each time, so that the first redo to it finds nothing decoded yet.
            if (kind == FirstRedo) history.Save(effect, picture);
            history.Undo(display, source);
        }
        state.ResumeTiming();
        const bool ok = kind == Undo ? history.Undo(display, source) : history.Redo(display, source);
        if (!ok) state.SkipWithError("step failed");
        benchmark::DoNotOptimize(display.constBits());
    }
}
BENCHMARK(BM_History_UndoRedo)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(6);

// "Save image": JPEG quality 80 with the Exif stamp, and PNG with the pHYs stamp.
void BM_Save(benchmark::State& state) {
    const QImage& picture = openedPicture();
    QTemporaryDir dir;
    const bool jpeg = state.range(0) == 0;
    state.SetLabel(jpeg ? "JPEG q80" : "PNG");
    const QString path = dir.filePath(jpeg ? QStringLiteral("out.jpg") : QStringLiteral("out.png"));
    for (auto _ : state) {
        QString error;
        if (!saveImageFile(picture, path, &error)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_Save)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// The PNG save on one thread: what the compression of the bands costs without the other cores.
void BM_Save_PngOneThread(benchmark::State& state) {
    const QImage& picture = openedPicture();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.png"));
    SerialScope serial;
    for (auto _ : state) {
        QString error;
        if (!saveImageFile(picture, path, &error)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_Save_PngOneThread)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

} // namespace
} // namespace pictavo
