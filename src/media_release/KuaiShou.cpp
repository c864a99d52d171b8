#include "media_release/KuaiShou.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_driver/Actions.h"
#include "browser_driver/Page.h"
#include "config/Config.h"
#include "logs/Logs.h"
#include "media_release/MediaReleaseFactory.h"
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
using sErr::SErr;
using sErr::Status;

namespace {

constexpr const char* kAccountCurrent = "rest/v2/creator/pc/authority/account/current";
constexpr const char* kKuaiShouUploadFinish = "rest/cp/works/v2/video/pc/upload/finish";
constexpr const char* kUploadConfig = "/rest/cp/works/v2/video/pc/upload/config";
constexpr const char* kCoverUpload = "rest/cp/works/v4/video/pc/cover/edit/cover/upload";
constexpr const char* kSubmitRequest = "v2/video/pc/submit";
constexpr const char* kSubmitResponse = "video/pc/submit";
constexpr const char* kPhotoList = "rest/cp/works/v2/video/pc/photo/list";
constexpr const char* kEditor = "#work-description-edit";
constexpr const char* kTopicItems = "._desc-dropdown_1axiz_123 ._topic-item_1axiz_207";
constexpr const char* kKuaiShouPublishButton = "._button-primary_3a3lq_60";
constexpr const char* kWorkCount = "document.getElementsByClassName('video-item--published').length;";

std::string WithoutBlanks(std::string s) {
  std::erase_if(s, [](unsigned char c) { return std::isspace(c); });
  return s;
}

// Clicks the goods option whose label is `wanted`. The options are read without waiting:
// an empty result list is no match, and no match is no error.
Status pickGoods(bd::ChromeDriver& d, const std::string& wanted) {
  const std::string options = ".rc-virtual-list-holder-inner .ant-select-item-option";
  d.Evaluate("(() => { const n = document.querySelector('.rc-virtual-list-holder-inner'); if (n) n.scrollIntoView(); })()",
             nullptr);
  mrc::PageSleep(d.GetCtx(), 2s);
  std::vector<std::string> labels;
  if (auto st = d.Evaluate(fmt::format("Array.from(document.querySelectorAll({})).map(n => (n.getAttribute('label') || '').trim())",
                                       JsString(options)),
                           &labels);
      !st) {
    return st;
  }
  auto it = std::find(labels.begin(), labels.end(), wanted);
  if (it == labels.end()) {
    logs::PrintlnWarning("未找到关联商品 " + wanted);
    return Ok();
  }
  auto nodes = d.Nodes(options, bd::ByQueryAll());
  if (!nodes) return Fail(nodes.error());
  auto index = static_cast<std::size_t>(it - labels.begin());
  if (index >= nodes->size()) return Ok();
  return d.MouseClickNode((*nodes)[index]);
}

// The submit body with "publishTime" set; nothing when the body is no JSON object, so
// that a body we do not understand goes out untouched.
std::optional<std::string> WithPublishTime(const std::string& body, std::int64_t crontabAt) {
  auto json = global::ParseBoundedJson(body);
  if (!json.is_object()) {
    logs::PrintlnWarning("decode req post data err ");
    return std::nullopt;
  }
  json["publishTime"] = crontabAt * 1000;
  return json.dump();
}

LoginQrParams KuaiShouLogin(const std::string& creator) {
  LoginQrParams p;
  p.homeUrl = creator + "/profile";
  p.timeout = 15s;
  p.settle = 0ms;
  // The profile page asks for the current account on load; its answer tells.
  p.userInfoWait = 60s;
  p.attempts = 2;
  p.retryPause = 1s;
  p.qrExtractor = [](bd::ChromeDriver& d) -> Result<mrc::Qrcode> {
    TRY(d.Click(".login"));
    TRY(d.WaitVisible(".platform-switch"));
    TRY(d.Click(".platform-switch"));
    TRY(d.WaitVisible(".qrcode img"));
    mrc::Qrcode code;
    code.Img = TRY(d.GetAttribute(".qrcode img", "src"));
    code.Type = mrc::QrcodeTypeBase64;
    return code;
  };
  return p;
}

}  // namespace

KuaiShou::KuaiShou(std::shared_ptr<bd::ChromeDriver> driver, std::string creator)
    : ChromeAdapter(std::move(driver), {UserInfoFrom(kAccountCurrent, &KuaiShou::ParseUserInfoBody)},
                    KuaiShouLogin(creator)),
      creator_(std::move(creator)) {}

