#include "tools/text.h"

#include "core/pixel.h"
#include "core/raster.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace pictavo {

namespace {

// Style words font lists append to family names, in the order they are tried. Longer phrases come
// before the words they end with (" Extra Bold" before " Bold").
const QStringList& fontStyleSuffixes() {
    static const QStringList suffixes = {
        QStringLiteral(" Extra Condensed"),
        QStringLiteral(" Semi Condensed"),
        QStringLiteral(" Ultra Condensed"),
        QStringLiteral(" Ultra Expanded"),
        QStringLiteral(" Extra Expanded"),
        QStringLiteral(" Semi Expanded"),
        QStringLiteral(" Ultra Compressed"),
        QStringLiteral(" Medium Cond"),
        QStringLiteral(" Demi Cond"),
        QStringLiteral(" Bold Cond"),
        QStringLiteral(" Light Cond"),
        QStringLiteral(" Black Cond"),
        QStringLiteral(" ExtraBold"),
        QStringLiteral(" SemiBold"),
        QStringLiteral(" DemiBold"),
        QStringLiteral(" UltraBold"),
        QStringLiteral(" Extra Bold"),
        QStringLiteral(" SuperBold"),
        QStringLiteral(" ExtraLight"),
        QStringLiteral(" UltraLight"),
        QStringLiteral(" SemiLight"),
        QStringLiteral(" Extra Light"),
        QStringLiteral(" Condensed"),
        QStringLiteral(" Expanded"),
        QStringLiteral(" Compressed"),
        QStringLiteral(" Narrow"),
        QStringLiteral(" Wide"),
        QStringLiteral(" Medium"),
        QStringLiteral(" Black"),
        QStringLiteral(" Heavy"),
        QStringLiteral(" Thin"),
        QStringLiteral(" Regular"),
        QStringLiteral(" Normal"),
        QStringLiteral(" Book"),
        QStringLiteral(" Ret"),
        QStringLiteral(" Bold"),
        QStringLiteral(" Italic"),
        QStringLiteral(" Oblique"),
    };
    return suffixes;
}

// 72 dots per inch: on such a device a font's point size is its pixel size, which lets a text be
// drawn at a fractional pixel size (QFont's pixel sizes are whole numbers).
constexpr int kDotsPerMeterAt72Dpi = 2835;

QImage makeLayer(QSize size) {
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return layer;
    layer.setDotsPerMeterX(kDotsPerMeterAt72Dpi);
    layer.setDotsPerMeterY(kDotsPerMeterAt72Dpi);
    layer.fill(Qt::transparent);
    return layer;
}

// The device fonts are measured on (never drawn into).
const QImage& measuringDevice() {
    static const QImage device = makeLayer(QSize(1, 1));
    return device;
}

bool familyHasItalic(const QString& family) {
    const QStringList styles = QFontDatabase::styles(family);
    return std::any_of(styles.begin(), styles.end(),
                       [&](const QString& style) { return QFontDatabase::italic(family, style); });
}

// Qt names a family that two foundries offer "Name [foundry]"; the list shows it once, by its name.
QString withoutFoundry(const QString& family) {
    static const QRegularExpression foundry(QStringLiteral("\\s*\\[[^\\]]*\\]$"));
    return QString(family).remove(foundry);
}

double effectiveSize(const TextStyle& style) {
    return style.size > 0 ? style.size : kFallbackTextSize;
}

// The font of `style` at `pixelSize`, and whether its italic has to be made by skewing an upright
// face. Hinting is off so that the text scales with the zoom without changing its shape.
struct TextFont {
    QFont font;
    bool skew = false;
};

TextFont makeFont(const TextStyle& style, double pixelSize) {
    TextFont result;
    const QString family = resolveTextFamily(style.family);
    result.font = QFont(family);
    result.font.setPointSizeF(std::max(pixelSize, 0.01));
    result.font.setWeight(style.bold ? QFont::Bold : QFont::Normal);
    const bool realItalic = style.italic && familyHasItalic(family);
    result.font.setItalic(realItalic);
    result.skew = style.italic && !realItalic;
    result.font.setHintingPreference(QFont::PreferNoHinting);
    result.font.setStyleStrategy(QFont::PreferAntialias);
    return result;
}

TextMetrics metricsOf(const TextFont& font, const QString& text) {
    const QFontMetricsF fm(font.font, &measuringDevice());
    return {fm.horizontalAdvance(text), -fm.ascent(), fm.descent()};
}

QTransform skewAt(QPointF origin, bool skew) {
    QTransform t = QTransform::fromTranslate(origin.x(), origin.y());
    if (skew) t = QTransform(1, 0, kSyntheticItalicSkew, 1, 0, 0) * t;
    return t;
}

// Pixels a blurred shadow reaches beyond its silhouette.
int blurReach(double sigma) {
    return int(std::ceil(4 * sigma)) + 2;
}

struct TextLayer {
    QImage image; // null when nothing of the text touches the target, or memory ran out
    QPoint topLeft;
    bool outOfMemory = false;
};

// The text (with its shadow) drawn at `scale` times its size with its origin at `origin`, all in
// device pixels of a target covering `target`. Only the part that can reach the target is made: a
// shadow is computed from the text up to its blur's reach outside the target, so the shadow at the
// target's edges is the one of the whole text.
TextLayer renderTextLayer(const TextStyle& style, const QString& text, QPointF origin, double scale,
                          const QRect& target) {
    TextLayer result;
    const double px = effectiveSize(style) * scale;
    const TextFont font = makeFont(style, px);
    const TextMetrics m = metricsOf(font, text);
    const QFontMetricsF fm(font.font, &measuringDevice());
    // Ink and advance box around the origin; a margin for synthetic emboldening and overhangs.
    QRectF ink = fm.boundingRect(text).united(QRectF(0, m.ascent, m.width, m.descent - m.ascent));
    if (font.skew) ink = QTransform(1, 0, kSyntheticItalicSkew, 1, 0, 0).mapRect(ink);
    const double pad = px * 0.1 + 2;
    ink = ink.adjusted(-pad, -pad, pad, pad).translated(origin);

    const double offset = kTextShadowOffset * scale, sigma = kTextShadowSigma * scale;
    const int reach = style.shadow ? blurReach(sigma) + int(std::ceil(offset)) : 0;
    // Text farther outside the target than the shadow reaches cannot show in it.
    const QRect textArea = ink.toAlignedRect() & target.adjusted(-reach, -reach, reach, reach);
    if (textArea.isEmpty()) return result;
    const QRect area = style.shadow ? textArea.adjusted(-reach, -reach, reach, reach) & target : textArea;
    if (area.isEmpty()) return result;
    // The layer covers the text area and what its shadow touches inside the target.
    const QRect layerRect = area | textArea;
    QImage layer = makeLayer(layerRect.size());
    if (layer.isNull()) {
        result.outOfMemory = true;
        return result;
    }
    {
        QPainter p(&layer);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        p.setClipRect(QRect(textArea.topLeft() - layerRect.topLeft(), textArea.size()));
        p.setTransform(skewAt(origin - QPointF(layerRect.topLeft()), font.skew));
        p.setFont(font.font);
        p.setPen(style.color);
        p.drawText(QPointF(0, 0), text);
    }
    if (style.shadow) {
        layer = dropShadow(layer, float(offset), float(offset), float(sigma), float(sigma),
                           QColor::fromRgba(kTextShadowColor));
        if (layer.isNull()) {
            result.outOfMemory = true;
            return result;
        }
    }
    result.image = layer;
    result.topLeft = layerRect.topLeft();
    return result;
}

} // namespace

