/*
 * Adapts the note publishing of XiaoHongShu to the merchant back office. The base class keeps the
 * sequence in its Release and calls the overrides here where the page differs: video, cover, body,
 * topic typing, schedule, and the extra step after the topics that closes a tip and picks goods.
 * The constructor passes the base its own addresses, marks and user-info source, so login and the
 * wait after publishing work unchanged. The overrides act on the page as the earlier steps left it
 * and rely on the base's order.
 */
#include "media_release/XiaoHongShuShangjia.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_driver/Actions.h"
#include "config/Config.h"
#include "logs/Logs.h"
#include "media_release/PageSteps.h"
#include "media_release/media_release_comm/PageSleep.h"
#include "global/Strings.h"

namespace vorelink::media_release {

namespace mrc = media_release_comm;
namespace bd = browser_driver;
namespace act = browser_driver::act;
using namespace std::chrono_literals;
using sErr::Fail;
using sErr::Ok;
using sErr::Result;
using sErr::Status;
using sErr::Step;

namespace {

// Put in front of the selectors in setGoods so that they match only inside the goods dialog and
// not elsewhere on the editor page.
constexpr const char* kGoodsModal = ".multi-goods-selector-modal";

}  // namespace

// "123456#红色,XL" gives search "123456" and specs {"红色", "XL"}. Without exactly one "#", as in
// "123456" or "a#b#c", the whole trimmed text becomes the search and specs stays empty.
XhsGoodsInfo NewXhsGoodsInfoByStr(const std::string& goods) {
  XhsGoodsInfo info;
  auto parts = global::Split(goods, "#");
  if (parts.size() != 2) {
    info.search = TrimSpace(goods);
    return info;
  }
  info.search = TrimSpace(parts[0]);
  // The console's hint writes the variants with commas ("123456#红色,XL"); both
  // separators are taken so that such items do not fail with "未找到规格".
  for (auto& spec : global::Split(parts[1], ";,")) {
    auto name = TrimSpace(spec);
    // Empty names are dropped, so "红色,,XL" or a trailing comma does not produce a variant that
    // could not be found on the page.
    if (!name.empty()) info.specs.push_back(std::move(name));
  }
  return info;
}

XiaoHongShuShangjia::XiaoHongShuShangjia(std::shared_ptr<bd::ChromeDriver> driver)
    : XiaoHongShu(std::move(driver),
                  {[] {
                    auto source = UserInfoFrom("api/edith/seller/info/v2", &XiaoHongShuShangjia::ParseSellerInfoBody);
                    // The account answer goes to the same parser, which falls back to its field
                    // names when the seller's are empty.
                    source.urlParts.push_back("api/edith/account");
                    source.status = 200;
                    return source;
                  }()},
                  [] {
                    auto origin = TrimRightSlash(config::Endpoint("xiaohongshu.merchant"));
                    // Login has an endpoint of its own. The logged-out mark is therefore built
                    // from the login host, while the service parameter of the login address names
                    // the back office.
                    auto login = TrimRightSlash(config::Endpoint("xiaohongshu.merchantLogin"));
                    Site site;
                    site.name = "XiaoHongShuShangjia";
                    site.homeUrl = origin + "/ark/home";
                    site.loginUrl = login + "/login?service=" + origin + "/ark/login";
                    site.loggedOutMark = HostOf(login) + "/login";
                    site.publishUrl =
                        origin + "/app-note/publish?source=noteList&step=notePublish&mainPublishType=normal&agi=false";
                    site.listUrl = origin + "/app-note/note-list";
                    // Either address counts as published. The publish address contains neither of
                    // them, so the wait cannot end before the page has left the editor.
                    site.publishedMarks = {"note/management", "app-note/note-list"};
                    site.imageMasks = ".img-list .scroll-inner .flex-list .img-container .mask";
                    site.homeSettle = 5s;
                    return site;
                  }()) {}

std::string XiaoHongShuShangjia::GetMediaType() const { return std::string(mrc::MediaTypeXiaoHongShuShangjia); }

Result<std::unique_ptr<XiaoHongShuShangjia>> NewXiaoHongShuShangjiaChrome(std::shared_ptr<bd::ChromeDriver> driver) {
  return ChromeAdapter::NewAdapter<XiaoHongShuShangjia>(std::move(driver));
}

Result<std::unique_ptr<mrc::MediaReleasePlatform>> NewXiaoHongShuShangjiaPlatform(std::shared_ptr<bd::ChromeDriver> driver) {
  return NewPlatform<NewXiaoHongShuShangjiaChrome>(std::move(driver));
}

Result<std::unique_ptr<XiaoHongShuShangjia>> NewXiaoHongShuShangjiaChromeOptions(std::shared_ptr<bd::ChromeOptions> options) {
  return NewOnOptions<NewXiaoHongShuShangjiaChrome>(std::move(options));
}

// An empty "seller_id" selects the account shape:
// {"data":{"account":{"name":"Shop","seller_id":"7"}}} gives NickName "Shop" and UniqueID "7". If
// both ids are empty the answer is refused, since the id is what makes it usable.
Result<mrc::UserFields> XiaoHongShuShangjia::ParseSellerInfoBody(const std::string& body) {
  auto data = JsonReader::Parse(body).At("data");
  mrc::UserFields fields;
  fields.Avatar = data.Text("seller_image");
  fields.NickName = data.Text("user_name");
  fields.UniqueID = data.Text("seller_id");
  if (fields.UniqueID.empty()) {
    // The account answer keeps name and id under "account"; the avatar stays the seller's.
    fields.NickName = data.Text("account.name");
    fields.UniqueID = data.Text("account.seller_id");
  }
  if (fields.UniqueID.empty()) return Fail("invalid user info");
  logs::PrintlnInfo("XiaoHongShuShangjia seller", fields.NickName, fields.UniqueID);
  return fields;
}

Status XiaoHongShuShangjia::uploadVideo(const std::string& path) {
  auto& d = Driver();
  d.SetTimeout(PageWaitLimit(1h));
  if (auto st = d.SetUploadFiles(".upload-input", {path}); !st) return Fail(Step("上传视频失败", st.error()));
  // This page shows a finished upload by its preview: the video element must exist and have a
  // non-empty src. The element alone is not enough, hence the second test.
  return waitVideoUploaded(
      "(() => { const v = document.querySelector('.video-wrapper .video-container video');"
      " return !!v && (v.getAttribute('src') || '') !== ''; })()");
}

Status XiaoHongShuShangjia::setCover(const mrc::ReleaseFile& file) {
  auto& d = Driver();
  mrc::PageSleep(d.GetCtx(), 3s);
  d.SetTimeout(PageWaitLimit(300s));
  // Checked before the dialog is opened, so a missing file leaves the editor as it was.
  TRY(RequireFile(file.Cover, "封面文件不存在", "封面上传失败"));
  // The button carries one of two labels, so the second is tried when the first is not found. Only
  // when both are absent does the step fail, with the error of the second search.
  auto button = d.SearchNodeByText(".cover-container .operator span", "修改封面", false);
  if (!button) button = d.SearchNodeByText(".cover-container .operator span", "设置封面", false);
  if (!button) return Fail(Step("未找到修改封面按钮", button.error()));

  auto st = d.MouseClickNode(*button);
  if (st) st = d.Run({act::WaitVisible("#tab-uploadTab"), PageSleepAction(2s)});
  if (st) {
    // The upload tab is normally addressable by id; older dialogs only have the tab strip.
    auto byId = d.Shows("#tab-uploadTab", 2s);
    if (!byId) {
      st = Fail(byId.error());
    } else if (*byId) {
      st = d.Click("#tab-uploadTab");
    } else {
      auto tabs = d.Nodes(".el-tabs__nav-scroll .el-tabs__item", bd::ByQueryAll());
      if (tabs && tabs->size() >= 2) {
        st = d.MouseClickNode((*tabs)[1]);
      } else {
        st = d.Click(".css-b74yqu .btn-confirm");
      }
    }
  }
  if (st) {
    // The selectors start at "#cover-modal" because uploadVideo uses the same ".upload-input"
    // class for the video; without the prefix the cover could go to the wrong control.
    st = d.Run({act::SetUploadFiles("#cover-modal .upload-input", {file.Cover}), PageSleepAction(3s),
                act::WaitEnabled("#cover-modal .btn-confirm"), act::Click("#cover-modal .btn-confirm")});
  }
  if (!st) return Fail(Step("封面上传失败", st.error()));
  logs::PrintlnSuccess("封面上传成功");
  return Ok();
}

Status XiaoHongShuShangjia::typeDesc(const std::string& desc) {
  // Unlike the base class, the text is sent to the editor by selector and not to whatever has the
  // focus.
  if (auto st = Driver().Run({act::Click(".ql-editor"), act::SendKeys(".ql-editor", desc)}); !st) {
    return Fail(Step("输入内容失败", st.error()));
  }
  return Ok();
}

// The blank separates the tag from the text before it: after the body "Hello", the tag "food"
// gives "Hello #food". selectTopics calls this once per round.
Status XiaoHongShuShangjia::typeTopic(const std::string& tag) {
  return Driver().Run({act::SendKeys(".ql-editor", " "), act::SendKeys(".ql-editor", "#" + tag)});
}

Status XiaoHongShuShangjia::closeTip() {
  auto& d = Driver();
  bool shown = false;
  // The tip is optional, so it is looked for first and its absence is no error. If the evaluation
  // fails, shown stays false and the step is passed over.
  d.Evaluate("Array.from(document.querySelectorAll('span')).some(s => (s.innerText || '').trim() === '知道了')", &shown);
  if (!shown) return Ok();
  auto tip = d.SearchNodeByText("span", "知道了", false);
  if (!tip) return Fail(Step("点击 <知道了> tips失败", tip.error()));
  if (auto st = d.MouseClickNode(*tip); !st) return Fail(Step("点击 <知道了> tips失败", st.error()));
  return Ok();
}

Status XiaoHongShuShangjia::setGoods(const std::string& goods) {
  auto& d = Driver();
  logs::PrintlnInfo("Set Goods...");
  d.SetTimeout(180s);
  auto info = NewXhsGoodsInfoByStr(goods);
  // "#红色" names no goods: searching for nothing would tick whatever comes first.
  if (info.search.empty()) return Fail(Step("商品选择错误", sErr::New("商品格式错误：" + goods)));
  const std::string button = ".goods-selection-plugin button";
  const std::string search = std::string(kGoodsModal) + " [placeholder='搜索商品ID 或 商品名称']";
  // The pause after typing lets the search result replace the list; without it the tick could land
  // on goods from before the search. The second pause gives the variants time to appear for the
  // loop below.
  if (auto st = d.Run({act::WaitVisible(button), act::ScrollIntoView(button), act::Click(button),
                       act::SendKeys(search, info.search), PageSleepAction(5s),
                       act::Click(std::string(kGoodsModal) + " .good-card-container [type=checkbox]"), PageSleepAction(5s)});
      !st) {
    return Fail(Step("商品选择错误", st.error()));
  }
  // Variants are clicked in the order given. One that is not found ends the step before the dialog
  // is confirmed, so no partial choice is accepted.
  for (const auto& spec : info.specs) {
    auto node = d.SearchNodeByText(std::string(kGoodsModal) + " .d-radio-main-label span", spec, false);
    if (!node) return Fail(Step("未找到规格: " + spec, node.error()));
    if (auto st = d.MouseClickNode(*node); !st) return Fail(Step("选择规格错误", st.error()));
  }
  if (auto st = d.Click(std::string(kGoodsModal) + " .d-modal-footer .d-button-content"); !st) {
    return Fail(Step("商品确认错误", st.error()));
  }
  logs::PrintlnSuccess("商品选择成功");
  mrc::PageSleep(d.GetCtx(), 5s);
  return Ok();
}

// The tip is closed first, even for a note without goods, because the later steps also click on
// this page. An error here stops the release before location and schedule.
Status XiaoHongShuShangjia::afterTopics(const mrc::ReleaseFile& file) {
  if (auto st = closeTip(); !st) return st;
  if (!file.Goods.empty()) return setGoods(file.Goods);
  return Ok();
}

Status XiaoHongShuShangjia::setSchedule(const mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(20s);
  // The option is found by its text in a div, where the base class goes through radio buttons.
  auto option = d.SearchNodeByText("div", "定时发布", false);
  if (!option) return Fail(Step("获取定时发布选项失败", option.error()));
  if (auto st = d.MouseClickNode(*option); !st) return Fail(Step("点击定时发布选项失败", st.error()));
  bd::Tasks steps = {PageSleepAction(2s)};
  // The typing steps come from the base class; only the field's placeholder is different. They
  // have to stay between the pause after choosing the option and the Enter that confirms the time.
  for (auto& s : typeDateTime("input[placeholder=请选择日期]", file.CrontabAt)) steps.push_back(std::move(s));
  steps.push_back(PageSleepAction(2s));
  steps.push_back(act::KeyEvent(bd::keys::Enter));
  if (auto st = d.Run(steps); !st) return Fail(Step("发布时间设置错误", st.error()));
  mrc::PageSleep(d.GetCtx(), 2s);
  return Ok();
}

}  // namespace vorelink::media_release
