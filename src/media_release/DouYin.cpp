/*
 * Publishes a video or image post by operating the creator centre's web pages in a browser, and
 * reads the logged-in user out of a user-info response. Release drives the publishing: it uploads
 * the media, fills in title and text, picks topics, adds at most one anchor, sets cover and
 * schedule if asked, and ends with publish(). The centre has two page layouts, so steps that
 * differ ask isNewVersion(), which also waits for the publish page to open. The steps share one
 * driver and its current time-out, so a limit set in one step still holds in the next until it is
 * set again.
 */
#include "media_release/DouYin.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_driver/Actions.h"
#include "config/Config.h"
#include "global/TimeFormat.h"
#include "logs/Logs.h"
#include "media_release/PageSteps.h"
#include "media_release/media_release_comm/PageSleep.h"
#include "sErr/Try.h"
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

constexpr const char* kUserInfoPath = "creator/user/info";
constexpr const char* kHomePath = "/creator-micro/home";
// While the browser is still on this address, uploadVideo takes the old layout's markup without
// asking isNewVersion().
constexpr const char* kUploadPath = "/creator-micro/content/upload";
// publish() takes an address containing this as its proof that the post was accepted.
constexpr const char* kManagePath = "content/manage";
constexpr const char* kZone = ".zone-container";
// Selectors such as this one repeat the site's own class names. If the site renames a class, the
// step using it fails as a wait that runs out or a node that is not found.
constexpr const char* kSuggestItems = ".mention-suggest-mount-dom .tag-dVUDkJ";
constexpr const char* kGoodsInput = "input[placeholder=粘贴商品链接]";
// Attribute that addGameOld writes onto a page node, so that a node known by its id can also be
// reached by a CSS selector.
constexpr const char* kGameMark = "data-vorelink-anchor";

// Matches part of the address, so a trailing path or query does not matter:
// ".../creator-micro/content/post/video?x=1" counts, while ".../creator-micro/content/upload" does
// not.
bool IsPublishPage(const std::string& location) {
  return Contains(location, "creator-micro/content/publish") || Contains(location, "creator-micro/content/post");
}

// The order of the tests is the priority, as a post gets one anchor: a file with both Goods and
// Addr yields "购物车" and its address is not used. The returned text is also the label searched for
// in the page's drop-down, so it has to match the site's wording. An empty result means no anchor.
std::string AnchorKind(const mrc::ReleaseFile& file) {
  if (!file.Goods.empty()) return "购物车";
  if (!file.MiniProgram.empty()) return "小程序";
  if (!file.Game.empty()) return "游戏手柄";
  if (!file.Addr.empty()) return "位置";
  return "";
}

}  // namespace

namespace {
// Logged out: the home address sends the browser back to the bare creator origin.
LoginQrParams DouYinLogin(const std::string& origin, const std::string& home) {
  LoginQrParams p;
  p.homeUrl = home;
  p.timeout = 60s;
  p.settle = 3s;
  // The origin is captured by value because the callback is kept in the parameters and runs after
  // this function has returned. The comparison is for equality, not a prefix: the bare origin with
  // a trailing slash counts as logged out, the origin followed by /creator-micro/home does not.
  p.loggedOut = [origin](bd::ChromeDriver& d) -> Result<bool> {
    auto location = d.GetLocation();
    if (!location) {
      // An unreadable address is reported as an error, since answering false would pass for
      // "logged in".
      logs::PrintErr("DouYin GetLocation", location.error());
      return Fail(location.error());
    }
    return TrimRightSlash(*location) == origin;
  };
  p.whenSeen = LoginQrParams::WhenSeen::EmptyCode;
  p.attempts = 2;
  p.retryPause = 2s;
  p.qrExtractor = [](bd::ChromeDriver& d) -> Result<mrc::Qrcode> {
    // The centre ships two QR markups; look without waiting which one this page has.
    bool firstVariant = false;
    TRY(d.Evaluate("document.querySelector('.qrcode-vz0gH7') !== null", &firstVariant));
    // If neither markup is present at this moment, the second is assumed and the wait below is for
    // that one.
    const std::string box = firstVariant ? ".qrcode-vz0gH7" : ".qrcode-image-QrGzx7";
    TRY(d.WaitVisible(box));
    mrc::Qrcode code;
    // The image's src is handed on as it stands and labelled base64; nothing is downloaded or
    // converted here.
    code.Img = TRY(d.GetAttribute(box + " img", "src"));
    code.Type = mrc::QrcodeTypeBase64;
    return code;
  };
  return p;
}
}  // namespace

