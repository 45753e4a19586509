// Combining two pictures: a second picture blended over the first with an opacity and one of four
// separable blend modes. Shared by the combine panel and the command line so both give the same
// pixels. Pictures are premultiplied BGRA (QImage::Format_ARGB32_Premultiplied).
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

namespace pictavo {

// The modes in the order of the panel's drop-down ("Normal", "Multiply", "Darken", "Lighten").
enum class CombineMode { Normal = 0, Multiply = 1, Darken = 2, Lighten = 3 };

// The drop-down's texts, by list position.
QStringList combineModeNames();
// The mode of a name as the command line spells it ("normal", "multiply", ...; any case).
std::optional<CombineMode> combineModeFromName(const QString& name);

// The blend result: a picture of `base`'s size holding `base`, with `blend` drawn over it at (0, 0),
// unscaled, with opacity `amount` (0..1, taken in steps of 1/255) in `mode`. A blend picture of
// another size covers only the overlapping top-left area. Null when either picture is null or the
// result cannot be allocated; `error` then says why.
QImage CombineImages(const QImage& base, const QImage& blend, float amount, CombineMode mode,
                     QString* error = nullptr);

// The blend as the panel's preview shows it, drawn straight into `view` (premultiplied, any size):
// `base` stretched onto `target` (view pixels) with the cubic sampling, then `blend` stretched by the
// same scale from the same corner with `amount` and `mode`. Only the view's pixels are computed, so
// a change of amount or mode costs the size of the view, not of the picture. At one view pixel per
// picture pixel and a whole-pixel corner it shows exactly the pixels of CombineImages; at other
// scales it differs from resampling that result only by rounding. `blend` may be null: the base alone.
void drawCombinedView(QImage& view, const QImage& base, const QImage& blend, float amount, CombineMode mode,
                      const QRectF& target);

} // namespace pictavo
