#include "media_release/KuaiShou.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_driver/Actions.h"
#include "browser_driver/Page.h"
#include "config/Config.h"
#include "logs/Logs.h"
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

constexpr const char* kAccountCurrent = "rest/v2/creator/pc/authority/account/current";
constexpr const char* kUploadFinish = "rest/cp/works/v2/video/pc/upload/finish";
constexpr const char* kUploadConfig = "/rest/cp/works/v2/video/pc/upload/config";
constexpr const char* kCoverUpload = "rest/cp/works/v4/video/pc/cover/edit/cover/upload";
constexpr const char* kSubmitRequest = "v2/video/pc/submit";
constexpr const char* kSubmitResponse = "video/pc/submit";
constexpr const char* kPhotoList = "rest/cp/works/v2/video/pc/photo/list";
constexpr const char* kEditor = "#work-description-edit";
constexpr const char* kTopicItems = "._desc-dropdown_1axiz_123 ._topic-item_1axiz_207";
constexpr const char* kPublishButton = "._button-primary_3a3lq_60";
constexpr const char* kWorkCount = "document.getElementsByClassName('video-item--published').length;";

SErr Step(std::string_view message, const SErr& err) { return sErr::Join(sErr::New(std::string(message)), err); }

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string TrimSpace(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

std::string TrimRightSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string WithoutBlanks(std::string s) {
  std::erase_if(s, [](unsigned char c) { return std::isspace(c); });
  return s;
}

// The pause between two readings of a page state: the page's one second, scaled for the
// simulator, but never a busy loop.
std::chrono::milliseconds PollInterval() { return std::max(mrc::PageSleepDuration(1000ms), std::chrono::milliseconds(100)); }

// Long page-side limits (uploads, responses) shrink with the page pace in tests, never
// below a few seconds.
std::chrono::milliseconds PageWaitLimit(std::chrono::milliseconds d) {
  return std::max(mrc::PageSleepDuration(d), std::chrono::milliseconds(5000));
}

bd::Action PageSleepAction(std::chrono::milliseconds d) { return act::Sleep(mrc::PageSleepDuration(d)); }

// A listener channel that lives a little longer than the caller's wait on it, so that the
// wait, not the listener's own end, decides a time-out.
std::pair<bd::ErrChannel, std::function<void()>> ListenLongerThan(bd::ChromeDriver& d, std::chrono::milliseconds wait,
                                                                   bd::RespListener callback) {
  d.SetTimeout(wait + 10s);
  auto listener = d.ListenRespReturnChan(std::move(callback));
  d.SetTimeout(wait);
  return listener;
}

struct OnReturn {
  std::function<void()> fn;
  ~OnReturn() {
    if (fn) fn();
  }
};

std::string JsString(const std::string& s) { return nlohmann::json(s).dump(); }

// Whether a node matching `selector` has exactly `text` (trimmed), looked up without waiting.
bool HasNodeWithText(bd::ChromeDriver& d, const std::string& selector, const std::string& text) {
  bool found = false;
  auto st = d.Evaluate(fmt::format("Array.from(document.querySelectorAll({})).some(n => n.textContent.trim() === {})",
                                   JsString(selector), JsString(text)),
                       &found);
  return st && found;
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

// A response's body. The response event comes before the body has finished loading, so a
// body that is not there yet is asked for again for a moment.
Result<std::string> ResponseBody(bd::ChromeDriver& d, const std::string& requestId) {
  auto body = d.GetResponseBody(requestId);
  for (int attempt = 0; !body && Contains(body.error().Error(), "No data found") && attempt < 20 &&
                        d.GetCtx().Sleep(std::chrono::milliseconds(100));
       ++attempt) {
    body = d.GetResponseBody(requestId);
  }
  return body;
}

std::string TopicXPath(std::size_t i) {
  return fmt::format(
      "(//*[contains(concat(' ', normalize-space(@class), ' '), ' _desc-dropdown_1axiz_123 ')]"
      "//*[contains(concat(' ', normalize-space(@class), ' '), ' _topic-item_1axiz_207 ')])[{}]",
      i + 1);
}

// The submit body with "publishTime" set; nothing when the body is no JSON object, so
// that a body we do not understand goes out untouched.
std::optional<std::string> WithPublishTime(const nlohmann::json& request, std::int64_t crontabAt) {
  std::string body;
  if (request.contains("postDataEntries") && request["postDataEntries"].is_array() &&
      !request["postDataEntries"].empty()) {
    auto decoded = bd::DecodeBase64(request["postDataEntries"][0].value("bytes", std::string()));
    if (!decoded) logs::PrintlnWarning("decode req post data err ");
    body = decoded.value_or("");
  } else {
    body = request.value("postData", std::string());
  }
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  json["publishTime"] = crontabAt * 1000;
  return json.dump();
}

}  // namespace

KuaiShou::KuaiShou(std::shared_ptr<bd::ChromeDriver> driver)
    : ChromeAdapter(std::move(driver), {UserInfoFrom(kAccountCurrent, &KuaiShou::ParseUserInfoBody)}, LoginQrParams{}),
      creator_(TrimRightSlash(config::Endpoint("kuaishou.creator"))) {}

std::string KuaiShou::GetMediaType() const { return std::string(mrc::MediaTypeKuaiShou); }

Result<std::unique_ptr<KuaiShou>> NewKuaiShouChrome(std::shared_ptr<bd::ChromeDriver> driver) {
  if (!driver) throw sErr::Fault("chromeDriver is not nil");
  std::unique_ptr<KuaiShou> adapter(new KuaiShou(driver));
  auto st = adapter->ListenTarget();
  if (!st) {
    adapter->Close();
    return Fail(st.error());
  }
  return adapter;
}

Result<std::unique_ptr<mrc::MediaReleasePlatform>> NewKuaiShouPlatform(std::shared_ptr<bd::ChromeDriver> driver) {
  auto adapter = NewKuaiShouChrome(std::move(driver));
  if (!adapter) return Fail(adapter.error());
  return std::unique_ptr<mrc::MediaReleasePlatform>(std::move(*adapter));
}

Result<std::unique_ptr<KuaiShou>> NewKuaiShouChromeOptions(std::shared_ptr<bd::ChromeOptions> options) {
  auto driver = bd::ChromeDriver::NewChromeDriver(std::move(options));
  if (!driver) return Fail(driver.error());
  return NewKuaiShouChrome(std::shared_ptr<bd::ChromeDriver>(std::move(*driver)));
}

Result<mrc::UserFields> KuaiShou::ParseUserInfoBody(const std::string& body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  mrc::UserFields fields;
  if (json.is_object() && json.contains("data") && json["data"].is_object()) {
    const auto& data = json["data"];
    auto text = [&](const char* key) -> std::string {
      if (!data.contains(key)) return "";
      const auto& v = data[key];
      if (v.is_string()) return v.get<std::string>();
      if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
      return "";
    };
    fields.Avatar = text("userAvatar");
    fields.NickName = text("userName");
    fields.UniqueID = text("userId");
  }
  if (fields.UniqueID.empty()) return Fail("invalid user info");
  logs::PrintlnInfo("KuaiShou user", fields.NickName, fields.UniqueID);
  return fields;
}

// ---------------------------------------------------------------- login

Result<mrc::Qrcode> KuaiShou::LoginQr() {
  if (IsLogin()) return Fail(mrc::ErrAlreadyLogged);
  auto& d = Driver();
  // Each current-account answer is read before it is signalled, so that a signal means
  // the login state is known.
  auto spawn = WeakSpawner();
  std::weak_ptr<bd::ChromeDriver> weakDriver = chromeDriver_;
  auto self = this;
  auto [ch, cancel] = ListenLongerThan(
      d, 60s, [spawn, self](const global::Context& ctx, const bd::ErrChannel& ch, const bd::Event& ev) {
        auto url = ev.Params.value("/response/url"_json_pointer, std::string());
        if (!Contains(url, kAccountCurrent)) return;
        auto requestId = ev.Params.value("requestId", std::string());
        spawn([self, ctx, ch, requestId] {
          if (auto st = self->ParseUserInfoByResp(ctx, requestId); !st) {
            logs::PrintlnWarning("KuaiShou ParseUserInfoByResp err ", st.error());
          }
          ch->TrySend(SErr());
        });
      });
  OnReturn closeListener{cancel};

  d.SetTimeout(15s);
  for (int attempt = 1;; ++attempt) {
    while (ch->Receive(global::Context::Background(), 0ms)) {
    }
    if (auto nav = d.Navigate(creator_ + "/profile"); !nav) return Fail(sErr::Join(nav.error(), sErr::ErrNetworkAbnormal));
    ch->Receive(d.GetCtx(), 60s);
    if (d.GetCtx().Done()) return Fail("登录超时");
    if (IsLogin()) return Fail(mrc::ErrAlreadyLogged);
    if (attempt > 1) break;
    mrc::PageSleep(d.GetCtx(), 1s);
  }

  mrc::Qrcode code;
  if (!d.Headless()) {
    code.Type = mrc::QrcodeTypeWebsite;
    return code;
  }
  if (auto st = d.Click(".login"); !st) return Fail(st.error());
  if (auto st = d.WaitVisible(".platform-switch"); !st) return Fail(st.error());
  if (auto st = d.Click(".platform-switch"); !st) return Fail(st.error());
  if (auto st = d.WaitVisible(".qrcode img"); !st) return Fail(st.error());
  auto src = d.GetAttribute(".qrcode img", "src");
  if (!src) return Fail(src.error());
  code.Img = *src;
  code.Type = mrc::QrcodeTypeBase64;
  code.CreateID();
  return code;
}

// No reload: the profile page polls the current account itself.
Status KuaiShou::WaitLogin(const global::Context& ctx) {
  while (!ctx.Done()) {
    if (IsLogin()) {
      logs::PrintlnInfo(" Wait login OK...");
      return Ok();
    }
    ctx.Sleep(PollInterval());
  }
  return Fail(GetMediaType() + " WaitLogin timeout.");
}

Status KuaiShou::OpenVideoPage() { return Driver().Navigate(creator_ + "/article/manage/video"); }

// ---------------------------------------------------------------- publishing

Status KuaiShou::uploadVideo(const std::string& path) {
  auto& d = Driver();
  const auto limit = PageWaitLimit(1h);
  auto spawn = WeakSpawner();
  std::weak_ptr<bd::ChromeDriver> weakDriver = chromeDriver_;
  // Listening starts before the file is set: the configuration answer comes at once.
  auto [ch, cancel] = ListenLongerThan(
      d, limit, [spawn, weakDriver](const global::Context&, const bd::ErrChannel& ch, const bd::Event& ev) {
        auto url = ev.Params.value("/response/url"_json_pointer, std::string());
        if (Contains(url, kUploadFinish)) {
          if (ev.Params.value("/response/status"_json_pointer, 0) == 200) {
            logs::PrintlnSuccess("KuaiShou. 视频上传成功");
            ch->TrySend(SErr());
          } else {
            ch->TrySend(sErr::New("KuaiShou. 视频上传失败"));
          }
          return;
        }
        if (!Contains(url, kUploadConfig)) return;
        auto requestId = ev.Params.value("requestId", std::string());
        spawn([weakDriver, ch, requestId] {
          auto driver = weakDriver.lock();
          if (!driver) return;
          auto body = ResponseBody(*driver, requestId);
          if (!body) return;
          auto json = nlohmann::json::parse(*body, nullptr, false);
          auto ban = json.is_object() ? json.value("/data/banType"_json_pointer, nlohmann::json()) : nlohmann::json();
          if (ban.is_number_integer() && ban.get<int>() == 1) ch->TrySend(sErr::New("KuaiShou. 视频上传失败, 账号异常"));
        });
      });
  OnReturn closeListener{cancel};

  if (auto st = d.SetUploadFiles("#onvideo_creator_platform input[type='file']", {path}); !st) {
    return Fail(Step("视频上传失败", st.error()));
  }
  auto result = ch->Receive(d.GetCtx(), limit);
  if (!result) return Fail("视频上传超时");
  if (!result->Empty()) return Fail(Step("视频上传失败", *result));
  return Ok();
}

void KuaiShou::guideTips() {
  auto& d = Driver();
  d.SetTimeout(3s);
  const std::string box = "._tooltip-btns_d7f44_63 div";
  auto clickIfPresent = [&](const std::string& text) {
    if (!HasNodeWithText(d, box, text)) return;
    auto node = d.SearchNodeByText(box, text, false);
    if (!node) return;
    logs::PrintlnInfo("找到下一步tips  准备点击 1");
    if (auto st = d.MouseClickNode(*node); !st) logs::PrintlnWarning("click tips " + text, st.error());
  };
  clickIfPresent("下一步");
  mrc::PageSleep(d.GetCtx(), 1s);
  clickIfPresent("下一步");
  mrc::PageSleep(d.GetCtx(), 1s);
  clickIfPresent("立刻体验");
}

void KuaiShou::selectTopics(mrc::ReleaseFile& file) {
  auto& d = Driver();
  for (const auto& raw : file.Tags) {
    auto tag = TrimSpace(raw);
    if (tag.empty()) continue;
    if (file.TagsTopicsReal >= 3) break;
    unsigned n = std::min(file.GetTagsTopics(), 3u);
    if (n + file.TagsTopicsReal >= 3) n = 1;
    std::size_t chosen = 0;
    bool stop = false;
    for (unsigned round = 0; round < n && !stop && !d.GetCtx().Done(); ++round) {
      d.SetTimeout(180s);
      if (auto st = d.Run({act::SendKeys(kEditor, " "), act::SendKeys(kEditor, "#" + tag)}); !st) {
        logs::PrintErr("输入标签", tag, "错误：", st.error());
        continue;
      }
      mrc::PageSleep(d.GetCtx(), 3s);
      d.SetTimeout(2s);
      std::vector<bd::Node> nodes;
      if (auto st = d.Run({act::WaitReady("._desc-dropdown_1axiz_123"), act::WaitReady(kTopicItems),
                           act::Nodes(kTopicItems, &nodes, bd::ByQueryAll())});
          !st) {
        logs::PrintlnWarning("wait tags ele ._desc-dropdown_1axiz_123 timeout. ", st.error());
        continue;
      }
      if (nodes.empty() || chosen >= nodes.size()) stop = true;
      for (std::size_t i = chosen; i < nodes.size(); ++i) {
        if (auto st = d.Run({act::ClickXPath(TopicXPath(i))}); !st) {
          logs::PrintErr(fmt::format("click topic [{}] err. {}", i, st.error()));
          continue;
        }
        ++chosen;
        logs::PrintlnInfo(tag, fmt::format(" 关联话题数：{} 已选话题数：{}", n, chosen));
        break;
      }
    }
    file.TagsTopicsReal += static_cast<unsigned>(chosen);
  }
}

Status KuaiShou::setCover(const std::string& cover) {
  auto& d = Driver();
  const auto limit = PageWaitLimit(300s);
  auto [ch, cancel] = ListenLongerThan(d, limit, [](const global::Context&, const bd::ErrChannel& ch, const bd::Event& ev) {
    auto url = ev.Params.value("/response/url"_json_pointer, std::string());
    if (!Contains(url, kCoverUpload)) return;
    if (ev.Params.value("/response/status"_json_pointer, 0) == 200) {
      logs::PrintlnSuccess("KuaiShou. 封面上传成功");
      ch->TrySend(SErr());
    } else {
      ch->TrySend(sErr::New("KuaiShou.  封面上传失败"));
    }
  });
  OnReturn closeListener{cancel};
  d.SetTimeout(300s);

  if (auto st = d.Click("._default-cover_1j1n1_86"); !st) return Fail(Step("未找到封面按钮位置", st.error()));
  auto tab = d.SearchNodeByText("._header-title-item_2t3fe_27", "上传封面", false);
  if (!tab) return Fail(Step("获取编辑封面按钮失败", tab.error()));
  mrc::PageSleep(d.GetCtx(), 2s);
  if (auto st = d.MouseClickNode(*tab); !st) return Fail(Step("点击编辑封面按钮失败", st.error()));
  mrc::PageSleep(d.GetCtx(), 2s);
  const std::string area = "._cropper-upload-upload_1i0wh_38";
  if (auto st = d.Run({act::WaitVisible(area), act::SetUploadFiles(area + " input[type=file]", {cover}),
                       PageSleepAction(5s), act::WaitEnabled("._footer_1i0wh_126 button"),
                       act::Click("._footer_1i0wh_126 button")});
      !st) {
    return Fail(Step("封面上传失败", st.error()));
  }
  auto result = ch->Receive(d.GetCtx(), limit);
  if (!result) return Fail("封面上传超时");
  if (!result->Empty()) return Fail(Step("封面上传失败", *result));
  logs::PrintlnInfo("ks封面等待js渲染");
  mrc::PageSleep(d.GetCtx(), 7s);
  return Ok();
}

Status KuaiShou::setGoods(const std::string& goods) {
  auto& d = Driver();
  logs::PrintlnInfo("搜索商品...");
  d.SetTimeout(180s);
  if (auto st = d.Run({act::WaitVisible("#rc_select_3"), act::ScrollIntoView("#rc_select_3"), act::Click("#rc_select_3")});
      !st) {
    return Fail(Step("获取关联商品选项失败-1", st.error()));
  }
  mrc::PageSleep(d.GetCtx(), 2s);
  auto kind = d.SearchNodeByText(".ant-select-item .ant-select-item-option-content", "关联商品", false);
  if (!kind) return Fail(Step("获取关联商品选项失败-2", kind.error()));
  if (auto st = d.MouseClickNode(*kind); !st) return Fail(Step("点击关联商品选项失败", st.error()));

  if (auto st = d.Run({PageSleepAction(2s), act::WaitVisible("#rc_select_4"), act::ScrollIntoView("#rc_select_4"),
                       act::Click("#rc_select_4"), act::SendKeys("#rc_select_4", WithoutBlanks(goods)),
                       PageSleepAction(2s)});
      !st) {
    return Fail(Step("点击关联商品选项失败", st.error()));
  }
  if (auto st = pickGoods(d, TrimSpace(goods)); !st) return Fail(Step("点击关联商品选项失败", st.error()));
  mrc::PageSleep(d.GetCtx(), 4s);
  return Ok();
}

Status KuaiShou::publish(std::int64_t crontabAt) {
  auto& d = Driver();
  logs::PrintlnInfo("准备点击发布....");
  d.SetTimeout(90s);
  // Room for one outcome; later ones are dropped.
  auto outcome = std::make_shared<global::Channel<SErr>>(1);
  auto listenCtx = d.GetCtx().WithCancel();
  auto spawn = WeakSpawner();
  std::weak_ptr<bd::ChromeDriver> weakDriver = chromeDriver_;
  auto listener = [listenCtx, spawn, weakDriver, outcome, crontabAt](const bd::Event& ev, const global::Context&) {
    if (listenCtx.Done()) return;
    if (ev.Method == "Fetch.requestPaused") {
      auto requestId = ev.Params.value("requestId", std::string());
      auto request = ev.Params.value("request", nlohmann::json::object());
      spawn([weakDriver, requestId, request, crontabAt] {
        auto driver = weakDriver.lock();
        if (!driver) return;
        std::optional<std::string> body;
        if (Contains(request.value("url", std::string()), kSubmitRequest) && crontabAt > 0) {
          logs::PrintlnInfo("处理发布时间...");
          body = WithPublishTime(request, crontabAt);
        }
        // Every paused request must go on, or the page stalls.
        if (auto st = driver->ContinueRequest(requestId, body); !st) logs::PrintlnWarning("ContinueRequest err ", st.error());
      });
      return;
    }
    if (ev.Method != "Network.responseReceived") return;
    if (!Contains(ev.Params.value("/response/url"_json_pointer, std::string()), kSubmitResponse)) return;
    auto requestId = ev.Params.value("requestId", std::string());
    spawn([weakDriver, requestId, outcome] {
      auto driver = weakDriver.lock();
      if (!driver) return;
      auto body = ResponseBody(*driver, requestId);
      if (!body) {
        outcome->TrySend(body.error());
        return;
      }
      auto json = nlohmann::json::parse(*body, nullptr, false);
      if (json.is_object() && json.value("result", 0) == 1) {
        outcome->TrySend(SErr());
      } else {
        auto message = json.is_object() ? json.value("message", std::string()) : std::string();
        outcome->TrySend(sErr::New(message.empty() ? std::string("发布失败") : message));
      }
    });
  };
  OnReturn stopListening{[listenCtx] { listenCtx.Cancel(); }};
  if (auto st = d.ListenTarget_ctx(listenCtx, listener); !st) return Fail(Step("点击发布失败", st.error()));

  // Only the submit request is paused, and only while this step runs: pausing every
  // request for the browser's life would stall the pages once nobody continues them.
  bool intercepting = false;
  OnReturn stopIntercepting{[&] {
    if (intercepting) d.DisableFetch();
  }};
  if (crontabAt > 0) {
    auto st = d.EnableFetch(nlohmann::json::array({{{"urlPattern", std::string("*") + kSubmitRequest + "*"},
                                                     {"requestStage", "Request"}}}));
    if (!st) return Fail(Step("点击发布失败", st.error()));
    intercepting = true;
  }

  auto st = d.Run({act::WaitReady(kPublishButton), act::ScrollIntoView(kPublishButton), act::Click(kPublishButton),
                   PageSleepAction(2s)});
  if (st) {
    d.SetTimeout(3s);
    if (d.WaitVisible(".ant-modal-confirm-body-wrapper")) {
      logs::PrintlnInfo("检测到发布提醒");
      d.SetTimeout(90s);
      st = d.Click(".ant-modal-confirm-body-wrapper .ant-btn-primary");
    }
    d.SetTimeout(90s);
  }
  if (!st) return Fail(Step("点击发布失败", st.error()));
  logs::PrintlnInfo("点击发布完成....");

  logs::PrintlnInfo("等待成功响应....");
  auto result = outcome->Receive(d.GetCtx(), PageWaitLimit(60s));
  if (!result) return Fail("等待完成超时.");
  if (!result->Empty()) return Fail(*result);
  logs::PrintlnSuccess("KuaiShou 发布成功.");
  return Ok();
}

Status KuaiShou::releaseContent(mrc::ReleaseFile& file) {
  auto& d = Driver();
  d.SetTimeout(60s);
  const std::string publishPage = creator_ + "/article/publish/video";
  if (auto st = d.Navigate(publishPage); !st) return st;
  // A lapsed session lands on the login page; waiting an hour for the upload field
  // there would only hide that.
  auto location = d.GetLocation();
  if (location && !Contains(*location, "/article/publish/video")) return Fail(mrc::ErrLoginInvalid);

  if (auto st = uploadVideo(file.Path); !st) return st;
  guideTips();

  d.SetTimeout(180s);
  if (auto st = d.Run({act::Click(kEditor), act::SendKeys(kEditor, file.Title), act::SendKeys(kEditor, "\n" + file.Desc)});
      !st) {
    return Fail(Step("输入标题内容失败", st.error()));
  }

  mrc::PageSleep(d.GetCtx(), 2s);
  d.SetTimeout(5s);
  if (HasNodeWithText(d, "button span", "我知道了")) {
    auto tip = d.SearchNodeByText("button span", "我知道了", false);
    Status clicked = tip ? d.MouseClickNode(*tip) : Status(Fail(tip.error()));
    if (!clicked) return Fail(Step("点击tips 《我知道了》失败", clicked.error()));
  }

  selectTopics(file);
  logs::PrintlnInfo("tags set OK");

  if (!file.Cover.empty()) {
    if (auto st = setCover(file.Cover); !st) return st;
  }
  if (!file.Goods.empty()) {
    if (auto st = setGoods(file.Goods); !st) return st;
  }
  return publish(file.CrontabAt);
}

Status KuaiShou::Release(mrc::ReleaseFile& file) { return releaseContent(file); }

// ---------------------------------------------------------------- clearing works

Result<int> KuaiShou::ClearVideo() {
  auto& d = Driver();
  int count = 0;
  const auto listWait = PageWaitLimit(10s);
  while (true) {
    // Listening starts before the navigation that makes the page ask for its list.
    auto [ch, cancel] = ListenLongerThan(d, listWait, [](const global::Context&, const bd::ErrChannel& ch, const bd::Event& ev) {
      if (Contains(ev.Params.value("/response/url"_json_pointer, std::string()), kPhotoList)) ch->TrySend(SErr());
    });
    OnReturn closeListener{cancel};
    if (auto st = d.Navigate(creator_ + "/article/manage/video"); !st) return Fail(st.error());
    auto listed = ch->Receive(d.GetCtx(), listWait);
    if (!listed) return Fail(sErr::New("ListenRespReturnChan timeout."));
    if (!listed->Empty()) return Fail(*listed);
    cancel();
    d.SetTimeout(10s);
    mrc::PageSleep(d.GetCtx(), 3s);
    int works = 0;
    if (auto st = d.Evaluate(kWorkCount, &works); !st) return Fail(st.error());
    if (works == 0) return count;

    while (true) {
      int before = 0;
      if (auto st = d.Evaluate(kWorkCount, &before); !st || before == 0) break;
      auto ops = d.Nodes(".video-item--published .video-item__controls__operations__operation", bd::ByQueryAll());
      if (!ops) return Fail(ops.error());
      if (ops->empty()) break;
      if (auto st = d.Evaluate(
              "document.querySelectorAll('.video-item__controls__operations').forEach(n => n.removeAttribute('style'))",
              nullptr);
          !st) {
        return Fail(st.error());
      }
      std::optional<bd::Node> deleteOp;
      for (const auto& op : *ops) {
        auto html = d.GetOuterHtmlByNodeID(op.NodeID);
        if (html && Contains(*html, "删除作品")) {
          deleteOp = op;
          break;
        }
      }
      if (!deleteOp) return count;
      if (auto st = d.MouseClickNode(*deleteOp); !st) return Fail(st.error());
      if (auto st = d.Run({act::WaitVisible(".cp-dialog"), act::WaitVisible(".cp-dialog .el-button--primary"),
                           act::Click(".cp-dialog .el-button--primary")});
          !st) {
        return Fail(st.error());
      }
      mrc::PageSleep(d.GetCtx(), 2s);
      // Only a shorter list counts as a deletion: counting clicks would loop for ever on
      // a work the platform refuses to delete.
      auto deadline = d.GetCtx().WithTimeout(PageWaitLimit(10s));
      int after = before;
      while (true) {
        if (auto st = d.Evaluate(kWorkCount, &after); st && after < before) break;
        if (!deadline.Sleep(PollInterval())) break;
      }
      deadline.Cancel();
      if (after >= before) return Fail(sErr::NewFmt("删除作品失败，已删除{}条，作品仍在列表中", count));
      logs::PrintlnInfo("成功删除一条作品");
      ++count;
    }
  }
}

}  // namespace vorelink::media_release
