/*
 * Tests of copying design elements with their dependencies: the replica
 * check, the name from $TITLE, replacing an element of the same name only
 * once the copy stands, the theme's style sheets, and the report without a
 * target.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/design_checks.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/nsf.h"
#include "support/design_notes.h"
#include "support/test_env.h"

namespace rtitem_design_copy_test {

namespace {

// The tests depend on the engine's lookups telling elements apart by these flags: XPages, images,
// style sheets and themes are all saved here with the class NOTE_CLASS_FORM.
constexpr const char* kXPageFlags = "34gK";
constexpr const char* kImageFlags = "34CiQ";
constexpr const char* kStyleSheetFlags = "D34C=Q";
constexpr const char* kThemeFlags = "`~Cg";

// Each test fills src through the helpers, connects an OmbryRTItem to one element there, copies it
// to dst or rep and then asks the lookup functions what the target holds. dst is an unrelated
// database, while rep carries the replica information of src and so must be refused as a target.
// The items keep the raw session pointer, so they have to be gone before TearDown releases the
// session.
class DesignCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    // Clears databases left by an earlier run. The status is ignored because there may be none.
    for (const char* p : {"src.nsf", "dst.nsf", "rep.nsf"}) NSFDbDelete(p);
    ASSERT_EQ(NOERROR, qxp::createDatabase("src.nsf", "Source", &src));
    ASSERT_EQ(NOERROR, qxp::createDatabase("dst.nsf", "Target", &dst));
    ASSERT_EQ(NOERROR, qxp::createDatabase("rep.nsf", "Replica", &rep));
    DBREPLICAINFO info{};
    // Taking over the whole replica information of src is what makes rep its replica; dst keeps
    // the information it was created with.
    ASSERT_EQ(NOERROR, NSFDbReplicaInfoGet(src, &info));
    ASSERT_EQ(NOERROR, NSFDbReplicaInfoSet(rep, &info));
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
  }
  void TearDown() override {
    // The session goes first, while the database handles are still open.
    session.reset();
    for (DBHANDLE db : {src, dst, rep}) NSFDbClose(db);
  }

  /* A design note with a rich-text body item holding text. */
  NOTEID design(DBHANDLE db, const char* title, const char* flags, const char* item = "$Body") {
    // The note is saved once to get its ID, then opened again to receive the rich text. Without
    // the second update the item would exist only in the open note and not in the database.
    const NOTEID id = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, title, flags);
    NOTEHANDLE n = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &n));
    qxcdkit::RecordBuilder b;
    b.paragraph().pabDefinition({}).pabReference(1).text(title);
    EXPECT_EQ(NOERROR, b.appendToNote(n, item));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(n, 0));
    NSFNoteClose(n);
    return id;
  }
  /* An XPage whose $FileData holds its source. */
  NOTEID xpage(DBHANDLE db, const char* title, const std::string& source) {
    const NOTEID id = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, title, kXPageFlags);
    NOTEHANDLE n = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &n));
    {
      // The inner block ends the life of the item object before the note is saved and closed, so
      // it does not outlive the handle it was created on.
      OmbryRTItem file(session.get());
      EXPECT_EQ(NOERROR, file.CreateBackend(n, "$FileData", 1));
      EXPECT_EQ(NOERROR, file.CreateFileResourceRichTextItemFromBuffer(title, source.data(), (DWORD)source.size()));
    }
    EXPECT_EQ(NOERROR, NSFNoteUpdate(n, 0));
    NSFNoteClose(n);
    return id;
  }
  // Writes the two notes that a theme lookup joins: the icon note, whose $DBTheme names the theme,
  // and the theme element, whose $CSSFILES lists the style sheets. The names are separate
  // parameters so that a test can make them differ. The style sheets themselves are not created
  // here, so a listed name may have no element.
  void theme(const char* dbTheme, const char* themeTitle, const std::vector<std::string>& sheets) {
    const NOTEID icon = qxtest::saveDesignNote(src, NOTE_CLASS_ICON, "", "");
    NOTEHANDLE n = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteOpen(src, icon, 0, &n));
    // MAXWORD makes the call take the length from the terminating NUL.
    ASSERT_EQ(NOERROR, NSFItemSetText(n, "$DBTheme", dbTheme, MAXWORD));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(n, 0));
    NSFNoteClose(n);
    const NOTEID t = qxtest::saveDesignNote(src, NOTE_CLASS_FORM, themeTitle, kThemeFlags);
    ASSERT_EQ(NOERROR, NSFNoteOpen(src, t, 0, &n));
    // Adds one list entry per sheet in the given order. With no sheets the loop does nothing and
    // the theme has no $CSSFILES item at all.
    for (const std::string& s : sheets) NSFItemAppendTextList(n, "$CSSFILES", s.c_str(), (WORD)s.size(), TRUE);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(n, 0));
    NSFNoteClose(n);
  }
  // Takes only the File and Note parts of the originator ID. The sequence number and time are left
  // out, so a later revision of the same note still compares equal.
  static UNID unidOf(DBHANDLE db, NOTEID id) {
    ORIGINATORID oid{};
    EXPECT_EQ(NOERROR, NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr));
    return UNID{oid.File, oid.Note};
  }
  static bool sameUnid(const UNID& a, const UNID& b) { return memcmp(&a, &b, sizeof a) == 0; }
  // A deleted note may still answer with a deletion stub, so a good status is not enough: the
  // class must also be without the deletion bit.
  static bool live(DBHANDLE db, NOTEID id) {
    WORD noteClass = 0;
    return NSFDbGetNoteInfo(db, id, nullptr, nullptr, &noteClass) == NOERROR &&
           (noteClass & NOTE_CLASS_NOTIFYDELETION) == 0;
  }

  DBHANDLE src = NULLHANDLE, dst = NULLHANDLE, rep = NULLHANDLE;
  std::unique_ptr<LSXLsiSession> session;
};

