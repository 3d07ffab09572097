/*
 * Converts between calendar dates, times and the framework's day-count doubles, and between those
 * values and ISO 8601 or HTTP date text; it also handles Base64, percent-escaping and GUID text.
 * Every encoder and parser goes through TryEncodeDate and TryEncodeTime, whose range checks decide
 * what input is accepted. Every date formatter goes through DecodeDateTime, which turns a double
 * back into parts. Dates are counted internally as days since 1970-01-01 and shifted by
 * kUnixEpochDays to the framework's 1899-12-30 origin. No function keeps state between calls.
 */
#include "httpserver/dov_utils.h"

#include <cmath>
#include <cstdio>

namespace fulgo {

namespace {

// Milliseconds in a day; a time of day is stored as its milliseconds divided by this, so 0.5 is
// noon.
constexpr int64_t kMSecsPerDay = 86400000;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day falls at the end of a year; January and
  // February count toward the previous year.
  y -= m <= 2;
  // The era is a 400-year cycle, floored for negative years, so the division rounds down rather
  // than toward zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: it takes days since 1970-01-01 and fills in year, month and day using
// the same March-based years and 400-year eras. A negative count gives a date before 1970.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Day 0 of a date-time is 1899-12-30.
const int64_t kUnixEpochDays = 25569;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1..12 because it indexes the table directly; TryEncodeDate checks the month
// before it reaches this call.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Formats up to four ints into a 64-byte buffer. A pattern with fewer conversions ignores the
// extra arguments, and snprintf truncates rather than overruns.
std::string Printf(const char* pattern, int a, int b, int c = 0, int d = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, a, b, c, d);
  return buf;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly the given digits, nothing else.
bool ReadDigits(std::string_view text, int& value) {
  // At most nine digits, so the value stays below 10^9 and cannot overflow an int; an empty field
  // is refused.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Returns -1 for a byte that is not a hex digit; both letter cases are accepted.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '-' also counts as a zone start, so a time followed by a negative offset stops there and is then
// refused by ParseIsoTime.
bool IsZoneStart(char c) { return c == 'Z' || c == '+' || c == '-'; }

}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
  // The year is checked before the day, so IsLeap never sees a year outside 1..9999. A February 29
  // in a non-leap year fails because DaysInMonth gives 28.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  // Example: 1970-01-01 gives DaysFromCivil 0, plus 25569, so 25569.0.
  value = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                              kUnixEpochDays);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999) {
    return false;
  }
  // Example: 12:00:00.000 gives 43200000 ms over 86400000, so 0.5. The largest accepted time,
  // 23:59:59.999, stays below 1.0 and fits an int in milliseconds.
  value = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / kMSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime value;
  if (!TryEncodeDate(year, month, day, value)) throw EConvertError("Invalid argument to date encode");
  return value;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime value;
  if (!TryEncodeTime(hour, minute, second, msec, value)) throw EConvertError("Invalid argument to time encode");
  return value;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  TDateTimeParts parts;
  // Outside the years 1..9999 and beyond: nothing sensible to show.
  if (!std::isfinite(value) || std::fabs(value) > 1e8) return parts;
  // Rounded to the millisecond first, so 07:08:09.010 does not decode as .009.
  const int64_t total = std::llround(value * kMSecsPerDay);
  // Division truncates toward zero and the remainder is made positive, so a negative value keeps
  // its fraction as a time. Example: -1.25 gives day -1, which is 1899-12-29, at 06:00.
  const int64_t days = total / kMSecsPerDay;
  int64_t ms = total % kMSecsPerDay;
  if (ms < 0) ms = -ms;
  CivilFromDays(days - kUnixEpochDays, parts.Year, parts.Month, parts.Day);
  parts.MilliSecond = static_cast<int>(ms % 1000);
  parts.Second = static_cast<int>(ms / 1000 % 60);
  parts.Minute = static_cast<int>(ms / 60000 % 60);
  parts.Hour = static_cast<int>(ms / 3600000);
  // Day 0 (1899-12-30) gets 6, Saturday, and the outer +7 and % keep negative days in 0..6.
  // Example: 25569 gives 25575 % 7 = 4, Thursday.
  parts.DayOfWeek = static_cast<int>(((days + 6) % 7 + 7) % 7);
  return parts;
}

