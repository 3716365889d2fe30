/*
 * Tests of the index of a note's attachments by name: it answers as the
 * lookups by name answer, for the files the note held when it was made
 * and for those added and removed through it, whatever their number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/attachment_fixture.h"
#include "engine/session/attachment_index.h"
#include "engine/session/attachments.h"

namespace session_attachment_index_test {

namespace {

using qxattachtest::AttachmentFixture;

class AttachmentIndexTest : public AttachmentFixture {};

TEST_F(AttachmentIndexTest, AnswersAsTheLookupsByNameDo) {
  attachFile("first", "Report.PDF", 0);
  attachFile(std::string(5000, 'd'), "deflated.txt", ATTACH_DEFLATE);
  attachFile("second", "report.pdf", 0);  // the same name in other case
  AttachmentIndex index(note);
  const struct {
    const char* name;
    bool found;
  } kCases[] = {{"Report.PDF", true}, {"REPORT.pdf", true}, {"report.pd", false}, {"report.pdf ", false},
                {"deflated.txt", true}, {"", false},       {"other", false}};
  for (const auto& c : kCases) {
    char wanted[256];
    snprintf(wanted, sizeof wanted, "%s", c.name);
    EXPECT_EQ(c.found, index.Contains(c.name)) << c.name;
    EXPECT_EQ(c.found, FileAttachmentExistsFromInternal(note, wanted, 0, 0) != 0) << c.name;
  }
  // Of two files of one name the first counts, as for the lookups.
  std::string bytes;
  EXPECT_EQ(NOERROR, index.Read("report.pdf", &bytes));
  EXPECT_EQ("first", bytes);
  EXPECT_TRUE(index.Holds("REPORT.PDF", "first"));
  EXPECT_FALSE(index.Holds("REPORT.PDF", "second"));
  EXPECT_FALSE(index.Holds("REPORT.PDF", "firsT"));
  // A file stored deflated reads back as its file.
  EXPECT_EQ(NOERROR, index.Read("Deflated.TXT", &bytes));
  EXPECT_EQ(std::string(5000, 'd'), bytes);
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, index.Read("other", &bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST_F(AttachmentIndexTest, KnowsWhatIsAddedAndDetachedThroughIt) {
  attachFile("old", "old.txt", 0);
  AttachmentIndex index(note);
  ASSERT_EQ(NOERROR, index.Add(db, "new.txt", "new bytes"));
  ASSERT_EQ(NOERROR, index.Add(db, "New.txt", "more bytes"));
  EXPECT_TRUE(index.Holds("new.txt", "new bytes"));
  EXPECT_EQ((std::vector<std::string>{"old.txt", "new.txt", "New.txt"}), names());
  // Detaching the first of a name leaves the next one of it.
  ASSERT_EQ(NOERROR, index.Detach("NEW.TXT"));
  EXPECT_TRUE(index.Holds("new.txt", "more bytes"));
  EXPECT_EQ((std::vector<std::string>{"old.txt", "New.txt"}), names());
  // Detaching the last item seen, then adding: the index reads afresh.
  ASSERT_EQ(NOERROR, index.Detach("new.txt"));
  EXPECT_FALSE(index.Contains("new.txt"));
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, index.Detach("new.txt"));
  ASSERT_EQ(NOERROR, index.Add(db, "last.txt", "last"));
  EXPECT_TRUE(index.Contains("old.txt"));
  EXPECT_TRUE(index.Holds("last.txt", "last"));
  EXPECT_EQ((std::vector<std::string>{"old.txt", "last.txt"}), names());
  EXPECT_EQ("last", fileOf("last.txt"));
  // An empty file is a file.
  ASSERT_EQ(NOERROR, index.Add(db, "empty.txt", ""));
  EXPECT_TRUE(index.Holds("empty.txt", ""));
}

TEST_F(AttachmentIndexTest, ANoteWithoutFilesAndItemsBesideThem) {
  // Items of other names before and between the files are passed over.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "files", MAXWORD));
  AttachmentIndex index(note);
  EXPECT_FALSE(index.Contains("a.txt"));
  ASSERT_EQ(NOERROR, index.Add(db, "a.txt", "a"));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Other", "x", MAXWORD));
  ASSERT_EQ(NOERROR, index.Add(db, "b.txt", "b"));
  EXPECT_TRUE(index.Holds("a.txt", "a"));
  EXPECT_TRUE(index.Holds("b.txt", "b"));
  // A name longer than the lookups' 255 bytes is told apart whole.
  const std::string longName = std::string(300, 'n') + ".txt";
  ASSERT_EQ(NOERROR, index.Add(db, longName, "long"));
  EXPECT_TRUE(index.Contains(longName));
  EXPECT_FALSE(index.Contains(std::string(300, 'n') + ".txT."));
  EXPECT_TRUE(index.Holds(longName, "long"));
}

}  // namespace

}  // namespace session_attachment_index_test
