#pragma once
// The process's background schedule: the start-up tasks that tidy up after the previous
// run, then the periodic jobs, all on the process context so that the end sequence
// stops them.
#include <memory>

#include "cron/Scheduler.h"
#include "sErr/SErr.h"

namespace vorelink::cron {

// The start-up tasks, in order; each reports its own failures and the next runs anyway.
void RunStartupTasks();

// Runs the start-up tasks, then makes and starts a scheduler on `ctx` with the periodic
// jobs; the caller owns it (the program's process owner stops it first at the end).
// Fails only when the last job could not be added.
sErr::Result<std::unique_ptr<Scheduler>> NewCron(global::Context ctx);

// The same on the global context, kept in a process-wide variable until StopCron(), for
// a process without an owner (tests).
sErr::Status InitCron();
void StopCron();

}  // namespace vorelink::cron
