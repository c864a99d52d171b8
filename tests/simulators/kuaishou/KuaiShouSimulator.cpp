#include "simulators/kuaishou/KuaiShouSimulator.h"

#include <httplib.h>

namespace vorelink::simulators::kuaishou {

namespace {

SimSpec Spec() {
  SimSpec spec;
  spec.platform = "kuaishou";
  spec.hosts = {{"creator", {"kuaishou.creator"}}};
  spec.knobDefaults = {
      {"uploadDelayMs", 300},        // from the upload's start to its "upload/finish" call
      {"uploadFinishes", true},      // false: the upload never finishes
      {"uploadFinishStatus", 200},
      {"banType", 0},                // "data.banType" of the upload configuration
      {"hiddenFileInput", false},    // the file input is display:none, as on the live page
      {"guideTips", true},           // tips ("下一步", "下一步", "立刻体验") covering the form
      // >= 0: the form (with its guide and tips) shows this long after the upload's
      // "upload/finish" answer instead of as soon as the file is chosen.
      {"formAfterFinishMs", -1},
      {"knowTip", true},             // the "我知道了" tip
      {"knowTipAfterTypingMs", -1},  // >= 0: the tip shows this long after the first typing, not with the form
      {"suggestionCount", 3},        // topic suggestions per "#tag"
      {"coverUploadStatus", 200},
      // A longer title that contains a shorter one comes first: the pick must be exact.
      {"goodsOptions", {"夏季纯棉T恤 加大码", "运动水杯 500ml", "夏季纯棉T恤"}},
      {"publishReminder", true},     // the confirmation after the publish button
      {"submitResult", 1},
      {"submitMessage", "作品发布失败，请稍后重试"},
      {"emptyUserId", false},
      {"pollMs", 1000},              // the profile page's account polling
      {"listResponds", true},        // false: the management page never asks for the list
      {"undeletableWorks", false},   // deletions are refused and the works stay
  };
  spec.pagesDir = KUAISHOU_SIM_PAGES_DIR;
  spec.sessionCookie = "kuaishou.web.cp.api_st";
  spec.sessionValue = "sim-ks-session-5c21";
  return spec;
}

}  // namespace

KuaiShouSimulator::KuaiShouSimulator() : SimServer(Spec()) {}

// The routes use this object: stop serving before its members go.
KuaiShouSimulator::~KuaiShouSimulator() { Stop(); }

void KuaiShouSimulator::SetWorks(int count) {
  std::lock_guard lock(worksMu_);
  works_.clear();
  for (int i = 0; i < count; ++i) {
    works_.push_back({{"workId", std::to_string(nextWorkId_++)}, {"title", "旧作品 " + std::to_string(i + 1)}});
  }
}

std::size_t KuaiShouSimulator::WorkCount() const {
  std::lock_guard lock(worksMu_);
  return works_.size();
}

nlohmann::json KuaiShouSimulator::WorksJson() const {
  std::lock_guard lock(worksMu_);
  return works_;
}

void KuaiShouSimulator::AddRoutes() {
  Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/profile"); });
  Get("/profile", [this](const httplib::Request& req, httplib::Response& res) {
    AddRecord("page", {{"path", req.path}});
    ServePage(res, "profile.html");
  });
  auto loggedInPage = [this](const std::string& page) {
    return [this, page](const httplib::Request& req, httplib::Response& res) {
      if (!HasSession(req)) {
        res.set_redirect("/profile");
        return;
      }
      AddRecord("page", {{"path", req.path}});
      ServePage(res, page);
    };
  };
  Get("/article/publish/video", loggedInPage("publish.html"));
  Get("/article/manage/video", loggedInPage("manage.html"));

  auto account = [this](const httplib::Request& req, httplib::Response& res) {
    AddRecord("accountCurrent", {{"session", HasSession(req)}});
    if (!HasSession(req)) {
      Json(res, {{"result", 109}, {"message", "用户未登录"}});
      return;
    }
    // The live platform sends the id as a number.
    nlohmann::json id = Knobs().value("emptyUserId", false) ? nlohmann::json("") : nlohmann::json(2048000123LL);
    Json(res, {{"result", 1},
               {"data",
                {{"userAvatar", "https://p2.example/kuaishou/avatar/sim.jpg"},
                 {"userName", "模拟快手创作者"},
                 {"userId", id}}}});
  };
  Get("/rest/v2/creator/pc/authority/account/current", account);
  Post("/rest/v2/creator/pc/authority/account/current", account);

  // Every API below answers like the live platform does without a session.
  auto api = [this](auto fn) {
    return [this, fn](const httplib::Request& req, httplib::Response& res) {
      if (!HasSession(req)) {
        Json(res, {{"result", 109}, {"message", "用户未登录"}});
        return;
      }
      fn(req, res);
    };
  };
  Post("/rest/cp/works/v2/video/pc/upload/config", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("uploadConfig", req);
         Json(res, {{"result", 1}, {"data", {{"banType", Knobs().value("banType", 0)}, {"token", "sim-upload-token"}}}});
       }));
  Post("/rest/cp/works/v2/video/pc/upload/fragment", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("upload", req);
         Json(res, {{"result", 1}});
       }));
  Post("/rest/cp/works/v2/video/pc/upload/finish", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("uploadFinish", req);
         Json(res, {{"result", 1}, {"data", {{"fileId", 880001}}}}, Knobs().value("uploadFinishStatus", 200));
       }));
  Post("/rest/cp/works/v4/video/pc/cover/edit/cover/upload",
       api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("cover", req);
         Json(res, {{"result", 1}, {"data", {{"coverKey", "sim-cover-key"}}}}, Knobs().value("coverUploadStatus", 200));
       }));
  Post("/rest/cp/works/v2/video/pc/submit", api([this](const httplib::Request& req, httplib::Response& res) {
         auto data = RecordRequest("submit", req);
         auto knobs = Knobs();
         int result = knobs.value("submitResult", 1);
         if (result != 1) {
           Json(res, {{"result", result}, {"message", knobs.value("submitMessage", std::string())}});
           return;
         }
         std::string title = data.contains("json") ? data["json"].value("caption", std::string()) : std::string();
         {
           std::lock_guard lock(worksMu_);
           works_.push_back({{"workId", std::to_string(nextWorkId_++)}, {"title", title}});
         }
         Json(res, {{"result", 1}, {"message", "成功"}});
       }));
  Post("/rest/cp/works/v2/video/pc/photo/list", api([this](const httplib::Request&, httplib::Response& res) {
         Json(res, {{"result", 1}, {"data", {{"list", WorksJson()}}}});
       }));
  Post("/rest/cp/works/v2/video/pc/delete", api([this](const httplib::Request& req, httplib::Response& res) {
         auto data = RecordRequest("delete", req);
         if (Knobs().value("undeletableWorks", false)) {
           Json(res, {{"result", 500}, {"message", "作品删除失败"}});
           return;
         }
         std::string id = data.contains("json") ? data["json"].value("workId", std::string()) : std::string();
         std::lock_guard lock(worksMu_);
         std::erase_if(works_, [&](const nlohmann::json& w) { return w["workId"] == id; });
         Json(res, {{"result", 1}});
       }));
}

std::unique_ptr<SimServer> NewKuaiShouSimulator() {
  auto sim = std::make_unique<KuaiShouSimulator>();
  // The demo's account has a few older works to clear.
  sim->SetWorks(2);
  return sim;
}

}  // namespace vorelink::simulators::kuaishou
