/*
 * Runs one HTTP server per logical host on loopback and lets tests and pages steer and observe it
 * through shared state. Start creates the servers, adds the kit routes and then the subclass's
 * routes, binds every port and only then starts the threads; Stop undoes all of it. Handlers run
 * on server threads and share the overrides, the scan flag and the records with the tests, all
 * under mu_. That mutex is not recursive, so code holding it must not call another method that
 * locks it. The spec does not change after construction and is read without the lock.
 */
#include "simulators/common/SimServer.h"

#include <fstream>
#include <sstream>

#include <httplib.h>

namespace vorelink::simulators {

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The script is read once per process, on first use; initialising a local static is thread-safe,
// so host threads may get here together. An edited kit.js needs a restart.
const std::string& KitScript() {
  static const std::string script = ReadFile(std::string(SIM_KIT_DIR) + "/kit.js");
  return script;
}

// Splits each Cookie header at ";" and compares whole "name=value" parts, so a longer value or
// name that merely contains the wanted text does not match.
bool HasCookie(const httplib::Request& req, const std::string& name, const std::string& value) {
  const std::string wanted = name + "=" + value;
  for (std::size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
    std::string header = req.get_header_value("Cookie", i);
    std::size_t pos = 0;
    while (pos <= header.size()) {
      auto end = header.find(';', pos);
      if (end == std::string::npos) end = header.size();
      auto part = header.substr(pos, end - pos);
      while (!part.empty() && part.front() == ' ') part.erase(0, 1);
      if (part == wanted) return true;
      // Steps past the ";". For "a=1; b=2" (8 characters) pos goes 0, 4, 9, and 9 ends the loop.
      pos = end + 1;
    }
  }
  return false;
}

}  // namespace

SimServer::SimServer(SimSpec spec) : spec_(std::move(spec)) {
  // At least one host must exist, because routes go to host 0 by default.
  if (spec_.hosts.empty()) spec_.hosts.push_back({"main", {}});
}

SimServer::~SimServer() { Stop(); }

// Gives 0 for an unknown host and while the server is not started, so Origin is meaningful only
// after a successful Start.
int SimServer::Port(std::size_t host) const { return host < ports_.size() ? ports_[host] : 0; }

std::string SimServer::Origin(std::size_t host) const { return "http://127.0.0.1:" + std::to_string(Port(host)); }

// If two hosts name the same key, the later host wins.
std::map<std::string, std::string> SimServer::Endpoints() const {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < spec_.hosts.size(); ++i) {
    for (const auto& key : spec_.hosts[i].endpointKeys) out[key] = Origin(i);
  }
  return out;
}

// A missing file, invalid JSON or a top level that is not an object counts as an empty
// configuration. Otherwise just this simulator's keys under "endpoints" are overwritten.
bool SimServer::WriteConfigFile(const std::string& path) const {
  nlohmann::json cfg = nlohmann::json::object();
  {
    // The inner block closes the input before the same path is opened for truncation.
    std::ifstream in(path);
    if (in) {
      cfg = nlohmann::json::parse(in, nullptr, false);
      if (cfg.is_discarded() || !cfg.is_object()) cfg = nlohmann::json::object();
    }
  }
  if (!cfg.contains("endpoints") || !cfg["endpoints"].is_object()) cfg["endpoints"] = nlohmann::json::object();
  for (const auto& [key, origin] : Endpoints()) cfg["endpoints"][key] = origin;
  std::ofstream out(path, std::ios::trunc);
  out << cfg.dump(2) << "\n";
  return static_cast<bool>(out);
}

// Merged afresh on each call and returned as a copy. Nested objects merge key by key, arrays are
// replaced, and a null override removes the default from the result.
nlohmann::json SimServer::Knobs() const {
  std::lock_guard lock(mu_);
  nlohmann::json knobs = spec_.knobDefaults;
  knobs.merge_patch(overrides_);
  return knobs;
}

void SimServer::SetKnobs(nlohmann::json overrides) {
  std::lock_guard lock(mu_);
  overrides_ = overrides.is_object() ? std::move(overrides) : nlohmann::json::object();
}

