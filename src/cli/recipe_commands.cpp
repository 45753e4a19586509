// The recipe commands: "run" replays a recipe on one picture, "batch" processes many pictures with
// a recipe (or one effect), several at once, going on past pictures that fail.
#include "cli/cli_common.h"
#include "cli/commands.h"

#include "core/random.h"
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"
#include "io/image_io.h"
#include "io/recipe.h"
#include "tools/recipe_replay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace pictavo::cli {

namespace {

// Replays `recipe` on `input` (as both result and source) with a runner of its own; `progress`
// hears the effect steps' progress and the step being run. Returns the result, or a null image
// with `error` set.
QImage replayOn(const Recipe& recipe, const QString& baseDir, const QImage& input, QString* error,
                const std::function<void(int step, int percent)>& progress = {}) {
    // Each call builds its own repository, host and runner as locals, so concurrent batch workers
    // share none of them.
    Repository repository = Repository::builtIn();
    HeadlessHost host;
    host.setRepository(&repository);
    host.load(input);
    // Holds the step index the progress listener reports with; the loop writes it before each step
    // and the listener reads it, so it is atomic.
    std::atomic<int> currentStep{0};
    if (progress)
        host.setProgressListener([&](int value) {
            // Values outside 0..100 are dropped rather than passed on.
            if (value >= 0 && value <= 100) progress(currentStep.load(), value);
        });
    // The document starts with the input as both display and source.
    RecipeDocument doc{input, input};
    StepStatus status;
    {
        EffectRunner runner(host, builtInEffects());
        RecipeReplayer replayer(runner, repository, baseDir);
        // Before each effect step the host is given the document as it stands, so each effect is
        // handed what the earlier steps left.
        replayer.beforeEffect = [&host](const RecipeDocument& d) { host.setDocument(d.display, d.source); };
        status = StepStatus::Done;
        // The loop stops at the first step that is not Done; an empty recipe leaves status Done
        // and returns the input unchanged.
        for (std::size_t i = 0; i < recipe.steps.size() && status == StepStatus::Done; ++i) {
            currentStep = int(i);
            // Each step is announced at 0 percent before it starts.
            if (progress) progress(int(i), 0);
            status = replayer.apply(recipe.steps[i], int(i), doc, error);
        }
        runner.waitForIdle();
    }
    if (status != StepStatus::Done) {
        // Cancellation gets its own message; any other failure keeps the text apply wrote into
        // error.
        if (status == StepStatus::Cancelled && error) *error = QStringLiteral("The recipe was cancelled.");
        return {};
    }
    return doc.display;
}

// ---- run

bool progressLineOpen = false;

// Replays one recipe on one input and saves the result; a repeated --recipe keeps the last file.
int run(const QStringList& args) {
    QString recipeFile;
    bool progress = false;
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--recipe")) {
            if (i + 1 >= args.size()) return usageError(QStringLiteral("--recipe needs a file name"));
            recipeFile = args[++i];
        } else if (a == QLatin1String("--progress")) {
            progress = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("unknown option '%1'").arg(a));
        } else {
            positional << a;
        }
    }
    if (recipeFile.isEmpty()) return usageError(QStringLiteral("run needs --recipe FILE"));
    if (positional.size() != 2) return usageError(QStringLiteral("run needs an INPUT and an OUTPUT file"));
    QString error;
    const std::optional<Recipe> recipe = readRecipeFile(recipeFile, &error);
    if (!recipe) {
        printErr(QStringLiteral("Error loading recipe: ") + error);
        return Failure;
    }
    // The output name is checked before the input is decoded, so a bad name fails without loading
    // the picture.
    if (!checkOutputName(positional[1])) return Failure;
    const QImage input = loadInput(positional[0], false, nullptr);
    if (input.isNull()) return Failure;
    const int steps = int(recipe->steps.size());
    // Draws on one stderr line with a carriage return, counting steps from 1: step index 0 of 3 at
    // 40 percent prints "step 1 of 3   40%".
    auto draw = [steps](int step, int percent) {
        std::fprintf(stderr, "\rstep %d of %d  %3d%%", step + 1, steps, percent);
        std::fflush(stderr);
        // Records that a line was left without its newline, so run can end it once the replay is
        // over.
        progressLineOpen = true;
    };
    // The recipe's own folder becomes the base directory handed to the replayer; without
    // --progress no callback is passed.
    const QImage result = replayOn(*recipe, QFileInfo(recipeFile).absolutePath(), input, &error,
                                   progress ? std::function<void(int, int)>(draw) : nullptr);
    // Ends the progress line so the error or any later output starts on a line of its own.
    if (progressLineOpen) std::fputs("\n", stderr);
    if (result.isNull()) {
        printErr(error);
        return Failure;
    }
    return saveOutput(result, positional[1]);
}

