// The program's look: the Fusion style in dark colours and the "Inter" font when it is available.
#pragma once

#include <QString>

#include <functional>

namespace pictavo {

// Fusion style with a dark palette, so that dialogs and message boxes match the window.
void applyDarkAppearance();

// Registers "Inter-Regular.ttf" from the program's folder when the file is there (a failure is
// reported through `showError` as "Failed to register font: " + reason) and, when the family
// "Inter" is available (registered, or installed on the system), makes it the font of the
// application and of every existing control. Returns whether "Inter" is in use.
bool ApplyInterFontToAllForms(const std::function<void(const QString&)>& showError = {});

} // namespace pictavo
