// Impasto brushstrokes (303): the derived values of a run and of each layer, and the run with an
// explicit band count, exposed for tests. The effect itself is SystematicPainting in effects.h.
#pragma once

#include <QImage>

namespace pictavo {

class EffectContext;

// Derived values of a run, computed once.
struct ImpastoPlan {
    int MinBrush, MaxBrush;
    float GlobalOpacity;
    int q, P3, RefineBase;
    int ScaleFactor, WorkW, WorkH;
    int LayerCount;
    int ScratchSize, ScratchCenter;
};
ImpastoPlan impastoPlan(int w, int h, int P1, int P2, int P3, int P4, int P5);

// Derived values of layer L.
struct ImpastoLayer {
    int CurrentBrushSize, WorkBrushSize;
    bool IsStochastic;
    int ScanLimit, SkipLimit;
    bool SkipCheck;
    int Threshold, CheckStep, CurrentRefineCount, CurrentSideSteps, GridStep, DensityLayers;
};
ImpastoLayer impastoLayer(const ImpastoPlan& plan, int L, bool DoClear);

// Impasto's bands run in phases: band b belongs to phase b mod k, and the bands of one phase run
// at once. Returns the smallest k (at most bandCount) that leaves at least `gapRows` rows of other
// bands between two bands of a phase, given bands of `bandRows` rows (the last one may be taller).
int impastoPhaseCount(int bandCount, int bandRows, int gapRows);

// The impasto with an explicit number of bands (SystematicPainting uses the number of logical
// processors - 1, at least 1). For tests that compare threaded and serial runs on any machine.
void SystematicPaintingInBands(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                               bool Preview, EffectContext& ctx, int ThreadCount);

} // namespace pictavo
