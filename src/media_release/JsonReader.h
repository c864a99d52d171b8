#pragma once
// A read-only view of JSON from outside that never throws: a missing key, a wrong type,
// text that is no JSON, an answer nested deeper than any real one or larger than any real
// one all read as absent. Ids may come as numbers or as texts; Text gives both as text.
// Readers share the parsed value, which they only read (so any thread may use them): At
// and copies cost no copy of the JSON.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "global/BoundedJson.h"

namespace vorelink::media_release {

class JsonReader {
 public:
  // Platform answers are a few kilobytes; a page that sends more is not answering us.
  static constexpr std::size_t kMaxTextBytes = 8u * 1024 * 1024;

  JsonReader() = default;
  // A value already parsed, from ParseBoundedJson when it came from outside.
  explicit JsonReader(nlohmann::json value);
  static JsonReader Parse(std::string_view text);

  bool Valid() const { return node_ != nullptr && !node_->is_discarded() && !node_->is_null(); }
  // A dotted path ("data.user.id"; digits index arrays); absent parts give an empty reader.
  JsonReader At(std::string_view path) const;
  bool Has(std::string_view path) const { return At(path).Valid(); }
  // Strings as they are, integers in decimal, other numbers and booleans as JSON; "" else.
  std::string Text(std::string_view path = "") const;
  // Integers, whole parts of numbers with a fraction, and texts that hold an integer, when
  // they fit an int64; nullopt else.
  std::optional<std::int64_t> Int(std::string_view path = "") const;
  std::optional<bool> Bool(std::string_view path = "") const;
  // The value itself (null for an empty reader).
  const nlohmann::json& Raw() const;

 private:
  JsonReader(std::shared_ptr<const nlohmann::json> root, const nlohmann::json* node)
      : root_(std::move(root)), node_(node) {}

  std::shared_ptr<const nlohmann::json> root_;  // keeps node_ alive
  const nlohmann::json* node_ = nullptr;
};

}  // namespace vorelink::media_release