std::string KuaiShou::GetMediaType() const { return std::string(mrc::MediaTypeKuaiShou); }

Result<std::unique_ptr<KuaiShou>> NewKuaiShouChrome(std::shared_ptr<bd::ChromeDriver> driver) {
  return ChromeAdapter::NewAdapter<KuaiShou>(std::move(driver), TrimRightSlash(config::Endpoint("kuaishou.creator")));
}

Result<std::unique_ptr<KuaiShou>> NewKuaiShouChromeOptions(std::shared_ptr<bd::ChromeOptions> options) {
  return NewOnOptions<NewKuaiShouChrome>(std::move(options));
}

Result<std::unique_ptr<mrc::MediaReleasePlatform>> NewKuaiShouPlatform(std::shared_ptr<bd::ChromeDriver> driver) {
  return NewPlatform<NewKuaiShouChrome>(std::move(driver));
}

Result<mrc::UserFields> KuaiShou::ParseUserInfoBody(const std::string& body) {
  auto data = JsonReader::Parse(body).At("data");
  mrc::UserFields fields;
  fields.Avatar = data.Text("userAvatar");
  fields.NickName = data.Text("userName");
  fields.UniqueID = data.Text("userId");  // a number on the live platform
  if (fields.UniqueID.empty()) return Fail("invalid user info");
  logs::PrintlnInfo("KuaiShou user", fields.NickName, fields.UniqueID);
  return fields;
}

Status KuaiShou::OpenVideoPage() { return Driver().Navigate(creator_ + "/article/manage/video"); }

// ---------------------------------------------------------------- publishing

Status KuaiShou::uploadVideo(const std::string& path) {
  auto& d = Driver();
  d.SetTimeout(PageWaitLimit(1h));
  // Listening starts before the file is set: the configuration answer comes at once.
  ResponseSignal signal(d, {kKuaiShouUploadFinish, kUploadConfig}, [](const ResponseInfo& r) -> ResponseVerdict {
    if (Contains(r.url, kKuaiShouUploadFinish)) {
      if (r.status != 200) return sErr::New("KuaiShou. 视频上传失败");
      logs::PrintlnSuccess("KuaiShou. 视频上传成功");
      return SignalSuccess();
    }
    if (r.Json().Int("data.banType") == 1) return sErr::New("KuaiShou. 视频上传失败, 账号异常");
    return SignalIgnore();
  });
  TRY_STEP(d.SetUploadFiles("#onvideo_creator_platform input[type='file']", {path}), "视频上传失败");
  auto result = signal.Wait(PageWaitLimit(1h));
  if (!result) return Fail("视频上传超时");
  if (!result->Empty()) return Fail(sErr::Step("视频上传失败", *result));
  return Ok();
}

// Optional: a tip that is not there, or does not take the click, never fails the item.
void KuaiShou::guideTips() {
  auto& d = Driver();
  d.SetTimeout(3s);
  const std::string box = "._tooltip-btns_d7f44_63 div";
  auto clickIfPresent = [&](const std::string& text) {
    // Each look waits the step's time-out: the guide comes with the form, a moment after
    // the upload's answer, and a guide missed on its first step stays over the page.
    if (!ShowsText(d, box, text, ProbeWindow(3s))) return;
    logs::PrintlnInfo("找到下一步tips  准备点击 1");
    if (auto st = PickByText(d, box, text); !st) logs::PrintlnWarning("click tips " + text, st.error());
  };
  clickIfPresent("下一步");
  mrc::PageSleep(d.GetCtx(), 1s);
  clickIfPresent("下一步");
  mrc::PageSleep(d.GetCtx(), 1s);
  clickIfPresent("立刻体验");
}

