// Throughput of "pictavo-cli batch" with one and with two files at once: eight 3-megapixel JPEGs
// through Dream glow (400) and the JPEG encoder, the real program as a child process (decoding,
// the effect, encoding and writing all count). "files/s" is the throughput; on a machine whose
// cores the effect already fills, two at once gain only the single-threaded parts (decoding and
// encoding), which is what the comparison shows.
//
// The photos are made at start from resources/default-photo.jpg with ImageMagick's convert.
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr int kFiles = 8;

struct Photos {
    QTemporaryDir dir;
    QStringList files;
    QString error;
};

const Photos& photos() {
    static const Photos p = [] {
        Photos p;
        const QString first = p.dir.filePath(QStringLiteral("photo0.jpg"));
        if (QProcess::execute(QStringLiteral("/usr/bin/convert"),
                              {QStringLiteral(PICTAVO_SOURCE_DIR "/resources/default-photo.jpg"),
                               QStringLiteral("-resize"), QStringLiteral("1416x2124!"),
                               QStringLiteral("-quality"), QStringLiteral("90"), first}) != 0) {
            p.error = QStringLiteral("/usr/bin/convert could not make the photos");
            return p;
        }
        p.files << first;
        for (int i = 1; i < kFiles; ++i) {
            const QString name = p.dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
            QFile::copy(first, name);
            p.files << name;
        }
        return p;
    }();
    return p;
}

void BM_Batch(benchmark::State& state) {
    const Photos& p = photos();
    if (!p.error.isEmpty()) {
        state.SkipWithError(p.error.toStdString().c_str());
        return;
    }
    const QString out = p.dir.filePath(QStringLiteral("out"));
    for (auto _ : state) {
        QProcess process;
        QStringList args{
            QStringLiteral("batch"),         QStringLiteral("--effect"), QStringLiteral("400"),
            QStringLiteral("--seed"),        QStringLiteral("1"),        QStringLiteral("--jobs"),
            QString::number(state.range(0)), QStringLiteral("--out"),    out};
        args << p.files;
        const auto start = std::chrono::steady_clock::now();
        process.start(QStringLiteral(PICTAVO_CLI), args);
        process.waitForFinished(-1);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (process.exitCode() != 0) {
            state.SkipWithError(process.readAllStandardError().toStdString().c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["files/s"] =
        benchmark::Counter(double(kFiles) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Batch)
    ->Name("Batch/dream_glow_8x3MP/jobs")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace
