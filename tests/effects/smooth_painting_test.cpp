#include "core/canvas.h"
#include "core/parallel.h"
#include "core/pixel.h"
#include "core/random.h"
#include "effect_test_support.h"
#include "effects/effects.h"
#include "effects/painting/smooth_matching.h"
#include "effects/painting/smooth_painting.h"
#include "effects/painting/smooth_strokes.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <numbers>
#include <set>

namespace pictavo {
namespace {

using namespace effect_test;

using namespace smooth;

// An atlas of the real layout (1250 x 2000, dark marks on white) with a dark horizontal bar in the
// two cells the effect reads: (250, 1250) and (250, 1750), each 250 x 250.
QImage barAtlas(bool secondCell = true) {
    QImage atlas(1250, 2000, kPremultiplied);
    atlas.fill(0xFFFFFFFFu);
    QPainter p(&atlas);
    p.fillRect(QRect(260, 1250 + 100, 230, 50), Qt::black);
    if (secondCell) p.fillRect(QRect(260, 1750 + 100, 230, 50), Qt::black);
    return atlas;
}

// ---------------------------------------------------------------------------------------------
// Derived values and small decisions

TEST(SmoothPaintingPlan, TemplateSizeCyclesAndGridStep) {
    struct Case {
        int P1, P2, S, HalfSize, cycles, cell;
    };
    for (const Case& c : {Case{35, 0, 17, 8, 1, 1}, Case{15, 39, 8, 4, 1, 1}, Case{-10, -5, 8, 4, 1, 1},
                          Case{40, 40, 20, 10, 2, 2}, Case{99, 99, 49, 24, 4, 4},
                          Case{100, 100, 50, 25, 5, 5}, Case{1000, 1000, 50, 25, 5, 5}}) {
        const Plan p = planFor(c.P1, c.P2);
        EXPECT_EQ(p.S, c.S) << c.P1;
        EXPECT_EQ(p.HalfSize, c.HalfSize) << c.P1;
        EXPECT_EQ(p.cycles, c.cycles) << c.P2;
        EXPECT_EQ(p.cell, c.cell) << c.P1;
    }
}

TEST(SmoothPaintingMatching, GradientBins) {
    struct Case {
        int g, v, bin;
    };
    // a = atan2(v, g) + pi/2 in 0 .. 2 pi; bin = round(a x 7 / pi) mod 7.
    for (const Case& c : {Case{0, 0, -1}, Case{5, -5, -1}, Case{10, 10, 5}, Case{10, -10, 2},
                          Case{-10, -10, 5}, Case{0, 10, 0}, Case{6, 0, 4}, Case{-400, 3, 3}}) {
        EXPECT_EQ(gradientBin(c.g, c.v), c.bin) << c.g << "," << c.v;
    }
}

TEST(SmoothPaintingMatching, GradientBinsEqualTheSinglePrecisionArctanEverywhere) {
    // Every gradient a picture can have: sums of three channels, so |g|, |v| <= 3 x 510.
    auto reference = [](int g, int v) {
        if (std::abs(g) <= 5 && std::abs(v) <= 5) return -1;
        float a = float(std::atan2(double(v), double(g)) + std::numbers::pi / 2);
        if (a < 0) a = float(double(a) + 2 * std::numbers::pi);
        return roundHalfEven(double(a) * 7 / std::numbers::pi) % 7;
    };
    int mismatches = 0;
    for (int g = -1530; g <= 1530; ++g)
        for (int v = -1530; v <= 1530; ++v)
            if (gradientBin(g, v) != reference(g, v) && ++mismatches <= 5)
                ADD_FAILURE() << g << "," << v << ": " << gradientBin(g, v) << " not " << reference(g, v);
    EXPECT_EQ(mismatches, 0);
}

TEST(SmoothPaintingMatching, ContrastDecidesTheCandidateOrientations) {
    struct Case {
        int c, bin;
        std::vector<int> expected;
    };
    for (const Case& c :
         {Case{0, -1, {0, 1, 2, 3, 4, 5, 6}}, Case{15, 3, {0, 1, 2, 3, 4, 5, 6}}, Case{16, 3, {0, 2, 4, 6}},
          Case{31, -1, {0, 2, 4, 6}}, Case{31, 0, {5, 6, 0, 1, 2}}, Case{200, 6, {4, 5, 6, 0, 1}}}) {
        std::array<int, kNumOrientations> out{};
        const int n = candidateOrientations(c.c, c.bin, out);
        EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + n), c.expected) << c.c << " " << c.bin;
    }
}

TEST(SmoothPaintingMatching, ContrastMap) {
    QImage image = flat(4, 3, makeColor(255, 100, 100, 100));
    image.setPixel(1, 1, makeColor(255, 160, 100, 40));
    image.setPixel(2, 1, 0); // transparent: no contrast
    std::vector<std::uint8_t> map;
    buildContrastMap(image, map);
    ASSERT_EQ(map.size(), 12u);
    // (1, 1): neighbour sums R 700, G 700, B 700 -> 87 each: |160-87| + |100-87| + |40-87| = 133, div 3.
    EXPECT_EQ(map[1 * 4 + 1], 44);
    EXPECT_EQ(map[1 * 4 + 2], 0);
    for (int i : {0, 1, 2, 3, 4, 7, 8, 9, 10, 11})
        EXPECT_EQ(map[std::size_t(i)], 0) << "border entry " << i;
}

