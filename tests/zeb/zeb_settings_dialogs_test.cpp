// The table settings and backup setup dialogs, made from the program's resources and driven
// through the window layer with clicks and keys injected into the event queue; what they write
// is read back from the files. Passwords never reach those files: older files that hold one
// are rewritten without it, and the password is found in the credentials file.
#include "zeb_settings_dialogs.h"

#include <filesystem>
#include <fstream>

#include "../widgets/dialog_fixture.h"
#include "credentials.h"
#include "golden_png.h"
#include "qx_npopup.h"
#include "qx_nrowv.h"
#include "qx_prefs.h"
#include "qx_questions.h"
#include "qx_stddlg_ask.h"
#include "zeb_disk.h"
#include "zeb_jobs.h"
#include "zeb_tables.h"

namespace {

namespace fs = std::filesystem;
using widgets_test::DialogTest;

constexpr u32 kClips = FOURCC("Clip");
// Field ids in the test table. The field added through the dialog is later looked up as 3, the
// next one.
constexpr u32 kTitle = 1, kCount = 2;

// The first byte is the length and the text follows it, so the size comes from there and not from
// a closing zero.
std::string Str(ConstStringPtr s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }
// A file that can't be opened gives an empty string, not an error, so callers check the size or
// emptiness before they trust what they find. Binary mode and the buffer iterator keep the bytes
// unchanged.
std::string Read(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

u8 gAnswer = 1;
int gQuestions = 0;
// Stands in for the yes or no question: it replies with gAnswer and counts the call, so a test can
// tell whether it was asked at all.
u8 Answer(ConstStringPtr) {
  ++gQuestions;
  return gAnswer;
}
FT_SPEC gPicked{};
// Replaces the folder picker and reports success with gPicked, which SetUp points at the Backups
// folder.
Boolean PickFolder(FT_SPEC *result, ConstStringPtr, u32) {
  *result = gPicked;
  return true;
}

// Opens a base in a temporary folder and closes it again around each test. A test queues its steps
// with Then before it makes the call that shows the dialog, and the steps run in that order during
// the call. Clicks injected in one step take effect after it, so their outcome is checked in the
// next step.
class ZebDialogs : public DialogTest {
 protected:
  vexa_test::TempDir data;
  // Owned by the fixture. It is null while no base is open, and TearDown relies on that.
  ZEB_BASE *base = nullptr;
  void SetUp() override {
    DialogTest::SetUp();
    gAnswer = 1;
    gQuestions = 0;
    // Keeps credentials in the test's own settings folder. It must come before Open, since opening
    // a base can move passwords out of its files.
    CRED_SET_FOLDER(settings_.path().c_str());
    // Static because its address is what gets installed, and it is used long after SetUp has
    // returned.
    static const QX_QUESTION_PROCS questions{
        .AskDocClose = nullptr, .AskSaveFile = nullptr, .AskQuestion = Answer, .AskObjUrl = nullptr};
    QX_QUESTIONS_SET(&questions);
    fs::create_directories(data / "Main");
    fs::create_directories(data / "Backups");
    ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((data / "Backups").c_str(), &gPicked));
    Open();
  }
  void TearDown() override {
    // A test may have failed to open the base or to reopen it, so there may be nothing to close.
    // Closing comes before the folders are taken away.
    if (base) ZEB_BASE_CLOSE(&base);
    CRED_SET_FOLDER(nullptr);
    DialogTest::TearDown();
  }
  // Also used to reopen the base and read the files back. It overwrites the pointer, so close the
  // old base first. A failed assertion here leaves this function but does not stop a test that
  // called it.
  void Open() {
    FT_SPEC spec;
    ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((data / "Main").c_str(), &spec));
    base = ZEB_BASE_OPEN(&spec, nullptr, QXP("Main"), 1, false);
    ASSERT_NE(base, nullptr);
  }
  // A table of the fields 'NULL', 1 (title) and 2 (count) with two records.
  ZEB_TABLE *MakeTable() {
    // Fields can be added between the begin and end calls, and the table is looked up after the
    // end. The checks are EXPECT because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(ZEB_BASE_TABLE_CREATE_BEGIN(base, QXP("Clips"), kClips));
    EXPECT_TRUE(
        ZEB_BASE_TABLE_CREATE_FIELD(base, kClips, kTitle, QXP("Title"), kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED));
    EXPECT_TRUE(ZEB_BASE_TABLE_CREATE_FIELD(base, kClips, kCount, QXP("Count"), kZEB_TYPE_ULONG, 0, 0));
    EXPECT_TRUE(ZEB_BASE_TABLE_CREATE_END(base, kClips));
    ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base, kClips);
    std::vector<u8> block;
    for (const char *title : {"news", "sport"}) {
      // A zeroed record has its values unset. The head and the title then get their flags, each in
      // the byte behind the value, and the count stays unset.
      std::vector<u8> r(t->desc.recordSize, 0);
      r[kZEB_RECORD_HEAD_SIZE] = kZEB_VALUE_SET;
      const ZEB_FIELD *f = _ZEB_BASE_FIELD_FIND(&t->desc, kTitle);
      r[f->offset] = u8(std::strlen(title));
      std::memcpy(&r[f->offset + 1], title, std::strlen(title));
      r[f->offset + f->size] = kZEB_VALUE_SET;
      block.insert(block.end(), r.begin(), r.end());
    }
    ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_INSERT);
    j->raw = 1;
    // The job is given a pointer to this local block, so it has to finish before the function
    // returns; the synchronous call below sees to that.
    j->records = block.data();
    j->recordCount = 2;
    EXPECT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
    return t;
  }
  // Selecting the old text first makes the typing replace it. Without that, "64" would be added to
  // the number already in the field.
  static void SetText(QX_WINDOW *w, s16 index, const std::string &text) {
    QX_WIND_SETFOCUS(w, index);
    QX_WIND_HANDLE_EDIT_MENU(kQX_WIND_MSG_SELECT_ALL);
    Type(text);
  }
  static N_ROWVIEW *List(QX_WINDOW *w) {
    return static_cast<N_ROWVIEW *>(QX_ELEMENT_FIND_BY_INDEX(w->elements, 3)->ownedWidget);
  }
  // A click on the middle of a row of the field list.
  static void ClickRow(QX_WINDOW *w, u32 row) {
    // Screen takes the vertical position first, then the horizontal. The click lands halfway down
    // the row, 4 pixels from its left edge.
    const Rect r = N_RV_GETITEMRECT(List(w), 0, 0, 0, row);
    WM_INJECT_CLICK(Screen(w, s16((r.top + r.bottom) / 2), s16(r.left + 4)));
  }
  static void Golden(QX_WINDOW *w, const char *name) {
    // Redraws first, so that the picture compared shows the dialog's present state.
    QX_WIND_REFRESH(w);
    EXPECT_TRUE(vexa_test::MatchesGolden(w->view->gdi.pixmap, std::string("tests/zeb/golden/") + name));
  }
  // Looks the table up afresh on each call, since a conversion or a reopened base can leave an
  // older pointer stale.
  ZEB_TABLE *Table() { return _ZEB_BASE_TABLE_FIND(base, kClips); }
  // Parses the settings file on disk and not the table in memory, so it proves what was written.
  // On a parse failure the message carries the parser's reason.
  ZEB_TABLE_PREFS StoredPrefs() {
    const std::string bytes = Read(data / "Main" / "Clips" / "Clips.prf");
    ZEB_TABLE_PREFS p;
    ZEB_TABLE_PREFS_DEFAULTS(&p);
    const char *why = nullptr;
    EXPECT_TRUE(_ZEB_DISK_PARSE_PREF(reinterpret_cast<const u8 *>(bytes.data()), bytes.size(), &p, &why)) << why;
    return p;
  }
};

