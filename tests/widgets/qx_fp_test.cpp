// The file picker over a temporary tree, driven as the user drives it: what each mode lists
// (type filter, filter procedure, symbolic links as links, the folder never listed), choosing
// and saving, climbing by the path chooser and the buttons, the volume list, a new folder,
// the hot list stored as 256-byte entries and its panel, and the file dialogs' gates.
#include "qx_fp.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dialog_fixture.h"
#include "fs.h"
#include "golden_png.h"
#include "qx_core.h"
#include "qx_fs_object.h"
#include "qx_ppanel.h"
#include "qx_stddlg.h"
#include "qx_stddlg_ask.h"

namespace {

namespace fs = std::filesystem;
using widgets_test::DialogTest;

constexpr s16 kPicker = kQX_FP_DIALOG, kChooser = kQX_STDDLG_LIST_DIALOG, kAsk = kQX_STDDLG_ASK_STRING_DIALOG;
constexpr u16 kDown = 31;
constexpr u32 kText = 0x54455854u;  // 'TEXT'

// The dialogs are modal, so a test first queues the user's steps with Then, one for each dialog in
// the order they come up, and then makes the call that opens the picker. The steps fill local
// variables by reference, and the checks follow once the call has returned.
class Picker : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    root_ = fs::path(tmp_.path()) / "media";
    fs::create_directories(root_ / "Clips" / "Day 1" / "Cam A");
    fs::create_directories(root_ / "Empty");
    // This folder and the hidden file below appear in none of the expected lists, so the picker
    // has to leave them out in all modes.
    fs::create_directories(root_ / "lost+found");
    std::ofstream(root_ / "notes.txt") << "x";
    std::ofstream(root_ / "take.dv") << "x";
    std::ofstream(root_ / ".hidden") << "x";
    fs::create_symlink(root_ / "Clips", root_ / "to clips");
    // Volumes and folder ids are kept under the temporary tree, so that the lists and ids do not
    // depend on the machine running the test. FS_RESET follows once these places are set.
    FS_SET_VOLUMES_ROOT((fs::path(tmp_.path()) / "Volumes").c_str());
    fs::create_directories(fs::path(tmp_.path()) / "Volumes");
    fs::create_directories(fs::path(tmp_.path()) / "ids");
    ASSERT_EQ(FS_SET_ID_TABLE_FOLDER((fs::path(tmp_.path()) / "ids").c_str()), noErr);
    FS_RESET();
    // Types come from the name alone: something before ".txt" gives kText and other names give 0.
    // That is what lets the type filter keep notes.txt and drop take.dv.
    FS_SET_TYPE_FROM_NAME_PROC([](ConstStringPtr name) -> u32 {
      const std::string n(reinterpret_cast<const char *>(name + 1), name[0]);
      return n.size() > 4 && n.substr(n.size() - 4) == ".txt" ? kText : 0;
    });
    // The picker opens in gDEFAULT_DIR, so the tests start in media unless they set another
    // folder.
    ASSERT_TRUE(Folder(root_, &gDEFAULT_DIR));
    QX_CORE_GET_BEHAVIOR()->fileOptions |= kQX_BEHA_FILE_PICKER;
  }
  void TearDown() override {
    // These are globals that outlive the fixture. Left set, they would point the next test at this
    // test's folder and type procedure.
    gDEFAULT_DIR = FT_SPEC{};
    FS_SET_TYPE_FROM_NAME_PROC(nullptr);
    DialogTest::TearDown();
    FS_RESET();
    FS_SET_ID_TABLE_FOLDER(nullptr);
    FS_SET_VOLUMES_ROOT(nullptr);
  }
  // The emptied name makes the FT_SPEC stand for the folder itself, the form in which the picker
  // also answers in folder mode. On false the conversion failed and *out is not to be used.
  static bool Folder(const fs::path &p, FT_SPEC *out) {
    if (!FT_SPEC_FROM_UNIX_PATH(p.c_str(), out)) return false;
    out->name[0] = 0;
    return true;
  }
  static QX_FP_DIALOG *Fp(QX_WINDOW *w) { return static_cast<QX_FP_DIALOG *>(w->hookData); }
  // "name kind" of every listed entry.
  static std::vector<std::string> Listed(QX_WINDOW *w) {
    // specs and infos run in parallel: the same index is the same entry. The link flag is tested
    // before the type, so a link to a folder reads "link" and not "folder".
    QX_FP_DIALOG *fp = Fp(w);
    std::vector<std::string> out;
    for (size_t i = 0; i < fp->specs.size(); ++i) {
      const FT_FINFO &info = fp->infos[i];
      const char *kind = (info.flags & kQX_FS_INFO_ALIAS) ? "link"
                         : info.type == 0x6469736Bu   ? "volume"
                         : info.type == kFT_TYPE_FOLDER ? "folder"
                                                        : "file";
      out.push_back(pstr::text(fp->specs[i].name) + " " + kind);
    }
    return out;
  }
  static std::string Current(QX_WINDOW *w) {
    Str255 n;
    FT_DIRNAME_FROM_DIRID(&Fp(w)->current, n);
    return pstr::text(n);
  }
  // The index in specs is also the row in the list, which is how Select uses it. Answers -1 for a
  // name that is not listed.
  static s32 RowOf(QX_WINDOW *w, const std::string &name) {
    QX_FP_DIALOG *fp = Fp(w);
    for (size_t i = 0; i < fp->specs.size(); ++i)
      if (pstr::text(fp->specs[i].name) == name) return s32(i);
    return -1;
  }
  static void Select(QX_WINDOW *w, const std::string &name) {
    const s32 row = RowOf(w, name);
    // Guards the cast below, which would turn -1 into a huge row number. A failed ASSERT leaves
    // Select but not the step that called it, so the step still goes on to close the picker.
    ASSERT_GE(row, 0) << name;
    N_RV_SELECT_ITEM(&Fp(w)->list, u32(row));
  }

  vexa_test::TempDir tmp_;
  fs::path root_;
};

