/*
 * Publishes one note through the creator site's web editor by driving a browser, and sets up the
 * QR login that has to come first. Release is the main path: it opens the publish page, uploads
 * the video or images, fills in title, body, topics, location and schedule, then publish() clicks
 * the button and watches the address. Addresses and page marks come from site_, so a derived
 * adapter can reuse the steps with its own. The steps share one driver, its page and its current
 * timeout, so each one builds on what the previous step left there.
 */
#include "media_release/XiaoHongShu.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_driver/Actions.h"
#include "config/Config.h"
#include "global/TimeFormat.h"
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

constexpr const char* kTitleInput = "input[placeholder=填写标题会有更多赞哦～]";
constexpr const char* kMentionItems = "#quill-mention-list li";

XiaoHongShu::Site CreatorSite() {
  auto origin = TrimRightSlash(config::Endpoint("xiaohongshu.creator"));
  XiaoHongShu::Site site;
  site.name = "XiaoHongShu";
  site.homeUrl = origin + "/creator/home";
  site.loginUrl = origin + "/login";
  site.loggedOutMark = HostOf(origin) + "/login";
  site.publishUrl = origin + "/publish/publish";
  // Both LoginOf and Release look for this mark as a substring of the current address, so it must
  // not occur in homeUrl or publishUrl.
  site.listUrl = origin + "/creator/notemanage";
  // The publish page's own path, "/publish/publish", does not contain this mark, so the wait in
  // publish() cannot succeed before the page has moved on.
  site.publishedMarks = {"publish/success"};
  site.imageMasks = ".img-list .flex-list .img-container .mask";
  site.homeSettle = 2s;
  return site;
}

// The i-th (0-based) topic suggestion, so that each round can take the next one.
std::string MentionXPath(std::size_t i) { return fmt::format("(//*[@id='quill-mention-list']//li)[{}]", i + 1); }

}  // namespace

// ---------------------------------------------------------------- construction

XiaoHongShu::XiaoHongShu(std::shared_ptr<bd::ChromeDriver> driver, std::vector<UserInfoSource> sources, Site site)
    : ChromeAdapter(std::move(driver), std::move(sources), LoginOf(site)), site_(std::move(site)) {}

XiaoHongShu::XiaoHongShu(std::shared_ptr<bd::ChromeDriver> driver)
    : XiaoHongShu(std::move(driver), {[] {
                    // Only a 200 answer counts: a failing one may still carry a user-shaped body.
                    auto source = UserInfoFrom("api/galaxy/user/info", &XiaoHongShu::ParseUserInfoBody);
                    // Both addresses feed the same parser, which tells the two body shapes apart
                    // by itself.
                    source.urlParts.push_back("creator/home/personal_info");
                    source.status = 200;
                    return source;
                  }()},
                  CreatorSite()) {}

// Static because the constructor calls it while initialising the base class, when site_ does not
// exist yet. For the same reason it reads the Site argument, which is moved into site_ only
// afterwards.
LoginQrParams XiaoHongShu::LoginOf(const Site& site) {
  LoginQrParams login;
  login.homeUrl = site.homeUrl;
  login.timeout = 60s;
  login.settle = site.homeSettle;
  // The mark is captured by value because the callback outlives this call and its reference to the
  // Site.
  login.loggedOut = [mark = site.loggedOutMark](bd::ChromeDriver& d) -> Result<bool> {
    auto location = TRY(d.GetLocation());
    return Contains(location, mark);
  };
  login.whenSeen = LoginQrParams::WhenSeen::ErrAlreadyLogged;
  login.attempts = 2;
  login.retryPause = 1s;
  login.loginUrl = site.loginUrl;
  // The box opens on the SMS form; the corner switch turns it to the QR code.
  login.qrExtractor = [](bd::ChromeDriver& d) -> Result<mrc::Qrcode> {
    // The click has to come first: the code image is waited for only after the box has been
    // switched, and its src is read once it is visible.
    TRY(d.Run({act::Click(".css-wemwzq"), act::WaitVisible(".css-1lhmg90")}));
    mrc::Qrcode code;
    code.Img = TRY(d.GetAttribute(".css-1lhmg90", "src"));
    code.Type = mrc::QrcodeTypeBase64;
    return code;
  };
  return login;
}

