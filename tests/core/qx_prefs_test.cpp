// Preference records and system folders: where records live (XDG folders, the settings
// folder beside the program, a folder named on the command line), their bytes, the read
// results, deletion, and replacement through a temporary file that an interruption cannot
// turn into a lost record.
#include "qx_prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fs.h"
#include "qx_core.h"
#include "qx_dirs.h"
#include "qx_mem.h"
#include "qx_str.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using vexa_test::read_file;
using vexa_test::write_file;

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  // The old value is copied into a string before the change, because the pointer getenv returns
  // need not stay valid after setenv. An empty optional removes the variable, which is not the
  // same as setting it to an empty string.
  EnvVar(const char *name, const std::optional<std::string> &value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // A variable that did not exist before is removed again, not left empty. Objects for the same
  // variable can nest: they go in reverse order, so each puts back what the one outside it had
  // set.
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char *name_;
  std::optional<std::string> old_;
};

// A spec with an empty name gives the path of the folder itself, which lets the tests compare
// folders and files alike with filesystem paths.
std::string Unix(const FT_SPEC &s) {
  std::string p;
  FT_SPEC_TO_UNIX_PATH(&s, p);
  return p;
}

// Gives each test a temporary tree of its own and points the environment into it. The members are
// built before SetUp runs, so the variables already hold when the folders are set up. The config
// and settings folders are not created here: tests take their absence as proof that nothing was
// written there.
class Prefs : public ::testing::Test {
 protected:
  void SetUp() override {
    _QX_CORE_TEST_RESET();
    // This reset also drops the home folder, after which the settings folder cannot be located, so
    // FT_PREFS_SET_HOME_FOLDER has to come after it.
    _FT_PREFS_TEST_RESET();
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "app");
    STR_COPY(ap.programName, QXP("VEXA Relayon"));
    STR_COPY(ap.makerName, QXP("JVQ"));
    STR_COPY(ap.prefsSubfolder, QXP("VEXA Relayon"));
    ap.creator = FOURCC("RLNX");
    FT_PREFS_SET_HOME_FOLDER((dir / "app").c_str());
  }
  void TearDown() override {
    _FT_PREFS_TEST_RESET();
    _QX_CORE_TEST_RESET();
  }
  fs::path Config() const { return dir / "config"; }
  fs::path Settings() const { return dir / "app" / "VEXA Relayon Settings"; }

  // Must stay the first member: the variables below take their values from its path, and members
  // are initialised in the order of declaration.
  vexa_test::TempDir dir;
  EnvVar home{"HOME", (dir / "home").string()};
  EnvVar config{"XDG_CONFIG_HOME", (dir / "config").string()};
  // Unset, because a value from the user's own session would win over the Desktop folder below the
  // test's home.
  EnvVar desktop{"XDG_DESKTOP_DIR", std::nullopt};
  EnvVar tmp{"TMPDIR", (dir / "tmp").string()};
};

// ---- folders ---------------------------------------------------------------------------

TEST_F(Prefs, SystemFolderKinds) {
  struct Case {
    s16 kind;
    std::optional<fs::path> folder;  // none: refused
  };
  // The table runs from -1 to 12, one past the named kinds at either end. Kind 0 is refused here,
  // although FT_PREFS_WRITE accepts 0 and then uses the preferences folder. The maker's name is
  // added for preferences but not for autostart, which lies directly in the config folder.
  const Case cases[] = {
      {0, std::nullopt},
      {1, std::nullopt},
      {kFT_PATH_PREFERENCES, Config() / "JVQ"},
      {kFT_PATH_EXTENSIONS, std::nullopt},
      {kFT_PATH_CONTROL_PANELS, std::nullopt},
      {kFT_PATH_STARTUP, Config() / "autostart"},
      {kFT_PATH_APPLE_MENU, std::nullopt},
      {kFT_PATH_DESKTOP, dir / "home" / "Desktop"},
      {8, std::nullopt},
      {kFT_PATH_TEMPORARY, dir / "tmp"},
      {kFT_PATH_SETTINGS, Settings()},
      {kFT_PATH_DATA, dir / "app" / "VEXA Relayon Data"},
      {12, std::nullopt},
      {-1, std::nullopt},
  };
  for (const Case &c : cases) {
    FT_SPEC s;
    FT_INIT_SPEC(&s);
    // A name put in beforehand shows that the lookup fills in the folder and leaves the name of
    // the spec alone.
    STR_COPY(s.name, QXP("kept"));
    Boolean ok = FT_GET_SYSTEM_PATH(c.kind, &s, nullptr);
    EXPECT_EQ(ok, c.folder.has_value()) << c.kind;
    // The path the start-up checks and the messages name is the folder made.
    EXPECT_EQ(FT_SYSTEM_FOLDER_PATH(c.kind, nullptr), c.folder ? c.folder->string() : "") << c.kind;
    if (!c.folder) continue;
    EXPECT_TRUE(fs::is_directory(*c.folder)) << c.kind;  // created when missing
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s.name + 1), s.name[0]), "kept") << c.kind;
    // The name is a Pascal string with its length in byte 0. Clearing that byte makes the spec
    // stand for the folder; otherwise the path would end in "kept".
    s.name[0] = 0;
    EXPECT_EQ(Unix(s), c.folder->string()) << c.kind;
  }
}

TEST_F(Prefs, FolderFaultNamesThePartAtFault) {
  write_file(dir / "file", "x");
  struct Case {
    fs::path folder;
    int err;
    fs::path at;
  };
  // For file/sub/deeper the check gets no further than "file", the first part that is not a
  // folder, so it reports the same error and the same part as for "file" itself. With no fault,
  // the part reported is the whole folder.
  const Case cases[] = {
      {dir / "app", 0, dir / "app"},                          // writable
      {dir / "new" / "a" / "b", 0, dir / "new" / "a" / "b"},  // missing parts are made
      {dir / "file", ENOTDIR, dir / "file"},                  // a file in the folder's place
      {dir / "file" / "sub" / "deeper", ENOTDIR, dir / "file"},
  };
  for (const Case &c : cases) {
    std::string at;
    EXPECT_EQ(FT_FOLDER_FAULT(c.folder.string(), &at), c.err) << c.folder;
    EXPECT_EQ(at, c.at.string()) << c.folder;
  }
  EXPECT_TRUE(fs::is_directory(dir / "new" / "a" / "b"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "app"), fs::directory_iterator()), 0);  // no probe left
  // A relative path is refused with ENOENT, and the caller may pass null when it does not want the
  // part at fault.
  EXPECT_EQ(FT_FOLDER_FAULT("relative/path", nullptr), ENOENT);
}

TEST_F(Prefs, RecordPathNamesTheFileTheWriteMakes) {
  // A folder named this way takes the place of the config folder, and no maker folder is put in
  // between: the subfolder comes directly below it.
  FT_PREFS_SET_SETTINGS_FOLDER((dir / "named").c_str());
  ASSERT_TRUE(FT_PREFS_WRITE("x", 1, QXP("a/b#c"), QXP("VEXA Relayon"), 0, nullptr));
  // The path must go through the same name repair as the write: "/" turns into "_" and "#" into
  // "-", so "a/b#c" becomes "a_b-c.intel".
  const std::string path = FT_PREFS_RECORD_PATH(QXP("a/b#c"), QXP("VEXA Relayon"), 0);
  EXPECT_EQ(path, (dir / "named" / "VEXA Relayon" / "a_b-c.intel").string());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(FT_SYSTEM_FOLDER_PATH(kFT_PATH_PREFERENCES, QXP("VEXA Relayon")), (dir / "named" / "VEXA Relayon").string());
}

