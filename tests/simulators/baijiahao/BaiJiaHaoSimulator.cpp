/*
 * Imitates a creator studio on a single host, with pages and JSON calls behind a session check.
 * Spec configures the base server, and AddRoutes registers the routes. A page without a session
 * redirects to the landing page, while a JSON call answers with an error number in its body. Knobs
 * are read on each request, and posted requests are recorded before their answer is built.
 */
#include "simulators/baijiahao/BaiJiaHaoSimulator.h"

#include <httplib.h>

namespace vorelink::simulators::baijiahao {

namespace {

SimSpec Spec() {
  SimSpec spec;
  spec.platform = "baijiahao";
  spec.hosts = {{"platform", {"baijiahao.creator"}}};
  // The brace lists take different JSON shapes: "topics" holds plain strings and becomes an array,
  // while "categories" holds pairs that start with a string and becomes an object keyed by the
  // first level.
  spec.knobDefaults = {
      {"emptyUserId", false},
      {"uploadDelayMs", 200},        // from the file's arrival to the processing call
      {"processResponds", true},     // false: the processing call is never made
      {"processStatus", 200},
      {"processErrmsg", "success"},
      {"coverSlots", 1},             // slots the editor offers for covers
      {"topics", {"旅行日记", "旅行攻略"}},  // suggestions containing the typed word are offered
      {"categories", {{"旅游", {"国内游", "出境游"}}, {"美食", {"家常菜", "探店"}}}},
      {"descField", true},           // false: the editor has no description box
      {"descDefault", "视频简介"},   // what the description box holds when it opens
      {"publishStatus", 200},
      {"publishErrno", 0},
  };
  spec.pagesDir = BAIJIAHAO_SIM_PAGES_DIR;
  spec.sessionCookie = "BDUSS";
  spec.sessionValue = "sim-bjh-session-5e21";
  return spec;
}

}  // namespace

BaiJiaHaoSimulator::BaiJiaHaoSimulator() : SimServer(Spec()) {}

// Stops serving while the object that the handlers point to is still whole.
BaiJiaHaoSimulator::~BaiJiaHaoSimulator() { Stop(); }

void BaiJiaHaoSimulator::AddRoutes() {
  const std::string landing = "/builder/theme/bjh/login";
  auto page = [this, landing](const std::string& name, bool needsSession) {
    // landing is captured by value because the handler outlives this call of AddRoutes. Redirected
    // visits are not recorded.
    return [this, name, needsSession, landing](const httplib::Request& req, httplib::Response& res) {
      if (needsSession && !HasSession(req)) {
        res.set_redirect(landing);
        return;
      }
      AddRecord("page", {{"path", req.path}});
      ServePage(res, name);
    };
  };
  // Redirects without looking at the session; the home route does that. A logged-out browser
  // therefore takes two hops, from "/" to the home page and on to the landing page.
  Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/builder/rc/home"); });
  Get(landing, page("landing.html", false));
  Get("/builder/rc/home", page("home.html", true));
  Get("/builder/rc/edit", page("edit.html", true));
  Get("/builder/rc/content", page("content.html", true));
  Get("/builder/app/appinfo", [this](const httplib::Request& req, httplib::Response& res) {
    // Recorded before the session check, so logged-out questions are seen as well.
    AddRecord("appinfo", {{"session", HasSession(req)}});
    if (!HasSession(req)) {
      Json(res, {{"errno", 10000}, {"errmsg", "未登录"}});
      return;
    }
    nlohmann::json id = 1700000000123456LL;
    // Replaces the number with an empty string, so the JSON type changes too.
    if (Knobs().value("emptyUserId", false)) id = "";
    Json(res, {{"errno", 0},
               {"data",
                {{"user",
                  {{"avatar", "http://pic.rmb.bdstatic.example/bjh/user/sim.jpeg"},
                   {"name", "模拟百家号"},
                   {"userid", id}}}}}});
  });
  // Runs the wrapped handler only with a session. The refusal sets no HTTP error status, so a
  // caller has to read errno to notice it, and the request is not recorded.
  auto api = [this](auto fn) {
    return [this, fn](const httplib::Request& req, httplib::Response& res) {
      if (!HasSession(req)) {
        Json(res, {{"errno", 10000}, {"errmsg", "未登录"}});
        return;
      }
      fn(req, res);
    };
  };
  Post("/builder/rc/upload", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("upload", req);
         // No knob changes this answer; a failing upload is played through the processing call
         // below.
         Json(res, {{"errno", 0}});
       }));
  Post("/pcui/video/process", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("process", req);
         auto knobs = Knobs();
         // errno stays 0 whatever the knobs say. A failure shows in errmsg or in the HTTP status,
         // and each can be set without the other.
         Json(res, {{"errno", 0}, {"errmsg", knobs.value("processErrmsg", std::string("success"))}},
              knobs.value("processStatus", 200));
       }));
  Post("/pcui/picture/upload", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("cover", req);
         Json(res, {{"errno", 0}, {"errmsg", "success"}});
       }));
  Post("/pcui/article/publish", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("publish", req);
         auto knobs = Knobs();
         // The number and the HTTP status are set apart, so a publishErrno of 5 with publishStatus
         // 200 is a refusal inside a successful HTTP answer.
         int no = knobs.value("publishErrno", 0);
         Json(res, {{"errno", no}, {"errmsg", no == 0 ? "success" : "发布失败，请稍后再试"}},
              knobs.value("publishStatus", 200));
       }));
}

std::unique_ptr<SimServer> NewBaiJiaHaoSimulator() { return std::make_unique<BaiJiaHaoSimulator>(); }

}  // namespace vorelink::simulators::baijiahao