TEST(SmoothPaintingMatching, FlatPictureMatchesItsOwnColourWithTheFirstOrientation) {
    QImage image = flat(30, 20, makeColor(255, 90, 120, 200));
    image.setPixel(3, 3, 0); // transparent pixel: unmatched
    const TemplateSet templates = prepareTemplates(barAtlas(), 1, 17, 8, image.width());
    std::vector<std::uint8_t> contrast;
    buildContrastMap(image, contrast);
    // Every entry is written, whatever the table held before (a previous pass's matches).
    std::vector<TMatch> table(std::size_t(30 * 20), TMatch{4, 1234, 1, 2, 3, 255});
    matchPixels(image, contrast, templates, 8, 77, table);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const TMatch& m = table[std::size_t(y * 30 + x)];
            if (x == 3 && y == 3) {
                EXPECT_EQ(m.BrushAngle, -1);
                EXPECT_EQ(m.Score, -1);
                continue;
            }
            if (std::abs(x - 3) <= 8 && std::abs(y - 3) <= 8) continue; // may see the hole
            // Means over the pixels inside the picture only.
            EXPECT_EQ(m.R, 90) << x << "," << y;
            EXPECT_EQ(m.G, 120) << x << "," << y;
            EXPECT_EQ(m.B, 200) << x << "," << y;
            EXPECT_EQ(m.A, 255);
            // Where the footprint fits, it has no error and the first candidate is taken.
            if (x >= 8 && x < 22 && y >= 8 && y < 12) {
                EXPECT_EQ(m.BrushAngle, 0) << x << "," << y;
                EXPECT_EQ(m.Score, 0) << x << "," << y;
            }
        }
    // In a corner every orientation sticks out of the picture, which counts as full error.
    EXPECT_GT(table[std::size_t(19 * 30 + 29)].Score, 0);
}

TEST(SmoothPaintingMatching, TheTableDoesNotDependOnTheThreads) {
    const QImage image = blockPhoto(90, 70);
    const TemplateSet templates = prepareTemplates(barAtlas(), 1, 17, 8, image.width());
    std::vector<std::uint8_t> contrast;
    buildContrastMap(image, contrast);
    std::vector<TMatch> threaded(std::size_t(90 * 70), kUnmatched), serial = threaded;
    matchPixels(image, contrast, templates, 8, 5, threaded);
    {
        SerialScope scope;
        matchPixels(image, contrast, templates, 8, 5, serial);
    }
    for (std::size_t i = 0; i < serial.size(); ++i) {
        ASSERT_EQ(threaded[i].Score, serial[i].Score) << i;
        ASSERT_EQ(threaded[i].BrushAngle, serial[i].BrushAngle) << i;
    }
}

TEST(SmoothPaintingMatching, MeansAreThoseOfTheChosenFootprint) {
    const QImage image = blockPhoto(90, 70);
    const TemplateSet templates = prepareTemplates(barAtlas(), 1, 17, 8, image.width());
    std::vector<std::uint8_t> contrast;
    buildContrastMap(image, contrast);
    std::vector<TMatch> table(std::size_t(90 * 70), kUnmatched);
    matchPixels(image, contrast, templates, 8, 9, table);
    std::set<int> orientations;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) {
            const TMatch& m = table[std::size_t(y * 90 + x)];
            ASSERT_GE(m.BrushAngle, 0);
            orientations.insert(m.BrushAngle);
            const Template& t = templates[std::size_t(m.BrushAngle)];
            int r = 0, g = 0, b = 0, n = 0;
            for (std::size_t k = 0; k < t.dX.size(); ++k) {
                const int xx = x + t.dX[k], yy = y + t.dY[k];
                if (xx < 0 || yy < 0 || xx >= 90 || yy >= 70) continue;
                const QRgb p = image.pixel(xx, yy);
                r += qRed(p), g += qGreen(p), b += qBlue(p), ++n;
            }
            ASSERT_EQ(m.R, r / n) << x << "," << y;
            ASSERT_EQ(m.G, g / n) << x << "," << y;
            ASSERT_EQ(m.B, b / n) << x << "," << y;
            // The score is the footprint's weighted error plus a jitter below max(1, error / 16); near
            // the border a template pixel outside the picture adds its alpha x 255 in full.
            int err = 0;
            for (std::size_t k = 0; k < t.dX.size(); ++k) {
                const int xx = x + t.dX[k], yy = y + t.dY[k];
                if (xx < 0 || yy < 0 || xx >= 90 || yy >= 70) {
                    err += (t.Alpha[k] * 255) >> 5;
                    continue;
                }
                const QRgb p = image.pixel(xx, yy);
                const int d = std::abs(qRed(p) - m.R) + std::abs(qGreen(p) - m.G) + std::abs(qBlue(p) - m.B);
                err += (d * t.Alpha[k]) >> 5;
            }
            ASSERT_GE(m.Score, err) << x << "," << y;
            ASSERT_LT(m.Score, err + std::max(1, err >> 4)) << x << "," << y;
        }
    EXPECT_GT(orientations.size(), 3u); // the edges of the block turn the strokes
}

