// The commands of pictavo-cli, in the order `--help` lists them. A new command is a file of its
// own (see geometry_commands.cpp) and one line here and in cli.cpp's table.
#pragma once

#include "cli/cli_common.h"

namespace pictavo::cli {

extern const Command kEffectsCommand;
extern const Command kApplyCommand;
extern const Command kCropCommand;
extern const Command kRotateCommand;
extern const Command kResizeCommand;
extern const Command kCombineCommand;
extern const Command kPrintCommand;
extern const Command kTextureCommand;
extern const Command kFrameCommand;
extern const Command kBrushFrameCommand;
extern const Command kTextCommand;
extern const Command kResourcesCommand;
extern const Command kParamsCommand;
extern const Command kRunCommand;
extern const Command kBatchCommand;

} // namespace pictavo::cli
