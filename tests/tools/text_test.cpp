#include "tools/text.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGuiApplication>

#include <cmath>

namespace pictavo {
namespace {

// Fonts need a GUI application; the offscreen platform reads the system's fontconfig families.
void ensureFonts() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_tools";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

class TextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureFonts(); }
    // Inter, so that the figures do not depend on which other fonts a machine has.
    static TextStyle inter(double size = 40) {
        TextStyle s;
        s.family = QStringLiteral("Inter");
        s.size = size;
        return s;
    }
};

QImage solid(int w, int h, QRgb color) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Bounding box of the pixels where `pred(pixel)` holds.
template <class Pred> QRect boundsWhere(const QImage& image, Pred pred) {
    QRect r;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (pred(row[x])) r |= QRect(x, y, 1, 1);
    }
    return r;
}

TEST(NormalizeFontFamily, StripsStyleWordsAsTheTableSays) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Arial", "Arial"},
        {"Arial Black", "Arial"},
        {"Arial Narrow", "Arial"},
        {"  Arial  ", "Arial"},
        {"Segoe UI Variable Display Semibold", "Segoe UI Variable"},
        {"segoe ui variable text", "Segoe UI Variable"},
        {"Source Sans Light", "Source Sans Light"}, // a plain " Light" stays
        {"Foo Bold Italic", "Foo"},                 // Italic first, then Bold
        {"Foo Extra Bold", "Foo"},                  // the phrase, not just its last word
        {"Foo ExtraLight Italic", "Foo"},
        {"DejaVu Sans Condensed", "DejaVu Sans"},
        {"Noto Sans Medium Cond", "Noto Sans"},
        {"FOO BOLD", "FOO"}, // case ignored
        {"Bold", "Bold"},    // every suffix begins with a space
        {"Roboto Light Italic", "Roboto Light"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeFontFamily(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(TextTest, FamilyListIsNormalisedSortedUniqueWithInterFirst) {
    const QStringList families = textFontFamilies();
    ASSERT_FALSE(families.isEmpty());
    EXPECT_EQ(families.first(), QStringLiteral("Inter"));
    EXPECT_EQ(families.count(QStringLiteral("Inter")), 1);
    QStringList rest = families.mid(1);
    QStringList sorted = rest;
    sorted.sort(Qt::CaseInsensitive);
    EXPECT_EQ(rest, sorted);
    for (const QString& f : families) {
        EXPECT_EQ(NormalizeFontFamily(f), f);
        EXPECT_FALSE(f.endsWith(QLatin1Char(']'))) << f.toStdString(); // no foundry
        // Every entry draws with a family of its own name or one it was shortened from.
        bool fellBack = true;
        resolveTextFamily(f, &fellBack);
        if (fellBack) {
            bool shortened = false;
            for (const QString& installed : QFontDatabase::families())
                shortened = shortened || NormalizeFontFamily(installed).startsWith(f);
            EXPECT_TRUE(shortened) << f.toStdString();
        }
        EXPECT_EQ(families.count(f), 1) << f.toStdString();
    }
}

TEST_F(TextTest, UnknownOrEmptyFamilyFallsBackToTheDefault) {
    bool fellBack = true;
    EXPECT_EQ(resolveTextFamily(QStringLiteral(" inter "), &fellBack), QStringLiteral("Inter"));
    EXPECT_FALSE(fellBack);
    EXPECT_EQ(resolveTextFamily(QStringLiteral("No Such Family 123"), &fellBack), defaultTextFamily());
    EXPECT_TRUE(fellBack);
    EXPECT_EQ(resolveTextFamily(QString(), &fellBack), defaultTextFamily());
    EXPECT_FALSE(fellBack);
}

TEST_F(TextTest, BoxScalesWithTheZoomAroundTheScreenOrigin) {
    const QString text = QStringLiteral("Hello");
    const TextMetrics m = measureText(inter(), text);
    ASSERT_GT(m.width, 0);
    ASSERT_LT(m.ascent, 0);
    ASSERT_GT(m.descent, 0);
    for (const double zoom : {0.5, 1.0, 2.5}) {
        const QPointF pan(30, -12), pos(10, 50);
        const QRectF box = textBox(inter(), text, pos, zoom, pan);
        const QPointF o = pos * zoom + pan;
        EXPECT_DOUBLE_EQ(box.left(), o.x() - 5) << zoom;
        // Unhinted text scales linearly (to a fraction of a pixel).
        EXPECT_NEAR(box.width(), m.width * zoom + 10, 0.5) << zoom;
        EXPECT_NEAR(box.top(), o.y() + m.ascent * zoom - 5, 0.5) << zoom;
        EXPECT_NEAR(box.bottom(), o.y() + m.descent * zoom + 5, 0.5) << zoom;
    }
}

TEST_F(TextTest, HandlesAreFoundWithinTwelvePixelsInOrder) {
    const QRectF box(100, 100, 200, 60);
    EXPECT_EQ(textHandleAt(box, QPointF(108, 108)), 1);
    EXPECT_EQ(textHandleAt(box, QPointF(300, 111.9)), 2);
    EXPECT_EQ(textHandleAt(box, QPointF(100, 172)), 0); // exactly 12 away: outside
    EXPECT_EQ(textHandleAt(box, QPointF(295, 165)), 4);
    EXPECT_EQ(textHandleAt(box, QPointF(200, 130)), 0);
    // A box smaller than the reach: handle 1 wins over the others.
    EXPECT_EQ(textHandleAt(QRectF(0, 0, 8, 8), QPointF(4, 4)), 1);
}

TEST_F(TextTest, ActivationCentresTheTextInTheVisibleView) {
    const QString text = QStringLiteral("Centre");
    const QSizeF view(800, 600);
    for (const double zoom : {0.25, 1.0, 3.0}) {
        const QPointF pan(-300, 40);
        const QPointF pos = centredTextOrigin(inter(), text, view, pan, zoom);
        const QRectF box = textBox(inter(), text, pos, zoom, pan);
        EXPECT_NEAR(box.center().x(), 400, 0.5) << zoom;
        EXPECT_NEAR(box.center().y(), 300, 0.5) << zoom;
    }
    EXPECT_EQ(centredTextOrigin(inter(), text, view, QPointF(), 0), QPointF(100, 100));
}

// Corner of the text (advance box, picture pixels) at `handle`'s position.
QPointF textCorner(const TextStyle& style, const QString& text, QPointF pos, int handle) {
    const TextMetrics m = measureText(style, text);
    const bool right = handle == 2 || handle == 4, bottom = handle == 3 || handle == 4;
    return QPointF(pos.x() + (right ? m.width : 0), pos.y() + (bottom ? m.descent : m.ascent));
}

TEST_F(TextTest, HandleDragScalesAboutTheOppositeCorner) {
    const QString text = QStringLiteral("Drag me");
    const struct {
        int handle;
        QPointF drag;
        double zoom, startSize, size;
    } cases[] = {
        {4, {100, 100}, 1, 40, 70}, // right and down grows the text by 30
        {1, {100, 100}, 1, 40, 10}, // the same drag on the top-left corner shrinks it
        {2, {100, -100}, 1, 40, 70},  {3, {-100, 100}, 1, 40, 70},
        {4, {100, 100}, 2, 40, 55},   // screen pixels count less at a larger zoom
        {4, {100, 0}, 1, 40, 55},     // half of the sum of both axes
        {4, {400, 400}, 1, 490, 500}, // clamped above
        {1, {100, 100}, 1, 20, 8},    // and below
    };
    for (const auto& c : cases) {
        TextStyle style = inter(c.startSize);
        const QPointF pos(200, 300), start(500, 400);
        const TextResize r = beginTextResize(style, text, pos, c.handle, start);
        const TextResizeResult out = dragTextResize(r, style, text, start + c.drag, c.zoom);
        EXPECT_NEAR(out.size, c.size, 1e-9) << "handle " << c.handle;
        const int opposite = 5 - c.handle;
        TextStyle after = style;
        after.size = out.size;
        const QPointF before = textCorner(style, text, pos, opposite);
        const QPointF now = textCorner(after, text, out.pos, opposite);
        EXPECT_NEAR(now.x(), before.x(), 1e-6) << "handle " << c.handle;
        EXPECT_NEAR(now.y(), before.y(), 1e-6) << "handle " << c.handle;
    }
}

TEST_F(TextTest, RasterizingLeavesTheInputAndBlankTextAlone) {
    const QImage picture = solid(120, 80, 0xFF336699);
    const QImage copy = picture.copy();
    TextStyle style = inter(30);
    style.color = QColor(Qt::white);
    const QImage out = RasterizeText(picture, style, QStringLiteral("Hi"), QPointF(10, 50));
    ASSERT_EQ(out.size(), picture.size());
    EXPECT_EQ(picture, copy);
    EXPECT_NE(out, picture);
    EXPECT_EQ(RasterizeText(picture, style, QStringLiteral("   "), QPointF(10, 50)), picture);
}

// Text partly outside the picture is the middle of the same text drawn on a larger canvas: clipped
// at the edges, and with the shadow the off-picture letters cast onto the picture.
TEST_F(TextTest, TextOverTheEdgesIsClippedLikeACropOfALargerCanvas) {
    const QImage picture = solid(90, 60, 0xFF808080);
    TextStyle style = inter(48);
    style.color = QColor(255, 220, 0);
    const QString text = QStringLiteral("Wide text");
    const int margin = 300;
    QImage canvas = solid(picture.width() + 2 * margin, picture.height() + 2 * margin, 0xFF808080);
    for (const bool shadow : {false, true}) {
        style.shadow = shadow;
        for (const QPointF pos : {QPointF(-40, 30), QPointF(50, 75), QPointF(-20.5, 12.25)}) {
            const QImage out = RasterizeText(picture, style, text, pos);
            const QImage big = RasterizeText(canvas, style, text, pos + QPointF(margin, margin));
            ASSERT_EQ(out.size(), picture.size());
            EXPECT_EQ(out, big.copy(margin, margin, picture.width(), picture.height()))
                << "shadow " << shadow << " at " << pos.x() << "," << pos.y();
        }
    }
    // Wholly outside: nothing changes.
    EXPECT_EQ(RasterizeText(picture, style, text, QPointF(500, 500)), picture);
}

TEST_F(TextTest, ShadowLiesFivePixelsRightAndDown) {
    // White text on white shows only its shadow; black text without shadow shows the ink.
    const QImage white = solid(200, 120, 0xFFFFFFFF);
    TextStyle style = inter(40);
    style.color = QColor(Qt::black);
    style.shadow = false;
    const QPointF pos(40, 70);
    const QRect ink = boundsWhere(RasterizeText(white, style, QStringLiteral("HI"), pos),
                                  [](QRgb p) { return qRed(p) < 250; });
    style.color = QColor(Qt::white);
    style.shadow = true;
    const QRect shade = boundsWhere(RasterizeText(white, style, QStringLiteral("HI"), pos),
                                    [](QRgb p) { return qRed(p) < 250; });
    ASSERT_FALSE(ink.isEmpty());
    ASSERT_FALSE(shade.isEmpty());
    // A blur spreads evenly: the shadow's box is the ink's box moved by (5, 5) and grown on all sides.
    const QPointF shift = QRectF(shade).center() - QRectF(ink).center();
    EXPECT_NEAR(shift.x(), 5, 1);
    EXPECT_NEAR(shift.y(), 5, 1);
    EXPECT_GT(shade.width(), ink.width());
}

TEST_F(TextTest, AccentsAndRightToLeftWordsAreShaped) {
    const QImage white = solid(400, 100, 0xFFFFFFFF);
    TextStyle style = inter(40);
    style.color = QColor(Qt::black);
    style.shadow = false;
    auto inkOf = [&](const QString& text) {
        return boundsWhere(RasterizeText(white, style, text, QPointF(10, 70)),
                           [](QRgb p) { return qRed(p) < 128; });
    };
    // The accent adds ink above the plain letter.
    const QRect plain = inkOf(QStringLiteral("e")), accented = inkOf(QStringLiteral("\u00e9"));
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_LT(accented.top(), plain.top() - 3);
    // A Hebrew word draws (through a fallback font where Inter lacks it), laid out right to left:
    // its first letter, shin, is its rightmost glyph.
    const QString word = QStringLiteral("\u05e9\u05dc\u05d5\u05dd");
    const QRect whole = inkOf(word);
    ASSERT_FALSE(whole.isEmpty());
    const TextMetrics shin = measureText(style, QStringLiteral("\u05e9"));
    const TextMetrics all = measureText(style, word);
    ASSERT_GT(shin.width, 0);
    // Drawn with its first letter at the right end, the word's last letters are what is left of it.
    const QImage withoutFirst = RasterizeText(white, style, word.mid(1), QPointF(10, 70));
    const QImage full = RasterizeText(white, style, word, QPointF(10, 70));
    EXPECT_EQ(withoutFirst.copy(0, 0, int(10 + all.width - shin.width) - 2, 100),
              full.copy(0, 0, int(10 + all.width - shin.width) - 2, 100));
}

} // namespace
} // namespace pictavo
