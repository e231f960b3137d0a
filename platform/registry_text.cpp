/*
 * Reads and writes the registry store text. ParseRegistryText goes through the text line by line.
 * A bracketed line goes to ParseSection, which finds the root and asks the builder for the key;
 * each later line goes to ParseValue and ParseData, which turn the quoted, dword or hex forms into
 * a type and raw bytes for the builder. Writing runs the other way through AppendKeys and
 * AppendValue, templates over their output, so the same code either builds the string or, with
 * ByteCount, only measures it. FormattedRegistryGrowth reuses those measurements to price one edit
 * without formatting the tree.
 */
#include "platform/registry_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/control_bytes.h"
#include "platform/registry.h"

namespace platform {
namespace {

// Returns the digit's value, or -1 for any other character, which callers treat as a parse
// failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text starting at line[pos] == '"'; pos ends after the
// closing quote.
bool ReadQuoted(std::string_view line, size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < line.size()) {
    char c = line[pos++];
    if (c == '"') return true;
    if (c == '\\') {
      if (pos >= line.size() || (line[pos] != '\\' && line[pos] != '"')) return false;
      c = line[pos++];
    }
    out.push_back(c);
  }
  // Reaching the end of the line without a closing quote fails.
  return false;
}

// At most 8 hex digits, the whole of text.
bool ReadHex32(std::string_view text, uint32_t& out) {
  // The 8-digit cap keeps the shifts below within 32 bits, and "dword:" with nothing after it
  // fails here.
  if (text.empty() || text.size() > 8) return false;
  out = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0) return false;
    out = (out << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

// "01,ab,2" (one or two digits a byte); empty text is no bytes.
bool ReadHexBytes(std::string_view text, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // With no comma left, the length is npos, so substr takes the rest of the text.
    std::string_view byte = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    uint32_t value = 0;
    // An empty piece, as in "01,,02" or after a trailing comma, fails in ReadHex32, and a piece of
    // three digits fails the size check.
    if (byte.size() > 2 || !ReadHex32(byte, value)) return false;
    out.push_back(static_cast<char>(value));
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool ParseData(std::string_view text, uint32_t& type, std::string& data) {
  if (!text.empty() && text.front() == '"') {
    size_t pos = 0;
    if (!ReadQuoted(text, pos, data) || pos != text.size()) return false;
    // A quoted text is stored with a terminating zero, so "ab" becomes the three bytes 61 62 00,
    // the form PlainText expects when writing it back.
    data.push_back('\0');
    type = REG_SZ;
    return true;
  }
  if (text.substr(0, 6) == "dword:") {
    uint32_t value = 0;
    if (!ReadHex32(text.substr(6), value)) return false;
    data.clear();
    // Little-endian: dword:0000002a becomes the bytes 2a 00 00 00.
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    type = REG_DWORD;
    return true;
  }
  if (text.substr(0, 4) == "hex:") {
    type = REG_BINARY;
    return ReadHexBytes(text.substr(4), data);
  }
  if (text.substr(0, 4) == "hex(") {
    size_t close = text.find("):", 4);
    // For "hex(7):61,00" close is 5, the type text is "7", and the bytes start at offset 7.
    if (close == std::string_view::npos || !ReadHex32(text.substr(4, close - 4), type)) return false;
    return ReadHexBytes(text.substr(close + 2), data);
  }
  return false;
}

// A key line opens key (null for a key too deep to keep, whose lines are
// then skipped).
bool ParseSection(std::string_view line, RegistryTreeBuilder& builder, RegistryTree& tree, RegistryKeyNode*& key) {
  if (line.size() < 2 || line.back() != ']') return false;
  // The caller has seen '[' at the front; path is the text between the brackets.
  std::string_view path = line.substr(1, line.size() - 2);
  size_t slash = path.find('\\');
  // With no backslash, slash is npos, so the whole path names the root and the line opens the root
  // itself with no parts.
  RegistryKeyNode* root = tree.Root(path.substr(0, slash));
  if (root == nullptr) return false;
  // Each backslash is one level below the root, so "[HKEY_LOCAL_MACHINE\a\b]" is depth 2. Past
  // kMaxRegistryDepth the line still succeeds, but key is null.
  if (static_cast<size_t>(std::count(path.begin(), path.end(), '\\')) > kMaxRegistryDepth) {
    key = nullptr;
    return true;
  }
  std::vector<std::string> parts;
  // A root followed by a backslash and nothing else leaves parts empty and fails. So does an empty
  // or invalid part.
  if (slash != std::string_view::npos && (!SplitRegistryPath(path.substr(slash + 1), parts) || parts.empty())) {
    return false;
  }
  key = builder.Make(root, parts);
  return true;
}

bool ParseValue(std::string_view line, RegistryTreeBuilder& builder, RegistryKeyNode* key) {
  std::string name;
  size_t pos = 0;
  // "@=" is the default value: name stays empty and pos points at the '='. A quoted "" gives the
  // same empty name.
  if (line.substr(0, 2) == "@=") {
    pos = 1;
  } else if (!ReadQuoted(line, pos, name) || !ValidRegistryValueName(name)) {
    return false;
  }
  // The '=' must follow the name directly.
  if (pos >= line.size() || line[pos] != '=') return false;
  uint32_t type = 0;
  std::string data;
  if (!ParseData(line.substr(pos + 1), type, data)) return false;
  builder.SetValue(key, name, type, std::move(data));
  return true;
}

// Counts what would be appended: the size of a text without making it.
struct ByteCount {
  size_t size = 0;
  void push_back(char) { ++size; }
  ByteCount& operator+=(std::string_view text) {
    size += text.size();
    return *this;
  }
};

template <class Out>
void AppendQuoted(Out& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

template <class Out>
void AppendHexBytes(Out& out, std::string_view data) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out.push_back(',');
    auto byte = static_cast<unsigned char>(data[i]);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
}

// A REG_SZ is written as text only when it reads back as the same bytes.
bool PlainText(uint32_t type, std::string_view data) {
  // A REG_SZ without its terminating zero, or with control bytes before it, is written in the
  // hex(type) form instead, which reads back byte for byte.
  if (type != REG_SZ || data.empty() || data.back() != '\0') return false;
  return !HasControlBytes(data.substr(0, data.size() - 1));
}

template <class Out>
void AppendValue(Out& out, std::string_view name, uint32_t type, std::string_view data) {
  if (name.empty()) {
    out.push_back('@');
  } else {
    AppendQuoted(out, name);
  }
  out.push_back('=');
  // Holds "dword:" plus 8 digits, or "hex(" plus 8 digits and "):", with the terminating zero: 15
  // bytes at most.
  char buf[24];
  if (PlainText(type, data)) {
    AppendQuoted(out, data.substr(0, data.size() - 1));
  } else if (type == REG_DWORD && data.size() == 4) {
    uint32_t value = 0;
    // Rebuilds the number little-endian from the highest byte down: 2a 00 00 00 gives 0x2a and
    // "dword:0000002a". A REG_DWORD of any other length falls to the hex(type) form.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[i]);
    std::snprintf(buf, sizeof buf, "dword:%08x", value);
    out += buf;
  } else if (type == REG_BINARY) {
    out += "hex:";
    AppendHexBytes(out, data);
  } else {
    // Any other type keeps its number in the hex form, so the reader's "hex(" branch restores both
    // type and bytes.
    std::snprintf(buf, sizeof buf, "hex(%x):", type);
    out += buf;
    AppendHexBytes(out, data);
  }
}

template <class Out>
void AppendValue(Out& out, const RegistryValue& v) {
  AppendValue(out, v.name, v.type, v.data);
}

// Depth first, in enumeration order, with the key's path kept in one string
// that each level extends and the next sibling cuts back.
template <class Out>
void AppendKeys(Out& out, const RegistryKeyNode& root) {
  struct Visit {
    const RegistryKeyNode* key;
    size_t parentLength;  // of path, before this key's name
  };
  std::string path;
  // An explicit stack, not recursion, so key depth never reaches the call stack.
  std::vector<Visit> pending{{&root, 0}};
  while (!pending.empty()) {
    Visit visit = pending.back();
    pending.pop_back();
    const RegistryKeyNode& key = *visit.key;
    // Skipped before its children are pushed, so a volatile key's whole subtree is left out.
    if (key.isVolatile) continue;
    // Cutting path back to the parent's length drops what the previous sibling's subtree added.
    path.resize(visit.parentLength);
    if (&key != &root) path.push_back('\\');
    path += key.name;
    // A root is written only while it has values, but every other key gets its line even when
    // empty, so empty keys survive a read back. FormattedRegistryGrowth counts lines the same way.
    if (&key != &root || !key.values.empty()) {
      out += "\n[";
      out += path;
      out += "]\n";
      for (const auto& v : key.values) {
        AppendValue(out, v);
        out.push_back('\n');
      }
    }
    // Pushed in reverse so the first child in enumeration order is popped first.
    for (auto child = key.subkeys.rbegin(); child != key.subkeys.rend(); ++child) {
      pending.push_back({child->get(), path.size()});
    }
  }
}

}  // namespace

bool ParseRegistryText(std::string_view text, RegistryTree& tree, std::string& error) {
  RegistryTreeBuilder builder(tree);
  if (!ParseRegistryText(text, builder, tree, error)) return false;
  // Runs only after the whole text parsed.
  builder.Finish();
  return true;
}

bool ParseRegistryText(std::string_view text, RegistryTreeBuilder& builder, RegistryTree& tree, std::string& error) {
  RegistryKeyNode* key = nullptr;
  bool inKey = false;  // past a key line, even a skipped one
  size_t start = 0;
  // number counts every line, blank and comment lines included, so errors name the line as it
  // stands in the text.
  for (int number = 1; start < text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A text ending in '\n' leaves start at its size, so no empty last line is seen.
    start = end + 1;
    // CRLF line ends read the same as LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    bool ok;
    if (line.front() == '[') {
      ok = ParseSection(line, builder, tree, key);
      inKey = ok;
    } else {
      // Below a key too deep to keep (key null), value lines are accepted without being parsed. A
      // value line before any key line fails, because inKey is still false.
      ok = inKey && (key == nullptr || ParseValue(line, builder, key));
    }
    if (!ok) {
      error = "line " + std::to_string(number) + ": " +
              (line.front() == '[' ? "bad key line" : inKey ? "bad value line" : "value outside a key");
      return false;
    }
  }
  return true;
}

std::string FormatRegistryValue(const RegistryValue& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

template <class Out>
void AppendTree(Out& out, const RegistryTree& tree) {
  out += "; QAV registry store\n";
  AppendKeys(out, tree.localMachine);
  AppendKeys(out, tree.classesRoot);
}

std::string FormatRegistryText(const RegistryTree& tree) {
  std::string out;
  AppendTree(out, tree);
  return out;
}

size_t FormattedRegistrySize(const RegistryTree& tree) {
  ByteCount count;
  AppendTree(count, tree);
  return count.size;
}

int64_t FormattedRegistryGrowth(const RegistryTree& tree, const RegistryEdit& edit) {
  const RegistryKeyNode* key = edit.classesRoot ? &tree.classesRoot : &tree.localMachine;
  // "\n[" path "]\n", the path growing by a backslash and a name a level.
  int64_t keyLine = 4 + static_cast<int64_t>(key->name.size());
  size_t level = 0;
  // Walks the existing part of the path, stopping at the first missing key or at a volatile one,
  // since nothing below a volatile key is written.
  for (; level < edit.path.size() && !key->isVolatile; ++level) {
    const RegistryKeyNode* child = key->FindSubkey(edit.path[level]);
    if (child == nullptr) break;
    key = child;
    keyLine += 1 + static_cast<int64_t>(edit.path[level].size());
  }
  if (key->isVolatile) return 0;
  if (edit.kind == RegistryEdit::kCreateKey) {
    int64_t growth = 0;
    // Each missing level adds a line with its own path. Creating A\B under HKEY_LOCAL_MACHINE (a
    // 22-byte root line) adds 24 for A and 26 for A\B, 50 in all; a key that already exists adds
    // nothing.
    for (; level < edit.path.size(); ++level) {
      keyLine += 1 + static_cast<int64_t>(edit.path[level].size());
      growth += keyLine;
    }
    return growth;
  }
  if (level < edit.path.size() || (edit.kind != RegistryEdit::kSetValue && edit.kind != RegistryEdit::kDeleteValue)) {
    return 0;  // a key not there, or one removed
  }
  // A root's line is written only while it holds values.
  const bool root = edit.path.empty();
  int64_t growth = 0;
  if (const RegistryValue* old = key->FindValue(edit.name)) {
    ByteCount line;
    AppendValue(line, *old);
    // The old line and its '\n' go; a set adds the new line below, so replacing a value costs only
    // the difference.
    growth -= static_cast<int64_t>(line.size) + 1;
    // Deleting a root's only value stops its key line being written.
    if (root && key->values.size() == 1 && edit.kind == RegistryEdit::kDeleteValue) growth -= keyLine;
  } else if (edit.kind == RegistryEdit::kSetValue && root && key->values.empty()) {
    // The first value set on a root makes its key line appear.
    growth += keyLine;
  }
  if (edit.kind == RegistryEdit::kSetValue) {
    ByteCount line;
    AppendValue(line, edit.name, edit.type, edit.data);
    growth += static_cast<int64_t>(line.size) + 1;
  }
  return growth;
}

}  // namespace platform
