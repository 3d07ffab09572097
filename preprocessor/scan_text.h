// The walk that splits a text into pieces, shared by the parsers that
// split with their own delimiters, and the shared texts of common pieces.
#pragma once

#include <QChar>
#include <QString>

#include <QStringView>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace qor::webpp {

// The quote and brace states after the character AChar: a quote opens or
// closes a literal, a brace outside one opens or closes a comment.
inline void TrackQuotesAndBraces(char16_t AChar, bool& AInQuote, bool& AInCurly) {
  if (AChar == u'\'') {
    AInQuote = !AInQuote;
  } else if (!AInQuote) {
    if (AChar == u'{') {
      AInCurly = true;
    } else if (AChar == u'}') {
      AInCurly = false;
    }
  }
}

// Walks AData as the splitting does and hands each piece to AEmit (start,
// length, column, row, in-curly-bracket state).
template <class TEmit>
void ScanText(const QString& AData, std::span<const QChar> ADelimiters, TEmit AEmit) {
  // A table for the ASCII delimiters, a short list for any others.
  std::array<bool, 128> asciiDelimiter{};
  std::vector<char16_t> otherDelimiters;
  for (QChar c : ADelimiters) {
    if (c.unicode() < 128) {
      asciiDelimiter[c.unicode()] = true;
    } else {
      otherDelimiters.push_back(c.unicode());
    }
  }
  const QChar* data = AData.constData();
  const qsizetype n = AData.size();
  int row = 1;
  int col = 1;
  int runCol = 1;
  qsizetype runStart = 0;
  bool inQuote = false;
  bool inCurly = false;
  for (qsizetype i = 0; i < n;) {
    const char16_t c = data[i].unicode();
    TrackQuotesAndBraces(c, inQuote, inCurly);
    // Line breaks: CR LF or LF.
    if (c == u'\n' || (c == u'\r' && i + 1 < n && data[i + 1] == u'\n')) {
      if (i > runStart) AEmit(runStart, i - runStart, runCol, row, inCurly);
      const qsizetype length = c == u'\n' ? 1 : 2;
      AEmit(i, length, col, row, inCurly);
      i += length;
      ++row;
      col = 1;
      runStart = i;
      continue;
    }
    // Delimiters.
    const bool delimiter = c < 128 ? asciiDelimiter[c]
                                   : std::find(otherDelimiters.begin(), otherDelimiters.end(), c) !=
                                         otherDelimiters.end();
    if (delimiter) {
      if (i > runStart) AEmit(runStart, i - runStart, runCol, row, inCurly);
      AEmit(i, 1, col, row, inCurly);
      ++i;
      ++col;
      runStart = i;
      continue;
    }
    // Part of a run.
    if (runStart == i) runCol = col;
    ++col;
    ++i;
    if (i == n) AEmit(runStart, i - runStart, runCol, row, inCurly);
  }
}

// One text per ASCII character over static storage, as string literals
// are: delimiter tokens cost no allocation and, unlike shared texts, no
// reference count when copied (a token that is changed gets its own copy).
struct TCharTexts {
  std::array<char16_t, 256> Chars{};  // each character followed by a zero
  std::array<QString, 128> Texts;
  TCharTexts() {
    for (std::size_t i = 0; i < 128; ++i) {
      Chars[2 * i] = static_cast<char16_t>(i);
      Texts[i] = QString::fromRawData(reinterpret_cast<const QChar*>(&Chars[2 * i]), 1);
    }
  }
};

inline const QString& CharText(char16_t AChar) {
  static const TCharTexts texts;
  return texts.Texts[AChar];
}

inline const QString& CrLfText() {
  static const QString text = QStringLiteral("\r\n");
  return text;
}

// Runs of blanks (indentation) up to this length are shared static texts too.
constexpr qsizetype MaxSharedBlanks = 64;

inline const QString& BlanksText(qsizetype ALength) {
  struct TBlanks {
    std::array<char16_t, MaxSharedBlanks> Chars;
    std::array<QString, MaxSharedBlanks + 1> Texts;
    TBlanks() {
      Chars.fill(u' ');
      for (qsizetype n = 1; n <= MaxSharedBlanks; ++n)
        Texts[static_cast<std::size_t>(n)] = QString::fromRawData(reinterpret_cast<const QChar*>(Chars.data()), n);
    }
  };
  static const TBlanks blanks;
  return blanks.Texts[static_cast<std::size_t>(ALength)];
}

