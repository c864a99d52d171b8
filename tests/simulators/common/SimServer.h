#pragma once
// The shared base of the platform simulators: one object serving several logical hosts of
// a platform (one loopback port each), with knobs that the tests override and the pages
// read, a cookie session that a simulated scan grants, and records of what the server
// received, in arrival order.
//
// Threads: each host serves on a thread of its own; knobs, records and the session are
// guarded by one mutex, so tests read and change them while pages run.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vorelink::simulators {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct SimHost {
  std::string name;                       // "creator"
  std::vector<std::string> endpointKeys;  // the vorelink.json keys it stands for
};

struct SimSpec {
  std::string platform;                    // "kuaishou"
  std::vector<SimHost> hosts;              // the first is the main one
  nlohmann::json knobDefaults = nlohmann::json::object();
  std::string pagesDir;                    // the platform's pages folder
  std::string sessionCookie = "sim_session";
  std::string sessionValue = "sim-valid-session";
};

class SimServer {
 public:
  explicit SimServer(SimSpec spec);
  virtual ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds 127.0.0.1: the main host on `port` (0: any free port), the others on free ports.
  bool Start(int port = 0);
  void Stop();
  const std::string& Platform() const { return spec_.platform; }
  int Port(std::size_t host = 0) const;
  std::string Origin(std::size_t host = 0) const;
  // Endpoint key → origin of the host that stands for it.
  std::map<std::string, std::string> Endpoints() const;
  // Sets this simulator's endpoints in the JSON file at `path`, keeping what else it holds.
  bool WriteConfigFile(const std::string& path) const;

  // --- knobs: defaults merged with the overrides of the current test ---
  nlohmann::json Knobs() const;
  template <typename T>
  T Knob(const std::string& name) const {
    return Knobs().at(name).get<T>();
  }
  // Replaces the overrides (a JSON merge patch over the defaults); an empty object resets.
  void SetKnobs(nlohmann::json overrides);
  // Adds to the current overrides.
  void MergeKnobs(const nlohmann::json& overrides);

  // --- session ---
  const std::string& SessionCookie() const { return spec_.sessionCookie; }
  const std::string& SessionValue() const { return spec_.sessionValue; }
  // True when the request carries the session cookie and the knob "sessionExpired" is off.
  bool HasSession(const httplib::Request& req) const;
  // What a phone scan does: the QR page's next poll gets the session cookie.
  void SimulateScan();

  // --- records: {"kind": ..., "data": ...} in arrival order ---
  void AddRecord(const std::string& kind, nlohmann::json data);
  // Records the request as received: method, path, query, body (parsed when JSON), form
  // fields and files (name and size). Returns the data recorded.
  nlohmann::json RecordRequest(const std::string& kind, const httplib::Request& req);
  std::vector<nlohmann::json> Records() const;
  std::vector<nlohmann::json> RecordsOf(const std::string& kind) const;
  std::optional<nlohmann::json> Last(const std::string& kind) const;
  std::size_t Count(const std::string& kind) const;
  void ClearRecords();

  // --- routes (on the main host unless a host index is given) ---
  void Get(const std::string& pattern, Handler h, std::size_t host = 0);
  void Post(const std::string& pattern, Handler h, std::size_t host = 0);
  // A page of the platform's pages folder, with the knobs and the kit script put in.
  std::string Page(const std::string& name) const;
  void ServePage(httplib::Response& res, const std::string& name) const;
  static void Json(httplib::Response& res, const nlohmann::json& body, int status = 200);

 protected:
  // The platform's own routes; called by Start before binding.
  virtual void AddRoutes() = 0;

 private:
  void AddKitRoutes(std::size_t host);

  SimSpec spec_;
  mutable std::mutex mu_;
  nlohmann::json overrides_ = nlohmann::json::object();
  bool scanned_ = false;
  std::vector<nlohmann::json> records_;
  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::vector<std::thread> threads_;
  std::vector<int> ports_;
};

}  // namespace vorelink::simulators
