// PNG files built chunk by chunk for tests: a small solid picture with
// ancillary chunks whose compressed data expands far beyond the file.
#pragma once
#include <cstddef>
#include <string>

namespace adtest {

enum class ExpandingChunk { kCompressedText, kInternationalText, kColourProfile };

// A width x height red PNG carrying count chunks of the kind, each
// expanding to expandedBytes; the file itself stays small.
std::string ExpandingPng(size_t width, size_t height, ExpandingChunk kind, size_t count, size_t expandedBytes);

}  // namespace adtest
