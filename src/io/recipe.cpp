/*
 * Reads, validates and writes recipes: JSON objects with a "version" and a list of typed "steps".
 * parseRecipe checks the size, the syntax, the root fields, the version and the step count, then
 * hands each step to readStep. readStep validates every field through a StepReader, which records
 * the fields it reads so that any other field is refused. The first problem found becomes the
 * error message, prefixed with the step's number and type. recipeToJson goes the other way, naming
 * each step with stepTypeName and filling in its fields through StepWriter. readRecipeFile and
 * writeRecipeFile wrap these two with file input and output.
 */
#include "io/recipe.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace pictavo {

namespace {

// An opaque colour is written as six digits and any other as eight: 0xFF336699 becomes "#336699"
// and 0x80336699 becomes "#80336699". The color reader reads six digits back as opaque, so the
// value round-trips.
QString colorText(std::uint32_t argb) {
    if ((argb >> 24) == 0xFF)
        return QStringLiteral("#%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

// Reads the fields of one step, remembering which it used so that unknown ones are reported, and
// the first error with the step's number and type.
class StepReader {
public:
    // readStep has already read "type", so it is marked as used here; without that, finish would
    // report it as an unknown field.
    StepReader(const QJsonObject& object, int number, const QString& type, QString* error)
        : o_(object), number_(number), type_(type), error_(error) {
        used_.insert(QStringLiteral("type"));
    }

    bool failed() const { return failed_; }

    // Only the first failure is written to `error`, and later calls just keep failed_ set. It
    // returns false so that callers can write "return fail(...)".
    bool fail(const QString& what) {
        if (!failed_ && error_) *error_ = QStringLiteral("Step %1 (%2): %3").arg(number_).arg(type_, what);
        failed_ = true;
        return false;
    }

    // The value of `key`; false (with the error) when it is required and missing.
    bool has(const char* key, bool required) {
        // The key is marked as used before the presence check, so finish also accepts it when it
        // is absent.
        const QString k = QString::fromLatin1(key);
        used_.insert(k);
        if (o_.contains(k)) return true;
        if (required) fail(QStringLiteral("\"%1\" is missing").arg(k));
        return false;
    }
    QJsonValue value(const char* key) const { return o_.value(QString::fromLatin1(key)); }

    // When an optional key is absent, this returns !failed_ and leaves `out` untouched, so the
    // caller's default stands. The negated range test refuses any value that is not inside [min,
    // max].
    bool number(const char* key, double min, double max, double& out, bool required = true) {
        if (!has(key, required)) return !failed_;
        const QJsonValue v = value(key);
        if (!v.isDouble()) return fail(QStringLiteral("\"%1\" must be a number").arg(QLatin1String(key)));
        const double d = v.toDouble();
        if (!(d >= min && d <= max))
            return fail(
                QStringLiteral("\"%1\" must be from %2 to %3").arg(QLatin1String(key)).arg(min).arg(max));
        out = d;
        return true;
    }

    bool integer(const char* key, double min, double max, double& out, bool required) {
        if (!has(key, required)) return !failed_;
        const QJsonValue v = value(key);
        // Whole-valued doubles pass and fractions fail, so 3.0 is accepted and 2.5 is refused; the
        // bounds are printed as integers.
        if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble()))
            return fail(QStringLiteral("\"%1\" must be an integer").arg(QLatin1String(key)));
        const double d = v.toDouble();
        if (d < min || d > max)
            return fail(QStringLiteral("\"%1\" must be from %2 to %3")
                            .arg(QLatin1String(key))
                            .arg(qint64(min))
                            .arg(qint64(max)));
        out = d;
        return true;
    }
    bool integer(const char* key, int min, int max, int& out, bool required = true) {
        // `d` starts from `out`, so an absent optional key writes the caller's default back
        // unchanged.
        double d = out;
        const bool ok = integer(key, min, max, d, required);
        out = int(d);
        return ok;
    }
    bool seed(const char* key, std::uint32_t& out, bool required = true) {
        double d = out;
        // The range covers every 32-bit unsigned value, so the conversion below cannot overflow
        // once the check has passed.
        const bool ok = integer(key, 0, 4294967295.0, d, required);
        out = std::uint32_t(d);
        return ok;
    }

    // Booleans are optional by default, so an absent flag keeps its default.
    bool boolean(const char* key, bool& out, bool required = false) {
        if (!has(key, required)) return !failed_;
        const QJsonValue v = value(key);
        if (!v.isBool()) return fail(QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
        out = v.toBool();
        return true;
    }

    bool string(const char* key, QString& out, bool required = true) {
        if (!has(key, required)) return !failed_;
        const QJsonValue v = value(key);
        if (!v.isString()) return fail(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
        out = v.toString();
        return true;
    }

    // "#RRGGBB" (opaque) or "#AARRGGBB".
    bool color(const char* key, std::uint32_t& out, bool required = true) {
        QString text;
        // When the key is absent, string leaves `text` null, and `out` keeps its default.
        if (!string(key, text, required) || text.isNull()) return !failed_;
        QString hex = text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
        // The '#' is optional. "#336699" becomes 0xFF336699 and "80336699" stays 0x80336699; a
        // length other than 6 or 8, such as "#3366", is refused before any parsing.
        bool ok = hex.size() == 6 || hex.size() == 8;
        const std::uint32_t v = ok ? hex.toUInt(&ok, 16) : 0;
        if (!ok)
            return fail(QStringLiteral("\"%1\" must be a colour as \"#RRGGBB\" or \"#AARRGGBB\"")
                            .arg(QLatin1String(key)));
        out = hex.size() == 6 ? (0xFF000000u | v) : v;
        return true;
    }

    bool base64(const char* key, QByteArray& out, bool required = true) {
        QString text;
        if (!string(key, text, required) || text.isNull()) return !failed_;
        const auto decoded =
            QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // Invalid base64 characters abort the decoding. Input that decodes to nothing is also
        // refused, so an empty string never counts as data.
        if (!decoded || decoded.decoded.isEmpty())
            return fail(QStringLiteral("\"%1\" must be base64 data").arg(QLatin1String(key)));
        out = decoded.decoded;
        return true;
    }

    bool params(std::array<int, 5>& out) {
        if (!has("params", true)) return false;
        const QJsonValue v = value("params");
        const QString what = QStringLiteral("\"params\" must be a list of five integers from 0 to 100");
        // The field is always required and must hold exactly five whole numbers from 0 to 100; a
        // non-number reads as -1 but is refused by isDouble anyway.
        if (!v.isArray() || v.toArray().size() != 5) return fail(what);
        const QJsonArray a = v.toArray();
        for (int k = 0; k < 5; ++k) {
            const double d = a[k].toDouble(-1);
            if (!a[k].isDouble() || d != std::floor(d) || d < 0 || d > 100) return fail(what);
            out[std::size_t(k)] = int(d);
        }
        return true;
    }

    // Exactly one of "name", "file" and "png".
    bool picture(PictureRef& out) {
        // All three keys are read as optional so that each one is marked as used, and they are
        // counted only afterwards.
        string("name", out.name, false);
        string("file", out.file, false);
        base64("png", out.png, false);
        if (failed_) return false;
        // Null strings mean absent and empty strings mean given but empty. The PNG counts only
        // when it is non-empty, because base64 refuses empty data.
        const int given = int(!out.name.isNull()) + int(!out.file.isNull()) + int(!out.png.isEmpty());
        if (given != 1) return fail(QStringLiteral("give exactly one of \"name\", \"file\" and \"png\""));
        // {"name": "a", "file": "b"} gives a count of 2 and fails above; {"name": ""} gives a
        // count of 1 and fails here.
        if ((!out.name.isNull() && out.name.isEmpty()) || (!out.file.isNull() && out.file.isEmpty()))
            return fail(QStringLiteral("the picture's name must not be empty"));
        return true;
    }

    bool effect(EffectStep& e) {
        // Every reader runs even after a failure, which marks all keys as used, while only the
        // first error is kept. "effect", "params" and "seed" are required; "eraseBackground" and
        // "bands" may be left out.
        integer("effect", 0, 999, e.effect);
        params(e.params);
        boolean("eraseBackground", e.eraseBackground);
        seed("seed", e.seed);
        integer("bands", 1, 1024, e.bands, false);
        return !failed_;
    }

    // Reports the first field nobody asked for.
    bool finish() {
        if (failed_) return false;
        // Checks keys in the object's own iteration order and reports the first one no reader
        // asked for.
        for (auto it = o_.begin(); it != o_.end(); ++it)
            if (!used_.contains(it.key())) return fail(QStringLiteral("unknown field \"%1\"").arg(it.key()));
        return true;
    }

private:
    QJsonObject o_;
    int number_;
    QString type_;
    QString* error_;
    QSet<QString> used_;
    bool failed_ = false;
};

std::optional<RecipeStep> readStep(const QJsonObject& o, int number, QString* error) {
    const QJsonValue typeValue = o.value(QStringLiteral("type"));
    if (!typeValue.isString()) {
        if (error) *error = QStringLiteral("Step %1: \"type\" must be a string naming the step").arg(number);
        return std::nullopt;
    }
    const QString type = typeValue.toString();
    // The branches below call every reader without stopping at the first error. The step is still
    // assigned, but it is dropped when finish reports a failure.
    StepReader r(o, number, type, error);
    RecipeStep step;
    if (type == QLatin1String("effect")) {
        EffectStep e;
        r.effect(e);
        step = e;
    } else if (type == QLatin1String("crop")) {
        double left = 0, top = 0, width = 1, height = 1;
        r.number("left", 0, 1, left);
        r.number("top", 0, 1, top);
        r.number("width", 0, 1, width);
        r.number("height", 0, 1, height);
        // A width or height of 0 passes the range check but is refused here, as is a left or top
        // of 1. The rectangle may extend past the right or bottom edge: left 0.5 with width 1
        // passes.
        if (!r.failed() && (width <= 0 || height <= 0 || left >= 1 || top >= 1))
            r.fail(QStringLiteral(
                "the rectangle must have a width and height above 0 and start inside the picture"));
        step = CropStep{QRectF(left, top, width, height)};
    } else if (type == QLatin1String("rotate")) {
        QString direction;
        r.string("direction", direction);
        if (!r.failed() && direction != QLatin1String("left") && direction != QLatin1String("right"))
            r.fail(QStringLiteral("\"direction\" must be \"left\" or \"right\""));
        // "right" sets clockwise to true and "left" sets it to false.
        step = RotateStep{direction == QLatin1String("right")};
    } else if (type == QLatin1String("resize")) {
        ResizeStep s;
        r.number("scaleX", 1e-6, 1000, s.scaleX);
        r.number("scaleY", 1e-6, 1000, s.scaleY);
        step = s;
    } else if (type == QLatin1String("text")) {
        TextStep s;
        r.string("text", s.text);
        // The blank check runs only once "text" has been read, so "   " fails while a missing key
        // reports only that it is missing.
        if (!r.failed() && s.text.trimmed().isEmpty()) r.fail(QStringLiteral("\"text\" must not be blank"));
        r.number("x", -100, 100, s.x);
        r.number("y", -100, 100, s.y);
        r.number("size", 1e-6, 100, s.size);
        r.string("font", s.font, false);
        r.color("color", s.color, false);
        r.boolean("bold", s.bold);
        r.boolean("italic", s.italic);
        r.boolean("shadow", s.shadow);
        step = s;
    } else if (type == QLatin1String("texture")) {
        TextureStep s;
        r.picture(s.texture);
        // Strength and offset must be integers, while scale may be any number from 0.1 to 10; all
        // three are required.
        r.integer("strength", 0, 100, s.strength);
        r.number("scale", 0.1, 10, s.scale);
        r.integer("offset", 0, 100000, s.offset);
        step = s;
    } else if (type == QLatin1String("frame")) {
        FrameStep s;
        r.picture(s.frame);
        r.integer("margin", 0, 2500, s.margin);
        r.color("color", s.color);
        step = s;
    } else if (type == QLatin1String("brush-frame")) {
        BrushFrameStep s;
        r.color("color", s.color);
        r.integer("width", 0, 2500, s.width);
        r.integer("stroke", 1, 1000, s.stroke);
        r.seed("seed", s.seed);
        step = s;
    } else if (type == QLatin1String("combine")) {
        CombineStep s;
        r.picture(s.picture);
        QString mode;
        r.string("mode", mode);
        static const QStringList modes{QStringLiteral("normal"), QStringLiteral("multiply"),
                                       QStringLiteral("darken"), QStringLiteral("lighten")};
        // indexOf gives -1 for an unknown or missing mode. The list order 0..3 matches the name
        // table in StepWriter.
        s.mode = int(modes.indexOf(mode));
        if (!r.failed() && s.mode < 0)
            r.fail(QStringLiteral("\"mode\" must be \"normal\", \"multiply\", \"darken\" or \"lighten\""));
        r.number("amount", 0, 1, s.amount);
        step = s;
    } else if (type == QLatin1String("masked-effect")) {
        MaskedEffectStep s;
        r.effect(s.effect);
        r.number("opacity", 0, 1, s.opacity);
        // The mask is required, while bounds is optional.
        r.base64("mask", s.maskPng);
        if (r.has("bounds", false)) {
            const QJsonArray a = r.value("bounds").toArray();
            bool ok = r.value("bounds").isArray() && a.size() == 4;
            for (int k = 0; ok && k < 4; ++k)
                ok = a[k].isDouble() && a[k].toDouble() >= (k < 2 ? 0.0 : 1e-9) && a[k].toDouble() <= 1e6;
            if (!ok)
                r.fail(QStringLiteral("\"bounds\" must be a list of four numbers: left and top from 0, width "
                                      "and height above 0"));
            else
                s.bounds = QRectF(a[0].toDouble(), a[1].toDouble(), a[2].toDouble(), a[3].toDouble());
        }
        step = s;
    } else {
        // An unknown type is reported before any field is checked.
        if (error) *error = QStringLiteral("Step %1: unknown type \"%2\"").arg(number).arg(type);
        return std::nullopt;
    }
    if (!r.finish()) return std::nullopt;
    return step;
}

void writePicture(QJsonObject& o, const PictureRef& p) {
    // Tries name, then file, then the PNG data; the parser accepts exactly one of them, so this
    // picks the one that was set.
    if (!p.name.isEmpty())
        o.insert(QStringLiteral("name"), p.name);
    else if (!p.file.isEmpty())
        o.insert(QStringLiteral("file"), p.file);
    else
        o.insert(QStringLiteral("png"), QString::fromLatin1(p.png.toBase64()));
}

void writeEffect(QJsonObject& o, const EffectStep& e) {
    o.insert(QStringLiteral("effect"), e.effect);
    QJsonArray params;
    for (int v : e.params)
        params.append(v);
    o.insert(QStringLiteral("params"), params);
    o.insert(QStringLiteral("eraseBackground"), e.eraseBackground);
    // The seed is written as a double, which holds every 32-bit value exactly and is what the seed
    // reader expects.
    o.insert(QStringLiteral("seed"), double(e.seed));
    // A bands value of 0 or below is left out, so reading it back keeps the step's default, since
    // the reader accepts only 1..1024.
    if (e.bands > 0) o.insert(QStringLiteral("bands"), e.bands);
}

// Has one overload for each RecipeStep alternative, as std::visit requires. It writes the same
// field names the reader accepts, so the output parses again.
struct StepWriter {
    QJsonObject& o;
    void operator()(const EffectStep& e) { writeEffect(o, e); }
    void operator()(const CropStep& s) {
        o.insert(QStringLiteral("left"), s.rect.left());
        o.insert(QStringLiteral("top"), s.rect.top());
        o.insert(QStringLiteral("width"), s.rect.width());
        o.insert(QStringLiteral("height"), s.rect.height());
    }
    void operator()(const RotateStep& s) {
        o.insert(QStringLiteral("direction"), s.clockwise ? QStringLiteral("right") : QStringLiteral("left"));
    }
    void operator()(const ResizeStep& s) {
        o.insert(QStringLiteral("scaleX"), s.scaleX);
        o.insert(QStringLiteral("scaleY"), s.scaleY);
    }
    void operator()(const TextStep& s) {
        o.insert(QStringLiteral("text"), s.text);
        o.insert(QStringLiteral("x"), s.x);
        o.insert(QStringLiteral("y"), s.y);
        o.insert(QStringLiteral("size"), s.size);
        // The font is written only when it is set; the colour is always written, through
        // colorText.
        if (!s.font.isEmpty()) o.insert(QStringLiteral("font"), s.font);
        o.insert(QStringLiteral("color"), colorText(s.color));
        o.insert(QStringLiteral("bold"), s.bold);
        o.insert(QStringLiteral("italic"), s.italic);
        o.insert(QStringLiteral("shadow"), s.shadow);
    }
    void operator()(const TextureStep& s) {
        writePicture(o, s.texture);
        o.insert(QStringLiteral("strength"), s.strength);
        o.insert(QStringLiteral("scale"), s.scale);
        o.insert(QStringLiteral("offset"), s.offset);
    }
    void operator()(const FrameStep& s) {
        writePicture(o, s.frame);
        o.insert(QStringLiteral("margin"), s.margin);
        o.insert(QStringLiteral("color"), colorText(s.color));
    }
    void operator()(const BrushFrameStep& s) {
        o.insert(QStringLiteral("color"), colorText(s.color));
        o.insert(QStringLiteral("width"), s.width);
        o.insert(QStringLiteral("stroke"), s.stroke);
        o.insert(QStringLiteral("seed"), double(s.seed));
    }
    void operator()(const CombineStep& s) {
        static const char* const modes[] = {"normal", "multiply", "darken", "lighten"};
        writePicture(o, s.picture);
        // The clamp keeps the index inside the table; the parser only produces modes 0..3.
        o.insert(QStringLiteral("mode"), QLatin1String(modes[std::clamp(s.mode, 0, 3)]));
        o.insert(QStringLiteral("amount"), s.amount);
    }
    void operator()(const MaskedEffectStep& s) {
        writeEffect(o, s.effect);
        o.insert(QStringLiteral("opacity"), s.opacity);
        o.insert(QStringLiteral("mask"), QString::fromLatin1(s.maskPng.toBase64()));
        // An empty rectangle, with a width or height of 0 or below, is left out, which the reader
        // allows because bounds is optional.
        if (!s.bounds.isEmpty())
            o.insert(QStringLiteral("bounds"),
                     QJsonArray{s.bounds.left(), s.bounds.top(), s.bounds.width(), s.bounds.height()});
    }
};

} // namespace

QString stepTypeName(const RecipeStep& step) {
    // The names must follow the order of RecipeStep's alternatives, since they are picked by
    // index(); the static_assert checks only the count.
    static const char* const names[] = {"effect",  "crop",  "rotate",      "resize",  "text",
                                        "texture", "frame", "brush-frame", "combine", "masked-effect"};
    static_assert(std::size(names) == std::variant_size_v<RecipeStep>);
    return QLatin1String(names[step.index()]);
}

std::optional<Recipe> parseRecipe(const QByteArray& json, QString* error) {
    auto fail = [&](const QString& what) -> std::optional<Recipe> {
        if (error) *error = what;
        return std::nullopt;
    };
    // The size is checked before the bytes are parsed.
    if (json.size() > kMaxRecipeBytes)
        return fail(QStringLiteral("The recipe is too large (%1 bytes; at most %2).")
                        .arg(json.size())
                        .arg(kMaxRecipeBytes));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("The recipe is not valid JSON: %1 at byte %2")
                        .arg(parseError.errorString())
                        .arg(parseError.offset));
    if (!doc.isObject()) return fail(QStringLiteral("The recipe must be a JSON object."));
    const QJsonObject root = doc.object();
    // The root may only hold "version" and "steps"; any other key is refused, which catches
    // misspellings.
    for (auto it = root.begin(); it != root.end(); ++it)
        if (it.key() != QLatin1String("version") && it.key() != QLatin1String("steps"))
            return fail(QStringLiteral("The recipe has an unknown field \"%1\".").arg(it.key()));
    const QJsonValue version = root.value(QStringLiteral("version"));
    if (version.isUndefined()) return fail(QStringLiteral("The recipe has no \"version\"."));
    // A version given as a string, such as "1", is reported as "(not a number)".
    if (!version.isDouble() || version.toDouble() != kRecipeVersion)
        return fail(
            QStringLiteral("The recipe's version %1 is not supported (this program reads version %2).")
                .arg(version.isDouble() ? QString::number(version.toDouble())
                                        : QStringLiteral("(not a number)"))
                .arg(kRecipeVersion));
    const QJsonValue steps = root.value(QStringLiteral("steps"));
    if (!steps.isArray()) return fail(QStringLiteral("The recipe's \"steps\" must be a list."));
    const QJsonArray list = steps.toArray();
    if (list.size() > kMaxRecipeSteps)
        return fail(QStringLiteral("The recipe has %1 steps; at most %2 are allowed.")
                        .arg(list.size())
                        .arg(kMaxRecipeSteps));
    Recipe recipe;
    recipe.steps.reserve(std::size_t(list.size()));
    for (int i = 0; i < list.size(); ++i) {
        // Steps are numbered from 1 in messages. A failure in readStep has already set `error`, so
        // it is passed on unchanged.
        if (!list[i].isObject()) return fail(QStringLiteral("Step %1: must be a JSON object.").arg(i + 1));
        std::optional<RecipeStep> step = readStep(list[i].toObject(), i + 1, error);
        if (!step) return std::nullopt;
        recipe.steps.push_back(std::move(*step));
    }
    return recipe;
}

std::optional<Recipe> readRecipeFile(const QString& fileName, QString* error) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("Cannot read the recipe %1: %2").arg(fileName, file.errorString());
        return std::nullopt;
    }
    // This is the size of the file when it is opened.
    if (file.size() > kMaxRecipeBytes) {
        if (error)
            *error = QStringLiteral("The recipe %1 is too large (%2 bytes; at most %3).")
                         .arg(fileName)
                         .arg(file.size())
                         .arg(kMaxRecipeBytes);
        return std::nullopt;
    }
    // Read one byte beyond the cap: a file that grows while being read is still refused.
    return parseRecipe(file.read(kMaxRecipeBytes + 1), error);
}

QByteArray recipeToJson(const Recipe& recipe) {
    QJsonArray steps;
    for (const RecipeStep& step : recipe.steps) {
        QJsonObject o;
        // "type" is inserted first and the step's fields are added after it.
        o.insert(QStringLiteral("type"), stepTypeName(step));
        std::visit(StepWriter{o}, step);
        steps.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("version"), kRecipeVersion);
    root.insert(QStringLiteral("steps"), steps);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool writeRecipeFile(const Recipe& recipe, const QString& fileName, QString* error) {
    QSaveFile file(fileName);
    // An uncommitted QSaveFile is discarded, so a failure leaves any existing recipe as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(recipeToJson(recipe)) < 0 || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace pictavo
