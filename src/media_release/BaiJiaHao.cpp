/*
 * Publishes one video per item by driving the BaiJiaHao creator pages in a browser. For login it
 * only supplies parameters and an answer parser to ChromeAdapter; for publishing, Release calls
 * the step methods in the order the edit page needs and stops at the first one that returns an
 * error. The steps share one driver, and its time-out is shared state too: a step that sets none
 * works under the value left by the step before. Upload and publish are judged by network answers,
 * so their listeners are set up before the action that causes the answer.
 */
#include "media_release/BaiJiaHao.h"

#include <fmt/format.h>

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
using sErr::SErr;
using sErr::Status;
using sErr::Step;

namespace {

constexpr const char* kAppInfo = "/builder/app/appinfo";
constexpr const char* kBaiJiaHaoLanding = "/builder/theme/bjh/login";
constexpr const char* kProcess = "pcui/video/process";
constexpr const char* kGeneratedCover = ".cheetah-ui-pro-base-image .cheetah-ui-pro-base-image-scale-to-fill";
constexpr const char* kConfirm = ".cheetah-modal-footer .cheetah-btn-primary";

// Whether the session is logged out is decided from the address the browser ends up on, not from
// page content. Both lambdas get the driver as an argument and capture nothing from this function,
// so the returned parameters may outlive the call.
LoginQrParams BaiJiaHaoLogin(const std::string& origin) {
  LoginQrParams login;
  login.homeUrl = origin + "/builder/rc/home";
  login.timeout = 60s;
  login.settle = 1s;
  login.loggedOut = [](bd::ChromeDriver& d) -> Result<bool> {
    auto location = TRY(d.GetLocation());
    return Contains(location, kBaiJiaHaoLanding);
  };
  login.attempts = 2;
  login.retryPause = 1s;
  login.qrExtractor = [](bd::ChromeDriver& d) -> Result<mrc::Qrcode> {
    TRY(d.Run({act::WaitVisible(".btnlogin--bI826"), act::Click(".btnlogin--bI826")}));
    mrc::PageSleep(d.GetCtx(), 2s);
    // The passport may fill the image in after the pause; wait for the address briefly.
    std::string src;
    // The lambda writes src by reference, so the address that ended the polling is the one stored
    // in the code below. An empty address means another try.
    TRY(PollUntil(d, 10s, "二维码", [&]() -> Result<bool> {
      src = TRY(d.GetAttribute(".tang-pass-qrcode-img", "src"));
      return !src.empty();
    }, true));
    mrc::Qrcode code;
    code.Img = src;
    code.Type = mrc::QrcodeTypeUrl;
    return code;
  };
  return login;
}

// Marks every node of `selector` with data-vl-<name>="<index>" so that one of them can be
// addressed by a plain selector; returns how many there are.
Result<int> MarkNodes(bd::ChromeDriver& d, const std::string& selector, const std::string& name) {
  int count = 0;
  // The selector becomes a quoted script string through JsString, but the name goes in as it is
  // and must be a plain attribute-name part. Three matches get the marks 0, 1 and 2 in document
  // order and the result is 3. Marking again overwrites the marks of nodes that match now; a node
  // that no longer matches keeps its old one.
  auto script = fmt::format(
      "(() => {{ const n = document.querySelectorAll({}); n.forEach((e, i) => e.setAttribute('data-vl-{}', String(i)));"
      " return n.length; }})()",
      JsString(selector), name);
  TRY(d.Evaluate(script, &count));
  return count;
}

// Builds the selector for one node marked by MarkNodes, which must have run with the same name:
// Marked("slot", 0) gives [data-vl-slot="0"].
std::string Marked(const std::string& name, int index) { return fmt::format("[data-vl-{}=\"{}\"]", name, index); }

}  // namespace

// The endpoint is read again for origin_ because the base is constructed before the members. The
// trailing slash is cut since the paths appended later start with one.
BaiJiaHao::BaiJiaHao(std::shared_ptr<bd::ChromeDriver> driver)
    : ChromeAdapter(std::move(driver), {UserInfoFrom(kAppInfo, &BaiJiaHao::ParseUserInfoBody)},
                    BaiJiaHaoLogin(TrimRightSlash(config::Endpoint("baijiahao.creator")))),
      origin_(TrimRightSlash(config::Endpoint("baijiahao.creator"))) {}

std::string BaiJiaHao::GetMediaType() const { return std::string(mrc::MediaTypeBaiJiaHao); }

Result<std::unique_ptr<BaiJiaHao>> NewBaiJiaHaoChrome(std::shared_ptr<bd::ChromeDriver> driver) {
  // The constructor is private; ChromeAdapter can call it because the class names it as a friend.
  return ChromeAdapter::NewAdapter<BaiJiaHao>(std::move(driver));
}

