// The command line's whole work on a 12-megapixel JPEG with a photo-lab effect, beside the floor
// of that work: decoding the photo and encoding the result alone.
//
//  - Cli/apply_400_12MP: `pictavo-cli apply --effect 400 big.jpg out.jpg` in this process (decode,
//    Dream glow, JPEG encode at quality 80). "x decode+encode" divides its time by the time of
//    decoding and encoding alone, measured in the same iterations, so both see the same machine;
//    "cpu x decode+encode" does the same with the processor time of all threads, which a busy
//    machine disturbs less (the effect runs on every core, the codecs on one).
//    "built-in decoded" counts the built-in pictures decoded by then: Dream glow reads none.
//  - Cli/peak_rss_400_12MP: the same command as a real process; "peak RSS MiB" is its maximum
//    resident set as the kernel reports it to the parent (what /usr/bin/time -v shows), and
//    "x two pictures" divides it by the size of the two 12 MP pictures (photo and result).
//
// The JPEG is made at start from resources/default-photo.jpg, scaled to 2832 x 4248 with
// ImageMagick's convert, in a temporary folder.
#include "cli/cli.h"
#include "engine/repository.h"
#include "io/image_io.h"

#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace pictavo {
namespace {

constexpr int kWidth = 2832, kHeight = 4248; // 12.03 megapixels, the default photo's 2 : 3

struct BigPhoto {
    QTemporaryDir dir;
    QString jpeg, out;
    QString error; // empty when the photo is there
};

const BigPhoto& bigPhoto() {
    static const BigPhoto photo = [] {
        BigPhoto p;
        p.jpeg = p.dir.filePath(QStringLiteral("big.jpg"));
        p.out = p.dir.filePath(QStringLiteral("out.jpg"));
        const int code =
            QProcess::execute(QStringLiteral("/usr/bin/convert"),
                              {QStringLiteral(PICTAVO_SOURCE_DIR "/resources/default-photo.jpg"),
                               QStringLiteral("-resize"), QStringLiteral("%1x%2!").arg(kWidth).arg(kHeight),
                               QStringLiteral("-quality"), QStringLiteral("90"), p.jpeg});
        if (code != 0) p.error = QStringLiteral("/usr/bin/convert could not make the 12 MP photo");
        return p;
    }();
    return photo;
}

// An argv for the strings of storage (which must outlive it), ending with a null pointer.
std::vector<char*> argvOf(std::vector<std::string>& storage) {
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (std::string& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs the command line in this process; returns its exit status.
int runCommandLine(const std::vector<std::string>& args) {
    std::vector<std::string> storage = args;
    std::vector<char*> argv = argvOf(storage);
    return runCli(int(storage.size()), argv.data());
}

// Wall-clock and processor seconds (all threads of this process) of one piece of work.
struct Cost {
    double wall = 0, cpu = 0;
    Cost& operator+=(const Cost& o) {
        wall += o.wall, cpu += o.cpu;
        return *this;
    }
};

double processorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

Cost costOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = processorSeconds();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            processorSeconds() - cpu};
}

int builtInPicturesDecoded() {
    const Repository r = Repository::builtIn();
    int n = 0;
    for (const Lazy<QImage>* p : {&r.DefaultImage, &r.PencilTexture, &r.WatercolorTexture, &r.DefaultBrushes,
                                  &r.PastelBrushes, &r.WatercolorBrushes, &r.TemplateMatchingBrushes})
        n += p->ready();
    for (const ImageList* list : {&r.FrameList, &r.TextureList})
        for (const NamedImage& item : *list)
            n += item.image.ready();
    return n;
}

void BM_CliApplyDreamGlow(benchmark::State& state) {
    const BigPhoto& photo = bigPhoto();
    if (!photo.error.isEmpty()) {
        state.SkipWithError(photo.error.toStdString().c_str());
        return;
    }
    const std::vector<std::string> args = {
        "pictavo-cli", "apply", "--effect", "400", photo.jpeg.toStdString(), photo.out.toStdString()};
    Cost cli, floor;
    for (auto _ : state) {
        int status = 0;
        const Cost run = costOf([&] { status = runCommandLine(args); });
        if (status != 0) {
            state.SkipWithError("pictavo-cli apply failed");
            return;
        }
        state.SetIterationTime(run.wall);
        cli += run;
        floor += costOf([&] {
            const QImage image = decodeImageFile(photo.jpeg);
            benchmark::DoNotOptimize(saveImageFile(image, photo.out, nullptr));
        });
    }
    const double n = double(state.iterations());
    state.counters["decode+encode ms"] = floor.wall / n * 1e3;
    state.counters["x decode+encode"] = cli.wall / floor.wall;
    state.counters["cpu x decode+encode"] = cli.cpu / floor.cpu;
    state.counters["built-in decoded"] = builtInPicturesDecoded();
}
BENCHMARK(BM_CliApplyDreamGlow)->Name("Cli/apply_400_12MP")->Unit(benchmark::kMillisecond)->UseManualTime();

// The maximum resident set of one real run of the command line, in bytes (0 when it failed).
long peakRssOfRun(const std::vector<std::string>& args) {
    std::vector<std::string> storage = args;
    std::vector<char*> argv = argvOf(storage);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return usage.ru_maxrss * 1024L; // Linux reports kibibytes
}

void BM_CliPeakRssDreamGlow(benchmark::State& state) {
    const BigPhoto& photo = bigPhoto();
    if (!photo.error.isEmpty()) {
        state.SkipWithError(photo.error.toStdString().c_str());
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        const long rss = peakRssOfRun(
            {PICTAVO_CLI, "apply", "--effect", "400", photo.jpeg.toStdString(), photo.out.toStdString()});
        if (rss == 0) {
            state.SkipWithError("pictavo-cli apply failed");
            return;
        }
        peak = std::max(peak, rss);
    }
    const double twoPictures = 2.0 * 4.0 * kWidth * kHeight;
    state.counters["peak RSS MiB"] = double(peak) / (1024.0 * 1024.0);
    state.counters["x two pictures"] = double(peak) / twoPictures;
}
BENCHMARK(BM_CliPeakRssDreamGlow)
    ->Name("Cli/peak_rss_400_12MP")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace
} // namespace pictavo
