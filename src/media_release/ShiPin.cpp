/*
 * Drives the WeChat Channels assistant in a Chrome page, both for logging in and for publishing
 * one video. The constructor gives the base adapter the auth response to watch and the description
 * of the QR login. Release then opens the create page and runs the private steps in a fixed order,
 * ending at the first one that fails. The upload and cover steps start a response listener before
 * they touch the page and block on its channel, so the server's answer decides and not what the
 * page shows. The steps share one driver, and a time-out set by one stays in force until another
 * sets its own.
 */
#include "media_release/ShiPin.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_driver/Actions.h"
#include "browser_driver/Page.h"
#include "config/Config.h"
#include "logs/Logs.h"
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
using sErr::SErr;
using sErr::Status;
using sErr::Step;

namespace {

constexpr const char* kAuthData = "cgi-bin/mmfinderassistant-bin/auth/auth_data";
// Matched as a substring, so it also hits the address ending in post_clip_video_result;
// uploadVideo has to exclude that one itself.
constexpr const char* kClipPost = "cgi-bin/mmfinderassistant-bin/post/post_clip_video";
constexpr const char* kUploadInput = ".ant-upload-drag input[type='file']";
constexpr const char* kShiPinPublishButton = ".form-btns .weui-desktop-popover__wrp .weui-desktop-btn_primary";
constexpr const char* kCoverTarget = ".video-cover .weui-desktop-popover__target";
constexpr const char* kShiPinQrImage = ".qrcode-wrap  .qrcode";

// The origin must come without a trailing slash: paths are appended to it, and the logged-out test
// compares whole addresses.
LoginQrParams ShiPinLogin(const std::string& origin) {
  LoginQrParams login;
  login.homeUrl = origin + "/platform";
  login.timeout = 60s;
  login.settle = 2s;
  // The landing address is captured by value because the lambda outlives this function. The
  // comparison is for equality after trailing slashes are cut, so "/login.html/" counts as logged
  // out, while an address with a query string does not.
  login.loggedOut = [landing = origin + "/login.html"](bd::ChromeDriver& d) -> Result<bool> {
    auto location = TRY(d.GetLocation());
    return TrimRightSlash(location) == landing;
  };
  login.whenSeen = LoginQrParams::WhenSeen::EmptyCode;
  login.attempts = 2;
  login.retryPause = 1s;
  login.loginUrl = origin + "/platform/login-for-iframe?dark_mode=true&host_type=1";
  login.qrExtractor = [](bd::ChromeDriver& d) -> Result<mrc::Qrcode> {
    TRY(d.WaitVisible(kShiPinQrImage));
    // The frame shows the image box before the login service has put the code in.
    std::string src;
    // Each poll stores the attribute in src, so once the wait succeeds src holds the first
    // non-empty value. The final true makes a failed read end the wait at once instead of counting
    // as "not yet".
    TRY(PollUntil(d, 60s, "二维码", [&]() -> Result<bool> {
      src = TRY(d.GetAttribute(kShiPinQrImage, "src"));
      return !src.empty();
    }, true));
    mrc::Qrcode code;
    code.Img = src;
    code.Type = mrc::QrcodeTypeBase64;
    return code;
  };
  return login;
}

}  // namespace

ShiPin::ShiPin(std::shared_ptr<bd::ChromeDriver> driver)
    : ChromeAdapter(std::move(driver), {UserInfoFrom(kAuthData, &ShiPin::ParseUserInfoBody)},
                    ShiPinLogin(TrimRightSlash(config::Endpoint("shipin.creator")))),
      origin_(TrimRightSlash(config::Endpoint("shipin.creator"))),
      coverCompleteMark_(HostOf(config::Endpoint("shipin.upload")) + "/completepartuploaddfs") {}

std::string ShiPin::GetMediaType() const { return std::string(mrc::MediaTypeShiPin); }

// The constructor is private; NewAdapter can reach it only because ShiPin names ChromeAdapter as a
// friend.
Result<std::unique_ptr<ShiPin>> NewShiPinChrome(std::shared_ptr<bd::ChromeDriver> driver) {
  return ChromeAdapter::NewAdapter<ShiPin>(std::move(driver));
}

Result<std::unique_ptr<mrc::MediaReleasePlatform>> NewShiPinPlatform(std::shared_ptr<bd::ChromeDriver> driver) {
  return NewPlatform<NewShiPinChrome>(std::move(driver));
}

Result<std::unique_ptr<ShiPin>> NewShiPinChromeOptions(std::shared_ptr<bd::ChromeOptions> options) {
  return NewOnOptions<NewShiPinChrome>(std::move(options));
}

