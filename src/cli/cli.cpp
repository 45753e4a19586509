#include "cli/cli.h"

#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"
#include "io/image_io.h"
#include "io/parameters.h"
#include "tools/geometry.h"

#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <optional>

namespace pictavo {

namespace {

const char* const kHelp = R"(pictavo-cli: Pictavo's command line.

Usage:
  pictavo-cli effects
      One line per effect: its number, its name and its five default parameter values.

  pictavo-cli apply --effect N [--params P1,P2,P3,P4,P5 | --params-file F] [--seed S]
                    [--keep-background] [--brushes FILE]... [--progress]
                    (INPUT | --default-image) OUTPUT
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
        --default-image    uses the built-in photo as the input
        --progress         draws a progress bar on stderr
      OUTPUT's extension chooses the encoder: .jpg/.jpeg (JPEG), .png, .webp; quality 80.
      .jpg files get a 300 dpi Exif block and .png files a 300 dpi pHYs chunk. OUTPUT is
      written atomically: a failed run leaves no partial file and an existing file intact.

  pictavo-cli crop --rect X,Y,W,H INPUT OUTPUT
      Cuts the picture to the rectangle of W x H pixels whose top-left pixel is (X, Y); a
      rectangle reaching beyond the picture is clipped to it, one wholly outside is refused.

  pictavo-cli rotate (--left | --right) INPUT OUTPUT
      Turns the picture by exactly 90 degrees, counter-clockwise (--left) or clockwise
      (--right), pixel for pixel.

