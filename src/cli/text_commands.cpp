// The text command: one line of text drawn into the picture as the window's text tool commits it.
#include "cli/cli_common.h"
#include "cli/commands.h"

#include "tools/text.h"

#include <optional>

namespace pictavo::cli {

namespace {

// Positions may lie off the picture (the text is clipped), within a generous bound.
constexpr double kMaxTextCoordinate = 1e6;

// Collects the options into the text, its position and a TextStyle through the parse callback,
// then draws in the picture callback. The two optionals stay empty until --text and --at are seen.
// The parse callback treats an empty option as the end of the options and refuses to go on without
// both, which is what lets the picture callback dereference *line and *at.
int text(const QStringList& args) {
    std::optional<QString> line;
    std::optional<QPointF> at;
    TextStyle style;
    style.shadow = false; // the window's switch starts on; here the shadow is asked for
    auto parse = [&](const QString& option, const std::function<bool(QString&)>& value) -> QString {
        QString v;
        // An empty option marks the end of the options. Here the two required values are checked,
        // --text first.
        if (option.isEmpty()) {
            if (!line) return QStringLiteral("text needs --text STRING");
            if (!at) return QStringLiteral("text needs --at X,Y");
            return {};
        }
        if (option == QLatin1String("--bold")) {
            style.bold = true;
        } else if (option == QLatin1String("--italic")) {
            style.italic = true;
        } else if (option == QLatin1String("--shadow")) {
            style.shadow = true;
        } else if (option == QLatin1String("--text")) {
            if (!value(v)) return QStringLiteral("--text needs a string");
            // A string of only spaces is refused. A string that is not blank is stored untrimmed,
            // so its leading and trailing spaces are drawn.
            if (v.trimmed().isEmpty()) return QStringLiteral("--text needs a string that is not blank");
            line = v;
        } else if (option == QLatin1String("--at")) {
            const QString usage = QStringLiteral("--at needs X,Y: two numbers (picture pixels, the left end "
                                                 "of the baseline)");
            if (!value(v)) return usage;
            // There must be exactly one comma: "10,20" gives two parts, while "10" or "1,2,3"
            // gives the usage message.
            const QStringList parts = v.split(QLatin1Char(','));
            if (parts.size() != 2) return usage;
            double xy[2];
            for (int k = 0; k < 2; ++k) {
                // Each coordinate must lie within plus or minus kMaxTextCoordinate. The first bad
                // one returns its error and leaves at unset.
                const QString error = parseDouble(parts[k], QStringLiteral("--at"), -kMaxTextCoordinate,
                                                  kMaxTextCoordinate, xy[k]);
                if (!error.isEmpty()) return error;
            }
            at = QPointF(xy[0], xy[1]);
        } else if (option == QLatin1String("--font")) {
            if (!value(v)) return QStringLiteral("--font needs a family name");
            // The family is stored as given and only checked when drawing, through
            // resolveTextFamily.
            style.family = v;
        } else if (option == QLatin1String("--size")) {
            if (!value(v)) return QStringLiteral("--size needs a number");
            // The size goes straight into style.size, bounded by kMinTextBoxSize and
            // kMaxDragTextSize. parseDouble's message, empty on success, is the callback's answer.
            return parseDouble(v, option, kMinTextBoxSize, kMaxDragTextSize, style.size);
        } else if (option == QLatin1String("--color")) {
            unsigned argb = 0;
            if (!value(v)) return QStringLiteral("--color needs a colour as #RRGGBB");
            const QString error = parseColor(v, option, argb);
            if (!error.isEmpty()) return error;
            // parseColor yields an ARGB value, and fromRgba keeps whatever alpha it holds.
            style.color = QColor::fromRgba(argb);
        } else {
            return QStringLiteral("unknown option '%1'").arg(option);
        }
        return {};
    };
    return pictureCommand(QStringLiteral("text"), args, parse, [&](const QImage& input) {
        bool fellBack = false;
        // fellBack reports that the asked-for family was not found. The warning names both the
        // family asked for (trimmed) and the family used.
        const QString family = resolveTextFamily(style.family, &fellBack);
        if (fellBack)
            printErr(QStringLiteral("pictavo-cli: warning: no font family '%1' is installed; using '%2'")
                         .arg(style.family.trimmed(), family));
        QString error;
        // A null result means RasterizeText refused. Its error is printed and the null image goes
        // back to pictureCommand.
        const QImage result = RasterizeText(input, style, *line, *at, &error);
        if (result.isNull()) printErr(error);
        return result;
    });
}

} // namespace

// The command's name, its usage text and its handler, in one record.
const Command kTextCommand{
    "text", R"(  pictavo-cli text --text STRING --at X,Y [--font FAMILY] [--size N] [--color #RRGGBB]
                   [--bold] [--italic] [--shadow] INPUT OUTPUT
      Draws one line of text as the window's text tool applies it: the left end of its
      baseline at (X, Y) picture pixels, clipped to the picture. --size is the font size in
      picture pixels (4..500, default 24), --color an opaque colour (default white at 75 %
      opacity), --shadow the drop shadow (black at 75 %, 5 pixels right and down, blur 3).
      The family defaults to Inter; an unknown family falls back to it with a warning.

)",
    text};

} // namespace pictavo::cli
