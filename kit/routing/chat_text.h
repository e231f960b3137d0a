// The text helpers of chat input: the word and rest-of-line readers of
// slash commands, name matching and command durations.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace QAVAPI {

// Skips white space and reads one word: up to a blank (the position stops
// on it) or, with quotes allowed, the text between a double quote and the
// next one (the position moves past it). Empty at the end of the line.
std::u16string ReadChatWord(const std::u16string& line, size_t& position, bool upperCase, bool quotes);
// The rest of the line from position without leading white space and
// trailing blanks, or the text between double quotes; position stays.
std::u16string ReadChatRest(const std::u16string& line, size_t position);
// Skips white space (blanks, tabs, line ends) from position.
void SkipChatSpace(const std::u16string& line, size_t& position);
bool IsChatBlank(const std::u16string& text);

// Compares unit by unit, case-insensitive: true when the names are equal;
// isPrefix tells whether typed starts candidate.
bool MatchNamePrefix(const std::u16string& typed, const std::u16string& candidate, bool& isPrefix);

// Seconds of a duration word (upper-cased): "INFINITE" 0, empty 3600,
// else a decimal count with unit D, H, M or S. False when the unit is
// missing or unknown or the result is not above 0 or beyond 32 bits.
bool ParseChatDuration(const std::u16string& word, int32_t& seconds);

}  // namespace QAVAPI
