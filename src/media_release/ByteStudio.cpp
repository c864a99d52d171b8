#include "media_release/ByteStudio.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logs/Logs.h"
#include "media_release/PageSteps.h"
#include "sErr/Try.h"

namespace vorelink::media_release::bytestudio {

namespace mrc = media_release_comm;
namespace bd = browser_driver;
using sErr::Fail;
using sErr::Ok;
using sErr::Result;
using sErr::Status;

namespace {

// A Fetch URL pattern matching any URL that contains `part` literally.
std::string ContainsPattern(const std::string& part) {
  std::string out = "*";
  for (char c : part) {
    if (c == '*' || c == '?' || c == '\\') out += '\\';
    out += c;
  }
  return out + "*";
}

}  // namespace

Result<mrc::Qrcode> ReadQrWidget(bd::ChromeDriver& d) {
  TRY(d.WaitVisible(kQrWidget));
  auto src = d.GetAttribute(kQrWidget, "src");
  if (!src) return Fail(src.error());
  mrc::Qrcode code;
  code.Img = *src;
  code.Type = std::string(mrc::QrcodeTypeBase64);
  return code;
}

Status TypeTag(bd::ChromeDriver& d, const std::string& text) {
  // Only what the field still holds is erased: a Backspace in an empty tag field would
  // remove the last topic already chosen.
  TRY(EraseByBackspace(d, kTagInput));
  return d.SendKeys(kTagInput, text);
}

Result<bool> CropIfShown(bd::ChromeDriver& d) {
  bd::QueryOptions present;
  present.wait = bd::WaitCond::Ready;
  auto style = TRY(d.GetAttribute(kCropBox, "style", present));
  if (style.find("display: none") != std::string::npos) return false;
  bool button = false;
  TRY(d.Evaluate(fmt::format("document.querySelector({}) !== null", JsString(kCropButton)), &button));
  if (!button) return false;
  TRY(d.Click(kCropButton));
  return true;
}

Status ConfirmPoster(bd::ChromeDriver& d, const std::string& sure) {
  TRY(d.WaitEnabled(sure));
  return d.Click(sure);
}

std::optional<std::string> SetJsonNumbers(std::string_view body, const JsonNumbers& members) {
  auto json = global::ParseBoundedJson(body);
  if (!json.is_object()) {
    logs::PrintErr("decode req post data err ", "body is no JSON object");
    return std::nullopt;
  }
  for (const auto& [name, value] : members) json[name] = value;
  return json.dump();
}

Result<bd::RequestRewriter> RewriteTimer(bd::ChromeDriver& d, const std::string& urlPart, JsonNumbers members) {
  // Only the target request is paused (Fetch patterns), so the page's other requests are
  // never held; the returned rewriter switches interception off when it ends.
  return d.RewriteRequests(ContainsPattern(urlPart),
                           [members = std::move(members)](const nlohmann::json&, const std::string& body) {
                             return SetJsonNumbers(body, members);
                           });
}

}  // namespace vorelink::media_release::bytestudio