TEST(SmoothPaintingMatching, ErrorKernelsSumEveryTemplatePixelAndStopOnlyPastTheBest) {
    // Noisy pixels (alpha varying too, which must not count) under every orientation of both
    // passes' templates, from the smallest template size to the largest.
    QImage image = makeSurface(83, 71);
    RandomGenerator rng(11);
    for (int y = 0; y < 71; ++y)
        for (int x = 0; x < 83; ++x)
            image.setPixel(x, y,
                           makeColor(unsigned(rng.Random(256)), unsigned(rng.Random(256)),
                                     unsigned(rng.Random(256)), unsigned(rng.Random(256))));
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(image.constBits());
    for (const int S : {8, 13, 17, 50})
        for (const int pass : {1, 2}) {
            const TemplateSet templates = prepareTemplates(barAtlas(), pass, S, S / 2, 83);
            for (const Template& t : templates) {
                const int x = 25 + rng.Random(83 - 50), y = 25 + rng.Random(71 - 50);
                const int mR = rng.Random(256), mG = rng.Random(256), mB = rng.Random(256);
                int full = 0;
                for (std::size_t k = 0; k < t.dX.size(); ++k) {
                    const QRgb p = image.pixel(x + t.dX[k], y + t.dY[k]);
                    const int d = std::abs(qRed(p) - mR) + std::abs(qGreen(p) - mG) + std::abs(qBlue(p) - mB);
                    full += (d * t.Alpha[k]) >> 5;
                }
                for (const bool wide : {false, true})
                    for (const int best : {kTakenScore, full, full - 1, full / 2, 0}) {
                        const int err = footprintError(pixels + y * 83 + x, t, mR, mG, mB, best, wide);
                        if (full > best) {
                            EXPECT_GT(err, best) << S << " " << wide;
                            EXPECT_LE(err, full) << S << " " << wide;
                        } else {
                            EXPECT_EQ(err, full) << S << " " << wide << " " << best;
                        }
                    }
            }
        }
}

TEST(SmoothPaintingMatching, ReusedBuffersGiveTheResultsOfFreshOnes) {
    // One workspace carried from a large picture to a smaller and a wider one, as the passes and
    // cycles of a run (and of runs on other pictures) do.
    Workspace workspace;
    const TemplateSet big = prepareTemplates(barAtlas(), 1, 17, 8, 120);
    {
        const QImage image = blockPhoto(120, 90);
        std::vector<std::uint8_t> contrast;
        buildContrastMap(image, contrast);
        std::vector<TMatch> table(std::size_t(120 * 90), kUnmatched);
        matchPixels(image, contrast, big, 8, 3, table, {}, &workspace);
        selectStrokes(table, 120, 90, 8, 1, workspace.strokes);
        sortAndTrimStrokes(workspace.strokes, workspace.spare);
    }
    for (const QSize size : {QSize(60, 40), QSize(150, 30)}) {
        const int w = size.width(), h = size.height();
        const QImage image = blockPhoto(w, h);
        const TemplateSet templates = prepareTemplates(barAtlas(), 2, 13, 6, w);
        std::vector<std::uint8_t> contrast;
        buildContrastMap(image, contrast);
        std::vector<TMatch> fresh(std::size_t(w * h), kUnmatched), reused = fresh;
        matchPixels(image, contrast, templates, 6, 8, fresh);
        matchPixels(image, contrast, templates, 6, 8, reused, {}, &workspace);
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            ASSERT_EQ(reused[i].Score, fresh[i].Score) << w << " at " << i;
            ASSERT_EQ(reused[i].BrushAngle, fresh[i].BrushAngle) << w << " at " << i;
            ASSERT_EQ(reused[i].R, fresh[i].R) << w << " at " << i;
        }
        std::vector<TScoredStroke> expected = selectStrokes(fresh, w, h, 6, 1);
        selectStrokes(reused, w, h, 6, 1, workspace.strokes);
        sortAndTrimStrokes(expected);
        sortAndTrimStrokes(workspace.strokes, workspace.spare);
        ASSERT_EQ(workspace.strokes.size(), expected.size()) << w;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(workspace.strokes[i].X, expected[i].X) << w << " at " << i;
            ASSERT_EQ(workspace.strokes[i].Y, expected[i].Y) << w << " at " << i;
            ASSERT_EQ(workspace.strokes[i].Score, expected[i].Score) << w << " at " << i;
        }
    }
}

