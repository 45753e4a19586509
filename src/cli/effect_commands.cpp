// The effect commands: the list of effects, running one over a picture, the built-in resources
// and the parameter files.
#include "cli/cli_common.h"
#include "cli/commands.h"

#include "core/allocation_watch.h"
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/replay_recorder.h"
#include "engine/repository.h"
#include "io/parameters.h"
#include "tools/manual_brush.h"

#include <QFileInfo>

#include <array>
#include <cstdio>
#include <optional>

namespace pictavo::cli {

namespace {

// Each line holds the number, the name left-aligned in 24 columns, and each default parameter
// right-aligned in 3 columns. The command takes no arguments.
int listEffects(const QStringList& args) {
    if (!args.isEmpty()) return usageError(QStringLiteral("effects takes no arguments"));
    for (const EffectEntry& e : builtInEffects()) {
        QString line = QStringLiteral("%1  %2").arg(e.number).arg(QString::fromUtf8(e.name), -24);
        for (const EffectParameter& p : e.params)
            line += QStringLiteral(" %1").arg(p.value, 3);
        std::printf("%s\n", line.toUtf8().constData());
    }
    return 0;
}

// This flag is shared by every drawProgress call, so the "done" line prints only once even when
// the end is signalled more than once.
bool progressClosed = false;

void drawProgress(int value) {
    // Any value outside 0..100 closes the bar; apply passes 101 after the run. A later value in
    // range reopens it.
    if (value < 0 || value > 100) {
        if (!progressClosed) std::fprintf(stderr, "\r[%s] done\n", QByteArray(40, '#').constData());
        progressClosed = true;
        return;
    }
    progressClosed = false;
    // The bar is 40 characters wide: 55% fills 55*40/100 = 22 with '#' and leaves 18 blanks. The
    // leading \r redraws the same line, and no newline is written until done.
    const int filled = value * 40 / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", QByteArray(filled, '#').constData(),
                 QByteArray(40 - filled, ' ').constData(), value);
    std::fflush(stderr);
}

// The defaults mean "not given": effect -1 means missing, unset params means the effect's
// defaults, unset seed means no fixed seed, and unset opacity means 100.
struct ApplyOptions {
    int effect = -1;
    std::optional<std::array<int, 5>> params;
    QString paramsFile;
    std::optional<std::uint32_t> seed;
    bool keepBackground = false;
    bool progress = false;
    bool defaultImage = false;
    QStringList brushes;
    QString mask;
    std::optional<int> opacity; // percent
    QString input, output;
    QString replay; // the painting replay's file, empty: none
};

// Parses the arguments after "apply"; returns an error text, empty when they are fine.
QString parseApply(const QStringList& args, ApplyOptions& o) {
    QStringList positional;
    // Options are matched here directly rather than through pictureCommand. The value lambda
    // advances i past the value it takes.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--effect")) {
            if (!value(v)) return QStringLiteral("--effect needs a number");
            if (QString e = parseInt(v, a, 0, 999, o.effect); !e.isEmpty()) return e;
        } else if (a == QLatin1String("--params")) {
            if (!value(v)) return QStringLiteral("--params needs five comma-separated integers");
            // Exactly five comma-separated parts are needed, each 0..100. parseInt trims, so "10,
            // 20, 30, 40, 50" is accepted and "1,2,3,4" is not.
            const QStringList parts = v.split(QLatin1Char(','));
            if (parts.size() != 5) return QStringLiteral("--params needs five comma-separated integers");
            std::array<int, 5> p{};
            for (int k = 0; k < 5; ++k)
                if (!parseInt(parts[k], a, 0, 100, p[k]).isEmpty())
                    return QStringLiteral("--params needs five integers from 0 to 100; '%1' is not one")
                        .arg(parts[k]);
            // params is set only after all five parts have parsed.
            o.params = p;
        } else if (a == QLatin1String("--params-file")) {
            if (!value(o.paramsFile)) return QStringLiteral("--params-file needs a file name");
        } else if (a == QLatin1String("--seed")) {
            if (!value(v)) return QStringLiteral("--seed needs a number");
            if (QString e = parseSeed(v, a, o.seed); !e.isEmpty()) return e;
        } else if (a == QLatin1String("--keep-background")) {
            o.keepBackground = true;
        } else if (a == QLatin1String("--progress")) {
            o.progress = true;
        } else if (a == QLatin1String("--default-image")) {
            o.defaultImage = true;
        } else if (a == QLatin1String("--mask")) {
            if (!value(o.mask)) return QStringLiteral("--mask needs a file name");
        } else if (a == QLatin1String("--opacity")) {
            // The local 100 is only a parse target; o.opacity is set only on success.
            int opacity = 100;
            if (!value(v)) return QStringLiteral("--opacity needs a number");
            if (QString e = parseInt(v, a, 0, 100, opacity); !e.isEmpty()) return e;
            o.opacity = opacity;
        } else if (a == QLatin1String("--brushes")) {
            if (!value(v)) return QStringLiteral("--brushes needs a file name");
            // --brushes can be repeated, and the files are collected in the order given.
            o.brushes << v;
        } else if (a == QLatin1String("--replay")) {
            // A missing value, or one not ending in .webp (in any case), fails.
            if (!value(o.replay) || !o.replay.endsWith(QLatin1String(".webp"), Qt::CaseInsensitive))
                return QStringLiteral("--replay needs a file name ending in .webp");
        } else if (a.startsWith(QLatin1String("--"))) {
            return QStringLiteral("unknown option '%1'").arg(a);
        } else {
            positional << a;
        }
    }
    // These checks run after the loop, so the order of the options never matters.
    if (o.effect < 0) return QStringLiteral("apply needs --effect N");
    if (o.params && !o.paramsFile.isEmpty())
        return QStringLiteral("give --params or --params-file, not both");
    if (o.opacity && o.mask.isEmpty()) return QStringLiteral("--opacity needs --mask");
    // With --default-image, the single positional argument is OUTPUT and input stays empty.
    if (o.defaultImage) {
        if (positional.size() != 1) return QStringLiteral("apply --default-image needs just an OUTPUT file");
        o.output = positional[0];
        return {};
    }
    if (positional.size() != 2) return QStringLiteral("apply needs an INPUT and an OUTPUT file");
    o.input = positional[0];
    o.output = positional[1];
    return {};
}

