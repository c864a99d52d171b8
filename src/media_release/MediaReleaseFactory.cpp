#include "media_release/MediaReleaseFactory.h"

#include "media_release/BliBli.h"
#include "media_release/DouYin.h"
#include "media_release/KuaiShou.h"
#include "media_release/ShiPin.h"
#include "media_release/XiaoHongShu.h"
#include "media_release/XiaoHongShuShangjia.h"

namespace vorelink::media_release {

namespace mrc = media_release_comm;

sErr::Result<std::unique_ptr<mrc::MediaReleasePlatform>> NewMediaReleasePlatformByType(
    std::string_view type, std::shared_ptr<browser_driver::ChromeDriver> driver) {
  if (type == mrc::MediaTypeDouYin) {
    auto adapter = driver ? NewDouYinChrome(std::move(driver))
                          : NewDouYinChromeOptions(browser_driver::DefaultChromeOptions());
    if (!adapter) return sErr::Fail(adapter.error());
    return std::unique_ptr<mrc::MediaReleasePlatform>(std::move(*adapter));
  }
  if (type == mrc::MediaTypeKuaiShou) {
    auto adapter = driver ? NewKuaiShouChrome(std::move(driver))
                          : NewKuaiShouChromeOptions(browser_driver::DefaultChromeOptions());
    if (!adapter) return sErr::Fail(adapter.error());
    return std::unique_ptr<mrc::MediaReleasePlatform>(std::move(*adapter));
  }
  if (type == mrc::MediaTypeShiPin) {
    auto adapter = driver ? NewShiPinChrome(std::move(driver)) : NewShiPinChromeOptions(browser_driver::DefaultChromeOptions());
    if (!adapter) return sErr::Fail(adapter.error());
    return std::unique_ptr<mrc::MediaReleasePlatform>(std::move(*adapter));
  }
  if (type == mrc::MediaTypeXiaoHongShu) {
    auto adapter = driver ? NewXiaoHongShuChrome(std::move(driver))
                          : NewXiaoHongShuChromeOptions(browser_driver::DefaultChromeOptions());
    if (!adapter) return sErr::Fail(adapter.error());
    return std::unique_ptr<mrc::MediaReleasePlatform>(std::move(*adapter));
  }
  if (type == mrc::MediaTypeXiaoHongShuShangjia) {
    auto adapter = driver ? NewXiaoHongShuShangjiaChrome(std::move(driver))
                          : NewXiaoHongShuShangjiaChromeOptions(browser_driver::DefaultChromeOptions());
    if (!adapter) return sErr::Fail(adapter.error());
    return std::unique_ptr<mrc::MediaReleasePlatform>(std::move(*adapter));
  }
  if (type == mrc::MediaTypeBliBli) {
    auto adapter = driver ? NewBliBliChrome(std::move(driver)) : NewBliBliChromeOptions(browser_driver::DefaultChromeOptions());
    if (!adapter) return sErr::Fail(adapter.error());
    return std::unique_ptr<mrc::MediaReleasePlatform>(std::move(*adapter));
  }
  if (driver) driver->Close_IF_RemoveUserDdata();
  return sErr::Fail(sErr::NewFmt("invalid type , {}", type));
}

}  // namespace vorelink::media_release
