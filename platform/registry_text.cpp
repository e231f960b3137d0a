#include "platform/registry_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/registry.h"

namespace platform {
namespace {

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
  return false;
}

// At most 8 hex digits, the whole of text.
bool ReadHex32(std::string_view text, uint32_t& out) {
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
    std::string_view byte = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    uint32_t value = 0;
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
    data.push_back('\0');
    type = REG_SZ;
    return true;
  }
  if (text.substr(0, 6) == "dword:") {
    uint32_t value = 0;
    if (!ReadHex32(text.substr(6), value)) return false;
    data.clear();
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
    if (close == std::string_view::npos || !ReadHex32(text.substr(4, close - 4), type)) return false;
    return ReadHexBytes(text.substr(close + 2), data);
  }
  return false;
}

// A key line opens key (null for a key too deep to keep, whose lines are
// then skipped).
bool ParseSection(std::string_view line, RegistryTreeBuilder& builder, RegistryTree& tree, RegistryKeyNode*& key) {
  if (line.size() < 2 || line.back() != ']') return false;
  std::string_view path = line.substr(1, line.size() - 2);
  size_t slash = path.find('\\');
  RegistryKeyNode* root = tree.Root(path.substr(0, slash));
  if (root == nullptr) return false;
  if (static_cast<size_t>(std::count(path.begin(), path.end(), '\\')) > kMaxRegistryDepth) {
    key = nullptr;
    return true;
  }
  std::vector<std::string> parts;
  if (slash != std::string_view::npos && (!SplitRegistryPath(path.substr(slash + 1), parts) || parts.empty())) {
    return false;
  }
  key = builder.Make(root, parts);
  return true;
}

bool ParseValue(std::string_view line, RegistryTreeBuilder& builder, RegistryKeyNode* key) {
  std::string name;
  size_t pos = 0;
  if (line.substr(0, 2) == "@=") {
    pos = 1;
  } else if (!ReadQuoted(line, pos, name) || !ValidRegistryValueName(name)) {
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  uint32_t type = 0;
  std::string data;
  if (!ParseData(line.substr(pos + 1), type, data)) return false;
  builder.SetValue(key, name, type, std::move(data));
  return true;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

void AppendHexBytes(std::string& out, std::string_view data) {
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", static_cast<unsigned char>(data[i]));
    out += buf;
  }
}

// A REG_SZ is written as text only when it reads back as the same bytes.
bool PlainText(const RegistryValue& v) {
  if (v.type != REG_SZ || v.data.empty() || v.data.back() != '\0') return false;
  for (size_t i = 0; i + 1 < v.data.size(); ++i) {
    auto u = static_cast<unsigned char>(v.data[i]);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

void AppendValue(std::string& out, const RegistryValue& v) {
  if (v.name.empty()) {
    out.push_back('@');
  } else {
    AppendQuoted(out, v.name);
  }
  out.push_back('=');
  char buf[24];
  if (PlainText(v)) {
    AppendQuoted(out, std::string_view(v.data).substr(0, v.data.size() - 1));
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(v.data[i]);
    std::snprintf(buf, sizeof buf, "dword:%08x", value);
    out += buf;
  } else if (v.type == REG_BINARY) {
    out += "hex:";
    AppendHexBytes(out, v.data);
  } else {
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    out += buf;
    AppendHexBytes(out, v.data);
  }
}

// Depth first, in enumeration order, with the key's path kept in one string
// that each level extends and the next sibling cuts back.
void AppendKeys(std::string& out, const RegistryKeyNode& root) {
  struct Visit {
    const RegistryKeyNode* key;
    size_t parentLength;  // of path, before this key's name
  };
  std::string path;
  std::vector<Visit> pending{{&root, 0}};
  while (!pending.empty()) {
    Visit visit = pending.back();
    pending.pop_back();
    const RegistryKeyNode& key = *visit.key;
    if (key.isVolatile) continue;
    path.resize(visit.parentLength);
    if (&key != &root) path.push_back('\\');
    path += key.name;
    if (&key != &root || !key.values.empty()) {
      out += "\n[" + path + "]\n";
      for (const auto& v : key.values) {
        AppendValue(out, v);
        out.push_back('\n');
      }
    }
    for (auto child = key.subkeys.rbegin(); child != key.subkeys.rend(); ++child) {
      pending.push_back({child->get(), path.size()});
    }
  }
}

}  // namespace

bool ParseRegistryText(std::string_view text, RegistryTree& tree, std::string& error) {
  RegistryTreeBuilder builder(tree);
  if (!ParseRegistryText(text, builder, tree, error)) return false;
  builder.Finish();
  return true;
}

bool ParseRegistryText(std::string_view text, RegistryTreeBuilder& builder, RegistryTree& tree, std::string& error) {
  RegistryKeyNode* key = nullptr;
  bool inKey = false;  // past a key line, even a skipped one
  size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    bool ok;
    if (line.front() == '[') {
      ok = ParseSection(line, builder, tree, key);
      inKey = ok;
    } else {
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

std::string FormatRegistryText(const RegistryTree& tree) {
  std::string out = "; QAV registry store\n";
  AppendKeys(out, tree.localMachine);
  AppendKeys(out, tree.classesRoot);
  return out;
}

}  // namespace platform
