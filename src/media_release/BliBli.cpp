/*
 * Logs in to bilibili and publishes one video per item by driving its pages in a browser. The
 * login state comes from the navigation-info answer, which LoginQr waits for before it fetches a
 * QR code and which WaitLogin relies on afterwards. Release runs the upload first and then fills
 * the form step by step on the shared driver, whose time-out carries over from one step to the
 * next. Video and cover uploads are confirmed by network answers that a listener passes through a
 * channel, while publishing is confirmed by an element on the page. Release also changes the item
 * it is given: tags, category and the topic count can be filled in.
 */
#include "media_release/BliBli.h"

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

namespace {

// This and the next constant are parts of response addresses and are matched as substrings, so
// they carry no host. The others below are page selectors.
constexpr const char* kNav = "x/web-interface/nav";
constexpr const char* kUploadResult = "x/vupre/web/archive/types/upload?upload_id";
constexpr const char* kBliBliQrImage = ".login-scan__qrcode img";
constexpr const char* kBliBliTitle = ".video-title .input-val";
constexpr const char* kBliBliTagInput = "#tag-container .input-val";
// The data-v attribute is the scope mark Vue puts on a component's elements. It can change when
// the site is rebuilt, and this selector and the next would then match nothing.
constexpr const char* kBliBliFirstLevel = "[data-v-4d154b50].drop-f-wrp .drop-f-item .f-item-content";
constexpr const char* kSecondLevel = "[data-v-4d154b50].drop-t-wrp .drop-t-item .item-main";
constexpr const char* kTopicSpans = ".tag-topic-list span";
constexpr const char* kBliBliCoverArea = ".cover-select-content-upload-wrap";
constexpr const char* kBliBliCoverConfirm = ".bcc-dialog__footer .bcc-button--primary";
constexpr const char* kBliBliSubmit = ".submit-add";

// A response listener whose own end comes a little after the caller's wait on it.
std::pair<bd::ErrChannel, std::function<void()>> ListenFor(bd::ChromeDriver& d, std::chrono::milliseconds wait,
                                                           bd::RespListener callback) {
  // The listener starts under the longer time-out, then the driver is set to the plain wait, which
  // stays in force for the caller's next steps. With a wait of 5 s the listener has 15 s, so the
  // caller's Receive gives up first.
  d.SetTimeout(wait + 10s);
  auto listener = d.ListenRespReturnChan(std::move(callback));
  d.SetTimeout(wait);
  return listener;
}

// Clicks the first node of `selector` whose text is `wanted` (the first node when `wanted`
// is empty). False when there is no such node.
Result<bool> ClickByText(bd::ChromeDriver& d, const std::string& selector, const std::string& wanted) {
  // The texts are read by script and the nodes by the driver, both with the same selector in
  // document order, so an index found in one list is used in the other. Page texts are trimmed but
  // the wanted text is not, and the comparison is exact.
  std::vector<std::string> texts;
  if (auto st = d.Evaluate(fmt::format("Array.from(document.querySelectorAll({})).map(n => n.textContent.trim())",
                                       JsString(selector)),
                           &texts);
      !st) {
    return Fail(st.error());
  }
  // The list size stands for "not found". Among {"动画", "游戏"} the wanted text "游戏" gives index 1,
  // while an unknown one leaves 2 and the result is false.
  std::size_t index = texts.size();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (wanted.empty() || texts[i] == wanted) {
      index = i;
      break;
    }
  }
  if (index == texts.size()) return false;
  auto nodes = d.Nodes(selector, bd::ByQueryAll());
  if (!nodes) return Fail(nodes.error());
  // The page may have changed between the two reads, so the node list can be shorter than the text
  // list.
  if (index >= nodes->size()) return false;
  logs::PrintlnInfo("点击分区： " + texts[index]);
  if (auto st = d.MouseClickNode((*nodes)[index]); !st) return Fail(st.error());
  return true;
}

// LoginQr and WaitLogin are BliBli's own (the login is decided by reading the
// navigation-info answer of the home page); the kit's loop only needs the home address.
LoginQrParams BliBliLogin() {
  LoginQrParams login;
  login.homeUrl = TrimRightSlash(config::Endpoint("bilibili.account")) + "/account/home";
  return login;
}

}  // namespace

