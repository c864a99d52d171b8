#pragma once
// A cloud emulator on an ephemeral loopback port, a temporary working directory, and a
// "vorelink.json" there that points the client's cloud endpoint at the emulator.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "CloudEmulator.h"
#include "cloudApi/Request.h"
#include "config/Config.h"

namespace vorelink::testing_cloud {

inline constexpr const char* kPhone = "13800000000";
inline constexpr const char* kPassword = "secret";

class CloudTestEnv {
 public:
  explicit CloudTestEnv(bool enterDir = false) : emulator_(Options()), enterDir_(enterDir) {
    namespace fs = std::filesystem;
    std::random_device rd;
    dir_ = fs::temp_directory_path() / fmt::format("vorelink-cloud-{}-{:x}", ::getpid(), rd());
    fs::create_directories(dir_);
    auto port = emulator_.Start();
    EXPECT_TRUE(port.has_value());
    WriteConfig(emulator_.BaseUrl());
    if (enterDir_) {
      oldDir_ = fs::current_path();
      fs::current_path(dir_);
    }
  }
  ~CloudTestEnv() {
    emulator_.Stop();
    cloudApi::SetDefaultTimeouts({std::chrono::seconds(10), std::chrono::seconds(120)});
    config::ResetConfigFile();
    std::error_code ec;
    if (enterDir_) std::filesystem::current_path(oldDir_, ec);
    std::filesystem::remove_all(dir_, ec);
  }

  // Points the client at another cloud address (for example a closed port).
  void WriteConfig(const std::string& cloudUrl) {
    auto path = dir_ / "vorelink.json";
    std::ofstream(path) << fmt::format(R"({{"endpoints": {{"cloud": "{}", "download": "http://127.0.0.1/dl"}}}})",
                                       cloudUrl);
    auto loaded = config::LoadConfigFile(path.string());
    EXPECT_TRUE(loaded.has_value());
  }

  cloud_emulator::CloudEmulator& Emulator() { return emulator_; }
  const std::filesystem::path& Dir() const { return dir_; }

  // Short bounds so that a hanging cloud fails in about a second.
  static void ShortTimeouts() {
    cloudApi::SetDefaultTimeouts({std::chrono::milliseconds(500), std::chrono::milliseconds(1000)});
  }

 private:
  static cloud_emulator::Options Options() {
    cloud_emulator::Options o;
    o.users = {{kPhone, kPassword}, {"13900000000", "other"}};
    return o;
  }

  cloud_emulator::CloudEmulator emulator_;
  std::filesystem::path dir_;
  std::filesystem::path oldDir_;
  bool enterDir_ = false;
};

}  // namespace vorelink::testing_cloud
