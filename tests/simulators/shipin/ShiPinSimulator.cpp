#include "simulators/shipin/ShiPinSimulator.h"

#include <httplib.h>

namespace vorelink::simulators::shipin {

namespace {

SimSpec Spec() {
  SimSpec spec;
  spec.platform = "shipin";
  spec.hosts = {{"platform", {"shipin.creator"}}, {"upload", {"shipin.upload"}}};
  spec.knobDefaults = {
      {"emptyUserId", false},
      {"uploadDelayMs", 300},       // from the file's arrival to the clip call
      {"clipResponds", true},       // false: the clip call is never made
      {"clipStatus", 200},          // its HTTP status (204 counts as success too)
      {"coverTabDelayMs", 400},     // the cover control stays disabled this long after the clip
      {"coverStatus", 200},         // the upload host's answer to the cover's completion
      {"coverCropDialog", true},    // the crop confirmation inside the cover dialog
      {"locations", {"上海市静安寺", "静安寺", "静安嘉里中心"}},
      {"originalRights", true},     // false: the account cannot declare originality
      {"originalTypes", {"生活", "知识", "美食"}},
      {"publishResult", true},
      {"publishMessage", "发表失败，请稍后重试"},
  };
  spec.pagesDir = SHIPIN_SIM_PAGES_DIR;
  spec.sessionCookie = "sessionid";
  spec.sessionValue = "sim-channels-session-93c0";
  return spec;
}

void AllowAnyOrigin(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Headers", "Content-Type");
}

}  // namespace

ShiPinSimulator::ShiPinSimulator() : SimServer(Spec()) {}

ShiPinSimulator::~ShiPinSimulator() { Stop(); }

void ShiPinSimulator::AddRoutes() {
  auto page = [this](const std::string& name, bool needsSession) {
    return [this, name, needsSession](const httplib::Request& req, httplib::Response& res) {
      if (needsSession && !HasSession(req)) {
        res.set_redirect("/login.html");
        return;
      }
      AddRecord("page", {{"path", req.path}});
      ServePage(res, name);
    };
  };
  Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/platform"); });
  Get("/login.html", page("landing.html", false));
  Get("/platform/login-for-iframe", page("qr.html", false));
  Get("/platform", page("home.html", true));
  Get("/platform/post/create", [this](const httplib::Request& req, httplib::Response& res) {
    if (!HasSession(req)) {
      res.set_redirect("/login.html");
      return;
    }
    AddRecord("page", {{"path", req.path}});
    // The page sends the cover to the upload host, wherever this run put it.
    auto html = Page("create.html");
    const std::string mark = "__UPLOAD_ORIGIN__";
    if (auto pos = html.find(mark); pos != std::string::npos) html.replace(pos, mark.size(), Origin(1));
    res.set_content(html, "text/html; charset=utf-8");
  });
  Get("/platform/post/list", page("list.html", true));

  Post("/cgi-bin/mmfinderassistant-bin/auth/auth_data", [this](const httplib::Request& req, httplib::Response& res) {
    AddRecord("authData", {{"session", HasSession(req)}});
    if (!HasSession(req)) {
      Json(res, {{"errCode", 300333}, {"errMsg", "request failed: login error"}});
      return;
    }
    std::string id = Knobs().value("emptyUserId", false) ? "" : "v2_060000231003b20faec8c6e0881dc1d5";
    Json(res, {{"errCode", 0},
               {"data",
                {{"finderUser",
                  {{"headImgUrl", "https://wx.qlogo.example/finderhead/sim/0"},
                   {"nickname", "模拟视频号"},
                   {"uniqId", id}}}}}});
  });
  auto api = [this](auto fn) {
    return [this, fn](const httplib::Request& req, httplib::Response& res) {
      if (!HasSession(req)) {
        Json(res, {{"errCode", 300333}, {"errMsg", "login error"}});
        return;
      }
      fn(req, res);
    };
  };
  Post("/cgi-bin/mmfinderassistant-bin/post/upload", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("upload", req);
         Json(res, {{"errCode", 0}});
       }));
  // The page asks for the result before the clip is made: "not yet", which is no failure.
  Post("/cgi-bin/mmfinderassistant-bin/post/post_clip_video_result",
       api([](const httplib::Request&, httplib::Response& res) { Json(res, {{"errCode", 1}, {"errMsg", "not ready"}}, 404); }));
  Post("/cgi-bin/mmfinderassistant-bin/post/post_clip_video", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("clip", req);
         int status = Knobs().value("clipStatus", 200);
         if (status == 204) {
           res.status = 204;
           return;
         }
         Json(res, {{"errCode", status / 100 == 2 ? 0 : 1}, {"data", {{"clipKey", "sim-clip-1"}}}}, status);
       }));
  Post("/cgi-bin/mmfinderassistant-bin/post/post_create", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("publish", req);
         auto knobs = Knobs();
         if (!knobs.value("publishResult", true)) {
           Json(res, {{"errCode", 1}, {"errMsg", knobs.value("publishMessage", std::string())}});
           return;
         }
         Json(res, {{"errCode", 0}});
       }));

  // The upload host takes the cover from the post page, another origin; the page sends
  // only simple requests (a form, plain text), so no preflight is needed.
  Post("/uploadpartdfs", [this](const httplib::Request& req, httplib::Response& res) {
         AllowAnyOrigin(res);
         RecordRequest("cover", req);
         Json(res, {{"errCode", 0}});
       }, 1);
  Post("/completepartuploaddfs", [this](const httplib::Request& req, httplib::Response& res) {
         AllowAnyOrigin(res);
         RecordRequest("coverComplete", req);
         Json(res, {{"errCode", 0}, {"DownloadURL", "https://finder.video.example/cover/sim.jpg"}},
              Knobs().value("coverStatus", 200));
       }, 1);
}

std::unique_ptr<SimServer> NewShiPinSimulator() { return std::make_unique<ShiPinSimulator>(); }

}  // namespace vorelink::simulators::shipin
