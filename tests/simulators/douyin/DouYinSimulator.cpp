#include "simulators/douyin/DouYinSimulator.h"

#include <fstream>
#include <sstream>

#include <httplib.h>

namespace vorelink::simulators::douyin {

namespace {
constexpr const char* kSessionCookie = "sessionid_creator";
constexpr const char* kSessionValue = "sim-valid-session-7f3a";

std::string ReadPage(const std::string& name) {
  std::ifstream in(std::string(DOUYIN_SIM_PAGES_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool HasSession(const httplib::Request& req) {
  auto cookie = req.get_header_value("Cookie");
  return cookie.find(std::string(kSessionCookie) + "=" + kSessionValue) != std::string::npos;
}
}  // namespace

nlohmann::json DouYinSimOptions::ToJson() const {
  return {{"newLayout", NewLayout},
          {"showPopup", ShowPopup},
          {"showConfirmIcon", ShowConfirmIcon},
          {"musicUseVisible", MusicUseVisible},
          {"suggestionCount", SuggestionCount},
          {"anchorKinds", AnchorKinds},
          {"locationResults", LocationResults},
          {"productTitle", ProductTitle},
          {"uploadFinishes", UploadFinishes},
          {"redirectAfterPublish", RedirectAfterPublish},
          {"uploadDelayMs", UploadDelayMs}};
}

struct DouYinSimulator::Server {
  httplib::Server http;
};

DouYinSimulator::DouYinSimulator(DouYinSimOptions options) : options_(std::move(options)) {}

DouYinSimulator::~DouYinSimulator() { Stop(); }

std::string DouYinSimulator::Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void DouYinSimulator::SetOptions(DouYinSimOptions options) {
  std::lock_guard lock(mu_);
  options_ = std::move(options);
}

DouYinSimOptions DouYinSimulator::Options() const {
  std::lock_guard lock(mu_);
  return options_;
}

void DouYinSimulator::SimulateScan() {
  std::lock_guard lock(mu_);
  scanned_ = true;
}

std::string DouYinSimulator::SessionCookieValue() { return kSessionValue; }

void DouYinSimulator::AddRecord(const std::string& kind, nlohmann::json data) {
  std::lock_guard lock(mu_);
  records_.push_back({{"kind", kind}, {"data", std::move(data)}});
}

std::vector<nlohmann::json> DouYinSimulator::Records() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::optional<nlohmann::json> DouYinSimulator::Last(const std::string& kind) const {
  std::lock_guard lock(mu_);
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    if ((*it)["kind"] == kind) return (*it)["data"];
  }
  return std::nullopt;
}

std::size_t DouYinSimulator::Count(const std::string& kind) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& r : records_) n += r["kind"] == kind ? 1 : 0;
  return n;
}

void DouYinSimulator::ClearRecords() {
  std::lock_guard lock(mu_);
  records_.clear();
}

void DouYinSimulator::WriteConfigFile(const std::string& path) const {
  nlohmann::json cfg = {{"endpoints", {{"douyin.creator", Origin()}, {"douyin.imageService", Origin()}}}};
  std::ofstream(path) << cfg.dump(2);
}

bool DouYinSimulator::Start(int port) {
  server_ = std::make_unique<Server>();
  auto& http = server_->http;

  auto page = [this](const std::string& name) {
    auto html = ReadPage(name);
    auto pos = html.find("/*SIM_CONFIG*/");
    if (pos != std::string::npos) {
      html.replace(pos, 14, "window.SIM = " + Options().ToJson().dump() + ";");
    }
    return html;
  };

  // The bare origin is the logged-out landing with the QR code; the image service's
  // commit call shares the path and is told apart by its Action parameter.
  auto root = [this, page](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("Action") == "CommitImageUpload") {
      AddRecord("coverCommit", {{"bodySize", req.body.size()}});
      res.status = Options().CoverCommitStatus;
      res.set_content(R"({"ResponseMetadata":{"Action":"CommitImageUpload"}})", "application/json");
      return;
    }
    auto html = page("landing.html");
    bool first = Options().QrFirstVariant;
    const std::string qrClass = first ? "qrcode-vz0gH7" : "qrcode-image-QrGzx7";
    for (auto pos = html.find("QR_CLASS"); pos != std::string::npos; pos = html.find("QR_CLASS", pos)) {
      html.replace(pos, 8, qrClass);
    }
    res.set_content(html, "text/html; charset=utf-8");
  };
  http.Get("/", root);
  http.Post("/", root);

  http.Get("/sim/poll", [this](const httplib::Request&, httplib::Response& res) {
    bool scanned;
    {
      std::lock_guard lock(mu_);
      scanned = scanned_;
      scanned_ = false;
    }
    if (scanned) {
      res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + kSessionValue + "; Path=/; Max-Age=86400");
      AddRecord("scan", nlohmann::json::object());
    }
    res.set_content(nlohmann::json{{"scanned", scanned}}.dump(), "application/json");
  });
  http.Post("/sim/scan", [this](const httplib::Request&, httplib::Response& res) {
    SimulateScan();
    res.set_content("{}", "application/json");
  });

  http.Get(R"(/creator-micro/.*)", [this, page](const httplib::Request& req, httplib::Response& res) {
    if (!HasSession(req)) {
      res.set_redirect("/");
      return;
    }
    AddRecord("page", {{"path", req.path}});
    res.set_content(page("app.html"), "text/html; charset=utf-8");
  });

  http.Get("/aweme/v1/creator/user/info/", [this](const httplib::Request& req, httplib::Response& res) {
    if (!HasSession(req)) {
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

  http.Post("/sim/record", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.contains("kind")) {
      res.status = 400;
      return;
    }
    AddRecord(body["kind"].get<std::string>(), body.value("data", nlohmann::json::object()));
    res.set_content("{}", "application/json");
  });
  http.Get("/sim/records", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(nlohmann::json(Records()).dump(2), "application/json");
  });

  if (port == 0) {
    port_ = http.bind_to_any_port("127.0.0.1");
  } else {
    port_ = http.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->http.listen_after_bind(); });
  return true;
}

void DouYinSimulator::Stop() {
  if (server_) server_->http.stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace vorelink::simulators::douyin