// The base class is constructed before the members, so its login parameters are built from the
// configuration again instead of from homeUrl_. Among the members, homeUrl_ needs creatorOrigin_,
// which therefore has to stay declared before it in the class.
DouYin::DouYin(std::shared_ptr<bd::ChromeDriver> driver)
    : ChromeAdapter(std::move(driver), {UserInfoFrom(kUserInfoPath, &DouYin::ParseUserInfoBody)},
                    DouYinLogin(TrimRightSlash(config::Endpoint("douyin.creator")),
                                TrimRightSlash(config::Endpoint("douyin.creator")) + kHomePath)),
      creatorOrigin_(TrimRightSlash(config::Endpoint("douyin.creator"))),
      homeUrl_(creatorOrigin_ + kHomePath),
      coverCommitMark_(HostOf(config::Endpoint("douyin.imageService")) + "/?Action=CommitImageUpload") {}

std::string DouYin::GetMediaType() const { return std::string(mrc::MediaTypeDouYin); }

Result<std::unique_ptr<DouYin>> NewDouYinChrome(std::shared_ptr<bd::ChromeDriver> driver) {
  return ChromeAdapter::NewAdapter<DouYin>(std::move(driver));
}

Result<std::unique_ptr<DouYin>> NewDouYinChromeOptions(std::shared_ptr<bd::ChromeOptions> options) {
  return NewOnOptions<NewDouYinChrome>(std::move(options));
}

Result<std::unique_ptr<mrc::MediaReleasePlatform>> NewDouYinPlatform(std::shared_ptr<bd::ChromeDriver> driver) {
  return NewPlatform<NewDouYinChrome>(std::move(driver));
}

Result<mrc::UserFields> DouYin::ParseUserInfoBody(const std::string& body) {
  auto info = JsonReader::Parse(body).At("douyin_user_verify_info");
  mrc::UserFields fields;
  fields.Avatar = info.Text("avatar_url");
  fields.NickName = info.Text("nick_name");
  fields.UniqueID = info.Text("douyin_unique_id");
  // The unique id is the one field that must be present; an empty avatar or nickname is passed on
  // to the caller.
  if (fields.UniqueID.empty()) {
    logs::Warning("DouYin user info without unique id: " + body.substr(0, 512));
    return Fail("invalid user info");
  }
  logs::PrintlnInfo("DouYin user", fields.NickName, fields.UniqueID);
  return fields;
}

// ---------------------------------------------------------------- login

void DouYin::WaitLoginTick(const global::Context& ctx) {
  auto location = Driver().GetLocation();
  if (location && Contains(*location, "creator-micro/home")) {
    // Give the page time to load and report before reloading it, even when paced fast.
    ctx.Sleep(std::max(mrc::PageSleepDuration(7s), std::chrono::milliseconds(2000)));
    // Both conditions are tested after the pause because either can change during it: the user
    // info may have arrived, or the wait may have been ended, and then a reload is no longer
    // wanted.
    if (!IsLogin() && !ctx.Done()) Driver().RefreshPage();
  }
}

Status DouYin::OpenVideoPage() { return Driver().Navigate(homeUrl_); }

// ---------------------------------------------------------------- publishing

Result<bool> DouYin::isNewVersion() {
  // Blocks until the browser shows a publish page and then tells the layouts apart by looking for
  // one container. Callers can thus use it straight after an upload has started, but each call
  // costs the pauses below even when the page is already open.
  auto& d = Driver();
  mrc::PageSleep(d.GetCtx(), 2s);
  // Bounded by the current per-operation time-out (or the browser's life when none).
  auto timeout = d.GetTimeout();
  auto ctx = timeout.count() > 0 ? d.GetCtx().WithTimeout(timeout) : d.GetCtx().WithCancel();
  bool first = true;
  while (true) {
    auto location = d.GetLocation();
    if (location && IsPublishPage(*location)) break;
    // Remembers that the page was not there on the first look, which lengthens the settling pause
    // after the loop.
    first = false;
    if (!ctx.Sleep(PollInterval())) {
      ctx.Cancel();
      // Carries the latest cause: the error of the last address read if that failed, otherwise the
      // reason the context ended.
      return Fail(sErr::Join(sErr::New("等待发布页面超时"), location ? ctx.Err() : location.error()));
    }
  }
  ctx.Cancel();
  // A page that was already open gets 4 s, one that has only just appeared gets 6 s to render. The
  // check below does not wait, so a container that is not yet drawn would read as the old layout.
  mrc::PageSleep(d.GetCtx(), first ? 4s : 6s);
  logs::PrintlnInfo("start check...");
  bool isNew = false;
  if (auto st = d.Evaluate("document.querySelector('.container-In236V') !== null", &isNew); !st) {
    return Fail(st.error());
  }
  logs::PrintlnInfo(isNew ? "新版界面" : "旧版界面");
  return isNew;
}