TEST_F(Prefs, SubfolderIsEnteredAndCreated) {
  FT_SPEC s;
  FT_INIT_SPEC(&s);
  ASSERT_TRUE(FT_GET_SYSTEM_PATH(kFT_PATH_PREFERENCES, &s, QXP("VEXA Relayon")));
  EXPECT_EQ(Unix(s), (Config() / "JVQ" / "VEXA Relayon").string());
  // The spec still holds the folder of the first lookup. The second replaces it and does not
  // descend from it.
  ASSERT_TRUE(FT_GET_SYSTEM_PATH(kFT_PATH_SETTINGS, &s, QXP("Macro Files")));
  EXPECT_EQ(Unix(s), (Settings() / "Macro Files").string());
}

TEST_F(Prefs, DefaultsWithoutXdgVariables) {
  // Hides the fixture's value until the end of the test, so the lookup has to fall back to .config
  // below HOME.
  EnvVar noConfig("XDG_CONFIG_HOME", std::nullopt);
  EnvVar noTmp("TMPDIR", std::nullopt);
  FT_SPEC s;
  FT_INIT_SPEC(&s);
  ASSERT_TRUE(FT_GET_SYSTEM_PATH(kFT_PATH_PREFERENCES, &s, nullptr));
  EXPECT_EQ(Unix(s), (dir / "home" / ".config" / "JVQ").string());
  ASSERT_TRUE(FT_GET_SYSTEM_PATH(kFT_PATH_TEMPORARY, &s, nullptr));
  EXPECT_EQ(Unix(s), "/tmp");
  // Relative values do not count.
  EnvVar relative("XDG_CONFIG_HOME", "relative/config");
  ASSERT_TRUE(FT_GET_SYSTEM_PATH(kFT_PATH_STARTUP, &s, nullptr));
  EXPECT_EQ(Unix(s), (dir / "home" / ".config" / "autostart").string());
  // Without a home there is no preferences folder to locate.
  EnvVar noHome("HOME", std::nullopt);
  // The relative value set above is still in force, so it is removed too, leaving neither source
  // for the folder.
  EnvVar noConfig2("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_FALSE(FT_GET_SYSTEM_PATH(kFT_PATH_PREFERENCES, &s, nullptr));
  EXPECT_EQ(FT_SYSTEM_FOLDER_PATH(kFT_PATH_PREFERENCES, QXP("VEXA Relayon")), "");
  EXPECT_FALSE(FT_GET_SYSTEM_PATH(kFT_PATH_DESKTOP, &s, nullptr));
  // With no folder to locate, the write reports failure and does not choose some other place.
  EXPECT_FALSE(FT_PREFS_WRITE("x", 1, QXP("Setup"), nullptr, 0, nullptr));
}

TEST_F(Prefs, DesktopFromTheUserDirsFile) {
  fs::create_directories(Config());
  // The documents line comes before the desktop line, so the lookup must match the key and not
  // take the first entry. $HOME in the value has to be expanded to the test's home.
  write_file(Config() / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  FT_SPEC s;
  FT_INIT_SPEC(&s);
  ASSERT_TRUE(FT_GET_SYSTEM_PATH(kFT_PATH_DESKTOP, &s, nullptr));
  EXPECT_EQ(Unix(s), (dir / "home" / "Schreibtisch").string());
  // With both present, the environment variable wins over the file.
  EnvVar env("XDG_DESKTOP_DIR", (dir / "elsewhere").string());
  ASSERT_TRUE(FT_GET_SYSTEM_PATH(kFT_PATH_DESKTOP, &s, nullptr));
  EXPECT_EQ(Unix(s), (dir / "elsewhere").string());
}

// The desktop of the file picker's root list is looked up, never made: a missing desktop (or a
// file where it should be) is no folder, and none is left behind.
TEST_F(Prefs, TheUsersDesktopFolderIsFoundButNeverMade) {
  // The spec is passed without FT_INIT_SPEC, since a successful call fills it in and leaves the
  // name empty, meaning the folder itself.
  FT_SPEC s;
  EXPECT_FALSE(FT_USER_DESKTOP_FOLDER(&s));
  EXPECT_FALSE(fs::exists(dir / "home" / "Desktop"));
  write_file(dir / "home" / "Desktop", "not a folder");
  EXPECT_FALSE(FT_USER_DESKTOP_FOLDER(&s));
  fs::remove(dir / "home" / "Desktop");
  fs::create_directories(dir / "home" / "Desktop");
  ASSERT_TRUE(FT_USER_DESKTOP_FOLDER(&s));
  EXPECT_EQ(s.name[0], 0);
  EXPECT_EQ(Unix(s), (dir / "home" / "Desktop").string());
}

TEST_F(Prefs, RunFlag8PutsRecordsBesideTheProgram) {
  ap.runFlags = kQX_RUN_SETTINGS_BESIDE;
  ASSERT_TRUE(FT_PREFS_WRITE("abcd", 4, QXP("Last UniqueID"), ap.prefsSubfolder, kFT_PATH_PREFERENCES, nullptr));
  EXPECT_EQ(read_file(Settings() / "VEXA Relayon" / "Last UniqueID.intel"), "abcd");
  // Without a subfolder the record lies directly in the settings folder. Kind 0 follows the run
  // flag just as kFT_PATH_PREFERENCES does above.
  ASSERT_TRUE(FT_PREFS_WRITE("efgh", 4, QXP("Todo"), nullptr, 0, nullptr));
  EXPECT_EQ(read_file(Settings() / "Todo.intel"), "efgh");
  EXPECT_FALSE(fs::exists(Config()));  // the system preferences folder is never touched
}

TEST_F(Prefs, SettingsFolderNamedFromOutside) {
  fs::path custom = dir / "ro-install" / "settings" / "here";
  // None of the parts below the temporary folder exist yet, and the path ends in a slash: the
  // write must create them all and cope with the slash.
  FT_PREFS_SET_SETTINGS_FOLDER((custom.string() + "/").c_str());
  // The named folder wins with and without the run flag. The record is removed after each pass, so
  // the second cannot succeed on the file of the first.
  for (u32 flags : {0u, u32(kQX_RUN_SETTINGS_BESIDE)}) {
    ap.runFlags = flags;
    ASSERT_TRUE(FT_PREFS_WRITE("1234", 4, QXP("Setup"), ap.prefsSubfolder, 0, nullptr)) << flags;
    EXPECT_EQ(read_file(custom / "VEXA Relayon" / "Setup.intel"), "1234") << flags;
    fs::remove(custom / "VEXA Relayon" / "Setup.intel");
  }
  EXPECT_FALSE(fs::exists(Settings()));
  EXPECT_FALSE(fs::exists(Config()));
  // Null withdraws the named folder, and the run flag decides again: the record goes beside the
  // program.
  FT_PREFS_SET_SETTINGS_FOLDER(nullptr);
  ap.runFlags = kQX_RUN_SETTINGS_BESIDE;
  ASSERT_TRUE(FT_PREFS_WRITE("1234", 4, QXP("Setup"), nullptr, 0, nullptr));
  EXPECT_TRUE(fs::exists(Settings() / "Setup.intel"));
}

TEST_F(Prefs, FolderThatCannotBeMadeFailsTheFileOperation) {
  ap.runFlags = kQX_RUN_SETTINGS_BESIDE;
  write_file(Settings(), "a file where the folder should be");
  FT_SPEC s;
  FT_INIT_SPEC(&s);
  // The folder can be located even though it cannot be made, so the call still answers true. The
  // parID of 0 marks that no folder is behind the spec, and the read and the write then fail. Only
  // a folder that cannot be located gives false, as at the end of this test.
  EXPECT_TRUE(FT_GET_SYSTEM_PATH(kFT_PATH_SETTINGS, &s, nullptr));
  EXPECT_EQ(s.parID, 0);
  EXPECT_FALSE(FT_PREFS_WRITE("x", 1, QXP("Setup"), nullptr, 0, nullptr));
  EXPECT_EQ(FT_PREFS_READ(nullptr, 0, QXP("Setup"), nullptr, 0, nullptr, nullptr), 0);
  // No home folder at all: nothing to locate.
  _FT_PREFS_TEST_RESET();
  EXPECT_FALSE(FT_GET_SYSTEM_PATH(kFT_PATH_SETTINGS, &s, nullptr));
}

// A folder taken from an earlier call is checked again each time: one removed, or replaced by
// another folder or by a file, is made anew or refused, and records go on where it now is.
TEST_F(Prefs, FolderFoundBeforeIsCheckedEachTime) {
  fs::path custom = dir / "named" / "settings";
  FT_PREFS_SET_SETTINGS_FOLDER(custom.c_str());
  const fs::path folder = custom / "VEXA Relayon", record = folder / "Setup.intel";
  struct Case {
    const char *what;
    // A plain function pointer is enough because the lambdas capture nothing; both folders are
    // handed in.
    void (*change)(const fs::path &custom, const fs::path &folder);
    bool written;
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path &, const fs::path &) {}, true},
      {"subfolder removed", [](const fs::path &, const fs::path &f) { fs::remove_all(f); }, true},
      {"settings folder removed", [](const fs::path &c, const fs::path &) { fs::remove_all(c); }, true},
      {"subfolder replaced by another",
       [](const fs::path &, const fs::path &f) {
         // The old folder lives on as "old" with its record inside. Code that still followed that
         // folder would read "1" back, whereas the new folder is empty and the read must fail.
         fs::rename(f, f.parent_path() / "old");
         fs::create_directory(f);
       },
       true},
      {"subfolder replaced by a file",
       [](const fs::path &, const fs::path &f) {
         fs::remove_all(f);
         write_file(f, "not a folder");
       },
       false},
  };
  for (const Case &c : cases) {
    // Each case starts from nothing, and the write that follows creates the folders again, so that
    // the change hits a folder which an earlier call has already used.
    fs::remove_all(custom);
    ASSERT_TRUE(FT_PREFS_WRITE("1", 1, QXP("Setup"), ap.prefsSubfolder, 0, nullptr)) << c.what;
    c.change(custom, folder);
    // A read finds the folder where it now is: a record of the one moved away is not read.
    u8 first[1] = {};
    // Only the unchanged case still has a record in the place where the folder is looked for;
    // after the other changes the read must fail, even where the next write succeeds.
    const bool same = std::string(c.what) == "unchanged";
    EXPECT_EQ(FT_PREFS_READ(first, 1, QXP("Setup"), ap.prefsSubfolder, 0, nullptr, nullptr),
              same ? kFT_PREFS_EXACT : kFT_PREFS_FAILED) << c.what;
    if (same) { EXPECT_EQ(first[0], '1'); }
    EXPECT_EQ(bool(FT_PREFS_WRITE("22", 2, QXP("Setup"), ap.prefsSubfolder, 0, nullptr)), c.written) << c.what;
    if (!c.written) continue;
    EXPECT_EQ(read_file(record), "22") << c.what;
    u8 back[2] = {};
    EXPECT_EQ(FT_PREFS_READ(back, 2, QXP("Setup"), ap.prefsSubfolder, 0, nullptr, nullptr), 1) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), 2), "22") << c.what;
  }
}

