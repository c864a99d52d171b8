/*
 * Serves a fixed set of HTML pages on a loopback port the system picks, and gives back the last
 * body posted to it. The constructor registers the routes, binds, starts the listening thread and
 * returns once the server runs, so Url() works straight away. Server threads write the body and
 * the test thread reads it, both under one mutex.
 */
#pragma once
// A loopback web site for browser tests: fixed pages plus a JSON echo endpoint that
// remembers the last body it received.
#include <httplib.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vorelink::testing {

class TestSite {
 public:
  explicit TestSite(std::initializer_list<std::pair<const std::string, std::string>> pages) : pages_(pages) {
    for (auto& [path, html] : pages_) {
      server_.Get(path, [html](const httplib::Request&, httplib::Response& res) {
        res.set_content(html, "text/html; charset=utf-8");
      });
    }
    server_.Get("/api/user", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"user":{"nickname":"小明","uid":42}})", "application/json");
    });
    server_.Post("/api/echo", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        lastBody_ = req.body;
      }
      res.set_content(req.body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TestSite() {
    // The join comes after stop() has ended the listen loop; handlers reach members through this,
    // so they must finish before those are destroyed.
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string LastBody() {
    std::lock_guard lock(mu_);
    return lastBody_;
  }

 private:
  std::map<std::string, std::string> pages_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string lastBody_;
};

}  // namespace vorelink::testing