Status KuaiShou::setCover(const std::string& cover) {
  auto& d = Driver();
  const auto limit = PageWaitLimit(300s);
  ResponseSignal signal(d, {kCoverUpload}, [](const ResponseInfo& r) -> ResponseVerdict {
    if (r.status != 200) return sErr::New("KuaiShou.  封面上传失败");
    logs::PrintlnSuccess("KuaiShou. 封面上传成功");
    return SignalSuccess();
  });
  d.SetTimeout(300s);
  TRY_STEP(d.Click("._default-cover_1j1n1_86"), "未找到封面按钮位置");
  auto tab = TRY_STEP(d.SearchNodeByText("._header-title-item_2t3fe_27", "上传封面", bd::TextMode::Exact), "获取编辑封面按钮失败");
  mrc::PageSleep(d.GetCtx(), 2s);
  TRY_STEP(d.MouseClickNode(tab), "点击编辑封面按钮失败");
  mrc::PageSleep(d.GetCtx(), 2s);
  const std::string area = "._cropper-upload-upload_1i0wh_38";
  TRY_STEP(d.Run({act::WaitVisible(area), act::SetUploadFiles(area + " input[type=file]", {cover}), PageSleepAction(5s),
                  act::WaitEnabled("._footer_1i0wh_126 button"), act::Click("._footer_1i0wh_126 button")}),
           "封面上传失败");
  auto result = signal.Wait(limit);
  if (!result) return Fail("封面上传超时");
  if (!result->Empty()) return Fail(sErr::Step("封面上传失败", *result));
  logs::PrintlnInfo("ks封面等待js渲染");
  mrc::PageSleep(d.GetCtx(), 7s);
  return Ok();
}

Status KuaiShou::setGoods(const std::string& goods) {
  auto& d = Driver();
  logs::PrintlnInfo("搜索商品...");
  d.SetTimeout(180s);
  TRY_STEP(d.Run({act::WaitVisible("#rc_select_3"), act::ScrollIntoView("#rc_select_3"), act::Click("#rc_select_3")}),
           "获取关联商品选项失败-1");
  mrc::PageSleep(d.GetCtx(), 2s);
  auto kind = TRY_STEP(
      d.SearchNodeByText(".ant-select-item .ant-select-item-option-content", "关联商品", bd::TextMode::Exact),
      "获取关联商品选项失败-2");
  TRY_STEP(d.MouseClickNode(kind), "点击关联商品选项失败");
  TRY_STEP(d.Run({PageSleepAction(2s), act::WaitVisible("#rc_select_4"), act::ScrollIntoView("#rc_select_4"),
                  act::Click("#rc_select_4"), act::SendKeys("#rc_select_4", WithoutBlanks(goods)), PageSleepAction(2s)}),
           "点击关联商品选项失败");
  TRY_STEP(pickGoods(d, TrimSpace(goods)), "点击关联商品选项失败");
  mrc::PageSleep(d.GetCtx(), 4s);
  return Ok();
}

Status KuaiShou::publish(std::int64_t crontabAt) {
  auto& d = Driver();
  logs::PrintlnInfo("准备点击发布....");
  d.SetTimeout(90s);
  ResponseSignal outcome(d, {kSubmitResponse}, [](const ResponseInfo& r) -> ResponseVerdict {
    auto body = r.body();
    if (!body) return body.error();
    auto json = JsonReader::Parse(*body);
    if (json.Int("result") == 1) return SignalSuccess();
    auto message = json.Text("message");
    return sErr::New(message.empty() ? std::string("发布失败") : message);
  });
  // Only the submit request is paused, and only while this step runs: pausing every
  // request for the browser's life would stall the pages once nobody continues them.
  bd::RequestRewriter rewriter;
  if (crontabAt > 0) {
    rewriter = TRY_STEP(d.RewriteRequests(std::string("*") + kSubmitRequest + "*",
                                          [crontabAt](const nlohmann::json&, const std::string& body) {
                                            logs::PrintlnInfo("处理发布时间...");
                                            return WithPublishTime(body, crontabAt);
                                          }),
                        "点击发布失败");
  }
  TRY_STEP(d.Run({act::WaitReady(kKuaiShouPublishButton), act::ScrollIntoView(kKuaiShouPublishButton), act::Click(kKuaiShouPublishButton),
                  PageSleepAction(2s)}),
           "点击发布失败");
  if (TRY_STEP(d.Shows(".ant-modal-confirm-body-wrapper", ProbeWindow(3s)), "点击发布失败")) {
    logs::PrintlnInfo("检测到发布提醒");
    TRY_STEP(d.Click(".ant-modal-confirm-body-wrapper .ant-btn-primary"), "点击发布失败");
  }
  logs::PrintlnInfo("点击发布完成....");
  logs::PrintlnInfo("等待成功响应....");
  auto result = outcome.Wait(PageWaitLimit(60s));
  if (!result) return Fail("等待完成超时.");
  if (!result->Empty()) return Fail(*result);
  logs::PrintlnSuccess("KuaiShou 发布成功.");
  return Ok();
}