TEST(SmoothPaintingMatching, ReplayedErrorsGiveTheTablesOfFreshPasses) {
    // The built-in brush (thin strokes) and a bar, over a picture whose smooth half lets the jitter
    // decide between close orientations and whose noisy half makes many candidates stop early:
    // the replaying passes reach candidates the recording one stopped before or cut short.
    QImage image = blockPhoto(96, 80);
    RandomGenerator rng(4);
    for (int y = 0; y < 80; ++y)
        for (int x = 48; x < 96; ++x)
            image.setPixel(x, y, makeColor(255, unsigned(rng.Random(256)), unsigned(rng.Random(256)), 90));
    std::vector<std::uint8_t> contrast;
    buildContrastMap(image, contrast);
    const QImage builtIn = toPremultiplied(Repository::builtIn().TemplateMatchingBrushes);
    for (const QImage& atlas : {builtIn, barAtlas()}) {
        const TemplateSet templates = prepareTemplates(atlas, 2, 17, 8, image.width());
        Workspace workspace;
        std::vector<TMatch> reused(std::size_t(96 * 80)), fresh(reused.size());
        int differing = 0; // tables of different seeds must differ, or the check shows nothing
        std::vector<TMatch> first;
        for (const auto& [seed, reuse] :
             {std::pair{21u, MatchReuse::Record}, std::pair{22u, MatchReuse::Replay},
              std::pair{23u, MatchReuse::Replay}}) {
            std::fill(reused.begin(), reused.end(), kUnmatched);
            std::fill(fresh.begin(), fresh.end(), kUnmatched);
            matchPixels(image, contrast, templates, 8, seed, reused, {}, &workspace, reuse);
            matchPixels(image, contrast, templates, 8, seed, fresh);
            for (std::size_t i = 0; i < fresh.size(); ++i) {
                ASSERT_EQ(reused[i].Score, fresh[i].Score) << seed << " at " << i;
                ASSERT_EQ(reused[i].BrushAngle, fresh[i].BrushAngle) << seed << " at " << i;
                ASSERT_EQ(reused[i].R, fresh[i].R) << seed << " at " << i;
                ASSERT_EQ(reused[i].G, fresh[i].G) << seed << " at " << i;
                ASSERT_EQ(reused[i].B, fresh[i].B) << seed << " at " << i;
            }
            if (first.empty()) first = fresh;
            for (std::size_t i = 0; i < fresh.size(); ++i)
                differing += fresh[i].BrushAngle != first[i].BrushAngle;
        }
        EXPECT_GT(differing, 50);
    }
}

// ---------------------------------------------------------------------------------------------
// Templates

TEST(SmoothPaintingTemplates, SevenTurnsOfTheAtlasCell) {
    const int S = 17, H = 8, stride = 100;
    const TemplateSet pass1 = prepareTemplates(barAtlas(), 1, S, H, stride);
    for (int i = 0; i < kNumOrientations; ++i) {
        const Template& t = pass1[std::size_t(i)];
        ASSERT_EQ(t.image.size(), QSize(S, S));
        ASSERT_FALSE(t.offset.empty()) << i;
        // White paint: every pixel is (a, a, a, a); only alpha above 9 is listed, row by row.
        int previous = -1000000;
        for (std::size_t k = 0; k < t.offset.size(); ++k) {
            const QRgb p = t.image.pixel(t.dX[k] + H, t.dY[k] + H);
            EXPECT_GT(t.Alpha[k], 9);
            EXPECT_EQ(qAlpha(p), t.Alpha[k]);
            EXPECT_EQ(t.offset[k], t.dY[k] * stride + t.dX[k]);
            EXPECT_GT(t.offset[k], previous);
            previous = t.offset[k];
        }
    }
    // Orientation 0 turns the horizontal bar by 90 degrees: a vertical bar through the centre.
    for (std::size_t k = 0; k < pass1[0].offset.size(); ++k)
        EXPECT_LE(std::abs(pass1[0].dX[k]), 2) << k;
    const QRgb centre = pass1[0].image.pixel(H, H);
    EXPECT_EQ(centre, 0xFFFFFFFFu);
    // Pass 2 reads the other cell: without a mark there, no template pixels.
    const TemplateSet pass2 = prepareTemplates(barAtlas(false), 2, S, H, stride);
    for (const Template& t : pass2)
        EXPECT_TRUE(t.offset.empty());
}

// ---------------------------------------------------------------------------------------------
// Stroke selection and order

std::vector<TMatch> scoredTable(const std::vector<int>& scores) {
    std::vector<TMatch> table;
    for (int s : scores)
        table.push_back(s < 0 ? kUnmatched : TMatch{2, s, 10, 20, 30, 255});
    return table;
}

TEST(SmoothPaintingStrokes, EachPixelIsTakenOnceBestFirstAndUnmatchedNever) {
    // 4 x 3 table, HalfSize 1, cell 1: windows of 3 x 3 around every grid point from -1 to 4 / 5.
    std::vector<TMatch> table = scoredTable({
        5,
        7,
        -1,
        3, //
        5,
        1,
        -1,
        9, //
        -1,
        8,
        5,
        kTakenScore,
    });
    const std::vector<TScoredStroke> strokes = selectStrokes(table, 4, 3, 1, 1);
    std::set<std::pair<int, int>> taken;
    for (const TScoredStroke& s : strokes) {
        EXPECT_TRUE(taken.insert({s.X + 1, s.Y + 1}).second) << "taken twice: " << s.X + 1 << "," << s.Y + 1;
        EXPECT_EQ(s.brushIdx, 2);
        EXPECT_EQ(s.Color, makeColor(255, 10, 20, 30));
    }
    // Every matched pixel with a score below 999999999 becomes exactly one stroke; the unmatched
    // ones (-1) and the one without a candidate never do.
    EXPECT_EQ(taken, (std::set<std::pair<int, int>>{
                         {0, 0}, {1, 0}, {3, 0}, {0, 1}, {1, 1}, {3, 1}, {1, 2}, {2, 2}}));
    // The first window (rows 0 .. 0, columns 0 .. 0) takes (0, 0); the second (columns 0 .. 1)
    // the best of what is left there, (1, 0) with 7.
    ASSERT_GE(strokes.size(), 2u);
    EXPECT_EQ(strokes[0].Score, 5);
    EXPECT_EQ(strokes[1].Score, 7);
    for (const TMatch& m : table)
        if (m.BrushAngle >= 0) {
            EXPECT_EQ(m.Score, kTakenScore);
        }
}