  pictavo-cli resize (--size WxH | --percent P) [--keep-aspect] INPUT OUTPUT
      Resamples the picture (Mitchell cubic) to W x H pixels, or to P percent (1..1000) of
      its size. With --keep-aspect, --size gives the largest size of the picture's aspect
      that fits in W x H, and --percent follows the width (as the window's aspect lock).
      Sides are 1..20000 pixels.

  The picture commands read and write files as "apply" does (formats, 300 dpi stamps,
  atomic OUTPUT, messages and exit status).

  pictavo-cli resources --export DIR
      Writes every built-in picture (textures, brush sheets, frames, photo) as PNG into DIR.

  pictavo-cli params --write FILE
      Writes the default parameter table as a parameter file (.ptv).
  pictavo-cli params --read FILE
      Loads a parameter file over the default table and prints the table: one line per
      effect entry, its number and then Name=Value pairs.

  pictavo-cli --help
      This text.

Exit status: 0 on success, 1 when the work failed, 2 for a usage error.
)";

void printErr(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

int usageError(const QString& what) {
    printErr(QStringLiteral("pictavo-cli: %1").arg(what));
    printErr(QStringLiteral("Try 'pictavo-cli --help'."));
    return 2;
}

int listEffects() {
    for (const EffectEntry& e : builtInEffects()) {
        QString line = QStringLiteral("%1  %2").arg(e.number).arg(QString::fromUtf8(e.name), -24);
        for (const EffectParameter& p : e.params)
            line += QStringLiteral(" %1").arg(p.value, 3);
        std::printf("%s\n", line.toUtf8().constData());
    }
    return 0;
}

bool progressClosed = false;

void drawProgress(int value) {
    if (value < 0 || value > 100) {
        if (!progressClosed) std::fprintf(stderr, "\r[%s] done\n", QByteArray(40, '#').constData());
        progressClosed = true;
        return;
    }
    progressClosed = false;
    const int filled = value * 40 / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", QByteArray(filled, '#').constData(),
                 QByteArray(40 - filled, ' ').constData(), value);
    std::fflush(stderr);
}

struct ApplyOptions {
    int effect = -1;
    std::optional<std::array<int, 5>> params;
    QString paramsFile;
    std::optional<std::uint32_t> seed;
    bool keepBackground = false;
    bool progress = false;
    bool defaultImage = false;
    QStringList brushes;
    QString input, output;
};

// Parses the arguments after "apply"; returns an error text, empty when they are fine.
QString parseApply(const QStringList& args, ApplyOptions& o) {
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--effect")) {
            bool ok = false;
            if (!value(v) || (o.effect = v.toInt(&ok), !ok)) return QStringLiteral("--effect needs a number");
        } else if (a == QLatin1String("--params")) {
            if (!value(v)) return QStringLiteral("--params needs five comma-separated integers");
            const QStringList parts = v.split(QLatin1Char(','));
            if (parts.size() != 5) return QStringLiteral("--params needs five comma-separated integers");
            std::array<int, 5> p{};
            for (int k = 0; k < 5; ++k) {
                bool ok = false;
                p[k] = parts[k].trimmed().toInt(&ok);
                if (!ok) return QStringLiteral("--params: '%1' is not an integer").arg(parts[k]);
            }
            o.params = p;
        } else if (a == QLatin1String("--params-file")) {
            if (!value(o.paramsFile)) return QStringLiteral("--params-file needs a file name");
        } else if (a == QLatin1String("--seed")) {
            bool ok = false;
            if (!value(v)) return QStringLiteral("--seed needs a number");
            const qulonglong s = v.toULongLong(&ok);
            if (!ok || s > 0xFFFFFFFFull)
                return QStringLiteral("--seed needs an integer from 0 to 4294967295");
            o.seed = std::uint32_t(s);
        } else if (a == QLatin1String("--keep-background")) {
            o.keepBackground = true;
        } else if (a == QLatin1String("--progress")) {
            o.progress = true;
        } else if (a == QLatin1String("--default-image")) {
            o.defaultImage = true;
        } else if (a == QLatin1String("--brushes")) {
            if (!value(v)) return QStringLiteral("--brushes needs a file name");
            o.brushes << v;
        } else if (a.startsWith(QLatin1String("--"))) {
            return QStringLiteral("unknown option '%1'").arg(a);
        } else {
            positional << a;
        }
    }
    if (o.effect < 0) return QStringLiteral("apply needs --effect N");
    if (o.params && !o.paramsFile.isEmpty())
        return QStringLiteral("give --params or --params-file, not both");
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

// The input and output side every picture command shares with "apply": the output's extension is
// checked before any work, the input decoded (or the built-in photo taken), the result saved
// atomically with the stamps of its format. Each step prints the program's message on failure.
bool checkOutputName(const QString& output) {
    if (formatForFileName(output)) return true;
    printErr(QStringLiteral("Error saving image: Invalid extension"));
    return false;
}

QImage loadInput(const QString& input, bool defaultImage, const Repository* repository) {
    const QImage image = defaultImage ? repository->DefaultImage.get() : decodeImageFile(input);
    if (image.isNull())
        printErr(defaultImage ? QStringLiteral("Failed to create image from the built-in photo")
                              : QStringLiteral("Failed to load image: ") + input);
    return image;
}

int saveOutput(const QImage& image, const QString& output) {
    QString error;
    if (!saveImageFile(image, output, &error)) {
        printErr(QStringLiteral("Error saving image: ") + error);
        return 1;
    }
    return 0;
}

int apply(const QStringList& args) {
    ApplyOptions o;
    if (const QString error = parseApply(args, o); !error.isEmpty()) return usageError(error);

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
    Repository repository = Repository::builtIn();
    const QImage input = loadInput(o.input, o.defaultImage, &repository);
    if (input.isNull()) return 1;
    if (!o.brushes.isEmpty()) {
        QString error;
        const int count = repository.LoadBrushesToRepository(o.brushes, &error);
        if (count <= 0) {
            printErr(count < 0 ? error : QStringLiteral("Error loading custom brushes"));
            return 1;
        }
        repository.GlobalBrushCount = count;
        repository.CustomBrushesOn = true;
    }

    std::array<int, 5> p{};
    for (int k = 0; k < 5; ++k)
        p[k] = o.params ? (*o.params)[k] : entry->params[k].value;
    if (!o.paramsFile.isEmpty()) {
        ParameterTable table;
        InitializeParameters(table, builtInEffects());
        QString error;
        if (!QFileInfo::exists(o.paramsFile) || !LoadParameters(table, o.paramsFile, &error)) {
            printErr(QStringLiteral("Error loading parameters: ") +
                     (error.isEmpty() ? QStringLiteral("no such file: ") + o.paramsFile : error));
            return 1;
        }
        for (int k = 0; k < 5; ++k)
            p[k] = parametersOf(table, o.effect)->value(k + 1);
    }

    HeadlessHost host;
    host.setRepository(&repository);
    host.setEraseBackground(!o.keepBackground);
    host.load(input);
    if (o.progress) host.setProgressListener(drawProgress);

    QImage result;
    {
        EffectRunner runner(host, builtInEffects());
        runner.setFixedSeed(o.seed);
        runner.ProcessEffect(o.effect, p[0], p[1], p[2], p[3], p[4], false);
        runner.waitForIdle();
    }
    for (const QString& message : host.messages())
        printErr(message);
    if (host.historySaves() == 0) {
        printErr(QStringLiteral("The effect produced no picture."));
        return 1;
    }
    result = host.displayedImage();
    if (o.progress) drawProgress(101);

    return saveOutput(result, o.output);
}

// A picture command: `parse` reads the options (returning a usage error text), `work` turns the
// decoded input into the output (printing its message and returning a null image when it
// cannot). Everything else is shared with "apply".
int pictureCommand(
    const QString& name, const QStringList& args,
    const std::function<QString(const QString& option, const std::function<bool(QString&)>& value)>& parse,
    const std::function<QImage(const QImage&)>& work) {
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!a.startsWith(QLatin1String("--"))) {
            positional << a;
            continue;
        }
        auto value = [&](QString& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        if (const QString error = parse(a, value); !error.isEmpty()) return usageError(error);
    }
    if (const QString error = parse(QString(), nullptr); !error.isEmpty()) return usageError(error);
    if (positional.size() != 2)
        return usageError(QStringLiteral("%1 needs an INPUT and an OUTPUT file").arg(name));
    if (!checkOutputName(positional[1])) return 1;
    const QImage input = loadInput(positional[0], false, nullptr);
    if (input.isNull()) return 1;
    const QImage result = work(input);
    if (result.isNull()) return 1;
    return saveOutput(result, positional[1]);
}