Status DouYin::uploadVideo(const std::string& path) {
  auto& d = Driver();
  // The limit has to cover the whole transfer, because the WaitReady calls below last until the
  // uploaded video shows up in the page.
  d.SetTimeout(PageWaitLimit(1h));
  logs::PrintlnInfo("开始上传视频");
  mrc::PageSleep(d.GetCtx(), 3s);
  auto location = d.GetLocation();
  // A failed address read leaves this false, and the decision then falls to isNewVersion().
  bool old = location && Contains(*location, kUploadPath);
  if (!old) {
    auto isNew = isNewVersion();
    if (!isNew) return Fail(isNew.error());
    old = !*isNew;
  }
  if (old) {
    if (auto st = d.SetUploadFiles("[type=file]", {path}); !st) return st;
    logs::PrintlnInfo("等待视频进度");
    // The end of the upload is recognised by the player element appearing, not by watching the
    // network.
    if (auto st = d.WaitReady(".player-video-IUf4CW"); !st) return Fail(sErr::Step("等待视频完成超时", st.error()));
  } else {
    if (auto st = d.SetUploadFiles(".container-TLkmM_ input[type=file]", {path}); !st) return st;
    if (auto st = d.WaitReady(".preview-mju0AU video"); !st) return Fail(sErr::Step("等待视频完成超时", st.error()));
  }
  logs::PrintlnSuccess("视频上传完成");
  return Ok();
}

Status DouYin::uploadImages(const std::vector<std::string>& paths) {
  auto& d = Driver();
  d.SetTimeout(PageWaitLimit(1h));
  // Found and read inside the page: the tab list re-renders while the editor loads, and
  // node ids taken in one call went stale before their text was read in the next.
  if (auto st = PickByText(d, ".tab-item-BcCLTS", "发布图文", TextMatch::Trimmed); !st) {
    // Tells a tab that is absent from other failures, such as a broken page call, which keep their
    // own error.
    if (sErr::Is(st.error(), sErr::ErrNotFoundData)) return Fail("发布文图tab未找到(2)");
    return Fail(sErr::Step("发布文图tab未找到", st.error()));
  }

  mrc::PageSleep(d.GetCtx(), 2s);
  logs::PrintlnInfo("---- 准备发布图文");
  if (auto st = d.SetUploadFiles("[accept='image/png,image/jpeg,image/jpg,image/bmp,image/webp,image/tif']", paths);
      !st) {
    return Fail(sErr::Step("图文上传失败", st.error()));
  }

  // Started before isNewVersion(), so the time spent waiting for the publish page counts against
  // the same limit as the images.
  auto ctx = d.GetCtx().WithTimeout(PageWaitLimit(1h));
  auto isNew = isNewVersion();
  if (!isNew) {
    ctx.Cancel();
    return Fail(isNew.error());
  }
  const std::string item = *isNew ? ".container-n2MbLs" : ".container-raAAWv";
  mrc::PageSleep(ctx, 3s);
  while (!ctx.Done()) {
    std::size_t count = 0;
    // The upload is complete when the page shows as many items as there are paths. With 3 paths,
    // counts of 0 and 2 keep the loop going and 3 ends it. A failed count is just logged, since
    // the next round asks again.
    if (auto st = d.Evaluate(fmt::format("document.querySelectorAll('{}').length", item), &count); !st) {
      logs::PrintlnWarning("count uploaded images", st.error());
    } else if (count == paths.size()) {
      ctx.Cancel();
      // ctx is cancelled by now, so this pause has to run on the driver's own context.
      mrc::PageSleep(d.GetCtx(), 2s);
      logs::PrintlnSuccess("文图上传成功.");
      return Ok();
    }
    ctx.Sleep(PollInterval());
  }
  ctx.Cancel();
  return Fail("等待图文上传超时（2）");
}

Status DouYin::selectBgMusic(const std::string& name) {
  // No music wanted counts as success, so Release can call this for each image post without
  // checking.
  if (name.empty()) return Ok();
  auto& d = Driver();
  logs::PrintlnInfo("选择背景音乐 " + name);
  auto button = d.SearchNodeByText("span", "选择音乐", false);
  if (!button) return Fail(button.error());
  d.SetTimeout(180s);
  if (auto st = d.MouseClickNode(*button); !st) return st;
  logs::PrintlnInfo("开始搜索音乐");
  if (auto st = d.Run({act::WaitReady("[placeholder=\"搜索音乐\"]"), act::SendKeys("[placeholder=\"搜索音乐\"]", name),
                       PageSleepAction(6s)});
      !st) {
    return st;
  }
  // Lowers the limit from 180 s before looking for the use button, because not finding it at first
  // is expected: the code then clicks a song title and searches once more. Only the second miss is
  // returned as an error.
  d.SetTimeout(13s);
  auto use = d.SearchNodeByText(".semi-sidesheet-content span", "使用", false);
  if (!use) {
    logs::PrintlnWarning("button not found, try other...");
    if (auto st = d.Click(".song-name-oRge4d"); !st) {
      logs::PrintErr("选择背景音乐错误2 ", st.error());
      return st;
    }
    use = d.SearchNodeByText(".semi-sidesheet-content span", "使用", false);
    if (!use) {
      logs::PrintErr("选择背景音乐错误3 ", use.error());
      return Fail(use.error());
    }
  }
  if (auto st = d.MouseClickNode(*use); !st) {
    logs::PrintErr("选择背景音乐错误3 ", st.error());
    return st;
  }
  return Ok();
}

