#include "media_release/AcFun.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "browser_driver/Actions.h"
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
using sErr::Status;
using sErr::Step;

namespace {

constexpr const char* kPersonalInfo = "rest/pc-direct/user/personalBasicInfo";
constexpr const char* kAcFunUploadFinish = "video/api/uploadFinish";
constexpr const char* kScreenshotList = "video/api/getScreenshotList";
constexpr const char* kAcFunQrImage = "#code img";
constexpr const char* kVideoInput = ".el-upload input[type='file']";
constexpr const char* kAcFunTitle = ".video-select-title .ivu-input";
constexpr const char* kContentType = ".video-info-container .ivu-radio-group-default .ivu-radio-input";
constexpr const char* kAcFunTagInput = ".video-input-box-val";
constexpr const char* kCascaderInput = ".el-input__inner";
constexpr const char* kCascaderMenu = ".el-cascader-menu";
constexpr const char* kAcFunFirstLevel = ".el-cascader-menu .el-cascader-node";
constexpr const char* kCascaderNode = ".el-cascader-node";
constexpr const char* kAcFunDesc = "[placeholder='辛苦UP主的制作，请UP主为观众们介绍下内容吧～']";
constexpr const char* kCoverTool = ".video-cover-tool";
constexpr const char* kAcFunCoverInput = ".video-cover-tool input[type='file']";
constexpr const char* kAcFunCoverConfirm = "[data-v-96c47746] .ivu-modal-content .ivu-btn-primary";
constexpr const char* kFrameItem = "[data-v-96c47746] .video-cover-list-item";
constexpr const char* kFrameConfirm = "[data-v-96c47746] .ivu-btn-primary";
constexpr const char* kCoverImage = "[data-v-96c47746].videoCoverImage";
constexpr const char* kSubmitBox = ".video-submit-container";
constexpr const char* kAcFunSubmit = ".video-submit-container button";
constexpr const char* kDone = ".success-container";

LoginQrParams AcFunLogin(const std::string& member, const std::string& loginMark) {
  LoginQrParams login;
  login.homeUrl = member + "/";
  login.timeout = 60s;
  login.settle = 1s;
  login.attempts = 2;
  login.retryPause = 1s;
  login.loggedOut = [loginMark](bd::ChromeDriver& d) -> Result<bool> {
    auto location = d.GetLocation();
    if (!location) {
      logs::PrintlnInfo("跳出");
      return Fail(location.error());
    }
    if (!Contains(*location, loginMark)) {
      logs::PrintlnInfo("登录完成");
      return false;
    }
    logs::PrintlnInfo("没有登录，跳转");
    return true;
  };
  login.qrExtractor = [](bd::ChromeDriver& d) -> Result<mrc::Qrcode> {
    mrc::PageSleep(d.GetCtx(), 2s);
    // The login page draws the code after its own request; an empty image is no code to
    // show, so the address is awaited briefly instead of handed out blank.
    std::string src;
    TRY(PollUntil(d, PageWaitLimit(10s), "二维码", [&]() -> Result<bool> {
      src = TRY(d.GetAttribute(kAcFunQrImage, "src"));
      return !src.empty();
    }, true));
    mrc::Qrcode code;
    code.Img = src;
    code.Type = mrc::QrcodeTypeBase64;
    logs::PrintlnInfo("加载二维码");
    return code;
  };
  return login;
}

// The trimmed texts of the nodes an in-page expression lists, in page order.
Result<std::vector<std::string>> NodeTexts(bd::ChromeDriver& d, const std::string& listExpression) {
  std::vector<std::string> texts;
  TRY(d.Evaluate(fmt::format("Array.from({}).map(n => n.textContent.trim())", listExpression), &texts));
  return texts;
}

// Mouse-clicks the first node whose text `matches`; false when none does. `nodes` and
// `texts` list the same nodes in page order.
Result<bool> ClickFirstMatch(bd::ChromeDriver& d, const std::vector<bd::Node>& nodes,
                             const std::vector<std::string>& texts,
                             const std::function<bool(const std::string&)>& matches) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!matches(texts[i])) continue;
    logs::PrintlnInfo("点击分区： " + texts[i]);
    // The menu changed between the two readings: the node is no longer there to click.
    if (i >= nodes.size()) return Fail(Step("点击分区错误", sErr::New("分区节点已变化")));
    TRY_STEP(d.MouseClickNode(nodes[i]), "点击分区错误");
    return true;
  }
  return false;
}

}  // namespace