// Only the unique id is required. An empty nickname or picture is passed on as it is, while an
// empty id fails the whole body.
Result<mrc::UserFields> ShiPin::ParseUserInfoBody(const std::string& body) {
  auto user = JsonReader::Parse(body).At("data.finderUser");
  mrc::UserFields fields;
  fields.Avatar = user.Text("headImgUrl");
  fields.NickName = user.Text("nickname");
  fields.UniqueID = user.Text("uniqId");
  if (fields.UniqueID.empty()) return Fail("invalid user info");
  logs::PrintlnInfo("ShiPin user", fields.NickName);
  return fields;
}

Status ShiPin::OpenVideoPage() { return Driver().Navigate(origin_ + "/platform/post/list"); }

// ---------------------------------------------------------------- publishing

Status ShiPin::uploadVideo(const std::string& path) {
  auto& d = Driver();
  d.SetTimeout(PageWaitLimit(1h));
  // Listening starts before the file is given, so the clip answer cannot slip past.
  auto [ch, cancel] = d.ListenRespReturnChan([](const global::Context&, const bd::ErrChannel& ch, const bd::Event& ev) {
    // A response without a url reads as an empty string, which cannot contain the clip address, so
    // it is ignored.
    auto url = ev.Params.value("/response/url"_json_pointer, std::string());
    if (!Contains(url, kClipPost) || Contains(url, "post_clip_video_result")) return;
    int status = ev.Params.value("/response/status"_json_pointer, 0);
    // The status alone decides and the body is not read: 200 to 299 sends an empty SErr, which
    // means success, and any other status, including a missing one read as 0, sends a failure.
    if (status >= 200 && status <= 299) {
      logs::PrintlnSuccess("ShiPin. 视频上传成功");
      ch->TrySend(SErr());
    } else {
      ch->TrySend(sErr::New("ShiPin. 视频上传失败"));
    }
  });
  // Stops the listener on each way out of this step, the early error returns included.
  ListenerScope scope{cancel};
  mrc::PageSleep(d.GetCtx(), 3s);
  if (auto st = d.WaitReady(kUploadInput); !st) return Fail(Step("等待上传按钮就绪失败", st.error()));
  mrc::PageSleep(d.GetCtx(), 2s);
  logs::PrintlnInfo("开始上传视频");
  if (auto st = d.SetUploadFiles(kUploadInput, {path}); !st) return st;
  // Blocks until the first verdict, the limit or the end of the driver's context. No verdict and
  // the listener's own time-out are reported alike as an upload time-out; only a verdict from the
  // handler carries a cause.
  auto result = ch->Receive(d.GetCtx(), PageWaitLimit(1h));
  if (!result || IsListenerTimeout(*result)) return Fail("视频上传超时");
  if (!result->Empty()) return Fail(Step("视频上传失败", *result));
  return Ok();
}

