/*
 * Tests of the design-element existence checks: each check finds its own
 * kind of design element and no other, note IDs, folders in the view class,
 * the two script-library kinds, and image resources with their name
 * suffixes and the size measured from their image data.
 */
#include "engine/session/design_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "platform/standin/nif.h"
#include "platform/standin/nsf.h"
#include "platform/standin/nsfnote.h"
#include "support/design_notes.h"
#include "support/test_env.h"

namespace session_design_checks_test {

namespace {

// The common shape of the checks, which lets them sit in one table. Checks that take more
// arguments are wrapped by the adapters below.
typedef int (*Check)(LSXLsiSession*, DBHANDLE, const char*, NOTEID*);

// The last argument of JSLibraryExists picks the kind of library: 1 finds the one flagged "h", 0
// the one flagged ".".
int jsLibraryH(LSXLsiSession* s, DBHANDLE db, const char* name, NOTEID* id) {
  return JSLibraryExists(s, db, name, id, 1);
}
int jsLibraryDot(LSXLsiSession* s, DBHANDLE db, const char* name, NOTEID* id) {
  return JSLibraryExists(s, db, name, id, 0);
}
// Without size pointers only the lookup is tested, and no image data is needed.
int imageResource(LSXLsiSession* s, DBHANDLE db, const char* name, NOTEID* id) {
  return ImageResourceExists(s, db, name, id, nullptr, nullptr);
}

/* One design element of each kind: its note class and $Flags, and the check
 * that is to find it. */
struct Element {
  const char* title;
  WORD noteClass;
  const char* flags;
  Check check;
};

// The titles differ from one another, so a check that finds a title can have found only that one
// note. Several kinds share a note class and are told apart by their flags alone.
const Element kElements[] = {
    {"E-Form", NOTE_CLASS_FORM, "", FormExists},
    {"E-Page", NOTE_CLASS_FORM, "C34WQ", PageExists},
    {"E-Subform", NOTE_CLASS_FORM, "CUA3", SubformExists},
    {"E-Image", NOTE_CLASS_FORM, "34CiQ", imageResource},
    {"E-File", NOTE_CLASS_FORM, "345CgQ", FileResourceExists},
    {"E-StyleSheet", NOTE_CLASS_FORM, "D34C=Q", StyleSheetExists},
    {"E-XPage", NOTE_CLASS_FORM, "34gK", XPageExists},
    {"E-CustomControl", NOTE_CLASS_FORM, "34g;", CustomControlExists},
    {"E-Theme", NOTE_CLASS_FORM, "`~Cg", ThemeExists},
    {"E-View", NOTE_CLASS_VIEW, "", ViewExists},
    {"E-Folder", NOTE_CLASS_VIEW, "F", FolderExists},
    {"E-JSLibrary", NOTE_CLASS_FILTER, "h", jsLibraryH},
    {"E-JSLibraryOther", NOTE_CLASS_FILTER, ".", jsLibraryDot},
    {"E-LSLibrary", NOTE_CLASS_FILTER, "s", LSLibraryExists},
    {"E-SharedField", NOTE_CLASS_FIELD, "", SharedFieldExists},
};

class DesignChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings file is written before the session is built, so that the session does not start
    // with the settings of an earlier test.
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    // A database left by an earlier test is removed first. The result is ignored because the file
    // may not exist.
    NSFDbDelete("design.nsf");
    ASSERT_EQ(qxp::createDatabase("design.nsf", "Design", &db), NOERROR);
  }
  void TearDown() override {
    // The handle is tested because TearDown also runs when an ASSERT in SetUp has failed, and then
    // no database may be open.
    if (db != NULLHANDLE) NSFDbClose(db);
  }

  NOTEID saveDesign(WORD noteClass, const char* title, const char* flags) {
    return qxtest::saveDesignNote(db, noteClass, title, flags);
  }

  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = NULLHANDLE;
};

