// The store file: a registry export. "[ROOT\key\path]" opens a key (and its
// parents); below it each value is one line:
//   "name"="text"        REG_SZ, stored with its terminating zero
//   @="text"             the key's default value (empty name)
//   "name"=dword:0000002a REG_DWORD, four bytes little-endian
//   "name"=hex:01,02     REG_BINARY
//   "name"=hex(7):61,00  any type, any bytes
// In quoted texts a backslash escapes '\' and '"'. Blank lines and lines
// that begin with ';' are ignored. Key names are never file paths. A key
// more than kMaxRegistryDepth levels deep is skipped with its values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry_builder.h"
#include "platform/registry_edit.h"
#include "platform/registry_tree.h"

namespace platform {

// Fills tree (which must be empty) from text. On failure error says which
// line and why, and tree is left partly filled.
bool ParseRegistryText(std::string_view text, RegistryTree& tree, std::string& error);
// The same through builder, which was made for tree and is left unfinished
// for more changes.
bool ParseRegistryText(std::string_view text, RegistryTreeBuilder& builder, RegistryTree& tree, std::string& error);

// One value line as the store writes it, without the line end.
std::string FormatRegistryValue(const RegistryValue& value);

// The non-volatile keys of tree, in a form ParseRegistryText reads back.
std::string FormatRegistryText(const RegistryTree& tree);
// FormatRegistryText(tree).size(), without making the text.
size_t FormattedRegistrySize(const RegistryTree& tree);
// What FormattedRegistrySize(tree) gains once edit is applied to tree:
// exact for keys made and values set or removed; a key removed counts as
// nothing, so a sum of these is never less than the real growth.
int64_t FormattedRegistryGrowth(const RegistryTree& tree, const RegistryEdit& edit);

}  // namespace platform