TEST_F(ZebDialogs, TableSettingsOkWritesTheSettingsAndConvertsTheTableToTheNewFields) {
  MakeTable();
  Then(kZEB_TABLE_SETTINGS_DIALOG, [&](QX_WINDOW *w) {
    Golden(w, "table_settings.png");
    SetText(w, 8, "64");   // record cache, KB
    SetText(w, 13, "12");  // save delay
    // The list has rows 0 to 2 for the record head, the title and the count, so the new field
    // becomes row 3.
    ClickItem(w, 7);       // a new field
  });
  Then(kZEB_TABLE_SETTINGS_DIALOG, [&](QX_WINDOW *w) {
    EXPECT_EQ(List(w)->rowCount, 4u);
    // The controls below the list show the selected row, so the new field has to be selected
    // before its name can be edited in the next step.
    ClickRow(w, 3);
  });
  Then(kZEB_TABLE_SETTINGS_DIALOG, [&](QX_WINDOW *w) {
    EXPECT_EQ(FieldText(w, 20), "New Field");
    SetText(w, 20, "Rating");
    ClickItem(w, 1);
  });
  ASSERT_TRUE(_ZEB_BASE_PREF_EDIT(Table()));
  // The added field changes the record layout, so the conversion is asked about once, and gAnswer
  // is 1.
  EXPECT_EQ(gQuestions, 1);
  const ZEB_TABLE_PREFS p = StoredPrefs();
  // The dialog takes kilobytes and the file holds bytes: 64 becomes 65536.
  EXPECT_EQ(p.recordCacheBytes, 64u * 1024);
  EXPECT_EQ(p.saveDelay, 12u);
  // Fetched again after the conversion instead of keeping the pointer from MakeTable.
  ZEB_TABLE *t = Table();
  ASSERT_NE(t, nullptr);
  const ZEB_FIELD *added = _ZEB_BASE_FIELD_FIND(&t->desc, 3);
  ASSERT_NE(added, nullptr) << "the table was converted";
  EXPECT_EQ(Str(added->name), "Rating");
  EXPECT_EQ(t->recordCount, 2u);
  EXPECT_EQ(t->prefs.recordCacheBytes, 64u * 1024);
}