// Uploads the picture, confirms the dialogs and then waits for the upload host to answer. Two
// things must hold: the page actions run through, and the listener reports a completed upload.
Status ShiPin::setCover(const std::string& cover) {
  auto& d = Driver();
  logs::PrintlnInfo("上传封面");
  d.SetTimeout(PageWaitLimit(300s));
  TRY(RequireFile(cover, "封面文件不存在", "封面上传失败"));
  // The handler holds the driver weakly, so a response arriving late cannot keep the browser
  // alive; the task finds the pointer expired and ends without a verdict.
  std::weak_ptr<bd::ChromeDriver> weakDriver = chromeDriver_;
  auto spawn = WeakSpawner();
  auto mark = coverCompleteMark_;
  // Runs on the event thread: the post data is read on a task of this adapter.
  auto [ch, cancel] = d.ListenRespReturnChan(
      [spawn, weakDriver, mark](const global::Context&, const bd::ErrChannel& ch, const bd::Event& ev) {
        auto url = ev.Params.value("/response/url"_json_pointer, std::string());
        if (!Contains(url, mark)) return;
        int status = ev.Params.value("/response/status"_json_pointer, 0);
        auto requestId = ev.Params.value("requestId", std::string());
        // The task gets copies of the status and request id and does not refer to the event, which
        // may be gone by the time the task runs.
        spawn([weakDriver, ch, status, requestId] {
          if (status != 200) {
            ch->TrySend(sErr::New("ShiPin.  封面上传失败"));
            return;
          }
          auto driver = weakDriver.lock();
          if (!driver) return;
          auto post = driver->GetRequestPostData(requestId);
          // A 200 counts only when its request carried post data. A matching response without any,
          // as with a CORS preflight, sends no verdict, so the wait stays open for the next one.
          if (post && !post->empty()) {
            logs::PrintlnSuccess("ShiPin. 封面上传成功");
            ch->TrySend(SErr());
          }
        });
      });
  ListenerScope scope{cancel};

  const std::string crop = "[data-v-75541bd0] .weui-desktop-btn_wrp .weui-desktop-btn_primary";
  const std::string confirm = ".cover-set-footer  button.weui-desktop-btn_primary";
  auto st = d.Run({
      act::WaitVisible(kCoverTarget),
      // The cover control is disabled until the platform has made the clip.
      [&d](bd::Page&, const global::Context& ctx) -> Status {
        // A missing node counts as not enabled, so the loop also covers the time before the
        // control is drawn.
        const std::string enabled =
            "(() => { const n = document.querySelector('.video-cover .finder-tag-wrap');"
            " return !!n && !(n.getAttribute('class') || '').includes('disabled'); })()";
        // A script that fails to run counts as not ready and is tried again after 200 ms. Only the
        // end of the action's context breaks the loop with an error.
        while (true) {
          bool ready = false;
          if (d.Evaluate(enabled, &ready) && ready) return Ok();
          if (!ctx.Sleep(200ms)) return Fail(ctx.Err());
        }
      },
      act::Click(kCoverTarget),
      act::WaitVisible(".single-cover-uploader-wrap"),
      act::SetUploadFiles(".single-cover-uploader-wrap input[type='file']", {cover}),
      PageSleepAction(5s),
      // The crop confirmation does not always come.
      [crop](bd::Page& page, const global::Context& ctx) -> Status {
        // The probe has its own 3 s context, so running out of time here does not use up the
        // context of the whole list.
        auto probe = ctx.WithTimeout(3s);
        auto shown = page.WaitMatch(probe, crop, bd::Visible());
        probe.Cancel();
        // Tells two causes apart: if the outer context has ended, the step fails; if only the
        // probe ran out, no crop dialog came and the list goes on.
        if (!shown) return ctx.Done() ? Fail(ctx.Err()) : Ok();
        if (auto s = act::Click(crop)(page, ctx); !s) return s;
        return PageSleepAction(5s)(page, ctx);
      },
      act::WaitVisible(confirm),
      act::ScrollIntoView(confirm),
      act::Click(confirm),
  });
  if (!st) return Fail(Step("封面", st.error()));
  auto result = ch->Receive(d.GetCtx(), PageWaitLimit(300s));
  if (!result || IsListenerTimeout(*result)) return Fail("视频上传超时");
  if (!result->Empty()) return Fail(Step("封面上传失败", *result));
  logs::PrintlnSuccess("封面上传成功");
  mrc::PageSleep(d.GetCtx(), 5s);
  return Ok();
}

// An empty address selects the entry "不显示位置". Otherwise the address is typed into the search box
// and the entry of that name is picked; when none is found the step fails, and the release with
// it.
Status ShiPin::setLocation(const std::string& addr) {
  auto& d = Driver();
  d.SetTimeout(10s);
  // The result is ignored because the click below reports its own failure.
  d.ScrollIntoView(kShiPinPublishButton);
  logs::PrintlnInfo("取消默认位置");
  if (auto st = d.Click(".post-position-wrap"); !st) return Fail(Step("点击位置选项错误", st.error()));
  mrc::PageSleep(d.GetCtx(), 2s);
  std::string wanted = "不显示位置";
  if (!addr.empty()) {
    if (auto st = d.SendKeys("[placeholder=\"搜索附近位置\"]", addr); !st) return Fail(Step("搜索位置错误", st.error()));
    mrc::PageSleep(d.GetCtx(), 2s);
    wanted = addr;
  }
  auto option = d.SearchNodeByText(".location-item-info .name", wanted, true);
  if (!option) return Fail(Step("查找位置" + wanted + "失败", option.error()));
  if (auto st = d.MouseClickNode(*option); !st) return Fail(Step("点击位置选项错误2", st.error()));
  mrc::PageSleep(d.GetCtx(), 2s);
  return Ok();
}

