/*
 * Drives ZhiHu's creator pages in a Chrome browser to log a user in and to publish one video per
 * item. The constructor gives ChromeAdapter the login parameters and the profile parser; Release
 * then runs an item in page order, from the input check through upload, texts, topics, field,
 * cover and own-work mark to the publish click. The steps work on one open page through one
 * driver, so each relies on the state the step before it left behind. Upload, cover and publish
 * are judged by HTTP answers caught with ResponseSignal, and an error returned by a step ends the
 * item.
 */
#include "media_release/ZhiHu.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "browser_driver/Actions.h"
#include "config/Config.h"
#include "global/Strings.h"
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

// These selectors depend on the page's own placeholder texts and class names, so a change in
// ZhiHu's markup surfaces as a failing or timed-out step.
constexpr const char* kZhiHuTitle = "[placeholder=输入视频标题]";
constexpr const char* kZhiHuDesc = "[placeholder=填写视频简介，让更多人找到你的视频]";
constexpr const char* kZhiHuTagInput = ".TopicInputAlias-tagInput";
constexpr const char* kTagAutocomplete = ".TopicInputAlias-tagInput .TopicInputAlias-autocomplete";
constexpr const char* kTagAdded = ".TopicInputAlias-tagInput .Tag";
// Matches the pickers of both levels; setField counts the matches to learn whether the second
// picker has appeared.
constexpr const char* kFieldSelect = ".VideoUploadForm-select";
constexpr const char* kFieldFirst = ".VideoUploadForm-selectContainer .VideoUploadForm-select";
constexpr const char* kFieldOption = ".VideoUploadForm-selectList .Select-option";
constexpr const char* kCoverEdit = ".VideoUploadForm-imageEditButton";
constexpr const char* kCoverLocalTab = ".css-1a1xll6 .css-fmjg5z";
constexpr const char* kZhiHuCoverInput = ".css-3ukfny input[type=file]";
constexpr const char* kZhiHuCoverConfirm = ".css-1x91l81 .css-pobopc";
constexpr const char* kZhiHuSubmit = ".VideoUploadForm-buttonGroup .VideoUploadForm-submitButton";

LoginQrParams ZhiHuLogin(const std::string& origin) {
  LoginQrParams login;
  login.homeUrl = origin + "/creator";
  login.timeout = 60s;
  login.settle = 2s;
  login.whenSeen = LoginQrParams::WhenSeen::EmptyCode;
  // The sign-in address is captured by value because the callback outlives this function, while
  // origin may refer to a temporary. The robot check is tested first, so it ends the login with
  // its own message instead of passing as logged in or logged out.
  login.loggedOut = [signin = HostOf(origin) + "/signin"](bd::ChromeDriver& d) -> Result<bool> {
    auto location = TRY(d.GetLocation());
    // The platform suspects automation; only the user can clear that, by hand.
    if (Contains(location, "account/unhuman")) return Fail("知乎检测异常...");
    return Contains(location, signin);
  };
  login.attempts = 2;
  login.retryPause = 1s;
  // The picture is wrapped as a PNG data URL, so whoever receives the code can show it without
  // fetching anything.
  login.qrExtractor = [](bd::ChromeDriver& d) -> Result<mrc::Qrcode> {
    TRY(d.WaitVisible(".Qrcode-qrcode"));
    auto png = TRY(d.Screenshot(".Qrcode-qrcode"));
    mrc::Qrcode code;
    code.Img = fmt::format("data:image/png;base64,{}", global::Base64Encode(png));
    code.Type = mrc::QrcodeTypeBase64;
    return code;
  };
  return login;
}

std::string JoinCategory(const std::vector<std::string>& category) { return fmt::format("{}", fmt::join(category, ",")); }

// The words of one level of the field picker.
struct FieldLevel {
  // Put before the driver's error when the option list cannot be read.
  const char* nodesStep;
  const char* clickStep;
  // Start of the message for an empty list or an unknown name; the joined category is appended
  // directly, so the values passed end in a space.
  const char* invalid;
};

// Clicks the open list's option named `name` (the first option when `name` is empty).
Status PickFieldOption(bd::ChromeDriver& d, const std::string& name, const FieldLevel& level,
                       const std::vector<std::string>& category) {
  auto options = d.Nodes(kFieldOption, bd::ByQueryAll());
  if (!options) return Fail(Step(level.nodesStep, options.error()));
  if (options->empty()) return Fail(level.invalid + JoinCategory(category));
  bd::Node chosen = options->front();
  if (!name.empty()) {
    auto found = d.SearchNodeByText(kFieldOption, name, bd::TextMode::Trimmed);
    if (!found) {
      // Only "not found" means that the given category is wrong; any other search error is a
      // browser failure and is reported as one.
      if (found.error().Is(sErr::ErrNotFoundData)) return Fail(level.invalid + JoinCategory(category));
      return Fail(Step("获取节点错误", found.error()));
    }
    chosen = *found;
  }
  logs::PrintlnInfo("选择领域节点： ", name.empty() ? "(第一个)" : name);
  if (auto st = d.MouseClickNode(chosen); !st) return Fail(Step(level.clickStep, st.error()));
  return Ok();
}

}  // namespace