// The endpoints are read here once more because the base is built before the members. coverMark_
// is a host plus a path without a scheme, since setCover looks for it inside response addresses.
BliBli::BliBli(std::shared_ptr<bd::ChromeDriver> driver)
    : ChromeAdapter(std::move(driver), {UserInfoFrom(kNav, &BliBli::ParseUserInfoBody)},
                    BliBliLogin()),
      account_(TrimRightSlash(config::Endpoint("bilibili.account"))),
      passport_(TrimRightSlash(config::Endpoint("bilibili.passport"))),
      member_(TrimRightSlash(config::Endpoint("bilibili.member"))),
      coverMark_(HostOf(config::Endpoint("bilibili.member")) + "/x/vu/web/cover/up") {}

std::string BliBli::GetMediaType() const { return std::string(mrc::MediaTypeBliBli); }

Result<std::unique_ptr<BliBli>> NewBliBliChrome(std::shared_ptr<bd::ChromeDriver> driver) {
  return ChromeAdapter::NewAdapter<BliBli>(std::move(driver));
}

Result<std::unique_ptr<BliBli>> NewBliBliChromeOptions(std::shared_ptr<bd::ChromeOptions> options) {
  return NewOnOptions<NewBliBliChrome>(std::move(options));
}

Result<std::unique_ptr<mrc::MediaReleasePlatform>> NewBliBliPlatform(std::shared_ptr<bd::ChromeDriver> driver) {
  return NewPlatform<NewBliBliChrome>(std::move(driver));
}

Result<mrc::UserFields> BliBli::ParseUserInfoBody(const std::string& body) {
  logs::PrintlnInfo(body);
  auto data = JsonReader::Parse(body).At("data");
  // Refused before any user field is read: without a true isLogin the answer does not count as a
  // login, whatever else it holds.
  if (data.Bool("isLogin") != true) return Fail("BliBli not login");
  mrc::UserFields fields;
  fields.Avatar = data.Text("face");
  // Cutting the five characters of "http:" keeps the rest from the double slash on, so only the
  // scheme changes.
  if (fields.Avatar.starts_with("http:")) fields.Avatar = "https:" + fields.Avatar.substr(5);
  fields.NickName = data.Text("uname");
  fields.UniqueID = data.Text("mid");
  if (fields.UniqueID.empty()) {
    logs::PrintlnWarning("invalid user info");
    return Fail("invalid user info");
  }
  return fields;
}

// ---------------------------------------------------------------- login

Result<mrc::Qrcode> BliBli::LoginQr() {
  // An existing login is returned as the error ErrAlreadyLogged, so a caller has to tell it apart
  // from a real failure.
  if (IsLogin()) return Fail(mrc::ErrAlreadyLogged);
  auto& d = Driver();
  d.SetTimeout(90s);
  // The account home asks for the navigation info; its answer says whether the session
  // is logged in. It is read here as well as by the adapter's listener, so that the
  // decision does not race that listener's task.
  auto self = this;
  auto spawn = WeakSpawner();
  const auto navWait = PageWaitLimit(5s);
  auto [ch, cancel] = ListenFor(d, navWait, [self, spawn](const global::Context& ctx, const bd::ErrChannel& ch, const bd::Event& ev) {
    // An event without a response address yields an empty string, which does not contain the mark,
    // and is dropped here.
    if (!Contains(ev.Params.value("/response/url"_json_pointer, std::string()), kNav)) return;
    auto requestId = ev.Params.value("requestId", std::string());
    // The event gives just the request id, and the body is fetched and parsed from it in a
    // separate task instead of in the callback. The values the task needs are captured by copy
    // because the event reference ends with the callback.
    spawn([self, ctx, ch, requestId] {
      auto st = self->ParseUserInfoByResp(ctx, requestId);
      // An empty error on the channel means the user information was parsed; otherwise the parse
      // error is sent.
      ch->TrySend(st ? SErr() : st.error());
    });
  });
  ListenerScope scope{cancel};
  if (auto st = d.Navigate(account_ + "/account/home"); !st) return Fail(sErr::Join(st.error(), sErr::ErrNetworkAbnormal));
  mrc::PageSleep(d.GetCtx(), 5s);
  // What Receive returns is dropped on purpose of the flow: it serves as a bounded wait for the
  // parsing task, and IsLogin below makes the decision.
  if (!IsLogin()) ch->Receive(d.GetCtx(), navWait);
  // Ends the listener before the browser moves on to the login page. The scope object covers the
  // earlier return, where this line is not reached.
  cancel();
  if (IsLogin()) return Fail(mrc::ErrAlreadyLogged);

  d.SetTimeout(90s);
  logs::PrintlnInfo("检测到账号未登录");
  if (auto st = d.Navigate(passport_ + "/login"); !st) return Fail(st.error());
  mrc::Qrcode code;
  // With a visible window the user can scan the code on the page itself, so the type alone is
  // returned, without an image.
  if (!d.Headless()) {
    code.Type = mrc::QrcodeTypeWebsite;
    return code;
  }
  mrc::PageSleep(d.GetCtx(), 3s);
  // The image box can show before the login service has put the code in.
  auto deadline = d.GetCtx().WithTimeout(PageWaitLimit(10s));
  // The loop below ends when the address is filled, when reading it fails or when the deadline is
  // over. The two checks after it tell the last two cases apart.
  auto src = d.GetAttribute(kBliBliQrImage, "src");
  while (src && src->empty() && deadline.Sleep(PollInterval())) src = d.GetAttribute(kBliBliQrImage, "src");
  deadline.Cancel();
  if (!src) return Fail(src.error());
  if (src->empty()) return Fail("二维码读取失败：src 为空");
  code.Img = *src;
  code.Type = mrc::QrcodeTypeBase64;
  code.CreateID();
  return code;
}

