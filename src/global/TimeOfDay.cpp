/*
 * Turns clock texts and dated texts into seconds, and seconds back into clock texts. ParseFields
 * walks a layout and the text side by side, reading a number where the layout has a token and
 * demanding an equal character elsewhere, then checks the ranges. His2Seconds and Str2Time share
 * it and differ in what they make of the fields: an offset within the day or Unix seconds.
 */
#include "global/TimeOfDay.h"

#include <array>

#include <fmt/format.h>

#include "global/ShanghaiTime.h"

namespace vorelink::global {

namespace {

// The defaults stand for fields the layout does not name, so a pure clock layout such as
// "15:04:05" still passes the month and day checks.
struct Fields {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

enum class Token { Year, Month, Month2, Day, Day2, Hour, Minute, Minute2, Second, Second2, None };

struct TokenText {
  std::string_view text;
  Token token;
};
// Longest first, so "2006" is not read as the day "2".
constexpr std::array kTokens = {
    TokenText{"2006", Token::Year},   TokenText{"01", Token::Month2},  TokenText{"02", Token::Day2},
    TokenText{"15", Token::Hour},     TokenText{"04", Token::Minute2}, TokenText{"05", Token::Second2},
    TokenText{"1", Token::Month},     TokenText{"2", Token::Day},      TokenText{"4", Token::Minute},
    TokenText{"5", Token::Second},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `min`..`max` digits at `pos`.
bool ReadNumber(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max, int& out) {
  std::size_t n = 0;
  int value = 0;
  while (n < max && pos + n < text.size() && IsDigit(text[pos + n])) value = value * 10 + (text[pos + n++] - '0');
  // On failure pos and out stay as they were, so the caller's message quotes the text from where
  // the number should start.
  if (n < min) return false;
  pos += n;
  out = value;
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

sErr::Result<Fields> ParseFields(std::string_view layout, std::string_view text) {
  auto fail = [&](std::string_view rest, std::string_view what) {
    return sErr::Fail(sErr::NewFmt("parsing time \"{}\" as \"{}\": cannot parse \"{}\" as \"{}\"", text, layout, rest, what));
  };
  Fields f;
  std::size_t lp = 0, tp = 0;
  while (lp < layout.size()) {
    const TokenText* match = nullptr;
    // The layout "2006-01-02" thus splits into Year, "-", Month2, "-" and Day2.
    for (const auto& t : kTokens) {
      if (layout.substr(lp).starts_with(t.text)) {
        match = &t;
        break;
      }
    }
    if (!match) {
      if (tp >= text.size() || text[tp] != layout[lp]) return fail(text.substr(tp), layout.substr(lp, 1));
      ++lp, ++tp;
      continue;
    }
    // A padded token demands two digits while a short one takes one or two: "5" parses under "4"
    // but not under "04".
    bool fixed = match->text.size() >= 2;
    bool ok = false;
    switch (match->token) {
      case Token::Year: ok = ReadNumber(text, tp, 4, 4, f.year); break;
      case Token::Month: case Token::Month2: ok = ReadNumber(text, tp, fixed ? 2 : 1, 2, f.month); break;
      case Token::Day: case Token::Day2: ok = ReadNumber(text, tp, fixed ? 2 : 1, 2, f.day); break;
      // Hours, as in the reference layout, may have one digit (8:30:00).
      case Token::Hour: ok = ReadNumber(text, tp, 1, 2, f.hour); break;
      case Token::Minute: case Token::Minute2: ok = ReadNumber(text, tp, fixed ? 2 : 1, 2, f.minute); break;
      case Token::Second: case Token::Second2: ok = ReadNumber(text, tp, fixed ? 2 : 1, 2, f.second); break;
      case Token::None: break;
    }
    if (!ok) return fail(text.substr(tp), match->text);
    lp += match->text.size();
  }
  // Text left over after the layout ends is an error, so "08:30:00x" does not pass as 08:30:00.
  if (tp != text.size()) {
    return sErr::Fail(sErr::NewFmt("parsing time \"{}\": extra text: \"{}\"", text, text.substr(tp)));
  }
  auto range = [&](std::string_view what) {
    return sErr::Fail(sErr::NewFmt("parsing time \"{}\": {} out of range", text, what));
  };
  // The month is checked before the day because DaysIn indexes its table with it.
  if (f.month < 1 || f.month > 12) return range("month");
  if (f.day < 1 || f.day > DaysIn(f.month, f.year)) return range("day");
  if (f.hour > 23) return range("hour");
  if (f.minute > 59) return range("minute");
  if (f.second > 59) return range("second");
  return f;
}

}  // namespace

sErr::Result<std::int64_t> His2Seconds(std::string_view text) {
  auto f = ParseFields("15:04:05", text);
  if (!f) return sErr::Fail(f.error());
  return std::int64_t{f->hour} * 3600 + f->minute * 60 + f->second;
}

std::string Seconds2His(std::int64_t seconds) {
  std::int64_t s = seconds % 86400;
  // The remainder of a negative number is negative in C++: -1 stays -1 here and becomes 86399,
  // shown as "23:59:59".
  if (s < 0) s += 86400;
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

sErr::Result<std::int64_t> Str2Time(std::string_view layout, std::string_view text) {
  auto f = ParseFields(layout, text);
  if (!f) return sErr::Fail(f.error());
  return ToUnix({.year = f->year, .month = f->month, .day = f->day, .hour = f->hour, .minute = f->minute,
                 .second = f->second});
}

}  // namespace vorelink::global
