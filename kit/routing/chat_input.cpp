// SmartRoutingConnection's chat layer: typed lines, slash commands, name
// matching and the ignore list.
#include "kit/routing/chat_text.h"
#include "kit/routing/smart_routing_connection.h"
#include "kit/string_util.h"

namespace QAVAPI {
namespace {

// These are the numbers commands_ maps words to and inputKind_ reports. NamesOneWord and
// SendCommand test kServerMute through kBan as a range, so those four must stay consecutive.
enum Command {
  kPrivate = 2,
  kEmote = 3,
  kIgnore = 4,
  kAway = 5,
  kModerator = 6,
  kServerMute = 7,
  kServerBan = 8,
  kMute = 9,
  kBan = 10,
  kUnmute = 11,
  kServerUnmute = 12,
};

// Bits of a client's clientFlags that the away and moderator commands toggle.
constexpr uint32_t kClientFlagModerator = 1;
constexpr uint32_t kClientFlagAway = 8;

// The private command and the four mute and ban commands take the name as one word; ignore and
// both unmutes take the rest of the line as the name.
bool NamesOneWord(int command) { return command == kPrivate || (command >= kServerMute && command <= kBan); }
bool NamesRestOfLine(int command) { return command == kIgnore || command == kUnmute || command == kServerUnmute; }

// One step of matching over a collection, in ascending id order: one exact
// name wins over prefixes; two exact names or two prefixes are ambiguous.
// False ends the search.
template <typename T>
bool MatchStep(const std::u16string& typed, const std::u16string& candidate, T* record, int& result, T*& match) {
  bool isPrefix;
  if (MatchNamePrefix(typed, candidate, isPrefix)) {
    // A second exact name ends the search at once as ambiguous; a prefix seen after an exact name
    // changes nothing.
    if (result == SmartRoutingConnection::kExactName) {
      result = SmartRoutingConnection::kAmbiguous;
      return false;
    }
    match = record;
    result = SmartRoutingConnection::kExactName;
  } else if (isPrefix) {
    if (result == SmartRoutingConnection::kNoMatch) {
      match = record;
      result = SmartRoutingConnection::kUniquePrefix;
    } else if (result == SmartRoutingConnection::kUniquePrefix) {
      result = SmartRoutingConnection::kAmbiguous;
    }
  }
  return true;
}

}  // namespace

void SmartRoutingConnection::AddCommand(const std::u16string& word, int number) {
  // Words are stored upper-case; adding a word again replaces its number.
  commands_[WStringToUpper(word)] = number;
}

void SmartRoutingConnection::SetAcceptUniquePrefix(bool accept) {
  ScopedLock guard(Lock());
  // With accept false, a unique prefix falls below the threshold and ParseCommand refuses it.
  nameThreshold_ = accept ? kUniquePrefix : kExactName;
}

void SmartRoutingConnection::SetLookupAllClients(bool all) {
  ScopedLock guard(Lock());
  lookupAll_ = all;
}

int SmartRoutingConnection::GetLastError() {
  ScopedLock guard(Lock());
  return lastError_;
}

int SmartRoutingConnection::GetInputKind() {
  ScopedLock guard(Lock());
  return inputKind_;
}

std::u16string SmartRoutingConnection::GetCommandArgument() {
  ScopedLock guard(Lock());
  return commandArgument_;
}

SmartPtr<SmartRoutingClientInfo> SmartRoutingConnection::GetMatchedClient() {
  ScopedLock guard(Lock());
  return matchedClient_;
}

int SmartRoutingConnection::MatchClientName(const std::u16string& typed, SmartPtr<SmartRoutingClientInfo>& client) {
  ScopedLock guard(Lock());
  int result = kNoMatch;
  SmartRoutingClientInfo* match = nullptr;
  for (auto& entry : clients_) {
    if (!MatchStep(typed, entry.second->name, entry.second.get(), result, match)) break;
  }
  client = match;
  return result;
}

int SmartRoutingConnection::MatchMemberName(int16_t groupId, const std::u16string& typed,
                                            SmartPtr<RoutingMemberInfo>& member) {
  ScopedLock guard(Lock());
  int result = kNoMatch;
  RoutingMemberInfo* match = nullptr;
  auto group = groups_.find(static_cast<uint16_t>(groupId));
  if (group != groups_.end()) {
    for (auto& entry : group->second->members) {
      // A member without a client record has no name to match and is skipped.
      if (!entry.second->client) continue;
      if (!MatchStep(typed, entry.second->client->name, entry.second.get(), result, match)) break;
    }
  }
  member = match;
  return result;
}

bool SmartRoutingConnection::HandleChatInput(const std::u16string& line, int16_t groupId) {
  ScopedLock guard(Lock());
  // The error, the matches and the argument are reset first, so the getters describe only this
  // line.
  lastError_ = kChatNoError;
  matchedMember_ = nullptr;
  matchedClient_ = nullptr;
  commandArgument_.clear();
  if (RefusedUnregistered()) return false;
  if (!line.empty() && line[0] == u'/') return ParseCommand(line, groupId);
  const int16_t group = TargetGroup(groupId);
  // A leading colon sends the rest as an emote to the target group; a colon with nothing but
  // blanks after it fails with kChatNoText.
  if (!line.empty() && line[0] == u':') {
    inputKind_ = kInputEmote;
    std::u16string text = line.substr(1);
    if (IsChatBlank(text)) {
      lastError_ = kChatNoText;
      return false;
    }
    SendChatToOne(text, kChatEmote, group, nullptr);
    return true;
  }
  inputKind_ = kInputChat;
  if (IsChatBlank(line)) {
    lastError_ = kChatNoText;
    return false;
  }
  SendChatToOne(line, 0, group, nullptr);
  return true;
}

bool SmartRoutingConnection::RefusedUnregistered() {
  if (own_) return false;
  lastError_ = kChatNotRegistered;
  return true;
}

bool SmartRoutingConnection::ParseCommand(const std::u16string& line, int16_t groupId) {
  ScopedLock guard(Lock());
  // Also when called on its own: commands read this client's own record.
  if (RefusedUnregistered()) return false;
  const int16_t group = TargetGroup(groupId);
  // The slash is optional, so ParseCommand also accepts a line given to it directly without one.
  size_t position = !line.empty() && line[0] == u'/' ? 1 : 0;
  // A word that was not added through AddCommand is an unknown command.
  auto command = commands_.find(ReadChatWord(line, position, true, false));
  if (command == commands_.end()) {
    inputKind_ = kInputUnknownCommand;
    lastError_ = kChatUnknownCommand;
    return false;
  }
  const int number = command->second;
  inputKind_ = number;

  if (NamesOneWord(number) || NamesRestOfLine(number)) {
    // One-word commands leave the text after the name for SendCommand to read; the others take
    // every remaining character as the name.
    commandArgument_ = NamesOneWord(number) ? ReadChatWord(line, position, false, true) : ReadChatRest(line, position);
    int result;
    if (lookupAll_) {
      result = MatchClientName(commandArgument_, matchedClient_);
    } else {
      result = MatchMemberName(group, commandArgument_, matchedMember_);
      // The member's client record stands in for the match, so both lookups leave matchedClient_
      // set for SendCommand.
      matchedClient_ = matchedMember_ ? static_cast<SmartRoutingClientInfo*>(matchedMember_->client.get()) : nullptr;
    }
    if (result < nameThreshold_ || !matchedClient_) {
      // Only kAmbiguous gets its own error; no match and a refused prefix both read as no such
      // client.
      lastError_ = result == kAmbiguous ? kChatAmbiguousName : kChatNoSuchClient;
      return false;
    }
  }
  SkipChatSpace(line, position);
  return SendCommand(number, line, position, group);
}

bool SmartRoutingConnection::SendCommand(int number, const std::u16string& line, size_t position, int16_t group) {
  // The target is 0 when no name was read, as for away and moderator, which do not use it.
  const int16_t target = matchedClient_ ? static_cast<int16_t>(matchedClient_->clientId) : 0;
  int32_t seconds = 0;
  // Mute and ban read a duration word after the name; a word that ParseChatDuration rejects fails
  // the command before anything is sent.
  if (number >= kServerMute && number <= kBan) {
    std::u16string word = ReadChatWord(line, position, true, false);
    if (!ParseChatDuration(word, seconds)) {
      lastError_ = kChatBadDuration;
      return false;
    }
  }
  switch (number) {
    case kPrivate:
    case kEmote:
      // A private message or an emote with no text after the name or the command fails.
      if (position >= line.size()) {
        lastError_ = kChatNoText;
        return false;
      }
      if (number == kPrivate) {
        SendChatToOne(line.substr(position), kChatPrivate, target, nullptr);
      } else {
        // The emote keeps the blank before its first word.
        SendChatToOne(line.substr(position - 1), kChatEmote, group, nullptr);
      }
      return true;
    case kIgnore:
      // matchedClient_ is set here: ParseCommand returns before SendCommand when an ignore names
      // no client.
      ToggleIgnore(matchedClient_, !matchedClient_->ignored);
      return true;
    case kAway:
      // The mask names only the away bit; the value sets the bit when it is clear and clears it
      // when it is set.
      SetClientFlags(kClientFlagAway, (own_->clientFlags & kClientFlagAway) ? 0 : kClientFlagAway, 0, 0, nullptr);
      return true;
    case kModerator:
      // Passes true only when the own record lacks the moderator bit.
      BecomeModerator((own_->clientFlags & kClientFlagModerator) == 0, nullptr);
      return true;
    // Group -1 is used by the server-wide variants; the others use the group the line was aimed
    // at.
    case kServerMute: MuteClient(-1, true, seconds, u"", target, nullptr); return true;
    case kServerBan: BanClient(-1, true, seconds, u"", target, nullptr); return true;
    case kMute: MuteClient(group, true, seconds, u"", target, nullptr); return true;
    case kBan: BanClient(group, true, seconds, u"", target, nullptr); return true;
    case kUnmute: MuteClient(group, false, 0, u"", target, nullptr); return true;
    case kServerUnmute: MuteClient(-1, false, 0, u"", target, nullptr); return true;
    default: return false;
  }
}

void SmartRoutingConnection::ToggleIgnore(SmartRoutingClientInfo* client, bool ignored) {
  if (!client) return;
  ScopedLock guard(Lock());
  client->ignored = ignored;
  if (ignored) {
    // The set holds names, not ids, and every change is written to the ignore file at once.
    ignored_.insert(client->name);
  } else {
    ignored_.erase(client->name);
  }
  SaveIgnoreList();
}

void SmartRoutingConnection::LoadIgnoreList() {
  ScopedLock guard(Lock());
  ReadIgnoreFile(ignorePath_, ignored_);
}

void SmartRoutingConnection::SaveIgnoreList() {
  ScopedLock guard(Lock());
  WriteIgnoreFile(ignorePath_, ignored_);
}

bool SmartRoutingConnection::IsIgnoredName(const std::u16string& name) {
  ScopedLock guard(Lock());
  return ignored_.count(name) != 0;
}

IgnoreSet SmartRoutingConnection::GetIgnoreSet() {
  ScopedLock guard(Lock());
  return ignored_;
}

void SmartRoutingConnection::SetIgnoreFilePath(const std::string& path) {
  ScopedLock guard(Lock());
  ignorePath_ = path;
}

}  // namespace QAVAPI
