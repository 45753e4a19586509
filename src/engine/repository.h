// The repository of built-in pictures: textures, brush sheets, frames and the default photo,
// created once at start-up and owned for the whole run. It also holds the current brush sheet
// `Brushes` and the switch that says whether a custom sheet replaces the built-in ones.
//
// The built-in pictures are about 38 megapixels of PNG, and most runs read one of them or none:
// each is decoded the first time it is read (see core/lazy.h), so a run pays only for what it
// reads. Reading a picture from two threads at once decodes it once.
//
// Thread rule: only the UI thread changes a Repository; workers copy what they need inside
// closures that the effect host runs synchronously on the UI thread. A copy of the repository
// shares its pictures, decoded or not, and may be read on another thread (the start-up warm-up
// does so).
#pragma once

#include "core/lazy.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

namespace pictavo {

using T2DIntArray = std::vector<std::vector<int>>;

// One item of an image list: the name shown to the user and the picture.
struct NamedImage {
    QString name;
    Lazy<QImage> image;
};
// An ordered image list (frames, textures); tools may append custom items.
using ImageList = std::vector<NamedImage>;

// Brush sheets: cells of 256 x 256 pixels, 8 per row, rows from the top.
constexpr int kBrushCell = 256;
constexpr int kBrushSheetWidth = 2048;
constexpr int kBrushSheetColumns = 8;

// Decodes one built-in picture given its file name among the program's resources
// ("frame-2.png"); returns it premultiplied, or a null image when it cannot be read.
using BuiltInDecoder = std::function<QImage(const QString& file)>;

class Repository {
public:
    // Every built-in picture, as the program's resources hold them (premultiplied BGRA), each
    // decoded on first use. All calls share one set of pictures per process: a picture is decoded
    // at most once per process, whoever reads it.
    static Repository builtIn();
    // The built-in pictures and names as builtIn() has them, but read through `decode` on first
    // use and shared with nothing else: tests count decodes or stand in their own pictures here.
    static Repository builtInFrom(BuiltInDecoder decode);
    // The resources' own decoder that builtIn() uses.
    static QImage decodeBuiltInPicture(const QString& file);

    // Each field reads as a `const QImage&` and takes a QImage by assignment (a test installs its
    // own picture so); `->` reaches the picture's members.
    Lazy<QImage> DefaultImage;            // 960 x 1440 photo
    Lazy<QImage> PencilTexture;           // 512 x 166 graphite hatching, a tone ramp along x
    Lazy<QImage> WatercolorTexture;       // 1024 x 1024 paper grain
    Lazy<QImage> DefaultBrushes;          // 2048 x 1536, 40 bristle brushes
    Lazy<QImage> PastelBrushes;           // 2048 x 512
    Lazy<QImage> WatercolorBrushes;       // 2048 x 768
    Lazy<QImage> TemplateMatchingBrushes; // 1250 x 2000, 5 x 8 cells of 250, dark marks on white

    // The current decorative frame (starts as "Frame2") and the frames offered by the frame tool.
    Lazy<QImage> Frame;
    ImageList FrameList;
    // Overlay textures offered by the texture tool, each 1024 x 1024.
    ImageList TextureList;

    // The current brush sheet read by the brush-stamp effects (starts as DefaultBrushes).
    Lazy<QImage> Brushes;
    bool CustomBrushesOn = false;
    int GlobalBrushCount = 40;

    // round(0.299 R + 0.587 G + 0.114 B) of WatercolorTexture, [row][column]; built on first read.
    Lazy<T2DIntArray> WatercolorTexturePixels;

    // Makes WatercolorTexturePixels follow the current WatercolorTexture: the grid is built from
    // the texture's stored bytes when it is first read; a null or empty texture gives an empty
    // grid. Call it after installing another texture.
    void LoadTextures();

    // Decodes every picture and builds the grid now, in the order a starting window wants them
    // (the default photo first). Stops between two pictures once `stop` is set. Safe on a worker
    // thread while the UI thread reads a copy of this repository.
    void decodeAll(const std::atomic<bool>* stop = nullptr) const;

    // Composes a brush sheet from PNG files and ZIP archives of PNG pictures, in the order given,
    // installs it as `Brushes` and returns the number of brushes. Files whose lower-cased
    // extension is neither ".png" nor ".zip" are ignored; pictures that fail to decode, that are
    // larger than 16384 on a side, and unsafe archive entries (see brush_archive.h) are skipped.
    // Returns 0 and changes nothing when no picture could be loaded. Returns -1, sets `error` and
    // changes nothing when an archive cannot be opened.
    int LoadBrushesToRepository(const QStringList& fileNames, QString* error = nullptr);

    // Installs `sheet` as the current brush sheet (and `brushCount` as GlobalBrushCount when it is
    // not negative). Does nothing while a custom sheet is on. A built-in sheet is installed
    // undecoded: it is decoded when an effect reads `Brushes`.
    void useBrushSheet(const QImage& sheet, int brushCount = -1);
    void useBrushSheet(const Lazy<QImage>& sheet, int brushCount = -1);
};

// At most this many brushes go into a composed sheet (a 2048 x 32768 sheet, 256 MiB); further
// pictures are ignored.
constexpr int kMaxComposedBrushes = 1024;

// Composes a sheet from pictures: 2048 wide, (n + 7) div 8 rows of cells, transparent; picture i
// is scaled by min(256 / w, 256 / h) with nearest-neighbour sampling and centred in cell i.
// Null pictures must not be passed. An empty list gives a null image.
QImage composeBrushSheet(const std::vector<QImage>& pictures);

// The brush stamps of a sheet, in cell order, each a 256 x 256 premultiplied copy of its cell.
//  - visibilityTest: candidates are the (height div 256) x 8 cells (limited to maxCount when it is
//    not negative), reading stops at the first cell that does not fit inside the sheet, and a cell
//    is kept only when one of the five points x = 128, y = 64, 96, 128, 160, 192 of it has alpha
//    above 10 (the oil pastel and the watercolour splashes read sheets this way).
//  - without it: exactly maxCount entries (the impasto reads GlobalBrushCount cells); a cell that
//    lies outside the sheet gives a null image, which the effect skips.
std::vector<QImage> readBrushCells(const QImage& sheet, bool visibilityTest, int maxCount = -1);

// True when cell `index` of `sheet` passes the five-point visibility test.
bool brushCellVisible(const QImage& sheet, int index);

// Writes every built-in picture into `dir` (created when missing) as PNG: default-image.png,
// pencil-texture.png, watercolor-texture.png, default-brushes.png, pastel-brushes.png,
// watercolor-brushes.png, template-matching-brushes.png, frame-<name>.png and
// texture-<name>.png (blanks in names become '-'). On failure returns false and sets `error`.
bool exportBuiltInResources(const QString& dir, QString* error);

} // namespace pictavo