std::string XiaoHongShu::GetMediaType() const { return std::string(mrc::MediaTypeXiaoHongShu); }

Result<std::unique_ptr<XiaoHongShu>> NewXiaoHongShuChrome(std::shared_ptr<bd::ChromeDriver> driver) {
  return ChromeAdapter::NewAdapter<XiaoHongShu>(std::move(driver));
}

Result<std::unique_ptr<mrc::MediaReleasePlatform>> NewXiaoHongShuPlatform(std::shared_ptr<bd::ChromeDriver> driver) {
  return NewPlatform<NewXiaoHongShuChrome>(std::move(driver));
}

Result<std::unique_ptr<XiaoHongShu>> NewXiaoHongShuChromeOptions(std::shared_ptr<bd::ChromeOptions> options) {
  return NewOnOptions<NewXiaoHongShuChrome>(std::move(options));
}

// The shape is chosen by the id alone. With "redId" filled, the first three names are used. A body
// such as {"data":{"name":"Shop","red_num":"42"}} leaves the id empty at first, so all three
// fields are read again and the result is NickName "Shop", UniqueID "42". Replacing all three
// together keeps the shapes from being mixed.
Result<mrc::UserFields> XiaoHongShu::ParseUserInfoBody(const std::string& body) {
  auto data = JsonReader::Parse(body).At("data");
  mrc::UserFields fields;
  fields.Avatar = data.Text("userAvatar");
  fields.NickName = data.Text("userName");
  fields.UniqueID = data.Text("redId");
  if (fields.UniqueID.empty()) {
    // The home page's personal-info answer names the same user differently.
    fields.Avatar = data.Text("avatar");
    fields.NickName = data.Text("name");
    fields.UniqueID = data.Text("red_num");
  }
  if (fields.UniqueID.empty()) return Fail("invalid user info");
  logs::PrintlnInfo("XiaoHongShu user", fields.NickName, fields.UniqueID);
  return fields;
}

// ---------------------------------------------------------------- login

Status XiaoHongShu::WaitLogin(const global::Context& ctx) {
  // The context is tested before each login check, so one that is already done gives the timeout
  // error without asking IsLogin at all.
  while (!ctx.Done()) {
    if (IsLogin()) {
      logs::PrintlnInfo(site_.name + " Wait login OK...");
      return Ok();
    }
    ctx.Sleep(PollInterval());
  }
  return Fail(site_.name + " WaitLogin timeout.");
}

Status XiaoHongShu::OpenVideoPage() { return Driver().Navigate(site_.listUrl); }

// ---------------------------------------------------------------- publishing

Status XiaoHongShu::uploadImages(const std::vector<std::string>& images) {
  auto& d = Driver();
  // An image folder without images would leave the page waiting for nothing.
  if (images.empty()) return Fail(Step("上传图文失败", sErr::New("图文作品没有图片")));
  d.SetTimeout(PageWaitLimit(300s));
  std::vector<bd::Node> tabs;
  auto st = d.Run({act::WaitVisible(".upload-container"),
                   [&](bd::Page& page, const global::Context& ctx) -> Status {
                     // The nodes are collected inside the same run as the wait, once the upload
                     // container is visible, and tabs stays valid for the click that follows.
                     if (auto s = act::Nodes(".upload-container .header .creator-tab", &tabs, bd::ByQueryAll())(page, ctx); !s) {
                       return Fail(Step("小红书图文tab发生更改", s.error()));
                     }
                     // The image tab is taken by position, as tabs[1], so fewer than two tabs has
                     // to stop here, before the index is used.
                     if (tabs.size() < 2) return Fail("小红书图文发生更改");
                     return Ok();
                   }});
  if (st) st = d.MouseClickNode(tabs[1]);
  if (st) st = d.SetUploadFiles(".upload-input", images);
  if (!st) return Fail(Step("上传图文失败", st.error()));

  mrc::PageSleep(d.GetCtx(), 2s);
  auto ctx = d.GetCtx().WithTimeout(PageWaitLimit(300s));
  // dump() turns the selector into a quoted and escaped JavaScript string. Masks whose class
  // contains "prerender" belong to thumbnails still in work and are left out of the count.
  const auto count = fmt::format(
      "Array.from(document.querySelectorAll({})).filter(n => !(n.getAttribute('class') || '').includes('prerender')).length",
      nlohmann::json(site_.imageMasks).dump());
  while (!ctx.Done()) {
    std::size_t ready = 0;
    // A failed evaluation is not an error here; it only means another round until the deadline.
    if (auto s = d.Evaluate(count, &ready); s) {
      logs::PrintlnInfo("prerender ok num ", ready);
      // The count must match exactly. With 3 images and one mask still marked "prerender", ready
      // is 2 and the loop goes on; when that mark is gone, ready is 3 and the upload counts as
      // done.
      if (ready == images.size()) {
        ctx.Cancel();
        logs::PrintlnSuccess("视频/图文上传成功");
        return Ok();
      }
    }
    ctx.Sleep(PollInterval());
  }
  ctx.Cancel();
  return Fail("等待图文上传超时");
}