TEST_F(DesignCopyTest, XPageIsCopiedIntoADatabaseWithoutItWithTheElementsItUses) {
  // The source names its dependencies in other forms than the elements' titles: "/util.jss" stands
  // for the library "util" and the tag xc:banner for "banner.xsp". Only the view name "By Date" is
  // the same in both.
  xpage(src, "page1.xsp",
        "<xp:view xmlns:xp=\"http://www.ibm.com/xsp/core\"><xp:this.resources><xp:script src=\"/util.jss\"/>"
        "</xp:this.resources><xp:this.data><xp:dominoView var=\"v\" viewName=\"By Date\"/></xp:this.data>"
        "<xc:banner/></xp:view>");
  qxtest::saveDesignNote(src, NOTE_CLASS_FILTER, "util", ".");
  qxtest::saveDesignNote(src, NOTE_CLASS_VIEW, "By Date", "");
  qxtest::saveDesignNote(src, NOTE_CLASS_FORM, "banner.xsp", "34g;");
  // The theme has no style sheets, but the call also creates the icon note, without which the
  // search for dependencies fails.
  theme("corp.theme", "corp.theme", {});
  OmbryRTItem item(session.get());
  // The page is given without its extension although its title is "page1.xsp".
  ASSERT_EQ(NOERROR, item.ConnectXPage("", "src.nsf", "page1", nullptr));
  qxtest::LogCapture log;
  EXPECT_EQ(NOERROR, item.CopyWithDependencies("", "dst.nsf", "", ""));
  EXPECT_TRUE(log.contains("CwD: Step 14 - Ready to copy main design element"));
  EXPECT_FALSE(log.contains("not supported"));
  NOTEID copied = 0;
  EXPECT_EQ(1, XPageExists(session.get(), dst, "page1.xsp", &copied));
  EXPECT_EQ(1, JSLibraryExists(session.get(), dst, "util", nullptr, 0));
  EXPECT_EQ(1, ViewExists(session.get(), dst, "By Date", nullptr));
  EXPECT_EQ(1, CustomControlExists(session.get(), dst, "banner.xsp", nullptr));

  // The report alone: the last finding stays in the message buffer.
  EXPECT_EQ(NOERROR, item.FindDependencies(""));
}

TEST_F(DesignCopyTest, CopyIntoAReplicaOfTheSourceGives1283AndChangesNothing) {
  xpage(src, "page1.xsp", "<xp:view/>");
  // The theme and its style sheet give the copy something to bring along, so the zeros below show
  // that the replica check comes before the dependencies are copied, not just before the page.
  theme("corp.theme", "corp.theme", {"a.css"});
  design(src, "a.css", kStyleSheetFlags);
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.ConnectXPage("", "src.nsf", "page1", nullptr));
  EXPECT_EQ(ERR_SAME_REPLICA, item.CopyWithDependencies("", "rep.nsf", "", ""));
  EXPECT_EQ(0, XPageExists(session.get(), rep, "page1.xsp", nullptr));
  EXPECT_EQ(0, StyleSheetExists(session.get(), rep, "a.css", nullptr));
}

