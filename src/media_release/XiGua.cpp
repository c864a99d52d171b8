/*
 * Logs in to the XiGua studio and publishes a video by driving its web pages. The base adapter
 * learns the user's id from a watched response; pullUserInfo needs that id to open the user's home
 * page and read name, picture and fans into members that GetUserFields lays over the base fields
 * under userFieldsMutex. LoginQr prepares the login and WaitLogin polls until the base adapter has
 * noticed it. Release walks the upload page from file to submit and reads the user page again at
 * the end. The driver's time-out is shared and stays as last set.
 */
#include "media_release/XiGua.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_driver/Actions.h"
#include "config/Config.h"
#include "logs/Logs.h"
#include "media_release/ByteStudio.h"
#include "media_release/PageSteps.h"
#include "media_release/media_release_comm/PageSleep.h"

namespace vorelink::media_release {

namespace mrc = media_release_comm;
namespace bd = browser_driver;
namespace act = browser_driver::act;
namespace bs = bytestudio;
using namespace std::chrono_literals;
using sErr::Fail;
using sErr::Ok;
using sErr::Result;
using sErr::Status;

namespace {

constexpr const char* kXiGuaType = "XiGua";
constexpr const char* kRewardProject = "api/author/get_reward_project_info";
constexpr const char* kCreateItem = "api/upload/CreateItem";
constexpr const char* kXiGuaFileInput = "input[type=file]";
constexpr const char* kTagMenu = ".arco-dropdown-menu-inner";
constexpr const char* kTagItems = ".arco-dropdown-menu-inner .arco-dropdown-menu-item";
constexpr const char* kXiGuaCoverArea = ".m-xigua-upload";
constexpr const char* kPosterTabs = ".m-poster-upgrade .header li";
constexpr const char* kPosterSure = ".m-poster-upgrade .footer-btns .btn-sure";
constexpr const char* kXiGuaSubmit = "#js-submit-0";
// The most topics one video may link, counted over all its tags through TagsTopicsReal.
constexpr unsigned kTopicBudget = 10;

// Cuts slashes at both ends and keeps those inside: "/a/b//" becomes "a/b", and a text of slashes
// alone becomes empty.
std::string TrimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// The login parameters stay empty because this class brings its own LoginQr and WaitLogin. Both
// addresses lose their trailing slash, since paths are appended to them and onLanding compares for
// equality.
XiGua::XiGua(std::shared_ptr<bd::ChromeDriver> driver)
    : ChromeAdapter(std::move(driver),
                    {UserInfoSource{{kRewardProject}, {}, 0, false, &XiGua::ParseRewardProject}},
                    LoginQrParams{}),
      studio_(TrimRightSlash(config::Endpoint("xigua.studio"))),
      site_(TrimRightSlash(config::Endpoint("xigua.site"))) {}

std::string XiGua::GetMediaType() const { return std::string(mrc::MediaTypeXiGua); }

Result<std::unique_ptr<XiGua>> NewXiGuaChrome(std::shared_ptr<bd::ChromeDriver> driver) {
  return ChromeAdapter::NewAdapter<XiGua>(std::move(driver));
}

Result<std::unique_ptr<XiGua>> NewXiGua() { return NewOnOptions<NewXiGuaChrome>(bd::DefaultChromeOptions()); }

Result<std::unique_ptr<mrc::MediaReleasePlatform>> NewXiGuaPlatform(std::shared_ptr<bd::ChromeDriver> driver) {
  return NewPlatform<NewXiGuaChrome>(std::move(driver));
}

// The patch carries the id alone; name, picture and fans come from the home page in pullUserInfo.
Result<UserFieldsPatch> XiGua::ParseRewardProject(const std::string& body) {
  auto id = JsonReader::Parse(body).At("data").Text("RelationXiguaUserId");
  if (id.empty()) {
    logs::PrintlnWarning("invalid user info");
    return Fail("invalid user info");
  }
  UserFieldsPatch patch;
  patch.UniqueID = id;
  return patch;
}

// Accepts a text only if all of it is one non-negative number: " 1234 " gives 1234, while "1.2万"
// stops at the dot and gives 0. Empty, negative and overflowing texts give 0 as well.
std::int64_t XiGua::ParseFans(std::string_view text) {
  auto trimmed = TrimSpace(text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (ec != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty() || trimmed.front() == '-') return 0;
  return value;
}

// The rounds for one tag, with n its draw and chosen the topics linked so far. The draw is capped
// before the subtraction: n = 15 with 4 chosen gives 10 - 4 = 6, and n = 2 with 5 chosen gives 0.
unsigned XiGua::TopicRoundCount(unsigned n, unsigned chosen) {
  const unsigned budget = std::min(n, kTopicBudget);
  // A later tag whose draw is below the topics already chosen gets no rounds; the plain
  // unsigned difference would wrap round to billions of them.
  return budget > chosen ? budget - chosen : 0;
}

// Name, picture and fans always come from this class's members, even while they are still empty.
// The base call is made before the lock is taken, so it does not run while this method holds the
// mutex.
mrc::UserFields XiGua::GetUserFields() const {
  auto fields = ChromeAdapter::GetUserFields();
  std::lock_guard lock(userFieldsMutex);
  fields.NickName = nickName_;
  fields.Avatar = avatar_;
  fields.FansCount = fansCount_;
  return fields;
}

// ---------------------------------------------------------------- user and login

Status XiGua::pullUserInfo() {
  // Cleared first, so that each early return below leaves the refresh marked as not done.
  refreshed_ = false;
  auto& d = Driver();
  const auto id = ChromeAdapter::GetUserFields().UniqueID;
  // Without the id there is no home page to read; the site's root is no user's page.
  if (id.empty()) return Fail("invalid user info");
  TRY(d.Navigate(site_ + "/home/" + id));
  TRY(d.WaitVisible(".userDetailV3"));
  logs::PrintlnInfo("等待用户信息.....");
  // Read first, written under the lock: the page reads may take their whole time-out.
  auto avatar = d.GetAttribute(".component-avatar__inner .tt-img", "src");
  auto nick = d.GetText(".user__name");
  {
    std::lock_guard lock(userFieldsMutex);
    // A picture or name that could not be read is stored as empty and does not end the refresh
    // here; it only keeps refreshed_ false at the end.
    avatar_ = avatar.value_or("");
    nickName_ = nick.value_or("");
  }
  // Not there: ErrNotFoundData, and the refresh counts as failed.
  (void)TRY(d.SearchNodeByText("span", "粉丝", bd::TextMode::Exact));
  std::string fans;
  // Finds the first span reading exactly "粉丝" and returns the text of the first span under its
  // parent, which ParseFans turns into the count. If that structure is missing the script returns
  // an empty text, and the count becomes 0.
  TRY(d.Evaluate(
      "(() => { const s = Array.from(document.querySelectorAll('span')).find(n => n.textContent === '粉丝');"
      " const f = s && s.parentNode && s.parentNode.querySelector('span'); return f ? f.textContent : ''; })()",
      &fans));
  {
    std::lock_guard lock(userFieldsMutex);
    fansCount_ = ParseFans(fans);
  }
  // Only a complete read may replace what the account has stored.
  refreshed_ = avatar.has_value() && nick.has_value();
  return Ok();
}

// A positive answer also refreshes the user fields, which navigates the browser to the user's home
// page when the id is known. Callers must open their own page afterwards. A failed refresh does
// not turn the answer into false.
bool XiGua::IsLogin() {
  if (!ChromeAdapter::IsLogin()) return false;
  Driver().SetTimeout(10s);
  (void)pullUserInfo();
  return true;
}

bool XiGua::onLanding(const std::string& location) const { return TrimRightSlash(location) == studio_ + "/welcome"; }

// Returns an empty code when the login already stands, ErrAlreadyLogged when the studio opens
// without showing its welcome page, and otherwise a code to log in with.
Result<mrc::Qrcode> XiGua::LoginQr() {
  if (IsLogin()) return mrc::Qrcode{};
  auto& d = Driver();
  d.SetTimeout(60s);
  // Failures of the page go through here so that they are reported before they are returned;
  // ErrAlreadyLogged bypasses it because it is no failure.
  auto fail = [&](sErr::SErr err) -> Result<mrc::Qrcode> {
    ReportFailure("login", nullptr, err);
    return Fail(std::move(err));
  };
  // The welcome page must come up twice before the session counts as logged out. After the first
  // landing the studio is opened again a second later; any other address in either attempt means
  // the session is valid.
  for (int attempt = 1;; ++attempt) {
    if (auto st = d.Navigate(studio_ + "/"); !st) return fail(sErr::Join(st.error(), sErr::ErrNetworkAbnormal));
    mrc::PageSleep(d.GetCtx(), 2s);
    auto location = d.GetLocation();
    if (!location) return fail(location.error());
    if (!onLanding(*location)) {
      SetLogin();
      return Fail(mrc::ErrAlreadyLogged);
    }
    if (attempt >= 2) break;
    mrc::PageSleep(d.GetCtx(), 1s);
  }
  mrc::Qrcode code;
  // With a visible window the user can log in there directly, so only the type is set and no
  // picture is read.
  if (!d.Headless()) {
    code.Type = std::string(mrc::QrcodeTypeWebsite);
    return code;
  }
  if (auto st = d.Click(".login-btn"); !st) return fail(st.error());
  auto read = bs::ReadQrWidget(d);
  if (!read) return fail(read.error());
  code = std::move(*read);
  code.CreateID();
  return code;
}

Status XiGua::WaitLogin(const global::Context& ctx) {
  auto& d = Driver();
  while (!ctx.Done()) {
    // Asks the base class, not this class's IsLogin, which would read the home page at once; here
    // that happens after a pause of 3 s.
    if (ChromeAdapter::IsLogin()) {
      d.SetTimeout(10s);
      mrc::PageSleep(ctx, 3s);
      (void)pullUserInfo();
      logs::PrintlnSuccess(std::string(kXiGuaType) + " Wait login OK...");
      return Ok();
    }
    // Back on the studio root after the scan, the studio asks for the reward-project
    // info only when the page loads again.
    if (auto location = d.GetLocation(); location && TrimSlashes(*location) == TrimSlashes(studio_)) {
      mrc::PageSleep(ctx, 4s);
      // The login may have been noticed during the pause, so it is checked again before the page
      // is reloaded.
      if (!ChromeAdapter::IsLogin() && !ctx.Done()) (void)d.RefreshPage();
    }
    logs::PrintlnInfo(std::string(kXiGuaType) + " Wait login...");
    // The result is not needed: when the context ends during the sleep, the loop condition ends
    // the wait.
    ctx.Sleep(PollInterval());
  }
  return Fail(std::string(kXiGuaType) + " WaitLogin timeout.");
}

Status XiGua::OpenVideoPage() { return Driver().Navigate(studio_ + "/content"); }

// ---------------------------------------------------------------- publishing

void XiGua::skipUpgradeMask() {
  auto& d = Driver();
  d.SetTimeout(ProbeWindow(3s));
  // Not finding the mask within the probe window is the normal case. Nothing in this step can fail
  // the release.
  if (!d.SearchNodeByText(".need-upgrade_title", "升级服务后继续发文", bd::TextMode::Exact)) return;
  logs::PrintlnInfo("点击遮罩....");
  (void)d.Click(".need-upgrade_btn_wrapper_update");
  logs::PrintlnInfo("立即升级....");
}

Status XiGua::uploadVideo(const std::string& path) {
  auto& d = Driver();
  // The wait for the success mark below covers the whole transfer, hence the limit of an hour,
  // shortened with the page pace.
  d.SetTimeout(PageWaitLimit(3600s));
  (void)d.SetUploadFiles(kXiGuaFileInput, {path});
  TRY_STEP(d.WaitReady(kXiGuaFileInput), "开始上传视频");
  // The page's own status element decides here. An upload that never shows success therefore ends
  // as a time-out.
  TRY_STEP(d.WaitReady(".video-upload-status .status .success"), "等待视频完成超时");
  logs::PrintlnSuccess("视频上传完成");
  return Ok();
}

void XiGua::pickTopics(mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(5s);
  // Without a tag field the video goes out without topics; that is not an error.
  if (!d.WaitVisible(bs::kTagInput)) return;
  for (const auto& raw : file.Tags) {
    if (file.TagsTopicsReal >= kTopicBudget) break;
    auto tag = TrimSpace(raw);
    if (tag.empty()) continue;
    // Computed anew for each tag from what earlier tags have linked: a draw of 6 with 4 already
    // linked leaves 2 rounds.
    const unsigned count = TopicRoundCount(file.GetTagsTopics(), file.TagsTopicsReal);
    // Serves as a count and as a position: each round types the tag again, and the first picked
    // suggestions are passed over as already taken.
    unsigned picked = 0;
    bool stop = false;
    for (unsigned round = 0; round < count && !stop; ++round) {
      // A failed round is logged and used up, not repeated, so a broken field cannot keep the loop
      // going.
      if (auto st = bs::TypeTag(d, tag); !st) {
        logs::PrintErr(kXiGuaType, "输入标签", tag, "错误：", st.error());
        continue;
      }
      mrc::PageSleep(d.GetCtx(), 3s);
      // Replaces the 5 s set above and stays in force for the clicks and the typing of the
      // following rounds.
      d.SetTimeout(ProbeWindow(2s));
      if (auto st = d.WaitVisible(kTagMenu); !st) {
        logs::PrintlnWarning("wait tags ele .arco-dropdown-menu-inner timeout. ", st.error());
        continue;
      }
      auto items = d.Nodes(kTagItems, bd::ByQueryAll());
      if (!items) {
        logs::PrintlnWarning("found nodes .arco-dropdown-menu-item err. ", items.error());
        continue;
      }
      // The list holds nothing beyond what was taken: with 2 picked and 2 items there is no third
      // to click, so the tag ends early.
      if (items->size() <= picked) {
        stop = true;
        continue;
      }
      // Takes one topic per round. With 1 picked and 4 items it tries positions 1, 2 and 3, moving
      // on only when a click fails.
      for (std::size_t i = picked; i < items->size(); ++i) {
        if (auto st = d.MouseClickNode((*items)[i]); !st) {
          logs::PrintlnWarning(fmt::format("click nodes .arco-dropdown-menu-item [{}] err. {}", round, st.error().Error()));
          continue;
        }
        logs::PrintlnInfo(kXiGuaType, tag, " 关联话题数：", count, " 已选话题数：", picked + 1);
        ++picked;
        mrc::PageSleep(d.GetCtx(), 1s);
        break;
      }
    }
    // Added once the tag is done, so the cap check and the round count of the next tag see it.
    file.TagsTopicsReal += picked;
  }
  logs::PrintlnInfo("tags set OK");
}

Status XiGua::setCover(const std::string& cover) {
  auto& d = Driver();
  d.SetTimeout(300s);
  TRY_STEP(d.Run({act::WaitReady(kXiGuaCoverArea), act::Click(kXiGuaCoverArea)}), "选择封面失败");
  if (!cover.empty()) {
    auto upload = [&]() -> Status {
      TRY(d.WaitReady(".m-poster-upgrade"));
      auto tabs = TRY(d.Nodes(kPosterTabs, bd::ByQueryAll()));
      // The upload form is reached through the second tab, so fewer than two tabs means the dialog
      // is not laid out as expected, and indexing would run past the end.
      if (tabs.size() < 2) return Fail("xg界面修改, 封面上传失败");
      TRY(d.MouseClickNode(tabs[1]));
      TRY(d.SetUploadFiles(".m-poster-upgrade .upload-thumb-trigger-card input[type=file]", {cover}));
      mrc::PageSleep(d.GetCtx(), 5s);
      return Ok();
    };
    TRY_STEP(upload(), "封面上传失败");
    d.SetTimeout(3s);
    const std::string crop = ".m-poster-upgrade .clip-btn-box .clip-btn-content";
    // The crop button is optional: not showing is fine and skips the click, while an error from
    // the probe or the click fails the step.
    if (TRY_STEP(d.Shows(crop, ProbeWindow(3s)), "封面裁剪失败")) TRY_STEP(d.Click(crop), "封面裁剪失败");
  } else {
    // No picture of our own: the frame the studio proposes is taken.
    TRY_STEP(d.Run({act::WaitReady(".m-one-peace .select-img"), act::WaitReady(".m-select-img-footer .m-button"),
                    act::Click(".m-select-img-footer .m-button")}),
             "选择封面失败");
  }
  d.SetTimeout(15s);
  mrc::PageSleep(d.GetCtx(), 5s);
  TRY(bs::CropIfShown(d));
  TRY(bs::ConfirmPoster(d, kPosterSure));
  // Waits until the dialog has left the page, so that the steps after this one do not click into
  // it.
  TRY(d.Run({act::Click(".m-xigua-dialog .m-content .red"), act::WaitNotPresent(".m-xigua-dialog")}));
  logs::PrintlnInfo("封面上传成功");
  return Ok();
}

Status XiGua::markOwnWork() {
  auto& d = Driver();
  d.SetTimeout(2s);
  const std::string radio = ".byte-radio-mode-outline .byte-radio";
  // An option that does not show within the window is passed over without an error.
  if (TRY_STEP(d.Shows(radio, ProbeWindow(2s)), "勾选原创失败")) TRY_STEP(d.Click(radio), "勾选原创失败");
  return Ok();
}

Status XiGua::switchSyncOff() {
  auto& d = Driver();
  d.SetTimeout(2s);
  if (!TRY_STEP(d.Shows(".fold-title", ProbeWindow(2s)), "取消同步选项失败")) return Ok();
  // The section must be unfolded before its box can be clicked. The last selector matches only a
  // ticked box, so the click can only untick it.
  TRY_STEP(d.Run({act::Click(".fold-title"), act::WaitVisible(".video-form-item-control"),
                  act::Click(".byte-checkbox-checked")}),
           "取消同步选项失败");
  return Ok();
}

Status XiGua::publish(std::int64_t crontabAt) {
  auto& d = Driver();
  logs::PrintlnInfo("开始点击发布...");
  // Declared outside the branch so that the rewrite lives until the function returns; inside, it
  // would end before the submit click sends the request. With crontabAt at 0 or below it stays
  // empty and the video is published at once.
  bd::RequestRewriter timer;
  if (crontabAt > 0) {
    logs::PrintlnInfo("处理发布时间...");
    // Only the create request is paused, and interception ends with this step: holding
    // every request of the page until someone continues it would stall the studio.
    timer = TRY_STEP(bs::RewriteTimer(d, kCreateItem, {{"TimerStatus", 1}, {"TimerTime", crontabAt}}), "点击发布失败");
  }
  TRY_STEP(d.Run({act::WaitVisible(".m-xigua-upload .bg"), act::ScrollIntoView(kXiGuaSubmit), act::Click(kXiGuaSubmit)}),
           "点击发布失败");
  // The confirmation is optional too; when it does not show, the submit click was already enough.
  if (TRY_STEP(d.Shows(".m-content .content", ProbeWindow(2s)), "点击发布失败")) {
    TRY_STEP(d.Click(".m-content .content .m-button"), "点击发布失败");
  }
  // The create request leaves after the confirmation; the rewrite stays on until the
  // studio has moved on to the works list, so it cannot miss it.
  const auto published = HostOf(studio_) + "/content";
  // An address that cannot be read counts as "not yet", because stopOnError is left at false. The
  // time-out and an ended context therefore lead to the same message below.
  auto done = PollUntil(d, PageWaitLimit(60s), "发布完成", [&]() -> Result<bool> {
    auto location = TRY(d.GetLocation());
    return Contains(location, published);
  });
  if (!done) return Fail("等待完成超时.");
  return Ok();
}

Status XiGua::Release(mrc::ReleaseFile& file) {
  // Files that are not there would only show after minutes of waiting: say so first.
  TRY(RequireFile(file.Path, "视频文件不存在", "开始上传视频"));
  if (!file.Cover.empty()) {
    TRY(RequireFile(file.Cover, "封面文件不存在", "封面上传失败"));
  }
  auto& d = Driver();
  d.SetTimeout(60s);
  TRY(d.Navigate(studio_ + "/upload"));
  // A lapsed session lands on the welcome page, where no upload field would ever come.
  if (auto location = d.GetLocation(); location && onLanding(*location)) return Fail(mrc::ErrLoginInvalid);
  mrc::PageSleep(d.GetCtx(), 2s);
  skipUpgradeMask();

  TRY(uploadVideo(file.Path));
  // Brings the time-out back down from the upload's hour. The click gives the editor the focus,
  // which KeyEvent needs for the title.
  d.SetTimeout(20s);
  TRY_STEP(d.Run({act::Click(".DraftEditor-root"), act::KeyEvent(file.Title)}), "输入标题失败");
  pickTopics(file);
  TRY(setCover(file.Cover));
  TRY(markOwnWork());
  TRY(switchSyncOff());
  TRY(publish(file.CrontabAt));
  // The refresh navigates away from the studio, so it may only come after publish has seen the
  // works list. Its result is ignored: the video is already out.
  mrc::PageSleep(Driver().GetCtx(), 2s);
  (void)pullUserInfo();
  return Ok();
}

}  // namespace vorelink::media_release