// ---- records -----------------------------------------------------------------------------

TEST_F(Prefs, WriteAndReadBack) {
  // The explicit length of 6 keeps the zero bytes in the string. Code that treated the record as C
  // text would stop after the first byte.
  const std::string rec = std::string("\x01\x00\x00\x00\xFF\x7F", 6);
  ASSERT_TRUE(FT_PREFS_WRITE(rec.data(), rec.size(), QXP("Setup"), QXP("VEXA Relayon"), 0, nullptr));
  fs::path file = Config() / "JVQ" / "VEXA Relayon" / "Setup.intel";
  EXPECT_EQ(read_file(file), rec);  // the bytes exactly, no header
  FT_SPEC s;
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH(file.c_str(), &s));
  FS_REF r;
  ASSERT_EQ(FS_MAKE_REF(s.vRefNum, s.parID, s.name, &r), noErr);
  FS_CAT_INFO ci;
  ASSERT_EQ(FS_GET_CAT_INFO(&r, kFS_CAT_FINDER | kFS_CAT_RSRC_SIZES, &ci), noErr);
  EXPECT_EQ(ci.finderInfo.type, FOURCC("pref"));
  // The creator comes from ap.creator, set in SetUp.
  EXPECT_EQ(ci.finderInfo.creator, FOURCC("RLNX"));
  EXPECT_EQ(ci.rsrcLogicalSize, 0u);

  u8 back[6] = {};
  // The record was written with kind 0 and is read with kFT_PATH_PREFERENCES: both mean the same
  // folder.
  EXPECT_EQ(FT_PREFS_READ(back, 6, QXP("Setup"), QXP("VEXA Relayon"), kFT_PATH_PREFERENCES, nullptr, nullptr), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), 6), rec);

  // A shorter record replaces a longer one whole.
  ASSERT_TRUE(FT_PREFS_WRITE("xy", 2, QXP("Setup"), QXP("VEXA Relayon"), 0, nullptr));
  EXPECT_EQ(read_file(file), "xy");
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Prefs, NameRepairAndExtension) {
  ASSERT_TRUE(FT_PREFS_WRITE("z", 1, QXP("a/b#c:d"), nullptr, 0, nullptr));
  EXPECT_TRUE(fs::exists(Config() / "JVQ" / "a_b-c_d.intel"));
  // The read repairs the name in the same way as the write, so callers use the unrepaired name for
  // both. A null buffer is accepted, and the result still compares the lengths, here 1 with 1.
  EXPECT_EQ(FT_PREFS_READ(nullptr, 1, QXP("a/b#c:d"), nullptr, 0, nullptr, nullptr), 1);

  // A name too long for the extension is cut so that the extension still ends it.
  u8 longName[256];
  longName[0] = 255;
  std::memset(longName + 1, 'n', 255);
  ASSERT_TRUE(FT_PREFS_WRITE("z", 1, longName, nullptr, 0, nullptr));
  // 249 characters and the 6 of ".intel" make 255, the longest a Pascal string can hold.
  EXPECT_TRUE(fs::exists(Config() / "JVQ" / (std::string(249, 'n') + ".intel")));

  EXPECT_FALSE(FT_PREFS_WRITE("z", 1, QXP(""), nullptr, 0, nullptr));
  EXPECT_FALSE(FT_PREFS_WRITE("z", 1, nullptr, nullptr, 0, nullptr));
  // Null data is refused only together with a size above zero; with size 0 it is the request to
  // delete the record.
  EXPECT_FALSE(FT_PREFS_WRITE(nullptr, 1, QXP("Setup"), nullptr, 0, nullptr));
}

