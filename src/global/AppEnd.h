#pragma once
#include <filesystem>
#include <string>

#include "global/Context.h"
#include "sErr/SErr.h"

namespace vorelink::global {

// What the end sequence needs of the running web server.
class ShutdownTarget {
 public:
  virtual ~ShutdownTarget() = default;
  // Stops serving; requests still running when `deadline` passes are not waited for.
  virtual void Shutdown(Clock::time_point deadline) = 0;
};

// Cancels the global context, waits 5 s, shuts `app` down (may be null), closes the log.
void HandleAppEndFunc(ShutdownTarget* app);

// Removes a file or folder tree; with retries > 0 tries that often, 1 s apart.
sErr::Status RemovePath(const std::string& path, int retries);

}  // namespace vorelink::global
