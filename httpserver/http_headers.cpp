#include "httpserver/http_headers.h"

namespace fulgo {

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimBytes(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

const THttpHeaderInfo* THttpHeaders::Find(std::string_view lower_name) const {
  const auto it = index_.find(std::string(lower_name));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

void THttpHeaders::SetValue(std::string_view header_name, std::string_view header_value) {
  if (header_name.empty()) return;
  std::string name = AsciiLower(header_name);
  std::string value(TrimBytes(header_value));
  const auto it = index_.find(name);
  if (it != index_.end()) {
    entries_[it->second].FValue = std::move(value);
    return;
  }
  index_.emplace(name, entries_.size());
  entries_.emplace_back(std::move(name), std::move(value));
}

void THttpHeaders::AddValue(std::string_view header_name, std::string_view header_value) {
  const THttpHeaderInfo* info = Find(AsciiLower(header_name));
  if (info == nullptr) {
    SetValue(header_name, header_value);
    return;
  }
  std::string joined = info->Value();
  joined += ',';
  joined += header_value;
  SetValue(header_name, joined);
}

std::string THttpHeaders::Get(std::string_view header_name) const {
  const THttpHeaderInfo* info = Find(AsciiLower(header_name));
  return info ? info->Value() : std::string();
}

bool THttpHeaders::Exists(std::string_view header_name) const {
  return Find(AsciiLower(header_name)) != nullptr;
}

bool THttpHeaders::GetIfExists(std::string_view header_name, std::string& header_value) const {
  const THttpHeaderInfo* info = Find(AsciiLower(header_name));
  if (info == nullptr) return false;
  header_value = info->Value();
  return true;
}

void THttpHeaders::Remove(std::string_view header_name) {
  const auto it = index_.find(AsciiLower(header_name));
  if (it == index_.end()) return;
  const size_t at = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  for (auto& [name, i] : index_) {
    if (i > at) --i;
  }
}

void THttpHeaders::Clear() {
  entries_.clear();
  index_.clear();
}

std::string THttpHeaders::RawWideHeaders() const {
  std::string out;
  for (const THttpHeaderInfo& h : entries_) {
    out += h.Name();
    out += ':';
    out += h.Value();
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

void THttpHeaders::SetRawWideHeaders(std::string_view raw) {
  Clear();
  std::string current;
  while (true) {
    // Step: the next line, "\r\n" removed with it, or the whole rest.
    std::string_view line;
    const size_t eol = raw.find("\r\n");
    if (eol == std::string_view::npos) {
      line = raw;
      raw = {};
    } else {
      line = raw.substr(0, eol);
      raw.remove_prefix(eol + 2);
    }
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      // Continuation of the previous header.
      const size_t start = line.find_first_not_of(" \t");
      const std::string_view rest = start == std::string_view::npos ? std::string_view() : line.substr(start);
      if (!current.empty() && !rest.empty()) {
        std::string value = Get(current);
        value += ' ';
        value += rest;
        SetValue(current, value);
      }
      continue;
    }
    const size_t colon = line.find(':');
    std::string_view name, value;
    if (colon != std::string_view::npos) {
      name = line.substr(0, colon);
      value = TrimBytes(line.substr(colon + 1));
    }
    current.assign(name);
    if (!current.empty()) AddValue(name, value);
  }
}

}  // namespace fulgo
