#include "core/allocation_watch.h"

#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace pictavo {

namespace {

std::atomic<std::uint64_t> failures{0};
QtMessageHandler previousHandler = nullptr;

void countingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // QImage's words when an allocation fails: "QImage: out of memory, returning null image".
    if (message.contains(QLatin1String("out of memory"), Qt::CaseInsensitive)) noteAllocationFailure();
    if (previousHandler) {
        previousHandler(type, context, message);
        return;
    }
    // Qt's own handler was in place: print as it would.
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    if (type == QtFatalMsg) std::abort();
}

} // namespace

void watchAllocationFailures() {
    static std::once_flag once;
    std::call_once(once, [] { previousHandler = qInstallMessageHandler(countingHandler); });
}

std::uint64_t allocationFailures() {
    return failures.load(std::memory_order_relaxed);
}

void noteAllocationFailure() {
    failures.fetch_add(1, std::memory_order_relaxed);
}

QString notEnoughMemoryMessage(const QString& what) {
    return QStringLiteral("Not enough memory to %1. Try a smaller picture, or close other programs.")
        .arg(what);
}

} // namespace pictavo