TEST_F(Picker, EachModeListsWhatItCanChoose) {
  // A filter procedure answers true to hide an entry. The cases show that folders are listed even
  // when the filter hides everything.
  static auto hideTake = [](const FT_SPEC *entry, u32) -> Boolean { return pstr::text(entry->name) == "take.dv"; };
  static auto hideAll = [](const FT_SPEC *, u32) -> Boolean { return true; };
  const struct {
    // The type 0x20202020 lets files of any type through: take.dv is listed though its type is 0.
    // With kText the link disappears along with take.dv.
    u32 mode, type;
    QX_FP_FILTERPROC filter;
    std::vector<std::string> listed;
  } cases[] = {
      {kQX_FP_MODE_OPEN, 0x20202020u, nullptr,
       {"Clips folder", "Empty folder", "notes.txt file", "take.dv file", "to clips link"}},
      {kQX_FP_MODE_OPEN, 0x20202020u, hideTake, {"Clips folder", "Empty folder", "notes.txt file", "to clips link"}},
      {kQX_FP_MODE_OPEN, kText, nullptr, {"Clips folder", "Empty folder", "notes.txt file"}},
      {kQX_FP_MODE_OPEN, kText, hideAll, {"Clips folder", "Empty folder"}},
      {kQX_FP_MODE_FOLDER, 0, nullptr, {"Clips folder", "Empty folder"}},
      {kQX_FP_MODE_SAVE, 0, nullptr, {"Clips folder", "Empty folder"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.listed.size());
    std::vector<std::string> listed;
    Then(kPicker, [&](QX_WINDOW *w) {
      listed = Listed(w);
      Key(kQX_KEY_ESCAPE);
    });
    FT_SPEC result{};
    // A marker the picker has no reason to produce, so a cancelled call that wrote to the result
    // would be noticed.
    result.vRefNum = 77;
    Boolean chosen = false;
    if (c.mode == kQX_FP_MODE_OPEN) chosen = QX_FP_SELECT_FILE(&result, QXP("Open a clip:"), c.type, c.filter);
    else if (c.mode == kQX_FP_MODE_FOLDER) chosen = QX_FP_SELECT_DIRECTORY(&result, QXP("Folder:"), 0);
    else chosen = QX_FP_STORE_FILE(&result, QXP("Save as:"));
    EXPECT_FALSE(chosen);
    EXPECT_EQ(result.vRefNum, 77) << "a cancelled picker leaves the result";
    EXPECT_EQ(listed, c.listed);
  }
}

TEST_F(Picker, OpenAFileOrFolderModeWithoutSubfolders) {
  // A file: selected, then OK.
  bool okBefore = true, okAfter = false;
  std::string nameShown;
  Then(kPicker, [&](QX_WINDOW *w) {
    // Element 1 is the OK button, which has to be off until something is selected. Both flags
    // start at the opposite of what is expected, so a step that did not run fails the test.
    okBefore = Enabled(w, 1);
    Select(w, "notes.txt");
    okAfter = Enabled(w, 1);
    nameShown = FieldText(w, 8);
    Key(kQX_KEY_RETURN);
  });
  FT_SPEC result{};
  EXPECT_TRUE(QX_FP_SELECT_FILE(&result, nullptr, 0x20202020u, nullptr));
  EXPECT_FALSE(okBefore);
  EXPECT_TRUE(okAfter);
  EXPECT_EQ(nameShown, "notes.txt");
  std::string path;
  ASSERT_TRUE(FT_SPEC_TO_UNIX_PATH(&result, path));
  EXPECT_EQ(fs::path(path), root_ / "notes.txt");

  // Folder mode in a folder without subfolders: nothing listed, OK stays off.
  ASSERT_TRUE(Folder(root_ / "Empty", &gDEFAULT_DIR));
  bool okEmpty = true;
  // Starts at 99 because 0 is the expected answer and would hide a step that did not run.
  size_t rows = 99;
  Then(kPicker, [&](QX_WINDOW *w) {
    okEmpty = Enabled(w, 1);
    rows = Fp(w)->specs.size();
    // Return has to do nothing while OK is off. The Escape after it then ends the picker, and the
    // call answers false; had Return been accepted, it would answer true.
    Key(kQX_KEY_RETURN);
    Key(kQX_KEY_ESCAPE);
  });
  EXPECT_FALSE(QX_FP_SELECT_DIRECTORY(&result, nullptr, 0));
  EXPECT_EQ(rows, 0u);
  EXPECT_FALSE(okEmpty);
}

TEST_F(Picker, TheCloseBoxAndCancelLeaveTheResult) {
  const std::function<void(QX_WINDOW *)> ends[] = {
      [](QX_WINDOW *w) { ViewMessage(w, kQX_VIEW_MSG_CLOSE_BOX); },
      [](QX_WINDOW *w) { ClickItem(w, 2); },
  };
  for (const auto &end : ends) {
    Then(kPicker, [&](QX_WINDOW *w) {
      // Selected first, so the picker holds a valid choice that it could wrongly hand over when it
      // is closed or cancelled.
      Select(w, "notes.txt");
      end(w);
    });
    FT_SPEC result{};
    result.parID = 1234;
    EXPECT_FALSE(QX_FP_SELECT_FILE(&result, nullptr, 0x20202020u, nullptr));
    EXPECT_EQ(result.parID, 1234);
  }
}

TEST_F(Picker, FolderModeChoosesTheSelectedFolderOrTheOneListed) {
  for (bool select : {true, false}) {
    Then(kPicker, [&](QX_WINDOW *w) {
      if (select) Select(w, "Clips");
      else N_RV_SELECT_NONE(&Fp(w)->list, 1);
      Key(kQX_KEY_RETURN);
    });
    FT_SPEC result{};
    ASSERT_TRUE(QX_FP_SELECT_DIRECTORY(&result, nullptr, 0));
    EXPECT_EQ(result.name[0], 0) << "the FT_SPEC names the folder itself";
    std::string path;
    ASSERT_TRUE(FT_SPEC_TO_UNIX_PATH(&result, path));
    EXPECT_EQ(fs::path(path), select ? root_ / "Clips" : root_);
  }
}

TEST_F(Picker, SaveRepairsTheNameAndAnswersTheFolderListed) {
  FT_SPEC result{};
  // The name passed in is the proposal shown in the field. The same slot brings the chosen name
  // back, so it is both input and output.
  STR_SLOT_COPYC(result.name, sizeof result.name, "untitled");
  std::string proposed;
  Then(kPicker, [&](QX_WINDOW *w) {
    proposed = FieldText(w, 8);
    // A colon separates folders in the picker's path names, so it cannot stay in a file name:
    // "clip:1" has to come back as "clip_1".
    QX_ELEMENT_SETVAL_BY_TYPE(w, 8, kQX_VALTYPE_PSTRING, const_cast<u8 *>(QXP("clip:1").b));
    Key(kQX_KEY_RETURN);
  });
  ASSERT_TRUE(QX_FP_STORE_FILE(&result, nullptr));
  EXPECT_EQ(proposed, "untitled");
  EXPECT_EQ(pstr::text(result.name), "clip_1");
  // The name is cleared in a copy, so that the path is that of the folder the file would be saved
  // in.
  FT_SPEC folder = result;
  folder.name[0] = 0;
  std::string path;
  ASSERT_TRUE(FT_SPEC_TO_UNIX_PATH(&folder, path));
  EXPECT_EQ(fs::path(path), root_);
}

TEST_F(Picker, ThePathChooserAndTheButtonsClimb) {
  ASSERT_TRUE(Folder(root_ / "Clips" / "Day 1" / "Cam A", &gDEFAULT_DIR));
  std::vector<std::string> seen;
  size_t pathItems = 0;
  Then(kPicker, [&](QX_WINDOW *w) {
    pathItems = Fp(w)->path.size();
    seen.push_back(Current(w));
    // This opens a second dialog over the picker, so the step ends here. The chooser's step runs
    // next, and the third one continues in the same picker after the chooser has closed.
    ClickItem(w, 4);  // the path chooser
  });
  Then(kChooser, [&](QX_WINDOW *) {
    // The path chooser lists from the current folder outwards: Cam A, Day 1, Clips. Two steps down
    // from the first item reach Clips.
    Key(kDown);
    Key(kDown);
    Key(kQX_KEY_RETURN);  // the third item: up twice
  });
  Then(kPicker, [&](QX_WINDOW *w) {
    seen.push_back(Current(w));
    QX_WIND_HIT_ELEMENT(w, 12);  // up one level
    seen.push_back(Current(w));
    QX_WIND_HIT_ELEMENT(w, 14);  // the volume's root
    // The root is checked by its directory id, 2. Going up has to be off there, as nothing lies
    // above it.
    seen.push_back(std::to_string(Fp(w)->current.parID));
    const bool upAtRoot = Enabled(w, 12);
    seen.push_back(upAtRoot ? "up on" : "up off");
    Key(kQX_KEY_ESCAPE);
  });
  FT_SPEC result{};
  EXPECT_FALSE(QX_FP_SELECT_DIRECTORY(&result, nullptr, 0));
  const std::vector<std::string> expected{"Cam A", "Clips", "media", "2", "up off"};
  EXPECT_EQ(seen, expected);
  // The folder, each parent up to the root, then the volume list entry.
  size_t depth = 0;
  // Counts the folders from Cam A outwards and stops at the root without counting it. For
  // /tmp/t/media/Clips/Day 1/Cam A that is 6, so 7 items are expected.
  for (fs::path p = root_ / "Clips" / "Day 1" / "Cam A"; p != p.root_path(); p = p.parent_path()) ++depth;
  EXPECT_EQ(pathItems, depth + 1);
}

TEST_F(Picker, TheVolumeListShowsTheVolumesAndOpensOne) {
  std::vector<std::string> volumes;
  bool upOn = true, rootOn = true, volumeButton = false, upAtRoot = true;
  Then(kPicker, [&](QX_WINDOW *w) {
    // Going to the root first lets the step read the up button at a volume's root, before the
    // volume list, where up and root both have to be off.
    QX_WIND_HIT_ELEMENT(w, 14);
    upAtRoot = Enabled(w, 12);
    QX_WIND_HIT_ELEMENT(w, 10);  // the volume list
    volumes = Listed(w);
    upOn = Enabled(w, 12);
    rootOn = Enabled(w, 14);
    Select(w, "Root");
    volumeButton = Enabled(w, 11);
    QX_WIND_HIT_ELEMENT(w, 13);  // open the volume
    // Appended after the listed names, so front() is the first volume and back() is the directory
    // id of the folder that opened.
    volumes.push_back(std::to_string(Fp(w)->current.parID));
    Key(kQX_KEY_ESCAPE);
  });
  FT_SPEC result{};
  EXPECT_FALSE(QX_FP_SELECT_FILE(&result, nullptr, 0x20202020u, nullptr));
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes.front(), "Root volume");
  EXPECT_EQ(volumes.back(), "2") << "the volume opens at its root";
  EXPECT_FALSE(upOn);
  EXPECT_FALSE(rootOn);
  EXPECT_TRUE(volumeButton);
  EXPECT_FALSE(upAtRoot) << "a volume's root has no folder above it";
}

