/*
 * Tests of the scan of XPages source for the design elements it uses: the
 * names each tag gives, the check mode's findings, the copy mode's copies,
 * replacements and log lines, and the option flags of the result.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "engine/session/design_checks.h"
#include "engine/session/lsxsessi.h"
#include "html/import/html_import.h"
#include "platform/standin/nsf.h"
#include "support/design_notes.h"
#include "support/test_env.h"

namespace import_xsp_dependencies_test {

namespace {

// Checks the scan of XPages markup for the design elements it refers to, against real databases
// made for each test. Without a target database the scan only looks names up in the source and
// posts findings in the session's message; with one it copies elements across and writes log
// lines. The fixture's check and copy helpers stand for these two modes. Results carry a status in
// the low 16 bits and option flags above it, which is why many checks mask the value.
constexpr const char* kServerJS = ".";
constexpr const char* kClientJS = "h";
// These strings are saved as the notes' design flags and separate elements that share a note
// class: file resources, images, pages and custom controls are all form notes here, so a wrong
// string makes a lookup miss the note.
constexpr const char* kFileResource = "345CgQ";
constexpr const char* kImage = "34CiQ";
constexpr const char* kXPage = "34gK";
constexpr const char* kCustomControl = "34g;";

class XSPDependenciesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    // A previous run may have left the databases behind. The result is ignored because they may
    // just as well not exist.
    for (const char* p : {"xspsrc.nsf", "xspdst.nsf"}) NSFDbDelete(p);
    ASSERT_EQ(NOERROR, qxp::createDatabase("xspsrc.nsf", "Source", &src));
    ASSERT_EQ(NOERROR, qxp::createDatabase("xspdst.nsf", "Target", &dst));
    // Copy mode needs the replica ids of both databases, so they are read once here and passed by
    // copy.
    ASSERT_EQ(NOERROR, NSFDbReplicaInfoGet(src, &srcInfo));
    ASSERT_EQ(NOERROR, NSFDbReplicaInfoGet(dst, &dstInfo));
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
  }
  void TearDown() override {
    session.reset();
    NSFDbClose(src);
    NSFDbClose(dst);
  }

  /* Check mode: the status and the last finding posted. */
  std::pair<STATUS, std::string> check(const std::string& source) {
    // Cleared first, since a scan that posts nothing would otherwise appear to repeat the previous
    // finding. The case expecting an empty finding relies on this.
    session->message1[0] = '\0';
    // The null target handle selects check mode. The length is given as 0, so the source is read
    // as terminated text.
    const DWORD r = FindDependenciesInXSPInline(session.get(), src, NULLHANDLE, nullptr, nullptr, nullptr,
                                                source.c_str(), 0, nullptr);
    return {(STATUS)(r & 0xFFFF), session->message1};
  }
  // Returns the whole result, flags included, so callers mask it when only the status matters.
  DWORD copy(const std::string& source, const char* options = nullptr) {
    return FindDependenciesInXSPInline(session.get(), src, dst, &srcInfo.ID, &dstId, &dstInfo.ID, source.c_str(),
                                       (DWORD)source.size(), options);
  }

  DBHANDLE src = NULLHANDLE, dst = NULLHANDLE;
  DBREPLICAINFO srcInfo{}, dstInfo{};
  DBID dstId{};
  std::unique_ptr<LSXLsiSession> session;
};

TEST_F(XSPDependenciesTest, EachTagNamesItsElement) {
  // The leading slash and the .jss ending are dropped from a script's src, so "/util.jss" is
  // looked up as "util".
  qxtest::saveDesignNote(src, NOTE_CLASS_FILTER, "util", kServerJS);
  qxtest::saveDesignNote(src, NOTE_CLASS_FILTER, "a", kServerJS);
  // A client library is found only when the tag says clientSide. The same src without it looks for
  // a server library and reports the name as missing.
  qxtest::saveDesignNote(src, NOTE_CLASS_FILTER, "client", kClientJS);
  qxtest::saveDesignNote(src, NOTE_CLASS_FORM, "strings.properties", kFileResource);
  // An xc tag names its control by adding .xsp to the tag's own name, so xc:banner looks for
  // banner.xsp, as the root element too.
  qxtest::saveDesignNote(src, NOTE_CLASS_FORM, "banner.xsp", kCustomControl);
  static const struct {
    const char* source;
    // The src without a leading slash yields an empty name, hence the finding that starts with a
    // space. The tag in capitals is not recognised and posts nothing.
    const char* finding;
  } kCases[] = {
      {"<xp:view><xp:script src=\"/util.jss\"/></xp:view>", "util exists"},
      {"<xp:view><xp:script src=\"/a.jss\"/></xp:view>", "a exists"},
      {"<xp:view><xp:script src=\"lib.js\"/></xp:view>", " does not exist in this database"},
      {"<xp:view><xp:script src=\"/client\" clientSide=\"true\"/></xp:view>", "client exists"},
      {"<xp:view><xp:script src=\"/client\"/></xp:view>", "client does not exist in this database"},
      {"<xp:view><xp:bundle src=\"/strings.properties\"/></xp:view>", "strings.properties exists"},
      {"<xp:view><xc:banner/></xp:view>", "banner.xsp exists"},
      {"<xc:banner/>", "banner.xsp exists"},
      {"<xc:banner></xc:banner>", "banner.xsp exists"},
      {"<xp:view><xc:footer/></xp:view>", "footer.xsp does not exist in this database"},
      {"<xp:view><XP:SCRIPT src=\"/util.jss\"/></xp:view>", ""},
  };
  for (const auto& c : kCases) {
    const auto [status, finding] = check(c.source);
    EXPECT_EQ(NOERROR, status) << c.source;
    EXPECT_EQ(c.finding, finding) << c.source;
  }
}

