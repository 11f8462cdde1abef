// The location editor: fields filled from the object URL, a key typed by the user updating the
// whole URL at once, brackets and '=' refused so they never make or replace keys, passwords
// kept out of every shown and returned URL (they go to the credentials store on OK), Browse
// replacing every field, and the caller's URL written back on OK only.
#include "qx_stddlg_objurl.h"

#include <filesystem>

#include "credentials.h"
#include "dialog_fixture.h"
#include "message_texts.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_fp.h"

namespace {

namespace fs = std::filesystem;
using widgets_test::DialogTest;

constexpr s16 kEditor = kQX_STDDLG_OBJURL_DIALOG;
// In the editor f fills item 4, l item 6, v item 7, s item 10, h item 11, u item 12 and n item 19.
// There is no w, the password, so item 13 starts empty; item 15 shows the whole text.
constexpr const char *kShare = "[f=a.mov][v=Media][l=Clips][h=server][s=share][u=ed][n=/export]";

class Locations : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // Passwords stored by a test land in the fixture's settings folder, and TearDown takes the
    // store off that folder before the base class cleans up.
    CRED_SET_FOLDER(settings_.path().c_str());
  }
  void TearDown() override {
    CRED_SET_FOLDER(nullptr);
    DialogTest::TearDown();
  }
  static void Url(char *buf, const char *text) {
    // The buffer has the full capacity the editor works with and is zeroed past the text. The copy
    // has no bound, so the text must be shorter than the capacity.
    std::memset(buf, 0, kQX_OBJURL_CAPACITY);
    std::strcpy(buf, text);
  }
  // Asks the URL code for one value instead of searching the text, so a test does not depend on
  // the order of the keys. A key without a value reads as an empty string.
  static std::string Val(const char *url, u32 key) {
    Str255 v;
    QX_FS_OBJ_OBJURL_GET_VAL(url, key, kQX_OBJURL_FORM_COLON, v);
    return pstr::text(v);
  }
  static void Focus(QX_WINDOW *w, s16 item) { QX_WIND_SETFOCUS(w, item); }
};

TEST_F(Locations, TheFieldsShowTheUrlAndOkReturnsIt) {
  char url[kQX_OBJURL_CAPACITY];
  Url(url, kShare);
  std::map<s16, std::string> shown;
  bool fileOn = false;
  Then(kEditor, [&](QX_WINDOW *w) {
    for (s16 item : {4, 5, 6, 7, 10, 11, 12, 13, 15, 19}) shown[item] = FieldText(w, item);
    fileOn = Enabled(w, 4);
    Key(kQX_KEY_RETURN);
  });
  EXPECT_EQ(QX_STDDLG_ASK_OBJURL(url, nullptr, kQX_STDDLG_OBJURL_KIND_FILE), 1);
  // Without an edit the text comes back byte for byte, in the same key order, so OK must not
  // rebuild it differently.
  EXPECT_STREQ(url, kShare);
  EXPECT_EQ(shown[4], "a.mov");
  EXPECT_EQ(shown[6], "Clips");
  EXPECT_EQ(shown[7], "Media");
  EXPECT_EQ(shown[10], "share");
  EXPECT_EQ(shown[11], "server");
  EXPECT_EQ(shown[12], "ed");
  EXPECT_EQ(shown[19], "/export");
  EXPECT_EQ(shown[13], "");
  EXPECT_EQ(shown[15], kShare);
  EXPECT_TRUE(fileOn);

  // The second run opens the same URL for a folder and cancels. The file name field must then be
  // disabled, although the URL still has an f key.
  Then(kEditor, [&](QX_WINDOW *w) {
    fileOn = Enabled(w, 4);
    Key(kQX_KEY_ESCAPE);
  });
  EXPECT_EQ(QX_STDDLG_ASK_OBJURL(url, QXP("Where?"), kQX_STDDLG_OBJURL_KIND_FOLDER), 0);
  EXPECT_FALSE(fileOn) << "the file name is edited for a file only";
}

