/*
 * Wiki and link matching end to end: a link database of three titled
 * documents and a memo that names each title twice in plain text and once
 * as a wiki link. Wiki matching and then link matching run through the
 * chunk API; the saved body walks whole in the cdkit dump, and qxconvert's
 * HTML passes tidy and holds one link per title occurrence, each showing
 * its title.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cdkit/cdkit.h"
#include "platform/standin/nsf.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"
#include "support/command_run.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace tools_link_matching_round_trip_test {

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST(LinkMatchingRoundTripTest, WikiAndLinkMatchingGiveOneLinkPerTitle) {
  const fs::path work = fs::path(qxtest::dataDir()) / "links-e2e";
  fs::create_directories(work);
  const std::string links = "titles-e2e.nsf";
  const std::string memos = "memos-e2e.nsf";
  NSFDbDelete(links.c_str());
  NSFDbDelete(memos.c_str());
  const std::string qxdb = qxtest::quoted(QXDB_PROGRAM);
  ASSERT_EQ(0, qxtest::run(work, qxdb + " create " + links).code);
  ASSERT_EQ(0, qxtest::run(work, qxdb + " create " + memos).code);
  for (const char* title : {"Home", "Report", "Budget"}) {
    const fs::path description = work / (std::string(title) + ".desc");
    writeFile(description, std::string("Form text Page\nSubject text ") + title + "\n");
    const qxtest::Outcome put = qxtest::run(work, qxdb + " put " + links + " " + qxtest::quoted(description.string()));
    ASSERT_EQ(0, put.code) << put.err;
  }
  {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbOpen(links.c_str(), &db));
    ASSERT_EQ(NOERROR, qxp::createView(db, "$QXWL", nullptr, "Subject", nullptr));
    NSFDbClose(db);
  }

  qxcdkit::RecordBuilder body;
  body.paragraph()
      .text("See Home, Report and Budget. ")
      .text("Wiki: ((Home)), ((Report)) and ((Budget)).")
      .paragraph()
      .text("Again Home, Report and Budget.");
  const fs::path bodyFile = work / "body.cd";
  {
    std::ofstream f(bodyFile, std::ios::binary);
    f.write(reinterpret_cast<const char*>(body.bytes().data()), (std::streamsize)body.bytes().size());
  }
  const fs::path memo = work / "memo.desc";
  writeFile(memo, "Form text Memo\nSubject text Titles\nBody richtext-file " + bodyFile.string() + "\n");
  const qxtest::Outcome put = qxtest::run(work, qxdb + " put " + memos + " " + qxtest::quoted(memo.string()));
  ASSERT_EQ(0, put.code) << put.err;
  const NOTEID id = (NOTEID)strtoul(put.out.c_str(), nullptr, 16);
  ASSERT_NE(0u, id);

  {
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    ASSERT_EQ(NOERROR, item->Connect("", memos.c_str(), id, "Body", 0, nullptr));
    OmbryRTChunk* everything = item->DefineChunk("Everything");
    ASSERT_NE(nullptr, everything);
    EXPECT_EQ(NOERROR, everything->WikiMatching("", links.c_str(), "$QXWL", "Subject", nullptr, nullptr));
    EXPECT_EQ(NOERROR, everything->status);
    EXPECT_EQ(NOERROR, everything->LinkMatching("", links.c_str(), "$QXWL", "Subject", "", "", 2386));
    EXPECT_EQ(NOERROR, everything->status);
    EXPECT_EQ(NOERROR, NSFNoteUpdate(item->note, 0));
    delete item;
  }

  // Saved and read back: every record of the body walks whole.
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(memos.c_str(), &db));
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
  std::string dump;
  for (const auto& value : qxtest::ItemValues(note, "Body")) dump += qxcdkit::dumpRecords(value.data() + 2, value.size() - 2);
  NSFNoteClose(note);
  NSFDbClose(db);
  EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump;

  // Rendered: tidy finds no error, and each title occurrence is one link.
  char idText[16];
  snprintf(idText, sizeof idText, "%lX", (unsigned long)id);
  const qxtest::Outcome html = qxtest::run(work, qxtest::quoted(QXCONVERT_PROGRAM) + " html " + memos + " " + idText);
  ASSERT_EQ(0, html.code) << html.err;
  const fs::path file = work / "titles.htm";
  writeFile(file, html.out);
  const qxtest::Outcome tidy = qxtest::run(work, "tidy -e -q " + qxtest::quoted(file.string()));
  EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << "tidy exit " << tidy.code << "\n" << tidy.err;
  EXPECT_EQ(std::string::npos, tidy.err.find("Error:")) << tidy.err;
  EXPECT_EQ(std::string::npos, html.out.find("((")) << html.out;

  // The texts of the a elements, as the renderer tests' checker lists them.
  const qxtest::Outcome checked =
      qxtest::run(work, "python3 " + qxtest::quoted(CHECK_HTML_SCRIPT) + " " + qxtest::quoted(file.string()));
  ASSERT_EQ(0, checked.code) << checked.err;
  std::string texts;
  for (size_t at = 0; (at = checked.out.find("\nlink ", at)) != std::string::npos; ++at) {
    const size_t tab = checked.out.find('\t', at);
    const size_t end = checked.out.find('\n', at + 1);
    if (tab < end) texts += checked.out.substr(tab + 1, end - tab - 1) + "\n";
  }
  EXPECT_EQ("Home\nReport\nBudget\nHome\nReport\nBudget\nHome\nReport\nBudget\n", texts) << html.out;
}

}  // namespace

}  // namespace tools_link_matching_round_trip_test