// The base class is built before origin_ exists, so the endpoint is read from the configuration
// again for each base argument. Slashes at the end are trimmed because paths starting with "/" are
// appended to it.
ZhiHu::ZhiHu(std::shared_ptr<bd::ChromeDriver> driver)
    : ChromeAdapter(std::move(driver),
                    {[] {
                      auto origin = TrimRightSlash(config::Endpoint("zhihu.creator"));
                      auto source = UserInfoFrom(HostOf(origin) + "/api/v4/me", &ZhiHu::ParseUserInfoBody);
                      // An address such as /api/v4/me/switches also contains the profile path
                      // /api/v4/me, so it is named here to keep it apart from the profile answer.
                      source.excludeParts = {"me/switches"};
                      return source;
                    }()},
                    ZhiHuLogin(TrimRightSlash(config::Endpoint("zhihu.creator")))),
      origin_(TrimRightSlash(config::Endpoint("zhihu.creator"))),
      imageHost_(HostOf(TrimRightSlash(config::Endpoint("zhihu.imageApi")))) {}

std::string ZhiHu::GetMediaType() const { return std::string(mrc::MediaTypeZhiHu); }

Result<std::unique_ptr<ZhiHu>> NewZhiHuChrome(std::shared_ptr<bd::ChromeDriver> driver) {
  return ChromeAdapter::NewAdapter<ZhiHu>(std::move(driver));
}

Result<std::unique_ptr<mrc::MediaReleasePlatform>> NewZhiHuPlatform(std::shared_ptr<bd::ChromeDriver> driver) {
  return NewPlatform<NewZhiHuChrome>(std::move(driver));
}

Result<std::unique_ptr<ZhiHu>> NewZhiHuChromeOptions(std::shared_ptr<bd::ChromeOptions> options) {
  return NewOnOptions<NewZhiHuChrome>(std::move(options));
}

Result<mrc::UserFields> ZhiHu::ParseUserInfoBody(const std::string& body) {
  auto me = JsonReader::Parse(body);
  mrc::UserFields fields;
  fields.UniqueID = me.Text("uid");
  fields.NickName = me.Text("name");
  fields.Avatar = me.Text("avatar_url_template");
  // Only the id is required; an empty name or avatar is accepted.
  if (fields.UniqueID.empty()) return Fail("invalid user info: " + body);
  return fields;
}

Status ZhiHu::CheckItem(const mrc::ReleaseFile& file) {
  // ZhiHu refuses a video without a topic; finding that out after the upload would only
  // waste the upload.
  bool anyTag = std::any_of(file.Tags.begin(), file.Tags.end(), [](const auto& t) { return !TrimSpace(t).empty(); });
  // Tags are trimmed before the test, so {"", "  "} counts as no topic, in line with setTopics,
  // which skips the same blanks.
  if (!anyTag) return Fail(Step("无效的话题标签", sErr::New("知乎视频至少需要一个话题标签")));
  // A missing cover would leave the cover dialog waiting until its time-out, after the upload.
  if (!file.Cover.empty()) {
    TRY(RequireFile(file.Cover, "封面文件不存在", "上传封面失败"));
  }
  return Ok();
}

Status ZhiHu::OpenVideoPage() { return Driver().Navigate(origin_ + "/creator/manage/creation/all"); }

Status ZhiHu::uploadVideo(const std::string& path) {
  auto& d = Driver();
  d.SetTimeout(PageWaitLimit(3600s));
  // Listening starts before the file is handed to the page, so a quick draft answer cannot be
  // missed.
  ResponseSignal drafted(d, {"api/v4/zvideos/drafts"}, [](const ResponseInfo& r) -> ResponseVerdict {
    if (r.status != 200) return sErr::New("ZhiHu. 视频上传失败");
    logs::PrintlnSuccess("ZhiHu. 视频上传成功");
    return SignalSuccess();
  });
  if (auto st = d.Run({act::SetUploadFiles("input[type=file]", {path})}); !st) {
    return Fail(Step("视频上传失败", st.error()));
  }
  // The wait has three outcomes: no verdict is a time-out, an empty verdict is success, and a
  // non-empty one is the error returned by the callback. The cover and publish steps read theirs
  // the same way.
  auto verdict = drafted.Wait(PageWaitLimit(3600s));
  if (!verdict) return Fail("视频上传超时");
  if (!verdict->Empty()) return Fail(Step("视频上传失败", *verdict));
  return Ok();
}