TEST_F(Prefs, ReadResults) {
  fs::path folder = Config() / "JVQ";
  fs::create_directories(folder);
  write_file(folder / "Twelve.intel", "ABCDEFGHIJKL");
  write_file(folder / "Twenty.intel", "ABCDEFGHIJKLMNOPQRST");
  write_file(folder / "Sixteen.intel", "ABCDEFGHIJKLMNOP");
  write_file(folder / "Plain", "ABCD");
  ASSERT_EQ(mkfifo((folder / "Pipe.intel").c_str(), 0600), 0);  // refused, never waited on
  fs::create_directory(folder / "Folder.intel");
  struct Case {
    const char *name;
    u32 flags;
    u8 result;
    std::string data;  // the 16-byte buffer afterwards
  };
  const std::string dots(16, '.');
  const Case cases[] = {
      {"Sixteen", 0, kFT_PREFS_EXACT, "ABCDEFGHIJKLMNOP"},
      {"Twelve", 0, kFT_PREFS_SHORTER, "ABCDEFGHIJKL...."},  // the rest keeps its defaults
      {"Twenty", 0, kFT_PREFS_LONGER, "ABCDEFGHIJKLMNOP"},
      {"Missing", 0, kFT_PREFS_FAILED, dots},
      {"Plain", 0, kFT_PREFS_FAILED, dots},
      {"Plain", kFT_PREFS_NO_EXTENSION, kFT_PREFS_SHORTER, "ABCD............"},
      {"Pipe", 0, kFT_PREFS_FAILED, dots},
      {"Folder", 0, kFT_PREFS_FAILED, dots},
  };
  for (const Case &c : cases) {
    char buf[16];
    // The dots stand for a caller's defaults: those that remain show which bytes the read left
    // alone.
    std::memcpy(buf, dots.data(), 16);
    EXPECT_EQ(FT_PREFS_READ_EX(buf, 16, QXP(c.name), nullptr, 0, nullptr, nullptr, c.flags), c.result) << c.name;
    EXPECT_EQ(std::string(buf, 16), c.data) << c.name;
  }
  // With a block: the whole file, and 1 whatever the lengths.
  for (const char *name : {"Twelve", "Twenty"}) {
    void *block = nullptr;
    char buf[16];
    std::memcpy(buf, dots.data(), 16);
    // The buffer is filled as well as the block. For "Twenty" the block holds all 20 bytes and the
    // buffer the first 16; for "Twelve" both hold 12.
    EXPECT_EQ(FT_PREFS_READ(buf, 16, QXP(name), nullptr, 0, &block, nullptr), 1) << name;
    ASSERT_NE(block, nullptr);
    std::string whole = read_file(folder / (std::string(name) + ".intel"));
    EXPECT_EQ(MEM_GET_SIZE_PTR(block), whole.size());
    EXPECT_EQ(std::string(static_cast<char *>(block), whole.size()), whole);
    EXPECT_EQ(std::string(buf, std::min<size_t>(16, whole.size())), whole.substr(0, 16));
    // The block belongs to the caller, who has to dispose of it.
    MEM_DISPOSE_PTR(&block);
  }
  for (const char *name : {"Missing", "Pipe", "Folder"}) {
    // Starts as a pointer that is not null, so the check below passes only if the failed read
    // itself sets it to null.
    void *block = reinterpret_cast<void *>(1);
    EXPECT_EQ(FT_PREFS_READ(nullptr, 0, QXP(name), nullptr, 0, &block, nullptr), 0) << name;
    EXPECT_EQ(block, nullptr) << name;
  }
  // Whole into a vector, as the block receives it; nothing when it cannot be read.
  for (const char *name : {"Twelve", "Twenty", "Missing", "Pipe", "Folder"}) {
    // The old content must go in either case: replaced by the file, or cleared when the read
    // fails.
    std::vector<u8> got(3, u8('.'));
    const fs::path file = folder / (std::string(name) + ".intel");
    // Also keeps read_file below away from the pipe, where opening it for reading would wait for a
    // writer.
    const bool readable = fs::is_regular_file(file);
    EXPECT_EQ(FT_PREFS_READ_WHOLE(QXP(name), nullptr, 0, &got), readable) << name;
    EXPECT_EQ(std::string(got.begin(), got.end()), readable ? read_file(file) : std::string()) << name;
  }
  void *whole = FT_READ_PREFS_VAR(QXP("Twenty"), nullptr, nullptr);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(MEM_GET_SIZE_PTR(whole), 20u);
  MEM_DISPOSE_PTR(&whole);
  EXPECT_EQ(FT_READ_PREFS_VAR(QXP("Missing"), nullptr, nullptr), nullptr);
}

