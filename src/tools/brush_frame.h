// The brushstroke frame: a plain border of a chosen colour around the picture, with brushstrokes
// painted along its four edges in the photo's colours so that the picture seems to dissolve into
// strokes at its rim. The displayed result gets the strokes; the source picture gets only the plain
// border, so that the document's two pictures keep one size.
//
// Each side is painted by trial: a random stroke (brush, angle, size) coloured from the photo
// under it is added to the band; every second stroke is kept only when it brings the band closer
// to the photo under it (the colour difference sampled on every 10th row and column).
#pragma once

#include <QImage>
#include <QString>

#include <functional>

namespace pictavo {

class RandomGenerator;

constexpr int kMinBrushFrameWidth = 0, kMaxBrushFrameWidth = 2500;
constexpr int kMinBrushFrameStroke = 1, kMaxBrushFrameStroke = 1000;
// The stroke size the frame panel's button uses.
constexpr int kFramePanelStrokeSize = 40;
// The busy-slot number the brushstroke frame holds while it runs, as an effect run would.
constexpr int kBrushFrameBusyNumber = 900;

struct BrushFrameResult {
    QImage display; // the photo with the stroked border
    QImage source;  // the source picture with the plain border
};

// Progress goes to `progress` (0..95, in the order of the work; the caller throttles it), and
// `cancelled` is asked every 50 strokes: when it answers true the work stops and false is
// returned with an empty `error`. Also false, with `error` set, for missing pictures, a brush sheet
// that does not hold 5 x 8 cells, a border width or stroke size out of range, or a picture too
// large to allocate. `display` gives the size W x H; the output is (W + 2B) x (H + 2B).
bool AddBrushstrokesFrame(const QImage& display, const QImage& source, const QImage& brushSheet,
                          QRgb borderColor, int borderWidth, int brushSize, RandomGenerator& random,
                          BrushFrameResult& out, QString* error,
                          const std::function<void(int)>& progress = {},
                          const std::function<bool()>& cancelled = {});

// SampledColorDifference: the sum of the squared differences of the stored red, green and blue
// bytes over every 10th row and column from (0, 0); 0 unless both pictures exist with one size.
qint64 SampledColorDifference(const QImage& a, const QImage& b);

} // namespace pictavo