TDateTime UnixToDateTime(int64_t seconds) {
  // Example: 86400 seconds gives 25570.0, one day after 1970-01-01.
  return static_cast<double>(kUnixEpochDays) + static_cast<double>(seconds) / 86400.0;
}

std::string FormatIsoDate(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  // The %.4d precision pads with zeros, so year 1 prints as 0001.
  return Printf("%.4d-%.2d-%.2d", p.Year, p.Month, p.Day);
}

std::string FormatIsoTime(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  // Trailing zero parts are dropped: 07:08:09.010 keeps its milliseconds, 07:08:09 prints with
  // seconds, and 07:08:00 prints as 07:08.
  if (p.MilliSecond != 0) return Printf("%.2d:%.2d:%.2d.%.3d", p.Hour, p.Minute, p.Second, p.MilliSecond);
  if (p.Second != 0) return Printf("%.2d:%.2d:%.2d", p.Hour, p.Minute, p.Second);
  return Printf("%.2d:%.2d", p.Hour, p.Minute);
}

std::string FormatIsoDateTime(TDateTime value, bool full_notation) {
  if (!full_notation) {
    // Without full notation, a whole day prints only the date and a value below one day prints
    // only the time. A non-finite or huge value counts as 0 here and prints as DecodeDateTime's
    // default date. Example: 0.5 rounds to 43200000 ms, which is not a whole day and has 0 days,
    // so it prints 12:00.
    const int64_t total = std::isfinite(value) && std::fabs(value) < 1e8 ? std::llround(value * kMSecsPerDay) : 0;
    if (total % kMSecsPerDay == 0) return FormatIsoDate(value);
    if (total / kMSecsPerDay == 0) return FormatIsoTime(value);
  }
  return FormatIsoDate(value) + "T" + FormatIsoTime(value);
}

bool ParseIsoDate(std::string_view text, TDateTime& value) {
  // An empty field means the zero date-time and is accepted, so ParseIsoDateTime takes "T12:00" as
  // 0.5.
  if (text.empty()) {
    value = 0;
    return true;
  }
  // Only the fixed YYYY-MM-DD shape is read; year 0000 parses as digits but TryEncodeDate refuses
  // it.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int year, month, day;
  if (!ReadDigits(text.substr(0, 4), year) || !ReadDigits(text.substr(5, 2), month) ||
      !ReadDigits(text.substr(8, 2), day)) {
    return false;
  }
  return TryEncodeDate(year, month, day, value);
}

bool ParseIsoTime(std::string_view text, TDateTime& value) {
  if (text.empty()) {
    value = 0;
    return true;
  }
  int hour = 0, minute = 0, second = 0, msec = 0;
  if (text.size() < 5 || text[2] != ':' || !ReadDigits(text.substr(0, 2), hour) ||
      !ReadDigits(text.substr(3, 2), minute)) {
    return false;
  }
  // The accepted shapes are HH:MM, HH:MM:SS and HH:MM:SS.mmm. Each optional part is read only when
  // text remains and the next byte does not start a zone. Hours of 24 or more are refused later by
  // TryEncodeTime.
  size_t pos = 5;
  if (pos < text.size() && !IsZoneStart(text[pos])) {
    if (text.size() < pos + 3 || text[pos] != ':' || !ReadDigits(text.substr(pos + 1, 2), second)) return false;
    pos += 3;
    if (pos < text.size() && !IsZoneStart(text[pos])) {
      if (text.size() < pos + 4 || text[pos] != '.' || !ReadDigits(text.substr(pos + 1, 3), msec)) return false;
      pos += 4;
    }
  }
  // Times with a zone designator (valid or not) are refused: no conversion
  // is made, so accepting one would give a wrong time.
  if (pos != text.size()) return false;
  return TryEncodeTime(hour, minute, second, msec, value);
}

bool ParseIsoDateTime(std::string_view text, TDateTime& value) {
  // The text is split at the first 'T'; both halves must parse, and an empty half stands for zero.
  const size_t t = text.find('T');
  if (t != std::string_view::npos) {
    TDateTime date, time;
    if (!ParseIsoDate(text.substr(0, t), date) || !ParseIsoTime(text.substr(t + 1), time)) return false;
    value = date + time;
    return true;
  }
  // The date form is tried first, then the time, so "12:30" fails as a date and yields the time
  // fraction alone on day 0.
  return ParseIsoDate(text, value) || ParseIsoTime(text, value);
}

