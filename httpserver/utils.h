// HTTP vocabulary used across the framework: content negotiation, status
// texts, header parameters, query strings, percent-decoding, and the date
// and encoding helpers under the framework's own names.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "httpserver/dov_utils.h"
#include "platform/exception.h"

namespace fulgo {

// Percent-decoded bytes that are not well-formed UTF-8.
QOR_DECLARE_EXCEPTION(EEncodingError, platform::Exception);

struct TAcceptItem {
  std::string TypeName;
  std::string SubType;
  double Q = 1;
};

struct TMatchWeight {
  int Value = -1;
  double Q = 0;
  std::string TypeName;
};

struct TNameValuePair {
  std::string Name;
  std::string Value;
  TNameValuePair() = default;
  TNameValuePair(std::string name, std::string value) : Name(std::move(name)), Value(std::move(value)) {}
  bool operator==(const TNameValuePair&) const = default;
};

struct THeaderParamsInfo {
  std::string Value;
  std::vector<TNameValuePair> Params;
  bool TryParamValue(std::string_view name, std::string& value) const;
  std::string ParamValue(std::string_view name) const;
};

class TFulgoUtils {
 public:
  TFulgoUtils() = delete;

  // Negotiation on Accept-style headers: the best candidate, or empty text.
  static std::string AcceptsType(std::string_view accept, std::initializer_list<std::string_view> values);
  static std::string AcceptsType(std::string_view accept, const std::vector<std::string>& values);
  static bool AcceptsType(std::string_view accept, std::string_view value);
  static std::string AcceptsEncoding(std::string_view accept, std::initializer_list<std::string_view> values);
  static std::string AcceptsEncoding(std::string_view accept, const std::vector<std::string>& values);
  static bool AcceptsEncoding(std::string_view accept, std::string_view value);
  // One element of an Accept-style header.
  static TAcceptItem ParseAcceptItem(std::string_view text);

  static std::string GetStatusReason(int status_code);

  static THeaderParamsInfo ParseContentType(std::string_view value);
  static THeaderParamsInfo ParseContentDisposition(std::string_view value);
  static void ParseHeader(std::string_view header, std::string& name, std::string& value);
  // Raise EEncodingError when a decoded name or value is not UTF-8.
  static std::vector<TNameValuePair> GetQueryParams(std::string_view query, bool decode_plus);

  // %XX escapes to bytes, which must then be well-formed UTF-8 (overlong
  // forms, surrogates and cut sequences raise EEncodingError).
  static std::string PercentDecode(std::string_view s);
  static bool TryPercentDecode(std::string_view s, std::string& decoded);
  static std::string PercentEncode(std::string_view s);
  static std::string PercentEncode(const std::vector<std::string>& segments);

  static void GetNameAndAnnotation(std::string_view text, std::string& name, std::string& annotation);
  static std::string BasicAuthHeaderValue(std::string_view user_name, std::string_view password);

  static std::string EncodeBase64(std::string_view bytes) { return Base64Encode(bytes); }
  static std::string DecodeBase64(std::string_view text) { return Base64Decode(text); }
  static std::string DateTimeToISO(TDateTime value, bool full_notation) {
    return FormatIsoDateTime(value, full_notation);
  }
  static std::string DateToISO(TDateTime value) { return FormatIsoDate(value); }
  static std::string TimeToISO(TDateTime value) { return FormatIsoTime(value); }
  // Raise EConvertError "Value %s is not a valid datetime".
  static TDateTime ISOToDateTime(std::string_view value);
  static TDateTime ISOToDate(std::string_view value);
  static TDateTime ISOToTime(std::string_view value);
  static bool TryISOToDateTime(std::string_view value, TDateTime& result) { return ParseIsoDateTime(value, result); }
  static bool TryISOToDate(std::string_view value, TDateTime& result) { return ParseIsoDate(value, result); }
  static bool TryISOToTime(std::string_view value, TDateTime& result) { return ParseIsoTime(value, result); }
  static std::string CombineUrlFast(std::string_view absolute_url, std::string_view relative_url) {
    return CombineUrl(absolute_url, relative_url);
  }
  static bool TryStringToGuid(std::string_view text, TGuid& guid) { return TryTextToGuid(text, guid); }

  static int64_t LocalDateTimeToUnix(TDateTime value);
  static std::string DateTimeToJson(TDateTime value);
  static std::string DateTimeToDayTimeDuration(TDateTime value);
  static bool TryDayTimeDurationToDateTime(std::string_view value, TDateTime& time);
};

}  // namespace fulgo