// ---- batch

struct BatchItem {
    // output is filled in by nameOutputs before any work starts.
    QString input, output;
    // nameOutputs may set failure before processing; such an item is skipped but still counted as
    // done.
    QString failure; // empty: fine (once done)
};

// The memory one file takes while an effect runs on it, in bytes per pixel: the decoded photo,
// the result, the effects' working pictures and the encoder's copy. Painting effects keep about
// ten pictures of the photo's size alive at their peak.
constexpr qint64 kBytesPerPixelAtWork = 4 * 12;

// Reads the MemAvailable line of /proc/meminfo, whose figure is in kibibytes. For example,
// "MemAvailable:  8000000 kB" simplifies and splits into three fields and gives 8000000 * 1024
// bytes. An unreadable file or a missing line gives -1.
qint64 availableMemoryBytes() {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : meminfo.readAll().split('\n'))
        if (line.startsWith("MemAvailable:")) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2) return parts[1].toLongLong() * 1024;
        }
    return -1;
}

// As many files at once as there are cores, but no more than the free memory holds at the size of
// the largest input (read from the files' headers).
int defaultJobs(const std::vector<BatchItem>& items) {
    // hardware_concurrency may report 0, so at least one core is assumed.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    qint64 largest = 0;
    for (const BatchItem& item : items) {
        // Only the header is read for the size; files whose size cannot be read are left out of
        // the largest.
        const QSize size = QImageReader(item.input).size();
        if (size.isValid()) largest = std::max(largest, qint64(size.width()) * size.height());
    }
    const qint64 free = availableMemoryBytes();
    // Without a memory figure or any readable size, the core count is used as it is.
    if (free <= 0 || largest <= 0) return cores;
    // A 6000 x 4000 input needs 24,000,000 * 48 = 1,152,000,000 bytes, so 8,000,000,000 free bytes
    // fit 6 files; the result is then held to 1..cores.
    const qint64 fits = free / std::max<qint64>(1, largest * kBytesPerPixelAtWork);
    return int(std::clamp<qint64>(fits, 1, cores));
}

// A --format value wins. Otherwise the input's lowercased suffix is kept if it is jpg, jpeg, png
// or webp, so "photo.JPG" gives "jpg" and "scan.tiff" gives "png".
QString extensionFor(const QString& format, const QString& input) {
    if (!format.isEmpty()) return format;
    const QString suffix = QFileInfo(input).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("png") ||
        suffix == QLatin1String("webp"))
        return suffix;
    return QStringLiteral("png");
}