Status ZhiHu::setTitleDesc(const mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(20s);
  if (auto st = d.Focus(kZhiHuTitle); !st) return Fail(Step("输入视频标题失败", st.error()));
  mrc::PageSleep(d.GetCtx(), 3s);
  // The title box is emptied first so that the typed title does not mix with text already in it.
  if (auto st = EraseByBackspace(d, kZhiHuTitle); !st) return Fail(Step("输入视频标题失败", st.error()));
  mrc::PageSleep(d.GetCtx(), 2s);
  if (auto st = d.Run({act::SendKeys(kZhiHuTitle, file.Title), act::SendKeys(kZhiHuDesc, file.Desc)}); !st) {
    return Fail(Step("输入视频标题/简介失败", st.error()));
  }
  return Ok();
}

Status ZhiHu::setTopics(mrc::ReleaseFile& file) {
  auto& d = Driver();
  mrc::PageSleep(d.GetCtx(), 2s);
  for (const auto& raw : file.Tags) {
    auto tag = TrimSpace(raw);
    if (tag.empty()) continue;
    // Only tags entered without an error are counted, so a failed one does not use up a place.
    // Starting from zero with eight tags of which the second fails, tags 1 and 3 to 7 are entered
    // and the loop stops at the eighth.
    if (file.TagsTopicsReal >= ZhiHu::kMaxTopics) break;
    logs::PrintlnInfo("ZhiHu", "输入标签", tag);
    // KeyEvent types into whatever has the focus, so the click on the input must come first. The
    // pause before Enter gives the suggestions for the typed text time to load.
    auto st = d.Run({
        act::ScrollIntoView(kZhiHuTagInput),
        act::Click(kZhiHuTagInput),
        act::WaitVisible(kTagAutocomplete),
        act::KeyEvent(tag),
        PageSleepAction(2s),
        act::KeyEvent(bd::keys::Enter),
        PageSleepAction(1s),
    });
    if (!st) {
      logs::PrintErr("ZhiHu", "输入标签", tag, "错误：", st.error());
      continue;
    }
    logs::PrintlnSuccess("ZhiHu", "输入标签", tag, "成功");
    ++file.TagsTopicsReal;
  }
  d.SetTimeout(3s);
  // Single failures above are only logged, so the page itself decides here: without one visible
  // added topic the item fails.
  if (!d.WaitVisible(kTagAdded)) return Fail("无效的话题标签");
  return Ok();
}

Status ZhiHu::setField(mrc::ReleaseFile& file) {
  auto& d = Driver();
  if (auto st = d.Run({act::WaitVisible(kFieldFirst), act::ScrollIntoView(kFieldFirst), act::Click(kFieldFirst)}); !st) {
    return Fail(Step("点击领域错误", st.error()));
  }
  // Both levels are indexed right below, so this call must leave two entries. With only the first
  // level given, the second is blank and PickFieldOption takes the first option of its list.
  file.FullCategory(2, "");
  for (std::size_t k = 0; k < 2; ++k) file.Category[k] = TrimSpace(file.Category[k]);

  TRY(PickFieldOption(d, file.Category[0], {"获取领域节点错误", "选择领域节点", "无效的一级领域 "}, file.Category));

  // The second picker depends on the first choice, so the page gets time to add it before the
  // pickers are counted.
  mrc::PageSleep(d.GetCtx(), 2s);
  std::size_t selects = 0;
  auto counted = d.Evaluate(fmt::format("document.querySelectorAll({}).length", JsString(kFieldSelect)),
                            &selects);
  if (!counted) return Fail(Step("关联二级领域错误-(1)", counted.error()));
  // Exactly two pickers are expected; with any other number, index 1 below might not be the second
  // level. The index counts from zero.
  if (selects != 2) return Fail(Step("关联二级领域错误-(1)", sErr::NewFmt("领域选择框有 {} 个", selects)));
  if (auto st = d.Run({act::ClickNth(kFieldSelect, 1)}); !st) return Fail(Step("关联二级领域错误-(2)", st.error()));
  // This read serves the log line and its own error text; PickFieldOption reads the list again.
  auto options = d.Nodes(kFieldOption, bd::ByQueryAll());
  if (!options) return Fail(Step("关联二级领域错误-(3)", options.error()));
  logs::PrintlnInfo("获取到二级分区节点：", options->size());
  return PickFieldOption(d, file.Category[1], {"关联二级领域错误-(3)", "点击领域错误", "无效的二级领域 "}, file.Category);
}

