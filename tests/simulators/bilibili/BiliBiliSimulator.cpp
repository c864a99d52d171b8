#include "simulators/bilibili/BiliBiliSimulator.h"

#include <httplib.h>

namespace vorelink::simulators::bilibili {

namespace {

constexpr std::size_t kAccount = 0;
constexpr std::size_t kPassport = 1;
constexpr std::size_t kMember = 2;

SimSpec Spec() {
  SimSpec spec;
  spec.platform = "bilibili";
  spec.hosts = {{"account", {"bilibili.account"}}, {"passport", {"bilibili.passport"}}, {"member", {"bilibili.member"}}};
  spec.knobDefaults = {
      {"uploadDelayMs", 300},    // from choosing the file to the upload result
      {"uploadResponds", true},  // false: the upload never reports
      {"uploadStatus", 200},
      {"noticeDialog", true},    // a notice over the form after the upload, closed by ".bcc-dialog__close"
      // First level, then its second level, in page order.
      // Built as arrays: pairs of a text and a list would otherwise become an object.
      {"categories", nlohmann::json::array({nlohmann::json::array({"知识", {"科学科普", "社科·法律·心理"}}),
                                            nlohmann::json::array({"生活", {"日常", "美食"}})})},
      {"topics", {"夏日挑战", "科技新星", "我的旅行日记"}},  // recommended topics
      {"coverStatus", 200},
      {"submitCode", 0},         // not 0: the archive is refused and the complete mark never shows
      {"emptyMid", false},
      {"httpFace", true},        // the avatar is sent with "http:", as the live site does
  };
  spec.pagesDir = BILIBILI_SIM_PAGES_DIR;
  spec.sessionCookie = "SESSDATA";
  spec.sessionValue = "sim-bili-sessdata-77a1";
  return spec;
}

}  // namespace

BiliBiliSimulator::BiliBiliSimulator() : SimServer(Spec()) {}

BiliBiliSimulator::~BiliBiliSimulator() { Stop(); }

void BiliBiliSimulator::AddRoutes() {
  auto page = [this](std::size_t host, const std::string& name, bool needsSession) {
    return [this, host, name, needsSession](const httplib::Request& req, httplib::Response& res) {
      if (needsSession && !HasSession(req)) {
        res.set_redirect(Origin(kPassport) + "/login");
        return;
      }
      AddRecord("page", {{"host", host}, {"path", req.path}});
      ServePage(res, name);
    };
  };
  Get("/account/home", page(kAccount, "home.html", false), kAccount);
  Get("/login", page(kPassport, "login.html", false), kPassport);
  Get("/platform/upload/video/frame", page(kMember, "upload.html", true), kMember);
  Get("/platform/upload-manager/article", page(kMember, "list.html", true), kMember);

  // Every host answers the navigation info, as the live site's pages all ask for it.
  for (std::size_t host : {kAccount, kPassport, kMember}) {
    Get("/x/web-interface/nav", [this](const httplib::Request& req, httplib::Response& res) {
      bool in = HasSession(req);
      AddRecord("nav", {{"session", in}});
      if (!in) {
        Json(res, {{"code", -101}, {"message", "账号未登录"}, {"data", {{"isLogin", false}}}});
        return;
      }
      auto knobs = Knobs();
      std::string scheme = knobs.value("httpFace", true) ? "http:" : "https:";
      nlohmann::json mid = knobs.value("emptyMid", false) ? nlohmann::json("") : nlohmann::json(3546712345678901LL);
      Json(res, {{"code", 0},
                 {"data",
                  {{"isLogin", true},
                   {"face", scheme + "//i0.hdslb.example/bfs/face/sim-member.jpg"},
                   {"uname", "模拟UP主"},
                   {"mid", mid}}}});
    }, host);
  }

  auto api = [this](auto fn) {
    return [this, fn](const httplib::Request& req, httplib::Response& res) {
      if (!HasSession(req)) {
        Json(res, {{"code", -101}, {"message", "账号未登录"}}, 401);
        return;
      }
      fn(req, res);
    };
  };
  Post("/x/vupre/web/archive/types/upload", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("upload", req);
         int status = Knobs().value("uploadStatus", 200);
         Json(res, {{"code", status == 200 ? 0 : 500}, {"filename", "sim-upload-n2301"}}, status);
       }), kMember);
  Post("/x/vu/web/cover/up", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("cover", req);
         int status = Knobs().value("coverStatus", 200);
         Json(res, {{"code", status == 200 ? 0 : 500}, {"data", {{"url", "https://i0.hdslb.example/bfs/archive/sim-cover.jpg"}}}},
              status);
       }), kMember);
  Post("/x/vu/web/add", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("submit", req);
         int code = Knobs().value("submitCode", 0);
         if (code != 0) {
           Json(res, {{"code", code}, {"message", "稿件标题重复，请修改后再试"}});
           return;
         }
         Json(res, {{"code", 0}, {"data", {{"aid", 1105553213}, {"bvid", "BV1sim411o7Qk"}}}});
       }), kMember);
}

std::unique_ptr<SimServer> NewBiliBiliSimulator() { return std::make_unique<BiliBiliSimulator>(); }

}  // namespace vorelink::simulators::bilibili
