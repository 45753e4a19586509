/*
 * Shared helpers of the command-line commands: stderr messages, range-checked option parsers that
 * return an error text, and the load, work and save path of picture commands. Each parser writes
 * its output only on success, so a default set before parsing survives a bad value. pictureCommand
 * first passes the options to the caller's parser and calls it once more with an empty option to
 * check what is required. It then checks the output name, decodes the input, runs the caller's
 * work and saves the result.
 */
#include "cli/cli_common.h"

#include "core/allocation_watch.h"
#include "engine/repository.h"
#include "io/image_io.h"

#include <cstdio>

namespace pictavo::cli {

void printErr(const QString& text) {
    // Each call prints one line in the local 8-bit encoding.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

int usageError(const QString& what) {
    printErr(QStringLiteral("pictavo-cli: %1").arg(what));
    printErr(QStringLiteral("Try 'pictavo-cli --help'."));
    return 2;
}

QString parseInt(const QString& text, const QString& option, int min, int max, int& out) {
    bool ok = false;
    // The text is parsed as a 64-bit value before the range check, so a value beyond int range
    // fails the check instead of wrapping. For example, "3000000000" with max 100 is rejected and
    // out stays unchanged.
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max)
        return QStringLiteral("%1 needs an integer from %2 to %3").arg(option).arg(min).arg(max);
    out = int(v);
    return {};
}

QString parseDouble(const QString& text, const QString& option, double min, double max, double& out) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // The negated test also rejects a NaN result, because every comparison with NaN is false.
    if (!ok || !(v >= min && v <= max))
        return QStringLiteral("%1 needs a number from %2 to %3").arg(option).arg(min).arg(max);
    out = v;
    return {};
}

QString parseSeed(const QString& text, const QString& option, std::uint32_t& out) {
    bool ok = false;
    const qulonglong s = text.trimmed().toULongLong(&ok);
    // Only 0..4294967295 passes; negative text fails toULongLong itself.
    if (!ok || s > 0xFFFFFFFFull)
        return QStringLiteral("%1 needs an integer from 0 to 4294967295").arg(option);
    out = std::uint32_t(s);
    return {};
}

QString parseSeed(const QString& text, const QString& option, std::optional<std::uint32_t>& out) {
    std::uint32_t seed = 0;
    QString error = parseSeed(text, option, seed);
    // The optional is set only on success and keeps any earlier value otherwise.
    if (error.isEmpty()) out = seed;
    return error;
}

QString parseColor(const QString& text, const QString& option, unsigned& out) {
    QString hex = text.trimmed();
    if (hex.startsWith(QLatin1Char('#'))) hex.remove(0, 1);
    // Exactly six hex digits are needed after an optional '#'. For example, "#ff8000" gives
    // 0xFFFF8000, and "fff" fails; the alpha byte is always set to opaque.
    bool ok = hex.size() == 6;
    const unsigned rgb = ok ? hex.toUInt(&ok, 16) : 0;
    if (!ok) return QStringLiteral("%1 needs a colour as #RRGGBB").arg(option);
    out = 0xFF000000u | rgb;
    return {};
}

// The output's extension is checked before any work, the input decoded (or the built-in photo
// taken), the result saved atomically with the stamps of its format. Each step prints the
// program's message on failure.
bool checkOutputName(const QString& output) {
    if (formatForFileName(output)) return true;
    printErr(QStringLiteral("Error saving image: Invalid extension"));
    return false;
}

QImage loadInput(const QString& input, bool defaultImage, const Repository* repository) {
    // Allocation failures are counted before and after decoding, so a null image is reported as
    // out of memory only when a failure happened during this load. The repository is dereferenced
    // only when defaultImage is true.
    watchAllocationFailures();
    const std::uint64_t failuresBefore = allocationFailures();
    const QImage image = defaultImage ? repository->DefaultImage.get() : decodeImageFile(input);
    if (image.isNull() && allocationFailures() != failuresBefore)
        printErr(notEnoughMemoryMessage(QStringLiteral("open the picture")));
    else if (image.isNull())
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

int pictureCommand(const QString& name, const QStringList& args, const OptionParser& parse,
                   const std::function<QImage(const QImage&)>& work) {
    QStringList positional;
    // Arguments that do not start with "--" are collected as positional, in order. The value
    // lambda consumes the next argument and advances i, so an option's value is never taken as
    // positional.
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
    // A final call with an empty option and a null value lets parse report missing required
    // options; parse must not call value in that call.
    if (const QString error = parse(QString(), nullptr); !error.isEmpty()) return usageError(error);
    if (positional.size() != 2)
        return usageError(QStringLiteral("%1 needs an INPUT and an OUTPUT file").arg(name));
    // The output name is checked before decoding, so a bad extension costs no work. It is a
    // failure (status 1), not a usage error.
    if (!checkOutputName(positional[1])) return 1;
    const QImage input = loadInput(positional[0], false, nullptr);
    if (input.isNull()) return 1;
    const QImage result = work(input);
    // A null image from work means it failed and has already printed its message.
    if (result.isNull()) return 1;
    return saveOutput(result, positional[1]);
}

} // namespace pictavo::cli
