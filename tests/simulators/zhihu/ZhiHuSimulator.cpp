/*
 * Serves the pages and JSON of a video-publishing site on two hosts, steered by knobs and leaving
 * a record of what the browser asked for. Site pages and API calls go through small wrappers that
 * check the session first, then record, then answer; the image routes on the second host check no
 * session. The upload page ties the two hosts together, since the image host's origin is written
 * into its HTML as it is served. Knobs are read on each request, so a changed knob affects the
 * next answer without new routes.
 */
#include "simulators/zhihu/ZhiHuSimulator.h"

#include <httplib.h>

namespace vorelink::simulators::zhihu {

namespace {

SimSpec Spec() {
  SimSpec spec;
  spec.platform = "zhihu";
  // The order counts: the image routes and Origin(1) below refer to the second entry by its index.
  spec.hosts = {{"site", {"zhihu.creator"}}, {"images", {"zhihu.imageApi"}}};
  spec.knobDefaults = {
      {"robotCheck", false},          // the creator centre sends the browser to the robot check
      {"emptyUserId", false},
      {"draftResponds", true},        // false: the draft call is never made
      {"draftStatus", 200},
      // Enter takes the first topic containing the typed word; no such topic adds nothing.
      {"topics", {"旅行", "旅行攻略", "美食", "科技", "数码产品", "摄影", "日常", "生活方式", "城市",
                  "日落", "早餐", "通勤"}},
      {"fields", {{"科技", {"数码", "互联网"}}, {"生活", {"美食", "旅行"}}, {"读书", nlohmann::json::array()}}},
      {"coverStatusAnswer", 200},     // the first image-service answer (upload status)
      {"coverImageAnswer", 200},      // the second (the image record)
      {"publishOnPress", false},      // true: publish synchronously while the button is pressed
      {"publishStatus", 200},
      {"publishCode", 0},
      {"publishMessage", "发布失败，请稍后重试"},
  };
  spec.pagesDir = ZHIHU_SIM_PAGES_DIR;
  spec.sessionCookie = "z_c0";
  spec.sessionValue = "sim-zhihu-session-7d3a";
  return spec;
}

// The cover dialog's page comes from the site host, so the browser lets its script read image
// answers only with this header. The image handlers set it before choosing a status, so failures
// are readable too.
void AllowAnyOrigin(httplib::Response& res) { res.set_header("Access-Control-Allow-Origin", "*"); }

}  // namespace

ZhiHuSimulator::ZhiHuSimulator() : SimServer(Spec()) {}

// The route handlers capture this object, so serving has to end before its destruction goes on.
ZhiHuSimulator::~ZhiHuSimulator() { Stop(); }

void ZhiHuSimulator::AddRoutes() {
  auto page = [this](const std::string& name, bool needsSession) {
    // Name and flag are captured by value because the handler outlives this call of AddRoutes.
    return [this, name, needsSession](const httplib::Request& req, httplib::Response& res) {
      if (needsSession && !HasSession(req)) {
        // A request for /creator without a session goes to /signin?next=/creator. It returns
        // before the record, so "page" lists pages served, not pages refused.
        res.set_redirect("/signin?next=" + req.path);
        return;
      }
      AddRecord("page", {{"path", req.path}});
      auto html = Page(name);
      // The upload form's cover dialog talks to the image host, whose port is known only now.
      const std::string mark = "__IMAGE_ORIGIN__";
      // Replaces every occurrence, searching from the start each time; the loop ends because the
      // inserted origin does not contain the mark.
      for (auto pos = html.find(mark); pos != std::string::npos; pos = html.find(mark)) html.replace(pos, mark.size(), Origin(1));
      res.set_content(html, "text/html; charset=utf-8");
    };
  };
  Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/creator"); });
  Get("/signin", page("signin.html", false));
  Get("/account/unhuman", page("unhuman.html", false));
  auto creator = page("creator.html", true);
  Get("/creator", [this, creator](const httplib::Request& req, httplib::Response& res) {
    // Tested before the session, so with this knob on even a logged-out browser lands on the robot
    // check instead of the sign-in page.
    if (Knobs().value("robotCheck", false)) {
      res.set_redirect("/account/unhuman?type=unhuman&need_login=false");
      return;
    }
    creator(req, res);
  });
  Get("/zvideo/upload-video", page("upload.html", true));
  Get("/creator/manage/creation/all", page("works.html", true));

  Get("/api/v4/me", [this](const httplib::Request& req, httplib::Response& res) {
    // Recorded before the session check, so refused profile requests are listed too, with
    // "session" false.
    AddRecord("me", {{"session", HasSession(req)}});
    if (!HasSession(req)) {
      Json(res, {{"error", {{"code", 100}, {"message", "请求需要登录"}}}}, 401);
      return;
    }
    // The id is a JSON number too large for 32 bits; the emptyUserId knob swaps it for an empty
    // string, which changes the type as well as the value.
    nlohmann::json uid = 1234567890123LL;
    if (Knobs().value("emptyUserId", false)) uid = "";
    Json(res, {{"id", "5f3c0ffee0c0ffee"},
               {"uid", uid},
               {"name", "模拟知乎"},
               {"url_token", "sim-zhihu"},
               {"avatar_url_template", "https://picx.zhimg.example/v2-sim_{size}.jpg"}});
  });
  // Asked right after the profile; its "uid" and "name" are not the user's.
  Get("/api/v4/me/switches", [this](const httplib::Request& req, httplib::Response& res) {
    Json(res, {{"uid", HasSession(req) ? "switches" : ""}, {"name", "开关设置"}});
  });

  // Wraps a handler so that it runs only with a session. A refused call gets 401 and leaves no
  // record, because recording happens inside the wrapped handler.
  auto api = [this](auto fn) {
    return [this, fn](const httplib::Request& req, httplib::Response& res) {
      if (!HasSession(req)) {
        Json(res, {{"error", {{"code", 100}, {"message", "请求需要登录"}}}}, 401);
        return;
      }
      fn(req, res);
    };
  };
  Post("/api/v4/zvideos/drafts", api([this](const httplib::Request& req, httplib::Response& res) {
         // Recorded before the status is chosen, so a draft that the knob makes fail still shows
         // up in the records.
         RecordRequest("draft", req);
         int status = Knobs().value("draftStatus", 200);
         if (status != 200) {
           Json(res, {{"error", {{"code", 4000}, {"message", "视频格式不支持"}}}}, status);
           return;
         }
         Json(res, {{"id", "1600000000000000001"}, {"status", "draft"}});
       }));
  Post("/api/v4/content/publish", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("publish", req);
         // One copy of the knobs serves the whole answer. The code in the body and the HTTP status
         // are independent: publishCode 7 with publishStatus 200 gives a 200 answer carrying code
         // 7, the publishMessage text and no "data".
         auto knobs = Knobs();
         int code = knobs.value("publishCode", 0);
         nlohmann::json body = {{"code", code}, {"message", code == 0 ? "success" : knobs.value("publishMessage", "")}};
         // "result" is a string that itself holds JSON, so a reader has to parse it a second time
         // to reach the publish id.
         if (code == 0) body["data"] = {{"result", R"({"publish":{"id":"1600000000000000001"}})"}};
         Json(res, body, knobs.value("publishStatus", 200));
       }));

  // The image API, on its own host.
  Post("/images", [this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("image", req);
         AllowAnyOrigin(res);
         Json(res, {{"upload_file", {{"image_id", "v2-simcover01"}, {"state", 2}}}});
       }, 1);
  // The pattern takes any id of word characters and hyphens, such as the v2-simcover01 handed out
  // above, and does not compare it with that one.
  Post(R"(/images/([\w-]+)/uploading_status)", [this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("imageStatus", req);
         AllowAnyOrigin(res);
         int status = Knobs().value("coverStatusAnswer", 200);
         Json(res, status == 200 ? nlohmann::json{{"success", true}} : nlohmann::json{{"error", "upload failed"}}, status);
       }, 1);
  Get(R"(/images/([\w-]+))", [this](const httplib::Request& req, httplib::Response& res) {
        RecordRequest("imageGet", req);
        AllowAnyOrigin(res);
        int status = Knobs().value("coverImageAnswer", 200);
        Json(res,
             status == 200 ? nlohmann::json{{"status", "success"}, {"src", "https://picx.zhimg.example/v2-simcover01.jpg"}}
                           : nlohmann::json{{"error", "not found"}},
             status);
      }, 1);
}

std::unique_ptr<SimServer> NewZhiHuSimulator() { return std::make_unique<ZhiHuSimulator>(); }

}  // namespace vorelink::simulators::zhihu
