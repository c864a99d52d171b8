// Fuzzes what the forwarder reads from clients and upstreams: request and response heads,
// the body framing they imply, targets, authorities and chunk-size lines. A head that
// parses must not carry a line break or NUL in anything that is written on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy_forward/HttpHead.h"

namespace {

namespace pf = vorelink::proxy_forward;

void MustBeOneLine(std::string_view text) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) std::abort();
}

void CheckFields(const pf::Head& head) {
  for (const auto& [name, value] : head.fields) {
    MustBeOneLine(name);
    MustBeOneLine(value);
  }
  (void)head.FieldsText();
  (void)head.HasToken("Connection", "close");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto req = pf::ParseRequestHead(input)) {
    MustBeOneLine(req->method);
    MustBeOneLine(req->target);
    CheckFields(*req);
    (void)pf::RequestFraming(*req);
    (void)pf::RequestWantsKeepAlive(*req);
    if (auto target = pf::ParseAbsoluteTarget(req->target)) {
      MustBeOneLine(target->host);
      if (target->port < 1 || target->port > 65535) std::abort();
    }
    if (auto authority = pf::ParseAuthority(req->target)) {
      MustBeOneLine(authority->host);
      if (authority->port < 1 || authority->port > 65535) std::abort();
    }
    req->Remove("Proxy-Authorization");
  }
  if (auto res = pf::ParseResponseHead(input)) {
    CheckFields(*res);
    (void)pf::ResponseFraming(*res, "GET");
    (void)pf::ResponseFraming(*res, "HEAD");
    (void)pf::ResponseAllowsKeepAlive(*res);
  }
  // The same bytes as the pieces the forwarder parses on their own.
  (void)pf::ParseAbsoluteTarget(input);
  (void)pf::ParseAuthority(input);
  (void)pf::ParseChunkSize(input);
  (void)pf::BasicAuthValue(input, input);
  return 0;
}