// Here a null removes the override, so the default shows again. The patch must be an object:
// anything else would replace all overrides, which is why the HTTP route checks first.
void SimServer::MergeKnobs(const nlohmann::json& overrides) {
  std::lock_guard lock(mu_);
  overrides_.merge_patch(overrides);
}

bool SimServer::HasSession(const httplib::Request& req) const {
  if (Knobs().value("sessionExpired", false)) return false;
  return HasCookie(req, spec_.sessionCookie, spec_.sessionValue);
}

void SimServer::SimulateScan() {
  std::lock_guard lock(mu_);
  // A flag, not a counter: two scans before a poll still give one cookie.
  scanned_ = true;
}

void SimServer::AddRecord(const std::string& kind, nlohmann::json data) {
  std::lock_guard lock(mu_);
  records_.push_back({{"kind", kind}, {"data", std::move(data)}});
}

nlohmann::json SimServer::RecordRequest(const std::string& kind, const httplib::Request& req) {
  nlohmann::json data = {{"method", req.method}, {"path", req.path}};
  // The target still has its query as sent; for "/echo?step=2" this stores "step=2".
  auto q = req.target.find('?');
  data["query"] = q == std::string::npos ? "" : req.target.substr(q + 1);
  if (req.is_multipart_form_data()) {
    nlohmann::json form = nlohmann::json::object();
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [field, part] : req.files) {
      if (part.filename.empty()) {
        // A text field sent twice keeps one value, while files with the same field name are all
        // listed.
        form[field] = part.content;
      } else {
        files.push_back({{"field", field}, {"name", part.filename}, {"size", part.content.size()}});
      }
    }
    data["form"] = form;
    data["files"] = files;
  } else if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    httplib::Params params;
    // This decodes the percent escapes. It lives in httplib's detail namespace, so a library
    // update may change it.
    httplib::detail::parse_query_text(req.body, params);
    nlohmann::json form = nlohmann::json::object();
    for (const auto& [k, v] : params) form[k] = v;
    data["form"] = form;
  } else if (!req.body.empty()) {
    // The content type is not consulted: a text/plain body of "12" is recorded as the JSON number
    // 12. Only a body that fails to parse is kept as text.
    auto parsed = nlohmann::json::parse(req.body, nullptr, false);
    if (parsed.is_discarded()) {
      data["body"] = req.body;
    } else {
      data["json"] = parsed;
    }
  }
  AddRecord(kind, data);
  return data;
}

std::vector<nlohmann::json> SimServer::Records() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::vector<nlohmann::json> SimServer::RecordsOf(const std::string& kind) const {
  std::lock_guard lock(mu_);
  std::vector<nlohmann::json> out;
  for (const auto& r : records_) {
    if (r["kind"] == kind) out.push_back(r["data"]);
  }
  return out;
}

std::optional<nlohmann::json> SimServer::Last(const std::string& kind) const {
  std::lock_guard lock(mu_);
  // Walks from the newest record back, so the first match is the latest.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    if ((*it)["kind"] == kind) return (*it)["data"];
  }
  return std::nullopt;
}

std::size_t SimServer::Count(const std::string& kind) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& r : records_) n += r["kind"] == kind ? 1 : 0;
  return n;
}

void SimServer::ClearRecords() {
  std::lock_guard lock(mu_);
  records_.clear();
}

void SimServer::Get(const std::string& pattern, Handler h, std::size_t host) {
  // servers_ is filled by Start and emptied by Stop, so routes belong in AddRoutes, which runs
  // again on each Start. At other times, or with a bad index, at() throws.
  servers_.at(host)->Get(pattern, std::move(h));
}

void SimServer::Post(const std::string& pattern, Handler h, std::size_t host) {
  servers_.at(host)->Post(pattern, std::move(h));
}

std::string SimServer::Page(const std::string& name) const {
  // The page is read from disk on each request, so an edit shows on the next load.
  auto html = ReadFile(spec_.pagesDir + "/" + name);
  const std::string mark = "/*SIM_CONFIG*/";
  if (auto pos = html.find(mark); pos != std::string::npos) {
    // Only the first marker is replaced. The knobs come before the kit script, so window.SIM is
    // set by the time the script runs.
    html.replace(pos, mark.size(), "window.SIM = " + Knobs().dump() + ";\n" + KitScript());
  }
  return html;
}

