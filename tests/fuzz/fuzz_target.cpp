// One libFuzzer target; PICTAVO_FUZZ_TARGET (set by tests/fuzz/CMakeLists.txt) picks which check.
#include "fuzz_checks.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const pictavo::fuzz::Target& target() {
    for (const auto& t : pictavo::fuzz::kTargets)
        if (std::strcmp(t.name, PICTAVO_FUZZ_TARGET) == 0) return t;
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Qt's image plugins and colour spaces are those of the program, which always has an application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString failure = target().check(bytes);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", PICTAVO_FUZZ_TARGET, qPrintable(failure));
        std::abort();
    }
    return 0;
}
