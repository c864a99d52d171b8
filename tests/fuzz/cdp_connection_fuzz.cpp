// Fuzzes the DevTools message framing and dispatch: arbitrary bytes, cut into reads of
// varying size, go through Connection::OnData with listeners attached.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "browser_driver/Connection.h"

using vorelink::browser_driver::Connection;
using vorelink::browser_driver::Event;
using vorelink::browser_driver::Transport;

namespace {
class NullTransport : public Transport {
 public:
  void Start(DataFn, CloseFn) override {}
  vorelink::sErr::Status Send(std::string) override { return vorelink::sErr::Ok(); }
  void Close() override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the read size, so a message may straddle any number of reads.
  std::size_t chunk = 1 + data[0] % 64;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  Connection conn(std::make_unique<NullTransport>());
  std::size_t events = 0;
  conn.Subscribe("", [&](const Event& e) { events += e.Method.size(); }, Connection::Delivery::Reader);
  conn.Subscribe("S1", [&](const Event& e) { events += e.Params.size(); }, Connection::Delivery::Reader);
  while (!rest.empty()) {
    auto n = std::min(chunk, rest.size());
    conn.OnData(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  conn.OnClose();
  return 0;
}
