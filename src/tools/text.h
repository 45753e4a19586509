// The text tool's plain work: font families, measuring, the box and its handles, the handle-drag
// scaling, the live preview and the rasterisation of one line of text into a picture. QtGui only,
// shared by the window's tool and the command line so that both give the same pixels.
//
// Units: a text's size and position are picture pixels; the origin is the left end of the baseline.
// Screen (view) coordinates are picture coordinates times the zoom plus the pan offset.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace pictavo {

// A family name without the style words a font list adds to it ("Arial Black" -> "Arial"): trimmed,
// any "Segoe UI Variable ..." becomes exactly "Segoe UI Variable"; otherwise the first matching
// suffix of a fixed table (" Extra Condensed" ... " Oblique", case ignored) is removed and the rest
// trimmed, again and again until none matches. A plain " Light" is kept.
QString NormalizeFontFamily(const QString& name);

// The program's own family, used when a text names none or one that is not installed: "Inter" when
// installed, else the desktop's general font.
QString defaultTextFamily();

// The installed families through NormalizeFontFamily: sorted, each name once, names beginning with
// "@" (vertical variants) and empty results left out, the default family first when installed.
QStringList textFontFamilies();

// The family a text is drawn with: `requested` trimmed when it is installed (case ignored), else
// defaultTextFamily(); `fellBack` says which.
QString resolveTextFamily(const QString& requested, bool* fellBack = nullptr);

// Sizes the tool accepts: the size box's range and the handle drag's clamp, picture pixels.
constexpr double kMinTextBoxSize = 4, kMaxTextBoxSize = 400;
constexpr double kMinDragTextSize = 8, kMaxDragTextSize = 500;
// The size used when the stored one is not positive.
constexpr double kFallbackTextSize = 24;

struct TextStyle {
    QString family;   // resolved through resolveTextFamily when drawn
    double size = 24; // picture pixels; not positive means kFallbackTextSize
    bool bold = false, italic = false;
    QColor color = QColor::fromRgba(0xBFFFFFFFu);
    bool shadow = true; // ARGB BF000000, offset (5, 5) and blur sigma 3, picture pixels
};

// Drop shadow of the text, picture pixels (scaled with the view in the preview).
constexpr double kTextShadowOffset = 5, kTextShadowSigma = 3;
constexpr unsigned kTextShadowColor = 0xBF000000u;
// Horizontal skew of an italic drawn from an upright face (the family has no italic).
constexpr double kSyntheticItalicSkew = -0.25;

// Advance width and the font's ascent (negative: above the baseline) and descent (positive), in the
// units of size x scale.
struct TextMetrics {
    double width = 0, ascent = 0, descent = 0;
};
TextMetrics measureText(const TextStyle& style, const QString& text, double scale = 1);

// The text box in view coordinates: the advance box of the text at size x zoom around its screen
// origin (pos x zoom + pan), 5 screen pixels larger on every side.
QRectF textBox(const TextStyle& style, const QString& text, QPointF pos, double zoom, QPointF pan);

// Corners of the box: 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right.
QPointF textBoxCorner(const QRectF& box, int handle);
// The first handle (in the order 1..4) closer than 12 screen pixels to `pointer`, 0 when none.
int textHandleAt(const QRectF& box, QPointF pointer);
constexpr double kTextHandleReach = 12;

// The centred placement on activation: the middle of the visible view (`viewSize` screen pixels)
// in picture pixels, less half the text's width and half of (ascent + descent); (100, 100) when
// the zoom is not positive.
QPointF centredTextOrigin(const TextStyle& style, const QString& text, QSizeF viewSize, QPointF pan,
                          double zoom);

// A corner-handle drag in progress: the picture-space corner opposite the handle stays put while the
// size follows the pointer.
struct TextResize {
    int handle = 0;       // 1..4
    double startSize = 0; // the size when the drag began
    QPointF startPointer; // view coordinates
    QPointF anchor;       // picture pixels
};
// Begins a drag of `handle` for the text at `pos` (picture pixels).
TextResize beginTextResize(const TextStyle& style, const QString& text, QPointF pos, int handle,
                           QPointF pointer);
// The size for the pointer at `pointer`: the start size plus 0.3 / zoom per screen pixel of the
// drag along the handle's diagonal, clamped to kMinDragTextSize..kMaxDragTextSize; and the origin
// that keeps the anchor. `style.size` is ignored (the drag's own size is used).
struct TextResizeResult {
    double size = 0;
    QPointF pos;
};
TextResizeResult dragTextResize(const TextResize& resize, const TextStyle& style, const QString& text,
                                QPointF pointer, double zoom);

// The live preview, drawn in view coordinates over the picture: the translucent box, its dashed blue
// outline, the four handle dots and the text at size x zoom with its shadow scaled by the zoom.
// `dpr` is the target's device pixel ratio (the text layer is made at device resolution).
void drawTextPreview(QPainter& painter, const TextStyle& style, const QString& text, QPointF pos, double zoom,
                     QPointF pan, const QSizeF& viewSize, double dpr = 1);

// The picture with the text drawn at `pos` (picture pixels, left end of the baseline), clipped to
// the picture, as premultiplied ARGB. `image` itself is not changed. A blank text returns the
// picture unchanged. Null when memory runs out; `error` then says so.
QImage RasterizeText(const QImage& image, const TextStyle& style, const QString& text, QPointF pos,
                     QString* error = nullptr);

} // namespace pictavo