Status ZhiHu::setCover(const std::string& cover) {
  auto& d = Driver();
  d.SetTimeout(PageWaitLimit(300s));
  // The image service answers twice for one cover; each answer is one signal.
  ResponseSignal answered(d, {imageHost_ + "/images/"}, [](const ResponseInfo& r) -> ResponseVerdict {
    if (r.status != 200) return sErr::New("ZhiHu.  封面上传失败");
    logs::PrintlnSuccess("ZhiHu. 封面上传成功");
    return SignalSuccess();
  });
  // The file input belongs to the dialog's local-upload tab, so the dialog is opened and the tab
  // chosen before the file is set. Confirm is clicked only once the page has enabled it.
  auto st = d.Run({
      act::WaitVisible(kCoverEdit),
      act::Click(kCoverEdit),
      act::Click(kCoverLocalTab),
      act::SetUploadFiles(kZhiHuCoverInput, {cover}),
      PageSleepAction(5s),
      act::WaitEnabled(kZhiHuCoverConfirm),
      act::Click(kZhiHuCoverConfirm),
      PageSleepAction(2s),
  });
  if (!st) return Fail(Step("上传封面失败", st.error()));
  // Each pass has its own time limit, so the step can take up to two full waits.
  for (int answer = 0; answer < 2; ++answer) {
    // Both answers are bounded: a service that never answers must not hold the task.
    auto verdict = answered.Wait(PageWaitLimit(300s));
    if (!verdict) return Fail("封面上传超时");
    // A failed first answer is a failed cover too, even when the second one succeeds.
    if (!verdict->Empty()) return Fail(Step("封面上传失败", *verdict));
  }
  return Ok();
}

Status ZhiHu::publish() {
  auto& d = Driver();
  d.SetTimeout(10s);
  mrc::PageSleep(d.GetCtx(), 3s);
  logs::PrintlnSuccess("点击发布..");
  // Registered before the click: an answer that arrives while the click is still being
  // delivered would otherwise be missed, failing a published item (and publishing it
  // again on a retry).
  ResponseSignal published(d, {"/api/v4/content/publish"}, [](const ResponseInfo& r) -> ResponseVerdict {
    // Status 200 alone is not success: the body's code must also read as "0", otherwise the
    // service's message becomes the error.
    if (r.status != 200) return sErr::NewFmt("http code: {}", r.status);
    auto body = r.body();
    if (!body) return body.error();
    logs::PrintlnInfo("ZhiHu publish", *body);
    auto answer = JsonReader::Parse(*body);
    if (answer.Text("code") == "0") return SignalSuccess();
    return sErr::New("未解析到正确的code: " + answer.Text("message"));
  });
  if (auto st = d.Run({act::ScrollIntoView(kZhiHuSubmit), act::Click(kZhiHuSubmit)}); !st) return st;
  logs::PrintlnInfo("点击发布完成");
  auto verdict = published.Wait(PageWaitLimit(60s));
  if (!verdict) return Fail(Step("视频发布错误", sErr::New("ListenRespReturnChan timeout.")));
  if (!verdict->Empty()) return Fail(Step("视频发布错误", *verdict));
  logs::PrintlnSuccess("收到知乎发布成功请求");
  mrc::PageSleep(d.GetCtx(), 5s);
  return Ok();
}

Status ZhiHu::Release(mrc::ReleaseFile& file) {
  // Runs before the browser is touched, so a bad item costs no navigation or upload.
  TRY(CheckItem(file));
  auto& d = Driver();
  if (auto st = d.Navigate(origin_ + "/zvideo/upload-video"); !st) return st;
  TRY(uploadVideo(file.Path));
  TRY(setTitleDesc(file));
  TRY(setTopics(file));
  // Field and cover are optional; an empty value skips the step and leaves the page as it is.
  if (!file.Category.empty()) TRY(setField(file));
  if (!file.Cover.empty()) TRY(setCover(file.Cover));
  mrc::PageSleep(d.GetCtx(), 2s);
  // The own-work mark is not optional: if it cannot be clicked, the item fails before anything is
  // published.
  if (auto st = d.Run({act::WaitVisible(".RadioButton"), act::ScrollIntoView(".RadioButton"), act::Click(".RadioButton")});
      !st) {
    return Fail(Step("设置原创失败", st.error()));
  }
  return publish();
}

}  // namespace vorelink::media_release