TEST(SmoothPaintingStrokes, EqualScoresGoToTheFirstInRasterOrder) {
    // One window covering everything (HalfSize 2 on a 3 x 2 table, cell 5): only the first grid
    // point sees the whole table; scores tie at 4 on (2, 0) and (0, 1).
    std::vector<TMatch> table = scoredTable({9, 9, 4, 4, 9, 9});
    const std::vector<TScoredStroke> strokes = selectStrokes(table, 3, 2, 2, 5);
    ASSERT_FALSE(strokes.empty());
    EXPECT_EQ(strokes[0].X + 2, 2);
    EXPECT_EQ(strokes[0].Y + 2, 0);
}

TEST(SmoothPaintingStrokes, SortedWorstFirstAndTheWorstFivePercentDropped) {
    struct Case {
        int count, kept;
    };
    // 0.95 in single precision is just below 0.95: 50 x 0.95f rounds to 47, not 48.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{10, 9}, Case{20, 19}, Case{30, 28}, Case{50, 47}})
        EXPECT_EQ(keptStrokeCount(c.count), c.kept) << c.count;

    std::vector<TScoredStroke> strokes;
    for (int i = 0; i < 20; ++i)
        strokes.push_back({i, 0, 0, 0, (i * 7) % 20});
    strokes.push_back({100, 0, 0, 0, 3}); // ties with stroke 9: keeps its later place
    sortAndTrimStrokes(strokes);
    ASSERT_EQ(strokes.size(), 20u);       // round(21 x 0.95) = 20
    EXPECT_EQ(strokes.front().Score, 18); // 19 was the worst and is gone
    for (std::size_t i = 1; i < strokes.size(); ++i)
        EXPECT_GE(strokes[i - 1].Score, strokes[i].Score);
    auto at = [&](int x) {
        return std::find_if(strokes.begin(), strokes.end(), [x](const TScoredStroke& s) { return s.X == x; });
    };
    EXPECT_LT(at(9), at(100));
}

// The selection exactly as described: every window scanned row by row, column by column.
std::vector<TScoredStroke> selectByWindowScan(std::vector<TMatch>& table, int w, int h, int H, int C) {
    std::vector<TScoredStroke> strokes;
    for (int j = -(H / C); j <= (h + H) / C; ++j)
        for (int k = -(H / C); k <= (w + H) / C; ++k) {
            TMatch* best = nullptr;
            int bestX = 0, bestY = 0;
            for (int y = std::max(0, j * C - H); y <= std::min(h - 1, j * C + H); ++y)
                for (int x = std::max(0, k * C - H); x <= std::min(w - 1, k * C + H); ++x) {
                    TMatch& m = table[std::size_t(y * w + x)];
                    if (m.BrushAngle >= 0 && m.Score < kTakenScore && (!best || m.Score < best->Score))
                        best = &m, bestX = x, bestY = y;
                }
            if (!best) continue;
            strokes.push_back({bestX - H, bestY - H, best->BrushAngle,
                               makeColor(255, best->R, best->G, best->B), best->Score});
            best->Score = kTakenScore;
        }
    return strokes;
}

TEST(SmoothPaintingStrokes, SelectionEqualsTheWindowScan) {
    // Few distinct scores make ties common; holes and already-taken entries are mixed in.
    struct Case {
        int w, h, H, C, scores;
    };
    RandomGenerator rng(42);
    for (const Case& c :
         {Case{23, 17, 3, 1, 4}, Case{40, 31, 8, 1, 6}, Case{40, 31, 8, 1, 1000000}, Case{31, 45, 10, 2, 5},
          Case{50, 9, 12, 5, 3}, Case{1, 30, 4, 1, 3}, Case{30, 1, 4, 1, 3}, Case{12, 12, 25, 5, 2}}) {
        std::vector<TMatch> table;
        for (int i = 0; i < c.w * c.h; ++i) {
            const int roll = rng.Random(20);
            table.push_back(roll == 0   ? kUnmatched
                            : roll == 1 ? TMatch{0, kTakenScore, 0, 0, 0, 255}
                                        : TMatch{rng.Random(7), rng.Random(c.scores), std::uint8_t(i),
                                                 std::uint8_t(i >> 8), 7, 255});
        }
        std::vector<TMatch> expectedTable = table;
        const std::vector<TScoredStroke> expected = selectByWindowScan(expectedTable, c.w, c.h, c.H, c.C);
        const std::vector<TScoredStroke> strokes = selectStrokes(table, c.w, c.h, c.H, c.C);
        ASSERT_EQ(strokes.size(), expected.size()) << c.w << "x" << c.h;
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            ASSERT_EQ(strokes[i].X, expected[i].X) << c.w << "x" << c.h << " stroke " << i;
            ASSERT_EQ(strokes[i].Y, expected[i].Y) << c.w << "x" << c.h << " stroke " << i;
            ASSERT_EQ(strokes[i].brushIdx, expected[i].brushIdx);
            ASSERT_EQ(strokes[i].Color, expected[i].Color);
            ASSERT_EQ(strokes[i].Score, expected[i].Score);
        }
        for (std::size_t i = 0; i < table.size(); ++i)
            ASSERT_EQ(table[i].Score, expectedTable[i].Score) << i;
    }
}

