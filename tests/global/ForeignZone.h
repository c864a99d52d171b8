#pragma once
// Puts the process in a zone far from Shanghai for as long as it lives, and back to the
// zone it found when it ends (the other tests of the program share the process). The
// program keeps Shanghai time whatever the machine's zone, so its time tests run under
// this one: a slip back to the C library's zone functions shows as a 12- or 13-hour error.
// The zone is written out as a POSIX rule, US Eastern with its daylight saving, so that it
// takes effect on a machine without a zone database too.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vorelink::testing_zone {

inline constexpr const char* kForeignZone = "EST5EDT,M3.2.0,M11.1.0";

class ForeignZone {
 public:
  explicit ForeignZone(const char* zone = kForeignZone) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ForeignZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ForeignZone(const ForeignZone&) = delete;
  ForeignZone& operator=(const ForeignZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace vorelink::testing_zone
