#include "cli/cli.h"
namespace pictavo {
int runCli(int, char**) { return 2; }
}