TEST_F(Picker, ANewFolderIsMadeAndListed) {
  std::string current;
  Then(kPicker, [&](QX_WINDOW *w) { ClickItem(w, 15); });
  Then(kAsk, [&](QX_WINDOW *) {
    // A slash would separate folders in a Unix path, so it is replaced and one folder is made, not
    // a folder inside another. The picker then moves into the new folder, which stays on disk
    // though the picker is cancelled.
    Type("Rushes/2");
    Key(kQX_KEY_RETURN);
  });
  Then(kPicker, [&](QX_WINDOW *w) {
    current = Current(w);
    Key(kQX_KEY_ESCAPE);
  });
  FT_SPEC result{};
  EXPECT_FALSE(QX_FP_SELECT_DIRECTORY(&result, nullptr, 0));
  EXPECT_EQ(current, "Rushes_2");
  EXPECT_TRUE(fs::is_directory(root_ / "Rushes_2"));
}

TEST_F(Picker, TheHotListIsStoredAs256ByteEntriesAndTakesThePickerThere) {
  Str255 clips;
  FT_SPEC clipsSpec{};
  ASSERT_TRUE(Folder(root_ / "Clips", &clipsSpec));
  ASSERT_EQ(FT_FSSpec2PATHNAME(&clipsSpec, clips), 0);
  // An entry is a length byte and up to 255 characters. The 300 characters are cut to 255, and two
  // entries make 512 bytes, with the second one's length at offset 256.
  const std::vector<std::string> paths{pstr::text(clips), std::string(300, 'x')};
  ASSERT_TRUE(QX_FP_HOTLIST_WRITE(paths));
  const fs::path file = SettingsFile("File Picker Hot List");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 512u);
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(u8(bytes[0]), clips[0]);
  EXPECT_EQ(bytes.substr(1, clips[0]), pstr::text(clips));
  EXPECT_EQ(u8(bytes[256]), 255) << "a longer path is cut to what an entry holds";
  const auto back = QX_FP_HOTLIST_READ();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], paths[0]);
  EXPECT_EQ(back[1], std::string(255, 'x'));
  // 300 bytes hold one whole entry and 44 bytes of the next, which are dropped.
  EXPECT_EQ(QX_FP_HOTLIST_DECODE(reinterpret_cast<const u8 *>(bytes.data()), 300).size(), 1u)
      << "a short tail is no entry";

  ASSERT_TRUE(QX_FP_HOTLIST_WRITE({paths[0]}));
  bool shown = false;
  std::string current;
  Then(kPicker, [&](QX_WINDOW *w) {
    // Element 9 is the hot-list chooser, shown while the list has entries. Clicking it opens the
    // list dialog, where Return takes the first entry and the picker moves to that folder.
    shown = Visible(w, 9);
    ClickItem(w, 9);
  });
  Then(kChooser, [&](QX_WINDOW *) { Key(kQX_KEY_RETURN); });
  Then(kPicker, [&](QX_WINDOW *w) {
    current = Current(w);
    Key(kQX_KEY_ESCAPE);
  });
  FT_SPEC result{};
  QX_FP_SELECT_DIRECTORY(&result, nullptr, 0);
  EXPECT_TRUE(shown);
  EXPECT_EQ(current, "Clips");

  ASSERT_TRUE(QX_FP_HOTLIST_WRITE({}));
  EXPECT_FALSE(fs::exists(file)) << "an empty hot list deletes the record";
  // shown is still true from the picker above, so this step has to set it to false for the last
  // check to pass.
  Then(kPicker, [&](QX_WINDOW *w) {
    shown = Visible(w, 9);
    Key(kQX_KEY_ESCAPE);
  });
  QX_FP_SELECT_DIRECTORY(&result, nullptr, 0);
  EXPECT_FALSE(shown) << "no hot list, no hot-list chooser";
}

