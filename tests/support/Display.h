#pragma once
// A display for the suites that open a visible browser window (the QR login): an Xvfb
// server of their own when DISPLAY is not set (under xvfb-run it is, and nothing starts).
#include <string>

#include <sys/types.h>

namespace vorelink::testing {

class VirtualDisplay {
 public:
  // `first` is the lowest display number tried; suites that may run at the same time use
  // different ranges so that their servers never ask for the same number.
  explicit VirtualDisplay(int first = 90);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Whether a display is there: the one inherited, or the server this object started.
  bool ok() const { return ok_; }

 private:
  pid_t server_ = -1;
  bool ok_ = false;
};

}  // namespace vorelink::testing
