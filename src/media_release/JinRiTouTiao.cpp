/*
 * Publishes one video by walking a browser page through the creator site's upload form. Release
 * checks the session, then runs the steps in a fixed order: the upload opens the form, the field
 * steps fill it and publish submits it. The steps share the driver and the ReleaseFile, in which
 * setHashtags counts what it typed. Hashtags, abstract and origin are passed over with a warning
 * when the page lacks them; failures elsewhere mostly end the item. The two static parsers need no
 * browser.
 */
#include "media_release/JinRiTouTiao.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "browser_driver/Actions.h"
#include "cloudApi/Request.h"
#include "config/Config.h"
#include "logs/Logs.h"
#include "media_release/ByteStudio.h"
#include "media_release/PageSteps.h"
#include "media_release/media_release_comm/PageSleep.h"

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

constexpr const char* kTouTiaoType = "JinRiTouTiao";
constexpr const char* kHome = "/profile_v4/index";
constexpr const char* kTouTiaoLanding = "/auth/page/login";
constexpr const char* kUserInfo = "mp/agw/creator_center/user_info";
constexpr const char* kPublishRequest = "xigua/api/upload/PublishVideo";
constexpr const char* kUploadTab = "a[href='/profile_v4/xigua/upload-video']";
constexpr const char* kTouTiaoFileInput = "input[type=file]";
constexpr const char* kProgress = ".video-upload-status .basic-info .m-tip-title .percent";
constexpr const char* kTouTiaoTitle = ".article-title-wrap input";
constexpr const char* kTouTiaoTagInput = bytestudio::kTagInput;
constexpr const char* kAbstract = ".form-item-abstract .abstract";
constexpr const char* kOriginTexts = ".form-item-origin .byte-radio .byte-radio-inner-text";
constexpr const char* kTouTiaoSubmit = ".video-batch-footer .submit";
// Compared with file.TagsTopicsReal, which counts typed names and not source tags: one tag that
// brings three suggestions uses three of the ten.
constexpr unsigned kMaxHashtags = 10;

// The trailing slash goes because the paths appended later start with one; "host/" plus kHome
// would hold a double slash.
std::string Origin() { return TrimRightSlash(config::Endpoint("toutiao.mp")); }

LoginQrParams TouTiaoLogin(const std::string& origin) {
  LoginQrParams login;
  login.homeUrl = origin + kHome;
  login.timeout = 60s;
  login.settle = 3s;
  // The landing text is captured by value since the lambda outlives this function. A location that
  // can't be read is passed on as an error, not as logged out.
  login.loggedOut = [landing = HostOf(origin) + kTouTiaoLanding](bd::ChromeDriver& d) -> Result<bool> {
    auto location = TRY(d.GetLocation());
    return Contains(location, landing);
  };
  login.whenSeen = LoginQrParams::WhenSeen::EmptyCode;
  login.attempts = 2;
  login.retryPause = 1s;
  login.qrExtractor = &bytestudio::ReadQrWidget;
  return login;
}

// The suggestion answer as the sending routine wants it: any JSON body is accepted and
// kept; the verdict is read from "data" by the caller.
class SuggestionResp final : public cloudApi::RespInterface {
 public:
  // A body that is no JSON passes here too; ParseHashtagSuggestions then finds no names in it, and
  // suggestions falls back to the tag.
  Status ParseJson(const std::string& body) override {
    body_ = body;
    return Ok();
  }
  Status Error() override { return Ok(); }
  std::int64_t GetCode() const override { return 0; }
  std::string GetMsg() const override { return {}; }
  std::string GetData() override { return body_; }

 private:
  std::string body_;
};

}  // namespace

// Origin() is called twice because the base class is built before origin_, so the login parameters
// can't take it from the member.
JinRiTouTiao::JinRiTouTiao(std::shared_ptr<bd::ChromeDriver> driver)
    : ChromeAdapter(std::move(driver), {UserInfoFrom(kUserInfo, &JinRiTouTiao::ParseUserInfoBody)},
                    TouTiaoLogin(Origin())),
      origin_(Origin()) {}

std::string JinRiTouTiao::GetMediaType() const { return std::string(mrc::MediaTypeJinRiTouTiao); }

Result<std::unique_ptr<JinRiTouTiao>> NewJinRiTouTiaoChrome(std::shared_ptr<bd::ChromeDriver> driver) {
  return ChromeAdapter::NewAdapter<JinRiTouTiao>(std::move(driver));
}

Result<std::unique_ptr<mrc::MediaReleasePlatform>> NewJinRiTouTiaoPlatform(std::shared_ptr<bd::ChromeDriver> driver) {
  return NewPlatform<NewJinRiTouTiaoChrome>(std::move(driver));
}

