// cachesweep run as a program on a scratch install folder and registry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "tests/platform_store/scratch.h"

namespace {

using Lines = std::vector<std::string>;

// The status stays -1 until a run fills it in.
struct Output {
  int status = -1;
  std::multiset<std::string> deleted;  // "Deleting File" names: their order is the system's
  Lines others;                        // every other line, in order
};

// Builds an expected failure line: the kind, with no separator added, then the path, a colon, the
// system's error text and the code in brackets, such as "...data:No such file or directory(2)" for
// ENOENT on Linux.
std::string Message(const std::string& kind, const std::string& path, int code) {
  return kind + path + ":" + std::strerror(code) + "(" + std::to_string(code) + ")";
}

// The line forms that the manual page's OUTPUT section gives, one ".BI"
// line each: its bold words are literal, its italic ones stand for any text.
std::vector<std::regex> ManualLineForms() {
  // Reads the manual page named by CACHESWEEP_PAGE and turns each ".BI" line of its OUTPUT section
  // into a pattern.
  std::istringstream page(scratch::ReadText(CACHESWEEP_PAGE));
  std::vector<std::regex> forms;
  bool inOutput = false;
  for (std::string line; std::getline(page, line);) {
    // Every section heading switches the state, so only lines up to the next heading count.
    if (line.rfind(".SH ", 0) == 0) inOutput = line == ".SH OUTPUT";
    if (!inOutput || line.rfind(".BI ", 0) != 0) continue;
    std::string pattern;
    bool bold = true;
    // Parsing starts after the four characters of ".BI ".
    for (size_t i = 4; i < line.size();) {
      if (line[i] == ' ') {
        ++i;
        continue;
      }
      // A quoted word runs to the next quote, any other to the next space; a word that is never
      // closed runs to the end of the line.
      size_t end = line[i] == '"' ? line.find('"', i + 1) : line.find(' ', i);
      if (end == std::string::npos) end = line.size();
      std::string word = line[i] == '"' ? line.substr(i + 1, end - i - 1) : line.substr(i, end - i);
      // Steps past the closing quote, or to the space that ended the word.
      i = line[i] == '"' ? end + 1 : end;
      // The words of a .BI line alternate bold and italic and are joined with no space, so '.BI
      // "Deleting File: " name' becomes the pattern "Deleting File: .+".
      if (bold) {
        // Regex metacharacters in literal words are escaped with a backslash.
        for (char c : word) pattern += std::string(std::strchr("\\^$.|?*+()[]{}", c) ? "\\" : "") + c;
      } else {
        pattern += ".+";
      }
      bold = !bold;
    }
    forms.emplace_back(pattern);
  }
  return forms;
}

class CachesweepTest : public ::testing::Test {
 protected:
  // The game's value is a quoted text naming the scratch install folder.
  void SetUp() override { SetInstalledTo("\"" + install_ + "\""); }

  // Writes the registry store with the game's and the preview's keys, the
  // game's value given as a store-file value text.
  void SetInstalledTo(const std::string& value, const std::string& key = "Duskhollow") {
    // The preview's key always names install_ as it stands at this call, whatever the game's
    // value.
    scratch::WriteText(registry_, "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\" + key + "]\n\"installed_to\"=" + value +
                                      "\n[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Duskhollow Preview]\n"
                                      "\"installed_to\"=\"" + install_ + "\"\n");
  }

  // Relative paths work because install_ ends in '/'.
  void File(const std::string& relative, const std::string& text = "x") { scratch::WriteText(install_ + relative, text); }
  void Folder(const std::string& relative) { std::filesystem::create_directories(install_ + relative); }
  bool Has(const std::string& relative) { return scratch::Exists(install_ + relative); }

  // Runs the program with QAV_REGISTRY pointing at the scratch store; lines after the 15-character
  // "Deleting File: " prefix go to a multiset, since their order follows the directory listing.
  Output Sweep(const std::vector<std::string>& args) {
    scratch::Outcome run = scratch::Run(CACHESWEEP_PATH, args, {"QAV_REGISTRY=" + registry_});
    Output out;
    out.status = run.status;
    size_t start = 0;
    // Splits at each line end; text after the last one is left over and caught by the check below.
    for (size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = run.output.substr(start, end - start);
      if (line.rfind("Deleting File: ", 0) == 0) {
        out.deleted.insert(line.substr(15));
      } else {
        out.others.push_back(line);
      }
    }
    EXPECT_EQ(start, run.output.size()) << "every line ends with a line end";
    return out;
  }

