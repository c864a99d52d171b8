#pragma once
// A release of the program: the running build's own, or the latest one the cloud announces.
#include <cstdint>
#include <string>

namespace vorelink::global {

struct Version {
  std::int64_t VersionNum = 0;  // comparable release number
  std::string Title;            // release name, such as "2.6.2"
  std::string DownloadUrl;
  std::string Desc;  // release notes

  // True when `number` is a later release than this one.
  bool IsNeedUpdate(std::int64_t number) const { return VersionNum < number; }
};

// The running build. Its download page comes from config::Endpoint("download").
Version CurrentVersion();

}  // namespace vorelink::global