TEST_F(Prefs, SizeZeroDeletes) {
  ASSERT_TRUE(FT_PREFS_WRITE("abc", 3, QXP("Monitors"), nullptr, 0, nullptr));
  EXPECT_TRUE(fs::exists(Config() / "JVQ" / "Monitors.intel"));
  EXPECT_TRUE(FT_PREFS_WRITE(nullptr, 0, QXP("Monitors"), nullptr, 0, nullptr));
  EXPECT_FALSE(fs::exists(Config() / "JVQ" / "Monitors.intel"));
  EXPECT_EQ(FT_PREFS_READ(nullptr, 3, QXP("Monitors"), nullptr, 0, nullptr, nullptr), 0);
  EXPECT_TRUE(FT_PREFS_WRITE(nullptr, 0, QXP("Monitors"), nullptr, 0, nullptr));  // already gone
}

TEST_F(Prefs, GivenFolderPlusSubfolder) {
  fs::create_directories(dir / "base");
  FT_SPEC folder;
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir / "base").c_str(), &folder));
  // A folder given by the caller takes the place of the lookup, and the subfolder is created
  // inside it.
  ASSERT_TRUE(FT_PREFS_WRITE("data", 4, QXP("Base Setup"), QXP("Tables"), 0, &folder));
  EXPECT_EQ(read_file(dir / "base" / "Tables" / "Base Setup.intel"), "data");
  char buf[4];
  EXPECT_EQ(FT_PREFS_READ(buf, 4, QXP("Base Setup"), QXP("Tables"), 0, nullptr, &folder), 1);
  // The order differs from FT_PREFS_READ: here the folder comes before the subfolder.
  void *b = FT_READ_PREFS_VAR(QXP("Base Setup"), &folder, QXP("Tables"));
  ASSERT_NE(b, nullptr);
  MEM_DISPOSE_PTR(&b);
  EXPECT_FALSE(fs::exists(Config()));
}

