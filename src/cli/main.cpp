#include "cli/cli.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    // Drawing text needs the font database, which only a GUI application has; the offscreen
    // platform gives it without a display. Recipes may draw text too. The other commands keep the
    // lighter application.
    if (argc > 1 && (std::strcmp(argv[1], "text") == 0 || std::strcmp(argv[1], "run") == 0 ||
                     std::strcmp(argv[1], "batch") == 0)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return pictavo::runCli(argc, argv);
    }
    // The application object makes Qt find its image format plugins (JPEG, WebP).
    QCoreApplication app(argc, argv);
    return pictavo::runCli(argc, argv);
}