// Outputs named after the inputs in `outDir`: "photo.jpg" becomes "photo.<ext>"; a second input of
// the same base name gets "photo-2.<ext>", and so on, in the order of the inputs. An output that
// would be one of the inputs is refused for that file.
void nameOutputs(std::vector<BatchItem>& items, const QString& outDir, const QString& format) {
    // inputs holds every input's absolute path for the overwrite check; taken holds the lowercased
    // names already handed out.
    QSet<QString> inputs, taken;
    for (const BatchItem& item : items)
        inputs.insert(QFileInfo(item.input).absoluteFilePath());
    const QDir dir(outDir);
    for (BatchItem& item : items) {
        // completeBaseName keeps all but the last suffix, so "photo.tar.jpg" gives the base
        // "photo.tar".
        const QString base = QFileInfo(item.input).completeBaseName();
        const QString ext = extensionFor(format, item.input);
        QString name = base + QLatin1Char('.') + ext;
        // Names compare lowercased. With --format png, a/photo.jpg and then b/Photo.jpg give
        // photo.png and Photo-2.png, and a later input photo-2.jpg then gives photo-2-2.png.
        for (int n = 2; taken.contains(name.toLower()); ++n)
            name = QStringLiteral("%1-%2.%3").arg(base).arg(n).arg(ext);
        taken.insert(name.toLower());
        item.output = QFileInfo(dir.filePath(name)).absoluteFilePath();
        // The output is refused when its path equals any input's absolute path, or when it already
        // exists and resolves, through links, to this item's own input.
        if (inputs.contains(item.output) ||
            (QFileInfo::exists(item.output) &&
             QFileInfo(item.output).canonicalFilePath() == QFileInfo(item.input).canonicalFilePath()))
            item.failure = QStringLiteral("the output %1 would overwrite an input").arg(item.output);
    }
}

// Progress on stderr: a bar redrawn on one line when stderr is a terminal, else a line per file.
class BatchProgress {
public:
    // Whether stderr is a terminal is fixed at construction and chooses between the redrawn bar
    // and one line per file.
    explicit BatchProgress(int total) : total_(total), tty_(isatty(STDERR_FILENO) != 0) {}

    // Called from the workers, so every member is touched under the mutex; without a terminal the
    // percent is stored but nothing is printed.
    void effect(const QString& name, int percent) {
        std::lock_guard lock(mutex_);
        current_ = name;
        percent_ = percent;
        if (tty_) drawLocked();
    }
    // Counts one more finished file, whether it failed or not.
    void fileDone(const BatchItem& item) {
        std::lock_guard lock(mutex_);
        ++done_;
        if (tty_) {
            drawLocked();
        } else {
            std::fprintf(stderr, "[%d/%d] %s %s\n", done_, total_, item.failure.isEmpty() ? "done" : "FAILED",
                         QFileInfo(item.input).fileName().toLocal8Bit().constData());
        }
    }
    void finish() {
        std::lock_guard lock(mutex_);
        if (tty_) std::fputs("\n", stderr);
    }

private:
    // Expects mutex_ to be held. With 7 of 20 files done the bar has 7 * 30 / 20 = 10 marks, and a
    // total of 0 shows a full bar. The name is padded or cut to 30 characters so each redraw
    // covers the previous one.
    void drawLocked() {
        const int width = 30;
        const int filled = total_ > 0 ? done_ * width / total_ : width;
        std::fprintf(stderr, "\r[%s%s] %d/%d files  %-30.30s %3d%%", QByteArray(filled, '#').constData(),
                     QByteArray(width - filled, ' ').constData(), done_, total_,
                     current_.toLocal8Bit().constData(), percent_);
        std::fflush(stderr);
    }

    std::mutex mutex_;
    // total_ and done_ count files; percent_ and current_ hold the last effect progress heard,
    // from whichever worker reported it.
    int total_, done_ = 0, percent_ = 0;
    QString current_;
    bool tty_;
};