std::string FormatHttpDate(TDateTime value) {
  // DayOfWeek indexes the names from Sunday. Both the default parts and decoded values keep the
  // month in 1..12 and the weekday in 0..6, so both lookups stay in range.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const TDateTimeParts p = DecodeDateTime(value);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %.2d %s %.4d %.2d:%.2d:%.2d GMT", kDays[p.DayOfWeek], p.Day,
                kMonths[p.Month - 1], p.Year, p.Hour, p.Minute, p.Second);
  return buf;
}

std::string Base64Encode(std::string_view bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Reserves the exact output size: each started group of three bytes gives four characters,
  // padding included.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One or two leftover bytes are padded with '=' to a full group. Example: "Ma" gives v 0x4D6100,
  // read as 6-bit values 19, 22 and 4, so "TWE=".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  // Standard and URL-safe alphabets together; '=' reads as 0 where it is
  // not a final padding sign. Anything else is refused.
  auto value_of = [](char c) -> uint32_t {
    if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 52);
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    if (c == '=') return 0;
    throw EConvertError("Invalid Base64 text");
  };
  // The count rounds up only when two or three characters remain, so every group read has at least
  // two characters and text[at + 1] exists; a single stray final character is dropped. Example:
  // unpadded "TWE" is one group and yields "Ma".
  const size_t groups = (text.size() + 2) / 4;
  std::string out;
  out.reserve(groups * 3);
  for (size_t g = 0; g < groups; ++g) {
    const size_t at = g * 4;
    const size_t have = std::min<size_t>(4, text.size() - at);
    uint32_t v = value_of(text[at]) << 18 | value_of(text[at + 1]) << 12;
    // A missing or '=' third or fourth character means that byte is absent, so each group yields
    // one to three bytes.
    const bool third = have > 2 && text[at + 2] != '=';
    const bool fourth = have > 3 && text[at + 3] != '=';
    if (third) v |= value_of(text[at + 2]) << 6;
    if (fourth) v |= value_of(text[at + 3]);
    out += static_cast<char>(v >> 16 & 0xFF);
    if (third) out += static_cast<char>(v >> 8 & 0xFF);
    if (fourth) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

std::string UrlPercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Bytes are taken as unsigned, so each byte of a multi-byte UTF-8 character is escaped on its
    // own; a space gives %20 and byte 0xE9 gives %E9.
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                       std::string_view("!'()*-._~").find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string CombineUrl(std::string_view absolute_url, std::string_view relative_url) {
  std::string out(absolute_url);
  // One '/' is added only when the base is non-empty and does not already end in one; an empty
  // base returns the relative part unchanged, and the relative part is not inspected.
  if (!out.empty() && out.back() != '/') out += '/';
  out += relative_url;
  return out;
}

bool TryTextToGuid(std::string_view text, TGuid& guid) {
  // Only the 36-character form with dashes at offsets 8, 13, 18 and 23 is read, without braces.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
  auto hex = [&](size_t at, size_t digits, uint64_t& out) {
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
      const int v = HexValue(text[at + i]);
      if (v < 0) return false;
      out = out << 4 | static_cast<uint64_t>(v);
    }
    return true;
  };
  uint64_t d1, d2, d3, b;
  // The GUID is built in a local copy and assigned only at the end, so guid stays unchanged when
  // any digit is bad.
  TGuid g;
  if (!hex(0, 8, d1) || !hex(9, 4, d2) || !hex(14, 4, d3)) return false;
  // The fourth group supplies the first two bytes of D4 and the fifth group the other six, two hex
  // digits each.
  static const size_t kByteAt[] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    if (!hex(kByteAt[i], 2, b)) return false;
    g.D4[i] = static_cast<uint8_t>(b);
  }
  g.D1 = static_cast<uint32_t>(d1);
  g.D2 = static_cast<uint16_t>(d2);
  g.D3 = static_cast<uint16_t>(d3);
  guid = g;
  return true;
}

}  // namespace fulgo