Result<std::unique_ptr<mrc::MediaReleasePlatform>> NewBaiJiaHaoPlatform(std::shared_ptr<bd::ChromeDriver> driver) {
  return NewPlatform<NewBaiJiaHaoChrome>(std::move(driver));
}

Result<std::unique_ptr<BaiJiaHao>> NewBaiJiaHaoChromeOptions(std::shared_ptr<bd::ChromeOptions> options) {
  return NewOnOptions<NewBaiJiaHaoChrome>(std::move(options));
}

Result<mrc::UserFields> BaiJiaHao::ParseUserInfoBody(const std::string& body) {
  auto user = JsonReader::Parse(body).At("data.user");
  mrc::UserFields fields;
  fields.Avatar = user.Text("avatar");
  if (fields.Avatar.starts_with("http:")) fields.Avatar = "https:" + fields.Avatar.substr(5);
  fields.NickName = user.Text("name");
  fields.UniqueID = user.Text("userid");
  // Only the id is required; an empty name or avatar is passed on as it is.
  if (fields.UniqueID.empty()) return Fail("invalid user info");
  return fields;
}

Status BaiJiaHao::OpenVideoPage() { return Driver().Navigate(origin_ + "/builder/rc/content"); }

Status BaiJiaHao::uploadVideo(const std::string& path) {
  auto& d = Driver();
  d.SetTimeout(PageWaitLimit(3600s));
  // Listening starts before the file is given, so a quick processing answer is not missed.
  ResponseSignal processed(d, {kProcess}, [](const ResponseInfo& r) -> ResponseVerdict {
    if (r.status != 200) return sErr::New("BaiJiaHao. 视频上传失败");
    auto body = r.body();
    // An unreadable body tells nothing about the outcome, so the wait goes on. If no later answer
    // settles it, the time-out below reports the failure.
    if (!body) return SignalIgnore();
    auto msg = JsonReader::Parse(*body).Text("errmsg");
    if (msg == "success") return SignalSuccess();
    return sErr::New("视频上传请求失败：" + msg);
  });
  mrc::PageSleep(d.GetCtx(), 2s);
  const std::string input = ".video-wrap input[type='file']";
  if (auto st = d.Run({act::ScrollIntoView(input), act::SetUploadFiles(input, {path})}); !st) {
    return Fail(Step("等待视频就绪失败", st.error()));
  }
  // There are three outcomes: no verdict means the time ran out, an empty error means success, and
  // a filled error carries the reason from the listener.
  auto verdict = processed.Wait(PageWaitLimit(3600s));
  if (!verdict) return Fail("视频上传超时");
  if (!verdict->Empty()) return Fail(Step("视频上传失败", *verdict));
  logs::PrintlnSuccess("视频上传完成..");
  return Ok();
}

Status BaiJiaHao::setCovers(const std::string& cover) {
  auto& d = Driver();
  // Without a cover the one generated by the page is kept. The step then just waits for it to
  // show, under the time-out Release set before the call.
  if (cover.empty()) {
    if (auto st = d.WaitVisible(kGeneratedCover); !st) return Fail(Step("获取AI封面自动加载失败", st.error()));
    return Ok();
  }
  d.SetTimeout(PageWaitLimit(300s));
  // A missing file would otherwise leave a slot dialog open until the time-out.
  TRY(RequireFile(cover, "封面文件不存在", "封面上传失败"));
  // The marks give each slot its own selector prefix, so the selectors in the loop do not hit a
  // neighbouring slot. With no slots the loop does not run and the step succeeds.
  auto slots = MarkNodes(d, ".coverUploaderView", "slot");
  if (!slots) return Fail(Step("获取封面节点错误", slots.error()));
  logs::PrintlnInfo("获取封面节点, ", *slots);
  for (int k = 0; k < *slots; ++k) {
    logs::PrintlnInfo(fmt::format("开始上传第{}张封面", k + 1));
    const std::string slot = Marked("slot", k) + " ";
    // The index starts at 0 here although the log counts from 1: the first slot looks for
    // #rc-tabs-0-tab-choose. The tab ids are therefore expected to follow the slot order.
    const std::string tab = fmt::format("#rc-tabs-{}-tab-choose", k);
    auto st = d.Run({
        act::WaitVisible(slot + kGeneratedCover),
        act::Click(slot + ".cover"),
        PageSleepAction(1s),
        [&d, slot](bd::Page&, const global::Context&) -> Status {
          if (auto s = d.WaitVisible(slot + ".action"); !s) return Fail(Step("WaitVisible .action  err", s.error()));
          return Ok();
        },
        act::Click(slot + ".action:nth-of-type(2)"),
        PageSleepAction(4s),
        act::WaitVisible(tab),
        act::Click(tab),
        act::WaitVisible(".cheetah-upload"),
        act::SetUploadFiles(".cheetah-upload input[type=file]", {cover}),
        PageSleepAction(5s),
        act::WaitEnabled(kConfirm),
        [&d, k](bd::Page&, const global::Context&) -> Status {
          // The buttons are marked afresh for each slot, because the set on the page can differ
          // from the previous round. The first slot presses the button with index 0; a later one
          // requires exactly two matches and presses index 1.
          auto buttons = MarkNodes(d, kConfirm, "confirm");
          if (!buttons) return Fail(buttons.error());
          if (k == 0) return d.Click(Marked("confirm", 0));
          if (*buttons != 2) return Fail("获取第二个确认封面按钮错误 not found");
          auto nodes = d.Nodes(Marked("confirm", 1));
          if (!nodes || nodes->empty()) return Fail("获取第二个确认封面按钮错误 not found");
          return d.MouseClickNode(nodes->front());
        },
        [&d, tab](bd::Page&, const global::Context&) -> Status { return d.WaitNotPresent(tab); },
        PageSleepAction(2s),
    });
    if (!st) return Fail(Step("封面上传失败", st.error()));
    logs::PrintlnSuccess(fmt::format("成功上传第{}张封面", k + 1));
  }
  return Ok();
}

