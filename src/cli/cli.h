/*
 * Declares runCli, which takes main's argc and argv and returns the exit status.
 */
#pragma once
namespace pictavo {
int runCli(int argc, char** argv);
}