Result<std::unique_ptr<JinRiTouTiao>> NewJinRiTouTiaoChromeOptions(std::shared_ptr<bd::ChromeOptions> options) {
  return NewOnOptions<NewJinRiTouTiaoChrome>(std::move(options));
}

// Only user_id is required: a missing avatar or name stays empty. A body that is no JSON gives
// empty texts throughout and so ends in the same error. The number 123 comes out as "123".
Result<mrc::UserFields> JinRiTouTiao::ParseUserInfoBody(const std::string& body) {
  auto json = JsonReader::Parse(body);
  mrc::UserFields fields;
  fields.Avatar = json.Text("avatar_url");
  fields.NickName = json.Text("name");
  fields.UniqueID = json.Text("user_id");
  if (fields.UniqueID.empty()) return Fail("invalid user info");
  return fields;
}

std::vector<std::string> JinRiTouTiao::ParseHashtagSuggestions(const std::string& body) {
  std::vector<std::string> names;
  // The reader from At shares ownership of the parsed value, so it stays usable after the
  // temporary from Parse is gone.
  auto data = JsonReader::Parse(body).At("data");
  if (!data.Raw().is_array()) return names;
  for (const auto& item : data.Raw()) {
    auto name = JsonReader(item).Text("hashtag_name");
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

Status JinRiTouTiao::OpenVideoPage() { return Driver().Navigate(origin_ + "/profile_v4/manage/content/all"); }

// Success is read from the page: the percent element is polled until its text turns into "上传成功".
// This must return only after the upload is done, as the later steps don't check it again.
Status JinRiTouTiao::uploadVideo(const std::string& path) {
  auto& d = Driver();
  logs::PrintlnInfo("准备上传视频.");
  d.SetTimeout(5s);
  TRY_STEP(d.Click(kUploadTab), "点击视频标签失败");
  mrc::PageSleep(d.GetCtx(), 3s);
  d.SetTimeout(PageWaitLimit(3600s));
  TRY_STEP(d.WaitReady(kTouTiaoFileInput), "等待上传就绪失败");
  mrc::PageSleep(d.GetCtx(), 2s);
  logs::PrintlnInfo(std::string(kTouTiaoType) + "开始上传视频");
  TRY(d.SetUploadFiles(kTouTiaoFileInput, {path}));

  logs::PrintlnInfo(std::string(kTouTiaoType) + "等待视频进度");
  TRY_STEP(d.WaitReady(".video-upload-status"), "等待视频完成超时");
  // Read once a (page) second: re-reading without a pause for up to an hour would keep
  // the browser and this task busy for nothing.
  bool readFailed = false;
  auto done = PollUntil(
      d, PageWaitLimit(3600s), "上传成功",
      [&]() -> Result<bool> {
        auto text = d.GetText(kProgress);
        if (!text) {
          // Tells a failed read apart from a slow upload: after a failed read the step carries the
          // poll's error, otherwise a plain "等待超时".
          readFailed = true;
          return Fail(text.error());
        }
        return TrimSpace(*text) == "上传成功";
      },
      true);
  if (!done) return Fail(Step("等待视频完成超时", readFailed ? done.error() : sErr::New("等待超时")));
  logs::PrintlnSuccess("视频上传完成");
  return Ok();
}

Status JinRiTouTiao::setTitle(const std::string& title) {
  auto& d = Driver();
  mrc::PageSleep(d.GetCtx(), 2s);
  d.SetTimeout(20s);
  // The platform proposes the file name; the value is emptied so the title replaces it.
  nlohmann::json ignored;
  // The order matters: the field must exist before the script assigns to it, as querySelector
  // gives null otherwise, and the script must run before the keys are sent. JsString turns the
  // selector into a quoted script literal.
  TRY_STEP(d.Run({act::WaitReady(kTouTiaoTitle), act::ScrollIntoView(kTouTiaoTitle),
                  act::Evaluate(fmt::format("document.querySelector({}).value = ''", JsString(kTouTiaoTitle)),
                                &ignored),
                  act::Click(kTouTiaoTitle), act::SendKeys(kTouTiaoTitle, title)}),
           "标题输入失败");
  return Ok();
}

// A request that fails is logged and not passed on. Failure, an unreadable body and an empty list
// all meet at the same fallback, so the result holds at least one name.
std::vector<std::string> JinRiTouTiao::suggestions(const std::string& tag) {
  auto& d = Driver();
  cloudApi::Request req;
  req.Host = origin_;
  // The tag travels as an encoded query value: "&", "#" or "%" in it would otherwise
  // end the keyword or start another parameter.
  req.SetMethod("GET").SetPath("/video/app/hashtag/sug").AddQuery("keyword", tag);
  // The account's proxy exists to hide this machine's address from the platform; a
  // request of the program's own about the account goes the same way.
  req.SetProxyUrl(d.GetProxyUrl());
  req.SetTimeouts({10s, 20s});
  req.SetContext(d.GetCtx());
  SuggestionResp resp;
  std::vector<std::string> names;
  if (auto st = req.DoReq_Resp(resp); !st) {
    logs::PrintlnWarning(std::string(kTouTiaoType) + " hashtag suggestions err", st.error());
  } else {
    names = ParseHashtagSuggestions(resp.GetData());
  }
  if (names.empty()) names.push_back(tag);
  logs::PrintlnInfo(fmt::format("{} 标签 {} 的推荐：{}", kTouTiaoType, tag, fmt::join(names, ", ")));
  return names;
}

// The file is taken by reference because TagsTopicsReal is raised here; a count already above zero
// on entry reduces what may still be typed.
Status JinRiTouTiao::setHashtags(mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(3s);
  if (!TRY(d.Shows(kTouTiaoTagInput, 3s, bd::WaitCond::Ready))) {
    logs::PrintlnWarning("视频不能输入标签，跳过该流程");
    return Ok();
  }
  d.ScrollIntoView(kTouTiaoTagInput);
  d.SetTimeout(180s);
  TRY_STEP(d.Click(kTouTiaoTagInput), "输入标签失败(1)");
  std::vector<std::string> left;
  for (const auto& raw : file.Tags) {
    auto tag = TrimSpace(raw);
    if (tag.empty()) continue;
    // Tags past the platform's budget are named, so the user sees which ones were not used.
    if (file.TagsTopicsReal >= kMaxHashtags) {
      left.push_back(tag);
      continue;
    }
    // Caps the names taken for this tag; 0 skips it without asking for suggestions.
    const unsigned n = file.GetTagsTopics();
    if (n == 0) continue;
    auto names = suggestions(tag);
    // With 8 names typed so far, n = 3 and five suggestions, two are typed; the count is then 10,
    // and the tags that follow go to left.
    for (std::size_t k = 0; k < names.size() && k < n && file.TagsTopicsReal < kMaxHashtags; ++k) {
      logs::PrintlnInfo("输入标签：", names[k]);
      bytestudio::TypeTag(d, names[k]);
      mrc::PageSleep(d.GetCtx(), 2s);
      d.KeyEvent(bd::keys::Enter);
      ++file.TagsTopicsReal;
    }
  }
  if (!left.empty()) {
    logs::PrintlnWarning(fmt::format("标签最多 {} 个，未输入：{}", kMaxHashtags, fmt::join(left, " ")));
  }
  logs::PrintlnSuccess("标签输入完成.");
  return Ok();
}

Status JinRiTouTiao::setCover(const std::string& cover) {
  auto& d = Driver();
  logs::PrintlnInfo("开始上传封面");
  d.SetTimeout(PageWaitLimit(300s));
  // A missing file would leave the editor open until the time-out.
  TRY(RequireFile(cover, "封面文件不存在", "封面"));
  // The click on the editor brings up the poster dialog, the local-upload tab leads to its file
  // field, and after the poster is confirmed a second dialog has its own button to press. The
  // closing wait for the modify control is the sign that the editor has taken the picture.
  TRY_STEP(d.Run({
               act::WaitReady(".xigua-poster-editor"),
               // The abstract box sits just below the editor; a form without one is no
               // reason to give up the cover.
               [&d](bd::Page&, const global::Context&) -> Status {
                 if (d.SelectorExists(kAbstract)) return d.ScrollIntoView(kAbstract);
                 return Ok();
               },
               PageSleepAction(1s),
               act::Click(".xigua-poster-editor"),
               act::WaitVisible(".m-poster-upgrade .header"),
               [&d](bd::Page&, const global::Context&) -> Status {
                 auto st = PickByText(d, ".m-poster-upgrade .header li", "本地上传");
                 // A missing tab gets a message of its own; other errors keep their cause.
                 if (!st && st.error().Is(sErr::ErrNotFoundData)) return Fail("未找到本地上传按钮");
                 return st;
               },
               PageSleepAction(2s),
               act::WaitReady(".upload-thumb-trigger-card"),
               act::SetUploadFiles(".upload-thumb-trigger-card input[type=file]", {cover}),
               PageSleepAction(5s),
               [&d](bd::Page&, const global::Context&) -> Status {
                 // False just means there was nothing to crop; an error from the check still ends
                 // the step through TRY.
                 if (!TRY(bytestudio::CropIfShown(d))) logs::PrintlnInfo("无需裁剪");
                 return Ok();
               },
               PageSleepAction(3s),
               [&d](bd::Page&, const global::Context&) -> Status {
                 return bytestudio::ConfirmPoster(d, ".m-poster-upgrade .btn-sure");
               },
               act::WaitReady(".m-dialog-edit .m-content"),
               act::Click(".m-dialog-edit .m-content .footer .red"),
               act::WaitReady(".xigua-poster-editor .xigua-image-modify"),
           }),
           "封面");
  mrc::PageSleep(d.GetCtx(), 2s);
  logs::PrintlnSuccess("封面上传成功");
  return Ok();
}

Status JinRiTouTiao::setDesc(const std::string& desc) {
  auto& d = Driver();
  d.SetTimeout(3s);
  // This short probe decides whether the form has the field at all; without it a form lacking an
  // abstract would fail in the WaitReady below.
  if (!TRY(d.Shows(kAbstract, 3s, bd::WaitCond::Ready))) {
    logs::PrintlnWarning("视频不能输入简介，跳过该流程");
    return Ok();
  }
  logs::PrintlnInfo("输入简介描述");
  d.SetTimeout(10s);
  TRY_STEP(d.Run({act::WaitReady(kAbstract), act::ScrollIntoView(kAbstract), act::SendKeys(kAbstract, desc)}),
           "输入描述失败");
  return Ok();
}

Status JinRiTouTiao::setOrigin(bool isTransport) {
  auto& d = Driver();
  mrc::PageSleep(d.GetCtx(), 2s);
  d.SetTimeout(3s);
  if (!TRY(d.Shows(kOriginTexts, 3s, bd::WaitCond::Ready))) {
    logs::PrintlnWarning("视频不能选择原创/转载，跳过该流程");
    return Ok();
  }
  logs::PrintlnInfo("原创/转载选择");
  d.SetTimeout(10s);
  TRY_STEP(d.Run({act::WaitReady(kOriginTexts), act::ScrollIntoView(kOriginTexts)}), "点击原创/转载失败");
  auto st = PickByText(d, kOriginTexts, isTransport ? "转载" : "原创");
  // When no radio carries the wanted text, the form keeps its present choice and the item goes on;
  // other errors end it.
  if (!st && !st.error().Is(sErr::ErrNotFoundData)) return Fail(Step("点击原创/转载失败", st.error()));
  return Ok();
}

// The scheduled time isn't entered in the form: RewriteTimer is given crontabAt to write into the
// publish request as TimerTime. Zero or a negative value leaves the request alone.
Status JinRiTouTiao::publish(std::int64_t crontabAt) {
  auto& d = Driver();
  // Only the publish request is paused, and interception ends with this step: pausing
  // every request and never switching it off would stall the page's later requests.
  // It lives until the page has moved on, as the request leaves only after the click.
  bd::RequestRewriter rewriter;
  if (crontabAt > 0) {
    logs::PrintlnInfo("处理发布时间...");
    // Installed before the click that sends the request. If this fails, the step ends with nothing
    // submitted, so a scheduled video doesn't go out at once.
    rewriter = TRY_STEP(bytestudio::RewriteTimer(d, kPublishRequest, {{"TimerTime", crontabAt}}), "点击发布失败");
  }
  TRY_STEP(d.Run({act::WaitReady(kTouTiaoSubmit), act::ScrollIntoView(kTouTiaoSubmit), act::Click(kTouTiaoSubmit)}), "点击发布失败");

  // Success is judged by the location alone, which must reach one of two lists of works. When this
  // fails, the submit click has already been made.
  auto landed = PollUntil(d, PageWaitLimit(60s), "the list of works", [&]() -> Result<bool> {
    auto location = TRY(d.GetLocation());
    return Contains(location, "profile_v4/xigua/content-manage-v2") || Contains(location, "profile_v4/xigua/small-video");
  });
  if (!landed) return Fail("等待完成超时.");
  mrc::PageSleep(d.GetCtx(), 2s);
  return Ok();
}

Status JinRiTouTiao::Release(mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(60s);
  auto location = TRY(d.GetLocation());
  // A page already at home isn't loaded again, and the login check below is then skipped too.
  if (!Contains(location, HostOf(origin_) + kHome)) {
    TRY(d.Navigate(origin_ + kHome));
    // A lapsed session lands on the login page, where the upload tab would only time out.
    auto now = TRY(d.GetLocation());
    if (Contains(now, HostOf(origin_) + kTouTiaoLanding)) return Fail(mrc::ErrLoginInvalid);
  }
  // The upload comes first because it opens the tab with the form that the next steps fill;
  // publish comes last because it submits what is filled in by then.
  TRY(uploadVideo(file.Path));
  TRY(setTitle(file.Title));
  if (!file.Tags.empty()) TRY(setHashtags(file));
  if (!file.Cover.empty()) TRY(setCover(file.Cover));
  if (!file.Desc.empty()) TRY(setDesc(file.Desc));
  TRY(setOrigin(file.IsTransport));
  return publish(file.CrontabAt);
}

}  // namespace vorelink::media_release
