/*
 * Keeps headers in a vector in the order their names were first set, with each name lower-cased
 * once on insertion so lookups can ignore case. Lookup scans the vector while it is small and
 * switches to a hash map from lower-cased name to position once kIndexFrom entries exist; each
 * change that adds or moves entries keeps that map in step. Entries are created only through
 * SetValue, which AddValue calls. SetRawWideHeaders parses a raw block into entries, and
 * RawWideHeaders writes one back out.
 */
#include "httpserver/http_headers.h"

namespace fulgo {

// Only A-Z change; bytes above 0x7F stay, so non-ASCII names compare byte for byte.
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
  // Bytes are compared as unsigned, so UTF-8 bytes of 0x80 and above are kept while spaces, tabs,
  // CR, LF and other control bytes are cut.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::ptrdiff_t THttpHeaders::IndexOf(std::string_view header_name) const {
  // A non-empty index is complete and answers alone. The key is the lower-cased name because
  // stored names are lower case.
  if (!index_.empty()) {
    const auto it = index_.find(AsciiLower(header_name));
    return it == index_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
  }
  // The linear scan needs no lower-cased copy; names are unique, so the first match is the only
  // one.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (AsciiEqualNoCase(entries_[i].FName, header_name)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

const THttpHeaderInfo* THttpHeaders::FindEntry(std::string_view header_name) const {
  const std::ptrdiff_t at = IndexOf(header_name);
  return at < 0 ? nullptr : &entries_[static_cast<size_t>(at)];
}

void THttpHeaders::BuildIndex() {
  index_.clear();
  // Rebuilt from scratch whenever positions may have shifted; twice the entry count leaves room
  // for later additions.
  index_.reserve(entries_.size() * 2);
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].FName, i);
}

const std::string* THttpHeaders::Find(std::string_view header_name) const {
  const THttpHeaderInfo* info = FindEntry(header_name);
  return info ? &info->FValue : nullptr;
}

void THttpHeaders::SetValue(std::string_view header_name, std::string_view header_value) {
  // An empty name is ignored, which also makes AddValue with an empty name do nothing.
  if (header_name.empty()) return;
  const std::string_view value = TrimBytes(header_value);
  const std::ptrdiff_t at = IndexOf(header_name);
  if (at >= 0) {
    // Overwriting keeps the entry's position and index slot, so repeated sets do not reorder the
    // headers.
    entries_[static_cast<size_t>(at)].FValue.assign(value);
    return;
  }
  // Room for what an answer usually sets, so that it does not grow by steps.
  if (entries_.capacity() == 0) entries_.reserve(kFirstRoom);
  entries_.emplace_back(AsciiLower(header_name), std::string(value));
  // Once the index exists, each new entry is added to it; the 24th entry triggers the first full
  // build.
  if (!index_.empty()) {
    index_.emplace(entries_.back().FName, entries_.size() - 1);
  } else if (entries_.size() >= kIndexFrom) {
    BuildIndex();
  }
}

void THttpHeaders::AddValue(std::string_view header_name, std::string_view header_value) {
  const std::ptrdiff_t at = IndexOf(header_name);
  if (at < 0) {
    SetValue(header_name, header_value);
    return;
  }
  std::string joined = entries_[static_cast<size_t>(at)].FValue;
  joined += ',';
  joined += header_value;
  SetValue(header_name, joined);
}

std::string THttpHeaders::Get(std::string_view header_name) const {
  const THttpHeaderInfo* info = FindEntry(header_name);
  return info ? info->Value() : std::string();
}

bool THttpHeaders::Exists(std::string_view header_name) const { return IndexOf(header_name) >= 0; }

bool THttpHeaders::GetIfExists(std::string_view header_name, std::string& header_value) const {
  const THttpHeaderInfo* info = FindEntry(header_name);
  if (info == nullptr) return false;
  header_value = info->Value();
  return true;
}

void THttpHeaders::Remove(std::string_view header_name) {
  const std::ptrdiff_t at = IndexOf(header_name);
  if (at < 0) return;
  // Erasing shifts every later entry down by one, so the index is rebuilt rather than patched;
  // removing the last entry leaves it empty and lookups scan again.
  entries_.erase(entries_.begin() + at);
  if (!index_.empty()) BuildIndex();
}

void THttpHeaders::Clear() {
  entries_.clear();
  index_.clear();
}

std::string THttpHeaders::RawWideHeaders() const {
  std::string out;
  for (const THttpHeaderInfo& h : entries_) {
    // Names come out lower case as stored, and no blank follows the colon.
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
    // The first empty line ends the block, and so does running out of text; lines are split only
    // at CR LF.
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      // Continuation of the previous header.
      const size_t start = line.find_first_not_of(" \t");
      const std::string_view rest = start == std::string_view::npos ? std::string_view() : line.substr(start);
      // A continuation with no header before it, or one after a line without a colon, is dropped
      // because current is empty. The value is replaced rather than added to, so no comma appears.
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
    // A line without a colon yields an empty name, which clears current and adds nothing.
    if (colon != std::string_view::npos) {
      name = line.substr(0, colon);
      value = TrimBytes(line.substr(colon + 1));
    }
    current.assign(name);
    // A repeated name goes through AddValue and is joined to the earlier value with a comma.
    if (!current.empty()) AddValue(name, value);
  }
}

}  // namespace fulgo
