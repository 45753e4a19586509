// Watercolor splashes (302): the derived values of a run and of each layer, exposed for tests. The
// effect itself is NewDirectionalStrokesgood in effects.h.
#pragma once

namespace pictavo {

// Derived values of a run, computed once.
struct SplashPlan {
    int MinBrush, MaxBrush;
    float density;
    int trials, picks, L;
    bool earlyStop;
    float alpha;
    int q;
};
SplashPlan splashPlan(int P1, int P2, int P3, int P4, int P5, bool DoClear);

// Derived values of layer i.
struct SplashLayer {
    int size, half, lo, hi, S, A, k;
    bool grid;
};
SplashLayer splashLayer(const SplashPlan& plan, int i, bool DoClear);

} // namespace pictavo