// The expression is evaluated before the first sleep, so an upload that is already through returns
// at once. An evaluation that fails counts as not done yet.
Status XiaoHongShu::waitVideoUploaded(const std::string& doneExpr) {
  auto& d = Driver();
  auto ctx = d.GetCtx().WithTimeout(PageWaitLimit(1h));
  while (true) {
    bool done = false;
    if (d.Evaluate(doneExpr, &done) && done) {
      ctx.Cancel();
      logs::PrintlnSuccess("视频/图文上传成功");
      return Ok();
    }
    if (!ctx.Sleep(PollInterval())) break;
  }
  ctx.Cancel();
  // Tells two endings apart: the driver's own context is finished, or only the limit of this wait
  // has run out.
  return Fail(d.GetCtx().Done() ? "超时" : "视频上传超时");
}

// The upload counts as done when some div under ".stage" shows the text "视频大小". The driver gets
// the same hour as the wait, since it also has to hand over the file.
Status XiaoHongShu::uploadVideo(const std::string& path) {
  auto& d = Driver();
  d.SetTimeout(PageWaitLimit(1h));
  if (auto st = d.SetUploadFiles(".upload-input", {path}); !st) return Fail(Step("上传视频失败", st.error()));
  return waitVideoUploaded(
      "Array.from(document.querySelectorAll('.stage div')).some(n => (n.textContent || '').includes('视频大小'))");
}

Status XiaoHongShu::setCover(const mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(PageWaitLimit(300s));
  // Checked before anything on the page is touched, so a missing file does not leave the cover
  // dialog open.
  TRY(RequireFile(file.Cover, "封面文件不存在", "封面上传失败"));
  if (auto st = d.WaitVisible(".uploadCover"); !st) return Fail(Step("等待修改封面按钮超时", st.error()));
  if (auto st = d.Click(".uploadCover"); !st) return Fail(Step("等待修改封面按钮超时(2)", st.error()));
  mrc::PageSleep(d.GetCtx(), 2s);
  auto tab = d.SearchNodeByText(".d-modal h6", "上传封面", false);
  if (!tab) return Fail(Step("等待上传封面按钮超时", tab.error()));
  auto st = d.MouseClickNode(*tab);
  if (st) {
    // The file goes in only after the upload tab has been clicked, and the confirm button is
    // clicked only once it is enabled. The dialog must be confirmed for the cover to be taken.
    st = d.Run({PageSleepAction(1s), act::SetUploadFiles(".upload-wrapper .upload-input", {file.Cover}), PageSleepAction(3s),
                act::WaitEnabled(".d-modal-footer .btn-confirm"), act::Click(".d-modal-footer .btn-confirm")});
  }
  if (!st) return Fail(Step("封面上传失败", st.error()));
  logs::PrintlnSuccess("封面上传成功");
  return Ok();
}

Status XiaoHongShu::setTitle(const std::string& title) {
  auto& d = Driver();
  d.SetTimeout(20s);
  if (auto st = d.SendKeys(kTitleInput, title); !st) return Fail(Step("输入标题失败", st.error()));
  return Ok();
}

Status XiaoHongShu::typeDesc(const std::string& desc) {
  // KeyEvent names no element, so the keys go to whatever has the focus; the click puts it into
  // the editor. typeTopic relies on the focus still being there.
  if (auto st = Driver().Run({act::Click("#quillEditor"), act::KeyEvent(desc)}); !st) {
    return Fail(Step("输入内容失败", st.error()));
  }
  return Ok();
}