// The effect painted in through a mask, as one stroke of the manual brush covering the mask does:
// rendered on the mask's bounds plus the brush's margin, blended at the mask's strength x opacity.
int applyThroughMask(HeadlessHost& host, const QImage& input, const QImage& mask, const ApplyOptions& o,
                     const std::array<int, 5>& p) {
    MaskedEffectResult painted;
    {
        EffectRunner runner(host, builtInEffects());
        runner.setFixedSeed(o.seed);
        // As in the window while the brush is open: no intermediate pictures.
        runner.setManualBrushOpen(true);
        // Opacity percent becomes a fraction, 100 when not given: 40 gives 0.4.
        const MaskedEffectSettings settings{o.effect, p, o.opacity.value_or(100) / 100.0f, {}};
        painted = paintEffectThroughMask(runner, input, input, mask, QRectF(GetMaskBounds(mask)), settings);
    }
    for (const QString& message : host.messages())
        printErr(message);
    // The progress bar is closed before any save message is printed.
    if (o.progress) drawProgress(101);
    switch (painted.status) {
    case MaskedEffectStatus::OutOfMemory:
        printErr(notEnoughMemoryMessage(QStringLiteral("apply the effect")));
        return 1;
    case MaskedEffectStatus::NothingToDo:
        printErr(QStringLiteral("The mask is black everywhere: the picture is saved as it was."));
        // A black mask still saves the unchanged input, and the command's status is the save's
        // status.
        return saveOutput(input, o.output);
    case MaskedEffectStatus::Painted:
        break;
    }
    return saveOutput(painted.result, o.output);
}