// Doubles an open-addressed table of slots (linear probing, a power of two
// in size) and files each taken slot anew by its Hash; a slot tells with
// Free() whether it is taken.
template <class TSlot>
void GrowSlots(std::vector<TSlot>& ASlots) {
  std::vector<TSlot> old(ASlots.size() * 2);
  old.swap(ASlots);
  const std::size_t mask = ASlots.size() - 1;
  for (const TSlot& slot : old) {
    if (slot.Free()) continue;
    std::size_t i = slot.Hash & mask;
    while (!ASlots[i].Free()) i = (i + 1) & mask;
    ASlots[i] = slot;
  }
}

// Word texts (names, keywords, words of comments) kept for the life of the
// process, as the static texts above are: a token's text that points here
// is copied and freed without touching a reference count, which the
// hundreds of thousands of tokens of a unit would each do twice. The pool
// holds each distinct word once and stops taking words at a bound, so its
// memory stays small however much text passes; words met after that get
// texts of their own.
class TQorWordPool {
 public:
  static TQorWordPool& Instance() {
    // Never destroyed: texts handed out must outlive every token.
    static TQorWordPool* const pool = new TQorWordPool();
    return *pool;
  }
  // FNV-1a over the UTF-16 code units.
  static std::size_t Hash(QStringView AWord) {
    std::size_t hash = 14695981039346656037ull;
    for (QChar c : AWord) hash = (hash ^ c.unicode()) * 1099511628211ull;
    return hash;
  }
  // The pooled text of AWord (whose Hash is AHash), or a null text when the
  // pool is full.
  QString Get(QStringView AWord, std::size_t AHash) {
    const std::lock_guard<std::mutex> lock(FMutex);
    std::size_t mask = FSlots.size() - 1;
    for (std::size_t i = AHash & mask;; i = (i + 1) & mask) {
      const TSlot& slot = FSlots[i];
      if (slot.Text == nullptr) break;
      if (slot.Hash == AHash && QStringView(slot.Text, slot.Length) == AWord) return Raw(slot);
    }
    const auto length = static_cast<std::size_t>(AWord.size());
    if (FChars + length > MaxChars) return {};
    if (FLeft < length) {
      const std::size_t size = std::max(length, ChunkChars);
      FChunks.push_back(std::make_unique<char16_t[]>(size));
      FFree = FChunks.back().get();
      FLeft = size;
    }
    char16_t* text = FFree;
    std::copy(AWord.utf16(), AWord.utf16() + length, text);
    FFree += length;
    FLeft -= length;
    FChars += length;
    if ((FUsed + 1) * 2 > FSlots.size()) GrowSlots(FSlots);
    mask = FSlots.size() - 1;
    std::size_t i = AHash & mask;
    while (FSlots[i].Text != nullptr) i = (i + 1) & mask;
    FSlots[i] = {text, static_cast<std::uint32_t>(length), AHash};
    ++FUsed;
    return Raw(FSlots[i]);
  }

 private:
  // Eight MB of text at most; chunks of 128 KB.
  static constexpr std::size_t MaxChars = 4 * 1024 * 1024;
  static constexpr std::size_t ChunkChars = 64 * 1024;
  struct TSlot {
    const char16_t* Text = nullptr;
    std::uint32_t Length = 0;
    std::size_t Hash = 0;
    bool Free() const { return Text == nullptr; }
  };
  TQorWordPool() { FSlots.resize(4096); }
  static QString Raw(const TSlot& ASlot) {
    return QString::fromRawData(reinterpret_cast<const QChar*>(ASlot.Text), static_cast<qsizetype>(ASlot.Length));
  }
  std::mutex FMutex;
  std::vector<TSlot> FSlots;
  std::size_t FUsed = 0;
  std::vector<std::unique_ptr<char16_t[]>> FChunks;
  char16_t* FFree = nullptr;
  std::size_t FLeft = 0;
  std::size_t FChars = 0;
};