Status BaiJiaHao::setTopic(const mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(2s);
  mrc::PageSleep(d.GetCtx(), 2s);
  // front() needs a non-empty list, which Release checks before the call. Just the first tag
  // becomes a topic, and a blank one fails the item instead of being skipped.
  auto tag = TrimSpace(file.Tags.front());
  if (tag.empty()) return Fail("空标签.");
  logs::PrintlnInfo("输入标签：", tag);
  const std::string input = ".edit-video-topic-input";
  if (auto st = d.Run({act::SendKeys(input, "#" + tag), act::Click(input)}); !st) {
    return Fail(fmt::format("{}, 输入标签 {}错误:{}", "BaiJiaHao", tag, st.error().Error()));
  }
  mrc::PageSleep(d.GetCtx(), 3s);
  d.SetTimeout(4s);
  if (auto st = d.WaitReady(".topic-modal-content .topic-list"); !st) return Fail(Step(tag + " 话题选择超时", st.error()));
  auto items = d.Nodes(".topic-modal-content .topic-list .topic-item-wrap .topic-item .topic-text");
  // The first suggestion is taken without comparing its text with the tag. A list that appears but
  // holds no items is accepted, and the item goes on without a topic.
  if (items && !items->empty()) {
    if (auto st = d.MouseClickNode(items->front()); !st) return Fail(Step(tag + " 点击话题错误", st.error()));
  }
  return Ok();
}

// Picks one entry in one cascader column, where level counts from 0. The columns are marked again
// on each call because a pick in one column can change those after it.
Status BaiJiaHao::selectCategory(const std::string& raw, int level) {
  auto& d = Driver();
  auto name = TrimSpace(raw);
  auto columns = MarkNodes(d, ".cheetah-cascader-menu", "column");
  if (!columns) return Fail(columns.error());
  // Level 1 needs at least two columns, so a second column that has not opened is reported here.
  if (*columns < level + 1) return Fail(fmt::format("未找到分类{}", level));
  auto count = MarkNodes(d, Marked("column", level) + " .cheetah-cascader-menu-item", "item");
  if (!count) return Fail(count.error());
  if (*count == 0) return Fail(fmt::format("{}级分类下无节点", level));
  // An empty name picks nothing, but it passes only once the column is known to exist and to hold
  // items.
  if (name.empty()) return Ok();
  auto st = PickByText(d, Marked("column", level) + " .cheetah-cascader-menu-item", name);
  // A category the platform does not offer would otherwise publish under whatever the
  // cascade had chosen before; the user must hear which name was not found.
  if (!st && st.error().Is(sErr::ErrNotFoundData)) return Fail(fmt::format("未找到分类 {}", name));
  return st;
}

Status BaiJiaHao::setDesc(const std::string& desc) {
  auto& d = Driver();
  d.SetTimeout(3s);
  // The field may be absent from the page. It gets a three-second look, and if it does not show,
  // the description is skipped without an error.
  if (!d.WaitVisible("#desc")) return Ok();
  d.SetTimeout(PageWaitLimit(180s));
  d.ScrollIntoView("#desc");
  // Existing text is erased even when the new description is empty, so an empty one leaves the
  // field blank.
  if (auto st = EraseByBackspace(d, "#desc"); !st) return Fail(Step("输入描述失败", st.error()));
  if (!desc.empty()) {
    if (auto st = d.SendKeys("#desc", desc); !st) return Fail(Step("输入描述失败", st.error()));
  }
  return Ok();
}

