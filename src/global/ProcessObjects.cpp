#include "global/ProcessObjects.h"

#include <exception>

#include <fmt/format.h>

#include "global/AppEnd.h"
#include "logs/Logs.h"

namespace vorelink::global {

ProcessObjects::~ProcessObjects() {
  ClearAppEndObjects(this);
  Stop();
  // Not the vector's own destruction, which would go first to last.
  while (!entries_.empty()) entries_.pop_back();
}

bool ProcessObjects::Stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

bool ProcessObjects::Keep(Entry& entry) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  entries_.push_back(std::move(entry));
  return true;
}

void ProcessObjects::RunStop(const Entry& entry) {
  // One object that fails to stop must not leave the ones started before it running.
  try {
    entry.stop();
    logs::Info(fmt::format("stopped {}", entry.name));
  } catch (const std::exception& e) {
    logs::Error(fmt::format("stop {}: {}", entry.name, e.what()));
  }
}

void ProcessObjects::Stop() {
  std::lock_guard stopLock(stopMu_);
  std::size_t count = 0;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    count = entries_.size();
  }
  // The list no longer grows, and entries are only removed by the destructor, which
  // cannot run while a Stop() does.
  for (; stopped_ < count; ++stopped_) RunStop(entries_[count - 1 - stopped_]);
}

}  // namespace vorelink::global
