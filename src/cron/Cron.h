#pragma once
// The process's background schedule: the start-up tasks that tidy up after the previous
// run, then the periodic jobs, all on the process context so that the end sequence
// stops them.
#include "cron/Scheduler.h"
#include "sErr/SErr.h"

namespace vorelink::cron {

// The start-up tasks, in order; each reports its own failures and the next runs anyway.
void RunStartupTasks();

// Runs the start-up tasks, then starts the process-wide scheduler with the periodic jobs.
// Fails only when the last job could not be added.
sErr::Status InitCron();

// Stops the scheduler and joins every run (the end of the process).
void StopCron();

}  // namespace vorelink::cron
