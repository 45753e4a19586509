#include "cli/cli.h"

#include <QGuiApplication>

int main(int argc, char** argv) { return pictavo::runCli(argc, argv); }
