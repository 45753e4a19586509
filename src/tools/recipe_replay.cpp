/*
 * Replays recorded recipe steps on a display/source picture pair and builds steps from what the
 * tools did. `RecipeReplayer::apply` picks the branch by the step's variant type and runs the tool
 * routines on the document. A document is changed only after each routine for that step has
 * succeeded, so a failure or a cancellation leaves it as it was. `picture` resolves the picture
 * references that texture, frame and combine steps hold. `applyAll` chains `apply` over a whole
 * recipe. The `*StepFor` helpers store pixel values as fractions of the picture size, so a replay
 * on a picture of another size scales them.
 */
#include "tools/recipe_replay.h"

#include "core/pixel.h"
#include "core/random.h"
#include "engine/effect_context.h"
#include "engine/effect_runner.h"
#include "engine/repository.h"
#include "io/image_io.h"
#include "tools/brush_frame.h"
#include "tools/combine.h"
#include "tools/frame.h"
#include "tools/geometry.h"
#include "tools/manual_brush.h"
#include "tools/overlay_picture.h"
#include "tools/text.h"
#include "tools/texture.h"

#include <QDir>

#include <cmath>
#include <new>

namespace pictavo {

namespace {

// `std::lround` rounds halves away from zero, so 0.25 × 10 = 2.5 becomes 3.
int roundedPixels(double value) {
    return int(std::lround(value));
}

// Packs the step's recorded seed, bands and erase-background flag into the pins handed to the
// runner.
RunPins pinsOf(const EffectStep& e) {
    return RunPins{e.seed, e.bands, e.eraseBackground};
}

} // namespace

RecipeReplayer::RecipeReplayer(EffectRunner& runner, const Repository& repository, QString baseDir)
    : runner_(runner), repository_(repository), baseDir_(std::move(baseDir)) {}

// Tries the embedded PNG first, then a file, then a built-in picture by name. The first of these
// that is present decides, even if it fails. `error` must not be null, because the failure paths
// write through it without a check.
QImage RecipeReplayer::picture(const PictureRef& ref, bool frame, QString* error) const {
    if (!ref.png.isEmpty()) {
        const QImage image = decodeImageBytes(ref.png);
        if (image.isNull()) *error = QStringLiteral("the embedded picture cannot be decoded");
        return image;
    }
    if (!ref.file.isEmpty()) {
        // Relative names are resolved against `baseDir_`. `QDir::filePath` leaves an absolute name
        // as it is. `loadToolPicture` fills in the error text on failure.
        const QString path = QDir(baseDir_).filePath(ref.file);
        const QImage image = loadToolPicture(path, error);
        return image;
    }
    // `frame` picks the list: the frames for frame steps, the textures for the others. The first
    // name that matches, ignoring case, wins.
    const ImageList& list = frame ? repository_.FrameList : repository_.TextureList;
    for (const NamedImage& item : list)
        if (item.name.compare(ref.name, Qt::CaseInsensitive) == 0) return item.image.get();
    *error = QStringLiteral("there is no built-in %1 named \"%2\"")
                 .arg(frame ? QStringLiteral("frame") : QStringLiteral("texture"), ref.name);
    return {};
}

// Every fraction in a step is multiplied by the display's size. Any `std::bad_alloc` thrown inside
// the step becomes "not enough memory".
StepStatus RecipeReplayer::apply(const RecipeStep& step, int index, RecipeDocument& doc, QString* error) {
    QString why;
    // Messages number steps from 1: `index` 2 gives "Step 3 (…): …". When `error` is null, only
    // the status is returned.
    auto failed = [&](const QString& what) {
        if (error) *error = QStringLiteral("Step %1 (%2): %3").arg(index + 1).arg(stepTypeName(step), what);
        return StepStatus::Failed;
    };
    if (doc.display.isNull() || doc.source.isNull()) return failed(QStringLiteral("there is no picture"));
    // A set `cancelled` callback replaces the runner's own cancel request for these checks.
    auto isCancelled = [this] { return cancelled ? cancelled() : runner_.cancelRequested(); };
    if (isCancelled()) return StepStatus::Cancelled;
    const QSize size = doc.display.size();
    const QString noMemory = QStringLiteral("not enough memory");

    try {
        if (const auto* e = std::get_if<EffectStep>(&step)) {
            const EffectEntry* entry = findEffect(runner_.table(), e->effect);
            if (!entry || !entry->proc) return failed(QStringLiteral("there is no effect %1").arg(e->effect));
            if (beforeEffect) beforeEffect(doc);
            // The destructor clears the runner's base image on every way out of this branch,
            // including the early returns and exceptions.
            struct BaseImageScope {
                EffectRunner& runner;
                ~BaseImageScope() { runner.setEffectBaseImage(QImage()); }
            } scope{runner_};
            // Effects that paint over the picture start from the displayed result, as "Apply effect".
            runner_.setEffectBaseImage(doc.display);
            QImage result;
            const auto& P = e->params;
            try {
                runner_.ProcessEffectOnSurface(doc.source, result, e->effect, P[0], P[1], P[2], P[3], P[4],
                                               pinsOf(*e));
            } catch (const SilentAbort&) {
                return StepStatus::Cancelled;
            }
            // A cancel request that arrives during rendering discards the result, even if the
            // result is valid.
            if (isCancelled()) return StepStatus::Cancelled;
            if (result.isNull()) return failed(noMemory);
            doc.display = result;
        } else if (const auto* c = std::get_if<CropStep>(&step)) {
            // For example, a left edge of 0.25 on an 800-pixel width gives 200, and a width of 0.5
            // gives 400. Width and height are never less than 1 pixel.
            const QRect rect(roundedPixels(c->rect.left() * size.width()),
                             roundedPixels(c->rect.top() * size.height()),
                             std::max(1, roundedPixels(c->rect.width() * size.width())),
                             std::max(1, roundedPixels(c->rect.height() * size.height())));
            // Both pictures are cut with the same pixel rectangle, which is derived from the
            // display's size.
            const QImage source = CropImage(doc.source, rect), display = CropImage(doc.display, rect);
            if (source.isNull() || display.isNull())
                return failed(QStringLiteral("the rectangle lies outside the %1 x %2 picture")
                                  .arg(size.width())
                                  .arg(size.height()));
            // The pair is replaced only after both crops succeeded, so a failure leaves `doc`
            // unchanged.
            doc = {display, source};
        } else if (const auto* r = std::get_if<RotateStep>(&step)) {
            const auto d = r->clockwise ? RotateDirection::Clockwise : RotateDirection::CounterClockwise;
            const QImage source = RotateImage90(doc.source, d), display = RotateImage90(doc.display, d);
            if (source.isNull() || display.isNull()) return failed(noMemory);
            doc = {display, source};
        } else if (const auto* s = std::get_if<ResizeStep>(&step)) {
            // For example, scales of 0.5 × 0.5 on a 1000 × 600 picture give 500 × 300, with at
            // least 1 pixel per side.
            const QSize to(std::max(1, roundedPixels(s->scaleX * size.width())),
                           std::max(1, roundedPixels(s->scaleY * size.height())));
            const QImage source = ResizeImage(doc.source, to, &why);
            // The display is resized only when the source succeeded. `why` then holds the reason
            // from whichever call failed.
            const QImage display = source.isNull() ? QImage() : ResizeImage(doc.display, to, &why);
            if (source.isNull() || display.isNull()) return failed(why);
            doc = {display, source};
        } else if (const auto* t = std::get_if<TextStep>(&step)) {
            TextStyle style;
            style.family = t->font;
            // The text size is stored as a fraction of the height: 0.05 on an 800-pixel-high
            // picture gives 40.
            style.size = t->size * size.height();
            style.bold = t->bold;
            style.italic = t->italic;
            style.color = QColor::fromRgba(t->color);
            style.shadow = t->shadow;
            const QPointF pos(t->x * size.width(), t->y * size.height());
            const QImage result = RasterizeText(doc.display, style, t->text, pos, &why);
            if (result.isNull()) return failed(why);
            doc.display = result;
        } else if (const auto* t = std::get_if<TextureStep>(&step)) {
            const QImage texture = picture(t->texture, false, &why);
            if (texture.isNull()) return failed(why);
            // A conversion to a format the image already has may share pixels with `doc.display`.
            // `detach` gives `applyTextureAt` its own buffer to write into.
            QImage result = doc.display.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            if (result.isNull()) return failed(noMemory);
            result.detach();
            const LuminanceMap map = BuildLuminanceMap(texture);
            // The offset must be below the texture map's shorter side (at least 1). A 256 × 128
            // map accepts offsets up to 127.
            if (t->offset >= std::max(1, std::min(map.width, map.height)))
                return failed(QStringLiteral("\"offset\" %1 is beyond the %2 x %3 texture")
                                  .arg(t->offset)
                                  .arg(map.width)
                                  .arg(map.height));
            applyTextureAt(result, map, t->strength, float(t->scale), t->offset);
            doc.display = result;
        } else if (const auto* f = std::get_if<FrameStep>(&step)) {
            const QImage frame = picture(f->frame, true, &why);
            if (frame.isNull()) return failed(why);
            const QImage display = ComposeFramedImage(doc.display, frame, f->margin, f->color, &why);
            // The source is framed only when the display was framed, so `why` keeps the first
            // failure.
            const QImage source = display.isNull()
                                      ? QImage()
                                      : ComposeFramedImage(doc.source, frame, f->margin, f->color, &why);
            if (display.isNull() || source.isNull()) return failed(why);
            doc = {display, source};
        } else if (const auto* b = std::get_if<BrushFrameStep>(&step)) {
            // The generator starts from the recorded seed, and the same cancel check is passed to
            // the brushstroke frame.
            RandomGenerator random(b->seed);
            BrushFrameResult result;
            const bool done =
                AddBrushstrokesFrame(doc.display, doc.source, repository_.TemplateMatchingBrushes.get(),
                                     b->color, b->width, b->stroke, random, result, &why, {}, isCancelled);
            // A failure with no reason text is taken as a cancellation.
            if (!done) return why.isEmpty() ? StepStatus::Cancelled : failed(why);
            doc = {result.display, result.source};
        } else if (const auto* c = std::get_if<CombineStep>(&step)) {
            QImage blend;
            // A file picture is decoded here directly rather than through `picture`, so its
            // failure message names the file. Otherwise the picture comes from the embedded PNG or
            // from the texture list by name.
            if (!c->picture.file.isEmpty()) {
                blend = decodeImageFile(QDir(baseDir_).filePath(c->picture.file));
                if (blend.isNull())
                    return failed(QStringLiteral("cannot load the picture %1").arg(c->picture.file));
            } else {
                blend = picture(c->picture, false, &why);
                if (blend.isNull()) return failed(why);
            }
            const QImage result =
                CombineImages(doc.display, blend, float(c->amount), CombineMode(c->mode), &why);
            if (result.isNull()) return failed(why);
            doc.display = result;
        } else if (const auto* m = std::get_if<MaskedEffectStep>(&step)) {
            const EffectEntry* entry = findEffect(runner_.table(), m->effect.effect);
            if (!entry || !entry->proc)
                return failed(QStringLiteral("there is no effect %1").arg(m->effect.effect));
            // The mask is stored as a greyscale PNG, as `maskPngFor` writes it.
            QImage grey = decodeImageBytes(m->maskPng);
            if (grey.isNull()) return failed(QStringLiteral("the mask cannot be decoded"));
            QRectF bounds = m->bounds;
            // A mask made on a picture of another size is stretched onto this one.
            if (grey.size() != size) {
                const double sx = double(size.width()) / grey.width(),
                             sy = double(size.height()) / grey.height();
                bounds =
                    QRectF(bounds.left() * sx, bounds.top() * sy, bounds.width() * sx, bounds.height() * sy);
                grey = grey.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
            const QImage mask = maskFromGreyscale(grey);
            if (mask.isNull()) return failed(noMemory);
            // Painting through the mask reads both pictures at the same positions, so a pair of
            // different sizes is refused.
            if (doc.display.size() != doc.source.size())
                return failed(QStringLiteral("the result and the source have different sizes"));
            if (beforeEffect) beforeEffect(doc);
            MaskedEffectSettings settings{m->effect.effect, m->effect.params, float(m->opacity),
                                          pinsOf(m->effect)};
            MaskedEffectResult painted;
            try {
                // Empty bounds are taken from the mask itself.
                if (bounds.isEmpty()) bounds = QRectF(GetMaskBounds(mask));
                painted = paintEffectThroughMask(runner_, doc.source, doc.display, mask, bounds, settings);
            } catch (const SilentAbort&) {
                return StepStatus::Cancelled;
            }
            if (isCancelled()) return StepStatus::Cancelled;
            if (painted.status == MaskedEffectStatus::OutOfMemory) return failed(noMemory);
            // Any status other than Painted or OutOfMemory leaves the display as it was and still
            // counts as Done.
            if (painted.status == MaskedEffectStatus::Painted) doc.display = painted.result;
        }
    } catch (const std::bad_alloc&) {
        return failed(noMemory);
    }
    return StepStatus::Done;
}

// `stepDone` hears of each step after it finished, with its 0-based index and the changed
// document. The first Cancelled or Failed status is returned at once, so later steps never run.
StepStatus RecipeReplayer::applyAll(const Recipe& recipe, RecipeDocument& doc, QString* error,
                                    const std::function<void(int, const RecipeDocument&)>& stepDone) {
    for (std::size_t i = 0; i < recipe.steps.size(); ++i) {
        const StepStatus status = apply(recipe.steps[i], int(i), doc, error);
        if (status != StepStatus::Done) return status;
        if (stepDone) stepDone(int(i), doc);
    }
    return StepStatus::Done;
}

// ---- steps from the tools

CropStep cropStepFor(const QRect& rect, QSize picture) {
    // Sizes below 1 are raised to 1, so an empty picture causes no division by zero. For example,
    // (200, 100, 400, 300) on 800 × 600 gives (0.25, 0.1667, 0.5, 0.5).
    const double w = std::max(1, picture.width()), h = std::max(1, picture.height());
    return {QRectF(rect.x() / w, rect.y() / h, rect.width() / w, rect.height() / h)};
}

ResizeStep resizeStepFor(QSize from, QSize to) {
    // Going from 1000 × 600 to 500 × 300 gives scales of 0.5 and 0.5. A zero source side divides
    // by 1.
    return {double(to.width()) / std::max(1, from.width()), double(to.height()) / std::max(1, from.height())};
}

TextStep textStepFor(const TextStyle& style, const QString& text, QPointF pos, QSize picture) {
    const double w = std::max(1, picture.width()), h = std::max(1, picture.height());
    TextStep s;
    s.text = text;
    s.x = pos.x() / w;
    s.y = pos.y() / h;
    // A size of zero or below is stored as `kFallbackTextSize`. Position and size are fractions,
    // as `apply` expects them.
    s.size = (style.size > 0 ? style.size : kFallbackTextSize) / h;
    s.font = style.family;
    s.color = style.color.rgba();
    s.bold = style.bold;
    s.italic = style.italic;
    s.shadow = style.shadow;
    return s;
}

// `cacheKey` matches only an image that shares the list item's data, so an edited copy is
// embedded. Items that are not ready, and names outside `builtInNames`, are never referenced by
// name.
PictureRef pictureRefFor(const QImage& image, const std::vector<NamedImage>& list,
                         const QStringList& builtInNames) {
    for (const NamedImage& item : list)
        if (item.image.ready() && item.image.get().cacheKey() == image.cacheKey() &&
            builtInNames.contains(item.name, Qt::CaseInsensitive))
            return PictureRef{item.name, {}, {}};
    PictureRef ref;
    ref.png = encodePng(image, kPngLevel);
    return ref;
}

// The generator is seeded with `seed` and asked for a number with the texture's shorter side as
// its argument.
int textureOffsetFor(const QImage& texture, std::uint32_t seed) {
    RandomGenerator random(seed);
    return random.Random(std::min(texture.width(), texture.height()));
}

// This is the reverse of the step's decoding in `apply`, where `decodeImageBytes` is followed by
// `maskFromGreyscale`.
QByteArray maskPngFor(const QImage& imageMask) {
    return encodePng(greyscaleFromMask(imageMask), kPngLevel);
}

} // namespace pictavo
