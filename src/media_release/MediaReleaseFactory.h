#pragma once
// Builds the adapter of a platform type from the factory column of the platform table
// (media_release_comm/Platforms.inc).
#include <memory>
#include <string_view>

#include "browser_driver/ChromeDriver.h"
#include "media_release/media_release_comm/MediaReleasePlatform.h"

namespace vorelink::media_release {

using PlatformResult = sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>>;
// An adapter's driver constructor as the table names it (`New<Name>Platform`); the
// driver is never null.
using PlatformFactory = PlatformResult (*)(std::shared_ptr<browser_driver::ChromeDriver>);

// The factory of a type; null when the type is unknown or its adapter is not built.
PlatformFactory FactoryOf(std::string_view type);

// With a driver: the adapter on it. Without one: the adapter on a new browser launched
// from DefaultChromeOptions(). An unknown type (letter case counts), or one whose adapter
// is not available, closes the given driver (Close_IF_RemoveUserDdata) and fails with
// "invalid type , <type>".
PlatformResult NewMediaReleasePlatformByType(std::string_view type,
                                             std::shared_ptr<browser_driver::ChromeDriver> driver);

}  // namespace vorelink::media_release
