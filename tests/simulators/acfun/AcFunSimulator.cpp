/*
 * Serves a two-host imitation of a video site whose answers are steered by knobs. Spec hands the
 * base server the hosts, knob defaults, page folder and session cookie, and AddRoutes binds pages
 * and JSON calls to the member or the site host. The calls that change a work share one session
 * gate, record the request and then build the answer. Knobs are read on each request, so a test
 * can change an answer between two calls.
 */
#include "simulators/acfun/AcFunSimulator.h"

#include <httplib.h>

namespace vorelink::simulators::acfun {

namespace {

// These are positions in spec.hosts, so they must follow the order in which Spec lists "member"
// and "site".
constexpr std::size_t kMember = 0;
constexpr std::size_t kSite = 1;

SimSpec Spec() {
  SimSpec spec;
  spec.platform = "acfun";
  spec.hosts = {{"member", {"acfun.member"}}, {"site", {"acfun.site"}}};
  // nlohmann::json turns a brace list made up of pairs that start with a string into an object.
  // That suits the knobs themselves, but "partitions" has to stay a list in page order, hence its
  // explicit arrays.
  spec.knobDefaults = {
      {"uploadDelayMs", 300},    // from choosing the file to the upload-finished answer
      {"uploadResponds", true},  // false: neither the upload nor the frame list ever answer
      {"uploadStatus", 200},
      {"frameListStatus", 200},
      {"frameListHasScreenshots", true},  // false: the frame list answers without "screenshotList"
      // First level, then its second level, in page order. "日常生活" comes before
      // "日常 (生活记录)" so that a wish of "日常" shows which one it picks.
      {"partitions", nlohmann::json::array({nlohmann::json::array({"生活", {"日常生活", "日常 (生活记录)", "美食"}}),
                                            nlohmann::json::array({"游戏", {"单机游戏", "手机游戏"}})})},
      {"maxTags", 6},            // the form refuses further tags
      {"coverResponds", true},   // false: a confirmed cover image is never uploaded
      {"coverStatus", 200},
      {"submitCode", 0},         // not 0: the video is refused and the completion mark never shows
      {"emptyUserName", false},
      {"httpHead", true},        // the avatar is sent with "http:"
      {"emptyUserId", false},
  };
  spec.pagesDir = ACFUN_SIM_PAGES_DIR;
  spec.sessionCookie = "acPasstoken";
  spec.sessionValue = "sim-acfun-passtoken-5c1e";
  return spec;
}

}  // namespace

AcFunSimulator::AcFunSimulator() : SimServer(Spec()) {}

// The route handlers hold `this`, so serving stops here, before the derived part of the object is
// gone.
AcFunSimulator::~AcFunSimulator() { Stop(); }

void AcFunSimulator::AddRoutes() {
  auto page = [this](std::size_t host, const std::string& name, bool needsSession) {
    return [this, host, name, needsSession](const httplib::Request& req, httplib::Response& res) {
      // The session is checked before the record is made, so a redirected visit leaves no "page"
      // record.
      if (needsSession && !HasSession(req)) {
        // A logged-out visit to /video-history goes to the site host's /login with the member
        // origin plus /video-history as returnUrl. Encoding keeps that address together as one
        // parameter value.
        res.set_redirect(Origin(kSite) + "/login?returnUrl=" + httplib::detail::encode_query_param(Origin(kMember) + req.path));
        return;
      }
      AddRecord("page", {{"host", host}, {"path", req.path}});
      ServePage(res, name);
    };
  };
  Get("/", page(kMember, "upload.html", true), kMember);
  Get("/video-history", page(kMember, "list.html", true), kMember);
  Get("/login", page(kSite, "login.html", false), kSite);

  // Registered once per host, so pages of both origins can ask their own host.
  for (std::size_t host : {kMember, kSite}) {
    Get("/rest/pc-direct/user/personalBasicInfo", [this](const httplib::Request& req, httplib::Response& res) {
      bool in = HasSession(req);
      // Recorded before the check, so questions from a logged-out browser show up too, with
      // session false.
      AddRecord("personalInfo", {{"session", in}});
      if (!in) {
        Json(res, {{"result", -401}, {"error_msg", "未登录"}});
        return;
      }
      auto knobs = Knobs();
      std::string scheme = knobs.value("httpHead", true) ? "http:" : "https:";
      // The knob changes the JSON type as well, from a number to an empty string. Both arms are
      // wrapped because the conditional operator needs a common type.
      nlohmann::json id = knobs.value("emptyUserId", false) ? nlohmann::json("") : nlohmann::json(12345);
      Json(res, {{"result", 0},
                 {"info",
                  {{"userId", id},
                   {"userName", knobs.value("emptyUserName", false) ? "" : "模拟AC投稿人"},
                   {"headUrl", scheme + "//imgs.aixifan.example/style/image/sim-head.jpg"}}}});
    }, host);
  }

  // Wraps a handler so that it runs only with a session. Without one the caller gets HTTP 401 and
  // result -401, and the wrapped handler records nothing.
  auto api = [this](auto fn) {
    return [this, fn](const httplib::Request& req, httplib::Response& res) {
      if (!HasSession(req)) {
        Json(res, {{"result", -401}, {"error_msg", "未登录"}}, 401);
        return;
      }
      fn(req, res);
    };
  };
  Post("/video/api/uploadFinish", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("upload", req);
         int status = Knobs().value("uploadStatus", 200);
         // The knob sets the HTTP status, and the body follows it: 503 is sent as HTTP 503 with
         // result 500.
         Json(res, {{"result", status == 200 ? 0 : 500}, {"videoId", 30817721}}, status);
       }), kMember);
  Post("/video/api/getScreenshotList", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("frames", req);
         auto knobs = Knobs();
         int status = knobs.value("frameListStatus", 200);
         nlohmann::json body = {{"result", status == 200 ? 0 : 500}};
         // Independent of the status, so a successful answer can also come without the list.
         if (knobs.value("frameListHasScreenshots", true)) {
           body["screenshotList"] = {"https://imgs.aixifan.example/frames/sim-0.jpg",
                                     "https://imgs.aixifan.example/frames/sim-1.jpg"};
         }
         Json(res, body, status);
       }), kMember);
  Post("/common/api/getUrlAfterUpload", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("cover", req);
         int status = Knobs().value("coverStatus", 200);
         Json(res, {{"result", status == 200 ? 0 : 500}, {"url", "https://imgs.aixifan.example/cover/sim-cover.jpg"}}, status);
       }), kMember);
  Post("/video/api/createVideo", api([this](const httplib::Request& req, httplib::Response& res) {
         // Recorded before the code is looked at, so a refused video can still be inspected. A
         // submitCode of 7 gives result 7 and no dougaId.
         RecordRequest("submit", req);
         int code = Knobs().value("submitCode", 0);
         if (code != 0) {
           Json(res, {{"result", code}, {"error_msg", "投稿标题含有敏感词"}});
           return;
         }
         Json(res, {{"result", 0}, {"dougaId", 41290377}});
       }), kMember);
}

std::unique_ptr<SimServer> NewAcFunSimulator() { return std::make_unique<AcFunSimulator>(); }

}  // namespace vorelink::simulators::acfun
