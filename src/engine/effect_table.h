// The shape of an effect catalogue: rows of number, rendering procedure, display name, parameter
// defaults and the preparation that runs on the UI thread before the procedure. The effects module
// supplies the table (effects/effects.h); the runner, the parameter table and the command line
// receive it, so nothing below the effects knows an effect number.
#pragma once

#include "engine/effect_context.h"
#include "io/parameters.h"

#include <array>
#include <span>

#include <QString>

namespace pictavo {

class Repository;

struct EffectParameter {
    const char* name; // label shown above the track bar; "unused" where the effect ignores it
    int value;        // default, 0..100
};

struct EffectEntry {
    int number;
    const char* name; // display name (GetEffectName)
    EffectProc proc;  // null while the effect is not built: requests for it run nothing
    std::array<EffectParameter, 5> params;
    // Runs on the UI thread before the procedure, with the repository (null: nothing to prepare).
    void (*prepare)(Repository&) = nullptr;
};

// The entry of `number` in `table`, or null.
const EffectEntry* findEffect(std::span<const EffectEntry> table, int number);

// The busy-slot number of the brushstroke frame tool, which holds the slot like a full run.
constexpr int kBrushstrokesFrameNumber = 900;
// The busy-slot number of a recipe being applied in the window.
constexpr int kRecipeBusyNumber = 901;

// The name of `number` in `table`; "Brushstrokes Frame" for the brushstroke frame's busy-slot
// number; "Unknown Effect" for anything else.
QString effectDisplayName(std::span<const EffectEntry> table, int number);

// Fills the entry of every effect of `table` with its default names and values; other entries are
// not touched.
void InitializeParameters(ParameterTable& parameters, std::span<const EffectEntry> table);

} // namespace pictavo
