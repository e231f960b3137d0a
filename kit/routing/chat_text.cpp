/*
 * Splits chat lines into words and trailing text, compares typed names with candidates regardless
 * of case, and turns duration words into seconds. Only ASCII white space counts as space, while
 * word ends and trailing trims look at the plain blank alone.
 */
#include "kit/routing/chat_text.h"

#include <cstdlib>
#include <cwctype>
#include <limits>

#include "kit/string_util.h"

namespace QAVAPI {
namespace {

// Units at or above 0x80 never count as space, so non-ASCII spacing characters stay inside words.
bool IsSpace(char16_t unit) { return unit < 0x80 && std::iswspace(unit); }

char16_t Upper(char16_t unit) { return static_cast<char16_t>(std::towupper(unit)); }

// With quotes allowed: the text between a quote at position and the next
// one, and position just past the closing quote.
bool ReadQuoted(const std::u16string& line, size_t& position, std::u16string& out) {
  if (position >= line.size() || line[position] != u'"') return false;
  size_t close = line.find(u'"', position + 1);
  // An unclosed quote fails with position untouched; ReadChatWord then reads the quote as the
  // start of a plain word.
  if (close == std::u16string::npos) return false;
  out = line.substr(position + 1, close - position - 1);
  position = close + 1;
  return true;
}

}  // namespace

void SkipChatSpace(const std::u16string& line, size_t& position) {
  while (position < line.size() && IsSpace(line[position])) ++position;
}

bool IsChatBlank(const std::u16string& text) {
  for (char16_t unit : text) {
    if (!IsSpace(unit)) return false;
  }
  return true;
}

std::u16string ReadChatWord(const std::u16string& line, size_t& position, bool upperCase, bool quotes) {
  SkipChatSpace(line, position);
  std::u16string word;
  if (position >= line.size()) return word;
  if (quotes && ReadQuoted(line, position, word)) return upperCase ? WStringToUpper(word) : word;
  // Only the blank ends a word, so a tab between two words stays inside the word.
  while (position < line.size() && line[position] != u' ') {
    word.push_back(upperCase ? Upper(line[position]) : line[position]);
    ++position;
  }
  return word;
}

std::u16string ReadChatRest(const std::u16string& line, size_t position) {
  SkipChatSpace(line, position);
  std::u16string rest;
  if (position >= line.size()) return rest;
  if (ReadQuoted(line, position, rest)) return rest;
  size_t end = line.find_last_not_of(u' ');
  if (end == std::u16string::npos || end < position) return rest;
  return line.substr(position, end - position + 1);
}

bool MatchNamePrefix(const std::u16string& typed, const std::u16string& candidate, bool& isPrefix) {
  isPrefix = false;
  // Example: typed "bo" against "Bob" compares two units, sets isPrefix and returns false; "BOB"
  // against "bob" returns true with isPrefix set; "Bobby" against "Bob" sets neither.
  size_t n = typed.size() < candidate.size() ? typed.size() : candidate.size();
  for (size_t i = 0; i < n; ++i) {
    if (Upper(typed[i]) != Upper(candidate[i])) return false;
  }
  isPrefix = candidate.size() >= typed.size();
  return typed.size() == candidate.size();
}

bool ParseChatDuration(const std::u16string& word, int32_t& seconds) {
  if (word == u"INFINITE") {
    seconds = 0;
    return true;
  }
  if (word.empty()) {
    seconds = 3600;
    return true;
  }
  int64_t unit;
  // The unit letter is matched in upper case only.
  switch (word.back()) {
    case u'D': unit = 86400; break;
    case u'H': unit = 3600; break;
    case u'M': unit = 60; break;
    case u'S': unit = 1; break;
    default: return false;
  }
  // Decimal with leading white space and a sign; reading stops at the first
  // other character. The count saturates so the range check below catches it.
  const std::u16string digits = word.substr(0, word.size() - 1);
  size_t i = 0;
  SkipChatSpace(digits, i);
  bool negative = false;
  if (i < digits.size() && (digits[i] == u'+' || digits[i] == u'-')) negative = digits[i++] == u'-';
  int64_t count = 0;
  for (; i < digits.size() && digits[i] >= u'0' && digits[i] <= u'9'; ++i) {
    // Once the count reaches 2^40, further digits are dropped; even times 86400 the product still
    // fits in 64 bits and stays above the 32-bit limit.
    if (count < (int64_t{1} << 40)) count = count * 10 + (digits[i] - u'0');
  }
  // Example: "90M" gives 90 * 60 = 5400; "-5S" and a bare "M" give a total not above 0 and fail.
  int64_t total = (negative ? -count : count) * unit;
  if (total <= 0 || total > std::numeric_limits<int32_t>::max()) return false;
  seconds = static_cast<int32_t>(total);
  return true;
}

}  // namespace QAVAPI