TEST(SmoothPaintingStrokes, SortEqualsAStableSortOnTheScore) {
    // Score ranges needing no digit (all equal), one, two and three digits, negative ones included.
    struct Case {
        int count, lowest, spread;
    };
    RandomGenerator rng(7);
    for (const Case& c :
         {Case{0, 0, 1}, Case{1, 5, 1}, Case{500, 9, 1}, Case{3000, 0, 40}, Case{3000, 100, 1500000},
          Case{2000, -1000, 2000}, Case{2000, -2000000000, 2000000000}, Case{2000, 0, kTakenScore}}) {
        std::vector<TScoredStroke> strokes;
        for (int i = 0; i < c.count; ++i)
            strokes.push_back({i, -i, i % 7, std::uint32_t(i), c.lowest + rng.Random(c.spread)});
        std::vector<TScoredStroke> expected = strokes;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const TScoredStroke& a, const TScoredStroke& b) { return a.Score > b.Score; });
        expected.erase(expected.begin(), expected.begin() + (c.count - keptStrokeCount(c.count)));
        sortAndTrimStrokes(strokes);
        ASSERT_EQ(strokes.size(), expected.size()) << c.count << " " << c.spread;
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            ASSERT_EQ(strokes[i].X, expected[i].X) << c.spread << " at " << i;
            ASSERT_EQ(strokes[i].Score, expected[i].Score) << c.spread << " at " << i;
        }
    }
}

TEST(SmoothPaintingStrokes, BandedDrawingEqualsDrawingStrokeByStroke) {
    // Overlapping strokes, many clipped at every border, over a canvas of mixed alpha; one stamp
    // is not premultiplied (channels above alpha), which the fast path must not be used for.
    TemplateSet templates = prepareTemplates(barAtlas(), 1, 17, 8, 100);
    QImage odd = makeSurface(17, 17);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 17; ++x)
            odd.setPixel(x, y, makeColor(unsigned(x * 15), unsigned(200 - y * 3), unsigned(x * y), 90));
    templates[3].image = odd;
    // Tall enough for three bands of rows, the last one partly filled.
    constexpr int kHeight = 161;
    QImage background = makeSurface(601, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < 601; ++x)
            background.setPixel(x, y,
                                (x + y) % 4 ? makeColor(255, unsigned(2 * x % 256), unsigned(4 * y % 256), 90)
                                            : makeColor(100, 60, 20, 100));
    RandomGenerator rng(3);
    std::vector<TScoredStroke> strokes;
    for (int i = 0; i < 3000; ++i)
        strokes.push_back(
            {rng.Random(601 + 30) - 25, rng.Random(kHeight + 30) - 25, rng.Random(kNumOrientations),
             makeColor(255, unsigned(rng.Random(256)), unsigned(rng.Random(256)), unsigned(rng.Random(256))),
             0});
    QImage expected = background.copy();
    for (const TScoredStroke& s : strokes)
        drawStroke(expected, templates[std::size_t(s.brushIdx)].image, s.X, s.Y, s.Color);
    QImage threaded = background.copy(), serial = background.copy();
    drawStrokes(threaded, strokes, 0, 1500, templates); // in two pieces, as the effect's chunks
    drawStrokes(threaded, strokes, 1500, 3000, templates);
    {
        SerialScope scope;
        drawStrokes(serial, strokes, 0, 3000, templates);
    }
    EXPECT_EQ(threaded, expected);
    EXPECT_EQ(serial, expected);
}

