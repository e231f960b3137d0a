/*
 * Builds, once, the built-in tree in which .html names the default class, whose shell\open\command
 * default value holds the default command.
 */
#include "platform/registry_defaults.h"

#include <string>

#include "platform/registry.h"

namespace platform {
namespace {

// REG_SZ data is kept with its terminating null, so one is appended.
std::string Text(const char* text) { return std::string(text) + '\0'; }

RegistryTree MakeDefaults() {
  RegistryTree tree;
  tree.classesRoot.AddSubkey(".html", false)->SetValue("", REG_SZ, Text(kDefaultHtmlClass));
  RegistryKeyNode* command = tree.classesRoot.AddSubkey(kDefaultHtmlClass, false)
                                 ->AddSubkey("shell", false)
                                 ->AddSubkey("open", false)
                                 ->AddSubkey("command", false);
  command->SetValue("", REG_SZ, Text(kDefaultHtmlCommand));
  return tree;
}

}  // namespace

RegistryTree& RegistryDefaults() {
  // A function-local static is initialised on first call, once even across threads.
  static RegistryTree defaults = MakeDefaults();
  return defaults;
}

}  // namespace platform
