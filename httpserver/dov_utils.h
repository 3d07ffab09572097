// Stateless helpers at the bottom of the HTTP framework: ISO 8601 and HTTP
// dates, Base64, percent-encoding, URL joining and GUID text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace fulgo {

QOR_DECLARE_EXCEPTION(EConvertError, platform::Exception);

// A date-time as the framework counts it: days since 1899-12-30 in the
// integral part, the time of day as the fraction. No zone is attached.
using TDateTime = double;

// Calendar parts of a date-time, milliseconds rounded.
struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
  int DayOfWeek = 0;  // 0 Sunday .. 6 Saturday
};

bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value);
// Raise EConvertError for an impossible date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTimeParts DecodeDateTime(TDateTime value);
// Unix seconds (UTC) to a date-time, and back (rounded to the second).
TDateTime UnixToDateTime(int64_t seconds);

struct TGuid {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};
  bool operator==(const TGuid&) const = default;
};

std::string FormatIsoDate(TDateTime value);
std::string FormatIsoTime(TDateTime value);
std::string FormatIsoDateTime(TDateTime value, bool full_notation);
bool ParseIsoDate(std::string_view text, TDateTime& value);
bool ParseIsoTime(std::string_view text, TDateTime& value);
bool ParseIsoDateTime(std::string_view text, TDateTime& value);

// RFC 1123 form; value is taken as UTC and written unchanged.
std::string FormatHttpDate(TDateTime value);

std::string Base64Encode(std::string_view bytes);
std::string Base64Decode(std::string_view text);

// Bytes other than letters, digits and ! ' ( ) * - . _ ~ become %XX.
std::string UrlPercentEncode(std::string_view text);
std::string CombineUrl(std::string_view absolute_url, std::string_view relative_url);
// Text is a GUID in registry form without braces.
bool TryTextToGuid(std::string_view text, TGuid& guid);

}  // namespace fulgo