TEST_F(XSPDependenciesTest, PagesACustomControlGoesToAreReported) {
  qxtest::saveDesignNote(src, NOTE_CLASS_FORM, "nav.xsp", kCustomControl);
  qxtest::saveDesignNote(src, NOTE_CLASS_FORM, "home.xsp", kCustomControl);
  qxtest::saveDesignNote(src, NOTE_CLASS_FORM, "page2", kXPage);
  // The message holds just the last finding, so this is the one for the page; the control's own
  // finding came before it and was replaced.
  EXPECT_EQ("home.xsp exists (cc via gotoPage)", check("<xp:view><xc:nav gotoPage=\"/home.xsp\"/></xp:view>").second);
  EXPECT_EQ("page2 exists (xpage via gotoPage)", check("<xp:view><xc:nav gotoPage=\"/page2\"/></xp:view>").second);
  EXPECT_EQ("gone does not exist in this database  (via gotoPage)", check("<xp:view><xc:nav gotoPage=\"/gone\"/></xp:view>").second);
  // Without a leading slash the gotoPage value is not followed, so the control's own finding
  // remains the last.
  EXPECT_EQ("nav.xsp exists", check("<xp:view><xc:nav gotoPage=\"gone\"/></xp:view>").second);
}

TEST_F(XSPDependenciesTest, CopyModeCopiesWhatTheTargetLacks) {
  qxtest::saveDesignNote(src, NOTE_CLASS_FILTER, "util", kServerJS);
  qxtest::saveDesignNote(src, NOTE_CLASS_VIEW, "By Date", "");
  qxtest::saveDesignNote(src, NOTE_CLASS_FORM, "banner.xsp", kCustomControl);
  qxtest::saveDesignNote(src, NOTE_CLASS_FORM, "logo.gif", kImage);
  qxtest::LogCapture log;
  // Compares the whole result, so this also proves that no flag is set when elements are merely
  // added.
  EXPECT_EQ(NOERROR, copy("<xp:view><xp:script src=\"/util.jss\"/><xp:dominoView viewName=\"By Date\"/>"
                          "<xc:banner/><xp:image url=\"/logo.gif\"/></xp:view>"));
  EXPECT_EQ(1, JSLibraryExists(session.get(), dst, "util", nullptr, 0));
  EXPECT_EQ(1, ViewExists(session.get(), dst, "By Date", nullptr));
  EXPECT_EQ(1, CustomControlExists(session.get(), dst, "banner.xsp", nullptr));
  EXPECT_EQ(1, ImageResourceExists(session.get(), dst, "logo.gif", nullptr, nullptr, nullptr));
  EXPECT_TRUE(log.contains("Copied view 'By Date'."));
  EXPECT_TRUE(log.contains("Copied Custom Control 'banner.xsp'."));
}

