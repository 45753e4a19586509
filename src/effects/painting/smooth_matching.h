// Smooth painting, matching: the brush template in seven orientations, the contrast of every
// pixel, and the orientation (with its mean colour) under which the template's footprint covers
// the most uniform colour at each pixel.
#pragma once

#include "effects/painting/smooth_painting.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace pictavo::smooth {

// The seven rotated stamps from atlas cell (250, r x 250) of size 250, r = 5 in pass 1 and 7 in
// pass 2. `stride` is the matched image's row length in pixels.
TemplateSet prepareTemplates(const QImage& atlas, int pass, int S, int HalfSize, int stride);

// The weighted error of template `t` centred on `centre` (its whole footprint inside the picture,
// and pixel offset t.lastRead still inside the pixel buffer) against the means: the sum over the
// template pixels of ((|R - mR| + |G - mG| + |B - mB|) x Alpha) shr 5. It may stop after a
// template row once it exceeds `best` (the result is then only known to exceed `best`). `wide`
// chooses the 8-pixel kernel when the processor has it, else the 4-pixel one.
int footprintError(const std::uint32_t* centre, const Template& t, int mR, int mG, int mB, int best,
                   bool wide);

// Orientation bin 0 .. 6 of the gradient (g, v) (right minus left, lower minus upper sums of
// R + G + B); -1 when neither exceeds 5 in magnitude.
int gradientBin(int g, int v);
// The orientations tried at a pixel of contrast `c` and gradient bin `bin`, in order; returns their
// count (5 around the bin at strong edges, all 7 in flat areas, else 0, 2, 4, 6).
int candidateOrientations(int c, int bin, std::array<int, kNumOrientations>& out);

// (|dR| + |dG| + |dB|) div 3 of each pixel against the mean of its 8 neighbours; 0 at the border
// and where alpha is 9 or less.
void buildContrastMap(const QImage& image, std::vector<std::uint8_t>& contrast);

// Fills `table` (w x h) with the best match of every pixel of `image` (kUnmatched where alpha is 9
// or less). Rows run in parallel; row y draws its jitter from a generator derived from `seed` and y,
// so the table does not depend on the number of threads. Rows not started once `cancelled` returns
// true keep what they held.
// `workspace`, when given, lends its prefix buffer and keeps the errors `reuse` asks for; a replay
// needs the picture, contrast and templates of the workspace's last recording (and its prefix
// sums, which it does not build again).
void matchPixels(const QImage& image, const std::vector<std::uint8_t>& contrast, const TemplateSet& templates,
                 int HalfSize, std::uint32_t seed, std::vector<TMatch>& table,
                 const std::function<bool()>& cancelled = {}, Workspace* workspace = nullptr,
                 MatchReuse reuse = MatchReuse::None);

} // namespace pictavo::smooth
