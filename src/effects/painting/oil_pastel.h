// Oil pastel (301): the derived values of a run and the stroke size of each step, exposed for
// tests. The effect itself is NewRandomStrokes_BestOfN in effects.h.
#pragma once

#include "core/random.h"

namespace pictavo {

// Derived values of a run, computed once.
struct PastelPlan {
    int MinSize, MaxSize, reps, q;
    float alpha;
};
PastelPlan pastelPlan(int P1, int P2, int P3, int P4, int P5, bool DoClear);

// The stroke size of step s (1000 .. 0); draws the jitter from `rng` below step 951.
int pastelStrokeSize(int s, const PastelPlan& plan, int Half, RandomGenerator& rng);

} // namespace pictavo
