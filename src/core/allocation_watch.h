// Counts the allocations of pictures that failed. Qt answers a picture it cannot allocate with a
// null image and a warning, and the code that asked usually just stops; this count lets the one
// who started the work tell "not enough memory" from other ways of ending without a picture.
//
// watchAllocationFailures() installs (once, chained in front of whatever handler is installed)
// a Qt message handler that counts Qt's out-of-memory warnings; noteAllocationFailure() counts
// failures the program detects itself (a std::bad_alloc caught, say). The count is process-wide:
// compare it before and after a piece of work.
#pragma once

#include <QString>

#include <cstdint>

namespace pictavo {

void watchAllocationFailures();
std::uint64_t allocationFailures();
void noteAllocationFailure();

// The message the user sees when a picture cannot be allocated; `what` says what was refused
// ("apply the effect", "open the picture").
QString notEnoughMemoryMessage(const QString& what);

} // namespace pictavo