TEST_F(DesignCopyTest, ArgumentsAndTargetChecks) {
  OmbryRTItem unbound(session.get());
  // An item that was never connected is refused even though the target and the name are given.
  EXPECT_EQ(ERR_GENERAL, unbound.CopyWithDependencies("", "dst.nsf", "x", ""));
  xpage(src, "page1.xsp", "<xp:view/>");
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.ConnectXPage("", "src.nsf", "page1", nullptr));
  // Here the item is connected and the name is given, so the empty target path alone causes the
  // error.
  EXPECT_EQ(ERR_GENERAL, item.CopyWithDependencies("", "", "x", ""));
  qxtest::LogCapture log;
  EXPECT_NE(NOERROR, item.CopyWithDependencies("", "missing.nsf", "", ""));
  EXPECT_TRUE(log.contains("TARVO: CopyWithDependencies unable to open destination database"));
}

// The note gets a class and a body but no title. It is reached through a second item bound to the
// open note, since the connect calls of the other tests look an element up by its name.
TEST_F(DesignCopyTest, ElementWithoutTitleOrGivenNameGivesZeroAndCopiesNothing) {
  NOTEHANDLE n = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(src, &n));
  WORD noteClass = NOTE_CLASS_FORM;
  NSFNoteSetInfo(n, _NOTE_CLASS, &noteClass);
  qxcdkit::RecordBuilder b;
  b.paragraph().pabDefinition({}).pabReference(1).text("untitled");
  ASSERT_EQ(NOERROR, b.appendToNote(n, "$Body"));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(n, 0));
  OmbryRTItem item(session.get());
  OmbryRTItem holder(session.get());
  ASSERT_EQ(NOERROR, holder.ConnectBackend(n, "$Body", 0));
  ASSERT_EQ(NOERROR, item.ConnectBackendInternalExt(&holder, "$Body", 0));
  // Makes sure the item knows its design element; otherwise the results below could come from an
  // unbound item and not from the absent name.
  ASSERT_NE(0u, item.internal->design_element);
  // The replica check comes before the check of the name: the same untitled element gives an error
  // for rep but NOERROR for dst.
  EXPECT_EQ(ERR_SAME_REPLICA, item.CopyWithDependencies("", "rep.nsf", "", ""));
  EXPECT_EQ(NOERROR, item.CopyWithDependencies("", "dst.nsf", "", ""));
  NOTEID id = 0;
  // NOERROR alone does not show that nothing was copied, so the target must also have no default
  // form.
  EXPECT_NE(NOERROR, NSFDbGetSpecialNoteID(dst, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, &id));
  // The items are released before the note is closed, the dependent one ahead of its holder,
  // because both were connected through this open handle.
  item.CleanupTraces();
  holder.CleanupTraces();
  NSFNoteClose(n);
}

TEST_F(DesignCopyTest, ThemeNamedWithoutExtensionIsFoundAndItsStyleSheetsCopied) {
  xpage(src, "page1.xsp", "");
  // Three cases in one list: a.css exists in both databases and is replaced, b.css exists only in
  // the source and is added, gone.css has no element and must be passed over without failing the
  // copy.
  theme("corp", "corp.theme", {"a.css", "b.css", "gone.css"});
  const NOTEID aSource = design(src, "a.css", kStyleSheetFlags);
  const NOTEID bSource = design(src, "b.css", kStyleSheetFlags);
  const NOTEID aOld = design(dst, "a.css", kStyleSheetFlags);
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.ConnectXPage("", "src.nsf", "page1", nullptr));
  EXPECT_EQ(NOERROR, item.CopyWithDependencies("", "dst.nsf", "", ""));
  NOTEID a = 0, b = 0;
  ASSERT_EQ(1, StyleSheetExists(session.get(), dst, "a.css", &a));
  // The copy keeps the universal ID of the source element, which tells it from the old a.css that
  // had the same title.
  EXPECT_TRUE(sameUnid(unidOf(src, aSource), unidOf(dst, a)));
  EXPECT_FALSE(live(dst, aOld));
  ASSERT_EQ(1, StyleSheetExists(session.get(), dst, "b.css", &b));
  EXPECT_TRUE(sameUnid(unidOf(src, bSource), unidOf(dst, b)));
  EXPECT_EQ(0, StyleSheetExists(session.get(), dst, "gone.css", nullptr));
}