// Reads no page itself; it checks IsLogin until the context ends. The login has to be noticed
// meanwhile by the adapter's listener for the navigation-info answer. A context that is already
// over gives the time-out error without a check.
Status BliBli::WaitLogin(const global::Context& ctx) {
  while (!ctx.Done()) {
    if (IsLogin()) {
      logs::PrintlnSuccess("BLIBLI Wait login OK...");
      return Ok();
    }
    logs::PrintlnInfo("BLIBLI Wait login...");
    ctx.Sleep(PollInterval());
  }
  return Fail("BliBli WaitLogin timeout.");
}

Status BliBli::OpenVideoPage() { return Driver().Navigate(member_ + "/platform/upload-manager/article"); }

// ---------------------------------------------------------------- publishing

Status BliBli::uploadVideo(const std::string& path) {
  auto& d = Driver();
  const auto limit = PageWaitLimit(1h);
  auto [ch, cancel] = ListenFor(d, limit, [](const global::Context&, const bd::ErrChannel& ch, const bd::Event& ev) {
    if (!Contains(ev.Params.value("/response/url"_json_pointer, std::string()), kUploadResult)) return;
    // A missing status reads as 0 and so counts as a failed upload.
    if (ev.Params.value("/response/status"_json_pointer, 0) == 200) {
      logs::PrintlnSuccess("BliBli. 视频上传成功");
      ch->TrySend(SErr());
    } else {
      ch->TrySend(sErr::New("BliBli. 视频上传失败"));
    }
  });
  // Ends the listener on whichever return path is taken below.
  ListenerScope scope{cancel};
  logs::PrintlnInfo("准备上传视频");
  if (auto st = d.SetUploadFiles(".bcc-upload input[type='file']", {path}); !st) return Fail(Step("等待视频就绪失败", st.error()));
  logs::PrintlnInfo("准备完成，开始上传视频");
  auto result = ch->Receive(d.GetCtx(), limit);
  // Running out of time shows in two ways, as no value from the channel or as the listener's own
  // time-out error. Both must be tested before the result is read as an upload failure.
  if (!result || IsListenerTimeout(*result)) return Fail("视频上传超时");
  if (!result->Empty()) return Fail(Step("视频上传失败", *result));
  logs::PrintlnSuccess("视频上传完成");
  return Ok();
}

Status BliBli::inputTitle(const std::string& title, std::string* prefilled) {
  auto& d = Driver();
  d.SetTimeout(20s);
  // KeyEvent below takes no selector and types into whatever has the focus, so the field must be
  // focused first.
  if (auto st = d.Focus(kBliBliTitle); !st) return Fail(Step("输入标题失败", st.error()));
  if (auto st = d.GetValue(kBliBliTitle, prefilled); !st) return Fail(Step("输入标题失败", st.error()));
  // The page fills in the file name; the field only empties one key at a time.
  if (auto n = CharCount(*prefilled); n > 0) {
    if (auto st = d.KeyEvent(std::string(n, '\b')); !st) return Fail(Step("输入标题失败", st.error()));
  }
  if (auto st = d.SendKeys(kBliBliTitle, title + "\r"); !st) return Fail(Step("输入标题失败", st.error()));
  return Ok();
}

Status BliBli::inputTags(const std::vector<std::string>& tags) {
  auto& d = Driver();
  if (auto st = d.Run({act::ScrollIntoView("#tag-container"), act::Click(kBliBliTagInput)}); !st) return st;
  for (const auto& raw : tags) {
    // Blank tags are skipped, not treated as errors. The carriage return sent after the tag acts
    // as Enter and commits it, and the pause gives the page time to take it before the next one.
    auto tag = TrimSpace(raw);
    if (tag.empty()) continue;
    logs::PrintlnInfo("输入标签：", tag);
    if (auto st = d.SendKeys(kBliBliTagInput, tag + "\r"); !st) return st;
    mrc::PageSleep(d.GetCtx(), 1s);
  }
  logs::PrintlnSuccess("输入标签完成, 开始填充分区");
  return Ok();
}

