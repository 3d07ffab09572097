// The header collection of requests and responses: one entry per
// case-insensitive name, names stored in lower case, values as bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fulgo {

class THttpHeaderInfo {
 public:
  THttpHeaderInfo(std::string name, std::string value)
      : FName(std::move(name)), FValue(std::move(value)) {}
  const std::string& Name() const { return FName; }
  const std::string& Value() const { return FValue; }
  // Text is kept as bytes end to end, so the bytes the transport sends are
  // the name and value themselves.
  const std::string& AnsiName() const { return FName; }
  const std::string& AnsiValue() const { return FValue; }

 private:
  friend class THttpHeaders;
  std::string FName;
  std::string FValue;
};

class IReadOnlyHttpHeaders {
 public:
  virtual ~IReadOnlyHttpHeaders() = default;
  virtual std::string Get(std::string_view header_name) const = 0;
  virtual bool Exists(std::string_view header_name) const = 0;
  virtual const std::vector<THttpHeaderInfo>& AllHeaders() const = 0;
};

class THttpHeaders : public IReadOnlyHttpHeaders {
 public:
  void SetValue(std::string_view header_name, std::string_view header_value);
  void AddValue(std::string_view header_name, std::string_view header_value);
  std::string Get(std::string_view header_name) const override;
  bool Exists(std::string_view header_name) const override;
  bool GetIfExists(std::string_view header_name, std::string& header_value) const;
  // The value without a copy; null when the header is absent. Valid until
  // the collection changes.
  const std::string* Find(std::string_view header_name) const;
  void Remove(std::string_view header_name);
  void Clear();
  // In the order the names were first set (the collection promises no order).
  const std::vector<THttpHeaderInfo>& AllHeaders() const override { return entries_; }

  // "name:value\r\n" per entry, then "\r\n".
  std::string RawWideHeaders() const;
  // Replaces the collection with a raw header block (continuation lines
  // joined with a blank, repeated names joined with commas).
  void SetRawWideHeaders(std::string_view raw);
  // Room for this many entries without growing.
  void Reserve(size_t count) { entries_.reserve(count); }

 private:
  // A few headers are found fastest by looking at each (and need no lower-
  // cased copy of the name looked for); beyond this many a hash index is
  // kept, so that a request with thousands of headers costs no more than
  // its length.
  static constexpr size_t kIndexFrom = 24;
  static constexpr size_t kFirstRoom = 8;

  const THttpHeaderInfo* FindEntry(std::string_view header_name) const;
  std::ptrdiff_t IndexOf(std::string_view header_name) const;
  void BuildIndex();

  std::vector<THttpHeaderInfo> entries_;
  std::unordered_map<std::string, size_t> index_;  // lower-cased name -> entry; empty while few
};

// ASCII lower case of bytes; other bytes stay.
std::string AsciiLower(std::string_view text);
bool AsciiEqualNoCase(std::string_view a, std::string_view b);
// Removes leading and trailing blanks and control bytes (<= 0x20).
std::string_view TrimBytes(std::string_view text);

}  // namespace fulgo
