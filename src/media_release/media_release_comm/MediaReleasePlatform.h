#pragma once
// The contract every platform adapter implements. An adapter and its browser belong to
// the operation that created them and are used by one task at a time.
#include <memory>
#include <string>
#include <string_view>

#include "global/Context.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "sErr/SErr.h"

namespace vorelink::browser_driver {
class ChromeDriver;
}

namespace vorelink::media_release_comm {

class MediaReleasePlatform {
 public:
  virtual ~MediaReleasePlatform() = default;

  // Deletes every published work; the count deleted. Most platforms: ErrNotSupported.
  virtual sErr::Result<int> ClearVideo() = 0;
  // Closes the browser; the profile directory stays.
  virtual void Close() = 0;
  virtual sErr::Status DeleteVideo(std::string_view id) = 0;
  virtual std::shared_ptr<browser_driver::ChromeDriver> GetChromeDpDriver() = 0;
  virtual std::string GetMediaType() const = 0;
  virtual UserFields GetUserFields() const = 0;
  // False when the adapter's last read of the user's fields failed part-way, so that
  // GetUserFields may hold blanks that must not replace what is stored.
  virtual bool UserFieldsFresh() const { return true; }
  // None when the stored session is logged in, ErrLoginInvalid when the platform shows
  // its login page, otherwise the error that prevented the check.
  virtual sErr::Status LoginOK() = 0;
  // A code to show, an empty code or ErrAlreadyLogged when the session is logged in.
  virtual sErr::Result<Qrcode> LoginQr() = 0;
  virtual void LoginSuccessAfter() = 0;
  virtual sErr::Status OpenVideoPage() = 0;
  // Publishes one item; a failure is also stored in file.Err.
  virtual sErr::Status ReleaseContent(ReleaseFile& file) = 0;
  // Until the adapter has seen the logged-in user or `ctx` ends.
  virtual sErr::Status WaitLogin(const global::Context& ctx) = 0;
};

}  // namespace vorelink::media_release_comm
