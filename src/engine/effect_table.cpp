/*
 * Finds an effect's row by a linear scan (first match wins), names busy-slot numbers, including
 * the two tool numbers that have no row, and copies each row's five parameter labels and defaults
 * into the parameter table.
 */
#include "engine/effect_table.h"

namespace pictavo {

const EffectEntry* findEffect(std::span<const EffectEntry> table, int number) {
    for (const EffectEntry& e : table)
        if (e.number == number) return &e;
    return nullptr;
}

QString effectDisplayName(std::span<const EffectEntry> table, int number) {
    // The tool numbers are checked before the table, so they win even over a row with the same
    // number.
    if (number == kBrushstrokesFrameNumber) return QStringLiteral("Brushstrokes Frame");
    if (number == kRecipeBusyNumber) return QStringLiteral("Recipe");
    if (const EffectEntry* e = findEffect(table, number)) return QString::fromUtf8(e->name);
    return QStringLiteral("Unknown Effect");
}

void InitializeParameters(ParameterTable& parameters, std::span<const EffectEntry> table) {
    for (const EffectEntry& e : table) {
        TParameters* entry = parametersOf(parameters, e.number);
        if (!entry) continue;
        // The parameter table counts from 1 to 5, while a row's params array counts from 0.
        for (int k = 1; k <= 5; ++k) {
            entry->name(k) = QString::fromUtf8(e.params[k - 1].name);
            entry->value(k) = e.params[k - 1].value;
        }
    }
}

} // namespace pictavo
