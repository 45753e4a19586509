// What each fuzz target does with one input, shared by the libFuzzer targets (fuzz_target.cpp) and
// the normal suite's replay of the committed corpora and regression inputs (tests/io).
//
// Each check feeds the bytes to a parser of outside bytes the way the program does and then tests
// what the parser promises about its result. It returns an empty string when all holds, else what
// went wrong (the fuzz target then aborts, so libFuzzer keeps the input).
#pragma once

#include <QByteArray>
#include <QString>

namespace pictavo::fuzz {

// Pictures the fuzzer may make us allocate: 4 megapixels (16 MiB of pixels) instead of the
// program's 400, so that a forged header costs milliseconds and not a gigabyte.
constexpr qint64 kFuzzMaxPixels = 4'000'000;

// decodeImageBytesWithin: decode, Exif orientation, colour profile to sRGB, premultiply.
QString checkPicture(const QByteArray& bytes);
// forEachPngEntryInBytes, then decodeBrushPicture on every entry it hands out.
QString checkBrushArchive(const QByteArray& bytes);
// applyParameterBytes, then the table written and read back.
QString checkParameters(const QByteArray& bytes);
// parseRecipe: refused with a message, or read into a recipe that writes and reads back unchanged.
QString checkRecipe(const QByteArray& bytes);
// jpegWithDpi300 and pngWithDpi300 on the bytes, as if an encoder had written them.
QString checkStamps(const QByteArray& bytes);
// parseRecovery (the crash-recovery file in the cache folder), then both pictures decoded as the
// window does when it offers them back.
QString checkRecovery(const QByteArray& bytes);

struct Target {
    const char* name; // also the folder under tests/fuzz/corpus and tests/fuzz/regressions
    QString (*check)(const QByteArray&);
};
inline constexpr Target kTargets[] = {
    {"picture", checkPicture},       {"brush_archive", checkBrushArchive},
    {"parameters", checkParameters}, {"stamps", checkStamps},
    {"recipe", checkRecipe},         {"recovery", checkRecovery},
    // Another parser of outside bytes: a check here, a corpus folder, a line in tests/fuzz/CMakeLists.txt.
};

} // namespace pictavo::fuzz