AcFun::AcFun(std::shared_ptr<bd::ChromeDriver> driver)
    : ChromeAdapter(std::move(driver), {UserInfoFrom(kPersonalInfo, &AcFun::ParseUserInfoBody)},
                    AcFunLogin(TrimRightSlash(config::Endpoint("acfun.member")),
                               HostOf(config::Endpoint("acfun.site")) + "/login")),
      member_(TrimRightSlash(config::Endpoint("acfun.member"))),
      loginMark_(HostOf(config::Endpoint("acfun.site")) + "/login"),
      coverMark_(HostOf(config::Endpoint("acfun.member")) + "/common/api/getUrlAfterUpload") {}

std::string AcFun::GetMediaType() const { return std::string(mrc::MediaTypeAcFun); }

Result<std::unique_ptr<AcFun>> NewAcFunChrome(std::shared_ptr<bd::ChromeDriver> driver) {
  return ChromeAdapter::NewAdapter<AcFun>(std::move(driver));
}

Result<std::unique_ptr<AcFun>> NewAcFunChromeOptions(std::shared_ptr<bd::ChromeOptions> options) {
  return NewOnOptions<NewAcFunChrome>(std::move(options));
}

Result<std::unique_ptr<mrc::MediaReleasePlatform>> NewAcFunPlatform(std::shared_ptr<bd::ChromeDriver> driver) {
  return NewPlatform<NewAcFunChrome>(std::move(driver));
}

Result<mrc::UserFields> AcFun::ParseUserInfoBody(const std::string& body) {
  auto info = JsonReader::Parse(body).At("info");
  mrc::UserFields fields;
  fields.Avatar = info.Text("headUrl");
  if (fields.Avatar.starts_with("http:")) fields.Avatar = "https:" + fields.Avatar.substr(5);
  fields.NickName = info.Text("userName");
  fields.UniqueID = info.Text("userId");
  if (fields.UniqueID.empty()) return Fail("invalid user info");
  if (fields.NickName.empty()) fields.NickName = fmt::format("AC娘的第{}位粉丝", fields.UniqueID);
  return fields;
}

Status AcFun::OpenVideoPage() { return Driver().Navigate(member_ + "/video-history"); }

// ---------------------------------------------------------------- publishing

Status AcFun::uploadVideo(const mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(PageWaitLimit(3600s));
  // Listening starts before the file is given. With a cover of its own the item is ready
  // once the upload is finished; without one it must wait for the frames to choose from.
  const bool ownCover = !file.Cover.empty();
  ResponseSignal uploaded(d, {ownCover ? kAcFunUploadFinish : kScreenshotList}, [ownCover](const ResponseInfo& r) -> ResponseVerdict {
    if (r.status != 200) return sErr::New("AcFun. 视频上传失败");
    if (!ownCover) {
      auto body = r.body();
      if (!body) return SignalIgnore();
      // Only the member's presence counts: an empty list still means the frames are known.
      auto json = global::ParseBoundedJson(*body);
      if (!json.is_object() || !json.contains("screenshotList")) return SignalIgnore();
    }
    logs::PrintlnSuccess("AcFun. 视频上传成功");
    return SignalSuccess();
  });
  TRY_STEP(d.SetUploadFiles(kVideoInput, {file.Path}), "等待视频就绪失败");
  auto verdict = uploaded.Wait(PageWaitLimit(3600s));
  if (!verdict) return Fail("视频上传超时");
  if (!verdict->Empty()) return Fail(Step("视频上传失败", *verdict));
  return Ok();
}

