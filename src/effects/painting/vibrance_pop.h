// Vibrance pop: a per-pixel colour pass that raises vibrance (more on dull colours than on vivid
// ones), saturation and luminance contrast, spares skin tones, and mixes the result with the
// unprocessed colour by a strength.
#pragma once

#include <QImage>

namespace pictavo {

// Processes `Image` (premultiplied) and puts the result into `Dest`, which is cleared to
// transparent and receives the result at (0, 0); `Dest` keeps its size. Vibrance, Saturation and
// Contrast are per cent in -100 .. 100, SkinProtect and Strength per cent in 0 .. 100 (values
// outside are clamped). Colours are graded straight (divided by alpha) and premultiplied again;
// alpha never changes. `Preview` is accepted and not used. A null or empty `Image` leaves `Dest`
// as it is.
void VibrancePop(const QImage& Image, QImage& Dest, int Vibrance, int Saturation, int Contrast,
                 int SkinProtect, int Strength, bool Preview);

} // namespace pictavo