Status DouYin::addGoods(const mrc::ReleaseFile& file) {
  auto& d = Driver();
  for (const auto& entry : file.Goods2Array()) {
    // An entry is a link, optionally followed by '#' and a short title. "L#Cup" gives link "L" and
    // title "Cup"; "L" alone gives the whole entry as link and an empty title; "L#a#b" splits at
    // the first '#', so the title is "a#b".
    auto hash = entry.find('#');
    std::string link = entry.substr(0, hash);
    std::string shortTitle = hash == std::string::npos ? "" : entry.substr(hash + 1);
    std::string productTitle;
    bd::Tasks steps = {act::WaitVisible(kGoodsInput), act::SendKeys(kGoodsInput, link), act::Click(".cart-mybtn--1bHuN"),
                       act::WaitVisible(".semi-modal-body-wrapper")};
    // The product's own title is fetched only when the entry brings none; this step fills
    // productTitle while the list runs, before the typing step reads it.
    if (shortTitle.empty()) steps.push_back(act::Text(".item-origin-title--1MlUU", &productTitle));
    // The short title is typed once the dialog has shown the product, so build the
    // keystrokes only when the step runs.
    steps.push_back([&](bd::Page& page, const global::Context& ctx) {
      auto text = global::SubString(shortTitle.empty() ? TrimSpace(productTitle) : shortTitle, 10);
      return act::SendKeys(".semi-modal-body-wrapper input[placeholder=请输入商品短标题]", text)(page, ctx);
    });
    // The confirm button is clicked only after it becomes enabled, which comes after the short
    // title has been typed.
    steps.push_back(act::WaitEnabled(".modal-footer--37AUf .primary--1AMXd"));
    steps.push_back(act::Click(".modal-footer--37AUf .primary--1AMXd"));
    steps.push_back(PageSleepAction(3s));
    // The steps hold references to locals of this iteration, so they must be run before it ends.
    // The pause at their end also separates this product from the next, which is typed into the
    // same input.
    if (auto st = d.Run(steps); !st) return Fail(sErr::Step("输入商品错误", st.error()));
  }
  return Ok();
}

Status DouYin::addTags_goods_games_minp_new(const mrc::ReleaseFile& file) {
  auto& d = Driver();
  auto kind = AnchorKind(file);
  // Nothing to attach is success, not an error.
  if (kind.empty()) {
    logs::PrintlnInfo("标签设置完成");
    return Ok();
  }
  logs::PrintlnInfo("添加 " + kind);
  d.SetTimeout(300s);
  if (auto st = d.Run({act::ScrollIntoView(".container-StFzfv"), act::Click(".container-StFzfv"),
                       act::WaitVisible(".semi-dropdown-content")});
      !st) {
    return Fail(sErr::Step("选择选项" + kind + "错误", st.error()));
  }
  auto option = d.SearchNodeByText(".semi-dropdown-content .anchor-pftmr8 span", kind, false);
  if (!option) {
    // The drop-down does not offer this kind, so the post goes on without an anchor. Other search
    // errors stop the release.
    if (sErr::Is(option.error(), sErr::ErrNotFoundData)) {
      logs::PrintlnInfo("标签设置完成");
      return Ok();
    }
    return Fail(sErr::Step("选择选项" + kind + "错误-(2)", option.error()));
  }
  if (auto st = d.MouseClickNode(*option); !st) return Fail(sErr::Step("点击" + kind + "选项错误", st.error()));

  if (kind == "购物车") {
    if (auto st = addGoods(file); !st) return st;
  } else if (kind == "小程序") {
    logs::PrintlnInfo("选择小程序");
    const std::string input = "[placeholder='请粘贴抖音小程序链接']";
    // The first suggested entry is taken. The pause between its appearing and the click gives the
    // list time to settle on the typed text.
    if (auto st = d.Run({act::ScrollIntoView(input), act::WaitVisible(input), act::SendKeys(input, file.MiniProgram),
                         act::WaitVisible(".item-box-z6mm9s"), PageSleepAction(2s), act::Click(".item-box-z6mm9s"),
                         PageSleepAction(2s)});
        !st) {
      return Fail(sErr::Step("输入小程序错误", st.error()));
    }
  } else if (kind == "游戏手柄") {
    logs::PrintlnInfo("选择游戏手柄");
    const std::string input = "[placeholder='请输入游戏关键字']";
    if (auto st = d.Run({act::ScrollIntoView(input), act::WaitVisible(input), act::SendKeys(input, file.Game),
                         act::WaitVisible(".item-box-Jzif_0"), PageSleepAction(7s), act::Click(".item-box-Jzif_0"),
                         PageSleepAction(2s)});
        !st) {
      // In this layout a game that cannot be set is logged and the release continues, whereas
      // mini-program and location failures are returned. addGameOld returns its failures too.
      logs::PrintlnWarning("选择游戏手柄", st.error());
    }
    logs::PrintlnInfo("游戏手柄设置完成");
  } else {
    // Location is the one kind left here, since an empty kind has already returned above.
    logs::PrintlnInfo("选择位置");
    const std::string input = "[placeholder='请输入地理位置']";
    bool found = false;
    auto st = d.Run({act::ScrollIntoView(input), act::WaitVisible(input), act::SendKeys(input, file.Addr),
                     act::WaitVisible(".dropdown-scroll-container"), PageSleepAction(4s)});
    if (st) {
      // The list container can appear without any place in it, so the entry is probed instead of
      // waited for. For an address with no match, found stays false, st becomes "无效的位置", the click
      // is skipped and the error is returned as a failed step.
      auto has = d.Evaluate("document.querySelector('.poi-item-vIaI94') !== null", &found);
      if (!has) st = has;
    }
    if (st && !found) st = Fail("无效的位置");
    if (st) st = d.Run({act::Click(".poi-item-vIaI94"), PageSleepAction(2s)});
    if (!st) return Fail(sErr::Step("输入位置错误", st.error()));
  }
  logs::PrintlnInfo("标签设置完成");
  return Ok();
}

