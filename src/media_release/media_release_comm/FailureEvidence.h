#pragma once
// A process-wide observer of failed browser steps. Adapters report a failed publish or
// login here while their page is still open; whoever keeps evidence of failures (the
// services, at start-up) installs the observer. The adapters know nothing of where or
// whether the evidence is kept, and a missing observer costs nothing.
#include <functional>
#include <string>

#include "media_release/media_release_comm/MediaReleaseComm.h"

namespace vorelink::browser_driver {
class ChromeDriver;
}

namespace vorelink::media_release_comm {

struct FailureContext {
  browser_driver::ChromeDriver& driver;  // the adapter's browser, page still open
  std::string mediaType;                 // the adapter's type string
  std::string operation;                 // "release" or "login"
  const ReleaseFile* file = nullptr;     // the item being published; null for a login
  std::string message;                   // the step's error text as the user sees it
};

using FailureObserver = std::function<void(const FailureContext&)>;

// Replaces the observer; an empty function removes it.
void SetFailureObserver(FailureObserver observer);
// Calls the observer on the calling thread; does nothing without one. An exception from
// the observer is logged and swallowed: evidence must never change how an item fails.
void NotifyFailure(const FailureContext& context);

}  // namespace vorelink::media_release_comm
