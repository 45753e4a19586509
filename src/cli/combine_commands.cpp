// The combine command: a second picture blended over the input, as the window's combine panel does.
#include "cli/cli_common.h"
#include "cli/commands.h"

#include "tools/combine.h"

namespace pictavo::cli {

namespace {

// The parse lambda fills withName, amount and mode by reference, and the work lambda reads them
// later. This works because pictureCommand finishes all parsing before it calls work.
int combine(const QStringList& args) {
    QString withName;
    int amount = 50; // percent, as the panel's track bar
    CombineMode mode = CombineMode::Normal;
    auto parse = [&](const QString& option, const std::function<bool(QString&)>& value) -> QString {
        QString v;
        // The empty-option call is the final check, and --with is the only option it requires.
        if (option.isEmpty())
            return withName.isEmpty() ? QStringLiteral("combine needs --with PICTURE") : QString();
        if (option == QLatin1String("--with")) {
            if (!value(v) || v.isEmpty()) return QStringLiteral("--with needs a picture file");
            withName = v;
        } else if (option == QLatin1String("--amount")) {
            // A missing value becomes empty text, which parseInt rejects with the range message.
            if (!value(v)) v.clear();
            return parseInt(v, option, 0, 100, amount);
        } else if (option == QLatin1String("--mode")) {
            const QString usage = QStringLiteral("--mode needs normal, multiply, darken or lighten");
            if (!value(v)) return usage;
            const auto m = combineModeFromName(v);
            if (!m) return usage;
            mode = *m;
        } else {
            return QStringLiteral("unknown option '%1'").arg(option);
        }
        return {};
    };
    return pictureCommand(QStringLiteral("combine"), args, parse, [&](const QImage& input) {
        // The second picture is decoded only inside work, after the output name and the input have
        // passed. A failure has already printed loadInput's message and gives exit status 1.
        const QImage blend = loadInput(withName, false, nullptr);
        if (blend.isNull()) return QImage();
        QString error;
        // The percentage becomes a fraction: the default 50 gives 0.5.
        const QImage result = CombineImages(input, blend, amount / 100.0f, mode, &error);
        // CombineImages's error text is printed only when it returns no image.
        if (result.isNull()) printErr(error);
        return result;
    });
}

} // namespace

const Command kCombineCommand{
    "combine",
    R"(  pictavo-cli combine --with PICTURE [--mode normal|multiply|darken|lighten] [--amount A] INPUT OUTPUT
      Blends PICTURE over the input at (0, 0), unscaled, with opacity A percent (0..100,
      default 50) in the given mode (default normal), as the window's "Combine images"
      panel. The output keeps the input's size; a larger PICTURE is cut to it, a smaller one
      covers the top-left part only.

)",
    combine};

} // namespace pictavo::cli