void SimServer::ServePage(httplib::Response& res, const std::string& name) const {
  res.set_content(Page(name), "text/html; charset=utf-8");
}

void SimServer::Json(httplib::Response& res, const nlohmann::json& body, int status) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void SimServer::AddKitRoutes(std::size_t host) {
  auto& http = *servers_.at(host);
  // The QR page polls; a scan (its "模拟扫码" control or a test) hands out the cookie once.
  http.Get("/sim/poll", [this](const httplib::Request&, httplib::Response& res) {
    bool scanned;
    {
      // Reading and clearing under one lock keeps two polls at once from both getting the cookie.
      // The lock ends with this block because AddRecord below takes the same mutex.
      std::lock_guard lock(mu_);
      scanned = scanned_;
      scanned_ = false;
    }
    if (scanned) {
      // Browsers do not separate cookies by port, so this one reaches every host of the simulator
      // on 127.0.0.1.
      res.set_header("Set-Cookie", spec_.sessionCookie + "=" + spec_.sessionValue + "; Path=/; Max-Age=86400");
      AddRecord("scan", nlohmann::json::object());
    }
    Json(res, {{"scanned", scanned}});
  });
  http.Post("/sim/scan", [this](const httplib::Request&, httplib::Response& res) {
    SimulateScan();
    Json(res, nlohmann::json::object());
  });
  http.Post("/sim/record", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    // contains is false for anything but an object, so an array or a number is refused here before
    // body["kind"] could throw on it.
    if (body.is_discarded() || !body.contains("kind") || !body["kind"].is_string()) {
      res.status = 400;
      return;
    }
    AddRecord(body["kind"].get<std::string>(), body.value("data", nlohmann::json::object()));
    Json(res, nlohmann::json::object());
  });
  http.Get("/sim/records", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(nlohmann::json(Records()).dump(2), "application/json");
  });
  http.Get("/sim/knobs", [this](const httplib::Request&, httplib::Response& res) { Json(res, Knobs()); });
  // Scripted runs change knobs over HTTP: the body is merged into the current overrides.
  http.Post("/sim/knobs", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      Json(res, {{"error", "a JSON object is expected"}}, 400);
      return;
    }
    MergeKnobs(body);
    Json(res, Knobs());
  });
  http.Post("/sim/reset", [this](const httplib::Request&, httplib::Response& res) {
    SetKnobs(nlohmann::json::object());
    ClearRecords();
    Json(res, nlohmann::json::object());
  });
}

bool SimServer::Start(int port) {
  // Makes a second Start a clean restart; otherwise new servers and ports would be added behind
  // the old ones.
  Stop();
  for (std::size_t i = 0; i < spec_.hosts.size(); ++i) servers_.push_back(std::make_unique<httplib::Server>());
  // httplib tries handlers in the order they were added, so a broad platform pattern cannot hide
  // the "/sim/" routes.
  for (std::size_t i = 0; i < servers_.size(); ++i) AddKitRoutes(i);
  AddRoutes();
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    auto& http = *servers_[i];
    int bound = 0;
    if (i == 0 && port != 0) {
      // Turned into a port number or -1, so that both ways of binding share the check below.
      bound = http.bind_to_port("127.0.0.1", port) ? port : -1;
    } else {
      bound = http.bind_to_any_port("127.0.0.1");
    }
    if (bound <= 0) {
      Stop();
      return false;
    }
    // Pushed in host order, so the index in ports_ matches the one in spec_.hosts.
    ports_.push_back(bound);
  }
  // Threads start only once every host is bound, so a failed bind has none to wind down. Each
  // holds a raw pointer to its server, which Stop keeps alive until the join.
  for (auto& server : servers_) threads_.emplace_back([s = server.get()] { s->listen_after_bind(); });
  return true;
}

// Harmless when nothing runs. The threads are joined before the servers they use are destroyed.
void SimServer::Stop() {
  for (auto& server : servers_) server->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  servers_.clear();
  ports_.clear();
}

}  // namespace vorelink::simulators