  scratch::Folder scratch_;
  // Members are initialised in declaration order, so scratch_ exists before these paths are built
  // from it; the folder name holds a space.
  std::string install_ = scratch_ / "game folder/";
  std::string registry_ = scratch_ / "registry.reg";
};

// Flags are matched regardless of case; the files are made again each round because the first
// round deletes them.
TEST_F(CachesweepTest, ProtoClearsTheDataFolders) {
  for (auto args : {Lines{"-proto", "-g"}, Lines{"-PROTO", "-G"}}) {
    File("data/proto/a.pro");
    Folder("data/players");
    File("data/left.sav");
    File("Duskhollow.cfg");
    File("modules/other/m.dat");
    Output out = Sweep(args);
    EXPECT_EQ(0, out.status);
    // Only files get "Deleting File" lines; folders removed without error print nothing.
    EXPECT_EQ((std::multiset<std::string>{"a.pro", "left.sav"}), out.deleted);
    EXPECT_EQ(Lines{}, out.others);
    EXPECT_FALSE(Has("data"));
    EXPECT_FALSE(Has("Duskhollow.cfg"));
    EXPECT_TRUE(Has("modules/other/m.dat"));
  }
}

// Each of the three folder removals reports ENOENT, in this order; the configuration file exists,
// so it adds no line.
TEST_F(CachesweepTest, MissingDataFoldersReportTheirRemoval) {
  File("Duskhollow.cfg");
  Output out = Sweep({"-proto", "-g"});
  EXPECT_EQ((Lines{Message("Could not remove directory ", install_ + "data/proto", ENOENT),
                   Message("Could not remove directory ", install_ + "data/players", ENOENT),
                   Message("Could not remove directory ", install_ + "data", ENOENT)}),
            out.others);
}

// -mod deletes everything under modules except the game's own module folder, matched with exact
// case, and also deletes the configuration file.
TEST_F(CachesweepTest, ModKeepsTheGamesModuleFolder) {
  File("modules/duskhollow/core.mod");
  File("modules/other/o.mod");
  File("modules/other/sub/s.mod");
  File("modules/DUSKHOLLOW/upper.mod");
  File("Duskhollow.cfg");
  Output out = Sweep({"-mod", "-g"});
  EXPECT_EQ(0, out.status);
  EXPECT_EQ((std::multiset<std::string>{"o.mod", "s.mod", "upper.mod"}), out.deleted);
  EXPECT_EQ(Lines{Message("Could not remove directory ", install_ + "modules", ENOTEMPTY)}, out.others);
  EXPECT_TRUE(Has("modules/duskhollow/core.mod"));
  EXPECT_FALSE(Has("modules/other"));
  EXPECT_FALSE(Has("modules/DUSKHOLLOW")) << "the protection compares with regard to case";
  EXPECT_FALSE(Has("Duskhollow.cfg"));
}

// -save removes only the game's module folder, and reports a missing configuration file.
TEST_F(CachesweepTest, SaveClearsTheGamesModuleFolder) {
  File("modules/duskhollow/save1.sav");
  File("modules/duskhollow/slots/save2.sav");
  File("modules/other/o.mod");
  Output out = Sweep({"-save", "-g"});
  EXPECT_EQ((std::multiset<std::string>{"save1.sav", "save2.sav"}), out.deleted);
  EXPECT_EQ(Lines{Message("Could not remove", install_ + "Duskhollow.cfg", ENOENT)}, out.others);
  EXPECT_FALSE(Has("modules/duskhollow"));
  EXPECT_TRUE(Has("modules/other/o.mod"));
}

