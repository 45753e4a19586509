/*
 * Tests the effect parameter table and its text file: InitializeParameters fills a table from
 * builtInEffects, SaveParameters writes it as a BOM-prefixed CRLF file and LoadParameters or
 * applyParameterLines read sections back into an existing table. defaults() gives the fresh table
 * each test starts from or compares against, and parameterFileLines turns a whole table into lines
 * so two tables can be compared in one check.
 */
#include "effects/effects.h"
#include "io/parameters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pictavo {
namespace {

// Built anew on each call, so a test that edits its copy never changes the baseline another
// comparison uses.
ParameterTable defaults() {
    ParameterTable table;
    InitializeParameters(table, builtInEffects());
    return table;
}

TEST(ParameterTable, DefaultsFillTheCatalogueEntriesOnly) {
    const ParameterTable table = defaults();
    // Effect ids are category times 100 plus index: section [Effect_3_1] is id 301, and
    // [Effect_1_0] is id 100.
    const TParameters* pastel = parametersOf(table, 301);
    ASSERT_NE(pastel, nullptr);
    EXPECT_EQ(pastel->Name1, "min brush size");
    EXPECT_EQ(pastel->Name5, "opacity");
    EXPECT_EQ((std::array{pastel->Value1, pastel->Value2, pastel->Value3, pastel->Value4, pastel->Value5}),
              (std::array{10, 70, 30, 30, 100}));
    // Id 900 exists in the table but gets no catalogue names, while 1000 (category 10) and 120
    // (index 20) fall outside categories 0–9 and indices 0–19 and give nullptr.
    EXPECT_TRUE(parametersOf(table, 900)->Name1.isEmpty());
    EXPECT_EQ(parametersOf(table, 306)->Value1, 0);
    EXPECT_EQ(parametersOf(table, 1000), nullptr);
    EXPECT_EQ(parametersOf(table, 120), nullptr);
}

TEST(ParameterFile, SavedFileHasBomCrLfAndAllSections) {
    QTemporaryDir dir;
    const QString path = dir.filePath("p.ptv");
    QString error;
    ASSERT_TRUE(SaveParameters(defaults(), path, &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_TRUE(
        bytes.startsWith("\xEF\xBB\xBF# Pictavo Parameters File\r\n# Format: [Effect_Category_Index]\r\n\r\n"
                         "[Effect_0_0]\r\nName1=\r\nName2=\r\nName3=\r\nName4=\r\nName5=\r\nValue1=0\r\n"));
    // 10 categories × 20 indices = 200 sections of 12 lines each (header, five names, five values,
    // blank) = 2400, plus the two comment lines and a blank = 2403.
    EXPECT_EQ(bytes.count("\r\n"), 2403);
    // An equal count of bare newlines proves every line ending is CRLF, with no lone LF.
    EXPECT_EQ(bytes.count('\n'), 2403);
    EXPECT_TRUE(bytes.contains("[Effect_3_0]\r\nName1=iterations\r\nName2=brush complexity\r\n"));
    EXPECT_TRUE(bytes.endsWith("[Effect_9_19]\r\nName1=\r\nName2=\r\nName3=\r\nName4=\r\nName5=\r\n"
                               "Value1=0\r\nValue2=0\r\nValue3=0\r\nValue4=0\r\nValue5=0\r\n\r\n"));

    ParameterTable changed = defaults();
    // A non-ASCII name checks that the text survives as UTF-8 through a save and load.
    parametersOf(changed, 100)->Name2 = QString::fromUtf8("dunkel ✓");
    parametersOf(changed, 100)->Value2 = 77;
    ASSERT_TRUE(SaveParameters(changed, path, &error));
    // Loaded into an empty table, so the catalogue names found afterwards can only have come from
    // the file.
    ParameterTable loaded;
    ASSERT_TRUE(LoadParameters(loaded, path, &error));
    EXPECT_EQ(parametersOf(loaded, 100)->Name2, QString::fromUtf8("dunkel ✓"));
    EXPECT_EQ(parametersOf(loaded, 100)->Value2, 77);
    EXPECT_EQ(parametersOf(loaded, 402)->Name1, "number of colors");
}

TEST(ParameterFile, LoaderRules) {
    struct Case {
        const char* name;
        QStringList lines;
        int effect, k, expected;
    };
    // The expected values 20 (effect 100, Value1) and 30 (effect 301, Value3) are the defaults, so
    // those cases show the line was ignored.
    const Case cases[] = {
        {"blanks around the equals sign", {"[Effect_1_0]", "  Value1 = 70 "}, 100, 1, 70},
        {"category out of range", {"[Effect_10_0]", "Value1=70"}, 100, 1, 20},
        {"index out of range", {"[Effect_1_20]", "Value1=70"}, 100, 1, 20},
        {"bad header closes the section", {"[Effect_1_0]", "[Effect_1_x]", "Value1=70"}, 100, 1, 20},
        {"lower-case key ignored", {"[Effect_1_0]", "value1=5"}, 100, 1, 20},
        {"no section yet", {"Value1=70"}, 100, 1, 20},
        {"not an integer gives 0", {"[Effect_3_1]", "Value3=lots"}, 301, 3, 0},
        {"out of range kept", {"[Effect_3_1]", "Value3=250"}, 301, 3, 250},
        {"comment and key without name skipped", {"[Effect_3_1]", "#Value3=1", "=4"}, 301, 3, 30},
    };
    for (const Case& c : cases) {
        ParameterTable table = defaults();
        applyParameterLines(table, c.lines);
        EXPECT_EQ(parametersOf(table, c.effect)->value(c.k), c.expected) << c.name;
    }
    // Only the named value changes.
    ParameterTable table = defaults();
    applyParameterLines(table, {"[Effect_1_0]", "Value1 = 70"});
    ParameterTable expected = defaults();
    parametersOf(expected, 100)->Value1 = 70;
    // Comparing every line of both tables shows that no other name or value changed.
    EXPECT_EQ(parameterFileLines(table), parameterFileLines(expected));
}

TEST(ParameterFile, MissingFileChangesNothingAndBadTextIsAnError) {
    QTemporaryDir dir;
    ParameterTable table = defaults();
    QString error;
    // A missing file counts as success and leaves the table exactly as it was.
    EXPECT_TRUE(LoadParameters(table, dir.filePath("none.ptv"), &error));
    EXPECT_EQ(parameterFileLines(table), parameterFileLines(defaults()));

    const QString path = dir.filePath("bad.ptv");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The trailing bytes are not valid UTF-8, so the whole load fails with a message even though
    // the earlier lines are well formed.
    f.write("[Effect_1_0]\r\nValue1=70\r\n\xFF\xFE\xFF");
    f.close();
    EXPECT_FALSE(LoadParameters(table, path, &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace pictavo