TEST_F(Picker, TheHotListPanelAddsAndRemovesAndStoresOnlyOnOk) {
  const fs::path file = SettingsFile("File Picker Hot List");
  // Cancel comes first: it must leave no file, and the single entry found after the second pass
  // shows that the cancelled addition was not kept in memory either.
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    Then(kPP_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, 3); });  // add: the folder picker
    Then(kPicker, [&](QX_WINDOW *w) {
      Select(w, "Clips");
      Key(kQX_KEY_RETURN);
    });
    Then(kPP_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, ok ? kPP_ITEM_OK : kPP_ITEM_CANCEL); });
    PP_RUN_STD_PREFS();
    EXPECT_EQ(fs::exists(file), ok);
  }
  const auto stored = QX_FP_HOTLIST_READ();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].find("Clips"), std::string::npos);

  Then(kPP_DIALOG, [&](QX_WINDOW *w) {
    // The hot list's page is the first panel, and its own data hangs on that panel's hookData. The
    // row is selected through it, so that the remove button, element 4, has an entry to act on.
    auto *page = static_cast<QX_FP_HOTLIST_PAGE *>(static_cast<PP_PANELS *>(w->hookData)->panels[0].hookData);
    N_RV_SELECT_ITEM(&page->list, 0);
    QX_WIND_HIT_ELEMENT(w, 4);
    ClickItem(w, kPP_ITEM_OK);
  });
  PP_RUN_STD_PREFS();
  EXPECT_FALSE(fs::exists(file)) << "removing the only entry deletes the record";
}