// An unknown operation deletes only the configuration file; -p reads the preview's key, which
// still names the install folder.
TEST_F(CachesweepTest, AnyOtherOperationDeletesOnlyTheConfiguration) {
  SetInstalledTo("\"/nowhere/\"");  // the game's key points elsewhere; -p uses the preview's
  File("data/proto/a.pro");
  File("Duskhollow.cfg");
  Output out = Sweep({"-tidy", "-p"});
  EXPECT_EQ(0, out.status);
  EXPECT_TRUE(out.deleted.empty());
  EXPECT_EQ(Lines{}, out.others);
  EXPECT_FALSE(Has("Duskhollow.cfg"));
  EXPECT_TRUE(Has("data/proto/a.pro"));

  // The file is already gone, so the upper-case -P run reports ENOENT.
  out = Sweep({"-tidy", "-P"});
  EXPECT_EQ(Lines{Message("Could not remove", install_ + "Duskhollow.cfg", ENOENT)}, out.others);
}

// -root removes everything but the game's module and save folders; the folders holding those
// cannot be removed and report ENOTEMPTY.
TEST_F(CachesweepTest, RootEmptiesTheInstallFolderButTheGamesFolders) {
  File("data/proto/a.pro");
  File("modules/duskhollow/core.mod");
  File("modules/other/o.mod");
  File("top.txt");
  File("Duskhollow.cfg");
  File("saves/duskhollow/slot.sav");
  Output out = Sweep({"-root", "-g"});
  EXPECT_EQ(0, out.status);
  EXPECT_EQ((std::multiset<std::string>{"a.pro", "o.mod", "top.txt"}), out.deleted);
  // Folders below the install folder are named with a doubled '/', as ever.
  std::multiset<std::string> others(out.others.begin(), out.others.end());
  EXPECT_EQ((std::multiset<std::string>{Message("Could not remove directory ", install_ + "/modules", ENOTEMPTY),
                                        Message("Could not remove directory ", install_ + "/saves", ENOTEMPTY),
                                        Message("Could not remove directory ", install_, ENOTEMPTY)}),
            others);
  // The install folder itself is attempted last.
  EXPECT_EQ(Message("Could not remove directory ", install_, ENOTEMPTY), out.others.back());
  EXPECT_TRUE(Has("modules/duskhollow/core.mod"));
  EXPECT_TRUE(Has("saves/duskhollow/slot.sav"));
  EXPECT_FALSE(Has("data"));
  EXPECT_FALSE(Has("modules/other"));
  EXPECT_FALSE(Has("top.txt"));
}

// When nothing is protected, the install folder goes too and no failure is printed.
TEST_F(CachesweepTest, RootRemovesAnInstallFolderLeftEmpty) {
  File("data/a");
  File("Duskhollow.cfg");
  Output out = Sweep({"-root", "-g"});
  EXPECT_EQ(Lines{}, out.others);
  EXPECT_FALSE(scratch::Exists(install_));
}

// The data step clears data/proto, then data/players, then data as a whole, so the file that stays
// is tried and reported twice.
TEST_F(CachesweepTest, ReadOnlyFileStaysAndIsReported) {
  File("data/proto/ro.pro");
  ASSERT_EQ(0, chmod((install_ + "data/proto/ro.pro").c_str(), 0444));
  File("Duskhollow.cfg");
  Output out = Sweep({"-proto", "-g"});
  // Step 3 meets data/proto again and tries once more.
  EXPECT_EQ((std::multiset<std::string>{"ro.pro", "ro.pro"}), out.deleted);
  const std::string fileLine = Message("Could not remove file ", install_ + "data/proto/ro.pro", EACCES);
  const std::string protoLine = Message("Could not remove directory ", install_ + "data/proto", ENOTEMPTY);
  EXPECT_EQ((Lines{fileLine, protoLine, Message("Could not remove directory ", install_ + "data/players", ENOENT),
                   fileLine, protoLine, Message("Could not remove directory ", install_ + "data", ENOTEMPTY)}),
            out.others);
  EXPECT_TRUE(Has("data/proto/ro.pro"));
}

// A link inside a cleared folder is deleted as the link itself; the folder it points to is not
// entered.
TEST_F(CachesweepTest, LinkToAnOutsideFolderIsRemovedAsALink) {
  scratch::Folder outside;
  scratch::WriteText(outside / "precious/keep.txt", "x");
  Folder("data/proto");
  ASSERT_EQ(0, symlink((outside / "precious").c_str(), (install_ + "data/proto/shortcut").c_str()));
  Output out = Sweep({"-proto", "-g"});
  EXPECT_EQ(std::multiset<std::string>{"shortcut"}, out.deleted);
  EXPECT_FALSE(Has("data"));
  EXPECT_TRUE(scratch::Exists(outside / "precious/keep.txt"));
}

