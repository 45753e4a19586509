/*
 * Keeps the pictures of a replay compressed in memory while a run goes on, and turns them into a
 * looping animated WebP at the end. add() thins the kept list and doubles step_ whenever it
 * reaches capacity_, and compresses each kept picture at once with libwebp's fastest method.
 * encode() decodes those stills one at a time and feeds them, then the closing picture, to a
 * WebPAnimEncoder at fixed timestamps. save() writes that result through QSaveFile. The helpers
 * wrap WebPPicture and WebPConfig setup so that libwebp memory is freed on every return path.
 */
#include "io/replay_animation.h"

#include <QSaveFile>

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace pictavo {

namespace {

// A WebPPicture that frees its pixels on every way out.
struct Picture {
    WebPPicture pic;
    Picture() { WebPPictureInit(&pic); }
    ~Picture() { WebPPictureFree(&pic); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
};

// Straight RGBA bytes, the same order on every machine, for the library's importer.
bool importPicture(const QImage& image, Picture& out) {
    // RGBA8888 puts the bytes in R,G,B,A order in memory on any endianness, which is the order
    // WebPPictureImportRGBA reads; premultiplied input is unpremultiplied by this conversion.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull()) return false;
    out.pic.use_argb = 1;
    out.pic.width = rgba.width();
    out.pic.height = rgba.height();
    return WebPPictureImportRGBA(&out.pic, rgba.constBits(), int(rgba.bytesPerLine())) != 0;
}

// `method` 0..6: effort, 0 the fastest. The pictures kept during a run are compressed on the
// effect's own thread with 0; the animation, once, with 2 (about half the time of the library's
// default 4, for a few percent more bytes).
bool configFor(WebPConfig& config, int quality, int method) {
    // WebPConfigInit fails when the library headers and the linked library disagree;
    // WebPValidateConfig rejects a quality or method out of range.
    if (!WebPConfigInit(&config)) return false;
    config.quality = float(quality);
    config.method = method;
    return WebPValidateConfig(&config) != 0;
}

QByteArray compressStill(const QImage& image) {
    WebPConfig config;
    if (!configFor(config, ReplayAnimation::kKeptQuality, 0)) return {};
    Picture picture;
    if (!importPicture(image, picture)) return {};
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.pic.writer = WebPMemoryWrite;
    picture.pic.custom_ptr = &writer;
    const bool ok = WebPEncode(&config, &picture.pic) != 0;
    QByteArray bytes;
    // The bytes are copied out before WebPMemoryWriterClear frees writer.mem; an empty array tells
    // the caller that encoding failed.
    if (ok) bytes = QByteArray(reinterpret_cast<const char*>(writer.mem), qsizetype(writer.size));
    WebPMemoryWriterClear(&writer);
    return bytes;
}

// Decodes a kept still straight into `out` (RGBA, as the animation encoder takes it).
bool decodeStill(const QByteArray& bytes, Picture& out) {
    int w = 0, h = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (!WebPGetInfo(data, size_t(bytes.size()), &w, &h)) return false;
    QImage rgba(w, h, QImage::Format_RGBA8888);
    if (rgba.isNull()) return false;
    if (!WebPDecodeRGBAInto(data, size_t(bytes.size()), rgba.bits(), size_t(rgba.sizeInBytes()),
                            int(rgba.bytesPerLine())))
        return false;
    out.pic.use_argb = 1;
    out.pic.width = w;
    out.pic.height = h;
    return WebPPictureImportRGBA(&out.pic, rgba.constBits(), int(rgba.bytesPerLine())) != 0;
}

struct AnimEncoderDeleter {
    void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};

} // namespace

QSize replayFrameSize(QSize picture, QSize box) {
    if (picture.isEmpty() || box.isEmpty()) return {};
    // For example, a 4000x3000 picture in a 1080x1080 box gives s = min(1, 0.27, 0.36) = 0.27 and
    // a 1080x810 frame. The clamp keeps a very thin side from rounding to 0.
    const double s =
        std::min({1.0, double(box.width()) / picture.width(), double(box.height()) / picture.height()});
    return {std::clamp(int(std::lround(picture.width() * s)), 1, box.width()),
            std::clamp(int(std::lround(picture.height() * s)), 1, box.height())};
}

// One frame is left for the closing picture that encode() adds, so the default of 150 keeps 149
// pictures. A maxFrames below 2 is raised to 2, which still keeps one.
ReplayAnimation::ReplayAnimation(int maxFrames) : capacity_(std::max(maxFrames, 2) - 1) {}

bool ReplayAnimation::add(const std::function<QImage()>& frame) {
    const int arrival = arrivals_++;
    // An arrival off the current step is only counted; `frame` is never called for it.
    if (arrival % step_ != 0) return true;
    if (int(kept_.size()) == capacity_) {
        // Full: keep the arrivals that are multiples of twice the step (every other kept one).
        std::size_t out = 0;
        for (std::size_t i = 0; i < kept_.size(); i += 2)
            kept_[out++] = std::move(kept_[i]);
        kept_.resize(out);
        step_ *= 2;
        // With an odd capacity the full point can fall between multiples: with capacity 3 and
        // arrivals 0,1,2 kept, arrival 3 thins the list to 0,2 and is itself dropped.
        if (arrival % step_ != 0) return true;
    }
    try {
        const QImage image = frame();
        if (image.isNull()) return false;
        // The size is read from the first still's WebP header, so all kept stills share one size.
        if (!kept_.empty()) {
            int w = 0, h = 0;
            WebPGetInfo(reinterpret_cast<const uint8_t*>(kept_.front().constData()),
                        size_t(kept_.front().size()), &w, &h);
            if (image.size() != QSize(w, h)) return false;
        }
        QByteArray bytes = compressStill(image);
        if (bytes.isEmpty()) return false;
        kept_.push_back(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool ReplayAnimation::keepsNext() const {
    // Mirrors add()'s two tests without changing state. When the list is full, the next arrival
    // survives only if it is a multiple of the doubled step.
    if (arrivals_ % step_ != 0) return false;
    return int(kept_.size()) < capacity_ || arrivals_ % (2 * step_) == 0;
}

std::size_t ReplayAnimation::keptBytes() const {
    std::size_t total = 0;
    for (const QByteArray& b : kept_)
        total += std::size_t(b.size());
    return total;
}

QByteArray ReplayAnimation::encode(const QImage& last, QString* error) const {
    auto fail = [&](const QString& message) {
        if (error) *error = message;
        return QByteArray();
    };
    if (last.isNull()) return fail(QStringLiteral("The replay has no picture"));
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) return fail(QStringLiteral("The WebP library does not match"));
    options.anim_params.loop_count = 0; // forever
    // Opaque white, in the ARGB order that libwebp's animation parameters use.
    options.anim_params.bgcolor = 0xFFFFFFFF;
    std::unique_ptr<WebPAnimEncoder, AnimEncoderDeleter> encoder(
        WebPAnimEncoderNew(last.width(), last.height(), &options));
    if (!encoder) return fail(QStringLiteral("Not enough memory to encode the replay"));
    WebPConfig config;
    if (!configFor(config, kQuality, 2)) return fail(QStringLiteral("The WebP library does not match"));

    auto encoderError = [&] {
        return QStringLiteral("Could not encode the replay: ") +
               QString::fromUtf8(WebPAnimEncoderGetError(encoder.get()));
    };
    int timestamp = 0;
    try {
        // One kept picture decoded at a time: the pixels of the whole run are never in memory.
        for (const QByteArray& still : kept_) {
            Picture picture;
            if (!decodeStill(still, picture))
                return fail(QStringLiteral("Could not decode a frame of the replay"));
            // The encoder was created at last's size, so every still has to match it.
            if (picture.pic.width != last.width() || picture.pic.height != last.height())
                return fail(QStringLiteral("The frames of the replay differ in size"));
            if (!WebPAnimEncoderAdd(encoder.get(), &picture.pic, timestamp, &config))
                return fail(encoderError());
            // Each still starts kFrameMs after the previous one: 149 stills put the closing
            // picture at 14900 ms, and the animation ends at 16900 ms.
            timestamp += kFrameMs;
        }
        Picture closing;
        if (!importPicture(last, closing))
            return fail(QStringLiteral("Not enough memory to encode the replay"));
        if (!WebPAnimEncoderAdd(encoder.get(), &closing.pic, timestamp, &config)) return fail(encoderError());
        timestamp += kFinalHoldMs;
        // The null frame only marks the end time, which gives the closing picture its duration.
        if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr)) return fail(encoderError());
        WebPData data;
        WebPDataInit(&data);
        if (!WebPAnimEncoderAssemble(encoder.get(), &data)) return fail(encoderError());
        QByteArray bytes(reinterpret_cast<const char*>(data.bytes), qsizetype(data.size));
        WebPDataClear(&data);
        return bytes;
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("Not enough memory to encode the replay"));
    }
}

bool ReplayAnimation::save(const QImage& last, const QString& fileName, QString* error) const {
    const QByteArray bytes = encode(last, error);
    // encode() has already set `error`, so it is not overwritten here. Without commit(), QSaveFile
    // discards its temporary file and leaves the target untouched.
    if (bytes.isEmpty()) return false;
    QSaveFile file(fileName);
    auto fail = [&] {
        if (error) *error = file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly)) return fail();
    if (file.write(bytes) != bytes.size()) return fail();
    if (!file.commit()) return fail();
    return true;
}

} // namespace pictavo