TEST_F(Picker, TheFileDialogsAskTheBehaviourAndTheUserInterface) {
  FT_SPEC spec{};
  QX_CORE_GET_BEHAVIOR()->fileOptions &= ~kQX_BEHA_FILE_PICKER;
  EXPECT_FALSE(FT_GET_DIRECTORY(&spec));
  EXPECT_FALSE(FT_SFOPEN(&spec, nullptr, 0x20202020u, nullptr));
  EXPECT_FALSE(FT_SFSAVE(&spec, nullptr));
  // No window may have been opened: the dialogs have to answer false at the gate and not after
  // showing a picker.
  EXPECT_EQ(gWINDLIST, nullptr);
  // The first gate is opened again, so that the refusal below comes from the missing user
  // interface alone.
  QX_CORE_GET_BEHAVIOR()->fileOptions |= kQX_BEHA_FILE_PICKER;
  ap.runFlags |= kQX_RUN_NO_UI;
  EXPECT_FALSE(FT_GET_DIRECTORY(&spec));
  EXPECT_EQ(gWINDLIST, nullptr);
  ap.runFlags &= ~kQX_RUN_NO_UI;

  std::string prompt;
  Then(kPicker, [&](QX_WINDOW *w) {
    prompt = Title(w, 3);
    // Nothing was selected in this step, so Return answers with a folder directly. The prompt
    // checked below is the one the dialog supplies itself, as the caller passes none.
    Key(kQX_KEY_RETURN);
  });
  EXPECT_TRUE(FT_GET_DIRECTORY(&spec));
  EXPECT_EQ(prompt, "Choose a folder:");
}

TEST_F(Picker, ThePickerLooksAsItShould) {
  bool matched = false;
  Then(kPicker, [&](QX_WINDOW *w) {
    Select(w, "notes.txt");
    // Draws the new selection before the pixels are compared. The comparison has to happen inside
    // the step, while the picker's window and its pixmap still exist.
    QX_WIND_UPDATE(w);
    matched = vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/widgets/golden/file_picker.png");
    Key(kQX_KEY_ESCAPE);
  });
  FT_SPEC result{};
  QX_FP_SELECT_FILE(&result, QXP("Open a clip:"), 0x20202020u, nullptr);
  EXPECT_TRUE(matched);
}

}  // namespace
