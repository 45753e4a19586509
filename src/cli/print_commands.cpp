// The print command: the page the print window would print, written to a PDF file.
#include "cli/cli_common.h"
#include "cli/commands.h"

#include "tools/print_layout.h"

#include <optional>

namespace pictavo::cli {

namespace {

// A paper by its short name, any case: "A4", "Letter", "Legal", "A3", "B5", ...
std::optional<QPageSize> paperNamed(const QString& name) {
    // Walks every page size id up to LastPageSize, skipping Custom, and returns the first whose
    // key matches the name ignoring case, so "letter" and "LETTER" both match Letter; an unmatched
    // name gives nullopt.
    for (int id = 0; id <= int(QPageSize::LastPageSize); ++id) {
        const auto size = QPageSize::PageSizeId(id);
        if (size == QPageSize::Custom) continue;
        if (QPageSize::key(size).compare(name, Qt::CaseInsensitive) == 0) return QPageSize(size);
    }
    return std::nullopt;
}

// Parses its own options. Arguments not starting with "--" are positional, a repeated option keeps
// its last value, and the first bad option ends the command with a usage error.
int print(const QStringList& args) {
    QString pdf;
    bool landscape = false;
    PrintOptions options;
    QPageSize paper(QPageSize::A4);
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!a.startsWith(QLatin1String("--"))) {
            positional << a;
            continue;
        }
        QString v;
        // Takes the next argument as the option's value, advancing i so that argument is not read
        // again as an option or a positional.
        auto value = [&] {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        QString error;
        if (a == QLatin1String("--landscape")) {
            landscape = true;
        } else if (a == QLatin1String("--pdf")) {
            // A missing or empty name is an error; pdf is still assigned, but the error ends
            // parsing at the check after the branches.
            if (!value() || v.isEmpty()) error = QStringLiteral("--pdf needs a file name");
            pdf = v;
        } else if (a == QLatin1String("--scaling")) {
            // A missing value clears v, so the checks that follow see an empty string and report
            // the option's usage.
            if (!value()) v.clear();
            if (v == QLatin1String("fit"))
                options.scaling = PrintScaling::BestFit;
            else if (v == QLatin1String("stretch"))
                options.scaling = PrintScaling::StretchToFill;
            else if (v == QLatin1String("original"))
                options.scaling = PrintScaling::OriginalSize;
            else
                error = QStringLiteral("--scaling needs fit, stretch or original");
        } else if (a == QLatin1String("--dpi")) {
            if (!value()) v.clear();
            error = parseInt(v, a, kMinImageDpi, kMaxImageDpi, options.imageDpi);
        } else if (a == QLatin1String("--margin")) {
            if (!value()) v.clear();
            error = parseInt(v, a, kMinMarginMm, kMaxMarginMm, options.marginMm);
        } else if (a == QLatin1String("--paper")) {
            // A missing value skips the lookup and falls into the same error as an unknown paper
            // name.
            const std::optional<QPageSize> named = value() ? paperNamed(v) : std::nullopt;
            if (named)
                paper = *named;
            else
                error = QStringLiteral("--paper needs a paper name such as A4, A3, Letter or Legal");
        } else {
            error = QStringLiteral("unknown option '%1'").arg(a);
        }
        if (!error.isEmpty()) return usageError(error);
    }
    // The output is checked before the inputs, and exactly one input is required; the picture is
    // loaded only once both hold.
    if (pdf.isEmpty()) return usageError(QStringLiteral("print needs --pdf OUTPUT.pdf"));
    if (positional.size() != 1) return usageError(QStringLiteral("print needs one INPUT file"));
    const QImage input = loadInput(positional[0], false, nullptr);
    if (input.isNull()) return Failure;
    // writePrintPdf gives an empty string on success and the message to print otherwise.
    if (const QString error = writePrintPdf(pdf, input, paper, landscape, options); !error.isEmpty()) {
        printErr(error);
        return Failure;
    }
    return Success;
}

} // namespace

const Command kPrintCommand{
    "print", R"(  pictavo-cli print --pdf OUTPUT.pdf [--landscape] [--scaling fit|stretch|original]
                    [--dpi D] [--margin MM] [--paper NAME] INPUT
      Prints the picture on one page of a PDF file at 300 dpi, as the print window does:
      "fit" (the default) scales it to the printable area keeping its aspect, "stretch" fills
      that area, "original" prints D image pixels per inch (10..2400, default 300) centred on
      the page. The margin is whole millimetres on every side (0..100, default 10); the paper
      is A4 unless named (A3, A5, Letter, Legal, ...). Transparent parts print white.

)",
    print};

} // namespace pictavo::cli
