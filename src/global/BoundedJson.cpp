#include "global/BoundedJson.h"

#include <utility>
#include <vector>

namespace vorelink::global {

namespace {

using nlohmann::json;

// Builds the value as nlohmann's own DOM reader does, but answers "stop" to the SAX parser
// as soon as one container more than allowed opens; the parser then gives up at once.
// The lower-case members are the ones nlohmann's SAX parser calls.
class BoundedBuilder {
 public:
  BoundedBuilder(json& root, std::size_t maxDepth) : root_(root), maxDepth_(maxDepth) {}

  bool null() { return Put(json(nullptr)); }
  bool boolean(bool v) { return Put(json(v)); }
  bool number_integer(json::number_integer_t v) { return Put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return Put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return Put(json(v)); }
  bool string(json::string_t& v) { return Put(json(std::move(v))); }
  bool binary(json::binary_t& v) { return Put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return Open(json::object()); }
  bool key(json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool Put(json value) { return Place(std::move(value)) != nullptr; }

  bool Open(json container) {
    if (open_.size() >= maxDepth_) return false;
    open_.push_back(Place(std::move(container)));
    return true;
  }

  bool Close() {
    open_.pop_back();
    return true;
  }

  // Where the value lands: the root, the end of the open array, or the open object's
  // member named by the last key (a repeated name keeps the last value, as json::parse).
  // The pointers kept in open_ stay valid: only the innermost container ever grows.
  json* Place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  json& root_;
  std::size_t maxDepth_;
  std::vector<json*> open_;
  json::string_t key_;
};

}  // namespace

json ParseBoundedJson(std::string_view text, std::size_t maxDepth) {
  json value;
  BoundedBuilder builder(value, maxDepth);
  if (!json::sax_parse(text, &builder)) return json(json::value_t::discarded);
  return value;
}

}  // namespace vorelink::global
