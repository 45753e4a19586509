// Edge-preserving smoothing: a windowed Gaussian average that mixes only neighbours whose colour in
// a guide picture lies within a fixed Euclidean RGB distance of the centre's colour. Flat areas are
// evened out while colour edges stay sharp. The watercolour uses it self-guided to melt its painted
// shapes together.
#pragma once

#include <QImage>

#include <functional>

namespace pictavo {

// Smooths the premultiplied pixels of `Surface` in place, `Iterations` passes (0 or less: none).
//
//  - Guide: the picture whose colours decide similarity. A null image means self-guided: each pass
//    is guided by the previous pass's result. A guide of another size than the surface is replaced
//    by the surface's original pixels for every pass.
//  - Radius: the window is (2 Radius + 1) squared, clipped (not mirrored) at the picture's border.
//  - Threshold: neighbours within this RGB distance of the centre mix (the distance itself included).
//  - UseRange: weight neighbours further by a Gaussian of their largest channel difference, with
//    sigma RangeSigma in the first pass, growing by a fifth of it per pass; otherwise flat.
//  - SpatialSigma: the spatial Gaussian's sigma, raised to max(0.5, Radius / 2.5) when below that.
//  - ThreadCount: above 0, at most that many threads of the shared pool work on the rows at once;
//    otherwise as many as the pool has. The pixels are the same whatever the number of threads.
//  - Progress: when set, called on the calling thread before each pass with pass / Iterations.
//
// Alpha never changes; pixels of alpha 0 are never changed and never contribute. Colour channels
// are kept at or below the pixel's alpha, so the result stays valid premultiplied data where
// neighbours of different alpha mix.
void SimilaritySmoothSurface_MT(QImage& Surface, const QImage& Guide, int Radius, int Threshold,
                                int Iterations, bool UseRange, float SpatialSigma, float RangeSigma,
                                int ThreadCount, const std::function<void(float)>& Progress);

} // namespace pictavo
