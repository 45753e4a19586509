// Recipe files: every kind of step survives writing and reading with all its values, and malformed
// files are refused with a message that names the step and what is wrong with it.
#include "io/recipe.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pictavo {
namespace {

// One step of each of ten types, with edge values: a seed of 4294967295, the largest one accepted;
// a crop height needing full double precision; text with umlauts and quotes that JSON must escape;
// and picture references that each fill a different one of the three PictureRef fields (name,
// file, raw bytes).
Recipe everyKindOfStep() {
    Recipe r;
    r.steps.emplace_back(EffectStep{303, {10, 40, 50, 60, 80}, false, 4294967295u, 3});
    r.steps.emplace_back(CropStep{QRectF(0.125, 0.1, 0.5, 0.3333333333333333)});
    r.steps.emplace_back(RotateStep{false});
    r.steps.emplace_back(ResizeStep{0.5, 0.75});
    TextStep text;
    text.text = QStringLiteral("Grüße \"quoted\"");
    text.x = 0.1;
    text.y = 0.9;
    text.size = 0.05;
    text.font = QStringLiteral("DejaVu Sans");
    text.color = 0x80FF0000u;
    text.bold = true;
    text.shadow = false;
    r.steps.emplace_back(text);
    r.steps.emplace_back(TextureStep{PictureRef{QStringLiteral("Paper"), {}, {}}, 30, 2.5, 17});
    r.steps.emplace_back(FrameStep{PictureRef{{}, QStringLiteral("frames/gold.png"), {}}, 20, 0xFF000080u});
    r.steps.emplace_back(BrushFrameStep{0xFFFFFFFFu, 150, 40, 12345});
    // The bytes begin with 0x89, which is not valid UTF-8, so they must survive the JSON round
    // trip unchanged as raw data.
    r.steps.emplace_back(CombineStep{PictureRef{{}, {}, QByteArray("\x89PNG fake bytes", 15)}, 2, 0.25});
    r.steps.emplace_back(MaskedEffectStep{EffectStep{300, {1, 2, 3, 4, 5}, true, 7, 0}, 0.7,
                                          QByteArray("mask bytes"), QRectF(10, 20, 30.5, 40)});
    return r;
}

TEST(Recipe, EveryKindOfStepSurvivesWritingAndReading) {
    const Recipe written = everyKindOfStep();
    const QByteArray json = recipeToJson(written);
    QString error;
    const std::optional<Recipe> read = parseRecipe(json, &error);
    ASSERT_TRUE(read) << error.toStdString();
    ASSERT_EQ(read->steps.size(), written.steps.size());
    // Steps are compared one by one with ==, so a field lost in either direction fails at its own
    // step, named in the message.
    for (std::size_t i = 0; i < written.steps.size(); ++i)
        EXPECT_TRUE(read->steps[i] == written.steps[i])
            << "step " << i << " " << stepTypeName(written.steps[i]).toStdString();
    // Stable: writing what was read gives the same text.
    EXPECT_EQ(recipeToJson(*read), json);
    EXPECT_TRUE(json.contains("\"version\": 1")) << json.constData();
}

TEST(Recipe, FilesAreWrittenAndReadBack) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("look.json"));
    QString error;
    ASSERT_TRUE(writeRecipeFile(everyKindOfStep(), file, &error)) << error.toStdString();
    const std::optional<Recipe> read = readRecipeFile(file, &error);
    ASSERT_TRUE(read) << error.toStdString();
    EXPECT_EQ(read->steps.size(), everyKindOfStep().steps.size());
    // Reading a file that does not exist fails, and the message includes the file name.
    EXPECT_FALSE(readRecipeFile(dir.filePath(QStringLiteral("missing.json")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.json"))) << error.toStdString();
}

TEST(Recipe, MalformedRecipesNameTheStepAndTheFault) {
    // A valid effect step placed first, so that a fault in the next step has to be reported as
    // Step 2.
    const QByteArray effect = R"({"type": "effect", "effect": 300, "params": [1,2,3,4,5], "seed": 1})";
    struct Case {
        const char* name;
        QByteArray json;
        const char* expected; // part of the message
    };
    // Step numbers in the messages count from 1, and the step's type follows in brackets once it
    // has been read. Version "1" written as text is refused rather than converted, and 4294967296
    // is 2^32, one more than the largest seed allowed.
    const Case cases[] = {
        {"not JSON", "{\"version\": 1,", "not valid JSON"},
        {"not an object", "[1, 2]", "must be a JSON object"},
        {"no version", R"({"steps": []})", "no \"version\""},
        {"future version", R"({"version": 2, "steps": []})", "version 2 is not supported"},
        {"version as text", R"({"version": "1", "steps": []})", "not supported"},
        {"unknown top field", R"({"version": 1, "steps": [], "author": "me"})", "unknown field \"author\""},
        {"steps not a list", R"({"version": 1, "steps": {}})", "\"steps\" must be a list"},
        {"step not an object", R"({"version": 1, "steps": [3]})", "Step 1: must be a JSON object"},
        {"no type", R"({"version": 1, "steps": [{"left": 0}]})", "Step 1: \"type\" must be a string"},
        {"unknown type", "{\"version\": 1, \"steps\": [" + effect + R"(, {"type": "sharpen"}]})",
         "Step 2: unknown type \"sharpen\""},
        {"wrong type",
         R"({"version": 1, "steps": [{"type": "crop", "left": "0", "top": 0, "width": 1, "height": 1}]})",
         "Step 1 (crop): \"left\" must be a number"},
        {"missing field", R"({"version": 1, "steps": [{"type": "crop", "left": 0, "top": 0, "width": 1}]})",
         "Step 1 (crop): \"height\" is missing"},
        {"unknown field",
         R"({"version": 1, "steps": [{"type": "rotate", "direction": "left", "angle": 90}]})",
         "Step 1 (rotate): unknown field \"angle\""},
        {"out of range",
         R"({"version": 1, "steps": [{"type": "texture", "name": "Paper", "strength": 101, "scale": 1, "offset": 0}]})",
         "Step 1 (texture): \"strength\" must be from 0 to 100"},
        {"fraction for an integer",
         R"({"version": 1, "steps": [{"type": "effect", "effect": 300, "params": [1,2,3,4,5], "seed": 1.5}]})",
         "Step 1 (effect): \"seed\" must be an integer"},
        {"seed beyond 32 bits",
         R"({"version": 1, "steps": [{"type": "effect", "effect": 300, "params": [1,2,3,4,5], "seed": 4294967296}]})",
         "\"seed\" must be from 0 to 4294967295"},
        {"four params",
         R"({"version": 1, "steps": [{"type": "effect", "effect": 300, "params": [1,2,3,4], "seed": 1}]})",
         "Step 1 (effect): \"params\" must be a list of five integers"},
        {"no seed", R"({"version": 1, "steps": [{"type": "effect", "effect": 300, "params": [1,2,3,4,5]}]})",
         "\"seed\" is missing"},
        {"two pictures",
         R"({"version": 1, "steps": [{"type": "frame", "name": "A", "file": "b.png", "margin": 1, "color": "#FFFFFF"}]})",
         "Step 1 (frame): give exactly one of"},
        {"bad colour",
         R"({"version": 1, "steps": [{"type": "brush-frame", "color": "white", "width": 1, "stroke": 5, "seed": 0}]})",
         "Step 1 (brush-frame): \"color\" must be a colour"},
        {"bad mode",
         R"({"version": 1, "steps": [{"type": "combine", "file": "b.png", "mode": "screen", "amount": 0.5}]})",
         "\"mode\" must be"},
        {"bad base64",
         R"({"version": 1, "steps": [{"type": "masked-effect", "effect": 300, "params": [1,2,3,4,5], "seed": 1, "opacity": 1, "mask": "%%%"}]})",
         "Step 1 (masked-effect): \"mask\" must be base64 data"},
        {"empty crop",
         R"({"version": 1, "steps": [{"type": "crop", "left": 0.5, "top": 0, "width": 0, "height": 1}]})",
         "width and height above 0"},
        {"blank text",
         R"({"version": 1, "steps": [{"type": "text", "text": "  ", "x": 0, "y": 0, "size": 0.1}]})",
         "\"text\" must not be blank"},
    };
    for (const Case& c : cases) {
        QString error;
        // Only a fragment of the message is checked, so its wording may change around that
        // fragment.
        EXPECT_FALSE(parseRecipe(c.json, &error)) << c.name;
        EXPECT_TRUE(error.contains(QLatin1String(c.expected))) << c.name << ": " << error.toStdString();
    }
}

TEST(Recipe, SizeAndStepCountAreCapped) {
    QString error;
    QByteArray many = "{\"version\": 1, \"steps\": [";
    // The loop runs kMaxRecipeSteps + 1 times, one step over the cap, and puts a comma before
    // every step except the first.
    for (int i = 0; i <= kMaxRecipeSteps; ++i)
        many += QByteArray(i ? "," : "") + R"({"type": "rotate", "direction": "left"})";
    many += "]}";
    EXPECT_FALSE(parseRecipe(many, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("at most %1").arg(kMaxRecipeSteps))) << error.toStdString();

    // A huge file is refused from its size, before it is read.
    QTemporaryDir dir;
    QFile huge(dir.filePath(QStringLiteral("huge.json")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // resize sets the file one byte past kMaxRecipeBytes without writing any data, so the test
    // stays cheap however large the cap is.
    ASSERT_TRUE(huge.resize(kMaxRecipeBytes + 1)); // sparse
    huge.close();
    EXPECT_FALSE(readRecipeFile(huge.fileName(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << error.toStdString();
}

} // namespace
} // namespace pictavo
