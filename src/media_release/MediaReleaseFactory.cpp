/*
 * Turns a platform type into an adapter through a table generated from Platforms.inc. The list is
 * included twice with different meanings of the macro: first to declare each factory, then to fill
 * the rows that FactoryOf searches.
 */
#include "media_release/MediaReleaseFactory.h"

#include "media_release/media_release_comm/PlatformInfo.h"

namespace vorelink::media_release {

namespace mrc = media_release_comm;
using mrc::MediaTypeAcFun, mrc::MediaTypeBaiJiaHao, mrc::MediaTypeBliBli, mrc::MediaTypeDouYin,
    mrc::MediaTypeJinRiTouTiao, mrc::MediaTypeKuaiShou, mrc::MediaTypeKuaiShouOpenAPI, mrc::MediaTypeShiPin,
    mrc::MediaTypeXiaoHongShu, mrc::MediaTypeXiaoHongShuShangjia, mrc::MediaTypeXiGua, mrc::MediaTypeZhiHu;
using mrc::PlatformInfo;

// Every factory the table names, declared here so that adding a row needs no include.
#define VORELINK_PLATFORM(factory, ...) PlatformResult factory(std::shared_ptr<browser_driver::ChromeDriver>);
#include "media_release/media_release_comm/Platforms.inc"
#undef VORELINK_PLATFORM

// The placeholder of rows whose adapter is not built; never called.
PlatformResult NoAdapter(std::shared_ptr<browser_driver::ChromeDriver>) { return sErr::Fail("no adapter"); }

namespace {
// The type is only a view, so the text behind it must outlive the static table.
struct FactoryRow {
  std::string_view type;
  PlatformFactory make;
};

const std::vector<FactoryRow>& FactoryRows() {
  // Built on the first call and kept until exit. A row that names NoAdapter gets a null pointer,
  // so callers meet one null result for both an unknown type and an adapter that is not built.
  static const std::vector<FactoryRow> rows = {
#define VORELINK_PLATFORM(factory, ...) \
  {PlatformInfo __VA_ARGS__.type, &factory == &NoAdapter ? PlatformFactory{} : &factory},
#include "media_release/media_release_comm/Platforms.inc"
#undef VORELINK_PLATFORM
  };
  return rows;
}
}  // namespace

PlatformFactory FactoryOf(std::string_view type) {
  for (const auto& row : FactoryRows()) {
    if (row.type == type) return row.make;
  }
  return nullptr;
}

PlatformResult NewMediaReleasePlatformByType(std::string_view type, std::shared_ptr<browser_driver::ChromeDriver> driver) {
  auto make = FactoryOf(type);
  // Checked before the launch below, so a bad type never starts a browser.
  if (make == nullptr) {
    if (driver) driver->Close_IF_RemoveUserDdata();
    return sErr::Fail(sErr::NewFmt("invalid type , {}", type));
  }
  if (!driver) {
    auto launched = browser_driver::ChromeDriver::NewChromeDriver(browser_driver::DefaultChromeOptions());
    if (!launched) return sErr::Fail(launched.error());
    // The launched driver passes into shared ownership here, and the adapter's factory receives
    // that share.
    driver = std::shared_ptr<browser_driver::ChromeDriver>(std::move(*launched));
  }
  return make(std::move(driver));
}

}  // namespace vorelink::media_release
