/*
 * Builds a repository of built-in pictures held as lazily decoded values, and provides brush-sheet
 * composition, cell reading and PNG export. builtInFrom wires each field to a Lazy that calls the
 * decoder on first read. builtIn keeps one prototype per process and hands out copies that share
 * those Lazies. Brush pictures are scaled one by one into 256-pixel cells and then laid into an
 * 8-column sheet; readBrushCells and brushCellVisible cut cells back out with the same
 * index-to-position arithmetic. exportBuiltInResources reads every picture and writes each one as
 * PNG.
 */
#include "engine/repository.h"

#include "core/pixel.h"
#include "io/brush_archive.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <atomic>
#include <cmath>
#include <mutex>

// Registers the embedded pictures. Q_INIT_RESOURCE must be used outside any namespace; calling it
// also keeps the linker from dropping the resource object out of its static library.
static void initBuiltInResources() {
    // The once_flag makes registration run a single time, even when several threads decode their
    // first picture at the same moment.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(pictavo_builtin); });
}

namespace pictavo {

namespace {

// Pairs the name shown to the user with the resource file name; both are Latin-1 literals
// converted when the lists are built.
struct BuiltInName {
    const char* shown;
    const char* file;
};
constexpr BuiltInName kFrames[] = {{"Frame1", "frame-1.png"},  {"Frame2", "frame-2.png"},
                                   {"Frame3", "frame-3.png"},  {"Frame 4", "frame-4.png"},
                                   {"Frame 5", "frame-5.png"}, {"Frame 6", "frame-6.png"}};
// builtInFrom indexes FrameList with this value, so it must stay below the number of entries in
// kFrames.
constexpr int kDefaultFrame = 1; // "Frame2"
constexpr BuiltInName kTextures[] = {
    {"Canvas", "texture-canvas.png"},       {"Paper", "texture-paper.png"},
    {"Impasto", "texture-impasto.png"},     {"watercolor", "texture-watercolor.png"},
    {"cardboard", "texture-cardboard.png"}, {"fabric", "texture-fabric.png"}};

// The grid of LoadTextures, from the texture's stored bytes.
T2DIntArray luminanceGrid(const QImage& stored) {
    T2DIntArray grid;
    // A null or zero-sized texture gives an empty grid, so readers must check the row count before
    // indexing.
    if (stored.isNull() || stored.width() == 0 || stored.height() == 0) return grid;
    // Premultiplying lets each scan line be read as TAlphaColor, and the weights then apply to
    // premultiplied channels.
    const QImage texture = toPremultiplied(stored);
    const int w = texture.width(), h = texture.height();
    grid.assign(std::size_t(h), std::vector<int>(std::size_t(w), 0));
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(texture.constScanLine(y));
        int* out = grid[std::size_t(y)].data();
        for (int x = 0; x < w; ++x) {
            const TAlphaColor c = row[x];
            // Example: a pixel with R=255, G=0, B=0 gives 0.299 * 255 = 76.245, stored as 76.
            // Equal channels give back that same value, because the weights sum to 1.
            out[x] = roundHalfEven(0.299 * redOf(c) + 0.587 * greenOf(c) + 0.114 * blueOf(c));
        }
    }
    return grid;
}

// Draws `picture` into a cleared 256 x 256 cell at (cellX, cellY) of `painter`'s device: scaled by
// min(256 / w, 256 / h), centred, nearest-neighbour.
void drawIntoCell(QPainter& painter, const QImage& picture, int cellX, int cellY) {
    const double w = picture.width(), h = picture.height();
    // Example: for a 512 x 256 picture, s = min(0.5, 1) = 0.5, so it is drawn at 256 x 128 and
    // offset 64 down to be centred.
    const double s = std::min(kBrushCell / w, kBrushCell / h);
    const double dw = w * s, dh = h * s;
    const QRectF target(cellX + (kBrushCell - dw) / 2, cellY + (kBrushCell - dh) / 2, dw, dh);
    painter.drawImage(target, picture, QRectF(0, 0, w, h));
}

bool cellInside(const QImage& sheet, int index) {
    // Cell k sits at column k mod 8 and row k div 8. Index 10 starts at (512, 256), so it fits
    // only in a sheet at least 768 wide and 512 tall.
    const int x = (index % kBrushSheetColumns) * kBrushCell, y = (index / kBrushSheetColumns) * kBrushCell;
    return x + kBrushCell <= sheet.width() && y + kBrushCell <= sheet.height();
}

// `sheet` must be premultiplied already (a shallow copy, so no pixels are copied twice).
QImage cellOf(const QImage& sheet, int index) {
    const QRect rect((index % kBrushSheetColumns) * kBrushCell, (index / kBrushSheetColumns) * kBrushCell,
                     kBrushCell, kBrushCell);
    // copy returns a detached 256 x 256 image, so the stamp does not alias the sheet.
    return sheet.copy(rect);
}

// The five-point test on a premultiplied sheet; the cell must lie inside it.
bool visibleCell(const QImage& sheet, int index) {
    // The sample points lie on the cell's centre column. Scan lines are read without bounds
    // checks, so callers must test cellInside first.
    const int x = (index % kBrushSheetColumns) * kBrushCell + 128;
    const int top = (index / kBrushSheetColumns) * kBrushCell;
    for (int y : {64, 96, 128, 160, 192}) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(sheet.constScanLine(top + y));
        if (alphaOf(row[x]) > 10) return true;
    }
    return false;
}

