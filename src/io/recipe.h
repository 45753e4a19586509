// Recipes: the ordered steps that turn a picture into a result, with every value that makes each
// step give the same pixels again on any machine (the seed a run drew its random numbers from, the
// band count a banded effect split its work into, the offset a texture was laid at).
//
// A recipe is a JSON file:
//   { "version": 1, "steps": [ { "type": "effect", ... }, { "type": "crop", ... }, ... ] }
// Reading is strict: an unknown version, step type or field, a field of the wrong type or out of
// range, a missing field, more than kMaxRecipeSteps steps or a file above kMaxRecipeBytes gives an
// error naming the step by its number (from 1) and type. Writing is pretty printed with the keys
// in a stable order.
//
// Geometry that depends on the picture's size is stored relative to the size of the picture the
// step meets, so a recipe made on one photo fits another of another size: the crop rectangle and
// the text position as fractions of the width and height, the text size as a fraction of the
// height, and a resize as factors of the width and height. Frame margins, the brushstroke border
// and its strokes, texture scales and effect parameters stay as they are (pixels or percent), as
// the tools take them. A mask is stretched to the picture it meets.
#pragma once

#include <QByteArray>
#include <QRectF>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace pictavo {

constexpr int kRecipeVersion = 1;
// Masks and blend pictures are embedded, so a recipe may be large, but never unbounded.
constexpr qint64 kMaxRecipeBytes = qint64(64) << 20;
constexpr int kMaxRecipeSteps = 1000;

// A picture a step needs: a built-in one by name, a file (a relative name is relative to the
// recipe's folder), or the PNG bytes themselves, embedded so the recipe travels alone.
struct PictureRef {
    QString name;
    QString file;
    QByteArray png;
    bool operator==(const PictureRef&) const = default;
};

// An effect run over the whole picture.
struct EffectStep {
    int effect = -1;
    std::array<int, 5> params{};
    bool eraseBackground = true;
    std::uint32_t seed = 0;
    // The number of bands an effect that splits its work into bands used; 0 when the effect has
    // none (its pixels do not depend on the machine).
    int bands = 0;
    bool operator==(const EffectStep&) const = default;
};

// Fractions of the picture's width and height; the rectangle in pixels is rounded to the nearest.
struct CropStep {
    QRectF rect;
    bool operator==(const CropStep&) const = default;
};

struct RotateStep {
    bool clockwise = true;
    bool operator==(const RotateStep&) const = default;
};

// The new size as factors of the current one, each side rounded to the nearest pixel.
struct ResizeStep {
    double scaleX = 1, scaleY = 1;
    bool operator==(const ResizeStep&) const = default;
};

struct TextStep {
    QString text;
    double x = 0, y = 0;               // the left end of the baseline, fractions of the width and height
    double size = 0;                   // fraction of the height
    QString font;                      // empty: the program's default family
    std::uint32_t color = 0xBFFFFFFFu; // ARGB
    bool bold = false, italic = false, shadow = true;
    bool operator==(const TextStep&) const = default;
};

struct TextureStep {
    PictureRef texture;
    int strength = 50;
    double scale = 1;
    int offset = 0; // where the tiling starts, texture pixels on both axes
    bool operator==(const TextureStep&) const = default;
};

struct FrameStep {
    PictureRef frame;
    int margin = 150;
    std::uint32_t color = 0xFFFFFFFFu;
    bool operator==(const FrameStep&) const = default;
};

struct BrushFrameStep {
    std::uint32_t color = 0xFFFFFFFFu;
    int width = 150, stroke = 40;
    std::uint32_t seed = 0;
    bool operator==(const BrushFrameStep&) const = default;
};

struct CombineStep {
    PictureRef picture;
    int mode = 0;        // CombineMode: 0 normal, 1 multiply, 2 darken, 3 lighten
    double amount = 0.5; // 0..1
    bool operator==(const CombineStep&) const = default;
};

// An effect painted in through a mask (a stroke of the manual brush): the mask is a greyscale PNG,
// white paints the effect in fully.
struct MaskedEffectStep {
    EffectStep effect;
    double opacity = 1; // 0..1
    QByteArray maskPng;
    // The rectangle of the mask (in its own pixels) whose surroundings the effect is rendered on;
    // empty: the bounds of the mask's painted pixels. Scaled with the mask onto another size.
    QRectF bounds;
    bool operator==(const MaskedEffectStep&) const = default;
};

using RecipeStep = std::variant<EffectStep, CropStep, RotateStep, ResizeStep, TextStep, TextureStep,
                                FrameStep, BrushFrameStep, CombineStep, MaskedEffectStep>;

// The "type" of a step as a recipe spells it: "effect", "crop", ...
QString stepTypeName(const RecipeStep& step);

struct Recipe {
    std::vector<RecipeStep> steps;
};

// Parses recipe text. On failure returns nothing and sets `error` to a message naming the step.
std::optional<Recipe> parseRecipe(const QByteArray& json, QString* error);
// Reads a recipe file (with the size cap before anything is read).
std::optional<Recipe> readRecipeFile(const QString& fileName, QString* error);

QByteArray recipeToJson(const Recipe& recipe);
// Writes atomically; false with `error` set on failure.
bool writeRecipeFile(const Recipe& recipe, const QString& fileName, QString* error);

} // namespace pictavo
