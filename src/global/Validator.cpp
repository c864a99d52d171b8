/*
 * Checks JSON records against textual field rules and fills such records from HTTP request bodies.
 * ValidateJson parses the rules of each field, stops at that field's first failure and joins the
 * messages across fields; a rule that cannot be applied throws sErr::Fault instead, as it is a
 * mistake in the record's definition and not bad input. DecodeRequestInto picks JSON, multipart or
 * URL-encoded decoding by media type, and the target's current members decide which keys are read
 * and what types their values become.
 */
#include "global/Validator.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "global/BoundedJson.h"
#include "global/Query.h"
#include "global/Strings.h"

namespace vorelink::global {

using nlohmann::json;

namespace {

// ---------------------------------------------------------------------------------------
// Validation

struct Rule {
  std::string name;
  std::string param;
};

// Splits "required,max=200" into {required, ""} and {max, "200"}. A comma ends an item wherever it
// stands, so a parameter cannot contain one; empty items are skipped.
std::vector<Rule> ParseRules(std::string_view rules) {
  std::vector<Rule> out;
  std::size_t start = 0;
  while (start <= rules.size()) {
    auto comma = rules.find(',', start);
    if (comma == std::string_view::npos) comma = rules.size();
    auto item = rules.substr(start, comma - start);
    if (!item.empty()) {
      auto eq = item.find('=');
      out.push_back({std::string(item.substr(0, eq)), eq == std::string_view::npos ? "" : std::string(item.substr(eq + 1))});
    }
    start = comma + 1;
  }
  return out;
}

// Decides what "required" refuses and "omitempty" skips: null, empty text, false, a zero of any
// number type and an empty list or object. A required number of 0 therefore fails just as an
// absent one does.
bool IsZero(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return true;
    case json::value_t::string: return v.get_ref<const std::string&>().empty();
    case json::value_t::boolean: return !v.get<bool>();
    case json::value_t::number_integer: return v.get<std::int64_t>() == 0;
    case json::value_t::number_unsigned: return v.get<std::uint64_t>() == 0;
    case json::value_t::number_float: return v.get<double>() == 0;
    case json::value_t::array:
    case json::value_t::object: return v.empty();
    default: return false;
  }
}

// Numbers in messages are written as the Chinese message set writes them: digit groups
// of three separated by ",", decimals as given ("65,535", "1.5").
std::string FormatParam(std::string_view param) {
  std::string_view sign, digits = param, decimals;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    // A minus is kept and a plus is dropped.
    sign = digits.substr(0, digits[0] == '-' ? 1 : 0);
    digits.remove_prefix(1);
  }
  if (auto dot = digits.find('.'); dot != std::string_view::npos) {
    decimals = digits.substr(dot);
    digits = digits.substr(0, dot);
  }
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the count of digits from it to the end is a multiple of
    // three: in "65535" that happens at i = 2, with 3 left, giving "65,535".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return std::string(sign) + grouped + std::string(decimals);
}

// Throws unless the whole parameter is a number, so "200x" is refused and not read as 200.
double ParamNumber(const Rule& rule, const std::string& field) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(rule.param.data(), rule.param.data() + rule.param.size(), value);
  if (ec != std::errc() || ptr != rule.param.data() + rule.param.size()) {
    throw sErr::Fault(fmt::format("validation rule {}={} of {} needs a number", rule.name, rule.param, field));
  }
  return value;
}

enum class Measure { Characters, Number, Items };

// Returns the measured size and how it is measured; faults for types the rule cannot check.
std::pair<double, Measure> Size(const json& v, const Rule& rule, const std::string& field) {
  if (v.is_string()) return {static_cast<double>(StrLen(v.get_ref<const std::string&>())), Measure::Characters};
  if (v.is_number()) return {v.get<double>(), Measure::Number};
  if (v.is_array() || v.is_object()) return {static_cast<double>(v.size()), Measure::Items};
  throw sErr::Fault(fmt::format("validation rule {} cannot check the type of {}", rule.name, field));
}

std::vector<std::string> OneOfValues(std::string_view param) {
  // Values are separated by blanks; a value with blanks is written in single quotes.
  std::vector<std::string> values;
  // The parameter "a 'b c' d" gives a, "b c" and d. An opening quote without a partner runs to the
  // end of the parameter.
  std::size_t i = 0;
  while (i < param.size()) {
    if (param[i] == ' ') {
      ++i;
    } else if (param[i] == '\'') {
      auto end = param.find('\'', i + 1);
      if (end == std::string_view::npos) end = param.size();
      values.emplace_back(param.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      auto end = param.find(' ', i);
      if (end == std::string_view::npos) end = param.size();
      values.emplace_back(param.substr(i, end - i));
      i = end;
    }
  }
  return values;
}

std::string ScalarText(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // A whole float is written without a fraction, so 3.0 matches the "3" of a oneof rule. The
    // bound keeps the cast to int64 within range.
    if (std::floor(d) == d && std::abs(d) < 1e15) return fmt::format("{}", static_cast<std::int64_t>(d));
  }
  return v.dump();
}