int crop(const QStringList& args) {
    std::optional<QRect> rect;
    auto parse = [&](const QString& option, const std::function<bool(QString&)>& value) -> QString {
        if (option.isEmpty()) return rect ? QString() : QStringLiteral("crop needs --rect X,Y,W,H");
        if (option != QLatin1String("--rect")) return QStringLiteral("unknown option '%1'").arg(option);
        QString v;
        const QString usage = QStringLiteral("--rect needs four integers X,Y,W,H with W and H at least 1");
        if (!value(v)) return usage;
        const QStringList parts = v.split(QLatin1Char(','));
        if (parts.size() != 4) return usage;
        int n[4];
        for (int k = 0; k < 4; ++k) {
            bool ok = false;
            n[k] = parts[k].trimmed().toInt(&ok);
            if (!ok) return usage;
        }
        if (n[2] < 1 || n[3] < 1) return usage;
        rect = QRect(n[0], n[1], n[2], n[3]);
        return {};
    };
    return pictureCommand(QStringLiteral("crop"), args, parse, [&](const QImage& input) {
        const QImage result = CropImage(input, *rect);
        if (result.isNull())
            printErr(QStringLiteral("The rectangle %1,%2,%3,%4 lies outside the %5 x %6 picture.")
                         .arg(rect->x())
                         .arg(rect->y())
                         .arg(rect->width())
                         .arg(rect->height())
                         .arg(input.width())
                         .arg(input.height()));
        return result;
    });
}

