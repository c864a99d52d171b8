#include "simulators/douyin/DouYinSimulator.h"

#include <httplib.h>

namespace vorelink::simulators::douyin {

namespace {
constexpr const char* kSessionCookie = "sessionid_creator";
constexpr const char* kSessionValue = "sim-valid-session-7f3a";

// The JSON form of the given options becomes the knob defaults, the state that a reset returns to.
SimSpec Spec(const DouYinSimOptions& defaults) {
  SimSpec spec;
  spec.platform = "douyin";
  // The image service's commit call shares the creator origin, as the pages expect.
  spec.hosts = {{"creator", {"douyin.creator", "douyin.imageService"}}};
  spec.knobDefaults = defaults.ToJson();
  spec.pagesDir = DOUYIN_SIM_PAGES_DIR;
  spec.sessionCookie = kSessionCookie;
  spec.sessionValue = kSessionValue;
  return spec;
}
}  // namespace

// The keys must match those in FromJson, and the pages receive them under the same names. A new
// option has to be added in both functions, or it is lost on the way back.
nlohmann::json DouYinSimOptions::ToJson() const {
  return {{"newLayout", NewLayout},
          {"qrFirstVariant", QrFirstVariant},
          {"emptyUniqueID", EmptyUniqueID},
          {"uploadFinishes", UploadFinishes},
          {"redirectAfterPublish", RedirectAfterPublish},
          {"showPopup", ShowPopup},
          {"showConfirmIcon", ShowConfirmIcon},
          {"musicUseVisible", MusicUseVisible},
          {"coverCommitStatus", CoverCommitStatus},
          {"suggestionCount", SuggestionCount},
          {"anchorKinds", AnchorKinds},
          {"locationResults", LocationResults},
          {"productTitle", ProductTitle},
          {"uploadDelayMs", UploadDelayMs}};
}

// A missing key keeps the struct's default, so a partial object is fine; a value of the wrong type
// makes value() throw.
DouYinSimOptions DouYinSimOptions::FromJson(const nlohmann::json& k) {
  DouYinSimOptions o;
  o.NewLayout = k.value("newLayout", o.NewLayout);
  o.QrFirstVariant = k.value("qrFirstVariant", o.QrFirstVariant);
  o.EmptyUniqueID = k.value("emptyUniqueID", o.EmptyUniqueID);
  o.UploadFinishes = k.value("uploadFinishes", o.UploadFinishes);
  o.RedirectAfterPublish = k.value("redirectAfterPublish", o.RedirectAfterPublish);
  o.ShowPopup = k.value("showPopup", o.ShowPopup);
  o.ShowConfirmIcon = k.value("showConfirmIcon", o.ShowConfirmIcon);
  o.MusicUseVisible = k.value("musicUseVisible", o.MusicUseVisible);
  o.CoverCommitStatus = k.value("coverCommitStatus", o.CoverCommitStatus);
  o.SuggestionCount = k.value("suggestionCount", o.SuggestionCount);
  o.AnchorKinds = k.value("anchorKinds", o.AnchorKinds);
  o.LocationResults = k.value("locationResults", o.LocationResults);
  o.ProductTitle = k.value("productTitle", o.ProductTitle);
  o.UploadDelayMs = k.value("uploadDelayMs", o.UploadDelayMs);
  return o;
}

// The base gets the stock options as defaults and the caller's options go on top as overrides.
// "/sim/reset" therefore returns to the stock options, not to the ones passed here.
DouYinSimulator::DouYinSimulator(DouYinSimOptions options) : SimServer(Spec(DouYinSimOptions{})) {
  SetOptions(options);
}

// The routes use this object: stop serving before its members go.
DouYinSimulator::~DouYinSimulator() { Stop(); }

// Replaces all overrides, so a knob without a field here, such as "sessionExpired", is dropped
// too.
void DouYinSimulator::SetOptions(const DouYinSimOptions& options) { SetKnobs(options.ToJson()); }

DouYinSimOptions DouYinSimulator::Options() const { return DouYinSimOptions::FromJson(Knobs()); }

std::string DouYinSimulator::SessionCookieValue() { return kSessionValue; }

void DouYinSimulator::AddRoutes() {
  // The bare origin is the logged-out landing with the QR code; the image service's
  // commit call shares the path and is told apart by its Action parameter.
  auto root = [this](const httplib::Request& req, httplib::Response& res) {
    // The parameter reads as empty when absent, so a plain visit falls through to the landing
    // page.
    if (req.get_param_value("Action") == "CommitImageUpload") {
      AddRecord("coverCommit", {{"bodySize", req.body.size()}});
      // Only the status follows the knob; the body stays the same, so a simulated failure shows in
      // the HTTP status alone.
      res.status = Options().CoverCommitStatus;
      res.set_content(R"({"ResponseMetadata":{"Action":"CommitImageUpload"}})", "application/json");
      return;
    }
    auto html = Page("landing.html");
    const std::string qrClass = Options().QrFirstVariant ? "qrcode-vz0gH7" : "qrcode-image-QrGzx7";
    for (auto pos = html.find("QR_CLASS"); pos != std::string::npos; pos = html.find("QR_CLASS", pos)) {
      // 8 is the length of "QR_CLASS". Neither class name contains that text, so searching on from
      // the same position cannot loop forever.
      html.replace(pos, 8, qrClass);
    }
    res.set_content(html, "text/html; charset=utf-8");
  };
  Get("/", root);
  // One handler serves both methods, so a commit is recognised by its Action whether it arrives as
  // GET or POST.
  Post("/", root);

  Get(R"(/creator-micro/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    // Without a session the visitor goes back to the QR landing and no "page" record is made, so
    // such records count only pages really served.
    if (!HasSession(req)) {
      res.set_redirect("/");
      return;
    }
    AddRecord("page", {{"path", req.path}});
    ServePage(res, "app.html");
  });

  Get("/aweme/v1/creator/user/info/", [this](const httplib::Request& req, httplib::Response& res) {
    // Recorded before the session check, so calls made while logged out are seen too, with
    // "session" false.
    AddRecord("userInfo", {{"session", HasSession(req)}});
    if (!HasSession(req)) {
      // The refusal is in the body's status_code; the HTTP status stays 200.
      res.set_content(R"({"status_code":8,"status_msg":"用户未登录"})", "application/json");
      return;
    }
    nlohmann::json body = {{"status_code", 0},
                           {"douyin_user_verify_info",
                            {{"avatar_url", "https://p3.example/avatar/sim.jpeg"},
                             {"nick_name", "模拟创作者"},
                             {"douyin_unique_id", Options().EmptyUniqueID ? "" : "sim_creator_1024"}}}};
    res.set_content(body.dump(), "application/json");
  });
}

std::unique_ptr<SimServer> NewDouYinSimulator() { return std::make_unique<DouYinSimulator>(); }

}  // namespace vorelink::simulators::douyin
