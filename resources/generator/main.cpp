// pictavo_resource_generator OUTDIR [NAME...]
//
// Renders every built-in picture into OUTDIR as PNG (or only the named ones). The build runs it
// and embeds the files; nothing it writes is kept in the source tree. Pictures are rendered on
// up to two threads, largest first.
#include "pictures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QSaveFile>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Job {
    const char* file;
    std::function<QImage()> render;
};

std::vector<Job> jobs() {
    using namespace gen;
    return {
        {"frame-5.png", [] { return frame(5); }},
        {"frame-2.png", [] { return frame(2); }},
        {"frame-1.png", [] { return frame(1); }},
        {"template-matching-brushes.png", templateMatchingBrushes},
        {"default-brushes.png", defaultBrushes},
        {"frame-3.png", [] { return frame(3); }},
        {"frame-4.png", [] { return frame(4); }},
        {"frame-6.png", [] { return frame(6); }},
        {"watercolor-brushes.png", watercolorBrushes},
        {"pastel-brushes.png", pastelBrushes},
        {"watercolor-texture.png", watercolorTexture},
        {"texture-canvas.png", [] { return materialTexture("Canvas"); }},
        {"texture-paper.png", [] { return materialTexture("Paper"); }},
        {"texture-impasto.png", [] { return materialTexture("Impasto"); }},
        {"texture-watercolor.png", [] { return materialTexture("watercolor"); }},
        {"texture-cardboard.png", [] { return materialTexture("cardboard"); }},
        {"texture-fabric.png", [] { return materialTexture("fabric"); }},
        {"pencil-texture.png", pencilTexture},
    };
}

bool writePng(const QImage& image, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QImageWriter writer(&file, "png");
    // Qt's PNG writer takes 0 .. 100 here (0 stores uncompressed). 50 is a middle zlib level:
    // these files are rebuilt in every clean build, and deeper levels gain little on noisy
    // pictures while costing several seconds.
    writer.setCompression(50);
    return writer.write(image) && file.commit();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [FILE...]\n", argv[0]);
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    std::vector<Job> todo;
    for (Job& job : jobs()) {
        bool wanted = argc == 2;
        for (int i = 2; i < argc && !wanted; ++i)
            wanted = QString::fromLocal8Bit(argv[i]) == job.file;
        if (wanted) todo.push_back(std::move(job));
    }

    QElapsedTimer total;
    total.start();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex printLock;
    auto worker = [&] {
        for (std::size_t i; (i = next++) < todo.size();) {
            QElapsedTimer t;
            t.start();
            const QImage image = todo[i].render();
            const qint64 renderMs = t.elapsed();
            const bool ok = !image.isNull() && writePng(image, outDir + QLatin1Char('/') + todo[i].file);
            std::lock_guard lock(printLock);
            if (!ok) {
                failed = true;
                std::fprintf(stderr, "failed to write %s\n", todo[i].file);
            } else if (qEnvironmentVariableIsSet("PICTAVO_GENERATOR_TIMES")) {
                std::printf("%-32s %5d x %-5d render %6lld ms, total %6lld ms\n", todo[i].file, image.width(),
                            image.height(), static_cast<long long>(renderMs),
                            static_cast<long long>(t.elapsed()));
            }
        }
    };
    const unsigned threads = std::max(1u, std::min(2u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (auto& t : pool)
        t.join();
    std::printf("built-in pictures: %zu rendered in %lld ms\n", todo.size(),
                static_cast<long long>(total.elapsed()));
    return failed ? 1 : 0;
}