QString fileNamePart(const QString& name) {
    QString s = name;
    // Example: "Frame 4" becomes "Frame 4" with the blank turned into '-', giving "Frame-4". Case
    // is kept, so the first frame exports as frame-Frame1.png.
    for (QChar& c : s)
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_')) c = QLatin1Char('-');
    return s;
}

} // namespace

QImage Repository::decodeBuiltInPicture(const QString& file) {
    initBuiltInResources();
    // Registration runs before the path is built, so the ":/pictavo/" resource prefix resolves. A
    // file that cannot be read yields a null QImage before conversion.
    return toPremultiplied(QImage(QStringLiteral(":/pictavo/") + file));
}

Repository Repository::builtInFrom(BuiltInDecoder decode) {
    auto picture = [&decode](const char* file) {
        // Each Lazy captures its own copy of decode and of the file name. The repository therefore
        // does not depend on the caller's decoder object after return.
        return Lazy<QImage>([decode, name = QString::fromLatin1(file)] { return decode(name); });
    };
    Repository r;
    r.DefaultImage = picture("default-photo.jpg");
    r.PencilTexture = picture("pencil-texture.png");
    r.WatercolorTexture = picture("watercolor-texture.png");
    r.DefaultBrushes = picture("default-brushes.png");
    r.PastelBrushes = picture("pastel-brushes.png");
    r.WatercolorBrushes = picture("watercolor-brushes.png");
    r.TemplateMatchingBrushes = picture("template-matching-brushes.png");
    for (const BuiltInName& f : kFrames)
        r.FrameList.push_back({QString::fromLatin1(f.shown), picture(f.file)});
    for (const BuiltInName& t : kTextures)
        r.TextureList.push_back({QString::fromLatin1(t.shown), picture(t.file)});
    // These copy the Lazy objects, not decoded pictures, so decoding through Frame also serves
    // FrameList entry 1, and Brushes shares DefaultBrushes.
    r.Frame = r.FrameList[kDefaultFrame].image;
    r.Brushes = r.DefaultBrushes;
    // Must follow the assignment of WatercolorTexture, because LoadTextures captures the texture
    // as it stands at that moment.
    r.LoadTextures();
    return r;
}

Repository Repository::builtIn() {
    // The function-local static is built on the first call, with initialisation made thread-safe
    // by the language. A picture decoded through any returned copy is decoded once per process.
    static const Repository prototype = builtInFrom(&Repository::decodeBuiltInPicture);
    return prototype;
}

void Repository::LoadTextures() {
    // Captures a copy of WatercolorTexture at call time. Installing another texture later leaves
    // the grid following the old one until this runs again.
    WatercolorTexturePixels =
        Lazy<T2DIntArray>([texture = WatercolorTexture] { return luminanceGrid(texture.get()); });
}

