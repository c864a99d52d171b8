/*
 * Pins down how command-line arguments and the JSON config file turn into settings. The command
 * line is covered by a table of argument lists, each parsed afresh and compared with an expected
 * outcome, port and piece of message. The config file works through process-wide state instead: a
 * load changes what Endpoint and Key answer from then on, so the fixture resets that state after a
 * test and the order of loads within the test matters.
 */
#include "config/Config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "global/TempDir.h"

namespace vorelink::config {
namespace {

using Outcome = CommandLine::Outcome;

TEST(Config, CommandLineTable) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    // Compared only when the outcome is Run, so the 8888 in the Help and Error rows is never
    // checked.
    int port;
    std::string messagePart;
  };
  const Case cases[] = {
      {{}, Outcome::Run, 8888, ""},
      {{"-port", "9000"}, Outcome::Run, 9000, ""},
      {{"-port=9000"}, Outcome::Run, 9000, ""},
      {{"--port", "9001"}, Outcome::Run, 9001, ""},
      {{"--port=9002", "-env", "dev"}, Outcome::Run, 9002, ""},
      {{"-h"}, Outcome::Help, 8888, "程序监听端口"},
      {{"-help"}, Outcome::Help, 8888, "-dbName"},
      {{"-nope"}, Outcome::Error, 8888, "flag provided but not defined: -nope"},
      {{"-port", "abc"}, Outcome::Error, 8888, "invalid value \"abc\" for flag -port"},
      {{"-port=90x"}, Outcome::Error, 8888, "-port"},
      {{"-port"}, Outcome::Error, 8888, "flag needs an argument: -port"},
  };
  for (const auto& c : cases) {
    // The parser expects the program name first, as in argv, so the row {"-port", "9000"} is
    // parsed as {"vorelink", "-port", "9000"}.
    std::vector<std::string> args = {"vorelink"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto parsed = ParseCommandLine(args);
    std::string name = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(parsed.outcome, c.outcome) << name;
    if (c.outcome == Outcome::Run) {
      EXPECT_EQ(parsed.config.Port, c.port) << name;
    }
    EXPECT_NE(parsed.message.find(c.messagePart), std::string::npos) << name << ": " << parsed.message;
    if (c.outcome != Outcome::Run) {
      // A rejected option must answer with the usage text as well as its own error, just as help
      // does: the message for -nope has to name -port, -env and the others too.
      for (const char* option : {"-port", "-env", "-LogFilePath", "-dbName"}) {
        EXPECT_NE(parsed.message.find(option), std::string::npos) << name << " usage lacks " << option;
      }
    }
  }
  // The value -1 starts with a dash and must still be taken as the argument of -LogFilePath, not
  // as another option.
  auto full = ParseCommandLine({"vorelink", "-env=dev", "-LogFilePath", "-1", "-dbName", "x.db"});
  EXPECT_EQ(full.config.Env, "dev");
  EXPECT_EQ(full.config.LogFilePath, "-1");
  EXPECT_EQ(full.config.DbName, "x.db");
  auto defaults = ParseCommandLine({"vorelink"});
  EXPECT_EQ(defaults.config.Env, "pro");
  EXPECT_EQ(defaults.config.DbName, "vorelink.db");
}

class ConfigFile : public ::testing::Test {
 protected:
  void TearDown() override { ResetConfigFile(); }
  std::string Write(const std::string& text) {
    auto path = dir_ / "vorelink.json";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned. Each call replaces the same file.
    std::ofstream(path) << text;
    return path;
  }
  vorelink::testing::TempDir dir_;
};

TEST_F(ConfigFile, OverridesWarnsAndNamesTheFileOnErrors) {
  auto defaultCloud = Endpoint("cloud");
  // A missing file is a success without warnings, not an error, and leaves the endpoint in force
  // as it was.
  EXPECT_TRUE(LoadConfigFile(dir_ / "absent.json").value().empty());
  EXPECT_EQ(Endpoint("cloud"), defaultCloud);

  auto path = Write(R"({"endpoints":{"cloud":"http://127.0.0.1:9400/","bogus":"x"},"keys":{"cloud.key":"k"},"extra":1})");
  auto warnings = LoadConfigFile(path);
  ASSERT_TRUE(warnings.has_value()) << warnings.error().Error();
  ASSERT_EQ(warnings->size(), 2u);
  EXPECT_NE((*warnings)[0].find("bogus"), std::string::npos);
  EXPECT_NE((*warnings)[1].find("extra"), std::string::npos);
  // The file gave this address with a trailing slash; loading drops it.
  EXPECT_EQ(Endpoint("cloud"), "http://127.0.0.1:9400");
  EXPECT_EQ(Key("cloud.key"), "k");
  EXPECT_EQ(Endpoint("douyin.creator"), DefaultEndpoints().at("douyin.creator"));

  for (const char* bad : {"{not json", "[1,2]", R"({"endpoints":[]})", R"({"keys":{"cloud.key":5}})"}) {
    auto failed = LoadConfigFile(Write(bad));
    ASSERT_FALSE(failed.has_value()) << bad;
    // The path from the first Write still fits here because the bad texts went into the same file.
    EXPECT_NE(failed.error().Error().find(path), std::string::npos) << failed.error().Error();
  }
  // A failed load keeps what was in force.
  EXPECT_EQ(Endpoint("cloud"), "http://127.0.0.1:9400");
}

}  // namespace
}  // namespace vorelink::config