TEST_F(XSPDependenciesTest, ExistingElementsAreReplacedOnlyWhenAsked) {
  qxtest::saveDesignNote(src, NOTE_CLASS_FILTER, "util", kServerJS);
  // The target's own copy; its note id shows below whether the note was left alone or replaced.
  const NOTEID old = qxtest::saveDesignNote(dst, NOTE_CLASS_FILTER, "util", kServerJS);
  const std::string source = "<xp:view><xp:script src=\"/util.jss\"/></xp:view>";
  {
    // Each block has its own capture, so the lines of the first copy cannot satisfy the checks on
    // the second.
    qxtest::LogCapture log;
    EXPECT_EQ(NOERROR, copy(source) & 0xFFFF);
    EXPECT_TRUE(log.contains("JS Script Library 'util' exists - not overwritten."));
    NOTEID now = 0;
    EXPECT_EQ(1, JSLibraryExists(session.get(), dst, "util", &now, 0));
    EXPECT_EQ(old, now);
  }
  {
    qxtest::LogCapture log;
    const DWORD r = copy(source, "Overwrite=yes");
    EXPECT_EQ(NOERROR, r & 0xFFFF);
    // Replacing an element sets the lowest bit of the upper word, which tells the caller that
    // something was overwritten.
    EXPECT_EQ(0x0001u, r >> 16);
    EXPECT_TRUE(log.contains("Successfully overwrote JS Script Library 'util'."));
    NOTEID now = 0;
    EXPECT_EQ(1, JSLibraryExists(session.get(), dst, "util", &now, 0));
    // Overwriting yields a note with a new id, so an id held from before the copy no longer refers
    // to the library.
    EXPECT_NE(old, now);
  }
}

TEST_F(XSPDependenciesTest, ElementsMissingFromTheSourceAreLogged) {
  qxtest::LogCapture log;
  // Missing elements do not fail the copy: the status stays NOERROR and the log is where they show
  // up.
  EXPECT_EQ(NOERROR, copy("<xp:view><xp:dominoDocument formName=\"Memo\"/><xp:script src=\"/none\"/></xp:view>"));
  EXPECT_TRUE(log.contains("Dependency form 'Memo' not found in source db"));
  EXPECT_TRUE(log.contains("1028") || log.contains("not found"));
  EXPECT_FALSE(log.contains("'none'"));

  // A name too long for a log line is cut between characters.
  const std::string longName(400, 'v');
  // Of the 400 characters at least 200 must reach the log, but no run of 256.
  EXPECT_EQ(NOERROR, copy("<xp:view><xp:dominoView viewName=\"" + longName + "\"/></xp:view>"));
  EXPECT_TRUE(log.contains("Dependency view '" + std::string(200, 'v')));
  EXPECT_FALSE(log.contains(std::string(256, 'v')));
}

TEST_F(XSPDependenciesTest, ResultFlagsAndFailures) {
  const std::string source = "<xp:view/>";
  // A non-empty Exclude option sets 0x01000000, which is 0x0100 in the upper word. With nothing
  // after the equals sign the flag stays clear.
  EXPECT_EQ(0x01000000u | NOERROR,
            FindDependenciesInXSPInline(session.get(), src, NULLHANDLE, nullptr, nullptr, nullptr, source.c_str(), 0,
                                        "Exclude=anything"));
  EXPECT_EQ(0x00000000u | NOERROR,
            FindDependenciesInXSPInline(session.get(), src, NULLHANDLE, nullptr, nullptr, nullptr, source.c_str(), 0,
                                        "Exclude="));
  // A target without its replica ids: nothing parsed.
  EXPECT_EQ((DWORD)ERR_GENERAL, FindDependenciesInXSPInline(session.get(), src, dst, &srcInfo.ID, &dstId, nullptr,
                                                            "<xc:banner/>", 0, nullptr));
  EXPECT_EQ((DWORD)ERR_NOEXIST,
            FindDependenciesInXSPInline(session.get(), src, NULLHANDLE, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
  // The closing tags are crossed, so the parse fails. The mask keeps the comparison to the status
  // word.
  EXPECT_EQ((DWORD)ERR_GENERAL & 0xFFFF,
            FindDependenciesInXSPInline(session.get(), src, NULLHANDLE, nullptr, nullptr, nullptr, "<a>x</b></a>", 0,
                                        nullptr) & 0xFFFF);

  // The file form.
  const std::string path = ::testing::TempDir() + "/page." + std::to_string(getpid()) + ".xsp";
  { std::ofstream(path) << "<xp:view><xc:banner/></xp:view>"; }
  // The braces above close the stream, so the page is fully written before the scan reads it.
  session->message1[0] = '\0';
  // The file form takes no target and so works as a check. No banner was saved in this test, hence
  // the finding below.
  EXPECT_EQ(NOERROR, FindDependenciesInXSPFile(session.get(), src, path.c_str(), nullptr));
  EXPECT_STREQ("banner.xsp does not exist in this database", session->message1);
  unlink(path.c_str());
  // A file that cannot be found gives the same error as a null source.
  EXPECT_EQ(ERR_NOEXIST, FindDependenciesInXSPFile(session.get(), src, "/nonexistent/p.xsp", nullptr));
}

}  // namespace

}  // namespace import_xsp_dependencies_test