TEST(SmoothPaintingStrokes, StampMatchesTheCanvasDrawWithAModulateFilter) {
    // A stamp with white, grey-free and half-transparent pixels, drawn partly outside the canvas.
    QImage stamp = makeSurface(9, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            const unsigned a = unsigned((x * 31 + y * 17) % 256);
            stamp.setPixel(x, y, (x + y) % 5 == 0 ? makeColor(a, a / 2, a, a / 3) : a * 0x01010101u);
        }
    QImage background = makeSurface(20, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
            background.setPixel(
                x, y, (x + y) % 3 ? makeColor(255, 10 * x, 20 * y, 90) : makeColor(128, 60, 20, 100));
    const TAlphaColor color = makeColor(255, 200, 90, 17);
    for (const QPoint at : {QPoint(5, 2), QPoint(-3, -4), QPoint(15, 7)}) {
        QImage ours = background.copy(), reference = background.copy();
        drawStroke(ours, stamp, at.x(), at.y(), color);
        {
            Canvas canvas(reference);
            Paint paint;
            paint.antiAlias = true;
            paint.colorFilter = ColorFilter::blend(QColor::fromRgba(color), BlendMode::Modulate);
            canvas.drawImage(stamp, at.x(), at.y(), Sampling::Medium, &paint);
        }
        EXPECT_EQ(ours, reference) << at.x() << "," << at.y();
    }
}

// ---------------------------------------------------------------------------------------------
// Gap filling and despeckling

TEST(SmoothPaintingCleanUp, GapsAreFilledPatchByPatchWithinTwentyFivePixels) {
    // A 60 x 1 strip: the canvas is white, the reference a ramp. Pixel 45 is no gap, so the patches
    // are 0 .. 25 (the distance limit), 26 .. 44 and 46 .. 59.
    QImage reference = makeSurface(60, 1);
    for (int x = 0; x < 60; ++x)
        reference.setPixel(x, 0, makeColor(255, x, 2 * x + 1, 100));
    reference.setPixel(59, 0, makeColor(10, 5, 5, 5)); // a gap, but too faint for the mean
    QImage canvas = flat(60, 1, 0xFFFFFFFFu);
    const TAlphaColor kept = makeColor(255, 60, 100, 100); // not 15 levels lighter than the ramp
    canvas.setPixel(45, 0, kept);
    fillWhitePixels(canvas, reference);
    auto patchColour = [](int from, int to) {
        int r = 0, g = 0, n = 0;
        for (int x = from; x <= to; ++x)
            r += x, g += 2 * x + 1, ++n;
        return makeColor(255, r / n, g / n, 100);
    };
    for (int x = 0; x < 60; ++x) {
        const TAlphaColor expected = x == 45   ? kept
                                     : x <= 25 ? patchColour(0, 25)
                                     : x <= 44 ? patchColour(26, 44)
                                               : patchColour(46, 58);
        EXPECT_EQ(canvas.pixel(x, 0), expected) << x;
    }
}

TEST(SmoothPaintingCleanUp, PatchesOfFaintPixelsOnlyStayAsTheyAre) {
    const QImage reference = flat(5, 5, makeColor(10, 2, 2, 2));
    QImage canvas = flat(5, 5, 0xFFFFFFFFu);
    const QImage before = canvas.copy();
    fillWhitePixels(canvas, reference);
    EXPECT_EQ(canvas, before);
}

TEST(SmoothPaintingCleanUp, DespeckleWorksInPlaceInRasterOrder) {
    // Two light pixels side by side in a dark field: the first becomes the mean of its neighbours
    // (7 x 20 + 200) / 8 = 42; the second then sees it as dark: (7 x 20 + 42) / 8 = 22.
    QImage image = flat(4, 3, makeColor(255, 20, 20, 20));
    image.setPixel(1, 1, makeColor(255, 200, 200, 200));
    image.setPixel(2, 1, makeColor(255, 200, 200, 200));
    despeckle(image);
    EXPECT_EQ(image.pixel(1, 1), makeColor(255, 42, 42, 42));
    EXPECT_EQ(image.pixel(2, 1), makeColor(255, 22, 22, 22));

    // Five dark neighbours are not enough; transparent neighbours do not count.
    QImage five = flat(3, 3, makeColor(255, 20, 20, 20));
    five.setPixel(1, 1, makeColor(255, 200, 200, 200));
    for (const QPoint p : {QPoint(0, 0), QPoint(1, 0), QPoint(2, 0)})
        five.setPixel(p, 0);
    const QImage fiveBefore = five.copy();
    despeckle(five);
    EXPECT_EQ(five, fiveBefore);
}

// ---------------------------------------------------------------------------------------------
// The whole effect

class SmoothPaintingTest : public EffectRenderTest<> {
protected:
    SmoothPaintingTest()
        : EffectRenderTest(
              {.effect = 304, .defaults = {35, 0, 0, 0, 0}, .seed = 11, .resources = Resources::Own}) {
        repository.TemplateMatchingBrushes = barAtlas();
    }
};

TEST_F(SmoothPaintingTest, WithoutAnAtlasNothingIsPaintedAndNoProgressShown) {
    host.setRepository(nullptr);
    const QImage out = render(blockPhoto(40, 30));
    EXPECT_EQ(out, makeSurface(40, 30));
    EXPECT_TRUE(host.progressValues().empty());
}

TEST_F(SmoothPaintingTest, TinyThinAndHalfTransparentPictures) {
    // Templates that never fit, rows without neighbours, premultiplied colours below alpha 255.
    struct Case {
        const char* name;
        QImage image;
    };
    for (const Case& c : {Case{"1x1", flat(1, 1, 0xFF8040C0u)}, Case{"2x2", blockPhoto(2, 2)},
                          Case{"1x60", blockPhoto(1, 60)}, Case{"60x1", blockPhoto(60, 1)},
                          Case{"half transparent", flat(30, 20, 0x80402010u)}}) {
        for (bool preview : {false, true}) {
            const QImage out = render(c.image, {35, 40, 0, 0, 0}, preview);
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x) {
                    const QRgb p = out.pixel(x, y);
                    ASSERT_NE(qAlpha(p), 0) << c.name << " " << x << "," << y;
                    const auto* raw = reinterpret_cast<const TAlphaColor*>(out.constScanLine(y)) + x;
                    ASSERT_LE(std::max({redOf(*raw), greenOf(*raw), blueOf(*raw)}), alphaOf(*raw)) << c.name;
                    if (qAlpha(c.image.pixel(x, y)) == 255) {
                        ASSERT_EQ(qAlpha(p), 255) << c.name;
                    }
                }
        }
    }
}

