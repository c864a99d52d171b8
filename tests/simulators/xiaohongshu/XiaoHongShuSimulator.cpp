#include "simulators/xiaohongshu/XiaoHongShuSimulator.h"

#include <httplib.h>

namespace vorelink::simulators::xiaohongshu {

namespace {

constexpr const char* kAvatar = "https://sns-avatar.example/xhs/sim.jpg";
constexpr const char* kNick = "模拟小红书博主";
constexpr const char* kRedId = "95270001";
constexpr const char* kSellerAvatar = "https://sns-avatar.example/xhs/seller.jpg";
constexpr const char* kSellerName = "模拟小红书店铺";
constexpr const char* kSellerId = "5f00aa11seller";

SimSpec Spec(bool merchant) {
  SimSpec spec;
  spec.platform = merchant ? "xiaohongshu_shangjia" : "xiaohongshu";
  if (merchant) {
    spec.hosts = {{"ark", {"xiaohongshu.merchant"}}, {"login", {"xiaohongshu.merchantLogin"}}};
  } else {
    spec.hosts = {{"creator", {"xiaohongshu.creator"}}};
  }
  spec.knobDefaults = {
      {"merchant", merchant},
      {"userInfoForm", "first"},     // "second": the other address and the other field names
      {"userInfoStatus", 200},       // the user-info answer's HTTP status
      {"emptyUserId", false},        // the user info carries no id in either form
      {"uploadDelayMs", 300},        // video: from the file's arrival to the finished upload
      {"uploadFinishes", true},      // false: the video upload never finishes
      {"thumbDelayMs", 250},         // image notes: each thumbnail loses "prerender" this much later
      {"thumbsFinish", true},        // false: the last thumbnail stays "prerender"
      {"suggestionCount", 3},        // topic suggestions per "#tag"
      // A longer name that contains a shorter one comes first: the pick must be exact.
      {"locations", {"上海市静安寺地铁站", "静安寺", "静安寺广场"}},
      {"coverUploadStatus", 200},
      {"publishResult", true},
      {"publishMessage", "笔记发布失败，请稍后再试"},
      {"tipDialog", true},           // merchant: the "知道了" tip over the form
      {"coverLabel", "修改封面"},     // merchant: "设置封面" on notes without a cover yet
      // merchant: goods by id, each with the variants it offers.
      {"goods",
       {{"123456", {{"title", "夏季纯棉T恤"}, {"specs", {"红色", "蓝色", "XL", "XXL"}}}},
        {"654321", {{"title", "运动水杯 500ml"}, {"specs", nlohmann::json::array()}}}}},
  };
  spec.pagesDir = XIAOHONGSHU_SIM_PAGES_DIR;
  spec.sessionCookie = merchant ? "access-token-ark.xiaohongshu.com" : "galaxy_creator_session_id";
  spec.sessionValue = merchant ? "sim-xhs-ark-7d31" : "sim-xhs-creator-42af";
  return spec;
}

}  // namespace

XiaoHongShuSimulator::XiaoHongShuSimulator(bool merchant) : SimServer(Spec(merchant)), merchant_(merchant) {}

// The routes use this object: stop serving before its members go.
XiaoHongShuSimulator::~XiaoHongShuSimulator() { Stop(); }

void XiaoHongShuSimulator::AddRoutes() {
  if (merchant_) {
    AddMerchantRoutes();
  } else {
    AddCreatorRoutes();
  }
}

nlohmann::json XiaoHongShuSimulator::UserInfo(const std::string& path) {
  auto knobs = Knobs();
  bool empty = knobs.value("emptyUserId", false);
  bool second = knobs.value("userInfoForm", std::string("first")) == "second";
  if (merchant_) {
    if (second) {
      // The account form: the id and name sit under "account"; the avatar stays outside.
      return {{"code", 0},
              {"data",
               {{"seller_image", kSellerAvatar},
                {"user_name", ""},
                {"seller_id", ""},
                {"account", {{"name", kSellerName}, {"seller_id", empty ? "" : kSellerId}}}}}};
    }
    return {{"code", 0},
            {"data", {{"seller_image", kSellerAvatar}, {"user_name", kSellerName}, {"seller_id", empty ? "" : kSellerId}}}};
  }
  if (second || path.find("personal_info") != std::string::npos) {
    return {{"code", 0},
            {"data",
             {{"userAvatar", ""},
              {"userName", ""},
              {"redId", ""},
              {"avatar", kAvatar},
              {"name", kNick},
              {"red_num", empty ? "" : kRedId}}}};
  }
  return {{"code", 0}, {"success", true}, {"data", {{"userAvatar", kAvatar}, {"userName", kNick}, {"redId", empty ? "" : kRedId}}}};
}

void XiaoHongShuSimulator::AddNoteApi(const std::string& published) {
  auto guarded = [this](auto fn) {
    return [this, fn](const httplib::Request& req, httplib::Response& res) {
      if (!HasSession(req)) {
        Json(res, {{"success", false}, {"code", -100}, {"msg", "登录已过期"}}, 401);
        return;
      }
      fn(req, res);
    };
  };
  Post("/api/sim/upload", guarded([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("upload", req);
         Json(res, {{"success", true}});
       }));
  Post("/api/sim/cover", guarded([this](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("cover", req);
         Json(res, {{"success", true}}, Knobs().value("coverUploadStatus", 200));
       }));
  Post("/api/sim/publish", guarded([this, published](const httplib::Request& req, httplib::Response& res) {
         RecordRequest("publish", req);
         auto knobs = Knobs();
         if (!knobs.value("publishResult", true)) {
           Json(res, {{"success", false}, {"msg", knobs.value("publishMessage", std::string())}});
           return;
         }
         Json(res, {{"success", true}, {"redirect", published}});
       }));
}

void XiaoHongShuSimulator::AddCreatorRoutes() {
  auto page = [this](const std::string& name, bool needsSession) {
    return [this, name, needsSession](const httplib::Request& req, httplib::Response& res) {
      if (needsSession && !HasSession(req)) {
        res.set_redirect("/login");
        return;
      }
      AddRecord("page", {{"path", req.path}});
      ServePage(res, name);
    };
  };
  Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/creator/home"); });
  Get("/login", page("login.html", false));
  Get("/creator/home", page("home.html", true));
  Get("/publish/publish", page("publish.html", true));
  Get("/publish/success", page("done.html", true));
  Get("/creator/notemanage", page("done.html", true));
  auto info = [this](const httplib::Request& req, httplib::Response& res) {
    int status = Knobs().value("userInfoStatus", 200);
    if (!HasSession(req)) status = 401;
    AddRecord("userInfo", {{"path", req.path}, {"status", status}});
    if (status == 401) {
      Json(res, {{"success", false}, {"code", -100}, {"msg", "登录已过期"}}, 401);
      return;
    }
    // A failing answer still carries a user-shaped body: only the status tells.
    Json(res, UserInfo(req.path), status);
  };
  Get("/api/galaxy/user/info", info);
  Get("/api/galaxy/creator/home/personal_info", info);
  AddNoteApi("/publish/success");
}

void XiaoHongShuSimulator::AddMerchantRoutes() {
  // The back office sends a logged-out visitor to the login host, naming itself as the
  // service to return to.
  auto toLogin = [this](httplib::Response& res) {
    res.set_redirect(Origin(1) + "/login?service=" + Origin(0) + "/ark/login");
  };
  auto page = [this, toLogin](const std::string& name, bool needsSession) {
    return [this, name, needsSession, toLogin](const httplib::Request& req, httplib::Response& res) {
      if (needsSession && !HasSession(req)) {
        toLogin(res);
        return;
      }
      AddRecord("page", {{"path", req.path}});
      ServePage(res, name);
    };
  };
  Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ark/home"); });
  Get("/ark/login", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ark/home"); });
  Get("/ark/home", page("home.html", true));
  Get("/app-note/publish", page("publish.html", true));
  Get("/app-note/note-list", page("done.html", true));
  auto info = [this](const httplib::Request& req, httplib::Response& res) {
    int status = Knobs().value("userInfoStatus", 200);
    if (!HasSession(req)) status = 401;
    AddRecord("userInfo", {{"path", req.path}, {"status", status}});
    if (status == 401) {
      Json(res, {{"success", false}, {"code", -100}, {"msg", "登录已过期"}}, 401);
      return;
    }
    Json(res, UserInfo(req.path), status);
  };
  Get("/api/edith/seller/info/v2", info);
  Get("/api/edith/account", info);
  AddNoteApi("/app-note/note-list?published=1");
  Get("/login", page("login.html", false), 1);
}

std::unique_ptr<SimServer> NewXiaoHongShuSimulator() { return std::make_unique<XiaoHongShuSimulator>(false); }
std::unique_ptr<SimServer> NewXiaoHongShuShangjiaSimulator() { return std::make_unique<XiaoHongShuSimulator>(true); }

}  // namespace vorelink::simulators::xiaohongshu
