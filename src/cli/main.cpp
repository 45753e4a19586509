#include "cli/cli.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    // The application object makes Qt find its image format plugins (JPEG, WebP).
    QCoreApplication app(argc, argv);
    return pictavo::runCli(argc, argv);
}