TEST_F(Locations, ATypedKeyChangesTheWholeUrlAtOnceAndCancelKeepsTheCallersUrl) {
  for (bool ok : {false, true}) {
    char url[kQX_OBJURL_CAPACITY];
    Url(url, kShare);
    std::string whole;
    Then(kEditor, [&](QX_WINDOW *w) {
      Focus(w, 12);
      // Typing replaces the "ed" in the field: the value read back is "bob", not "edbob".
      Type("bob");
      Key('\t');  // leaving the field reports the change
      // The whole URL is read before the closing key, so the round that cancels also proves that
      // the editor's text had changed while the caller's had not.
      whole = FieldText(w, 15);
      Key(ok ? kQX_KEY_RETURN : kQX_KEY_ESCAPE);
    });
    EXPECT_EQ(QX_STDDLG_ASK_OBJURL(url, nullptr, 1), ok ? 1 : 0);
    EXPECT_EQ(Val(whole.c_str(), kQX_OBJURL_USER), "bob");
    EXPECT_EQ(Val(url, kQX_OBJURL_USER), ok ? "bob" : "ed");
  }
}

TEST_F(Locations, AKeyTypedJustBeforeOkIsKept) {
  char url[kQX_OBJURL_CAPACITY];
  Url(url, kShare);
  Then(kEditor, [&](QX_WINDOW *w) {
    Focus(w, 12);
    // No Tab follows, so nothing has reported the change when Return arrives. OK must collect the
    // text of the field still being edited.
    Type("carol");
    Key(kQX_KEY_RETURN);
  });
  EXPECT_EQ(QX_STDDLG_ASK_OBJURL(url, nullptr, 1), 1);
  EXPECT_EQ(Val(url, kQX_OBJURL_USER), "carol");
}

TEST_F(Locations, BracketsAndEqualsCannotMakeOrReplaceKeys) {
  char url[kQX_OBJURL_CAPACITY];
  Url(url, kShare);
  // Messages left from earlier are thrown away, so the refusal found at the end belongs to this
  // typing.
  vexa_test::DrainMessages();
  Then(kEditor, [&](QX_WINDOW *w) {
    Focus(w, 12);
    // Put into the text unchecked, this would give [u=x][l=/etc][h=evil]: the first bracket closes
    // the user, and the rest becomes a new path and host.
    Type("x][l=/etc][h=evil");
    Key(kQX_KEY_RETURN);
  });
  EXPECT_EQ(QX_STDDLG_ASK_OBJURL(url, nullptr, 1), 1);
  EXPECT_EQ(Val(url, kQX_OBJURL_LOCAL_PATH), "Clips");
  EXPECT_EQ(Val(url, kQX_OBJURL_HOST), "server");
  // Whether the old user stays or the typed one is stripped is left open; what counts is that no
  // bracket or equals sign gets into the value.
  const std::string user = Val(url, kQX_OBJURL_USER);
  EXPECT_EQ(user.find_first_of("[]="), std::string::npos) << user;
  const auto said = vexa_test::DrainMessages();
  EXPECT_NE(std::find(said.begin(), said.end(), "Location value refused"), said.end());
}