// ---- interrupted writes ------------------------------------------------------------------

struct Commit {
  std::string tempBytes, recordBytes;
  // What OnCommit returns. False makes the write stop before the record is replaced, which plays
  // the interruption.
  bool answer = true;
  int calls = 0;
};
// Global because the commit procedure is a plain function without a context argument.
Commit gCommit;
bool OnCommit(const char *temp, const char *record) {
  gCommit.calls++;
  gCommit.tempBytes = read_file(temp);
  gCommit.recordBytes = fs::exists(record) ? read_file(record) : "<none>";
  return gCommit.answer;
}

TEST_F(Prefs, InterruptedWriteLeavesTheOldRecord) {
  fs::path file = Config() / "JVQ" / "Todo.intel";
  ASSERT_TRUE(FT_PREFS_WRITE("old task list", 13, QXP("Todo"), nullptr, 0, nullptr));
  gCommit = Commit{};
  // Installed after the first write, so the count of 1 below belongs to the interrupted write
  // alone.
  _FT_PREFS_SET_COMMIT_PROC(OnCommit);

  // The new bytes are complete in the temporary file before the record is touched.
  gCommit.answer = false;
  EXPECT_FALSE(FT_PREFS_WRITE("new and longer task list", 24, QXP("Todo"), nullptr, 0, nullptr));
  EXPECT_EQ(gCommit.calls, 1);
  EXPECT_EQ(gCommit.tempBytes, "new and longer task list");
  EXPECT_EQ(gCommit.recordBytes, "old task list");
  EXPECT_EQ(read_file(file), "old task list");
  // One entry means that the stopped write also removed its temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  u8 buf[13];
  EXPECT_EQ(FT_PREFS_READ(buf, 13, QXP("Todo"), nullptr, 0, nullptr, nullptr), 1);

  gCommit.answer = true;
  EXPECT_TRUE(FT_PREFS_WRITE("new", 3, QXP("Todo"), nullptr, 0, nullptr));
  EXPECT_EQ(read_file(file), "new");
  _FT_PREFS_SET_COMMIT_PROC(nullptr);
}

TEST_F(Prefs, LeftoverTemporaryFileIsReused) {
  fs::path folder = Config() / "JVQ";
  fs::create_directories(folder);
  // The name is a dot, the record's file name and ".tmp". The leftover is much longer than the new
  // record, so a write that did not empty the file first would leave its tail behind "ok".
  write_file(folder / ".Setup.intel.tmp", "a much longer leftover of a crashed write");
  ASSERT_TRUE(FT_PREFS_WRITE("ok", 2, QXP("Setup"), nullptr, 0, nullptr));
  EXPECT_EQ(read_file(folder / "Setup.intel"), "ok");
  EXPECT_FALSE(fs::exists(folder / ".Setup.intel.tmp"));
}

}  // namespace