Status BaiJiaHao::publish() {
  auto& d = Driver();
  logs::PrintlnInfo("准备点击发布");
  mrc::PageSleep(d.GetCtx(), 2s);
  d.SetTimeout(PageWaitLimit(180s));
  // Registered before the click: a fast answer arriving before a later listener would be
  // lost, failing an item that was published (and publishing it twice on a retry).
  ResponseSignal published(d, {"/pcui/article/publish"}, [](const ResponseInfo& r) -> ResponseVerdict {
    // An answer without this callback mark, or with a status other than 200, does not settle the
    // outcome. If nothing else arrives, the item fails by time-out.
    if (!Contains(r.url, "callback=bjhpublish") || r.status != 200) return SignalIgnore();
    auto body = r.body();
    if (!body) return body.error();
    auto no = JsonReader::Parse(*body).Int("errno");
    // A missing errno is not taken for zero. Both a missing and a non-zero one fail the item, with
    // the whole body as the error text.
    if (no && *no == 0) return SignalSuccess();
    return sErr::New(*body);
  });
  if (auto st = d.Click("#new-operator-content button"); !st) return Fail(Step("点击发布失败", st.error()));
  auto verdict = published.Wait(PageWaitLimit(60s));
  if (!verdict) return Fail(Step("视频发布错误", sErr::New("ListenRespReturnChan timeout.")));
  if (!verdict->Empty()) return Fail(Step("视频发布错误", *verdict));
  logs::PrintlnSuccess("收到发布成功请求");
  mrc::PageSleep(d.GetCtx(), 2s);
  return Ok();
}

Status BaiJiaHao::Release(mrc::ReleaseFile& file) {
  auto& d = Driver();
  if (auto st = d.Navigate(origin_ + "/builder/rc/edit?type=videoV2"); !st) return st;
  if (auto st = uploadVideo(file.Path); !st) return st;
  // uploadVideo leaves its much longer limit on the driver, so it is replaced before the form
  // steps.
  d.SetTimeout(PageWaitLimit(180s));
  d.ScrollIntoView("#formMain");
  if (auto st = setCovers(file.Cover); !st) return st;

  logs::PrintlnInfo("---------- 开始输入标题");
  const std::string title = "[placeholder=添加标题获得更多推荐]";
  nlohmann::json ignored;
  // Empties the field so that the typed title does not join text already there. The script does
  // nothing when the field is absent and its result is not examined; the SendKeys below decides
  // whether the step worked.
  d.Evaluate("(() => { const n = document.querySelector('[placeholder=添加标题获得更多推荐]'); if (n) n.value = ''; })()",
             &ignored);
  if (auto st = d.SendKeys(title, file.Title); !st) return Fail(st.error().Error() + "\n输入标题失败");

  // The check for tags comes first because setTopic reads the first one.
  if (!file.Tags.empty() && file.GetTagsTopics() != 0) {
    if (auto st = setTopic(file); !st) return st;
  }
  mrc::PageSleep(d.GetCtx(), 2s);
  if (!file.Category.empty()) {
    logs::PrintlnInfo("选择分类");
    while (file.Category.size() < 2) file.Category.emplace_back();
    // Set again because setTopic leaves a limit of four seconds behind.
    d.SetTimeout(PageWaitLimit(180s));
    const std::string box = ".video-category .cheetah-select-selector";
    if (auto st = d.Run({act::WaitVisible(box), act::ScrollIntoView(box), act::Click(box), PageSleepAction(2s)}); !st) {
      return Fail(Step("点击分类框失败", st.error()));
    }
    // Position k in the list is the column with the same index, taken from left to right with a
    // pause for the next column to fill. A single name such as {"科技"} was padded to {"科技", ""}, so
    // its second pass checks column 1 without picking. The padding stays in the caller's file.
    for (std::size_t k = 0; k < file.Category.size(); ++k) {
      if (auto st = selectCategory(file.Category[k], static_cast<int>(k)); !st) return Fail(Step("选择分类错误", st.error()));
      mrc::PageSleep(d.GetCtx(), 2s);
    }
  }
  // The carriage return acts as Enter and ends the tag. Tags are typed untrimmed, and the one used
  // as a topic is typed here as well.
  for (const auto& tag : file.Tags) {
    if (auto st = d.SendKeys(".cheetah-ui-pro-tag-input-container-tag-input", tag + "\r"); !st) {
      return Fail(Step("输入标签错误", st.error()));
    }
    mrc::PageSleep(d.GetCtx(), 1s);
  }
  if (auto st = setDesc(file.Desc); !st) return st;
  return publish();
}

}  // namespace vorelink::media_release
