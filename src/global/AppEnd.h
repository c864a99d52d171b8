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

class ProcessObjects;

// Cancels the global context, waits 5 s, shuts `app` down (may be null), stops the
// process objects installed below (last started first), closes the log.
void HandleAppEndFunc(ShutdownTarget* app);

// The owner whose objects the end sequence stops; main() installs its own. The owner
// takes itself out when it is destroyed (ClearAppEndObjects).
void SetAppEndObjects(ProcessObjects* objects);
void ClearAppEndObjects(const ProcessObjects* objects);

// Removes a file or folder tree; with retries > 0 tries that often, 1 s apart.
sErr::Status RemovePath(const std::string& path, int retries);

}  // namespace vorelink::global
