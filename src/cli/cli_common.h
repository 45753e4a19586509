// What the commands of pictavo-cli share: their messages, the options' number checks, and the
// input and output side of every picture command (decoding, the output's format, the stamps and
// the atomic write), so each command only says what it does to the pixels.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace pictavo {

class Repository;

namespace cli {

// A command of the program: `pictavo-cli NAME ...`. `usage` is its part of `--help` (indented
// lines ending in a newline); `run` gets the arguments after the name and returns the exit status.
struct Command {
    const char* name;
    const char* usage;
    int (*run)(const QStringList& args);
};

// Exit status: 0 on success, 1 when the work failed, 2 for a usage error.
enum ExitStatus { Success = 0, Failure = 1, UsageError = 2 };

void printErr(const QString& text);
// Prints "pictavo-cli: WHAT" and the hint to read --help; returns UsageError.
int usageError(const QString& what);

// Number options. Each returns an empty text when `text` is a number in [min, max] (written to
// `out`), else the usage error naming `option` and its range.
QString parseInt(const QString& text, const QString& option, int min, int max, int& out);
QString parseDouble(const QString& text, const QString& option, double min, double max, double& out);
QString parseSeed(const QString& text, const QString& option, std::uint32_t& out);
QString parseSeed(const QString& text, const QString& option, std::optional<std::uint32_t>& out);
// "#RRGGBB" (or "RRGGBB"): the colour's 0xFFRRGGBB.
QString parseColor(const QString& text, const QString& option, unsigned& out);

// The input and output side every picture command shares with "apply".
bool checkOutputName(const QString& output); // a known extension, else the message
QImage loadInput(const QString& input, bool defaultImage, const Repository* repository);
int saveOutput(const QImage& image, const QString& output); // the exit status

// Reads one option: `option` is "--name" (an empty text after the last one, to check what is
// missing); `value` takes the option's value from the arguments, false when none is left.
// Returns a usage error text, empty when fine.
using OptionParser =
    std::function<QString(const QString& option, const std::function<bool(QString&)>& value)>;

// A command of the shape `NAME [options] INPUT OUTPUT`: `parse` reads the options, `work` turns
// the decoded input into the output (printing its message and returning a null image when it
// cannot). Everything else is shared with "apply".
int pictureCommand(const QString& name, const QStringList& args, const OptionParser& parse,
                   const std::function<QImage(const QImage&)>& work);

} // namespace cli
} // namespace pictavo