int apply(const QStringList& args) {
    ApplyOptions o;
    if (const QString error = parseApply(args, o); !error.isEmpty()) return usageError(error);

    // An effect number missing from the table is a usage error (2). A known effect without a
    // procedure is a failure (1).
    const EffectEntry* entry = findEffect(builtInEffects(), o.effect);
    if (!entry)
        return usageError(QStringLiteral("there is no effect %1 (see 'pictavo-cli effects')").arg(o.effect));
    if (!entry->proc) {
        printErr(QStringLiteral("Effect %1 (\"%2\") is not available yet.")
                     .arg(o.effect)
                     .arg(QString::fromUtf8(entry->name)));
        return 1;
    }
    // Refuse an unknown extension before any work is done.
    if (!checkOutputName(o.output)) return 1;
    // Each run gets its own built-in repository. Custom brushes are loaded only after the input
    // has decoded.
    Repository repository = Repository::builtIn();
    const QImage input = loadInput(o.input, o.defaultImage, &repository);
    if (input.isNull()) return 1;
    if (!o.brushes.isEmpty()) {
        QString error;
        const int count = repository.LoadBrushesToRepository(o.brushes, &error);
        if (count <= 0) {
            // A negative count comes with an error text; a count of zero gets a general message.
            printErr(count < 0 ? error : QStringLiteral("Error loading custom brushes"));
            return 1;
        }
        repository.GlobalBrushCount = count;
        repository.CustomBrushesOn = true;
    }

    std::array<int, 5> p{};
    // The values come from --params when given, else from the effect's defaults. A parameter file
    // then replaces all five; parsing has already ruled out giving both.
    for (int k = 0; k < 5; ++k)
        p[k] = o.params ? (*o.params)[k] : entry->params[k].value;
    if (!o.paramsFile.isEmpty()) {
        ParameterTable table;
        InitializeParameters(table, builtInEffects());
        QString error;
        // The existence check comes first, so a missing file is reported as "no such file" and
        // LoadParameters never runs for it.
        if (!QFileInfo::exists(o.paramsFile) || !LoadParameters(table, o.paramsFile, &error)) {
            printErr(QStringLiteral("Error loading parameters: ") +
                     (error.isEmpty() ? QStringLiteral("no such file: ") + o.paramsFile : error));
            return 1;
        }
        for (int k = 0; k < 5; ++k)
            p[k] = parametersOf(table, o.effect)->value(k + 1);
    }

    QImage mask;
    if (!o.mask.isEmpty()) {
        const QImage picture = loadInput(o.mask, false, nullptr);
        if (picture.isNull()) return 1;
        // The mask must be exactly the input's size; there is no scaling.
        if (picture.size() != input.size()) {
            printErr(QStringLiteral("The mask is %1 x %2 pixels but the picture is %3 x %4; they must have "
                                    "the same size.")
                         .arg(picture.width())
                         .arg(picture.height())
                         .arg(input.width())
                         .arg(input.height()));
            return 1;
        }
        // A null result from the conversion is taken as out of memory.
        mask = maskFromGreyscale(picture);
        if (mask.isNull()) {
            printErr(notEnoughMemoryMessage(QStringLiteral("apply the effect")));
            return 1;
        }
    }

    HeadlessHost host;
    host.setRepository(&repository);
    host.setEraseBackground(!o.keepBackground);
    host.load(input);
    // The progress listener is installed only with --progress.
    if (o.progress) host.setProgressListener(drawProgress);

    // The mask path branches off here and never records a replay, even when --replay was given.
    if (!mask.isNull()) return applyThroughMask(host, input, mask, o, p);

    QImage result;
    ReplayRecorder replay;
    {
        EffectRunner runner(host, builtInEffects());
        runner.setFixedSeed(o.seed);
        if (!o.replay.isEmpty()) runner.setRunListener(&replay);
        runner.ProcessEffect(o.effect, p[0], p[1], p[2], p[3], p[4], false);
        // waitForIdle blocks until the effect has finished, and the results are read only after
        // the runner has been destroyed.
        runner.waitForIdle();
    }
    for (const QString& message : host.messages())
        printErr(message);
    // Success is judged by whether the host stored any picture, not by whether messages appeared.
    if (host.historySaves() == 0) {
        // The runner has said why (not enough memory, say); otherwise say that nothing came.
        if (host.messages().isEmpty()) printErr(QStringLiteral("The effect produced no picture."));
        return 1;
    }
    result = host.displayedImage();
    if (o.progress) drawProgress(101);

    const int status = saveOutput(result, o.output);
    // The replay is written only when it was asked for and the picture was saved.
    if (status != Success || o.replay.isEmpty()) return status;
    // The picture is saved whatever becomes of the replay; a replay that was asked for and not
    // written still fails the command.
    QString error;
    if (!replay.save(o.replay, &error)) {
        printErr(QStringLiteral("Error saving replay: %1 (%2); the picture was saved").arg(error, o.replay));
        return Failure;
    }
    return Success;
}

int resources(const QStringList& args) {
    // --list is accepted only as the sole argument.
    if (args.size() == 1 && args[0] == QLatin1String("--list")) {
        const Repository repository = Repository::builtIn();
        for (const NamedImage& t : repository.TextureList)
            std::printf("texture  %s\n", t.name.toUtf8().constData());
        for (const NamedImage& f : repository.FrameList)
            std::printf("frame    %s\n", f.name.toUtf8().constData());
        return 0;
    }
    // Export needs exactly --export and a directory.
    if (args.size() != 2 || args[0] != QLatin1String("--export"))
        return usageError(QStringLiteral("resources needs --list or --export DIR"));
    QString error;
    if (!exportBuiltInResources(args[1], &error)) {
        printErr(error);
        return 1;
    }
    return 0;
}

