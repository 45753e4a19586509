// The repository of built-in pictures: textures, brush sheets, frames and the default photo,
// created once at start-up and owned for the whole run. It also holds the current brush sheet
// `Brushes` and the switch that says whether a custom sheet replaces the built-in ones.
//
// Thread rule: only the UI thread touches a Repository; workers copy what they need inside
// closures that the effect host runs synchronously on the UI thread.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <vector>

namespace pictavo {

using T2DIntArray = std::vector<std::vector<int>>;

class Repository {
public:
    // Loads every built-in picture from the program's resources.
    static Repository builtIn();

    QImage DefaultImage;
    QImage PencilTexture;
    QImage WatercolorTexture;
    QImage DefaultBrushes;
    QImage PastelBrushes;
    QImage WatercolorBrushes;
    QImage TemplateMatchingBrushes;

    // The current brush sheet read by the brush-stamp effects.
    QImage Brushes;
    bool CustomBrushesOn = false;
    int GlobalBrushCount = 40;

    // round(0.299 R + 0.587 G + 0.114 B) of WatercolorTexture, [row][column].
    T2DIntArray WatercolorTexturePixels;

    // Installs the built-in sheet that effect `effectNumber` paints with (301 pastel, 302
    // watercolour, 303 and 305 the default sheet; 303 also resets GlobalBrushCount to 40).
    // Does nothing while a custom sheet is on, or for any other effect.
    void prepareBrushesFor(int effectNumber);
};

} // namespace pictavo