Status XiaoHongShu::typeTopic(const std::string& tag) { return Driver().KeyEvent("#" + tag); }

// Each round types the tag again and takes the next suggestion. For the tag "food" with n = 2,
// round 0 types "#food" and clicks item 1, round 1 types "#food" again and clicks item 2, and
// TagsTopicsReal grows by 2. Failures are only logged: missing topics do not stop a release.
void XiaoHongShu::selectTopics(mrc::ReleaseFile& file) {
  auto& d = Driver();
  for (const auto& raw : file.Tags) {
    auto tag = TrimSpace(raw);
    if (tag.empty()) continue;
    // Asked once per tag, so every tag has its own number of rounds, and 0 skips the tag.
    unsigned n = file.GetTagsTopics();
    std::size_t chosen = 0;
    for (unsigned round = 0; round < n && !d.GetCtx().Done(); ++round) {
      if (auto st = typeTopic(tag); !st) {
        logs::PrintErr("输入标签", tag, "错误：", st.error());
        continue;
      }
      mrc::PageSleep(d.GetCtx(), 3s);
      // Kept short because a tag may have no suggestions; such a round then costs seconds rather
      // than the longer limit set below.
      d.SetTimeout(3s);
      if (auto st = d.Run({act::WaitVisible("#quill-mention-list"), act::WaitReady(kMentionItems)}); !st) {
        logs::PrintlnWarning("wait topic suggestions of " + tag, st.error());
        continue;
      }
      d.SetTimeout(20s);
      auto items = d.Nodes(kMentionItems, bd::ByQueryAll());
      if (!items) {
        logs::PrintlnWarning("read topic suggestions of " + tag, items.error());
        continue;
      }
      // The list has nothing beyond what was already taken, for example 2 chosen and 2 items, so
      // further rounds for this tag would be pointless.
      bool last = items->empty() || chosen >= items->size();
      // Starts after the suggestions already chosen. If a click fails, the next item is tried in
      // the same round; the first click that works ends it.
      for (std::size_t i = chosen; !last && i < items->size(); ++i) {
        if (auto st = d.Run({act::ClickXPath(MentionXPath(i))}); !st) {
          logs::PrintErr(fmt::format("click topic suggestion [{}] err. {}", i, st.error()));
          continue;
        }
        ++chosen;
        logs::PrintlnInfo(tag, fmt::format(" 关联话题数：{} 已选话题数：{}", n, chosen));
        break;
      }
      if (last) break;
    }
    file.TagsTopicsReal += static_cast<unsigned>(chosen);
  }
  logs::PrintlnInfo("tags set OK");
}

Status XiaoHongShu::afterTopics(const mrc::ReleaseFile&) { return Ok(); }

Status XiaoHongShu::setLocation(const std::string& addr) {
  auto& d = Driver();
  d.SetTimeout(120s);
  // The search list is checked next; a failure here shows there as a missing option.
  if (auto st = d.Run({act::WaitVisible(".address-box"), act::Click(".address-box"), act::SendKeys(".address-box input", addr),
                       PageSleepAction(3s)});
      !st) {
    logs::PrintlnWarning("输入位置", addr, st.error());
  }
  // The address must appear among the suggestions; typing it alone sets no location, so a missing
  // option is an error.
  auto option = d.SearchNodeByText(".d-options .d-grid-item .name", addr, false);
  if (!option) return Fail(Step("未找到位置节点", option.error()));
  if (auto st = d.MouseClickNode(*option); !st) return Fail(Step("添加位置错误", st.error()));
  mrc::PageSleep(d.GetCtx(), 2s);
  return Ok();
}

// Only builds the steps; the caller adds its pauses and the confirming Enter, then runs them. The
// text has 16 characters, 10 for the date, a space and 5 for the time, hence the 16 Backspaces. On
// a machine set to UTC, 1700000000 becomes "2023-11-14 22:13"; the seconds are dropped.
bd::Tasks XiaoHongShu::typeDateTime(const std::string& input, std::int64_t unixSeconds) {
  auto tm = global::LocalTm(unixSeconds);
  auto when = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
  // End moves the cursor behind the old value, since Backspace deletes only to its left.
  bd::Tasks steps = {act::Click(input), act::KeyEvent(bd::keys::End)};
  for (int i = 0; i < 16; ++i) steps.push_back(act::KeyEvent(bd::keys::Backspace));
  steps.push_back(act::SendKeys(input, when));
  return steps;
}