// When data itself is a link, each removal fails with ENOTDIR and nothing outside is touched.
TEST_F(CachesweepTest, LinkOnTheWayToAStepsFolderIsNotFollowed) {
  scratch::Folder outside;
  scratch::WriteText(outside / "proto/keep.pro", "x");
  Folder("");
  ASSERT_EQ(0, symlink(outside.path().c_str(), (install_ + "data").c_str()));
  File("Duskhollow.cfg");
  Output out = Sweep({"-proto", "-g"});
  EXPECT_TRUE(out.deleted.empty());
  EXPECT_EQ((Lines{Message("Could not remove directory ", install_ + "data/proto", ENOTDIR),
                   Message("Could not remove directory ", install_ + "data/players", ENOTDIR),
                   Message("Could not remove directory ", install_ + "data", ENOTDIR)}),
            out.others);
  EXPECT_TRUE(scratch::Exists(outside / "proto/keep.pro"));
}

// Four levels of 90 characters take the path past 260 characters.
TEST_F(CachesweepTest, PathsLongerThan260AreDeleted) {
  std::string deep = "data/proto";
  for (int i = 0; i < 4; ++i) deep += "/" + std::string(90, static_cast<char>('a' + i));
  File(deep + "/deep.pro");
  ASSERT_GT(install_.size() + deep.size(), 260u);
  Output out = Sweep({"-proto", "-g"});
  EXPECT_EQ(std::multiset<std::string>{"deep.pro"}, out.deleted);
  EXPECT_FALSE(Has("data"));
}

// A name cannot fake a line of its own or reach the terminal as control
// bytes: those, and the backslash that shows them, are escaped.
TEST_F(CachesweepTest, ControlCharactersInNamesAreShownEscaped) {
  // Newline, tab and carriage return get letter escapes, other control bytes \x and two lower-case
  // hex digits, a backslash is doubled, and bytes of UTF-8 text pass unchanged.
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"x\nDeleting File: f1", "x\\nDeleting File: f1"},
      {"tab\there", "tab\\there"},
      {"cr\rname", "cr\\rname"},
      {"esc\x1b[31mred", "esc\\x1b[31mred"},
      {"bell\a", "bell\\x07"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"back\\nslash", "back\\\\nslash"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  std::multiset<std::string> shown;
  for (const auto& c : cases) {
    // Every name goes into data/proto, so one run prints them all.
    File("data/proto/" + c.name);
    shown.insert(c.shown);
  }
  Output out = Sweep({"-proto", "-g"});
  EXPECT_EQ(shown, out.deleted);
  // No data/players folder and no configuration file, so each adds one line.
  EXPECT_EQ((Lines{Message("Could not remove directory ", install_ + "data/players", ENOENT),
                   Message("Could not remove", install_ + "Duskhollow.cfg", ENOENT)}),
            out.others);
  EXPECT_FALSE(Has("data"));
}

