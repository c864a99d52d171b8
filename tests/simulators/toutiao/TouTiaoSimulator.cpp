/*
 * Serves a creator site whose pages and JSON calls are guarded by one session cookie, and records
 * what reaches it. AddRoutes registers the handlers, and Spec supplies the knob defaults, page
 * directory and cookie they depend on. A visitor without a session is redirected from pages to the
 * login address, but gets an error body from the JSON calls. Handlers read the knobs on each
 * request, so a change takes effect on the next call.
 */
#include "simulators/toutiao/TouTiaoSimulator.h"

#include <httplib.h>

#include "simulators/bytestudio/ByteStudioSim.h"

namespace vorelink::simulators::toutiao {

namespace {

// Of these knobs, the handlers below read only "emptyUserId", "suggestionCount" and
// "emptySuggestionFor".
SimSpec Spec() {
  SimSpec spec;
  spec.platform = "toutiao";
  spec.hosts = {{"mp", {"toutiao.mp"}}};
  spec.knobDefaults = {
      {"uploadDelayMs", 400},          // from the file's arrival to "上传成功"
      {"uploadFinishes", true},        // false: the progress stops at 99%
      {"tagInput", true},              // false: the form has no hashtag input
      {"suggestionCount", 4},          // hashtag suggestions per keyword
      {"emptySuggestionFor", ""},      // this keyword gets an empty "data" array
      {"localUploadTab", true},        // false: the cover editor lacks "本地上传"
      {"cropButton", true},            // false: the crop button is hidden (display: none)
      {"abstractField", true},         // false: the form has no abstract box
      {"originRadios", true},          // false: no 原创/转载 choice
      {"landing", "content-manage-v2"},  // where the page goes after publishing: "small-video", "none"
      {"emptyUserId", false},
  };
  spec.pagesDir = TOUTIAO_SIM_PAGES_DIR;
  spec.sessionCookie = "sessionid";
  spec.sessionValue = "sim-toutiao-session-7d3a";
  return spec;
}

}  // namespace

TouTiaoSimulator::TouTiaoSimulator() : SimServer(Spec()) {}

// The handlers hold a pointer to this object, so serving has to end before its destruction goes on
// to the base class.
TouTiaoSimulator::~TouTiaoSimulator() { Stop(); }

void TouTiaoSimulator::AddRoutes() {
  bytestudio::ServeByteStudioScript(*this);
  const std::string landing = "/auth/page/login";
  // Builds a page handler. Everything is captured by value because the handlers outlive this call
  // to AddRoutes.
  auto page = [this, landing](const std::string& name, bool needsSession) {
    return [this, name, needsSession, landing](const httplib::Request& req, httplib::Response& res) {
      if (needsSession && !HasSession(req)) {
        // A logged-out visit to /profile_v4/index goes to
        // /auth/page/login?redirect_url=/profile_v4/index. It returns before AddRecord, so it
        // leaves no "page" record.
        res.set_redirect(landing + "?redirect_url=" + req.path);
        return;
      }
      AddRecord("page", {{"path", req.path}});
      ServePage(res, name);
    };
  };
  Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/profile_v4/index"); });
  // Needs no session; otherwise the login page would redirect to itself forever.
  Get(landing, page("login.html", false));
  Get("/profile_v4/index", page("home.html", true));
  Get("/profile_v4/xigua/upload-video", page("upload.html", true));
  // Three addresses share manage.html; the recorded path tells which one was visited.
  Get("/profile_v4/xigua/content-manage-v2", page("manage.html", true));
  Get("/profile_v4/xigua/small-video", page("manage.html", true));
  Get("/profile_v4/manage/content/all", page("manage.html", true));

  Get("/mp/agw/creator_center/user_info", [this](const httplib::Request& req, httplib::Response& res) {
    // Recorded before the session check, so logged-out attempts show up too, with "session" false.
    AddRecord("userInfo", {{"session", HasSession(req)}});
    if (!HasSession(req)) {
      Json(res, {{"code", 2}, {"message", "用户未登录"}});
      return;
    }
    // The live platform sends the id as a number, at the top level.
    nlohmann::json id = Knobs().value("emptyUserId", false) ? nlohmann::json("") : nlohmann::json(1680000000042LL);
    Json(res, {{"code", 0},
               {"avatar_url", "https://p3.toutiaoimg.example/avatar/sim.jpeg"},
               {"name", "模拟头条号"},
               {"user_id", id}});
  });

  // Open to everyone, as the program fetches it without the account's cookies.
  Get("/video/app/hashtag/sug", [this](const httplib::Request& req, httplib::Response& res) {
    auto keyword = req.get_param_value("keyword");
    // The record keeps the query as received, while keyword is already URL-decoded, so both forms
    // can be compared.
    auto data = RecordRequest("hashtagSug", req);
    AddRecord("hashtagKeyword", {{"keyword", keyword}, {"query", data.value("query", std::string())}});
    auto knobs = Knobs();
    nlohmann::json list = nlohmann::json::array();
    if (keyword != knobs.value("emptySuggestionFor", std::string())) {
      const char* suffixes[] = {"", "日常", "分享", "推荐", "精选", "合集"};
      // The cap of 6 is the length of suffixes and must change with it, or the loop reads past the
      // array. With the default 4, keyword "美食" gives "美食", "美食日常", "美食分享" and "美食推荐", ids 9000 to
      // 9003. Zero or a negative count gives an empty list.
      int count = std::min(knobs.value("suggestionCount", 4), 6);
      for (int i = 0; i < count; ++i) list.push_back({{"hashtag_name", keyword + suffixes[i]}, {"hashtag_id", 9000 + i}});
    }
    Json(res, {{"code", 0}, {"data", list}});
  });

  // Wraps a handler with the session check. A refused call never reaches fn, so unlike the
  // user-info call it leaves no record.
  auto api = [this](auto fn) {
    return [this, fn](const httplib::Request& req, httplib::Response& res) {
      if (!HasSession(req)) {
        Json(res, {{"code", 2}, {"message", "用户未登录"}});
        return;
      }
      fn(req, res);
    };
  };
  // The answer is the same for whatever file arrives; what was sent can be checked only through
  // the record.
  Post("/xigua/api/upload/video", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("upload", req);
         Json(res, {{"code", 0}, {"data", {{"vid", "v0sim0000toutiao"}}}});
       }));
  Post("/xigua/api/upload/cover", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("cover", req);
         Json(res, {{"code", 0}, {"data", {{"uri", "tos-cn-i/sim-cover"}}}});
       }));
  Post("/xigua/api/upload/PreCheck", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("preCheck", req);
         Json(res, {{"code", 0}});
       }));
  Post("/xigua/api/upload/PublishVideo", api([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("publish", req);
         // The id is sent as text: it is above 2^53, so a page script reading it as a number would
         // lose its last digits.
         Json(res, {{"code", 0}, {"data", {{"item_id", "7400000000000000001"}}}});
       }));
}

std::unique_ptr<SimServer> NewTouTiaoSimulator() { return std::make_unique<TouTiaoSimulator>(); }

}  // namespace vorelink::simulators::toutiao