// Parses the options, checks that exactly one of recipe or effect is given, and names every
// output. It then spreads the files over worker threads and lists the failed ones at the end.
int batch(const QStringList& args) {
    QString recipeFile, outDir, format;
    // effect -1 stands for no --effect, and jobs 0 for choosing the count from cores and memory.
    int effect = -1, jobs = 0;
    std::optional<std::array<int, 5>> params;
    std::optional<std::uint32_t> seed;
    QStringList inputs;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        QString v;
        auto value = [&](QString& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        if (a == QLatin1String("--recipe")) {
            if (!value(recipeFile)) return usageError(QStringLiteral("--recipe needs a file name"));
        } else if (a == QLatin1String("--effect")) {
            if (!value(v)) v.clear();
            // Effect numbers are limited to 0..999 here; whether one exists is checked after
            // parsing.
            if (QString e = parseInt(v, a, 0, 999, effect); !e.isEmpty()) return usageError(e);
        } else if (a == QLatin1String("--params")) {
            const QString usage =
                QStringLiteral("--params needs five integers from 0 to 100, comma-separated");
            if (!value(v)) return usageError(usage);
            const QStringList parts = v.split(QLatin1Char(','));
            if (parts.size() != 5) return usageError(usage);
            std::array<int, 5> p{};
            for (int k = 0; k < 5; ++k)
                if (!parseInt(parts[k], a, 0, 100, p[std::size_t(k)]).isEmpty()) return usageError(usage);
            params = p;
        } else if (a == QLatin1String("--seed")) {
            if (!value(v)) v.clear();
            if (QString e = parseSeed(v, a, seed); !e.isEmpty()) return usageError(e);
        } else if (a == QLatin1String("--out")) {
            if (!value(outDir) || outDir.isEmpty()) return usageError(QStringLiteral("--out needs a folder"));
        } else if (a == QLatin1String("--format")) {
            if (!value(format) ||
                !QStringList{QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("webp")}.contains(
                    format))
                return usageError(QStringLiteral("--format needs jpg, png or webp"));
        } else if (a == QLatin1String("--jobs")) {
            if (!value(v)) v.clear();
            if (QString e = parseInt(v, a, 1, 64, jobs); !e.isEmpty()) return usageError(e);
        } else if (a.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("unknown option '%1'").arg(a));
        } else {
            inputs << a;
        }
    }
    // Both given and neither given are refused alike.
    if (recipeFile.isEmpty() == (effect < 0))
        return usageError(QStringLiteral("batch needs --recipe FILE or --effect N"));
    if (!recipeFile.isEmpty() && (params || seed))
        return usageError(QStringLiteral("--params and --seed go with --effect, not with --recipe"));
    if (outDir.isEmpty()) return usageError(QStringLiteral("batch needs --out DIR"));
    if (inputs.isEmpty()) return usageError(QStringLiteral("batch needs at least one INPUT file"));

    Recipe recipe;
    // Without a recipe, the current directory serves as the replay's base directory.
    QString baseDir = QDir::currentPath();
    if (!recipeFile.isEmpty()) {
        QString error;
        std::optional<Recipe> read = readRecipeFile(recipeFile, &error);
        if (!read) {
            printErr(QStringLiteral("Error loading recipe: ") + error);
            return Failure;
        }
        recipe = std::move(*read);
        baseDir = QFileInfo(recipeFile).absolutePath();
    } else {
        // The effect is looked up here, so a missing one fails before any folder is made or file
        // read; the workers dereference their own lookup relying on this check.
        const EffectEntry* entry = findEffect(builtInEffects(), effect);
        if (!entry || !entry->proc)
            return usageError(
                QStringLiteral("there is no effect %1 (see 'pictavo-cli effects')").arg(effect));
    }
    // mkpath makes any missing parent folders and also succeeds when the folder already exists.
    if (!QDir().mkpath(outDir)) {
        printErr(QStringLiteral("Cannot create the folder %1").arg(outDir));
        return Failure;
    }

    std::vector<BatchItem> items;
    for (const QString& input : inputs)
        items.push_back({input, {}, {}});
    nameOutputs(items, outDir, format);
    if (jobs == 0) jobs = defaultJobs(items);
    // No more threads than files.
    jobs = std::min<int>(jobs, int(items.size()));

    BatchProgress progress(int(items.size()));
    // Shared cursor: each next++ hands out a distinct index, so every item is processed by exactly
    // one worker and items need no lock.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < items.size(); i = next++) {
            BatchItem& item = items[i];
            const QString name = QFileInfo(item.input).fileName();
            // Items refused by nameOutputs skip decoding but still reach fileDone.
            if (item.failure.isEmpty()) {
                const QImage input = decodeImageFile(item.input);
                if (input.isNull()) {
                    item.failure = QStringLiteral("cannot be read as a picture");
                } else {
                    // Each file gets its own copy, since in the effect case its steps are replaced
                    // with one step and a seed for that file.
                    Recipe own = recipe;
                    if (effect >= 0) {
                        // No recipe: the effect's values, with the seed given or a fresh one per
                        // file; the band count follows the machine, as "apply" does.
                        const EffectEntry* entry = findEffect(builtInEffects(), effect);
                        EffectStep step;
                        step.effect = effect;
                        for (int k = 0; k < 5; ++k)
                            step.params[std::size_t(k)] =
                                params ? (*params)[std::size_t(k)] : entry->params[k].value;
                        // A given --seed is shared by every file; without one, each file draws its
                        // own from nextProcessSeed.
                        step.seed = seed ? *seed : nextProcessSeed();
                        own.steps = {step};
                    }
                    QString error;
                    const QImage result = replayOn(own, baseDir, input, &error,
                                                   [&](int, int percent) { progress.effect(name, percent); });
                    if (result.isNull()) {
                        item.failure = error;
                    } else if (!saveImageFile(result, item.output, &error)) {
                        item.failure = QStringLiteral("cannot be saved: ") + error;
                    }
                }
            }
            // Every item reports here once, whatever its outcome, so the done count reaches the
            // total.
            progress.fileDone(item);
        }
    };
    std::vector<std::thread> workers;
    // jobs - 1 extra threads are started and the calling thread works too, making jobs workers in
    // all; with jobs 1 none are started.
    for (int j = 1; j < jobs; ++j)
        workers.emplace_back(work);
    work();
    // All workers are joined before the bar is closed and the failures are counted.
    for (std::thread& t : workers)
        t.join();
    progress.finish();

    int failed = 0;
    for (const BatchItem& item : items)
        failed += item.failure.isEmpty() ? 0 : 1;
    // The summary goes to stderr even when nothing failed; the "at once" figure is jobs after
    // capping at the file count.
    std::fprintf(stderr, "%d of %d files done, %d failed (%d at once).\n", int(items.size()) - failed,
                 int(items.size()), failed, jobs);
    if (failed == 0) return Success;
    printErr(QStringLiteral("Failed:"));
    for (const BatchItem& item : items)
        if (!item.failure.isEmpty()) printErr(QStringLiteral("  %1: %2").arg(item.input, item.failure));
    return Failure;
}

} // namespace

