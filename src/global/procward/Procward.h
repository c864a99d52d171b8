#pragma once
// The end-signal watcher: Ctrl+C / termination here, the console events on Windows.
#include <functional>
#include <memory>
#include <thread>

#include "global/Channel.h"

namespace vorelink::procward {

// Call first in main(), before any thread exists, so that the end signals reach only
// the watcher and a second Ctrl+C during the end sequence has no effect.
void BlockEndSignals();

class EndSignalWatcher {
 public:
  // Starts the watcher: on the first end signal it removes "/tmp/procward.pid", runs
  // `onEnd` and then puts one value into Done().
  explicit EndSignalWatcher(std::function<void()> onEnd);
  ~EndSignalWatcher();  // wakes and joins the watcher if no signal came
  EndSignalWatcher(const EndSignalWatcher&) = delete;
  EndSignalWatcher& operator=(const EndSignalWatcher&) = delete;

  global::Channel<int>& Done() { return done_; }

 private:
  global::Channel<int> done_{1};
  std::thread thread_;
};

std::unique_ptr<EndSignalWatcher> HandleEndSignal(std::function<void()> onEnd);

}  // namespace vorelink::procward
