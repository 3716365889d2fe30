/*
 * An XPage copied with the design elements its source uses, seen from
 * outside: the target database's notes as qxdb lists them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "engine/session/design_checks.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtitem.h"
#include "support/command_run.h"
#include "support/design_notes.h"
#include "support/test_env.h"

namespace tools_design_copy_list_test {

namespace {

namespace fs = std::filesystem;

/* The note classes qxdb lists, one per line. */
std::multiset<std::string> classesListed(const std::string& listing) {
  // A multiset keeps repeats, so two form lines count as 2.
  std::multiset<std::string> out;
  std::istringstream in(listing);
  std::string id, unid, noteClass;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    // The class is the third word of a line; a line with fewer than three words adds nothing.
    if (words >> id >> unid >> noteClass) out.insert(noteClass);
  }
  return out;
}

TEST(DesignCopyListTest, APageCopiedIntoAnEmptyDatabaseBringsItsLibraryViewAndCustomControl) {
  qxtest::writeNotesIni({});
  for (const char* p : {"cwdsrc.nsf", "cwddst.nsf"}) NSFDbDelete(p);
  DBHANDLE src = NULLHANDLE, dst = NULLHANDLE;
  ASSERT_EQ(NOERROR, qxp::createDatabase("cwdsrc.nsf", "Source", &src));
  ASSERT_EQ(NOERROR, qxp::createDatabase("cwddst.nsf", "Target", &dst));
  // Held by pointer so that the session can be ended before qxdb looks at the target.
  auto session = std::make_unique<LSXLsiSession>();
  session->StartSession();

  // The source names its three dependencies in three ways: /util.jss for the library stored as
  // util, By Date for the view under its own name, and the tag xc:banner for banner.xsp. It does
  // not mention unused.xsp.
  const std::string source =
      "<xp:view xmlns:xp=\"http://www.ibm.com/xsp/core\" xmlns:xc=\"http://www.ibm.com/xsp/custom\">"
      "<xp:this.resources><xp:script src=\"/util.jss\" clientSide=\"false\"/></xp:this.resources>"
      "<xp:this.data><xp:dominoView var=\"mails\" viewName=\"By Date\"/></xp:this.data>"
      "<xc:banner/></xp:view>";
  const NOTEID page = qxtest::saveDesignNote(src, NOTE_CLASS_FORM, "home.xsp", "34gK");
  {
    NOTEHANDLE n = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteOpen(src, page, 0, &n));
    {
      // The inner block ends the item's life before the note is updated and closed, as the item
      // works on that open note.
      OmbryRTItem file(session.get());
      ASSERT_EQ(NOERROR, file.CreateBackend(n, "$FileData", 1));
      ASSERT_EQ(NOERROR, file.CreateFileResourceRichTextItemFromBuffer("home.xsp", source.data(), (DWORD)source.size()));
    }
    // Until this update the page's source is only in the open note, and the copy below reads the
    // page from the database.
    ASSERT_EQ(NOERROR, NSFNoteUpdate(n, 0));
    NSFNoteClose(n);
  }
  qxtest::saveDesignNote(src, NOTE_CLASS_FILTER, "util", ".");
  qxtest::saveDesignNote(src, NOTE_CLASS_VIEW, "By Date", "");
  qxtest::saveDesignNote(src, NOTE_CLASS_FORM, "banner.xsp", "34g;");
  // Same class and flags as banner.xsp, so only the missing reference in the page's source sets it
  // apart.
  qxtest::saveDesignNote(src, NOTE_CLASS_FORM, "unused.xsp", "34g;");

  {
    OmbryRTItem item(session.get());
    ASSERT_EQ(NOERROR, item.ConnectXPage("", "cwdsrc.nsf", "home", nullptr));
    // An EXPECT, so that after a failed copy the checks below still show which elements arrived.
    EXPECT_EQ(NOERROR, item.CopyWithDependencies("", "cwddst.nsf", "", ""));
  }
  EXPECT_EQ(1, JSLibraryExists(session.get(), dst, "util", nullptr, 0));
  EXPECT_EQ(1, ViewExists(session.get(), dst, "By Date", nullptr));
  EXPECT_EQ(1, CustomControlExists(session.get(), dst, "banner.xsp", nullptr));
  // Shows that the copy follows the references and does not simply take every custom control.
  EXPECT_EQ(0, CustomControlExists(session.get(), dst, "unused.xsp", nullptr));
  NSFDbClose(src);
  NSFDbClose(dst);
  // Both handles and the session are released before another process opens the target.
  session.reset();

  const fs::path work = fs::path(qxtest::dataDir()) / "cwd_list";
  fs::create_directories(work);
  const qxtest::Outcome listed = qxtest::run(work, std::string(QXDB_PROGRAM) + " list cwddst.nsf");
  ASSERT_EQ(0, listed.code) << listed.err;
  // The counts are exact: a copied unused.xsp would make three forms, and a library or view copied
  // twice would show as 2.
  const std::multiset<std::string> classes = classesListed(listed.out);
  // The page and the custom control (forms), the library (a filter), the view.
  EXPECT_EQ(2u, classes.count("form")) << listed.out;
  EXPECT_EQ(1u, classes.count("filter")) << listed.out;
  EXPECT_EQ(1u, classes.count("view")) << listed.out;
}

}  // namespace

}  // namespace tools_design_copy_list_test