TEST_F(DesignChecksTest, EachCheckFindsOnlyItsOwnKind) {
  std::vector<NOTEID> ids;
  // All elements are saved before the first check, so each check has to pick from a full database.
  // An ID has the same index as its element in kElements.
  for (const Element& e : kElements) ids.push_back(saveDesign(e.noteClass, e.title, e.flags));
  for (size_t c = 0; c < std::size(kElements); ++c) {
    for (size_t e = 0; e < std::size(kElements); ++e) {
      // Folders are views: which view letters a folder carries is the
      // platform's business, so the view check is not asked about one.
      if (kElements[c].check == ViewExists && kElements[e].check == FolderExists) continue;
      SCOPED_TRACE(std::string(kElements[c].title) + " check on " + kElements[e].title);
      NOTEID id = 0;
      const int found = kElements[c].check(session.get(), db, kElements[e].title, &id);
      // A check finds the element in its own row and no other. On a miss the ID must keep its 0,
      // which shows that the out parameter is written only on a hit.
      EXPECT_EQ(found, c == e ? 1 : 0);
      EXPECT_EQ(id, c == e ? ids[e] : 0u);
    }
  }
}

TEST_F(DesignChecksTest, FormExistsSkipsResourcesThatThePlainFormPatternTakes) {
  saveDesign(NOTE_CLASS_FORM, "logo.gif", "34CiQ");
  saveDesign(NOTE_CLASS_FORM, "notes.txt", "345CgQ");
  for (const char* name : {"logo.gif", "notes.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FormExists(session.get(), db, name, nullptr), 0);
    NOTEHANDLE note = NULLHANDLE;
    // The same name opens as a form when only the pattern "-U-W" is asked for, since the flags of
    // both resources hold neither U nor W. The note is therefore there, and the 0 above must come
    // from a further test inside FormExists.
    EXPECT_EQ(OpenNoteInDB(session.get(), db, 0, name, "-U-W", nullptr, &note, 0, FALSE, nullptr), NOERROR);
    NSFNoteClose(note);
  }
}

TEST_F(DesignChecksTest, FoundWithoutAnOutParameter) {
  // The title carries an alias after the bar. Both parts are found, and "memo" shows that the case
  // of the letters does not matter.
  saveDesign(NOTE_CLASS_FORM, "Memo|Message", "");
  EXPECT_EQ(FormExists(session.get(), db, "memo", nullptr), 1);
  EXPECT_EQ(FormExists(session.get(), db, "Message", nullptr), 1);
  // The 42 shows that a miss leaves the caller's ID alone. A null name and a null database handle
  // count as misses too.
  NOTEID id = 42;
  EXPECT_EQ(FormExists(session.get(), db, "Reply", &id), 0);
  EXPECT_EQ(id, 42u);
  EXPECT_EQ(FormExists(session.get(), db, nullptr, &id), 0);
  EXPECT_EQ(FormExists(session.get(), NULLHANDLE, "Memo", &id), 0);
}

TEST_F(DesignChecksTest, FolderIsLookedUpAmongViews) {
  NOTEID folder = saveDesign(NOTE_CLASS_VIEW, "($Inbox)", "F");
  // This note has the folder flag but the form class. It must not be found, because the lookup
  // goes by the class as well as the flags.
  saveDesign(NOTE_CLASS_FORM, "Misfiled", "F");
  NOTEID id = 0;
  EXPECT_EQ(FolderExists(session.get(), db, "($Inbox)", &id), 1);
  EXPECT_EQ(id, folder);
  EXPECT_EQ(FolderExists(session.get(), db, "Misfiled", &id), 0);
}

/* Gives the design note an image of the size in its $ImageData: a graphic
 * that is not resized, the GIF header and one segment. */
void addImageData(DBHANDLE db, NOTEID id, WORD width, WORD height) {
  std::vector<BYTE> gif(40, 0);
  memcpy(gif.data(), "GIF89a", 6);
  // A GIF header holds the width at byte 6 and the height at byte 8, low byte first: a width of
  // 200 is stored as 200, 0.
  gif[6] = (BYTE)width, gif[7] = (BYTE)(width >> 8), gif[8] = (BYTE)height, gif[9] = (BYTE)(height >> 8);
  qxcdkit::RecordBuilder b;
  b.image(1, width, height, gif);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
  EXPECT_EQ(b.appendToNote(note, "$ImageData"), NOERROR);
  // The note is written back because the checks open it afresh from the database and would not see
  // an item that exists only in this handle's copy.
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteClose(note);
}

// One lookup: the name, whether it is found, which size pointers are passed, the sizes put in and
// the sizes expected afterwards.
struct ImageCase {
  const char* name;
  int found;
  bool giveWidth;
  bool giveHeight;
  int width;  // given, then expected
  int height;
  int expectedWidth;
  int expectedHeight;
};

TEST_F(DesignChecksTest, ImageResourceNamesAndSizes) {
  NOTEID image = saveDesign(NOTE_CLASS_FORM, "logo.gif", "34CiQ");
  addImageData(db, image, 64, 48);
  // A size of 0 asks to be filled and any other is kept, so 120 by 0 becomes 120 by 48, not a
  // scaled height. The name is cut at a '?', or at a '!' when it has no '?'. "logo?gif" is thus
  // looked up as "logo" and missed.
  const ImageCase cases[] = {
      {"logo.gif", 1, true, true, 0, 0, 64, 48},
      {"logo.gif?OpenImageResource&x=1", 1, true, true, 120, 0, 120, 48},
      {"logo.gif!Open", 1, true, true, 0, 30, 64, 30},
      {"logo.gif!Open?x", 0, true, true, 0, 0, 0, 0},  // with a '?' the '!' stays
      {"logo.gif!x", 1, true, true, 7, 9, 7, 9},       // nothing to fill
      {"logo.gif", 1, true, false, 0, 0, 0, 0},        // one size alone: not measured
      {"logo.gif", 1, false, true, 0, 0, 0, 0},
      {"logo?gif", 0, true, true, 0, 0, 0, 0},
      {"other.gif", 0, true, true, 0, 0, 0, 0},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is handed over in a writable copy, so that a suffix cut off in place and not put
    // back shows up in the comparison below.
    char name[64];
    strcpy(name, c.name);
    int width = c.width, height = c.height;
    NOTEID id = 0;
    EXPECT_EQ(ImageResourceExists(session.get(), db, name, &id, c.giveWidth ? &width : nullptr,
                                  c.giveHeight ? &height : nullptr),
              c.found);
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(id, c.found ? image : 0u);
    EXPECT_EQ(width, c.expectedWidth);
    EXPECT_EQ(height, c.expectedHeight);
  }
}

TEST_F(DesignChecksTest, ImageResourceSizesComeFromItsGraphic) {
  NOTEID id = saveDesign(NOTE_CLASS_FORM, "wide.gif", "34CiQ");
  addImageData(db, id, 200, 100);
  // Both sizes start at 0, so both have to be filled, and as they differ a swap of width and
  // height would be noticed.
  int width = 0, height = 0;
  EXPECT_EQ(ImageResourceExists(session.get(), db, "wide.gif", nullptr, &width, &height), 1);
  EXPECT_EQ(width, 200);
  EXPECT_EQ(height, 100);
}

TEST_F(DesignChecksTest, ImageResourceWithoutImageDataKeepsTheSizes) {
  NOTEID id = saveDesign(NOTE_CLASS_FORM, "logo.gif", "34CiQ");
  int width = 0, height = 5;
  // The resource counts as found although it cannot be measured. The failed measurement is not
  // reported here, and the sizes stay as given.
  EXPECT_EQ(ImageResourceExists(session.get(), db, "logo.gif", nullptr, &width, &height), 1);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 5);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
  // Asked directly, the measuring call does report the missing item, and a null note handle gives
  // ERR_GENERAL.
  EXPECT_EQ(MeasureImageResource(session.get(), note, &width, &height), ERR_ITEM_NOT_FOUND);
  NSFNoteClose(note);
  EXPECT_EQ(MeasureImageResource(session.get(), NULLHANDLE, &width, &height), ERR_GENERAL);
}

}  // namespace

}  // namespace session_design_checks_test
