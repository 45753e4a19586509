// The program's own SVG icons (resources/app/icons), drawn in one colour so that an icon can follow
// the hover colour of its control.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace pictavo {

// Registers the program's compiled-in resources (icons, attribution text). Safe to call often.
void initAppResources();

// Icon `name` (file name without ".svg") rendered at `size` logical pixels for a screen of
// `devicePixelRatio`, every opaque pixel painted in `color`. Cached; a missing icon gives an empty
// transparent pixmap.
QPixmap tintedIcon(const QString& name, QSize size, const QColor& color, qreal devicePixelRatio);

} // namespace pictavo
