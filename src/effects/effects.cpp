/*
 * Holds the built-in effect catalogue as one constant table and hands it out read-only. Each entry
 * joins an effect number, the name shown to the user, the rendering procedure and five named
 * parameters with their defaults. Brush-stamp effects also carry a setup function that installs
 * their brush sheet in the Repository. The runner and the name lookup both read this one table.
 */
#include "effects/effects.h"

#include "engine/repository.h"

#include <QString>

namespace pictavo {

namespace {

using P = EffectParameter;

// The brush sheet each brush-stamp effect paints with, installed before it runs unless a custom
// sheet is on.
void usePastelBrushes(Repository& r) {
    r.useBrushSheet(r.PastelBrushes);
}
void useWatercolorBrushes(Repository& r) {
    r.useBrushSheet(r.WatercolorBrushes);
}
// The impasto reads GlobalBrushCount cells: the built-in sheet has 40.
void useDefaultBrushesForImpasto(Repository& r) {
    r.useBrushSheet(r.DefaultBrushes, 40);
}
// Unlike the impasto hook, this passes no cell count, so the sheet's own count applies (used by
// 305).
void useDefaultBrushes(Repository& r) {
    r.useBrushSheet(r.DefaultBrushes);
}

// Entries are ordered by effect number. Every entry has exactly five parameters, padded with
// "unused" zeros, so that P1..P5 of a procedure line up with the list by position. For example,
// 303 runs SystematicPainting with P4, "quality", defaulting to 50. Entries with no fourth field
// install no brush sheet.
const EffectEntry kEffects[] = {
    {100,
     "Pencil Sketch 1",
     PencilSketch,
     {P{"edge threshold", 20}, P{"edge darkness", 50}, P{"brightness", 65}, P{"contrast", 5},
      P{"color intensity", 80}}},
    {101,
     "Pencil Sketch 2",
     Pencil6,
     {P{"min stroke size", 10}, P{"max stroke size", 40}, P{"number of strokes", 30}, P{"color intensity", 0},
      P{"quality", 30}}},
    {102,
     "Pencil Sketch 3",
     DynamicPencil,
     {P{"iterations", 20}, P{"stroke length", 80}, P{"blending", 30}, P{"contrast", 25},
      P{"color intensity", 0}}},
    {200,
     "Black & White",
     blackandwhiteInk,
     {P{"level of details", 50}, P{"lighten/darken", 50}, P{"simplification", 0}, P{"unused", 0},
      P{"unused", 0}}},
    {201,
     "Stippling",
     StipplingEffect,
     {P{"darkening", 50}, P{"unused", 0}, P{"unused", 0}, P{"unused", 0}, P{"unused", 0}}},
    {202,
     "Felt-tip pen",
     MarkerRenderingEffect,
     {P{"stroke density", 60}, P{"stroke opacity", 70}, P{"stroke length", 30}, P{"stroke width", 5},
      P{"edge intensity", 30}}},
    {300,
     "Watercolor",
     CentralSpokeEffect,
     {P{"iterations", 30}, P{"brush complexity", 40}, P{"brush size", 40}, P{"opacity", 100},
      P{"edge intensity", 20}}},
    {301,
     "Oil Pastel",
     NewRandomStrokes_BestOfN,
     {P{"min brush size", 10}, P{"max brush size", 70}, P{"iterations", 30}, P{"quality", 30},
      P{"opacity", 100}},
     usePastelBrushes},
    {302,
     "Watercolor splashes",
     NewDirectionalStrokesgood,
     {P{"min brush size", 10}, P{"max brush size", 70}, P{"iterations", 50}, P{"quality", 50},
      P{"opacity", 80}},
     useWatercolorBrushes},
    {303,
     "Impasto brushstrokes",
     SystematicPainting,
     {P{"min brush size", 10}, P{"max brush size", 50}, P{"iterations", 50}, P{"quality", 50},
      P{"opacity", 100}},
     useDefaultBrushesForImpasto},
    {304,
     "Smooth painting",
     TemplateMatching,
     {P{"max brush size", 35}, P{"iterations", 0}, P{"unused", 0}, P{"unused", 0}, P{"unused", 0}}},
    {305,
     "Stochastic Painting",
     StochasticPainting,
     {P{"min brush size", 10}, P{"max brush size", 50}, P{"iterations", 20}, P{"precision", 50},
      P{"opacity", 90}},
     useDefaultBrushes},
    {400,
     "Dream glow",
     DreamGlow,
     {P{"glow radius", 40}, P{"exposure", 25}, P{"strength of effect", 50}, P{"vibrance", 50},
      P{"darken/lighten", 40}}},
    {401,
     "Adjustments",
     Adjustments,
     {P{"luminosity", 52}, P{"contrast", 52}, P{"vibrance", 55}, P{"structure", 15}, P{"blur/sharpen", 52}}},
    {402,
     "Color Palette Transfer",
     FilmLook,
     {P{"number of colors", 10}, P{"dithering", 55}, P{"diversity", 60}, P{"luminance", 0},
      P{"strength", 100}}},
};

} // namespace

std::span<const EffectEntry> builtInEffects() {
    // The span views the static array, so it stays valid for the whole program.
    return kEffects;
}

QString GetEffectName(int number) {
    // The number is looked up in the same table the runner dispatches through, so names and
    // procedures cannot drift apart.
    return effectDisplayName(kEffects, number);
}

} // namespace pictavo