// The texts of one parse's words, keyed by views into the parsed text,
// which outlives the table: a word of the pool is looked up there once per
// parse, and a word the pool does not take, or one kept out of it (a
// literal's content, data that rarely repeats across texts), gets a text of
// its own, shared by its repetitions in this parse.
//
// A slot holds a word's length and its first and last four characters,
// which tell a word of up to eight characters from every other without
// reading the text; a longer word's middle enters its hash (words that
// differ only there, like numbered list items, would all share one) and
// is compared.
class TQorWordTable {
 public:
  // Starts small and grows with the distinct words: most texts have far
  // fewer distinct words than pieces.
  TQorWordTable() : FSlots(1024) {}
  const QString& Get(QStringView AWord, bool APooled = true) {
    const auto n = static_cast<std::uint32_t>(AWord.size());
    const char16_t* text = AWord.utf16();
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    if (n >= 4) {
      std::memcpy(&head, text, 8);
      std::memcpy(&tail, text + n - 4, 8);
    } else {
      for (std::uint32_t i = 0; i < n; ++i) head = (head << 16) | text[i];
    }
    // A word kept out of the pool is another entry than the pooled one.
    const std::uint32_t key = (n << 1) | (APooled ? 1u : 0u);
    const std::uint64_t hash = Hash(head, tail, key, text, n);
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      TSlot& slot = FSlots[i];
      if (slot.Key == 0) {
        if ((FTexts.size() + 1) * 2 > FSlots.size()) {
          GrowSlots(FSlots);
          return Get(AWord, APooled);
        }
        slot = {head, tail, hash, text, key, static_cast<std::uint32_t>(FTexts.size())};
        QString& own = FTexts.emplace_back();
        if (APooled) own = TQorWordPool::Instance().Get(AWord, TQorWordPool::Hash(AWord));
        if (own.isNull()) own = AWord.toString();
        return own;
      }
      if (slot.Key == key && slot.Head == head && slot.Tail == tail &&
          (n <= 8 || std::equal(text + 4, text + n - 4, slot.Text + 4)))
        return FTexts[slot.Index];
    }
  }

 private:
  struct TSlot {
    std::uint64_t Head = 0;
    std::uint64_t Tail = 0;
    std::uint64_t Hash = 0;
    const char16_t* Text = nullptr;  // into the parsed text, which outlives the table
    std::uint32_t Key = 0;           // length and pooling; 0 for a free slot
    std::uint32_t Index = 0;         // of its text
    bool Free() const { return Key == 0; }
  };
  static std::uint64_t Hash(std::uint64_t AHead, std::uint64_t ATail, std::uint32_t AKey, const char16_t* AText,
                            std::uint32_t ALength) {
    std::uint64_t hash = AHead ^ (ATail * 0x9E3779B97F4A7C15ull) ^ AKey;
    for (std::uint32_t i = 4; i + 4 < ALength; ++i) hash = (hash ^ AText[i]) * 1099511628211ull;
    hash *= 0xFF51AFD7ED558CCDull;
    // The slot is taken from the low bits, which the high ones must reach.
    return hash ^ (hash >> 29);
  }
  std::vector<TSlot> FSlots;
  // Texts by their slot's index: a QString per slot would make the slots
  // half as many per cache line. A deque keeps their places as it grows.
  std::deque<QString> FTexts;
};

// Unicode white space as the tokenizer sees it: the control characters TAB
// to CR, U+0085 and the separator categories (blank and U+00A0 among them).
inline bool IsWhiteSpaceChar(QChar AChar) {
  const char16_t c = AChar.unicode();
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c == 0x20 || c == 0x85 || c == 0xA0) return true;
  if (c < 0x80) return false;
  const auto category = AChar.category();
  return category == QChar::Separator_Space || category == QChar::Separator_Line ||
         category == QChar::Separator_Paragraph;
}

// Hands pieces of a text on to AEmit, each run of one repeated white-space
// character whole, as the tokenizers would join its pieces: a long run does
// not make them look over a growing token again and again. Flush after the
// last piece.
template <class TEmit>
class TQorBlankJoiner {
 public:
  TQorBlankJoiner(const QString& AData, TEmit& AEmit) : FData(AData), FEmit(AEmit) {}
  void operator()(qsizetype AStart, qsizetype ALength, int ACol, int ARow, bool AInCurly) {
    const QChar first = FData[AStart];
    if (ALength == 1 && IsWhiteSpaceChar(first)) {
      if (FRun.Length > 0 && FData[FRun.Start] == first && FRun.Start + FRun.Length == AStart) {
        ++FRun.Length;
        return;
      }
      Flush();
      FRun = {AStart, 1, ACol, ARow, AInCurly};
      return;
    }
    Flush();
    FEmit(AStart, ALength, ACol, ARow, AInCurly);
  }
  void Flush() {
    if (FRun.Length > 0) FEmit(FRun.Start, FRun.Length, FRun.Col, FRun.Row, FRun.InCurly);
    FRun.Length = 0;
  }

 private:
  struct TRun {
    qsizetype Start = 0;
    qsizetype Length = 0;
    int Col = 0;
    int Row = 0;
    bool InCurly = false;
  };
  const QString& FData;
  TEmit& FEmit;
  TRun FRun;
};

// ScanText with runs of one repeated white-space character joined.
template <class TEmit>
void ScanTextJoiningBlanks(const QString& AData, std::span<const QChar> ADelimiters, TEmit AEmit) {
  TQorBlankJoiner<TEmit> joiner(AData, AEmit);
  ScanText(AData, ADelimiters, [&joiner](qsizetype AStart, qsizetype ALength, int ACol, int ARow, bool AInCurly) {
    joiner(AStart, ALength, ACol, ARow, AInCurly);
  });
  joiner.Flush();
}

}  // namespace qor::webpp
