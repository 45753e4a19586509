#include "cli/cli.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {
// The command line speaks through its own messages; Qt's diagnostics (a codec complaining about a
// broken file, say) would only repeat them less clearly.
void quietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::abort();
    }
}
} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(quietQtMessages);
    // The application object makes Qt find its image format plugins (JPEG, WebP).
    QCoreApplication app(argc, argv);
    return pictavo::runCli(argc, argv);
}