Status KuaiShou::Release(mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(60s);
  TRY(d.Navigate(creator_ + "/article/publish/video"));
  // A lapsed session lands on the login page; waiting an hour for the upload field
  // there would only hide that.
  auto location = d.GetLocation();
  if (location && !Contains(*location, "/article/publish/video")) return Fail(mrc::ErrLoginInvalid);

  TRY(uploadVideo(file.Path));
  guideTips();

  d.SetTimeout(180s);
  TRY_STEP(d.Run({act::Click(kEditor), act::SendKeys(kEditor, file.Title), act::SendKeys(kEditor, "\n" + file.Desc)}),
           "输入标题内容失败");

  mrc::PageSleep(d.GetCtx(), 2s);
  d.SetTimeout(5s);
  // The tip may still be on its way; the step's time-out is its window, as for the guide.
  if (ShowsText(d, "button span", "我知道了", ProbeWindow(5s))) {
    TRY_STEP(PickByText(d, "button span", "我知道了"), "点击tips 《我知道了》失败");
  }

  TopicRounds topics;
  topics.input = kEditor;
  topics.before = " ";
  topics.waitFor = {{"._desc-dropdown_1axiz_123", bd::WaitCond::Ready}};
  topics.items = kTopicItems;
  topics.totalCap = 3;
  PickTopics(d, file, topics);
  logs::PrintlnInfo("tags set OK");

  if (!file.Cover.empty()) TRY(setCover(file.Cover));
  if (!file.Goods.empty()) TRY(setGoods(file.Goods));
  return publish(file.CrontabAt);
}

// ---------------------------------------------------------------- clearing works

Result<int> KuaiShou::ClearVideo() {
  auto& d = Driver();
  int count = 0;
  const auto listWait = PageWaitLimit(10s);
  while (true) {
    d.SetTimeout(10s);
    {
      // Listening starts before the navigation that makes the page ask for its list.
      ResponseSignal listed(d, {kPhotoList}, [](const ResponseInfo&) -> ResponseVerdict { return SignalSuccess(); });
      TRY(d.Navigate(creator_ + "/article/manage/video"));
      auto got = listed.Wait(listWait);
      if (!got) return Fail("ListenRespReturnChan timeout.");
      if (!got->Empty()) return Fail(*got);
    }
    // The list renders a moment after its answer: wait for a work to show, and trust an
    // empty list only once the page's usual pause has passed without one (five seconds
    // live, as before; a page pause, so it shrinks with the page pace).
    (void)PollUntil(d, ProbeWindow(5s), "作品列表", [&]() -> Result<bool> {
      int shown = 0;
      TRY(d.Evaluate(kWorkCount, &shown));
      return shown > 0;
    });
    int works = 0;
    TRY(d.Evaluate(kWorkCount, &works));
    if (works == 0) return count;

    while (true) {
      int before = 0;
      if (auto st = d.Evaluate(kWorkCount, &before); !st || before == 0) break;
      auto ops = TRY(d.Nodes(".video-item--published .video-item__controls__operations__operation", bd::ByQueryAll()));
      if (ops.empty()) break;
      TRY(d.Evaluate("document.querySelectorAll('.video-item__controls__operations').forEach(n => n.removeAttribute('style'))",
                     nullptr));
      std::optional<bd::Node> deleteOp;
      for (const auto& op : ops) {
        auto html = d.GetOuterHtmlByNodeID(op.NodeID);
        if (html && Contains(*html, "删除作品")) {
          deleteOp = op;
          break;
        }
      }
      if (!deleteOp) return count;
      TRY(d.MouseClickNode(*deleteOp));
      TRY(d.Run({act::WaitVisible(".cp-dialog"), act::WaitVisible(".cp-dialog .el-button--primary"),
                 act::Click(".cp-dialog .el-button--primary")}));
      mrc::PageSleep(d.GetCtx(), 2s);
      // Only a shorter list counts as a deletion: counting clicks would loop for ever on
      // a work the platform refuses to delete.
      auto shrank = PollUntil(d, PageWaitLimit(10s), "作品列表", [&]() -> Result<bool> {
        int after = before;
        TRY(d.Evaluate(kWorkCount, &after));
        return after < before;
      });
      if (!shrank) return Fail(sErr::NewFmt("删除作品失败，已删除{}条，作品仍在列表中", count));
      logs::PrintlnInfo("成功删除一条作品");
      ++count;
    }
  }
}

}  // namespace vorelink::media_release
