// The decorating commands: a texture over the picture, a frame around it, and the brushstroke
// frame, the window's tools of the same names with the same pixels.
#include "cli/cli_common.h"
#include "cli/commands.h"

#include "core/random.h"
#include "engine/repository.h"
#include "tools/brush_frame.h"
#include "tools/frame.h"
#include "tools/overlay_picture.h"
#include "tools/texture.h"

#include <optional>

namespace pictavo::cli {

namespace {

// --name NAME picks a built-in picture of `list` (case ignored, as the panels match names);
// --file PICTURE loads one.
struct PictureChoice {
    // parseChoice lets at most one of the two be set.
    QString name, file;
    bool given() const { return !name.isEmpty() || !file.isEmpty(); }
};

// Stores one --name or --file value. A missing or empty value is an error, and so is a second
// choice, even the same option given twice.
QString parseChoice(const QString& option, const std::function<bool(QString&)>& value,
                    PictureChoice& choice) {
    QString v;
    if (!value(v) || v.isEmpty()) return QStringLiteral("%1 needs a value").arg(option);
    if (choice.given()) return QStringLiteral("give --name or --file once");
    (option == QLatin1String("--name") ? choice.name : choice.file) = v;
    return {};
}

// The chosen picture, or a null image after printing why.
QImage pictureOf(const PictureChoice& choice, const ImageList& list, const char* kind) {
    // A file, when given, is loaded. Otherwise the name is looked up in the list.
    if (!choice.file.isEmpty()) {
        QString error;
        const QImage image = loadToolPicture(choice.file, &error);
        if (image.isNull()) printErr(QStringLiteral("Error: ") + error);
        return image;
    }
    for (const NamedImage& item : list)
        if (item.name.compare(choice.name, Qt::CaseInsensitive) == 0) return item.image.get();
    printErr(QStringLiteral("There is no built-in %1 named '%2' (see: pictavo-cli resources --list).")
                 .arg(QLatin1String(kind), choice.name));
    return {};
}

// A given --seed is used as is, so runs with the same seed draw the same. Without one, the
// process's next seed is XORed with the clock seed, so unseeded runs differ.
std::uint32_t seedOr(const std::optional<std::uint32_t>& seed) {
    return seed ? *seed : nextProcessSeed() ^ clockSeed();
}

int texture(const QStringList& args) {
    PictureChoice choice;
    // These defaults match the usage text: strength 50 and scale 1.
    int strength = 50;
    double scale = 1;
    std::optional<std::uint32_t> seed;
    auto parse = [&](const QString& option, const std::function<bool(QString&)>& value) -> QString {
        // Only the choice of texture is required. Strength, scale and seed keep their defaults
        // when absent.
        if (option.isEmpty())
            return choice.given() ? QString() : QStringLiteral("texture needs --name NAME or --file PICTURE");
        if (option == QLatin1String("--name") || option == QLatin1String("--file"))
            return parseChoice(option, value, choice);
        QString v;
        // The value is read for every remaining option. When none follows, the parser receives an
        // empty string and reports the missing value itself.
        const bool has = value(v);
        if (option == QLatin1String("--strength"))
            return parseInt(has ? v : QString(), option, kMinTextureStrength, kMaxTextureStrength, strength);
        if (option == QLatin1String("--scale"))
            return parseDouble(has ? v : QString(), option, kMinTextureScale, kMaxTextureScale, scale);
        if (option == QLatin1String("--seed")) return parseSeed(has ? v : QString(), option, seed);
        return QStringLiteral("unknown option '%1'").arg(option);
    };
    // The built-in resources are made before pictureCommand runs; the callback reaches them
    // through its reference capture.
    const Repository repository = Repository::builtIn();
    return pictureCommand(QStringLiteral("texture"), args, parse, [&](const QImage& input) {
        // The texture is looked up only once the input is at hand. A bad name or file ends the
        // command with a null image.
        const QImage tex = pictureOf(choice, repository.TextureList, "texture");
        if (tex.isNull()) return QImage();
        // ApplyCustomTexture changes result in place, so the input is first converted to
        // premultiplied ARGB.
        QImage result = input.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // A fresh generator is made for each run. With --seed N the tiling offset repeats from run
        // to run.
        RandomGenerator random(seedOr(seed));
        ApplyCustomTexture(result, tex, strength, float(scale), random);
        return result;
    });
}

int frame(const QStringList& args) {
    PictureChoice choice;
    int margin = 150;
    // Opaque white as ARGB, the default margin colour.
    unsigned color = 0xFFFFFFFFu;
    auto parse = [&](const QString& option, const std::function<bool(QString&)>& value) -> QString {
        if (option.isEmpty())
            return choice.given() ? QString() : QStringLiteral("frame needs --name NAME or --file PICTURE");
        if (option == QLatin1String("--name") || option == QLatin1String("--file"))
            return parseChoice(option, value, choice);
        QString v;
        const bool has = value(v);
        if (option == QLatin1String("--margin"))
            return parseInt(has ? v : QString(), option, kMinFrameMargin, kMaxFrameMargin, margin);
        if (option == QLatin1String("--color")) return parseColor(has ? v : QString(), option, color);
        return QStringLiteral("unknown option '%1'").arg(option);
    };
    const Repository repository = Repository::builtIn();
    return pictureCommand(QStringLiteral("frame"), args, parse, [&](const QImage& input) {
        const QImage picture = pictureOf(choice, repository.FrameList, "frame");
        if (picture.isNull()) return QImage();
        QString error;
        // A null result means ComposeFramedImage refused, and its error is printed.
        const QImage result = ComposeFramedImage(input, picture, margin, color, &error);
        if (result.isNull()) printErr(error);
        return result;
    });
}

int brushFrame(const QStringList& args) {
    unsigned color = 0xFFFFFFFFu;
    // The width defaults to 150 and the stroke to the panel's stroke size.
    int width = 150, stroke = kFramePanelStrokeSize;
    std::optional<std::uint32_t> seed;
    auto parse = [&](const QString& option, const std::function<bool(QString&)>& value) -> QString {
        // Nothing is required here: every value has a default.
        if (option.isEmpty()) return {};
        QString v;
        const bool has = value(v);
        if (option == QLatin1String("--color")) return parseColor(has ? v : QString(), option, color);
        if (option == QLatin1String("--width"))
            return parseInt(has ? v : QString(), option, kMinBrushFrameWidth, kMaxBrushFrameWidth, width);
        if (option == QLatin1String("--stroke"))
            return parseInt(has ? v : QString(), option, kMinBrushFrameStroke, kMaxBrushFrameStroke, stroke);
        if (option == QLatin1String("--seed")) return parseSeed(has ? v : QString(), option, seed);
        return QStringLiteral("unknown option '%1'").arg(option);
    };
    const Repository repository = Repository::builtIn();
    return pictureCommand(QStringLiteral("brush-frame"), args, parse, [&](const QImage& input) {
        // The seed fixes the brushstrokes; without one they differ on each run.
        RandomGenerator random(seedOr(seed));
        BrushFrameResult result;
        QString error;
        // The command line has one picture: it is both the displayed result and the source.
        if (!AddBrushstrokesFrame(input, input, repository.TemplateMatchingBrushes.get(), color, width,
                                  stroke, random, result, &error)) {
            printErr(error);
            return QImage();
        }
        // Only result.display becomes the output picture.
        return result.display;
    });
}

} // namespace

// Each of these records pairs a command name with its usage text and its handler.
const Command kTextureCommand{
    "texture", R"(  pictavo-cli texture (--name NAME | --file PICTURE) [--strength S] [--scale K] [--seed N]
                      INPUT OUTPUT
      Lays a texture over the picture: where the texture is brighter than its mean the
      picture darkens by S percent of the difference (0..100, default 50), where darker it
      lightens. K (0.1..10, default 1) scales the texture's tile. The tiling starts at a
      random offset; --seed N fixes it. NAME is a built-in texture (resources --list);
      PICTURE a picture file of 2 to 10000 pixels a side.

)",
    texture};
const Command kFrameCommand{
    "frame", R"(  pictavo-cli frame (--name NAME | --file PICTURE) [--margin M] [--color #RRGGBB] INPUT OUTPUT
      Puts the picture in a frame: a margin of M pixels (0..2500, default 150) in the
      colour (default #FFFFFF), then the frame picture stretched around it with its
      corners kept. NAME is a built-in frame (resources --list); PICTURE a picture with a
      transparent hole in its middle.

)",
    frame};
const Command kBrushFrameCommand{
    "brush-frame",
    R"(  pictavo-cli brush-frame [--color #RRGGBB] [--width W] [--stroke S] [--seed N] INPUT OUTPUT
      Surrounds the picture with a border of W pixels (0..2500, default 150) in the colour
      (default #FFFFFF) and paints brushstrokes of size S (1..1000, default 40; below 5
      counts as 5) in the picture's colours along its edges. --seed N fixes the strokes.

)",
    brushFrame};

} // namespace pictavo::cli