Status DouYin::addGameOld() {
  auto& d = Driver();
  // addTagsOld stores the game just before calling this method, and nothing changes it during the
  // call, so a reference is enough.
  const std::string& game = gameForOld_;
  logs::PrintlnInfo("选择游戏手柄");
  mrc::PageSleep(d.GetCtx(), 5s);
  auto span = d.SearchNodeByText(".semi-select-selection-text", "请输入要搜索的游戏关键字", true);
  if (!span && sErr::Is(span.error(), sErr::ErrNotFoundData)) {
    // The field may carry either of two prompts. The second is tried only when the first is
    // absent; any other search error skips it and is returned below.
    span = d.SearchNodeByText(".semi-select-selection-text", "添加作品同款游戏", true);
    if (!span && sErr::Is(span.error(), sErr::ErrNotFoundData)) return Fail(sErr::Step("获取游戏手柄span错误", span.error()));
  }
  if (!span) return Fail(span.error());
  // Mark the found node so that the list below can address it and the input beside it.
  auto mark = d.Execute("DOM.setAttributeValue", {{"nodeId", span->NodeID}, {"name", kGameMark}, {"value", "game"}});
  if (!mark) return Fail(sErr::Step("输入获取游戏手柄input失败", mark.error()));
  const std::string node = fmt::format("[{}=game]", kGameMark);
  // Selects an input inside the element whose direct child is the marked node, that is, the search
  // box belonging to this very field and not another select on the page.
  const std::string input = fmt::format(":has(> [{}=game]) input", kGameMark);
  if (auto st = d.Run({act::ScrollIntoView(node), act::WaitVisible(node), act::Click(node), act::WaitVisible(input),
                       act::SendKeys(input, game), act::WaitVisible(".semi-portal-inner")});
      !st) {
    return Fail(sErr::Step("输入获取游戏手柄input失败", st.error()));
  }
  mrc::PageSleep(d.GetCtx(), 4s);
  // The option is looked up by the game's name instead of taking the first entry, so an unmatched
  // name fails here.
  auto option = d.SearchNodeByText(".semi-portal-inner span", game, false);
  if (!option) return Fail(sErr::Step("未找到设置的游戏：" + game, option.error()));
  if (auto st = d.MouseClickNode(*option); !st) return Fail(sErr::Step("获取游戏失败", st.error()));
  mrc::PageSleep(d.GetCtx(), 4s);
  // A short limit, because the notice searched for next is often absent and its absence should not
  // hold up the post.
  d.SetTimeout(5s);
  logs::PrintlnInfo("尝试获取游戏弹窗.........");
  // The promotion notice does not always come; only a notice that cannot be confirmed fails.
  if (auto notice = d.SearchNodeByText("h5", "游戏推广", false); notice) {
    auto confirm = d.SearchNodeByText(".semi-modal-footer span", "确认并添加", true);
    if (!confirm) return Fail(sErr::Step("未找到确认添加游戏按钮", confirm.error()));
    if (auto st = d.MouseClickNode(*confirm); !st) return Fail(sErr::Step("未找到确认添加游戏按钮", st.error()));
  }
  logs::PrintlnInfo("游戏手柄设置完成");
  return Ok();
}

