// The geometric commands: crop, rotate and resize, the window's tools of the same names.
#include "cli/cli_common.h"
#include "cli/commands.h"

#include "tools/geometry.h"

#include <optional>

namespace pictavo::cli {

namespace {

// Reads the single --rect option into rect and crops the picture with it. A later --rect replaces
// an earlier one. The picture lambda dereferences rect unchecked, relying on the empty-option call
// having refused a run without it.
int crop(const QStringList& args) {
    std::optional<QRect> rect;
    auto parse = [&](const QString& option, const std::function<bool(QString&)>& value) -> QString {
        // The empty option is the completeness check: it passes only once a --rect has been
        // parsed.
        if (option.isEmpty()) return rect ? QString() : QStringLiteral("crop needs --rect X,Y,W,H");
        if (option != QLatin1String("--rect")) return QStringLiteral("unknown option '%1'").arg(option);
        QString v;
        const QString usage = QStringLiteral("--rect needs four integers X,Y,W,H with W and H at least 1");
        if (!value(v)) return usage;
        // The value is split on commas and each part trimmed, so "10, 20, 300, 200" gives
        // QRect(10, 20, 300, 200); three or five parts, or a part that is not an integer, give the
        // usage text.
        const QStringList parts = v.split(QLatin1Char(','));
        if (parts.size() != 4) return usage;
        int n[4];
        for (int k = 0; k < 4; ++k) {
            bool ok = false;
            n[k] = parts[k].trimmed().toInt(&ok);
            if (!ok) return usage;
        }
        // Only width and height are bounded below; X and Y may be negative, so "-5,0,10,10" is
        // accepted and left to CropImage.
        if (n[2] < 1 || n[3] < 1) return usage;
        rect = QRect(n[0], n[1], n[2], n[3]);
        return {};
    };
    return pictureCommand(QStringLiteral("crop"), args, parse, [&](const QImage& input) {
        const QImage result = CropImage(input, *rect);
        // A null crop is reported as the rectangle lying outside the picture, naming both the
        // rectangle and the picture's size, and the null image is still returned.
        if (result.isNull())
            printErr(QStringLiteral("The rectangle %1,%2,%3,%4 lies outside the %5 x %6 picture.")
                         .arg(rect->x())
                         .arg(rect->y())
                         .arg(rect->width())
                         .arg(rect->height())
                         .arg(input.width())
                         .arg(input.height()));
        return result;
    });
}

// Rotates by a quarter turn in the one direction the flags name; the flags take no value, so the
// value reader is ignored.
int rotate(const QStringList& args) {
    std::optional<RotateDirection> direction;
    auto parse = [&](const QString& option, const std::function<bool(QString&)>&) -> QString {
        if (option.isEmpty()) return direction ? QString() : QStringLiteral("rotate needs --left or --right");
        std::optional<RotateDirection> d;
        if (option == QLatin1String("--left"))
            d = RotateDirection::CounterClockwise;
        else if (option == QLatin1String("--right"))
            d = RotateDirection::Clockwise;
        else
            return QStringLiteral("unknown option '%1'").arg(option);
        // Repeating the same flag is accepted ("--left --left" still rotates once), while a
        // different second flag is refused.
        if (direction && *direction != *d) return QStringLiteral("give --left or --right, not both");
        direction = d;
        return {};
    };
    return pictureCommand(QStringLiteral("rotate"), args, parse, [&](const QImage& input) {
        const QImage result = RotateImage90(input, *direction);
        // A null rotation is reported as running out of memory.
        if (result.isNull()) printErr(QStringLiteral("Not enough memory to rotate the picture."));
        return result;
    });
}

// Either --size or --percent sets the target, and --keep-aspect changes how it is read; the
// picture lambda picks one of four ways to the final width and height.
int resize(const QStringList& args) {
    std::optional<QSize> size;
    std::optional<double> percent;
    bool keepAspect = false;
    auto parse = [&](const QString& option, const std::function<bool(QString&)>& value) -> QString {
        QString v;
        if (option.isEmpty()) {
            // Equal has_value states mean neither or both were given, so exactly one of --size and
            // --percent must be present; --keep-aspect alone fails here.
            if (size.has_value() == percent.has_value())
                return QStringLiteral("resize needs --size WxH or --percent P");
            return {};
        }
        if (option == QLatin1String("--keep-aspect")) {
            keepAspect = true;
        } else if (option == QLatin1String("--size")) {
            const QString usage = QStringLiteral("--size needs WxH, two integers from 1 to 20000");
            if (!value(v)) return usage;
            // The value splits on a lowercase 'x' only, with no trimming: "800x600" passes, while
            // "800X600" and "800 x 600" give the usage text.
            const QStringList parts = v.split(QLatin1Char('x'));
            bool okW = false, okH = false;
            if (parts.size() != 2) return usage;
            const int w = parts[0].toInt(&okW), h = parts[1].toInt(&okH);
            if (!okW || !okH || w < 1 || h < 1 || w > 20000 || h > 20000) return usage;
            size = QSize(w, h);
        } else if (option == QLatin1String("--percent")) {
            bool ok = false;
            if (!value(v)) return QStringLiteral("--percent needs a number");
            const double p = v.toDouble(&ok);
            // The negated comparison also refuses NaN, and the upper bound refuses infinity.
            if (!ok || !(p > 0) || p > 1000)
                return QStringLiteral("--percent needs a number above 0, at most 1000");
            percent = p;
        } else {
            return QStringLiteral("unknown option '%1'").arg(option);
        }
        return {};
    };
    return pictureCommand(QStringLiteral("resize"), args, parse, [&](const QImage& input) {
        const int w = input.width(), h = input.height();
        ResizeFigures f;
        // --size with --keep-aspect goes through fitSizeInBox, --size alone is taken as given,
        // --percent with --keep-aspect goes through lockedSizeForPercent, and bare --percent
        // scales each side on its own. For example, 1000 x 750 at 50 percent gives the doubles 500
        // and 375 before clampPixelBox. The empty-option check guarantees that percent holds a
        // value whenever size does not.
        if (size && keepAspect)
            f = fitSizeInBox(w, h, *size);
        else if (size)
            f = {size->width(), size->height()};
        else if (keepAspect)
            f = lockedSizeForPercent(w, h, *percent);
        else
            f = {clampPixelBox(w * *percent / 100), clampPixelBox(h * *percent / 100)};
        QString error;
        // ResizeImage fills error when it fails, and that text is printed as it is.
        const QImage result = ResizeImage(input, QSize(f.width, f.height), &error);
        if (result.isNull()) printErr(error);
        return result;
    });
}

} // namespace

// Each Command ties the name typed on the command line to its help text and its handler.
const Command kCropCommand{"crop", R"(  pictavo-cli crop --rect X,Y,W,H INPUT OUTPUT
      Cuts the picture to the rectangle of W x H pixels whose top-left pixel is (X, Y); a
      rectangle reaching beyond the picture is clipped to it, one wholly outside is refused.

)",
                           crop};
const Command kRotateCommand{"rotate", R"(  pictavo-cli rotate (--left | --right) INPUT OUTPUT
      Turns the picture by exactly 90 degrees, counter-clockwise (--left) or clockwise
      (--right), pixel for pixel.

)",
                             rotate};
const Command kResizeCommand{"resize",
                             R"(  pictavo-cli resize (--size WxH | --percent P) [--keep-aspect] INPUT OUTPUT
      Resamples the picture (Mitchell cubic) to W x H pixels, or to P percent (above 0, up
      to 1000) of its size. With --keep-aspect, --size gives the largest size of the picture's aspect
      that fits in W x H, and --percent follows the width (as the window's aspect lock).
      Sides are 1..20000 pixels.

)",
                             resize};

} // namespace pictavo::cli
