#pragma once
// The update check of the settings console.
#include <utility>

#include "cloudApi/VersionCloudApi.h"
#include "global/TaskGroup.h"
#include "global/Version.h"
#include "orm/Db.h"

namespace vorelink::services {

class VersionService {
 public:
  explicit VersionService(orm::Handle db);

  // The cloud's latest release and true when it is newer than the running build;
  // otherwise the running build's own Version and false. A failed check is logged and
  // answers a zero Version and false. Each call also reports the running build to the
  // cloud in the background for the current user.
  std::pair<global::Version, bool> GetLastVersion();

 private:
  orm::Handle db_;
  cloudApi::VersionCloudApi cloud_;
};

VersionService NewVersionServiceByOrm(const orm::Handle& handle);
VersionService NewVersionServiceByOrm();

// The threads of the background version reports. Each report is one cloud call bounded
// by the client's time-outs and ended early by the process context. The process owner
// makes the group and installs it (InstallVersionPushes); a process without an owner
// (tests) gets one made on first use and joined at exit.
class VersionPushes {
 public:
  VersionPushes() = default;
  // Stops, and takes the group out of service if it is the installed one.
  ~VersionPushes();
  VersionPushes(const VersionPushes&) = delete;
  VersionPushes& operator=(const VersionPushes&) = delete;

  // Reports the running build for `token`; nothing once the group has stopped.
  void Start(std::string token);
  void JoinAll() { pushes_.JoinAll(); }
  // Refuses further reports and waits for the running ones. Safe to call more than once.
  void Stop() { pushes_.StopAndJoin(); }

 private:
  global::TaskGroup pushes_{"version report"};
};

void InstallVersionPushes(VersionPushes* pushes);

// Waits for the background version reports started so far (end sequence and tests).
void WaitVersionPushes();

}  // namespace vorelink::services