Status AcFun::inputTitle(const std::string& title) {
  auto& d = Driver();
  d.SetTimeout(20s);
  TRY_STEP(d.Focus(kAcFunTitle), "输入标题失败");
  // The form fills in the file name; it empties one key at a time.
  std::string prefilled;
  if (!d.GetValue(kAcFunTitle, &prefilled)) prefilled.clear();
  TRY_STEP(EraseByBackspace(d, kAcFunTitle, CharCount(prefilled)), "输入标题失败");
  TRY_STEP(d.SendKeys(kAcFunTitle, title), "输入标题失败");
  return Ok();
}

Status AcFun::inputTags(const std::vector<std::string>& tags) {
  auto& d = Driver();
  d.ScrollIntoView(kAcFunTagInput);
  TRY(d.Click(kAcFunTagInput));
  int typed = 0;
  std::vector<std::string> dropped;
  for (const auto& raw : tags) {
    auto tag = TrimSpace(raw);
    if (tag.empty()) continue;
    if (typed == kMaxTags) {
      dropped.push_back(tag);
      continue;
    }
    logs::PrintlnInfo("输入标签：", tag);
    TRY_STEP(d.SendKeys(kAcFunTagInput, tag + "\r"), "输入标签错误: " + tag);
    mrc::PageSleep(d.GetCtx(), 1s);
    ++typed;
  }
  // The site takes six; the user should hear which ones were left out.
  if (!dropped.empty()) logs::PrintlnWarning(fmt::format("AcFun 最多{}个标签，未输入：{}", kMaxTags, fmt::join(dropped, ",")));
  return Ok();
}

Status AcFun::selectPartition(std::vector<std::string>& category) {
  auto& d = Driver();
  d.ScrollIntoView(kCascaderInput);
  logs::PrintlnInfo("点击分区");
  d.Click(kCascaderInput);
  mrc::PageSleep(d.GetCtx(), 2s);
  logs::PrintlnInfo("关联分区");
  while (category.size() < 2) category.emplace_back();
  category[0] = TrimSpace(category[0]);
  category[1] = TrimSpace(category[1]);
  const auto wanted = fmt::format("{}", fmt::join(category, ","));

  auto firstNodes = TRY_STEP(d.Nodes(kAcFunFirstLevel, bd::ByQueryAll()), "关联分区错误");
  logs::PrintlnInfo("获取到节点：", firstNodes.size());
  auto firstTexts =
      TRY_STEP(NodeTexts(d, fmt::format("document.querySelectorAll({})", JsString(kAcFunFirstLevel))), "获取节点错误");
  const auto& first = category[0];
  auto clicked = TRY(ClickFirstMatch(d, firstNodes, firstTexts, [&](const std::string& t) {
    return first.empty() || t == first;
  }));
  if (!clicked) return Fail("无效的一级分区 " + wanted);

  mrc::PageSleep(d.GetCtx(), 2s);
  // The second menu is drawn after the click; a slow page gets a little longer before
  // a partition without one is reported.
  PollUntil(d, 2s, "二级分区", [&]() -> Result<bool> {
    int count = 0;
    TRY(d.Evaluate(fmt::format("document.querySelectorAll({}).length", JsString(kCascaderMenu)), &count));
    return count >= 2;
  });
  auto menus = d.Nodes(kCascaderMenu, bd::ByQueryAll());
  if (!menus) return Fail(Step("关联二级分区错误-(1)", menus.error()));
  if (menus->size() != 2) return Fail("关联二级分区错误-(1)");
  auto inSecond = bd::ByQueryAll();
  inSecond.fromNodeID = (*menus)[1].NodeID;
  auto secondNodes = TRY_STEP(d.Nodes(kCascaderNode, inSecond), "关联二级分区错误");
  logs::PrintlnInfo("获取到二级分区节点：", secondNodes.size());
  auto secondTexts = TRY_STEP(NodeTexts(d, fmt::format("document.querySelectorAll({})[1].querySelectorAll({})",
                                                       JsString(kCascaderMenu), JsString(kCascaderNode))),
                              "获取节点错误");
  const auto& second = category[1];
  clicked = TRY(ClickFirstMatch(d, secondNodes, secondTexts, [&](const std::string& t) {
    // "日常" picks "日常 (生活记录)" but not "日常生活": the blank ends the name.
    return second.empty() || t == second || t.starts_with(second + " ");
  }));
  if (!clicked) return Fail("无效的二级分区 " + wanted);
  return Ok();
}

