// The ad client's small text functions on 8-bit strings.
#pragma once
#include <string>

// First position at or after start where the first count characters of
// pattern (all of it when count is -1) occur in text, ignoring ASCII case;
// -1 when they do not. An empty pattern is found at start when start is
// within the text (or at its end).
long FindNoCase(const std::string& text, const std::string& pattern, size_t start = 0, long count = -1);

std::string ToLower(const std::string& text);
void BackslashesToSlashes(std::string& text);
void QuestionMarksToDashes(std::string& text);

// Where the body of an HTTP reply starts: the first of "\r\n\r\n", "\n\n",
// "\n\r\n\r" and "\r\r" (tried in that order) that occurs anywhere, at its
// first occurrence plus its length; -1 when none occurs.
long FindHeaderEnd(const std::string& reply);

// The value of a "key: value" text that ends in a line feed: the characters
// from begin to the LF, without the CR before it when there is one.
std::string LineValue(const std::string& text, size_t begin, size_t lineFeed);