int rotate(const QStringList& args) {
    std::optional<RotateDirection> direction;
    auto parse = [&](const QString& option, const std::function<bool(QString&)>&) -> QString {
        if (option.isEmpty()) return direction ? QString() : QStringLiteral("rotate needs --left or --right");
        std::optional<RotateDirection> d;
        if (option == QLatin1String("--left"))
            d = RotateDirection::CounterClockwise;
        else if (option == QLatin1String("--right"))
            d = RotateDirection::Clockwise;
        else
            return QStringLiteral("unknown option '%1'").arg(option);
        if (direction && *direction != *d) return QStringLiteral("give --left or --right, not both");
        direction = d;
        return {};
    };
    return pictureCommand(QStringLiteral("rotate"), args, parse, [&](const QImage& input) {
        const QImage result = RotateImage90(input, *direction);
        if (result.isNull()) printErr(QStringLiteral("Not enough memory to rotate the picture."));
        return result;
    });
}

int resize(const QStringList& args) {
    std::optional<QSize> size;
    std::optional<double> percent;
    bool keepAspect = false;
    auto parse = [&](const QString& option, const std::function<bool(QString&)>& value) -> QString {
        QString v;
        if (option.isEmpty()) {
            if (size.has_value() == percent.has_value())
                return QStringLiteral("resize needs --size WxH or --percent P");
            return {};
        }
        if (option == QLatin1String("--keep-aspect")) {
            keepAspect = true;
        } else if (option == QLatin1String("--size")) {
            const QString usage = QStringLiteral("--size needs WxH, two integers from 1 to 20000");
            if (!value(v)) return usage;
            const QStringList parts = v.split(QLatin1Char('x'));
            bool okW = false, okH = false;
            if (parts.size() != 2) return usage;
            const int w = parts[0].toInt(&okW), h = parts[1].toInt(&okH);
            if (!okW || !okH || w < 1 || h < 1 || w > 20000 || h > 20000) return usage;
            size = QSize(w, h);
        } else if (option == QLatin1String("--percent")) {
            bool ok = false;
            if (!value(v)) return QStringLiteral("--percent needs a number");
            const double p = v.toDouble(&ok);
            if (!ok || !(p > 0) || p > 1000)
                return QStringLiteral("--percent needs a number above 0, at most 1000");
            percent = p;
        } else {
            return QStringLiteral("unknown option '%1'").arg(option);
        }
        return {};
    };
    return pictureCommand(QStringLiteral("resize"), args, parse, [&](const QImage& input) {
        const int w = input.width(), h = input.height();
        ResizeFigures f;
        if (size && keepAspect)
            f = fitSizeInBox(w, h, *size);
        else if (size)
            f = {size->width(), size->height()};
        else if (keepAspect)
            f = lockedSizeForPercent(w, h, *percent);
        else
            f = {clampPixelBox(w * *percent / 100), clampPixelBox(h * *percent / 100)};
        QString error;
        const QImage result = ResizeImage(input, QSize(f.width, f.height), &error);
        if (result.isNull()) printErr(error);
        return result;
    });
}

int resources(const QStringList& args) {
    if (args.size() != 2 || args[0] != QLatin1String("--export"))
        return usageError(QStringLiteral("resources needs --export DIR"));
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

int runCli(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.isEmpty()) return usageError(QStringLiteral("missing command"));
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == QLatin1String("effects")) return listEffects();
    if (command == QLatin1String("apply")) return apply(args);
    if (command == QLatin1String("params")) return params(args);
    if (command == QLatin1String("crop")) return crop(args);
    if (command == QLatin1String("rotate")) return rotate(args);
    if (command == QLatin1String("resize")) return resize(args);
    if (command == QLatin1String("resources")) return resources(args);
    return usageError(QStringLiteral("unknown command '%1'").arg(command));
}

} // namespace pictavo