TEST_F(ZebDialogs, TheRecordHeadStaysAndOnlyOneFieldIsTheDefaultSort) {
  MakeTable();
  // A conversion would be refused if it were offered; the count of 0 questions below shows that it
  // is not.
  gAnswer = 0;
  std::vector<bool> headControls;
  Then(kZEB_TABLE_SETTINGS_DIALOG, [&](QX_WINDOW *w) {
    // Row 0, the record head, is selected when the dialog opens. The states are stored here and
    // compared after the dialog has closed.
    headControls = {Enabled(w, 9), Enabled(w, 10), Enabled(w, 19), Enabled(w, 21), Enabled(w, 33)};
    ClickItem(w, 6);  // deleting row 0 does nothing
  });
  Then(kZEB_TABLE_SETTINGS_DIALOG, [&](QX_WINDOW *w) {
    EXPECT_EQ(List(w)->rowCount, 3u);
    // The title is made the default sort first, then the count, which must take the mark away from
    // the title.
    for (u32 row : {1u, 2u}) {
      ClickRow(w, row);
      ClickItem(w, 18);  // default sort
    }
  });
  Then(kZEB_TABLE_SETTINGS_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, 1); });
  Then(kQX_STDDLG_ALERT_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, 1); });  // only flags changed: no conversion
  ASSERT_TRUE(_ZEB_BASE_PREF_EDIT(Table()));
  EXPECT_EQ(headControls, (std::vector<bool>{false, false, false, false, false}));
  EXPECT_EQ(gQuestions, 0);
  // Closing and reopening makes the flags come from the files and not from memory.
  ZEB_BASE_CLOSE(&base);
  Open();
  EXPECT_FALSE(_ZEB_BASE_FIELD_FIND(&Table()->desc, kTitle)->flags & kZEB_FIELD_DEFAULT_SORT);
  EXPECT_TRUE(_ZEB_BASE_FIELD_FIND(&Table()->desc, kCount)->flags & kZEB_FIELD_DEFAULT_SORT);
}

TEST_F(ZebDialogs, TheBackupDialogWritesBaseSetupWithItsFolderSwitchesAndNoPassword) {
  static const FT_PICKER_PROCS picker{.SelectFile = nullptr, .StoreFile = nullptr, .SelectDirectory = PickFolder};
  FT_SET_PICKER_PROCS(&picker);
  // Makes folder choices go through the picker procedures installed above.
  QX_CORE_GET_BEHAVIOR()->fileOptions |= kQX_BEHA_FILE_PICKER;
  Then(kZEB_BACKUP_SETUP_DIALOG, [&](QX_WINDOW *w) {
    EXPECT_EQ(FieldText(w, 3), "No folder chosen");
    EXPECT_EQ(FieldText(w, 8), "Never");
    Golden(w, "backup_setup.png");
    // This click calls PickFolder, and the next step sees the chosen folder in the same item.
    ClickItem(w, 3);  // the folder
  });
  Then(kZEB_BACKUP_SETUP_DIALOG, [&](QX_WINDOW *w) {
    EXPECT_NE(FieldText(w, 3), "No folder chosen");
    ClickItem(w, 5);
    ClickItem(w, 6);
  });
  Then(kZEB_BACKUP_SETUP_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, 1); });
  ASSERT_TRUE(ZEB_BASE_BACKUP_SETUP(base));
  const std::string setup = Read(data / "Main" / "Base Setup.intel");
  // The bytes are read by fixed offsets below, so the size has to be right before going on.
  ASSERT_EQ(setup.size(), kZEB_BASE_SETUP_SIZE);
  EXPECT_EQ(setup[kZEB_SETUP_ENABLED], 1);
  EXPECT_EQ(setup[kZEB_SETUP_SINGLE_FOLDER], 1);
  FT_SPEC_EXT folder;
  // The folder is stored at the start of the file, in little-endian order.
  FT_SPEC_EXT_DECODE(reinterpret_cast<const u8 *>(setup.data()), &folder, kFT_SPEC_LITTLE_ENDIAN);
  ASSERT_TRUE(FT_FSPEC_RESOLVE(&folder));
  std::string path;
  ASSERT_TRUE(FT_SPEC_TO_UNIX_PATH(&folder.spec, path));
  // Compares the directories themselves and not their spelling, since a temporary folder can be
  // reached by more than one path.
  EXPECT_TRUE(fs::equivalent(fs::path(path), data / "Backups")) << path;
  // The next open reads it back.
  ZEB_BASE_CLOSE(&base);
  Open();
  EXPECT_EQ(base->setup[kZEB_SETUP_ENABLED], 1);
}