void Repository::decodeAll(const std::atomic<bool>* stop) const {
    // This order is the decode order. Frame and Brushes share their pictures with a list entry and
    // with DefaultBrushes, so the later get() on those finds them already decoded.
    std::vector<const Lazy<QImage>*> pictures = {
        &DefaultImage,   &Frame,         &Brushes,           &PencilTexture,          &WatercolorTexture,
        &DefaultBrushes, &PastelBrushes, &WatercolorBrushes, &TemplateMatchingBrushes};
    for (const NamedImage& f : FrameList)
        pictures.push_back(&f.image);
    for (const NamedImage& t : TextureList)
        pictures.push_back(&t.image);
    for (const Lazy<QImage>* p : pictures) {
        // stop is checked before each picture, so at most the decode already running finishes
        // after it is set. A null stop decodes everything.
        if (stop && stop->load()) return;
        p->get();
    }
    if (!(stop && stop->load())) WatercolorTexturePixels.get();
}

QImage composeBrushSheet(const std::vector<QImage>& pictures) {
    if (pictures.empty()) return QImage();
    const int n = int(pictures.size());
    QImage sheet =
        makeSurface(kBrushSheetWidth, ((n + kBrushSheetColumns - 1) / kBrushSheetColumns) * kBrushCell);
    if (sheet.isNull()) return sheet;
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false); // the fast, nearest-neighbour filter
    for (int i = 0; i < n; ++i)
        drawIntoCell(painter, pictures[std::size_t(i)], (i % kBrushSheetColumns) * kBrushCell,
                     (i / kBrushSheetColumns) * kBrushCell);
    return sheet;
}

int Repository::LoadBrushesToRepository(const QStringList& fileNames, QString* error) {
    if (fileNames.isEmpty()) return 0;
    // Each picture is scaled into its own cell as soon as it is decoded, so memory holds at most
    // one full-size picture at a time.
    std::vector<QImage> cells;
    // Once 1024 cells are held, further PNG files and archive entries are skipped, although
    // archives are still opened.
    auto full = [&] { return int(cells.size()) >= kMaxComposedBrushes; };
    auto add = [&](const QImage& picture) {
        // Failed decodes and failed surfaces are dropped here, which keeps composeBrushSheet free
        // of null pictures.
        if (picture.isNull()) return;
        QImage cell = makeSurface(kBrushCell, kBrushCell);
        if (cell.isNull()) return;
        QPainter painter(&cell);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        drawIntoCell(painter, picture, 0, 0);
        // Drawing is ended before the cell is moved, so the painter no longer refers to it.
        painter.end();
        cells.push_back(std::move(cell));
    };
    for (const QString& fileName : fileNames) {
        // The comparison ignores case, so "A.PNG" counts as png; every other extension is ignored.
        const QString ext = QFileInfo(fileName).suffix().toLower();
        if (ext == QLatin1String("zip")) {
            QString why;
            const bool opened = forEachPngEntry(
                fileName,
                [&](const QByteArray& bytes) {
                    if (!full()) add(decodeBrushPicture(bytes));
                },
                &why);
            if (!opened) {
                if (error)
                    *error = QStringLiteral("Cannot open the archive \"%1\": %2")
                                 .arg(QFileInfo(fileName).fileName(), why);
                // Returning here discards cells already made from earlier files and leaves Brushes
                // unchanged.
                return -1;
            }
        } else if (ext == QLatin1String("png") && !full()) {
            add(decodeBrushPictureFile(fileName));
        }
    }
    if (cells.empty()) return 0;
    QImage sheet = composeBrushSheet(cells);
    if (sheet.isNull()) return 0;
    // Assigned directly, so CustomBrushesOn is not consulted and GlobalBrushCount is left as it
    // was.
    Brushes = sheet;
    return int(cells.size());
}

void Repository::useBrushSheet(const QImage& sheet, int brushCount) {
    useBrushSheet(Lazy<QImage>(sheet), brushCount);
}