// The paths of the failure lines, the install folder's among them.
TEST_F(CachesweepTest, ControlCharactersInFailurePathsAreShownEscaped) {
  // As bytes: a quoted store text holds no line end. The preview's value
  // still names the old folder, a line the store can hold.
  const std::string folder = scratch_ / "game\nfolder\\/";
  // The folder's bytes go into the store's hex(1) form, two hex digits and a comma each.
  std::string value = "hex(1):";
  for (char c : folder) {
    char byte[4];
    // Four bytes hold the two digits, the comma and the terminating zero.
    std::snprintf(byte, sizeof byte, "%02x,", static_cast<unsigned char>(c));
    value += byte;
  }
  // A zero byte ends the value.
  SetInstalledTo(value + "00");
  // From here on the helpers work in the new folder.
  install_ = folder;
  File("data/proto/ro\tfile");
  ASSERT_EQ(0, chmod((install_ + "data/proto/ro\tfile").c_str(), 0444));
  // The save step fails twice, and both paths show the newline as \n and the backslash doubled.
  Output out = Sweep({"-save", "-g"});
  const std::string shown = scratch_ / "game\\nfolder\\\\/";
  EXPECT_EQ((Lines{Message("Could not remove directory ", shown + "modules/duskhollow", ENOENT),
                   Message("Could not remove", shown + "Duskhollow.cfg", ENOENT)}),
            out.others);
  // The read-only file is tried twice, and its tab is escaped in both the deleted names and the
  // failure path.
  out = Sweep({"-proto", "-g"});
  EXPECT_EQ((std::multiset<std::string>{"ro\\tfile", "ro\\tfile"}), out.deleted);
  const std::string fileLine = Message("Could not remove file ", shown + "data/proto/ro\\tfile", EACCES);
  const std::string protoLine = Message("Could not remove directory ", shown + "data/proto", ENOTEMPTY);
  EXPECT_EQ((Lines{fileLine, protoLine, Message("Could not remove directory ", shown + "data/players", ENOENT),
                   fileLine, protoLine, Message("Could not remove directory ", shown + "data", ENOTEMPTY),
                   Message("Could not remove", shown + "Duskhollow.cfg", ENOENT)}),
            out.others);
}

// Each line the program prints is of a form that its manual page shows.
TEST_F(CachesweepTest, ManualPageShowsEveryLineItPrints) {
  // Each failure kind is brought about here: a read-only file, a folder that cannot be emptied, a
  // missing folder and a missing configuration file.
  const std::vector<std::regex> forms = ManualLineForms();
  File("data/proto/ro.pro");
  ASSERT_EQ(0, chmod((install_ + "data/proto/ro.pro").c_str(), 0444));
  File("data/proto/gone.pro");
  Output out = Sweep({"-proto", "-g"});  // no configuration file to delete
  Lines lines = out.others;
  // The deleted names get their prefix back so that they are matched as whole lines.
  for (const std::string& name : out.deleted) lines.push_back("Deleting File: " + name);
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::any_of(forms.begin(), forms.end(),
                            [&](const std::regex& form) { return std::regex_match(line, form); }))
        << "the manual page does not show: " << line;
  }
  // The run prints every kind of line, so every form the page shows is met.
  for (size_t i = 0; i < forms.size(); ++i) {
    // Checks the reverse: each form in the page is matched by some printed line.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return std::regex_match(line, forms[i]); }))
        << "no line of the form " << i;
  }
}

// With fewer than two arguments, or an unknown second flag, nothing is deleted or printed and the
// store is left unchanged.
TEST_F(CachesweepTest, FewerThanTwoArgumentsDoNothing) {
  File("data/proto/a.pro");
  File("Duskhollow.cfg");
  const std::string before = scratch::ReadText(registry_);
  for (auto args : {Lines{}, Lines{"-proto"}, Lines{"-proto", "-x"}}) {
    Output out = Sweep(args);
    EXPECT_EQ(0, out.status);
    EXPECT_TRUE(out.deleted.empty());
    EXPECT_EQ(Lines{}, out.others);
  }
  EXPECT_TRUE(Has("data/proto/a.pro"));
  EXPECT_TRUE(Has("Duskhollow.cfg"));
  EXPECT_EQ(before, scratch::ReadText(registry_));
}

// A missing key is created with no value, and the run then does nothing.
TEST_F(CachesweepTest, MissingKeyIsCreatedEmpty) {
  scratch::WriteText(registry_, "[HKEY_LOCAL_MACHINE\\Software\\Other]\n");
  File("Duskhollow.cfg");
  Output out = Sweep({"-root", "-g"});
  EXPECT_EQ(0, out.status);
  EXPECT_TRUE(out.deleted.empty());
  EXPECT_EQ(Lines{}, out.others);
  EXPECT_TRUE(Has("Duskhollow.cfg"));
  std::string text = scratch::ReadText(registry_);
  EXPECT_NE(std::string::npos, text.find("[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Duskhollow]\n"));
  EXPECT_EQ(std::string::npos, text.find("installed_to"));
  // The key now exists but is empty: still nothing to do.
  EXPECT_EQ(Lines{}, Sweep({"-root", "-g"}).others);
  EXPECT_TRUE(Has("Duskhollow.cfg"));
}