Status AcFun::uploadCover(const std::string& cover) {
  auto& d = Driver();
  d.SetTimeout(PageWaitLimit(300s));
  // Registered before the cover is given: the page uploads it as soon as it is confirmed.
  ResponseSignal covered(d, {coverMark_}, [](const ResponseInfo& r) -> ResponseVerdict {
    if (r.status != 200) return sErr::New("AcFun.  封面上传失败");
    logs::PrintlnSuccess("AcFun. 封面上传成功");
    return SignalSuccess();
  });
  d.SetTimeout(180s);
  TRY_STEP(d.Run({act::ScrollIntoView(kCoverTool), act::WaitReady(kAcFunCoverInput), act::SetUploadFiles(kAcFunCoverInput, {cover}),
                  PageSleepAction(5s), act::WaitReady(kAcFunCoverConfirm), act::Click(kAcFunCoverConfirm)}),
           "封面上传失败");
  auto verdict = covered.Wait(PageWaitLimit(300s));
  if (!verdict) return Fail("视频上传超时");
  if (!verdict->Empty()) return Fail(Step("封面上传失败", *verdict));
  logs::PrintlnInfo("上传封面完成");
  mrc::PageSleep(d.GetCtx(), 5s);
  return Ok();
}

Status AcFun::firstFrameCover() {
  auto& d = Driver();
  TRY_STEP(d.Run({act::WaitVisible(kFrameItem), act::Click(kFrameItem), PageSleepAction(2s), act::WaitVisible(kFrameConfirm),
                  act::Click(kFrameConfirm), act::WaitVisible(kCoverImage)}),
           "选择默认封面失败");
  logs::PrintlnInfo("选择默认封面完成");
  return Ok();
}

Status AcFun::publish() {
  auto& d = Driver();
  d.SetTimeout(5s);
  TRY_STEP(d.Run({act::WaitVisible(kSubmitBox), act::ScrollIntoView(kSubmitBox), PageSleepAction(2s), act::WaitReady(kAcFunSubmit),
                  act::Click(kAcFunSubmit)}),
           "点击发布按钮失败");
  d.SetTimeout(PageWaitLimit(60s));
  TRY_STEP(d.WaitVisible(kDone), "等待完成超时");
  return Ok();
}

Status AcFun::Release(mrc::ReleaseFile& file) {
  // Files the page cannot receive would only show as a time-out after the upload (an hour
  // for the video, five minutes for the cover): say so before anything is sent.
  TRY(RequireFile(file.Path, "视频文件不存在", "等待视频就绪失败"));
  if (!file.Cover.empty()) {
    TRY(RequireFile(file.Cover, "封面文件不存在", "封面上传失败"));
  }
  auto& d = Driver();
  TRY(d.Navigate(member_ + "/"));
  // A lost session lands on the main site's login page, where the upload input would be
  // awaited for an hour; it is the login that failed.
  if (auto location = d.GetLocation(); location && Contains(*location, loginMark_)) return Fail(mrc::ErrLoginInvalid);

  TRY(uploadVideo(file));
  TRY(inputTitle(file.Title));

  mrc::PageSleep(d.GetCtx(), 2s);
  logs::PrintlnInfo("选择类型开始");
  TRY(d.Click(kContentType));

  TRY(inputTags(file.Tags));
  TRY(selectPartition(file.Category));

  bd::Tasks desc = {act::ScrollIntoView(kAcFunDesc)};
  if (!file.Desc.empty()) desc.push_back(act::SendKeys(kAcFunDesc, file.Desc));
  TRY_STEP(d.Run(desc), "输入内容失败");

  if (!file.Cover.empty()) {
    TRY(uploadCover(file.Cover));
  } else {
    TRY(firstFrameCover());
  }
  return publish();
}

}  // namespace vorelink::media_release
