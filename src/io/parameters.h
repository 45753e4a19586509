// The parameter table: five named integer values for every effect, and its text file (".ptv").
//
// The table has 10 x 20 entries indexed by effect number div 100 and mod 100 (100 is [1][0], 305
// is [3][5]); entries of no effect keep empty names and zero values.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>

namespace pictavo {

struct TParameters {
    int Value1 = 0, Value2 = 0, Value3 = 0, Value4 = 0, Value5 = 0;
    QString Name1, Name2, Name3, Name4, Name5;

    // k = 1 .. 5.
    int& value(int k);
    int value(int k) const;
    QString& name(int k);
    const QString& name(int k) const;
};

using ParameterTable = std::array<std::array<TParameters, 20>, 10>;

// The entry of an effect number, or null when the number lies outside the table.
TParameters* parametersOf(ParameterTable& table, int effectNumber);
const TParameters* parametersOf(const ParameterTable& table, int effectNumber);

// InitializeParameters (engine/effect_table.h) fills the table from an effect catalogue.

// The file's lines: three header lines, then 200 sections of twelve lines (2403 in all).
QStringList parameterFileLines(const ParameterTable& table);
// Reads lines as the loader does: sections "[Effect_c_i]", keys Name1..Name5 and Value1..Value5
// (case-sensitive); everything else is skipped. Entries read so far stay changed.
void applyParameterLines(ParameterTable& table, const QStringList& lines);

// Writes the file in UTF-8 with a byte order mark and CR LF line ends, atomically. On failure
// returns false with the reason in `error`.
bool SaveParameters(const ParameterTable& table, const QString& fileName, QString* error);
// Reads a file into the table. A missing file changes nothing and is not an error; an unreadable
// or undecodable one returns false with the reason in `error`.
bool LoadParameters(ParameterTable& table, const QString& fileName, QString* error);
// The file's bytes read into the table as LoadParameters does: false with the reason in `error` when
// they are not UTF-8 (the table is then unchanged).
bool applyParameterBytes(ParameterTable& table, const QByteArray& bytes, QString* error);

} // namespace pictavo