Status XiaoHongShu::setSchedule(const mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(20s);
  const std::string input = "input[placeholder=选择日期和时间]";
  auto st = [&]() -> Status {
    auto radios = d.Nodes(".el-radio", bd::ByQueryAll());
    if (!radios) return Fail(radios.error());
    // Points into the node list in radios, so it may be used only while that list lives, which is
    // until the lambda returns.
    const bd::Node* timed = nullptr;
    for (const auto& radio : *radios) {
      auto text = d.GetText("", bd::ByNodeIDs({radio.NodeID}));
      if (text && Contains(*text, "定时发布")) {
        timed = &radio;
        break;
      }
    }
    if (timed == nullptr) return Fail(sErr::ErrNotFoundData);
    if (auto s = d.MouseClickNode(*timed); !s) return s;
    auto steps = typeDateTime(input, file.CrontabAt);
    steps.push_back(PageSleepAction(2s));
    // Enter confirms the typed time and therefore comes after the pause that follows the typing.
    steps.push_back(act::KeyEvent(bd::keys::Enter));
    return d.Run(steps);
  }();
  if (!st) return Fail(Step("发布时间设置错误", st.error()));
  return Ok();
}

Status XiaoHongShu::publish() {
  auto& d = Driver();
  d.SetTimeout(120s);
  const std::string button = ".submit .publishBtn";
  if (auto st = d.Run({act::WaitEnabled(button), act::ScrollIntoView(button), act::Click(button)}); !st) {
    return Fail(Step("点击发布失败", st.error()));
  }
  auto ctx = d.GetCtx().WithTimeout(PageWaitLimit(60s));
  while (true) {
    logs::PrintlnInfo("...wait release...");
    auto location = d.GetLocation();
    // Success is read from the address alone: any one of the site's marks is enough. An address
    // that cannot be read just leads to another round.
    if (location && std::ranges::any_of(site_.publishedMarks, [&](const std::string& m) { return Contains(*location, m); })) {
      ctx.Cancel();
      return Ok();
    }
    if (!ctx.Sleep(PollInterval())) break;
  }
  ctx.Cancel();
  // The button has already been clicked by now, so this error means no confirmation was seen, not
  // that nothing was published.
  return Fail("等待完成超时");
}

// The order matters. The media goes first, topics follow the body because they are typed into the
// same editor, and the schedule is set before the final click. Steps such as uploadVideo, setCover
// and afterTopics are virtual, so a derived class changes them without touching this sequence. The
// first failing step ends the release, apart from selectTopics, which returns nothing.
Status XiaoHongShu::Release(mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(60s);
  if (auto st = d.Navigate(site_.publishUrl); !st) return st;
  // A lapsed session lands on the login page; say so now instead of waiting an hour for an
  // upload control that never comes (the task runner pauses the task on this error).
  if (auto location = d.GetLocation(); location && Contains(*location, site_.loggedOutMark)) {
    return Fail(mrc::ErrLoginInvalid);
  }
  if (file.IsTypeVideo()) {
    if (auto st = uploadVideo(file.Path); !st) return st;
    // A cover is set only for a video and only when one is given; for an image note file.Cover is
    // not used.
    if (!file.Cover.empty()) {
      if (auto st = setCover(file); !st) return st;
    }
  } else if (auto st = uploadImages(file.Images); !st) {
    return st;
  }

  mrc::PageSleep(d.GetCtx(), 3s);
  if (auto st = setTitle(file.Title); !st) return st;
  if (auto st = typeDesc(file.Desc); !st) return st;
  selectTopics(file);
  if (auto st = afterTopics(file); !st) return st;
  if (!file.Addr.empty()) {
    if (auto st = setLocation(file.Addr); !st) return st;
  }
  // A time of 0 or less skips the schedule, and the note is published at once.
  if (file.CrontabAt > 0) {
    if (auto st = setSchedule(file); !st) return st;
  }
  return publish();
}

}  // namespace vorelink::media_release