Status DouYin::addTagsOld(const mrc::ReleaseFile& file) {
  auto& d = Driver();
  // Release calls this only with a non-empty kind, which the final location branch relies on:
  // whatever is not goods, mini-program or game is treated as a location.
  auto kind = AnchorKind(file);
  const bool image = !file.IsTypeVideo();
  logs::PrintlnInfo("旧版选择界面");
  logs::PrintlnInfo("添加 " + kind);
  // Image and video editors use different class names in this layout, so the container, the option
  // text and the items are each chosen by post type.
  const std::string container = image ? ".anchor-container-lYY4ni" : ".anchor-container-hgj7gj";
  d.SetTimeout(300s);
  if (auto st = d.Run({act::ScrollIntoView(container + " .semi-select-single"),
                       act::Click(container + " .semi-select-single"),
                       act::WaitVisible(".semi-popover .semi-select-option")});
      !st) {
    return Fail(sErr::Step("选择选项" + kind + "错误", st.error()));
  }
  const std::string optionText = image ? ".select-dropdown-option-img" : ".select-dropdown-option-video";
  auto option = d.SearchNodeByText(".semi-popover .semi-select-option " + optionText, kind, false);
  if (!option) {
    // No option of this kind: publish without an anchor.
    if (sErr::Is(option.error(), sErr::ErrNotFoundData)) return Ok();
    return Fail(sErr::Step("选择选项" + kind + "错误-(2)", option.error()));
  }
  if (auto st = d.MouseClickNode(*option); !st) return Fail(sErr::Step("点击" + kind + "选项错误", st.error()));

  if (kind == "购物车") return addGoods(file);
  if (kind == "小程序") {
    logs::PrintlnInfo("选择小程序");
    const std::string item = image ? ".anchor-item--G3uNh" : ".anchor-item--2Gboo";
    if (auto st = d.Run({act::ScrollIntoView(item), act::WaitVisible(item), act::Click(item),
                         act::WaitVisible(item + " input"), act::SendKeys(item + " input", file.MiniProgram),
                         act::WaitVisible(".semi-select-option"), PageSleepAction(2s), act::Click(".semi-select-option"),
                         PageSleepAction(2s)});
        !st) {
      return Fail(sErr::Step("输入小程序错误", st.error()));
    }
    return Ok();
  }
  if (kind == "游戏手柄") {
    // addGameOld takes no argument, so the game is passed through this member and must be stored
    // first.
    gameForOld_ = file.Game;
    return addGameOld();
  }

  mrc::PageSleep(d.GetCtx(), 3s);
  logs::PrintlnInfo("选择位置");
  const std::string item = image ? ".anchor-item-IBJ1Lv" : ".anchor-item-UTleEn";
  const std::string options = ".semi-select-option-list-chosen .semi-select-option";
  auto st = d.Run({act::WaitVisible(item), LogAction(item + " 就绪"), act::ScrollIntoView(item), act::Click(item),
                   act::WaitVisible(item + " input"), act::SendKeys(item + " input", file.Addr), act::WaitVisible(options),
                   PageSleepAction(10s)});
  if (st) {
    // Here a message such as "暂无数据" can itself be an option in the list, so the first option's
    // text is read before clicking. "上海" would be clicked; "暂无数据", an empty text or an empty list
    // ends as "无效的位置".
    auto nodes = d.Nodes(options, bd::ByQueryAll());
    std::optional<SErr> queryErr;
    std::string first;
    if (!nodes || nodes->empty()) {
      if (!nodes) queryErr = nodes.error();
    } else {
      auto text = d.GetText("", bd::ByNodeIDs({nodes->front().NodeID}));
      if (text) first = TrimSpace(*text); else queryErr = text.error();
    }
    if (!queryErr && !first.empty() && first != "暂无数据" && first != "未搜索到相关位置") {
      logs::PrintlnInfo("点击 " + first);
      st = d.MouseClickNode(nodes->front());
    } else {
      // When reading the list failed, its cause is joined to the message; when the list just held
      // no usable place, the message stands alone.
      st = Fail(queryErr ? sErr::Join(sErr::New("无效的位置"), *queryErr) : sErr::New("无效的位置"));
    }
  }
  if (st) mrc::PageSleep(d.GetCtx(), 2s);
  if (!st) return Fail(sErr::Step("输入位置错误", st.error()));
  return Ok();
}