TEST_F(Locations, PasswordsGoToTheCredentialsAndNeverIntoTheUrl) {
  // A password can arrive in two ways: typed into its own field, or inside a whole URL put into
  // item 15. Both must end in the credentials store.
  const struct {
    bool typedInField;
    const char *whole;
  } cases[] = {{true, nullptr}, {false, "[h=server][s=share][u=ed][w=hunter2]"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typedInField);
    // Both rounds store under the same server, share and user. Without the removal the second
    // would find the password of the first and pass without storing anything.
    CRED_REMOVE(QXP("server"), QXP("share"), QXP("ed"));
    char url[kQX_OBJURL_CAPACITY];
    Url(url, "[f=a.mov][h=server][s=share][u=ed]");
    std::string shownWhole, typed;
    u32 bullets = 0;
    Then(kEditor, [&](QX_WINDOW *w) {
      if (c.typedInField) {
        Focus(w, 13);
        Type("hunter2");
        Key('\t');
        shownWhole = FieldText(w, 15);
        Str255 hidden{};
        // Reading the element's value gives the real text, while FieldText gives what is drawn:
        // "hunter2" has 7 characters and shows as 7 bullets.
        QX_ELEMENT_GETVAL_BY_TYPE(w, 13, kQX_VALTYPE_PSTRING, hidden);
        typed = pstr::text(hidden);
        bullets = u32(FieldText(w, 13).size());
      } else {
        QX_ELEMENT_SETVAL_BY_TYPE(w, 15, kQX_VALTYPE_CSTRING, const_cast<char *>(c.whole));
      }
      Key(kQX_KEY_RETURN);
    });
    EXPECT_EQ(QX_STDDLG_ASK_OBJURL(url, nullptr, 1), 1);
    EXPECT_EQ(std::string(url).find("hunter2"), std::string::npos) << url;
    // The key itself must be gone too, not just its value.
    EXPECT_EQ(std::string(url).find("[w="), std::string::npos) << url;
    EXPECT_EQ(shownWhole.find("hunter2"), std::string::npos);
    if (c.typedInField) {
      EXPECT_EQ(typed, "hunter2");
      EXPECT_EQ(bullets, 7u) << "one bullet a character";
    }
    Str255 stored{};
    EXPECT_EQ(CRED_LOOKUP(QXP("server"), QXP("share"), QXP("ed"), stored), noErr);
    EXPECT_EQ(pstr::text(stored), "hunter2");
  }

  // An old text with a password shows none and hands none back.
  char url[kQX_OBJURL_CAPACITY];
  // Neither the keys nor the other values contain "old", so finding it in a text could only mean
  // the password.
  Url(url, "[h=server][s=share][u=ed][w=old]");
  std::string whole, field;
  Then(kEditor, [&](QX_WINDOW *w) {
    whole = FieldText(w, 15);
    field = FieldText(w, 13);
    Key(kQX_KEY_RETURN);
  });
  EXPECT_EQ(QX_STDDLG_ASK_OBJURL(url, nullptr, 1), 1);
  EXPECT_EQ(whole.find("old"), std::string::npos);
  EXPECT_EQ(field, "");
  EXPECT_EQ(std::string(url).find("old"), std::string::npos);
}

TEST_F(Locations, BrowseReplacesEveryField) {
  vexa_test::TempDir tree;
  fs::create_directories(tree.path() / "Drop" / "Day 1");
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((tree.path() / "Drop").c_str(), &gDEFAULT_DIR));
  gDEFAULT_DIR.name[0] = 0;
  // This option makes Browse open the program's own picker, a dialog that the second step can
  // drive.
  QX_CORE_GET_BEHAVIOR()->fileOptions |= kQX_BEHA_FILE_PICKER;
  char url[kQX_OBJURL_CAPACITY];
  Url(url, kShare);
  // The "?" makes sure that an empty result was read from the field and is not just the start
  // value.
  std::string nfs = "?", local;
  // The steps run in the order they are queued: Browse opens the picker on top of the editor, the
  // picker is confirmed, and the editor is read when it is in front again.
  Then(kEditor, [&](QX_WINDOW *w) { ClickItem(w, 3); });
  Then(kQX_FP_DIALOG, [&](QX_WINDOW *w) {
    N_RV_SELECT_NONE(&static_cast<QX_FP_DIALOG *>(w->hookData)->list, 1);  // the folder listed
    Key(kQX_KEY_RETURN);
  });
  Then(kEditor, [&](QX_WINDOW *w) {
    nfs = FieldText(w, 19);
    local = FieldText(w, 6);
    Key(kQX_KEY_RETURN);
  });
  EXPECT_EQ(QX_STDDLG_ASK_OBJURL(url, nullptr, kQX_STDDLG_OBJURL_KIND_FOLDER), 1);
  // The default folder is global and points into the temporary tree, so it is cleared before that
  // tree is removed.
  gDEFAULT_DIR = FT_SPEC{};
  EXPECT_EQ(nfs, "");
  EXPECT_NE(local.find("Drop"), std::string::npos) << local;
  // The host and the export came from the old share. Kept beside the new local path they would
  // describe a mix of two places.
  EXPECT_EQ(Val(url, kQX_OBJURL_HOST), "");
  EXPECT_NE(Val(url, kQX_OBJURL_LOCAL_PATH).find("Drop"), std::string::npos);
}

TEST_F(Locations, WithoutAUserInterfaceNothingChanges) {
  ap.runFlags |= kQX_RUN_NO_UI;
  char url[kQX_OBJURL_CAPACITY];
  Url(url, kShare);
  // The editor answers 0, the same as a cancel, so a caller needs no extra case for runs without a
  // user interface.
  EXPECT_EQ(QX_STDDLG_ASK_OBJURL(url, nullptr, 1), 0);
  EXPECT_STREQ(url, kShare);
  EXPECT_EQ(gWINDLIST, nullptr);
}

}  // namespace