QString NormalizeFontFamily(const QString& name) {
    QString s = name.trimmed();
    static const QString segoe = QStringLiteral("Segoe UI Variable");
    if (s.startsWith(segoe, Qt::CaseInsensitive)) return segoe;
    for (bool removed = true; removed;) {
        removed = false;
        for (const QString& suffix : fontStyleSuffixes()) {
            if (s.endsWith(suffix, Qt::CaseInsensitive)) {
                s = s.left(s.size() - suffix.size()).trimmed();
                removed = true;
                break;
            }
        }
    }
    return s;
}

QString defaultTextFamily() {
    static const QString inter = QStringLiteral("Inter");
    if (QFontDatabase::families().contains(inter)) return inter;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QStringList textFontFamilies() {
    QStringList names;
    for (const QString& family : QFontDatabase::families()) {
        if (family.isEmpty() || family.startsWith(QLatin1Char('@'))) continue;
        const QString name = NormalizeFontFamily(withoutFoundry(family));
        if (!name.isEmpty()) names << name;
    }
    names.sort(Qt::CaseInsensitive);
    names.removeDuplicates();
    const QString first = defaultTextFamily();
    if (names.removeAll(first) > 0) names.prepend(first);
    return names;
}

QString resolveTextFamily(const QString& requested, bool* fellBack) {
    const QString name = requested.trimmed();
    if (!name.isEmpty()) {
        for (const QString& family : QFontDatabase::families()) {
            if (family.compare(name, Qt::CaseInsensitive) == 0 ||
                withoutFoundry(family).compare(name, Qt::CaseInsensitive) == 0) {
                if (fellBack) *fellBack = false;
                return family;
            }
        }
    }
    if (fellBack) *fellBack = !name.isEmpty();
    return defaultTextFamily();
}

TextMetrics measureText(const TextStyle& style, const QString& text, double scale) {
    // Measured once at a reference size and scaled: unhinted text grows linearly, and the box, the
    // handles and the anchor of a handle drag then agree exactly at every size and zoom (the font
    // engine's fixed-point advances at each size would leave them a fraction of a pixel apart).
    constexpr double kReferenceSize = 256;
    const TextMetrics m = metricsOf(makeFont(style, kReferenceSize), text);
    const double k = effectiveSize(style) * scale / kReferenceSize;
    return {m.width * k, m.ascent * k, m.descent * k};
}

QRectF textBox(const TextStyle& style, const QString& text, QPointF pos, double zoom, QPointF pan) {
    const TextMetrics m = measureText(style, text, zoom);
    const QPointF o = pos * zoom + pan;
    return QRectF(QPointF(o.x() - 5, o.y() + m.ascent - 5),
                  QPointF(o.x() + m.width + 5, o.y() + m.descent + 5));
}

QPointF textBoxCorner(const QRectF& box, int handle) {
    switch (handle) {
    case 1:
        return box.topLeft();
    case 2:
        return box.topRight();
    case 3:
        return box.bottomLeft();
    default:
        return box.bottomRight();
    }
}

int textHandleAt(const QRectF& box, QPointF pointer) {
    for (int handle = 1; handle <= 4; ++handle) {
        const QPointF d = pointer - textBoxCorner(box, handle);
        if (std::hypot(d.x(), d.y()) < kTextHandleReach) return handle;
    }
    return 0;
}

QPointF centredTextOrigin(const TextStyle& style, const QString& text, QSizeF viewSize, QPointF pan,
                          double zoom) {
    if (!(zoom > 0)) return QPointF(100, 100);
    const TextMetrics m = measureText(style, text);
    return QPointF((viewSize.width() / 2 - pan.x()) / zoom - m.width / 2,
                   (viewSize.height() / 2 - pan.y()) / zoom - (m.ascent + m.descent) / 2);
}

TextResize beginTextResize(const TextStyle& style, const QString& text, QPointF pos, int handle,
                           QPointF pointer) {
    const TextMetrics m = measureText(style, text);
    TextResize r;
    r.handle = handle;
    r.startSize = effectiveSize(style);
    r.startPointer = pointer;
    const bool right = handle == 1 || handle == 3; // the anchor lies on the right for left handles
    const bool bottom = handle == 1 || handle == 2;
    r.anchor = QPointF(pos.x() + (right ? m.width : 0), pos.y() + (bottom ? m.descent : m.ascent));
    return r;
}

TextResizeResult dragTextResize(const TextResize& resize, const TextStyle& style, const QString& text,
                                QPointF pointer, double zoom) {
    const double dx = pointer.x() - resize.startPointer.x(), dy = pointer.y() - resize.startPointer.y();
    double e = 0;
    switch (resize.handle) {
    case 1:
        e = -(dx + dy) / 2;
        break;
    case 2:
        e = (dx - dy) / 2;
        break;
    case 3:
        e = (dy - dx) / 2;
        break;
    default:
        e = (dx + dy) / 2;
        break;
    }
    TextResizeResult out;
    out.size =
        std::clamp(resize.startSize + e * 0.3 / (zoom > 0 ? zoom : 1), kMinDragTextSize, kMaxDragTextSize);
    TextStyle sized = style;
    sized.size = out.size;
    const TextMetrics m = measureText(sized, text);
    const bool leftHandle = resize.handle == 1 || resize.handle == 3;
    const bool topHandle = resize.handle == 1 || resize.handle == 2;
    out.pos = QPointF(resize.anchor.x() - (leftHandle ? m.width : 0),
                      resize.anchor.y() - (topHandle ? m.descent : m.ascent));
    return out;
}

void drawTextPreview(QPainter& painter, const TextStyle& style, const QString& text, QPointF pos, double zoom,
                     QPointF pan, const QSizeF& viewSize, double dpr) {
    const QRectF box = textBox(style, text, pos, zoom, pan);
    const QColor blue = QColor::fromRgba(0xFF4A90E2u);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0x40FFFFFFu));
    painter.drawRect(box);
    QPen dashed(blue, 2, Qt::CustomDashLine, Qt::FlatCap);
    dashed.setDashPattern({4, 2}); // in stroke widths: 8 on, 4 off
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blue);
    for (int handle = 1; handle <= 4; ++handle)
        painter.drawEllipse(textBoxCorner(box, handle), 4.0, 4.0);

    // The text at device resolution, only where the view shows it.
    const QRect device(0, 0, int(std::ceil(viewSize.width() * dpr)), int(std::ceil(viewSize.height() * dpr)));
    TextLayer layer = renderTextLayer(style, text, (pos * zoom + pan) * dpr, zoom * dpr, device);
    if (!layer.image.isNull()) {
        layer.image.setDevicePixelRatio(dpr);
        painter.drawImage(QPointF(layer.topLeft) / dpr, layer.image);
    }
    painter.restore();
}

QImage RasterizeText(const QImage& image, const TextStyle& style, const QString& text, QPointF pos,
                     QString* error) {
    const QString outOfMemory = QStringLiteral("Not enough memory to add the text.");
    if (image.isNull()) return QImage();
    QImage out = toPremultiplied(image);
    if (!out.isNull() && out.constBits() == image.constBits()) out = out.copy(); // never share `image`
    if (out.isNull()) {
        if (error) *error = outOfMemory;
        return out;
    }
    if (text.trimmed().isEmpty()) return out;
    const TextLayer layer = renderTextLayer(style, text, pos, 1, out.rect());
    if (layer.outOfMemory) {
        if (error) *error = outOfMemory;
        return QImage();
    }
    if (!layer.image.isNull())
        drawImage(out, layer.image, QTransform::fromTranslate(layer.topLeft.x(), layer.topLeft.y()),
                  Sampling::Low);
    return out;
}

} // namespace pictavo