Status DouYin::setCover(const mrc::ReleaseFile& file) {
  auto& d = Driver();
  logs::PrintlnInfo("选择封面...");
  d.SetTimeout(300s);
  // The callback and its tasks may still exist after this call, so they hold the driver weakly and
  // do not prolong its life.
  std::weak_ptr<bd::ChromeDriver> weakDriver = chromeDriver_;
  auto mark = coverCommitMark_;
  // Runs on the event thread: anything that talks to the browser goes to a task of
  // this adapter; the channel outlives ReleaseContent, so a late send is just dropped.
  auto spawn = WeakSpawner();
  // The listener is registered before the cover dialog is opened, so that the response to the
  // upload cannot arrive unnoticed.
  auto [ch, cancel] = d.ListenRespReturnChan(
      [spawn, weakDriver, mark](const global::Context&, const bd::ErrChannel& ch, const bd::Event& ev) {
        if (ev.Method != "Network.responseReceived") return;
        // Missing fields fall back to defaults: without a URL the event does not match the mark
        // and is ignored, and a missing status becomes 0, which counts as a failed upload.
        auto url = ev.Params.value("/response/url"_json_pointer, std::string());
        if (!Contains(url, mark)) return;
        int status = ev.Params.value("/response/status"_json_pointer, 0);
        auto requestId = ev.Params.value("requestId", std::string());
        spawn([weakDriver, ch, status, requestId] {
          if (status != 200) {
            ch->TrySend(sErr::New("DouYin.  封面上传失败"));
            return;
          }
          auto driver = weakDriver.lock();
          if (!driver) return;
          auto post = driver->GetRequestPostData(requestId);
          // A commit request without readable post data sends nothing, so the wait below goes on
          // until another matching response or the limit.
          if (post && !post->empty()) {
            logs::PrintlnSuccess("DouYin. 封面上传成功");
            // An empty error stands for success; the receiver tests it with Empty().
            ch->TrySend(SErr());
          }
        });
      });
  // Ends the listening on every way out, including the early error returns, as the destructor runs
  // on each of them.
  struct Cancel {
    std::function<void()> fn;
    ~Cancel() { fn(); }
  } cancelOnReturn{cancel};

  auto isNew = isNewVersion();
  if (!isNew) return Fail(isNew.error());
  if (auto st = d.Click(*isNew ? ".cover-Fh3n3F" : ".cover-Jg3T4p"); !st) return Fail(sErr::Step("点击封面上传", st.error()));
  if (auto st = d.Run({act::WaitReady(".semi-upload-hidden-input"), act::SetUploadFiles(".semi-upload-hidden-input", {file.Cover}),
                       PageSleepAction(5s), act::WaitEnabled(".buttons-BoCvr4 .secondary-zU1YLr"),
                       act::Click(".buttons-BoCvr4 .secondary-zU1YLr")});
      !st) {
    return Fail(sErr::Step("封面", st.error()));
  }
  auto result = ch->Receive(d.GetCtx(), PageWaitLimit(300s));
  // No value means the wait ended without an answer; a value holds either the empty success error
  // or the failure.
  if (!result) return Fail("视频上传超时");
  if (!result->Empty()) return Fail(sErr::Step("封面上传失败", *result));
  return Ok();
}

Status DouYin::setSchedule(const mrc::ReleaseFile& file) {
  auto& d = Driver();
  logs::PrintlnInfo("选择时间....");
  d.SetTimeout(30s);
  auto isNew = isNewVersion();
  if (!isNew) return Fail(isNew.error());
  auto node = *isNew ? d.SearchNodeByText("button span", "定时", false) : d.SearchNodeByText("label span", "定时发布", false);
  if (!node) return Fail(sErr::Step("获取发布时间设置错误", node.error()));

  auto tm = global::LocalTm(file.CrontabAt);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions, and the padding keeps the
  // width fixed. tm_year 125, tm_mon 0, day 5, 9:07 gives "2025-01-05 09:07"; seconds are dropped.
  auto when = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                          tm.tm_min);
  const std::string input = ".semi-datepicker input";
  std::string before;
  auto st = d.MouseClickNode(*node);
  if (st) st = d.GetValue(input, &before);
  // The new date goes in front of the old text, which is then erased from the end, so
  // the field holds exactly the new date whatever caret position focusing leaves.
  if (st) {
    std::size_t oldChars = 0;
    // Counts characters, not bytes, because one Backspace removes one character. UTF-8
    // continuation bytes have the form 10xxxxxx and are skipped: "年" has three bytes and counts
    // once, "2025-01-05 09:07" counts 16.
    for (unsigned char c : before) oldChars += (c & 0xC0) != 0x80 ? 1 : 0;
    // With 16 old characters, Home and typing give new text plus old text, End moves behind both,
    // and 16 Backspaces leave the new date. Enter comes last, so the picker is never given the
    // mixed text. An empty field needs no Backspace.
    st = d.Run({act::Focus(input), act::KeyEvent(bd::keys::Home), act::SendKeys(input, when), PageSleepAction(2s),
                act::KeyEvent(bd::keys::End),
                [oldChars](bd::Page& page, const global::Context& ctx) -> Status {
                  for (std::size_t i = 0; i < oldChars; ++i) {
                    if (auto s = act::KeyEvent(bd::keys::Backspace)(page, ctx); !s) return s;
                  }
                  return Ok();
                },
                PageSleepAction(2s), act::KeyEvent(bd::keys::Enter)});
  }
  if (!st) return Fail(sErr::Step("发布时间设置错误", st.error()));
  logs::PrintlnSuccess("发布时间设置完成");
  return Ok();
}

