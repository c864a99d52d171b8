/*
 * Shared steps for working a creator page: paced waits, verdicts taken from network responses,
 * topic picking, and finding or erasing text. WaitLocationContains and ShowsText hand their checks
 * to PollUntil, which does the repeating and the time limit. ResponseSignal runs beside the
 * caller: a listener filters browser events, a task per matching response runs the handler, and
 * its verdict travels through a channel to Wait. PickTopics differs from the other steps in that
 * it logs failures and carries on, leaving its result in the file's topic count.
 */
#include "media_release/PageSteps.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "browser_driver/Page.h"
#include "logs/Logs.h"
#include "media_release/media_release_comm/PageSleep.h"
#include "global/Strings.h"

namespace vorelink::media_release {

namespace mrc = media_release_comm;
namespace bd = browser_driver;
namespace act = browser_driver::act;
using namespace std::chrono_literals;
using nlohmann::json;
using sErr::Fail;
using sErr::Ok;
using sErr::Result;
using sErr::SErr;
using sErr::Status;

// ---------------------------------------------------------------- pacing

std::chrono::milliseconds PollInterval() { return std::max(mrc::PageSleepDuration(1000ms), std::chrono::milliseconds(100)); }

// The floor leaves a real page time to answer when the pace is shortened: a limit cut from 30000
// ms to 300 ms becomes 5000 ms.
std::chrono::milliseconds PageWaitLimit(std::chrono::milliseconds d) {
  return std::max(mrc::PageSleepDuration(d), std::chrono::milliseconds(5000));
}

// The floor of 1000 ms leaves room for about ten polls at the shortest PollInterval of 100 ms.
std::chrono::milliseconds ProbeWindow(std::chrono::milliseconds d) {
  return std::max(mrc::PageSleepDuration(d), std::chrono::milliseconds(1000));
}

bd::Action PageSleepAction(std::chrono::milliseconds d) { return act::Sleep(mrc::PageSleepDuration(d)); }

// The action runs later than this call, so it owns its text.
bd::Action LogAction(std::string text) {
  return act::Do([text = std::move(text)] { logs::PrintlnInfo(text); });
}

// The check runs once before the first pause, so even a tiny limit can succeed. The limit is
// looked at only between checks, so a slow check can overrun it. Unless stopOnError is set, a
// check's error is remembered and polling goes on; on timeout the latest such error is reported as
// the cause, even if later checks merely returned false.
Status PollUntil(bd::ChromeDriver& driver, std::chrono::milliseconds limit, std::string_view what,
                 const std::function<Result<bool>()>& check, bool stopOnError) {
  auto ctx = driver.GetCtx().WithTimeout(limit);
  std::optional<SErr> last;
  for (;;) {
    auto r = check();
    if (r && *r) {
      ctx.Cancel();
      return Ok();
    }
    if (!r) {
      if (stopOnError) {
        ctx.Cancel();
        return Fail(r.error());
      }
      last = r.error();
    }
    if (!ctx.Sleep(PollInterval())) break;
  }
  auto cause = last ? *last : ctx.Err();
  ctx.Cancel();
  return Fail(sErr::Join(sErr::NewFmt("waiting for {}", what), cause));
}

// The address is read anew on each poll, so redirects on the way do no harm. The part is a plain
// substring and may also match inside a query.
Status WaitLocationContains(bd::ChromeDriver& driver, const std::string& part, std::chrono::milliseconds within,
                            std::string_view message) {
  auto st = PollUntil(driver, within, fmt::format("the address to contain \"{}\"", part), [&]() -> Result<bool> {
    auto location = driver.GetLocation();
    if (!location) return Fail(location.error());
    return location->find(part) != std::string::npos;
  });
  if (!st) return Fail(sErr::Step(message, st.error()));
  return Ok();
}

// ---------------------------------------------------------------- JSON

JsonReader ResponseInfo::Json() const {
  // A missing body function and a failed fetch both give an empty reader, so a handler that must
  // tell them apart has to call body itself.
  if (!body) return JsonReader();
  auto text = body();
  if (!text) return JsonReader();
  return JsonReader::Parse(*text);
}

// ---------------------------------------------------------------- response signals

ResponseSignal::ResponseSignal(bd::ChromeDriver& driver, std::vector<std::string> urlParts, Handler handler)
    : driver_(driver), verdicts_(std::make_shared<global::Channel<SErr>>(8)) {
  // The listener keeps this raw pointer, so the driver must outlive the signal.
  auto* page = &driver.GetPage();
  listener_ = driver.Listen([this, page, urlParts = std::move(urlParts), handler = std::move(handler)](
                                const bd::Event& ev, const global::Context& listenCtx) {
    if (ev.Method != "Network.responseReceived") return;
    auto url = ev.Params.value("/response/url"_json_pointer, std::string());
    // One matching part is enough; with an empty list nothing matches and the signal stays silent.
    if (std::none_of(urlParts.begin(), urlParts.end(),
                     [&](const std::string& part) { return url.find(part) != std::string::npos; })) {
      return;
    }
    ResponseInfo info;
    info.url = url;
    info.status = ev.Params.value("/response/status"_json_pointer, 0);
    info.requestId = ev.Params.value("requestId", std::string());
    // Copied because the handler runs in a task that can outlast the event.
    info.params = ev.Params;
    // Bound by the listener: once the signal ends a body still loading is given up.
    info.body = [page, listenCtx, requestId = info.requestId]() -> Result<std::string> {
      for (int attempt = 0;; ++attempt) {
        auto r = page->Call(listenCtx, "Network.getResponseBody", {{"requestId", requestId}});
        if (r) {
          auto text = r->value("body", std::string());
          if (r->value("base64Encoded", false)) return global::Base64Decode(text).value_or(std::string());
          return text;
        }
        // The headers can be reported before the body is available, so "No data found" is retried:
        // at most eleven calls with ten pauses of 100 ms, about a second plus the calls
        // themselves. Other errors are returned at once.
        if (r.error().Error().find("No data found") == std::string::npos || attempt >= 10 ||
            !listenCtx.Sleep(100ms)) {
          return Fail(r.error());
        }
      }
    };
    auto verdicts = verdicts_;
    // A separate task keeps a slow body fetch from holding up the listener.
    tasks_.Spawn([handler, info = std::move(info), verdicts] {
      std::optional<SErr> verdict;
      try {
        // An empty result means this response decides nothing, and listening goes on. An exception
        // becomes a verdict, so the waiting caller learns of it.
        verdict = handler(info);
      } catch (const std::exception& e) {
        verdict = sErr::NewFmt("read response {}: {}", info.url, e.what());
      }
      if (verdict) verdicts->TrySend(std::move(*verdict));
    });
  });
}

ResponseSignal::~ResponseSignal() {
  // The listener stops first, so no new task can be spawned while the running ones are joined.
  listener_.Stop();
  tasks_.StopAndJoin();
}

std::optional<SErr> ResponseSignal::Wait(std::chrono::milliseconds limit) {
  // Each call takes one verdict, including one that arrived before the call.
  return verdicts_->Receive(driver_.GetCtx(), limit);
}

// ---------------------------------------------------------------- topics

void PickTopics(bd::ChromeDriver& d, mrc::ReleaseFile& file, const TopicRounds& rounds) {
  auto typeText = [&](const std::string& text) -> bd::Action {
    // Without an input selector the keys go to whatever element has the focus.
    if (rounds.input.empty()) return act::KeyEvent(text);
    return act::SendKeys(rounds.input, text);
  };
  for (const auto& raw : file.Tags) {
    auto tag = TrimSpace(raw);
    if (tag.empty()) continue;
    if (rounds.totalCap > 0 && file.TagsTopicsReal >= rounds.totalCap) break;
    unsigned n = file.GetTagsTopics();
    if (rounds.totalCap > 0) {
      n = std::min(n, rounds.totalCap);
      // Near the cap a tag gets a single topic. With a cap of 4 and 3 topics per tag, the first
      // tag may take 3, the second takes 1, and the third meets the check above and ends the loop.
      if (n + file.TagsTopicsReal >= rounds.totalCap) n = 1;
    }
    // Counts this tag's topics and is also the index where the next round starts, so the second
    // round passes over the first suggestion.
    std::size_t chosen = 0;
    for (unsigned round = 0; round < n && !d.GetCtx().Done(); ++round) {
      bd::Tasks typing;
      if (!rounds.before.empty()) typing.push_back(typeText(rounds.before));
      typing.push_back(typeText(rounds.prefix + tag));
      if (auto st = d.Run(typing); !st) {
        logs::PrintErr("输入标签", tag, "错误：", st.error());
        // A failed round is used up, not repeated, here and at the continues below.
        continue;
      }
      mrc::PageSleep(d.GetCtx(), rounds.settle);
      d.SetTimeout(rounds.waitTimeout);
      bd::Tasks waits;
      for (const auto& [selector, cond] : rounds.waitFor) {
        switch (cond) {
          case bd::WaitCond::Visible: waits.push_back(act::WaitVisible(selector)); break;
          case bd::WaitCond::Enabled: waits.push_back(act::WaitEnabled(selector)); break;
          case bd::WaitCond::NotVisible: waits.push_back(act::WaitNotVisible(selector)); break;
          case bd::WaitCond::Ready: waits.push_back(act::WaitReady(selector)); break;
        }
      }
      waits.push_back(act::WaitReady(rounds.items));
      if (auto st = d.Run(waits); !st) {
        logs::PrintlnWarning("wait topic suggestions", rounds.items, st.error());
        continue;
      }
      if (rounds.listTimeout.count() > 0) d.SetTimeout(rounds.listTimeout);
      std::size_t count = 0;
      // The JSON dump turns the selector into a quoted script string, so quotes inside it cannot
      // break the expression.
      if (auto st = d.Evaluate(fmt::format("document.querySelectorAll({}).length", json(rounds.items).dump()), &count);
          !st) {
        logs::PrintlnWarning("count topic suggestions", st.error());
        continue;
      }
      // No unused suggestion is left: with 2 suggestions and 3 rounds, the third round stops here.
      if (count == 0 || chosen >= count) break;
      for (std::size_t i = chosen; i < count; ++i) {
        if (auto st = d.Run({act::ClickNth(rounds.items, i)}); !st) {
          logs::PrintErr(fmt::format("click topic suggestion [{}] err. {}", i, st.error()));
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

// ---------------------------------------------------------------- editing and picking

Status EraseByBackspace(bd::ChromeDriver& d, const std::string& selector, std::optional<std::size_t> count) {
  std::size_t n = 0;
  if (count) {
    n = *count;
  } else {
    std::string value;
    TRY(d.GetValue(selector, &value));
    // Counts characters, not bytes: "视频a" has 7 bytes but needs 3 Backspaces.
    n = CharCount(value);
  }
  // The caret goes to the end first, since Backspace removes only what stands before it.
  bd::Tasks steps = {act::Focus(selector), act::KeyEvent(bd::keys::End)};
  // One Backspace per call: a page that reacts to each key sees each key.
  for (std::size_t i = 0; i < n; ++i) steps.push_back(act::KeyEvent(bd::keys::Backspace));
  return d.Run(steps);
}

Status PickByText(bd::ChromeDriver& d, const std::string& selector, const std::string& text, TextMatch match) {
  // A failed search returns from here, so nothing is clicked.
  auto node = TRY(d.SearchNodeByText(selector, text, match));
  return d.MouseClickNode(node);
}

bool ShowsText(bd::ChromeDriver& d, const std::string& selector, const std::string& text,
               std::chrono::milliseconds within, TextMatch match) {
  // The same reading of a node's text as the driver's search by text.
  static constexpr const char* kShowsFn = R"JS((sel, text, mode) => Array.from(document.querySelectorAll(sel)).some(n => {
    const t = String(n.nodeType === 1 ? n.innerText : n.textContent);
    return mode === 'contains' ? t.includes(text) : mode === 'trimmed' ? t.trim() === text : t === text;
  }))JS";
  // These words must match the ones kShowsFn compares; any other word is treated there as an exact
  // match.
  const char* mode = match == TextMatch::Contains ? "contains" : match == TextMatch::Trimmed ? "trimmed" : "exact";
  auto script = fmt::format("({})({}, {}, {})", kShowsFn, JsString(selector), JsString(text), JsString(mode));
  auto shown = PollUntil(d, within, fmt::format("\"{}\" in {}", text, selector), [&]() -> Result<bool> {
    bool found = false;
    TRY(d.Evaluate(script, &found));
    return found;
  });
  // A timeout and a script error both come out as false.
  return shown.has_value();
}

// ---------------------------------------------------------------- addresses, texts and files

std::string HostOf(const std::string& origin) {
  // Only the scheme and the closing slash are removed; a port or path stays.
  auto pos = origin.find("://");
  return TrimRightSlash(pos == std::string::npos ? origin : origin.substr(pos + 3));
}

Status RequireFile(const std::string& path, std::string_view missing, std::string_view step) {
  std::error_code ec;
  // The error_code overload reports a bad path without throwing; a directory counts as missing
  // too.
  if (std::filesystem::is_regular_file(path, ec)) return Ok();
  return Fail(sErr::Step(step, sErr::New(std::string(missing) + "：" + path)));
}

std::size_t CharCount(std::string_view text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. For "é", bytes C3 A9, C3
  // counts and A9 does not, giving 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string TrimSpace(std::string_view text) { return global::Trim(text); }

// A JSON string is also a valid script literal, quotes included. The dump throws on text that is
// not valid UTF-8.
std::string JsString(std::string_view text) { return nlohmann::json(text).dump(); }

// Compares the whole text, full stop included, so it must change together with the driver's
// message, and an error wrapped in more text does not match.
bool IsListenerTimeout(const sErr::SErr& err) { return err.Error() == "ListenRespReturnChan timeout."; }

}  // namespace vorelink::media_release
