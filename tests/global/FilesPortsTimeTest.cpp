/*
 * Exercises the file, port and time helpers against real resources: files in a temporary folder, a
 * listening socket, and a process zone that differs from Shanghai. A hand-written stream buffer
 * stands in for a body that cannot be rewound. The time tests share a fixture that holds the
 * foreign zone while each one runs.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "global/Files.h"
#include "global/ForeignZone.h"
#include "global/Ports.h"
#include "global/TimeOfDay.h"
#include "global/TempDir.h"

namespace vorelink::global {
namespace {

using vorelink::testing::TempDir;

TEST(Files, ExistenceSizeAndSuffix) {
  TempDir dir;
  // The temporary stream closes at the end of the statement, so all five bytes are on disk before
  // the size is read.
  std::ofstream(dir / "a.b.mp4") << "12345";
  EXPECT_TRUE(FileExists(dir / "a.b.mp4"));
  EXPECT_TRUE(FileExists(dir.path().string()));
  EXPECT_FALSE(FileExists(dir / "missing"));
  EXPECT_TRUE(IsDir(dir.path().string()));
  EXPECT_FALSE(IsDir(dir / "a.b.mp4"));
  EXPECT_FALSE(IsDir(dir / "missing"));
  EXPECT_EQ(GetFileSize(dir / "a.b.mp4").value(), 5);
  EXPECT_FALSE(GetFileSize(dir / "missing").has_value());

  // The suffix starts at the last dot and keeps its case; a name without a dot has none.
  const std::pair<const char*, const char*> suffixes[] = {
      {"video", ""}, {"x.MP4", ".MP4"}, {"a.b.mp4", ".mp4"}, {"", ""}};
  for (const auto& [name, suffix] : suffixes) EXPECT_EQ(GetFileSuffix(name), suffix) << name;
}

// A stream that can only be read forward, like a network body.
class ForwardOnly : public std::streambuf {
 public:
  ForwardOnly(std::size_t size, bool failAtEnd) : left_(size), failAtEnd_(failAtEnd) {}

 protected:
  // Called when the buffer is used up; hands out at most 1000 bytes a time, so 10000 bytes take
  // ten refills and the next call ends the stream or throws. Seeking is not overridden, and the
  // base class reports it as failed.
  int_type underflow() override {
    if (left_ == 0) {
      if (failAtEnd_) throw std::runtime_error("connection reset");
      return traits_type::eof();
    }
    std::size_t n = std::min(left_, sizeof chunk_);
    left_ -= n;
    std::fill_n(chunk_, n, 'x');
    setg(chunk_, chunk_, chunk_ + n);
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  std::size_t left_;
  bool failAtEnd_;
  char chunk_[1000];
};

TEST(Files, GetReaderSize) {
  TempDir dir;
  std::ofstream(dir / "f") << std::string(10000, 'y');
  std::ifstream file(dir / "f", std::ios::binary);
  file.get();  // the size is the file's, not what is left of it
  EXPECT_EQ(GetReaderSize(file).value(), 10000);

  ForwardOnly forward(10000, false);
  std::istream forwardStream(&forward);
  EXPECT_EQ(GetReaderSize(forwardStream).value(), 10000);

  // 5000 bytes arrive before the failure; that partial count must not be returned as the size.
  ForwardOnly broken(5000, true);
  std::istream brokenStream(&broken);
  EXPECT_FALSE(GetReaderSize(brokenStream).has_value());
}

TEST(Ports, IsPortOpenSeesAListener) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The port stays zero, so the kernel picks a free one and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);

  // "Open" here means free to listen on: false while the socket holds the port, true once it is
  // closed.
  EXPECT_FALSE(IsPortOpen(port));
  ::close(fd);
  EXPECT_TRUE(IsPortOpen(port));
  // Cut to 16 bits, 70000 would become 4464, a valid port, so the range has to be checked first.
  EXPECT_FALSE(IsPortOpen(70000));

  for (int i = 0; i < 200; ++i) {
    int p = GetRandomPort();
    ASSERT_GE(p, 1024);
    ASSERT_LE(p, 65535);
  }
}

// The machine's zone is set far from Shanghai: the results must be Shanghai's all the same.
class TimeOfDay : public ::testing::Test {
 private:
  // GoogleTest builds a new fixture for each test, so the zone is set before the body runs and
  // restored after it.
  testing_zone::ForeignZone zone_;
};

TEST_F(TimeOfDay, DayTimesBothWays) {
  const std::pair<const char*, std::int64_t> good[] = {{"08:30:00", 30600}, {"23:59:59", 86399}, {"00:00:00", 0}};
  for (const auto& [text, seconds] : good) {
    EXPECT_EQ(His2Seconds(text).value(), seconds) << text;
    EXPECT_EQ(Seconds2His(seconds), text);
  }
  // Minutes and seconds need two digits, but a one-digit hour is accepted, as "8:30:00" shows
  // below; "8:30" fails for want of seconds.
  for (const char* bad : {"8:30", "08:3:00", "24:00:00", "08:60:00", "08:30:60", "08:30:00x", "", "ab:cd:ef"}) {
    EXPECT_FALSE(His2Seconds(bad).has_value()) << bad;
  }
  EXPECT_EQ(His2Seconds("8:30:00").value(), 30600);
  EXPECT_EQ(Seconds2His(3661), "01:01:01");
  // Seconds wrap at 86400 in both directions: 90061 leaves 3661, and -1 becomes 86399.
  EXPECT_EQ(Seconds2His(86400), "00:00:00");
  EXPECT_EQ(Seconds2His(90061), "01:01:01");
  EXPECT_EQ(Seconds2His(-1), "23:59:59");
}

TEST_F(TimeOfDay, Str2TimeReadsLocalTime) {
  struct Case {
    const char* layout;
    const char* text;
    std::int64_t unix;
  };
  // Layouts spell out Go's reference date. "1" and "2" take one-digit months and days, whereas
  // "01" and "02" insist on two, so "2024-5-1" is among the refused texts. The first two results
  // differ by 30600 seconds, the 08:30 of the first.
  const Case good[] = {
      {"2006-01-02 15:04:05", "2024-05-01 08:30:00", 1714523400},  // 00:30 UTC
      {"2006-01-02", "2024-05-01", 1714492800},                    // Shanghai midnight
      {"2006/1/2", "2024/5/1", 1714492800},
      {"2006-01-02", "2024-02-29", 1709136000},
  };
  for (const auto& c : good) EXPECT_EQ(Str2Time(c.layout, c.text).value(), c.unix) << c.text;

  // Besides impossible dates, text that ends before the layout or runs on past it is refused.
  const std::pair<const char*, const char*> bad[] = {
      {"2006-01-02", "2023-02-29"},  {"2006-01-02", "2024-13-01"},          {"2006-01-02", "2024-5-1"},
      {"2006-01-02 15:04:05", "2024-05-01 08:30"}, {"2006-01-02", "2024-05-01 08:30:00"}, {"2006-01-02", ""},
  };
  for (const auto& [layout, text] : bad) {
    auto parsed = Str2Time(layout, text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_NE(parsed.error().Error().find("parsing time"), std::string::npos);
  }
}

}  // namespace
}  // namespace vorelink::global
