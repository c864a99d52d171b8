#pragma once
// Builds the adapter of a platform type.
#include <memory>
#include <string_view>

#include "browser_driver/ChromeDriver.h"
#include "media_release/media_release_comm/MediaReleasePlatform.h"

namespace vorelink::media_release {

// With a driver: the adapter on it. Without one: the adapter on a new browser launched
// from DefaultChromeOptions(). An unknown type (letter case counts), or one whose adapter
// is not available, closes the given driver (Close_IF_RemoveUserDdata) and fails with
// "invalid type , <type>".
sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>> NewMediaReleasePlatformByType(
    std::string_view type, std::shared_ptr<browser_driver::ChromeDriver> driver);

}  // namespace vorelink::media_release