TEST_F(CachesweepTest, UnusableInstallFolderValuesEndSilently) {
  const std::string unterminated = [] {
    std::string hex = "hex(1):2f";  // "/" and 259 more letters, no terminator
    // 259 more bytes make 260 with no zero among them.
    for (int i = 0; i < 259; ++i) hex += ",61";
    return hex;
  }();
  // Each value is rejected: unterminated, relative, empty, of no bytes, or of a type other than
  // hex(1) or quoted text.
  const std::string cases[] = {
      unterminated,
      "\"relative/folder/\"",
      "\"\"",
      "hex(1):",
      "dword:0000002f",
      "hex:2f,00",
  };
  File("data/proto/a.pro");
  File("Duskhollow.cfg");
  for (const auto& value : cases) {
    SCOPED_TRACE(value);
    SetInstalledTo(value);
    Output out = Sweep({"-root", "-g"});
    EXPECT_EQ(0, out.status);
    EXPECT_TRUE(out.deleted.empty());
    EXPECT_EQ(Lines{}, out.others);
    EXPECT_TRUE(Has("data/proto/a.pro"));
    EXPECT_TRUE(Has("Duskhollow.cfg"));
  }
}

// Without the final slash, names are still built below the folder itself; a neighbour such as
// "game folderdata/neighbour.txt", whose name merely starts with the folder's, is kept.
TEST_F(CachesweepTest, InstallFolderWithoutFinalSlashIsTheFolderItself) {
  std::string withoutSlash = install_.substr(0, install_.size() - 1);
  SetInstalledTo("\"" + withoutSlash + "\"");
  File("data/a.pro");
  File("Duskhollow.cfg");
  scratch::WriteText(withoutSlash + "data/neighbour.txt", "x");
  scratch::WriteText(withoutSlash + "Duskhollow.cfg", "x");
  Output out = Sweep({"-proto", "-g"});
  EXPECT_EQ(std::multiset<std::string>{"a.pro"}, out.deleted);
  EXPECT_FALSE(Has("data"));
  EXPECT_FALSE(Has("Duskhollow.cfg"));
  EXPECT_TRUE(scratch::Exists(withoutSlash + "data/neighbour.txt"));
  EXPECT_TRUE(scratch::Exists(withoutSlash + "Duskhollow.cfg"));
}

TEST_F(CachesweepTest, LongInstallFolderValueIsUsedWhole) {
  // Adds about 300 characters, and the value must be used in full.
  std::string longInstall = install_ + std::string(200, 'l') + "/" + std::string(100, 'm') + "/";
  install_ = longInstall;
  SetInstalledTo("\"" + longInstall + "\"");
  File("data/a.pro");
  File("Duskhollow.cfg");
  Output out = Sweep({"-proto", "-g"});
  EXPECT_EQ(std::multiset<std::string>{"a.pro"}, out.deleted);
  EXPECT_FALSE(Has("Duskhollow.cfg"));
}

// A store that cannot be written ends the run with status 0, no output and no deletion.
TEST_F(CachesweepTest, ReadOnlyRegistryEndsSilently) {
  File("Duskhollow.cfg");
  ASSERT_EQ(0, chmod(registry_.c_str(), 0444));
  Output out = Sweep({"-root", "-g"});
  EXPECT_EQ(0, out.status);
  EXPECT_EQ(Lines{}, out.others);
  EXPECT_TRUE(Has("Duskhollow.cfg"));
}

// A key header with no closing bracket makes the run end quietly and leaves the store byte for
// byte as it was.
TEST_F(CachesweepTest, DamagedRegistryEndsSilently) {
  scratch::WriteText(registry_, "[HKEY_LOCAL_MACHINE\\Software\nrubbish\n");
  File("Duskhollow.cfg");
  Output out = Sweep({"-root", "-g"});
  EXPECT_EQ(0, out.status);
  EXPECT_EQ(Lines{}, out.others);
  EXPECT_TRUE(Has("Duskhollow.cfg"));
  EXPECT_EQ("[HKEY_LOCAL_MACHINE\\Software\nrubbish\n", scratch::ReadText(registry_));
}

}  // namespace