TEST_F(DesignCopyTest, FindDependenciesOnAFormReportsOnlyTheThemeAndItsStyleSheets) {
  design(src, "Memo", "");
  // The order matters: gone.css comes last, so its message is the one left in message1 for the
  // comparison below.
  theme("corp.theme", "corp.theme", {"a.css", "gone.css"});
  design(src, "a.css", kStyleSheetFlags);
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.ConnectForm("", "src.nsf", "Memo", nullptr));
  qxtest::LogCapture log;
  EXPECT_EQ(NOERROR, item.FindDependencies(""));
  // A form has no XPage source, so the scan for names in such a source must not even start.
  EXPECT_FALSE(log.contains("FindDependenciesInXSPInline"));
  EXPECT_STREQ("gone.css stylesheet does not exist", session->message1);
  EXPECT_STREQ("corp.theme", session->scratch_text);
  EXPECT_EQ(0, StyleSheetExists(session.get(), dst, "a.css", nullptr));
}

TEST_F(DesignCopyTest, FindDependenciesWithoutAnIconNoteReturnsTheLookupFailure) {
  // No theme() call here, so src has no icon note to read $DBTheme from.
  design(src, "Memo", "");
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.ConnectForm("", "src.nsf", "Memo", nullptr));
  EXPECT_NE(NOERROR, item.FindDependencies(""));
}

TEST_F(DesignCopyTest, ImageResourceOrFormReplacesTheOneOfItsNameInTheTarget) {
  struct Case {
    const char* title;
    const char* flags;
    const char* item;
  };
  const Case cases[] = {{"logo.gif", kImageFlags, "$ImageData"}, {"Memo", "", "$Body"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const NOTEID source = design(src, c.title, c.flags, c.item);
    const NOTEID old = design(dst, c.title, c.flags, c.item);
    OmbryRTItem item(session.get());
    // The second character of the item name picks the case: 'I' in "$ImageData" selects the image
    // pattern and, further down, the image lookup, while 'B' in "$Body" selects those of the form.
    ASSERT_EQ(NOERROR, item.ConnectFormBody("", "src.nsf", c.title, nullptr,
                                            c.item[1] == 'I' ? QX_IMAGE_RESOURCE_PATTERN : "", c.item));
    EXPECT_EQ(NOERROR, item.CopyWithDependencies("", "dst.nsf", "", ""));
    // Again: the copy now has the source's universal ID and replaces itself.
    EXPECT_EQ(NOERROR, item.CopyWithDependencies("", "dst.nsf", "", ""));
    EXPECT_FALSE(live(dst, old));
    NOTEID found = 0;
    const int exists = c.item[1] == 'I' ? ImageResourceExists(session.get(), dst, c.title, &found, nullptr, nullptr)
                                        : FormExists(session.get(), dst, c.title, &found);
    ASSERT_EQ(1, exists);
    EXPECT_TRUE(sameUnid(unidOf(src, source), unidOf(dst, found)));
  }
}

TEST_F(DesignCopyTest, FailedCopyLeavesTheTargetsElement) {
  design(src, "logo.gif", kImageFlags, "$ImageData");
  const NOTEID old = design(dst, "logo.gif", kImageFlags, "$ImageData");
  OmbryRTItem item(session.get());
  // An unsaved copy of the source element: there is nothing to copy.
  ASSERT_EQ(NOERROR, item.ConnectImageResource("", "src.nsf", "logo.gif", "logo-copy.gif"));
  // The given name is that of the target's element, so a copy that deleted the old element before
  // it had succeeded would lose it here.
  EXPECT_NE(NOERROR, item.CopyWithDependencies("", "dst.nsf", "logo.gif", ""));
  EXPECT_TRUE(live(dst, old));
  NOTEID found = 0;
  EXPECT_EQ(1, ImageResourceExists(session.get(), dst, "logo.gif", &found, nullptr, nullptr));
  // The same note ID shows that the element was left in place, not deleted and written again.
  EXPECT_EQ(old, found);
}

}  // namespace

}  // namespace rtitem_design_copy_test
