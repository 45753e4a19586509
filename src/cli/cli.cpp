/*
 * Entry point of pictavo-cli. It turns argv into a list of arguments and answers the help words
 * itself. Any other first argument is looked up by name in the fixed command table, whose order is
 * also the order of --help.
 */
#include "cli/cli.h"
#include "core/version.h"

#include "cli/commands.h"

#include <cstdio>

namespace pictavo {

namespace {

using namespace cli;

// The order of `--help`.
const Command* const kCommands[] = {
    // clang-format off
    &kEffectsCommand,
    &kApplyCommand,
    &kRunCommand,
    &kBatchCommand,
    &kCropCommand,
    &kRotateCommand,
    &kResizeCommand,
    &kCombineCommand,
    &kTextureCommand,
    &kFrameCommand,
    &kBrushFrameCommand,
    &kTextCommand,
    &kPrintCommand,
    &kResourcesCommand,
    &kParamsCommand,
    // clang-format on
};

void printHelp() {
    // Each command's usage block is printed in table order, followed by the shared notes and the
    // exit-status text.
    std::printf("pictavo-cli %s: Pictavo's command line.\n\nUsage:\n", kPictavoVersion);
    for (const Command* command : kCommands)
        std::fputs(command->usage, stdout);
    std::fputs(R"(  The picture commands read and write files as "apply" does (formats, 300 dpi stamps,
  atomic OUTPUT, messages and exit status).

  pictavo-cli --help
      This text.

Exit status: 0 on success, 1 when the work failed, 2 for a usage error.
)",
               stdout);
}

} // namespace

int runCli(int argc, char** argv) {
    QStringList args;
    // argv[0] is skipped, and each argument is decoded from the local 8-bit encoding.
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Running with no arguments at all is a usage error (exit status 2).
    if (args.isEmpty()) return usageError(QStringLiteral("missing command"));
    const QString name = args.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        printHelp();
        return Success;
    }
    for (const Command* command : kCommands)
        if (name == QLatin1String(command->name)) return command->run(args);
    return usageError(QStringLiteral("unknown command '%1'").arg(name));
}

} // namespace pictavo