Status DouYin::publish() {
  auto& d = Driver();
  d.SetTimeout(10s);
  auto isNew = isNewVersion();
  if (!isNew) return Fail(sErr::Step("点击发布按钮失败", isNew.error()));
  const std::string button = *isNew ? ".container-ed3PyW button" : ".primary-cECiOJ";
  auto st = d.Run({act::WaitReady(button), PageSleepAction(1s), act::ScrollIntoView(button), PageSleepAction(1s),
                   act::Click(button)});
  if (st) {
    // A confirmation may follow; its absence is no error.
    d.SetTimeout(ProbeWindow(3s));
    if (d.WaitVisible(".icon--1S6Cf")) st = d.Run({act::ClickXPath("//*[contains(@class, 'icon--1S6Cf')]")});
    d.SetTimeout(10s);
  }
  if (!st) return Fail(sErr::Step("点击发布按钮失败", st.error()));

  // The click alone proves nothing, so success waits for the browser to reach the management page.
  // Failed address reads are simply tried again until the time is up.
  auto ctx = d.GetCtx().WithTimeout(PageWaitLimit(60s));
  while (true) {
    auto location = d.GetLocation();
    if (location && Contains(*location, kManagePath)) {
      ctx.Cancel();
      return Ok();
    }
    if (!ctx.Sleep(PollInterval())) break;
  }
  ctx.Cancel();
  return Fail("等待完成超时.");
}

Status DouYin::Release(mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(180s);
  auto location = d.GetLocation();
  // An unreadable address is treated like a wrong one: the home page is loaded, since the upload
  // button clicked next is expected there.
  if (!location || !Contains(*location, homeUrl_)) {
    if (auto st = d.Navigate(homeUrl_); !st) return st;
  }
  if (auto st = d.Run({act::WaitReady("#douyin-creator-master-side-upload"), act::Click("#douyin-creator-master-side-upload")});
      !st) {
    return st;
  }
  if (file.IsTypeVideo()) {
    if (auto st = uploadVideo(file.Path); !st) return st;
  } else {
    if (auto st = uploadImages(file.Images); !st) return st;
    // Music is offered for image posts only; a video skips this step.
    if (auto st = selectBgMusic(file.BgMusic); !st) return st;
  }

  mrc::PageSleep(d.GetCtx(), 2s);
  d.SetTimeout(ProbeWindow(2s));
  // Closes a dialog that may cover the form. Neither its absence nor a failed click stops the
  // release.
  if (d.WaitVisible(".modal-button--38CAD")) d.Click(".modal-button--38CAD");

  d.SetTimeout(180s);
  // The editor is clicked before the description is typed, to put the focus into it.
  if (auto st = d.Run({act::SendKeys(".container-sGoJ9f  input", file.Title), act::Click(kZone), act::SendKeys(kZone, file.Desc)});
      !st) {
    return Fail(sErr::Step("标题输入失败", st.error()));
  }

  // Topics go into the same editor as the description, so they have to follow it. The leading
  // space separates a topic from the text before it.
  PickTopics(d, file,
             TopicRounds{.input = kZone,
                         .before = " ",
                         .settle = 3s,
                         .waitTimeout = 2s,
                         .waitFor = {{".mention-suggest-mount-dom", bd::WaitCond::Ready}},
                         .items = kSuggestItems});
  logs::PrintlnInfo("话题选择结束");

  // The layout is asked for only when there is an anchor to add, which spares other posts the
  // pauses of isNewVersion().
  if (!AnchorKind(file).empty()) {
    auto isNew = isNewVersion();
    if (!isNew) return Fail(sErr::Step("选择添加的标签错误", isNew.error()));
    if (*isNew) {
      if (auto st = addTags_goods_games_minp_new(file); !st) return Fail(sErr::Step("选择添加的标签错误", st.error()));
    } else if (auto st = addTagsOld(file); !st) {
      return st;
    }
  }
  if (file.IsTypeVideo() && !file.Cover.empty()) {
    if (auto st = setCover(file); !st) return st;
  }
  // Zero or a negative time means publishing at once, without touching the date field.
  if (file.CrontabAt > 0) {
    if (auto st = setSchedule(file); !st) return st;
  }
  // Has to stay last: it submits the form with whatever the steps above have filled in.
  return publish();
}

}  // namespace vorelink::media_release