void Repository::useBrushSheet(const Lazy<QImage>& sheet, int brushCount) {
    // While a custom sheet is on, both overloads return without touching Brushes or
    // GlobalBrushCount.
    if (CustomBrushesOn) return;
    if (brushCount >= 0) GlobalBrushCount = brushCount;
    Brushes = sheet;
}

bool brushCellVisible(const QImage& sheet, int index) {
    if (sheet.isNull() || index < 0 || !cellInside(sheet, index)) return false;
    // Conversion keeps the size, so the bounds check made on the original still holds for the
    // premultiplied copy.
    return visibleCell(toPremultiplied(sheet), index);
}

std::vector<QImage> readBrushCells(const QImage& sheet, bool visibilityTest, int maxCount) {
    std::vector<QImage> cells;
    const QImage image = toPremultiplied(sheet);
    if (visibilityTest) {
        if (image.isNull()) return cells;
        // Only whole rows count: a 2048 x 600 sheet gives 2 rows, 16 candidates. On a 1250-wide
        // sheet, cellInside stops reading at index 4, since 1024 + 256 > 1250.
        int count = (image.height() / kBrushCell) * kBrushSheetColumns;
        if (maxCount >= 0) count = std::min(count, maxCount);
        for (int k = 0; k < count; ++k) {
            if (!cellInside(image, k)) break;
            if (visibleCell(image, k)) cells.push_back(cellOf(image, k));
        }
        return cells;
    }
    // The loop runs exactly maxCount times, so the default of -1 yields an empty vector. Null
    // placeholders keep each entry's index equal to its cell number.
    for (int k = 0; k < maxCount; ++k)
        cells.push_back(image.isNull() || !cellInside(image, k) ? QImage() : cellOf(image, k));
    return cells;
}

bool exportBuiltInResources(const QString& dir, QString* error) {
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dir)) {
        if (error) *error = QStringLiteral("Cannot create the folder \"%1\"").arg(dir);
        return false;
    }
    // Reading each Lazy as a QImage in the list below decodes every picture here, on the calling
    // thread.
    const Repository r = Repository::builtIn();
    std::vector<std::pair<QString, QImage>> files = {
        {QStringLiteral("default-image.png"), r.DefaultImage},
        {QStringLiteral("pencil-texture.png"), r.PencilTexture},
        {QStringLiteral("watercolor-texture.png"), r.WatercolorTexture},
        {QStringLiteral("default-brushes.png"), r.DefaultBrushes},
        {QStringLiteral("pastel-brushes.png"), r.PastelBrushes},
        {QStringLiteral("watercolor-brushes.png"), r.WatercolorBrushes},
        {QStringLiteral("template-matching-brushes.png"), r.TemplateMatchingBrushes},
    };
    for (const NamedImage& f : r.FrameList)
        files.emplace_back(QStringLiteral("frame-") + fileNamePart(f.name) + QStringLiteral(".png"), f.image);
    for (const NamedImage& t : r.TextureList)
        files.emplace_back(QStringLiteral("texture-") + fileNamePart(t.name) + QStringLiteral(".png"),
                           t.image);
    for (const auto& [name, image] : files) {
        // A missing picture stops the export at that point; files written before it stay in the
        // folder.
        if (image.isNull()) {
            if (error) *error = QStringLiteral("The built-in picture %1 is missing").arg(name);
            return false;
        }
        // Written atomically: a failure never leaves a partial file.
        const QString path = QDir(dir).filePath(name);
        QSaveFile file(path);
        QString why;
        if (!file.open(QIODevice::WriteOnly)) {
            why = file.errorString();
        } else {
            QImageWriter writer(&file, "png");
            writer.setCompression(50); // a middle zlib level on Qt's 0 .. 100 scale: fast, nearly as small
            if (!writer.write(image))
                why = writer.errorString();
            else if (!file.commit())
                why = file.errorString();
        }
        // why stays empty only when open, write and commit all succeed. Otherwise it holds the
        // message of the step that failed.
        if (!why.isEmpty()) {
            if (error) *error = QStringLiteral("Cannot write \"%1\": %2").arg(path, why);
            return false;
        }
    }
    return true;
}

} // namespace pictavo
