#include "global/procward/Procward.h"

#include <cstdio>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace vorelink::procward {

#ifndef _WIN32
namespace {
// SIGUSR2 only wakes the watcher when the process ends without an end signal.
sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR2);
  return set;
}
}  // namespace

void BlockEndSignals() {
  sigset_t set = EndSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

EndSignalWatcher::EndSignalWatcher(std::function<void()> onEnd) {
  thread_ = std::thread([this, onEnd = std::move(onEnd)] {
    sigset_t set = EndSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    if (sig == SIGUSR2) return;
    std::remove("/tmp/procward.pid");
    onEnd();
    done_.TrySend(sig);
  });
}

EndSignalWatcher::~EndSignalWatcher() {
  if (!thread_.joinable()) return;
  pthread_kill(thread_.native_handle(), SIGUSR2);
  thread_.join();
}
#else
// Windows: SetConsoleCtrlHandler for CTRL_C_EVENT, CTRL_BREAK_EVENT and CTRL_CLOSE_EVENT
// belongs here, signalling the same thread through an event object.
#endif

std::unique_ptr<EndSignalWatcher> HandleEndSignal(std::function<void()> onEnd) {
  return std::make_unique<EndSignalWatcher>(std::move(onEnd));
}

}  // namespace vorelink::procward
