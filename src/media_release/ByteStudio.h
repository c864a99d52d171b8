#pragma once
// Steps of the two creator studios that share one front end (XiGua and JinRiTouTiao):
// the scan-login widget, the arco tag input, the poster editor's crop and confirm
// buttons, and the scheduled-time rewrite of the request that creates the work. They run
// on the adapter's driving task.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser_driver/ChromeDriver.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "sErr/SErr.h"

namespace vorelink::media_release::bytestudio {

inline constexpr const char* kQrWidget = ".web-login-scan-code__content__qrcode-wrapper__qrcode";
inline constexpr const char* kTagInput = ".arco-input-tag-input";
inline constexpr const char* kPoster = ".m-poster-upgrade";
inline constexpr const char* kCropBox = ".clip-btn-wrap .clip-btn-box";
inline constexpr const char* kCropButton = ".clip-btn-wrap .clip-btn";

// Waits for the scan-login widget and reads its image: Img from "src", Type "base64"
// (the id is left to the caller).
sErr::Result<media_release_comm::Qrcode> ReadQrWidget(browser_driver::ChromeDriver& d);

// Empties the tag input and types `text` into it, so that nothing left over from an
// earlier tag is searched along with it.
sErr::Status TypeTag(browser_driver::ChromeDriver& d, const std::string& text);

// Clicks the poster editor's crop button unless its box is hidden ("display: none" in its
// style) or the button is missing; true when it clicked. Reading the box's style fails
// like any read of a missing node.
sErr::Result<bool> CropIfShown(browser_driver::ChromeDriver& d);

// Waits until the poster editor's confirm button `sure` is enabled and clicks it.
sErr::Status ConfirmPoster(browser_driver::ChromeDriver& d, const std::string& sure);

using JsonNumbers = std::vector<std::pair<std::string, std::int64_t>>;

// `body` with each member set to its number; nullopt when the body is no JSON object
// (logged), so that a body we do not understand goes out untouched.
std::optional<std::string> SetJsonNumbers(std::string_view body, const JsonNumbers& members);

// Pauses only requests whose URL contains `urlPart` and sends them on with `members`
// set on their JSON body; every other request goes its way. Interception ends with the
// returned object.
sErr::Result<browser_driver::RequestRewriter> RewriteTimer(browser_driver::ChromeDriver& d, const std::string& urlPart,
                                                           JsonNumbers members);

}  // namespace vorelink::media_release::bytestudio