// Picks both partition levels. A missing name is padded with an empty one, for which ClickByText
// takes the first entry: {"游戏"} becomes {"游戏", ""} and gets the first partition under 游戏. A name
// that is not in the list fails the step. The padding stays in the caller's list.
Status BliBli::selectCategory(std::vector<std::string>& category) {
  auto& d = Driver();
  while (category.size() < 2) category.emplace_back();
  d.SetTimeout(20s);
  if (auto st = d.Click(".video-type .wrp"); !st) return Fail(Step("选择分区错误", Step(".video-type .wrp", st.error())));
  const std::pair<const char*, std::string> levels[] = {{kBliBliFirstLevel, category[0]}, {kSecondLevel, category[1]}};
  for (std::size_t i = 0; i < 2; ++i) {
    if (i == 1) mrc::PageSleep(d.GetCtx(), 2s);
    // The second level appears only after the first was picked.
    if (auto st = d.WaitReady(levels[i].first); !st) return Fail(Step("选择分区错误", Step(levels[i].first, st.error())));
    auto clicked = ClickByText(d, levels[i].first, levels[i].second);
    if (!clicked) return Fail(Step("选择分区错误", Step("click " + levels[i].second, clicked.error())));
    if (!*clicked) return Fail(Step("选择分区错误", sErr::New("分区不存在：" + levels[i].second)));
  }
  return Ok();
}

// Returns nothing because a topic is optional: each failure here is logged and the item is still
// published without one.
void BliBli::selectTopic(mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(180s);
  unsigned n = file.GetTagsTopics();
  if (auto st = d.WaitReady(".tag-topic-list"); !st) logs::PrintlnWarning("wait tags ele .tag-topic-list timeout. ", st.error());
  mrc::PageSleep(d.GetCtx(), 1s);
  auto spans = d.Nodes(kTopicSpans, bd::ByQueryAll());
  if (!spans) {
    logs::PrintlnWarning("found nodes span err. ", spans.error());
    return;
  }
  logs::PrintlnInfo("------------ 选择话题 ", n);
  // Only the spans bound to the topic choice are topics; the rest is the list's chrome.
  std::size_t count = 0;
  // The status is not examined. If the script fails, count stays 0 and the step ends with the
  // warning below.
  d.Evaluate(fmt::format("Array.from(document.querySelectorAll({})).filter(n => n.hasAttribute('v-model')).length",
                         JsString(kTopicSpans)),
             &count);
  if (count == 0) {
    logs::PrintlnWarning("click nodes span err. 没有推荐话题");
    return;
  }
  // The requested number is used as a position counted from 1, as XPath does. With 5 topics, 3
  // picks the third, while 0 or 9 falls back to the first.
  std::size_t k = (n >= 1 && n <= count) ? n : 1;
  // The outer brackets make the position count across all matches and not within each parent. The
  // blanks around the class name keep a longer name such as tag-topic-list-item from matching.
  auto xpath = fmt::format("(//*[contains(concat(' ', normalize-space(@class), ' '), ' tag-topic-list ')]//span[@v-model])[{}]", k);
  if (auto st = d.Run({act::ClickXPath(xpath)}); !st) {
    logs::PrintlnWarning(fmt::format("click nodes span err. {}", st.error().Error()));
    return;
  }
  // Set only after the click went through, so the earlier returns leave the field as it was.
  file.TagsTopicsReal = 1;
  logs::PrintlnSuccess("话题关联成功");
  logs::PrintlnInfo("BLIBLI", " 关联话题数：", k, " 已选话题数：1");
}