Status ShiPin::declareOriginal(const mrc::ReleaseFile& file) {
  auto& d = Driver();
  logs::PrintlnInfo("点击原创");
  // Keeps the probe for the box short, but also applies to the searches and clicks below and to
  // publish, which sets no time-out of its own.
  d.SetTimeout(3s);
  // Accounts without originality rights have no such box; they publish without it.
  if (!d.WaitVisible(".declare-original-checkbox")) return Ok();
  if (auto st = d.Click(".declare-original-checkbox .ant-checkbox-wrapper"); !st) return Fail(Step("点击原创失败", st.error()));
  mrc::PageSleep(d.GetCtx(), 3s);
  // Only the first category is used. The drop-down has to be opened before its entries are
  // searched, and without a category both clicks are left out.
  if (!file.Category.empty()) {
    auto select = d.SearchNodeByText("dt", "请选择", true);
    if (!select) return Fail(Step("选择原创类型失败1", select.error()));
    if (auto st = d.MouseClickNode(*select); !st) return Fail(Step("点击原创类型失败1", st.error()));
    mrc::PageSleep(d.GetCtx(), 2s);
    auto type = d.SearchNodeByText(".original-type-form li span", file.Category.front(), true);
    if (!type) return Fail(Step("选择原创类型失败2", type.error()));
    // The span fills its list item, so a click at its centre is a click on the item.
    if (auto st = d.MouseClickNode(*type); !st) return Fail(Step("点击原创类型失败2", st.error()));
    mrc::PageSleep(d.GetCtx(), 3s);
  }
  // The terms are ticked before the declare button is pressed, and unlike the missing box above, a
  // failure from here on ends the release.
  auto terms = d.SearchNodeByText(".original-proto-wrapper", "我已阅读并同意", true);
  if (!terms) return Fail(Step("原创权益勾选失败1", terms.error()));
  if (auto st = d.MouseClickNode(*terms); !st) return Fail(Step("原创权益勾选失败2", st.error()));
  mrc::PageSleep(d.GetCtx(), 2s);
  auto declare = d.SearchNodeByText(".weui-desktop-btn_primary", "声明原创", true);
  if (!declare) return Fail(Step("确认原创申明按钮获取失败1", declare.error()));
  if (auto st = d.MouseClickNode(*declare); !st) return Fail(Step("点击声明原创失败", st.error()));
  mrc::PageSleep(d.GetCtx(), 3s);
  return Ok();
}

Status ShiPin::publish() {
  auto& d = Driver();
  logs::PrintlnInfo("点击发布");
  if (auto st = d.WaitVisible(kShiPinPublishButton); !st) return Fail(Step("等待发布按钮就绪失败", st.error()));
  mrc::PageSleep(d.GetCtx(), 1s);
  if (auto st = d.Click(kShiPinPublishButton); !st) return Fail(Step("点击发布按钮失败", st.error()));
  // Bounds the whole wait for the redirect; Sleep below returns false once this context ends,
  // which leaves the loop for the time-out error.
  auto ctx = d.GetCtx().WithTimeout(PageWaitLimit(60s));
  while (true) {
    auto location = d.GetLocation();
    // Arriving at the post list is the sign of success. An address that cannot be read is simply
    // tried again on the next round.
    if (location && Contains(*location, "platform/post/list")) {
      ctx.Cancel();
      return Ok();
    }
    if (!ctx.Sleep(PollInterval())) break;
  }
  ctx.Cancel();
  return Fail("等待完成超时.");
}

Status ShiPin::Release(mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(60s);
  if (auto st = d.Navigate(origin_ + "/platform/post/create"); !st) return st;
  // A lapsed session falls back to the landing; say so instead of waiting for the upload.
  if (auto location = d.GetLocation(); location && TrimRightSlash(*location) == origin_ + "/login.html") {
    return Fail(mrc::ErrLoginInvalid);
  }
  if (auto st = uploadVideo(file.Path); !st) return st;

  // Replaces the upload's limit of up to an hour, so a missing editor is noticed within a minute.
  d.SetTimeout(60s);
  logs::PrintlnInfo("输入内容");
  // KeyEvent types into whatever has the focus, so the click must come first. The tags below rely
  // on the same focus and therefore have to follow before another step clicks elsewhere.
  if (auto st = d.Run({act::Click(".input-editor"), act::KeyEvent(file.Desc)}); !st) {
    return Fail(Step("标题输入失败", st.error()));
  }
  logs::PrintlnInfo("输入标签");
  for (const auto& raw : file.Tags) {
    auto tag = TrimSpace(raw);
    if (tag.empty()) continue;
    // The leading space separates the tag from the text before it: the tags " a ", "" and "b" are
    // typed as " #a" and " #b".
    if (auto st = d.KeyEvent(" #" + tag); !st) return Fail(Step("标签输入失败", st.error()));
  }
  if (!file.Cover.empty()) {
    if (auto st = setCover(file.Cover); !st) return st;
  }
  // Runs for an empty address too, since the page's default location has to be cleared.
  if (auto st = setLocation(file.Addr); !st) return st;

  logs::PrintlnInfo("输入标题");
  const std::string shortTitle = "[placeholder='概括视频主要内容，字数建议6-16个字符']";
  if (auto st = d.Run({act::WaitVisible(shortTitle), act::SendKeys(shortTitle, file.Title)}); !st) {
    return Fail(Step("输入标题失败", st.error()));
  }
  // Transported videos are not declared as original and go straight to publishing.
  if (!file.IsTransport) {
    if (auto st = declareOriginal(file); !st) return st;
  }
  return publish();
}

}  // namespace vorelink::media_release
