// The effect catalogue: every effect number with its rendering procedure, the name shown to the
// user and its five parameter names and default values. The runner dispatches through it, the
// window builds its lists and parameter table from it, the command line lists it.
#pragma once

#include "engine/effect_context.h"
#include "engine/effect_table.h"

#include <array>
#include <span>

namespace pictavo {

// All effect numbers in catalogue order (100 .. 402), each with the brush sheet it paints with
// prepared on the UI thread (301, 302, 303, 305).
std::span<const EffectEntry> builtInEffects();

// "Pencil Sketch 1" .. "Color Palette Transfer"; "Brushstrokes Frame" for 900; else "Unknown Effect".
QString GetEffectName(int number);

// Rendering procedures.
void PencilSketch(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
                  EffectContext& ctx);
void Pencil6(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
             EffectContext& ctx);
void DynamicPencil(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
                   EffectContext& ctx);
void blackandwhiteInk(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                      bool Preview, EffectContext& ctx);
void StipplingEffect(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
                     EffectContext& ctx);
void MarkerRenderingEffect(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                           bool Preview, EffectContext& ctx);
// Painting.
void CentralSpokeEffect(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview, EffectContext& ctx);
// Brush-stamp painting: oil pastel (301), watercolour splashes (302), impasto brushstrokes (303).
void NewRandomStrokes_BestOfN(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                              bool Preview, EffectContext& ctx);
void NewDirectionalStrokesgood(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                               bool Preview, EffectContext& ctx);
void SystematicPainting(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview, EffectContext& ctx);
// Smooth painting (304): one brush mark in seven orientations, matched to the picture per pixel.
void TemplateMatching(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                      bool Preview, EffectContext& ctx);
// Stochastic painting (305): random strokes kept only where they bring the canvas closer.
void StochasticPainting(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview, EffectContext& ctx);
// Photo lab.
void DreamGlow(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
               EffectContext& ctx);
void Adjustments(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
                 EffectContext& ctx);
void FilmLook(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
              EffectContext& ctx);

} // namespace pictavo
