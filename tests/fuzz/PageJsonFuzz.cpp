// Fuzzes the reader of the platforms' answers. The bounded parse must agree with
// nlohmann's own parser on every text no deeper than the bound, refuse every deeper one,
// and the reader must answer every read of any of them without throwing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "global/BoundedJson.h"
#include "media_release/JsonReader.h"

namespace {

using nlohmann::json;

// The deepest nesting of a text that parses, counted without building anything.
class DepthCounter : public nlohmann::json_sax<json> {
 public:
  std::size_t deepest = 0;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return Open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Open() {
    if (++depth_ > deepest) deepest = depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

void Read(const vorelink::media_release::JsonReader& r) {
  static constexpr std::string_view kPaths[] = {"", "data", "data.userId", "data.user.id", "0", "0.0", "data.list.1.id",
                                                "a.b.c", "info", "18446744073709551616"};
  for (auto path : kPaths) {
    auto at = r.At(path);
    (void)at.Valid();
    (void)at.Text();
    (void)at.Int();
    (void)at.Bool();
    (void)r.Has(path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace global = vorelink::global;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  DepthCounter counter;
  const bool wellFormed = json::sax_parse(text, &counter);
  const json bounded = global::ParseBoundedJson(text);
  if (!wellFormed || counter.deepest > global::kJsonDepthLimit) {
    if (!bounded.is_discarded()) std::abort();
  } else {
    // Texts this small are never too deep for nlohmann's own (recursive) comparison.
    const json reference = json::parse(text, nullptr, false);
    if (bounded.is_discarded() || reference.is_discarded() || bounded != reference) std::abort();
  }

  auto reader = vorelink::media_release::JsonReader::Parse(text);
  if (reader.Valid() == bounded.is_discarded() && !bounded.is_null()) std::abort();
  Read(reader);
  auto copy = reader;
  Read(copy.At("data"));
  return 0;
}
