/*
 * Holds one process-wide failure observer behind a mutex and calls it from a snapshot, so that
 * reporting a failure does not block replacing the observer.
 */
#include "media_release/media_release_comm/FailureEvidence.h"

#include <exception>
#include <memory>
#include <mutex>

#include "logs/Logs.h"

namespace vorelink::media_release_comm {
namespace {

std::mutex observerMu;
std::shared_ptr<const FailureObserver> observer;

}  // namespace

void SetFailureObserver(FailureObserver next) {
  std::lock_guard lock(observerMu);
  observer = next ? std::make_shared<const FailureObserver>(std::move(next)) : nullptr;
}

void NotifyFailure(const FailureContext& context) {
  std::shared_ptr<const FailureObserver> current;
  {
    std::lock_guard lock(observerMu);
    // The copied pointer keeps the observer alive if it is replaced during the call; calling it
    // outside the lock lets it use SetFailureObserver without a deadlock.
    current = observer;
  }
  if (!current) return;
  try {
    (*current)(context);
  } catch (const std::exception& e) {
    logs::Warning(std::string("failure evidence: ") + e.what());
  } catch (...) {
    logs::Warning("failure evidence: unknown error");
  }
}

}  // namespace vorelink::media_release_comm
