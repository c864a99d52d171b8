/*
 * Measures, cuts, sorts and converts text. The character functions StrLen, CalculateStringLength
 * and SubString all advance by SequenceLength, so they agree on where a character ends even in
 * broken UTF-8. The number readers work on plain ASCII digits and report bad input through their
 * results instead of throwing. The only state kept between calls is the random engine, one for
 * each thread.
 */
#include "global/Strings.h"

#include <charconv>
#include <optional>
#include <random>

#include "global/Aes.h"
#include "os/Crypto.h"

namespace vorelink::global {

namespace {

// Length in bytes of the valid UTF-8 sequence at `i`, or 1 for a stray byte, so that
// broken text is still measured and cut without reading past its end.
std::size_t SequenceLength(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 110 is two bytes, 1110 three, 11110 four. A
  // continuation byte or 0xF8 and above gives 0, which the next line turns into a single stray
  // byte.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len <= 1) return 1;
  if (i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  // Strips the length marker from the lead byte: for len 3 the mask is 0xFF >> 4 = 0x0F, so E4 B8
  // AD starts with 4 and ends as 0x4E2D.
  std::uint32_t cp = b & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to 0,
  // below the two-byte minimum 0x80, so its two bytes count as two characters.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
  return len;
}

std::optional<std::uint64_t> FirstNumber(const std::string& s) {
  auto start = s.find_first_of("0123456789");
  if (start == std::string::npos) return std::nullopt;
  auto end = s.find_first_not_of("0123456789", start);
  if (end == std::string::npos) end = s.size();
  // Digit runs too long for 64 bits saturate rather than fail, which keeps the order sane.
  std::uint64_t value = 0;
  auto [_, ec] = std::from_chars(s.data() + start, s.data() + end, value);
  // from_chars leaves `value` untouched on overflow, so without this line a huge number would sort
  // as 0.
  if (ec == std::errc::result_out_of_range) value = UINT64_MAX;
  return value;
}

}  // namespace

std::size_t StrLen(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += SequenceLength(text, i)) ++n;
  return n;
}

std::size_t CalculateStringLength(std::string_view text) {
  std::size_t total = 0, ascii = 0;
  for (std::size_t i = 0; i < text.size(); i += SequenceLength(text, i)) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      // The count runs through the whole text and is not restarted by wider characters, so the
      // ASCII share is half their number, rounded up: five ASCII and two wide characters give 3 +
      // 2 = 5.
      if (ascii++ % 2 == 0) ++total;
    } else {
      ++total;
    }
  }
  return total;
}

std::string SubString(std::string_view text, std::int64_t n) {
  if (n <= 0) return {};
  std::size_t i = 0;
  // SequenceLength answers at least 1 and never reaches past the end, so the loop finishes and `i`
  // is a valid cut that splits no character.
  for (std::int64_t taken = 0; i < text.size() && taken < n; ++taken) i += SequenceLength(text, i);
  return std::string(text.substr(0, i));
}

std::string_view TrimView(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Trim(std::string_view text, std::string_view blanks) { return std::string(TrimView(text, blanks)); }

std::string TrimRightSlash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::vector<std::string> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto pos = text.find_first_of(separators, start);
    // A separator at the very end leaves `start` equal to the size, which substr accepts, so "a,"
    // gives "a" and an empty piece.
    out.emplace_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

std::vector<std::string> SplitNonEmpty(std::string_view text, std::string_view separators) {
  auto out = Split(text, separators);
  std::erase_if(out, [](const std::string& piece) { return piece.empty(); });
  return out;
}

std::uint64_t ParseID(std::string_view text) {
  std::uint64_t id = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole text must be consumed: "12x" stops early, " 12" and "-1" do not parse, and a number
  // over 64 bits sets `ec`; all of them give 0.
  return ec == std::errc() && ptr == text.data() + text.size() ? id : 0;
}

void SortString(std::vector<std::string>& names) {
  // Keys are computed once; a comparator that parsed on every call would be quadratic in
  // the digit scanning for large folders.
  std::vector<std::pair<std::optional<std::uint64_t>, std::string>> keyed;
  keyed.reserve(names.size());
  // std::move(n) is only a cast here; the string is moved inside emplace_back, after FirstNumber
  // has already read it.
  for (auto& n : names) keyed.emplace_back(FirstNumber(n), std::move(n));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first && b.first) return *a.first < *b.first;
    return a.second < b.second;
  });
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
}

std::vector<std::uint64_t> StrArrToUintArr(const std::vector<std::string>& texts) {
  std::vector<std::uint64_t> out;
  for (const auto& t : texts) {
    std::uint64_t v = 0;
    // The empty test must come first, since front() needs at least one character. Skipped texts
    // leave no gap, so positions in the result need not match those in `texts`.
    if (t.empty() || t.front() < '0' || t.front() > '9') continue;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc() && ptr == t.data() + t.size()) out.push_back(v);
  }
  return out;
}

std::string Md5(std::string_view text) {
  auto digest = os::Md5Digest(text);
  // Only a crypto library configured without MD5 fails here, the same for every input:
  // a fault of the installation, not of the text.
  if (!digest) throw sErr::Fault(digest.error().Error());
  return HexEncode(*digest);
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each group of three bytes begun: 4 bytes give 4 * (6 / 3) = 8.
  out.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char stop bytes above 127 from spreading sign bits over the group.
    // "Man" packs to 0x4D616E, whose six-bit parts 19, 22, 5, 46 give "TWFu".
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                          static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                          static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[group >> 18 & 0x3f];
    out += kAlphabet[group >> 12 & 0x3f];
    out += kAlphabet[group >> 6 & 0x3f];
    out += kAlphabet[group & 0x3f];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    // Missing bytes count as zero bits: "M" gives the parts 19 and 16, so "TQ==", and "Ma" gives
    // "TWE=".
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[group >> 18 & 0x3f];
    out += kAlphabet[group >> 12 & 0x3f];
    out += rest == 2 ? kAlphabet[group >> 6 & 0x3f] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t digits = 0;
  std::size_t padding = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = value(c);
    if (v < 0 || padding > 0) return std::nullopt;
    ++digits;
    // Old bits may shift out of the top of `acc` unharmed: at most 12 are pending at a time, and
    // the mask below takes just the next byte.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // One digit alone in its group holds six bits, less than a byte: the text was cut.
  if (digits % 4 == 1) return std::nullopt;
  // Padding, when present, fills the last group exactly.
  if (padding > 2 || (padding > 0 && (digits + padding) % 4 != 0)) return std::nullopt;
  return out;
}

nlohmann::json::object_t Json2Map(std::string_view text) {
  // With exceptions switched off, malformed text yields a discarded value, which is_object()
  // rejects like an array or a number.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) return {};
  return parsed.get<nlohmann::json::object_t>();
}

std::int64_t RandIntInRange(std::int64_t min, std::int64_t max) {
  if (min > max) std::swap(min, max);
  // Seeded on a thread's first call and then reused; being per thread, it needs no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<std::int64_t>(min, max)(engine);
}

// Callers must test for -1 before shifting or combining digits, as QueryUnescape does.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vorelink::global
