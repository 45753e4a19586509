// Replaying recipe steps on a document with the routines the window's tools and the command line
// use, so that a replay gives their pixels; and making steps from what the window's tools did.
//
// The document is the window's pair: the displayed result and the source. An effect step renders
// the source over the result (as "Apply effect"); crop, rotate, resize, frames and the brushstroke
// frame change both; text, texture, combine and the masked effect change only the result.
#pragma once

#include "io/recipe.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace pictavo {

class EffectRunner;
class Repository;
struct NamedImage;
struct TextStyle;

struct RecipeDocument {
    QImage display, source;
};

enum class StepStatus { Done, Cancelled, Failed };

class RecipeReplayer {
public:
    // `runner` renders the effect steps (its host's repository prepares their brush sheets);
    // `repository` holds the built-in textures, frames and the brushstroke frame's brush sheet;
    // relative file names of pictures are taken from `baseDir`.
    RecipeReplayer(EffectRunner& runner, const Repository& repository, QString baseDir);

    // Called before an effect step runs, so that the runner's host shows `doc` as its document
    // (effects read the document's source through the host).
    std::function<void(const RecipeDocument& doc)> beforeEffect;
    // Asked before each step and by the brushstroke frame; empty: the runner's cancel request.
    // (Effect steps stop on the runner's cancel request.)
    std::function<bool()> cancelled;

    // Applies step `index` (0-based, for messages) to `doc`. On Failed `error` names the step; on
    // Cancelled (the runner's cancel request) `doc` is unchanged.
    StepStatus apply(const RecipeStep& step, int index, RecipeDocument& doc, QString* error);

    // All steps in order; `stepDone` (may be empty) hears of each finished one. Stops at the first
    // step that does not finish.
    StepStatus applyAll(const Recipe& recipe, RecipeDocument& doc, QString* error,
                        const std::function<void(int index, const RecipeDocument& doc)>& stepDone = {});

private:
    QImage picture(const PictureRef& ref, bool frame, QString* error) const;

    EffectRunner& runner_;
    const Repository& repository_;
    QString baseDir_;
};

// ---- steps from what the tools did (sizes are those of the picture the tool worked on)

CropStep cropStepFor(const QRect& rect, QSize picture);
ResizeStep resizeStepFor(QSize from, QSize to);
TextStep textStepFor(const TextStyle& style, const QString& text, QPointF pos, QSize picture);
// A picture of `list` by its name when `image` is one of them and the name is one of the program's
// own (`builtInNames`; custom pictures added to the list are not), else the picture embedded.
PictureRef pictureRefFor(const QImage& image, const std::vector<NamedImage>& list,
                         const QStringList& builtInNames);
// The offset ApplyCustomTexture draws from a generator seeded with `seed` for `texture`.
int textureOffsetFor(const QImage& texture, std::uint32_t seed);
// The mask (alpha = strength) as the greyscale PNG a masked-effect step holds.
QByteArray maskPngFor(const QImage& imageMask);

} // namespace pictavo
