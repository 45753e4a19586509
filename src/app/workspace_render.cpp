#include "app/workspace_render.h"

#include "core/parallel.h"
#include "core/raster.h"

#include <cmath>
#include <cstring>

namespace pictavo {

namespace {

QRectF pictureRect(const ViewFrame& f) {
    QPointF origin = f.pan * f.dpr;
    // At one device pixel per picture pixel a half-pixel offset would blur every pixel; whole
    // pixels draw the picture exactly.
    if (f.zoom == 1.0f) origin = QPointF(std::floor(origin.x() + 0.5), std::floor(origin.y() + 0.5));
    return QRectF(origin, QSizeF(f.result.width(), f.result.height()) * double(f.zoom));
}

// True when `value` is a whole number (to within float noise).
bool isWhole(double value, int& whole) {
    whole = int(std::floor(value + 0.5));
    return std::abs(value - whole) < 1e-4;
}

// Moves the pixels of `image` by (dx, dy); uncovered pixels keep stale values.
void shiftPixels(QImage& image, int dx, int dy) {
    const int w = image.width(), h = image.height();
    const qsizetype bpl = image.bytesPerLine();
    uchar* bits = image.bits();
    const int copyW = w - std::abs(dx);
    if (copyW <= 0 || h - std::abs(dy) <= 0) return;
    const int srcX = dx >= 0 ? 0 : -dx, dstX = dx >= 0 ? dx : 0;
    auto moveRow = [&](int y) {
        std::memmove(bits + (y + dy) * bpl + dstX * 4, bits + y * bpl + srcX * 4, size_t(copyW) * 4);
    };
    if (dy > 0)
        for (int y = h - 1 - dy; y >= 0; --y)
            moveRow(y);
    else
        for (int y = -dy; y < h; ++y)
            moveRow(y);
}

// Nearest-neighbour draw of `picture` stretched onto `target` (device pixels of `view`): a pixel is
// covered when its centre falls inside the picture. Done here rather than through the raster
// module, whose nearest sampling first builds a reduced copy of pictures shrunk beyond one half -
// the right thing for stamps drawn again and again, too slow for a photo redrawn on every zoom step.
void drawNearest(QImage& view, const QImage& picture, const QRectF& target) {
    const int w = picture.width(), h = picture.height();
    const double stepX = w / target.width(), stepY = h / target.height();
    const int x0 = std::max(0, int(std::ceil(target.left() - 0.5)));
    const int x1 = std::min(view.width(), int(std::ceil(target.right() - 0.5)));
    const int y0 = std::max(0, int(std::ceil(target.top() - 0.5)));
    const int y1 = std::min(view.height(), int(std::ceil(target.bottom() - 0.5)));
    if (x0 >= x1 || y0 >= y1) return;
    std::vector<int> column(size_t(x1 - x0));
    for (int x = x0; x < x1; ++x)
        column[size_t(x - x0)] = std::clamp(int(std::floor((x + 0.5 - target.left()) * stepX)), 0, w - 1);
    const QImage source = picture.format() == QImage::Format_ARGB32_Premultiplied
                              ? picture
                              : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    uchar* bits = view.bits();
    const qsizetype bpl = view.bytesPerLine();
    parallelFor(
        y0, y1,
        [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                const int sy = std::clamp(int(std::floor((y + 0.5 - target.top()) * stepY)), 0, h - 1);
                const auto* src = reinterpret_cast<const QRgb*>(source.constScanLine(sy));
                auto* dst = reinterpret_cast<QRgb*>(bits + y * bpl) + x0;
                for (int i = 0, n = x1 - x0; i < n; ++i)
                    dst[i] = src[column[size_t(i)]];
            }
        },
        16);
}

} // namespace

int ViewRenderer::dividerColumn(const ViewFrame& frame, int width) {
    // floor(x + 0.5) rather than round-half-even: a whole-pixel pan must move it by exactly as much.
    const double column = std::floor(frame.dividerX * frame.dpr + 0.5);
    return int(std::clamp(column, 0.0, double(width)));
}

void ViewRenderer::drawRegion(const ViewFrame& frame, const QRect& region) {
    if (region.isEmpty()) return;
    const QRectF target = pictureRect(frame);
    auto draw = [&](const QRect& part, const QImage& picture) {
        if (part.isEmpty() || picture.isNull()) return;
        // A view into the buffer's memory: drawing into it writes the buffer directly.
        QImage view(buffer_.bits() + part.y() * buffer_.bytesPerLine() + part.x() * 4, part.width(),
                    part.height(), buffer_.bytesPerLine(), buffer_.format());
        view.fill(Qt::transparent);
        const QRectF placed = target.translated(-QPointF(part.topLeft()));
        if (frame.fast)
            drawNearest(view, picture, placed);
        else
            drawImageRect(view, picture, QRectF(picture.rect()), placed, Sampling::High);
    };
    switch (frame.mode) {
    case ViewMode::Result:
        draw(region, frame.result);
        break;
    case ViewMode::Source:
        draw(region, frame.source.isNull() ? frame.result : frame.source);
        break;
    case ViewMode::Split: {
        const int column = dividerColumn(frame, buffer_.width());
        const QRect left(0, 0, column, buffer_.height()),
            right(column, 0, buffer_.width() - column, buffer_.height());
        draw(region & left, frame.source.isNull() ? frame.result : frame.source);
        draw(region & right, frame.result);
        break;
    }
    }
}

const QImage& ViewRenderer::render(const ViewFrame& frame) {
    const QSize device(int(std::ceil(frame.size.width() * frame.dpr)),
                       int(std::ceil(frame.size.height() * frame.dpr)));
    if (frame.result.isNull() || device.isEmpty()) {
        buffer_ = QImage();
        valid_ = false;
        return buffer_;
    }

    // Can the previous buffer be shifted?
    int dx = 0, dy = 0;
    bool shift = valid_ && buffer_.size() == device && frame.dpr == last_.dpr &&
                 frame.result.cacheKey() == last_.result.cacheKey() &&
                 frame.source.cacheKey() == last_.source.cacheKey() && frame.zoom == last_.zoom &&
                 frame.mode == last_.mode && frame.fast == last_.fast &&
                 isWhole((frame.pan.x() - last_.pan.x()) * frame.dpr, dx) &&
                 isWhole((frame.pan.y() - last_.pan.y()) * frame.dpr, dy);
    if (shift && frame.mode == ViewMode::Split)
        shift = dividerColumn(frame, device.width()) == dividerColumn(last_, device.width()) + dx;
    if (shift && (std::abs(dx) >= device.width() || std::abs(dy) >= device.height())) shift = false;

    if (shift) {
        if (dx != 0 || dy != 0) {
            shiftPixels(buffer_, dx, dy);
            const int w = device.width(), h = device.height();
            // The uncovered strips: columns on one side, rows on the other.
            const QRect columns = dx > 0 ? QRect(0, 0, dx, h) : QRect(w + dx, 0, -dx, h);
            const QRect rows = dy > 0 ? QRect(0, 0, w, dy) : QRect(0, h + dy, w, -dy);
            if (dx != 0) drawRegion(frame, columns);
            if (dy != 0) drawRegion(frame, rows);
        }
    } else {
        if (buffer_.size() != device) buffer_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
        drawRegion(frame, buffer_.rect());
        ++fullRenders_;
    }
    buffer_.setDevicePixelRatio(frame.dpr);
    last_ = frame;
    valid_ = true;
    return buffer_;
}

} // namespace pictavo
