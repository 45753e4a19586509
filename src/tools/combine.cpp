#include "tools/combine.h"

#include "core/raster.h"

#include <QTransform>

#include <algorithm>

namespace pictavo {

namespace {

BlendMode blendModeOf(CombineMode mode) {
    switch (mode) {
    case CombineMode::Multiply:
        return BlendMode::Multiply;
    case CombineMode::Darken:
        return BlendMode::Darken;
    case CombineMode::Lighten:
        return BlendMode::Lighten;
    case CombineMode::Normal:
        break;
    }
    return BlendMode::SrcOver;
}

} // namespace

QStringList combineModeNames() {
    return {QStringLiteral("Normal"), QStringLiteral("Multiply"), QStringLiteral("Darken"),
            QStringLiteral("Lighten")};
}

std::optional<CombineMode> combineModeFromName(const QString& name) {
    const QStringList names = combineModeNames();
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(name, Qt::CaseInsensitive) == 0) return CombineMode(i);
    return std::nullopt;
}

QImage CombineImages(const QImage& base, const QImage& blend, float amount, CombineMode mode,
                     QString* error) {
    if (base.isNull() || blend.isNull()) {
        if (error)
            *error = base.isNull() ? QStringLiteral("No base image loaded.")
                                   : QStringLiteral("No blend image selected.");
        return {};
    }
    // The base drawn at (0, 0) unscaled is the base itself: a premultiplied copy of it.
    QImage result = base.format() == QImage::Format_ARGB32_Premultiplied
                        ? base.copy()
                        : base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (result.isNull()) {
        if (error) *error = QStringLiteral("Not enough memory to combine the pictures.");
        return {};
    }
    // An integer translation: the raster module blends the overlapping rows as they are, in bands.
    drawImage(result, blend, QTransform(), Sampling::High, std::clamp(amount, 0.0f, 1.0f), blendModeOf(mode));
    return result;
}

void drawCombinedView(QImage& view, const QImage& base, const QImage& blend, float amount, CombineMode mode,
                      const QRectF& target) {
    if (view.isNull() || base.isNull() || target.isEmpty()) return;
    // The blend result is drawn as one picture would be: into a transparent layer, then over the view.
    QImage layer(view.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.fill(0);
    drawImageRect(layer, base, QRectF(base.rect()), target, Sampling::High);
    if (!blend.isNull()) {
        const double sx = target.width() / base.width(), sy = target.height() / base.height();
        // The part of the blend picture over the base; the rest is cut off.
        const QRectF part(0, 0, std::min(blend.width(), base.width()),
                          std::min(blend.height(), base.height()));
        const QRectF placed(target.topLeft(), QSizeF(part.width() * sx, part.height() * sy));
        drawImageRect(layer, blend, part, placed, Sampling::High, std::clamp(amount, 0.0f, 1.0f),
                      blendModeOf(mode));
    }
    drawImage(view, layer, QTransform(), Sampling::High);
}

} // namespace pictavo
