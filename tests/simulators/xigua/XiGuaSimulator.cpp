#include "simulators/xigua/XiGuaSimulator.h"

#include <httplib.h>

#include "simulators/bytestudio/ByteStudioSim.h"

namespace vorelink::simulators::xigua {

namespace {

SimSpec Spec() {
  SimSpec spec;
  spec.platform = "xigua";
  spec.hosts = {{"studio", {"xigua.studio"}}, {"site", {"xigua.site"}}};
  spec.knobDefaults = {
      {"upgradeMask", false},       // the "升级服务后继续发文" mask over the upload page
      {"uploadDelayMs", 300},       // from the file's choice to the upload's success mark
      {"uploadSucceeds", true},     // false: the upload never shows its success mark
      {"suggestionCount", 4},       // drop-down items per typed tag
      {"silentWords", nlohmann::json::array()},  // typed words that get no drop-down
      {"posterTabs", {"截取封面", "本地上传"}},
      {"cropShown", true},          // the poster editor shows its crop button
      {"ownWork", true},            // the own-work radios are offered
      {"syncOption", true},         // the folded sync option, checked
      {"publishConfirm", true},     // a confirmation after the publish button
      {"publishReaches", true},     // false: the studio never moves on to the works list
      {"emptyUserId", false},       // the reward-project answer names no user
      {"fansText", "1024"},         // the count beside "粉丝" on the home page
      {"fansLabel", "粉丝"},         // the label of that count
  };
  spec.pagesDir = XIGUA_SIM_PAGES_DIR;
  spec.sessionCookie = "sessionid";
  spec.sessionValue = "sim-xigua-session-7d3e";
  return spec;
}

}  // namespace

XiGuaSimulator::XiGuaSimulator() : SimServer(Spec()) {}

// The routes use this object: stop serving before its members go.
XiGuaSimulator::~XiGuaSimulator() { Stop(); }

void XiGuaSimulator::AddRoutes() {
  bytestudio::ServeByteStudioScript(*this, 0);
  Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    if (!HasSession(req)) {
      res.set_redirect("/welcome");
      return;
    }
    AddRecord("page", {{"path", req.path}});
    ServePage(res, "studio.html");
  });
  Get("/welcome", [this](const httplib::Request& req, httplib::Response& res) {
    AddRecord("page", {{"path", req.path}});
    ServePage(res, "welcome.html");
  });
  auto loggedInPage = [this](const std::string& page) {
    return [this, page](const httplib::Request& req, httplib::Response& res) {
      if (!HasSession(req)) {
        res.set_redirect("/welcome");
        return;
      }
      AddRecord("page", {{"path", req.path}});
      ServePage(res, page);
    };
  };
  Get("/upload", loggedInPage("upload.html"));
  Get("/content", loggedInPage("content.html"));

  Get("/api/author/get_reward_project_info", [this](const httplib::Request& req, httplib::Response& res) {
    AddRecord("rewardProject", {{"session", HasSession(req)}});
    if (!HasSession(req)) {
      Json(res, {{"code", 2}, {"message", "未登录"}, {"data", nlohmann::json::object()}});
      return;
    }
    // The live studio sends the id as a number.
    nlohmann::json id = Knobs().value("emptyUserId", false) ? nlohmann::json("") : nlohmann::json(3720019847LL);
    Json(res, {{"code", 0}, {"data", {{"RelationXiguaUserId", id}, {"RewardProjectStatus", 1}}}});
  });

  auto api = [this](auto fn) {
    return [this, fn](const httplib::Request& req, httplib::Response& res) {
      if (!HasSession(req)) {
        Json(res, {{"code", 2}, {"message", "未登录"}});
        return;
      }
      fn(req, res);
    };
  };
  Post("/api/upload/video", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("upload", req);
         Json(res, {{"code", 0}, {"data", {{"vid", "v0sim8a1"}}}});
       }));
  Post("/api/upload/cover", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("cover", req);
         Json(res, {{"code", 0}, {"data", {{"uri", "tos-cn-sim/cover"}}}});
       }));
  Post("/api/upload/CheckItem", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("check", req);
         Json(res, {{"code", 0}});
       }));
  Post("/api/upload/CreateItem", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("create", req);
         Json(res, {{"code", 0}, {"data", {{"item_id", "7311000000000000001"}}}});
       }));

  // The public site: the user's home page, reachable without a session.
  Get(R"(/home/([^/]+)/?)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    AddRecord("home", {{"id", id}});
    if (id != kUserId) {
      res.status = 404;
      res.set_content("<html><body>用户不存在</body></html>", "text/html; charset=utf-8");
      return;
    }
    ServePage(res, "home.html");
  }, 1);
}

std::unique_ptr<SimServer> NewXiGuaSimulator() { return std::make_unique<XiGuaSimulator>(); }

}  // namespace vorelink::simulators::xigua