Status BliBli::setCover(const std::string& cover) {
  auto& d = Driver();
  logs::PrintlnInfo("开始上传封面");
  const auto limit = PageWaitLimit(300s);
  // Copied so that the callback holds its own string and does not depend on this object.
  auto mark = coverMark_;
  auto [ch, cancel] = ListenFor(d, limit, [mark](const global::Context&, const bd::ErrChannel& ch, const bd::Event& ev) {
    if (!Contains(ev.Params.value("/response/url"_json_pointer, std::string()), mark)) return;
    if (ev.Params.value("/response/status"_json_pointer, 0) == 200) {
      logs::PrintlnSuccess("BLIBLI. 封面上传成功");
      ch->TrySend(SErr());
    } else {
      ch->TrySend(sErr::New("BLIBLI.  封面上传失败"));
    }
  });
  ListenerScope scope{cancel};
  d.SetTimeout(180s);
  if (auto st = d.Run({act::WaitVisible(".cover-upload"), act::Click(".cover-upload")}); !st) {
    return Fail(Step("点击更换封面按钮失败", st.error()));
  }
  auto tab = d.SearchNodeByText(".cover-select-header-tab-item", "上传封面", false);
  if (!tab) return Fail(Step("点击自定义上传封面按钮失败", tab.error()));

  // The upload area opens the system file dialog; the driver answers it with the cover
  // and ends the interception with this call, so later dialogs are normal.
  auto st = d.MouseClickNode(*tab);
  if (st) {
    mrc::PageSleep(d.GetCtx(), 3s);
    st = d.UploadByFileChooser(kBliBliCoverArea, {cover});
  }
  if (st) st = d.Run({PageSleepAction(5s), act::WaitEnabled(kBliBliCoverConfirm), act::Click(kBliBliCoverConfirm)});
  if (!st) return Fail(Step("上传封面图片失败", st.error()));

  // A successful click on the confirm button is not yet proof of an upload; the answer from the
  // cover address is.
  auto result = ch->Receive(d.GetCtx(), limit);
  if (!result || IsListenerTimeout(*result)) return Fail("视频上传超时");
  if (!result->Empty()) return Fail(Step("封面上传失败", *result));
  return Ok();
}

Status BliBli::publish() {
  auto& d = Driver();
  // A short limit just for the submit button to show. The longer one below is for the site to take
  // in the submission.
  d.SetTimeout(5s);
  if (auto st = d.WaitVisible(kBliBliSubmit); !st) return Fail(Step("等待发布按钮就绪失败", st.error()));
  mrc::PageSleep(d.GetCtx(), 500ms);
  logs::PrintlnSuccess("ScrollIntoView .submit-add");
  if (auto st = d.Run({act::ScrollIntoView(kBliBliSubmit), PageSleepAction(1s), act::Click(kBliBliSubmit)}); !st) {
    return Fail(Step("点击发布按钮就绪失败", st.error()));
  }
  d.SetTimeout(PageWaitLimit(60s));
  // The completion element is the sole sign of success used here; no network answer is read.
  if (auto st = d.WaitVisible(".video-complete"); !st) return Fail(Step("等待完成超时", st.error()));
  return Ok();
}

Status BliBli::Release(mrc::ReleaseFile& file) {
  // A cover that is not there would only show after the video went up: say so first.
  if (!file.Cover.empty()) {
    TRY(RequireFile(file.Cover, "封面文件不存在", "上传封面图片失败"));
  }
  auto& d = Driver();
  if (auto st = d.Navigate(member_ + "/platform/upload/video/frame"); !st) return st;
  // A session that is no longer valid can be sent to another page, so a different address is
  // reported as ErrLoginInvalid before the upload starts. If the address cannot be read, the check
  // is passed over.
  if (auto location = d.GetLocation(); location && !Contains(*location, "/platform/upload/video/frame")) {
    return Fail(mrc::ErrLoginInvalid);
  }
  if (auto st = uploadVideo(file.Path); !st) return st;

  d.SetTimeout(2s);
  // The dialog may or may not appear after the upload. It is given two seconds, and its absence is
  // not an error.
  if (d.WaitReady(".bcc-dialog__close")) {
    d.Click(".bcc-dialog__close");
  } else {
    logs::PrintlnInfo("not found .bcc-dialog__close");
  }

  std::string prefilled;
  if (auto st = inputTitle(file.Title, &prefilled); !st) return st;
  // Without tags, the text the page had put into the title field becomes the single tag. That is
  // why inputTitle hands it back before erasing it. If it was empty too, inputTags skips it.
  if (file.Tags.empty()) file.Tags = {prefilled};
  if (auto st = inputTags(file.Tags); !st) return st;
  if (auto st = selectCategory(file.Category); !st) return st;
  if (file.TagsTopicsMax > 0) selectTopic(file);

  d.SetTimeout(20s);
  if (auto st = d.Run({act::ScrollIntoView(".desc-container"), act::Click(".desc-container .archive-info-editor"),
                       act::SendKeys(".desc-container .archive-info-editor .ql-editor", file.Desc)});
      !st) {
    return Fail(Step("输入内容失败", st.error()));
  }
  // Runs after the other form fields; without a cover file the cover dialog is not opened at all.
  if (!file.Cover.empty()) {
    if (auto st = setCover(file.Cover); !st) return st;
  }
  return publish();
}

}  // namespace vorelink::media_release