TEST_F(SmoothPaintingTest, FlatPictureStaysItsColourAndTransparencyStays) {
    // Left 30 columns transparent, the rest one colour.
    QImage source = flat(90, 60, makeColor(255, 40, 150, 220));
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 30; ++x)
            source.setPixel(x, y, 0);
    const QImage out = render(source);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 90; ++x) {
            const QRgb c = out.pixel(x, y);
            if (x < 30 - 8) {
                ASSERT_EQ(c, 0u) << x << "," << y; // beyond the reach of any stamp
            }
            if (x >= 30) {
                ASSERT_EQ(qAlpha(c), 255) << x << "," << y;
            }
            // Away from the transparent part and the top and bottom, the colour itself.
            if (x >= 38 && y >= 8 && y < 52) {
                ASSERT_NEAR(qRed(c), 40, 2) << x << "," << y;
                ASSERT_NEAR(qGreen(c), 150, 2) << x << "," << y;
                ASSERT_NEAR(qBlue(c), 220, 2) << x << "," << y;
            }
        }
}

TEST_F(SmoothPaintingTest, RepeatableThreadIndependentAndTheSameInPreviews) {
    const QImage photo = blockPhoto(120, 90);
    const QImage a = render(photo);
    EXPECT_EQ(render(photo), a);
    EXPECT_EQ(render(photo, {35, 0, 0, 0, 0}, true), a);
    {
        SerialScope serial;
        EXPECT_EQ(render(photo), a);
    }
    EXPECT_NE(a, photo);
    // The block's edges survive: its inside keeps its blue, the ramp around it its own colours.
    EXPECT_NEAR(qBlue(a.pixel(60, 45)), 160, 6);
    EXPECT_NEAR(qRed(a.pixel(60, 45)), 30, 6);
    EXPECT_NEAR(qBlue(a.pixel(10, 10)), 140, 6);
}

TEST_F(SmoothPaintingTest, StampingBesideTheNextPassGivesTheSerialPicture) {
    // From a megapixel on, a pass's strokes are stamped on a thread of their own while the next
    // pass is matched. A busy picture with a transparent band (gaps for the filling before the
    // second pass, which reads the first pass's strokes) over two cycles (the second matches the
    // first's painting): a stamp drawn out of order, a fill before the first pass's stamps are
    // all in, or a cycle starting early changes the picture.
    const QImage photo = drawn(1000, 1000, [](int x, int y) -> TAlphaColor {
        if (x > 400 && x < 430) return 0;
        return makeColor(255, (x * 7 + y * 3) & 255, (x * y / 64) & 255, ((x / 40) ^ (y / 30)) * 37 & 255);
    });
    const std::array<int, 5> params{16, 40, 0, 0, 0};
    const QImage threaded = render(photo, params);
    SerialScope serial;
    EXPECT_EQ(render(photo, params), threaded);
    EXPECT_NE(threaded, photo);
}

TEST_F(SmoothPaintingTest, LaterCyclesRepaintThePreviousPainting) {
    // An opaque square in a transparent picture: cycle 1 paints stamps up to HalfSize beyond it;
    // cycle 2 matches that painting, whose silhouette is larger, so its stamps reach further.
    QImage source = makeSurface(100, 100);
    for (int y = 40; y < 60; ++y)
        for (int x = 40; x < 60; ++x)
            source.setPixel(x, y, makeColor(255, 200, 60, 30));
    auto reach = [](const QImage& image) { // columns left of the square that got paint
        int left = 40;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 40; ++x)
                if (qAlpha(image.pixel(x, y)) > 0) left = std::min(left, x);
        return 40 - left;
    };
    const int one = reach(render(source, {35, 20, 0, 0, 0}));
    const int two = reach(render(source, {35, 40, 0, 0, 0}));
    EXPECT_GT(one, 0);
    EXPECT_LE(one, 8);
    EXPECT_GT(two, one);
}

TEST_F(SmoothPaintingTest, FullRunReportsProgressUpToTheEndAndShowsTheResult) {
    host.load(blockPhoto(80, 60));
    runner.ProcessEffect(304, 35, 40, 0, 0, 0, false);
    runner.waitForIdle();
    const std::vector<int> progress = host.progressValues();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress[progress.size() - 2], 100);
    EXPECT_EQ(progress.back(), 101);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(host.historySaves(), 1);
    EXPECT_NE(host.displayedImage(), host.sourceImage());
}

TEST_F(SmoothPaintingTest, CancelledRunStopsAtTheNextStroke) {
    // 300 x 300 with cell 1 gives about 90000 strokes a pass: progress every 9000 of them. Cancel
    // at the first such report: no further progress, the bar hidden, the displayed picture kept.
    host.load(blockPhoto(300, 300));
    host.setProgressListener([this](int value) {
        if (value > 0 && value < 101) runner.requestCancel();
    });
    runner.ProcessEffect(304, 35, 0, 0, 0, 0, false);
    runner.waitForIdle();
    const std::vector<int> progress = host.progressValues();
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0], 0);
    EXPECT_GT(progress[1], 0);
    EXPECT_LT(progress[1], 25); // still in the first pass
    EXPECT_EQ(progress[2], 101);
    EXPECT_EQ(host.historySaves(), 1);
    EXPECT_FALSE(runner.IsEffectRunning());
}

} // namespace
} // namespace pictavo
