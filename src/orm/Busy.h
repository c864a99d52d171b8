#pragma once
// Writes that must not be lost to a busy database.
#include <chrono>
#include <functional>

#include "sErr/SErr.h"

namespace vorelink::orm {

// True for SQLite's "database is locked": another connection kept the write lock past the
// busy timeout. (SQLite's own text is the only mark such an error carries.)
bool IsBusy(const sErr::SErr& err);
// Runs `write` again while it fails with IsBusy, pausing briefly between attempts, until
// `patience` has passed or the process-wide context ends. For writes whose loss would be
// worse than a wait: the outcome of a publication, the end of a task's run.
sErr::Status RetryWhileBusy(const std::function<sErr::Status()>& write,
                            std::chrono::milliseconds patience = std::chrono::minutes(10));

}  // namespace vorelink::orm