// run and batch both go through replayOn; run handles one file, and batch handles many.
const Command kRunCommand{"run", R"(  pictavo-cli run --recipe FILE [--progress] INPUT OUTPUT
      Replays the recipe FILE (saved by the window's "Save recipe...") on INPUT and saves
      OUTPUT: every step with the values, seeds and band counts it was made with, so the
      same input gives the same pixels on any machine. Crops, text positions and sizes
      and resizes are relative to the picture, so a recipe fits photos of other sizes.
      Picture files a step names are looked up beside the recipe.

)",
                          run};
const Command kBatchCommand{
    "batch", R"(  pictavo-cli batch (--recipe FILE | --effect N [--params P1,...,P5] [--seed S])
                    --out DIR [--format jpg|png|webp] [--jobs J] INPUT...
      Processes every INPUT with the recipe (or the effect) and writes DIR/NAME.EXT, NAME
      being the input's name without its extension (a repeated name gets -2, -3, ...) and
      EXT the --format (default: the input's own, png for other formats). J files are
      processed at once (1..64; default: the cores, fewer when the free memory would not
      hold that many of the largest input). An output that would replace an input is
      refused; a file that fails is reported and the others go on. Progress goes to
      stderr; at the end the failed files are listed and the exit status is 1.

)",
    batch};

} // namespace pictavo::cli