int params(const QStringList& args) {
    if (args.size() != 2 || (args[0] != QLatin1String("--write") && args[0] != QLatin1String("--read")))
        return usageError(QStringLiteral("params needs --write FILE or --read FILE"));
    ParameterTable table;
    InitializeParameters(table, builtInEffects());
    QString error;
    // --write saves the untouched default table; --read loads the file over the defaults.
    if (args[0] == QLatin1String("--write")) {
        if (!SaveParameters(table, args[1], &error)) {
            printErr(QStringLiteral("Error saving parameters: ") + error);
            return 1;
        }
        return 0;
    }
    if (!QFileInfo::exists(args[1]) || !LoadParameters(table, args[1], &error)) {
        printErr(QStringLiteral("Error loading parameters: ") +
                 (error.isEmpty() ? QStringLiteral("no such file: ") + args[1] : error));
        return 1;
    }
    // Numbers 0..999 are scanned. An entry prints when it is a built-in effect or has any
    // non-empty name or non-zero value, so an entry with all names empty and all values 0 that is
    // not an effect is skipped.
    for (int number = 0; number < 1000; ++number) {
        const TParameters* entry = parametersOf(table, number);
        if (!entry) continue;
        bool used = findEffect(builtInEffects(), number) != nullptr;
        for (int k = 1; k <= 5; ++k)
            used = used || !entry->name(k).isEmpty() || entry->value(k) != 0;
        if (!used) continue;
        QString line = QString::number(number);
        for (int k = 1; k <= 5; ++k)
            line += QStringLiteral(" %1=%2").arg(entry->name(k)).arg(entry->value(k));
        std::printf("%s\n", line.toUtf8().constData());
    }
    return 0;
}

} // namespace

// Each Command pairs the name runCli matches, its --help block (indented two spaces and ending in
// a blank line) and its run function.
const Command kEffectsCommand{"effects", R"(  pictavo-cli effects
      One line per effect: its number, its name and its five default parameter values.

)",
                              listEffects};
const Command kApplyCommand{
    "apply", R"(  pictavo-cli apply --effect N [--params P1,P2,P3,P4,P5 | --params-file F] [--seed S]
                    [--keep-background] [--brushes FILE]... [--mask MASK [--opacity O]]
                    [--progress] [--replay FILE.webp] (INPUT | --default-image) OUTPUT
      Decodes INPUT (or takes the built-in photo), runs effect N on the whole picture and
      saves OUTPUT.
        --effect N         the effect number (see "effects")
        --params ...       five integers 0..100; without it the effect's defaults apply
        --params-file F    takes the effect's values from the parameter file F (.ptv)
        --seed S           fixes every random sequence of the run (a 32-bit unsigned
                           integer), so the same command gives the same picture
        --keep-background  paint over the input instead of a cleared canvas
                           (the "Erase background" switch off)
        --brushes FILE     composes a custom brush sheet from PNG pictures and ZIP archives
                           of PNG pictures for this run, as "Load custom brushes" does;
                           repeat the option for several files
        --mask MASK        paints the effect in only where the greyscale picture MASK (the
                           input's size) is light, as one stroke of the manual brush: white
                           gives the full effect, black leaves the input, grey blends; the
                           effect is computed on the mask's bounds plus a small margin
        --opacity O        the strength of the painted effect in percent, 0..100 (100);
                           only with --mask
        --default-image    uses the built-in photo as the input
        --progress         draws a progress bar on stderr
        --replay FILE.webp also writes an animated WebP of the painting: the pictures the
                           effect shows on its way (at most 149, evenly spread) and the
                           result, fitted within 1080 x 1080, 100 ms each, the result held
                           2 s. If FILE cannot be written, OUTPUT is still saved and the
                           exit status is 1.
      OUTPUT's extension chooses the encoder: .jpg/.jpeg (JPEG), .png, .webp; quality 80.
      .jpg files get a 300 dpi Exif block and .png files a 300 dpi pHYs chunk. OUTPUT is
      written atomically: a failed run leaves no partial file and an existing file intact.

)",
    apply};
const Command kResourcesCommand{"resources", R"(  pictavo-cli resources --list
      One line per built-in texture and frame: "texture" or "frame" and its name, as
      texture --name and frame --name take it.
  pictavo-cli resources --export DIR
      Writes every built-in picture (textures, brush sheets, frames, photo) as PNG into DIR.

)",
                                resources};
const Command kParamsCommand{"params", R"(  pictavo-cli params --write FILE
      Writes the default parameter table as a parameter file (.ptv).
  pictavo-cli params --read FILE
      Loads a parameter file over the default table and prints the table: one line per
      effect entry, its number and then Name=Value pairs.

)",
                             params};

} // namespace pictavo::cli