// Passwords in files written before they moved out: read once, moved to the credentials file,
// the file rewritten without them.
class ZebPasswords : public ZebDialogs {
 protected:
  // Fills in the account but no password; PutPassword adds that to the stored bytes. The server,
  // volume and user names are the ones Looked searches by.
  static FT_SPEC_EXT WithPassword(const fs::path &folder) {
    FT_SPEC_EXT e{};
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH(folder.c_str(), &e.spec));
    STR_COPY(e.server_name, QXP("nas"));
    STR_COPY(e.server_volume, QXP("media"));
    STR_COPY(e.user_name, QXP("ops"));
    return e;
  }
  // The stored form with "secret" in the password member, as older writers left it.
  static void PutPassword(u8 *stored) {
    // The names follow the file spec in slots of 33 bytes, a length and 32 characters. The user
    // name starts 3 * 33 = 99 bytes in and the password 4 * 33 = 132.
    u8 *at = stored + kFT_SPEC_SIZE + 4 * 33;
    at[0] = 6;
    std::memcpy(at + 1, "secret", 6);
  }
  static std::string Looked() {
    Str255 password{};
    // A dash stands for no entry, which keeps that apart from an entry with an empty password.
    if (CRED_LOOKUP(QXP("nas"), QXP("media"), QXP("ops"), password) != noErr) return "-";
    return Str(password);
  }
};

TEST_F(ZebPasswords, BaseSetupAndTableSettingsWithAPasswordAreRewrittenWithoutIt) {
  ZEB_TABLE *t = MakeTable();
  // Base Setup with a password.
  u8 setup[kZEB_BASE_SETUP_SIZE] = {};
  const FT_SPEC_EXT backups = WithPassword(data / "Backups");
  FT_SPEC_EXT_ENCODE(&backups, setup, kFT_SPEC_LITTLE_ENDIAN);
  PutPassword(setup);
  ASSERT_TRUE(FT_PREFS_WRITE(setup, sizeof setup, QXP("Base Setup"), nullptr, 0, &base->folder));
  // The table's settings with a password: the stored bytes after the header and chunk tag.
  std::vector<u8> prefs = _ZEB_DISK_BUILD_PREF(&t->prefs);
  const FT_SPEC_EXT alt = WithPassword(data / "Backups");
  // The settings are the last kZEB_TABLE_PREFS_SIZE bytes of the built file, so the place is
  // counted back from the end and does not depend on the length of what precedes them.
  u8 *stored = prefs.data() + prefs.size() - kZEB_TABLE_PREFS_SIZE + kZEB_PREFS_ALT_LOCATION;
  // Table settings hold the folder in big-endian order, unlike Base Setup above.
  FT_SPEC_EXT_ENCODE(&alt, stored, kFT_SPEC_BIG_ENDIAN);
  PutPassword(stored);
  {
    // The inner block closes the stream, so the bytes are on disk before the base is opened again.
    std::ofstream f(data / "Main" / "Clips" / "Clips.prf", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(prefs.data()), std::streamsize(prefs.size()));
  }
  ZEB_BASE_CLOSE(&base);
  // Opening is what moves the passwords out and rewrites the files, so the checks below read them
  // right after it.
  Open();
  for (const fs::path &p : {data / "Main" / "Base Setup.intel", data / "Main" / "Clips" / "Clips.prf"}) {
    const std::string bytes = Read(p);
    // Read gives an empty string for a missing file, and the search for the password would then
    // pass without proving anything.
    EXPECT_FALSE(bytes.empty()) << p;
    EXPECT_EQ(bytes.find("secret"), std::string::npos) << p << " still holds the password";
  }
  // Both files name the same account, so one lookup serves for the two.
  EXPECT_EQ(Looked(), "secret");
  EXPECT_EQ(Str(base->setup + kFT_SPEC_SIZE + 3 * 33), "ops") << "the rest of the folder is kept";
}

}  // namespace