// The Chinese message of the first rule `value` fails, if any.
std::optional<std::string> CheckField(const json& value, const FieldSpec& field) {
  const std::string& label = field.label.empty() ? field.name : field.label;
  // The order of the rules matters: omitempty ends the check for a zero value, so rules before it
  // still apply and those after it do not.
  for (const auto& rule : ParseRules(field.rules)) {
    if (rule.name == "omitempty") {
      if (IsZero(value)) return std::nullopt;
      continue;
    }
    if (rule.name == "required") {
      if (IsZero(value)) return label + "为必填字段";
      continue;
    }
    if (value.is_null()) continue;  // nothing to measure; only "required" speaks about absence
    if (rule.name == "max" || rule.name == "min" || rule.name == "len") {
      auto [size, measure] = Size(value, rule, field.name);
      double limit = ParamNumber(rule, field.name);
      // The limit itself passes for max and min, so a text of size 200 meets max=200; len wants an
      // exact match.
      bool ok = rule.name == "max" ? size <= limit : rule.name == "min" ? size >= limit : size == limit;
      if (ok) continue;
      auto n = FormatParam(rule.param);
      // Each measure returns a message in every case, so control does not fall from one into the
      // next or on to the oneof check.
      switch (measure) {
        case Measure::Characters:
          if (rule.name == "max") return fmt::format("{}长度不能超过{}个字符", label, n);
          if (rule.name == "min") return fmt::format("{}长度必须至少为{}个字符", label, n);
          return fmt::format("{}长度必须是{}个字符", label, n);
        case Measure::Number:
          if (rule.name == "max") return fmt::format("{}必须小于或等于{}", label, n);
          if (rule.name == "min") return fmt::format("{}最小只能为{}", label, n);
          return fmt::format("{}必须等于{}", label, n);
        case Measure::Items:
          if (rule.name == "max") return fmt::format("{}最多只能包含{}项", label, n);
          if (rule.name == "min") return fmt::format("{}必须至少包含{}项", label, n);
          return fmt::format("{}必须包含{}项", label, n);
      }
    }
    if (rule.name == "oneof") {
      if (!value.is_string() && !value.is_number()) {
        throw sErr::Fault(fmt::format("validation rule oneof cannot check the type of {}", field.name));
      }
      auto text = ScalarText(value);
      bool found = false;
      for (const auto& allowed : OneOfValues(rule.param)) found = found || allowed == text;
      if (found) continue;
      return fmt::format("{}必须是[{}]中的一个", label, rule.param);
    }
    throw sErr::Fault(fmt::format("unknown validation rule \"{}\" on {}", rule.name, field.name));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Request decoding

using FormFields = std::map<std::string, std::vector<std::string>>;

FormFields ParseUrlEncoded(std::string_view body) {
  FormFields fields;
  // A repeated key collects its values in the order ParseQueryPairs yields them, which lets
  // AssignForm fill a list.
  for (auto& [key, value] : ParseQueryPairs(body)) fields[std::move(key)].push_back(std::move(value));
  return fields;
}

// Folds ASCII letters alone, whatever the locale, which suits header names and media types.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Header parameters are padded with blanks and tabs; a part's header line may keep its CR.
std::string_view TrimPadding(std::string_view s) { return TrimView(s, " \t\r"); }

// Value of `name` in a header like `form-data; name="Addr"; filename="a.txt"`.
std::optional<std::string> HeaderParam(std::string_view header, std::string_view name) {
  // Parameters start after a semicolon, so the leading "form-data" is passed over. `name` must be
  // given in lower case, as it is compared with the lowered key.
  std::size_t pos = 0;
  while ((pos = header.find(';', pos)) != std::string_view::npos) {
    auto rest = TrimPadding(header.substr(pos + 1));
    ++pos;
    auto eq = rest.find('=');
    if (eq == std::string_view::npos || Lower(TrimPadding(rest.substr(0, eq))) != name) continue;
    auto value = TrimPadding(rest.substr(eq + 1));
    if (value.starts_with('"')) {
      auto end = value.find('"', 1);
      return std::string(value.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    }
    return std::string(value.substr(0, value.find(';')));
  }
  return std::nullopt;
}

// Text fields of a multipart body; file parts are left out.
FormFields ParseMultipart(std::string_view body, const std::string& boundary) {
  // Each round starts with pos at a delimiter, finds the header block up to the blank line and
  // takes as content what lies before the next CRLF plus delimiter. A part with no delimiter after
  // it, as in a cut-off body, is dropped and ends the loop, while fields read before it are kept.
  FormFields fields;
  // An empty boundary would make "--" the delimiter and split the body at dashes in its content.
  if (boundary.empty()) return fields;
  const std::string delimiter = "--" + boundary;
  auto pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    pos += delimiter.size();
    if (body.substr(pos).starts_with("--")) break;  // closing delimiter
    auto headersStart = body.find("\r\n", pos);
    if (headersStart == std::string_view::npos) break;
    headersStart += 2;
    auto headersEnd = body.find("\r\n\r\n", headersStart);
    if (headersEnd == std::string_view::npos) break;
    auto next = body.find("\r\n" + delimiter, headersEnd + 4);
    if (next == std::string_view::npos) break;
    auto headers = body.substr(headersStart, headersEnd - headersStart);
    auto content = body.substr(headersEnd + 4, next - headersEnd - 4);
    std::optional<std::string> name;
    bool isFile = false;
    std::size_t line = 0;
    while (line <= headers.size()) {
      auto end = headers.find("\r\n", line);
      if (end == std::string_view::npos) end = headers.size();
      auto header = headers.substr(line, end - line);
      line = end + 2;
      auto colon = header.find(':');
      if (colon == std::string_view::npos || Lower(TrimPadding(header.substr(0, colon))) != "content-disposition") continue;
      name = HeaderParam(header, "name");
      isFile = HeaderParam(header, "filename").has_value();
    }
    if (name && !isFile) fields[*name].emplace_back(content);
    // Skips the CRLF, so that pos is back on the delimiter for the next round.
    pos = next + 2;
  }
  return fields;
}

// Takes exactly these spellings; with another one, such as "yes", the member being filled keeps
// its value.
bool ParseBool(std::string_view s, bool& out) {
  static const std::map<std::string_view, bool> kValues = {
      {"1", true}, {"t", true}, {"T", true}, {"TRUE", true}, {"true", true}, {"True", true},
      {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false}};
  auto it = kValues.find(s);
  if (it == kValues.end()) return false;
  out = it->second;
  return true;
}

// Converts one form text to the type `like` has; nullopt when it does not convert.
std::optional<json> FromFormText(const json& like, const std::string& text) {
  // The type of `like` picks the parser; lists and objects have no form text and give nullopt. A
  // null member takes the text as it is.
  switch (like.type()) {
    case json::value_t::string:
    case json::value_t::null: return json(text);
    case json::value_t::number_integer: {
      // An empty number field means zero, as the pages post optional numbers empty.
      if (text.empty()) return json(std::int64_t{0});
      std::int64_t v = 0;
      auto digits = std::string_view(text);
      // std::from_chars takes a minus but no plus, so a leading plus is removed by hand. The test
      // after the call refuses leftovers: "12a" does not become 12.
      if (digits.starts_with('+')) digits.remove_prefix(1);
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
      return json(v);
    }
    case json::value_t::number_unsigned: {
      if (text.empty()) return json(std::uint64_t{0});
      // A minus sign does not parse into an unsigned value, so "-5" leaves such a member alone.
      std::uint64_t v = 0;
      auto digits = std::string_view(text);
      if (digits.starts_with('+')) digits.remove_prefix(1);
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
      return json(v);
    }
    case json::value_t::number_float: {
      if (text.empty()) return json(0.0);
      double v = 0;
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
      return json(v);
    }
    case json::value_t::boolean: {
      if (text.empty()) return json(false);
      bool v = false;
      if (!ParseBool(text, v)) return std::nullopt;
      return json(v);
    }
    default: return std::nullopt;
  }
}

void AssignForm(json& member, const std::vector<std::string>& values) {
  if (values.empty()) return;
  if (member.is_array()) {
    // Repeated keys fill a list; its elements take the type of the ones already there.
    json like = member.empty() ? json(std::string()) : member.front();
    json out = json::array();
    for (const auto& v : values) {
      auto converted = FromFormText(like, v);
      // One bad value discards the whole new list; the member keeps its old one rather than a
      // partial mix.
      if (!converted) return;
      out.push_back(std::move(*converted));
    }
    member = std::move(out);
    return;
  }
  // A single-valued member takes the first of repeated keys.
  if (auto converted = FromFormText(member, values.front())) member = std::move(*converted);
}

// JSON into a member of the same kind; a value of another kind leaves the member alone.
bool AssignJson(json& member, const json& value) {
  // null counts as accepted but changes nothing, so a script that sends it keeps the member's
  // current value.
  if (value.is_null()) return true;
  // A null member has no type to keep and takes the value whole.
  if (member.is_null()) {
    member = value;
    return true;
  }
  if (member.is_string() && value.is_string()) {
    member = value;
    return true;
  }
  if (member.is_boolean() && value.is_boolean()) {
    member = value;
    return true;
  }
  if (member.is_number() && value.is_number()) {
    double d = value.get<double>();
    if (member.is_number_float()) {
      member = d;
      return true;
    }
    // A fraction cannot go into an integer member: 8080.0 is taken, 80.5 refused. The 9.2e18 bound
    // stays below the int64 limit, so the casts of d further down do not overflow.
    bool integral = value.is_number_integer() || (std::floor(d) == d && std::abs(d) < 9.2e18);
    if (!integral) return false;
    if (member.is_number_unsigned()) {
      // Integers are copied as integers and not through d, because a double holds whole numbers
      // exactly only up to 2^53.
      if (value.is_number_unsigned()) member = value.get<std::uint64_t>();
      else if (d >= 0) member = static_cast<std::uint64_t>(value.is_number_integer() ? value.get<std::int64_t>() : d);
      else return false;
      return true;
    }
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    member = value.is_number_integer() ? value.get<std::int64_t>() : static_cast<std::int64_t>(d);
    return true;
  }
  if (member.is_array() && value.is_array()) {
    // Elements are converted into copies of the first existing element, so ["1","2"] becomes [1,2]
    // in a list that holds integers; an empty list takes them unchanged. One element that does not
    // fit refuses the whole list.
    json like = member.empty() ? json() : member.front();
    json out = json::array();
    for (const auto& element : value) {
      json slot = like;
      if (!AssignJson(slot, element)) return false;
      out.push_back(std::move(slot));
    }
    member = std::move(out);
    return true;
  }
  // Scripts sometimes send numbers as text and the other way round; both are understood.
  if (value.is_string() && (member.is_number() || member.is_boolean()) && !value.get_ref<const std::string&>().empty()) {
    if (auto converted = FromFormText(member, value.get<std::string>())) {
      member = std::move(*converted);
      return true;
    }
    return false;
  }
  if (member.is_string() && (value.is_number() || value.is_boolean())) {
    member = ScalarText(value);
    return true;
  }
  if (member.is_object() && value.is_object()) {
    // An object without keys has no shape to enforce and takes the value whole; otherwise only
    // keys it already has are filled, and a sub-value that does not fit is skipped without failing
    // the rest.
    if (member.empty()) {
      member = value;
      return true;
    }
    for (auto& [key, sub] : member.items()) {
      if (auto it = value.find(key); it != value.end()) AssignJson(sub, *it);
    }
    return true;
  }
  return false;
}

}  // namespace

sErr::Status ValidateJson(const json& values, const std::vector<FieldSpec>& fields) {
  static const json kNull;
  std::string message;
  for (const auto& field : fields) {
    // A missing key is checked as null, so it fails "required" and passes the size rules.
    const json* value = &kNull;
    if (values.is_object()) {
      if (auto it = values.find(field.name); it != values.end()) value = &*it;
    }
    if (auto failed = CheckField(*value, field)) message += " " + *failed;
  }
  if (message.empty()) return sErr::Ok();
  return sErr::Fail(std::move(message));
}

void DecodeRequestInto(json& target, const RequestView& request) {
  if (!target.is_object()) return;
  auto semicolon = request.contentType.find(';');
  auto mediaType = Lower(TrimPadding(std::string_view(request.contentType).substr(0, semicolon)));
  if (mediaType == "application/json") {
    auto body = ParseBoundedJson(request.body);
    if (!body.is_object()) return;
    // The loop runs over the target's keys, so further keys in the request are ignored.
    for (auto& [key, member] : target.items()) {
      if (auto it = body.find(key); it != body.end()) AssignJson(member, *it);
    }
    return;
  }
  // A media type other than JSON and multipart is read as URL-encoded, an absent one included.
  FormFields fields = mediaType == "multipart/form-data"
                          ? ParseMultipart(request.body, HeaderParam(request.contentType, "boundary").value_or(""))
                          : ParseUrlEncoded(request.body);
  for (auto& [key, member] : target.items()) {
    if (auto it = fields.find(key); it != fields.end()) AssignForm(member, it->second);
  }
}

}  // namespace vorelink::global
