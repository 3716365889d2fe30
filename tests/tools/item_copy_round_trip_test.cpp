/*
 * The item copy on real bodies, end to end: each real item of the fixtures
 * (stored with qxdb on notes of their own) is copied with CopyRTItem to a
 * memo of another database; both notes are saved and loaded again, the
 * copy walks whole with the source's records in order and its words, and
 * qxconvert renders it as HTML that tidy accepts.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/records/record_engine.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtitem.h"
#include "support/command_run.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace tools_item_copy_round_trip_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;

// Copies rich text bodies from one database to another and compares the two sides as stored. The
// programs run through one helper in a directory named by process id, and put uses it to store a
// note and return its id. After CopyRTItem and the two saves, both notes are opened again and walk
// reduces each body to its record signatures and its words, which must match in order. The copy is
// then rendered to HTML and checked.
Outcome run(const std::string& program, const std::vector<std::string>& args) {
  return qxtest::runProgram(fs::path(qxtest::dataDir()) / ("copy-runs" + std::to_string(getpid())), program, args);
}

/* Signatures of the records and the words of the text runs. */
void walk(const std::vector<std::string>& values, std::vector<WORD>* signatures, std::vector<std::string>* words) {
  for (const std::string& v : values) {
    size_t at = 0;
    while (at < v.size()) {
      WORD signature = 0;
      DWORD length = 0;
      BYTE kind = 0;
      // An unreadable header ends the walk of this value only; the next value is still read.
      if (!qxp::cdReadCanonicalHeader(v.data() + at, (DWORD)(v.size() - at), &signature, &length, &kind)) break;
      signatures->push_back(signature);
      // The length check comes first because the subtraction below is unsigned and would wrap for
      // a record shorter than the fixed part.
      if (signature == SIG_CDTEXT && length >= CDTEXT_SIZE) {
        std::string word;
        // The added space ends the last word, which would otherwise be lost: "Main page" gives
        // "Main" and "page". A word split over two text records counts as two.
        for (char c : std::string(v.data() + at + CDTEXT_SIZE, length - CDTEXT_SIZE) + " ") {
          // The cast matters because isspace is undefined for negative values, which bytes above
          // 127 can be where char is signed.
          if (isspace((unsigned char)c) || c == '\0') {
            if (!word.empty()) words->push_back(word);
            word.clear();
          } else {
            word += c;
          }
        }
      }
      // Records start on even offsets, so an odd length is followed by one pad byte: length 13
      // moves on by 14. After a last odd record this may pass the end by one, which the loop
      // condition allows for.
      at += length + (length & 1);
    }
  }
}

NOTEID put(const std::string& path, const std::string& name, const std::string& description) {
  const fs::path file = fs::path(qxtest::dataDir()) / (name + std::to_string(getpid()) + ".desc");
  std::ofstream(file) << description;
  const Outcome out = run(QXDB_PROGRAM, {"put", path, file.string()});
  EXPECT_EQ(0, out.code) << out.out;
  // The id is printed in hexadecimal; output without leading hex digits gives 0, which the test
  // rejects.
  return (NOTEID)strtoul(out.out.c_str(), nullptr, 16);
}

TEST(ItemCopyRoundTrip, RealBodiesCopiedToAnotherDatabaseWalkWholeAndRender) {
  const std::string pid = std::to_string(getpid());
  const std::string sourcePath = "copy-source" + pid + ".nsf";
  const std::string targetPath = "copy-target" + pid + ".nsf";
  for (const std::string& p : {sourcePath, targetPath}) {
    // The deletes at the end are not reached when an ASSERT returns early, so leftovers under a
    // reused process id are removed here.
    NSFDbDelete(p.c_str());
    ASSERT_EQ(0, run(QXDB_PROGRAM, {"create", p}).code);
  }
  const char* fixtures[] = {"AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd"};
  for (const char* f : fixtures) {
    SCOPED_TRACE(f);
    const NOTEID source = put(sourcePath, f,
                              std::string("Subject text Source\nBody richtext-file ") + QX_FIXTURES_DIR + "/cd/" + f +
                                  "\n");
    // The memo is stored without a Body, so the one read back later can only come from the copy.
    const NOTEID memo = put(targetPath, "memo", "Form text Memo\nSubject text Copy\n");
    ASSERT_NE(0u, source);
    ASSERT_NE(0u, memo);
    {
      LSXLsiSession session;
      session.StartSession();
      // Both items use the one session and are declared after it, so they are destroyed before it.
      OmbryRTItem from(&session);
      ASSERT_EQ(NOERROR, from.Connect("", sourcePath.c_str(), source, "Body", 0, nullptr));
      OmbryRTItem to(&session);
      ASSERT_EQ(NOERROR, to.Connect("", targetPath.c_str(), memo, "Body", 1, nullptr));
      EXPECT_EQ(NOERROR, CopyRTItem(&from, &to, 0, 0));
      // Both saves use handles held by the items, so they come before the items go out of scope.
      EXPECT_EQ(NOERROR, NSFNoteUpdate(from.note, 0));
      EXPECT_EQ(NOERROR, NSFNoteUpdate(to.note, 0));
    }
    std::vector<WORD> sourceSignatures, copySignatures;
    std::vector<std::string> sourceWords, copyWords;
    // Side 0 is the source and side 1 the copy, each read through newly opened handles.
    for (int side = 0; side < 2; ++side) {
      DBHANDLE db = NULLHANDLE;
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NOERROR, NSFDbOpen((side == 0 ? sourcePath : targetPath).c_str(), &db));
      ASSERT_EQ(NOERROR, NSFNoteOpen(db, side == 0 ? source : memo, 0, &note));
      const std::vector<std::string> values = qxtest::ItemValueBytes(note, "Body");
      // Without this, two missing bodies would compare as equal empty lists.
      ASSERT_FALSE(values.empty());
      for (const std::string& v : values) {
        const std::string dump = qxcdkit::dumpRecords(reinterpret_cast<const BYTE*>(v.data()), v.size());
        EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump;
      }
      walk(values, side == 0 ? &sourceSignatures : &copySignatures, side == 0 ? &sourceWords : &copyWords);
      NSFNoteClose(note);
      NSFDbClose(db);
    }
    // The notes hold no link tables: no doclink gains an export.
    EXPECT_EQ(sourceSignatures, copySignatures);
    // Matching signatures say nothing about the text inside the records, so the words are compared
    // as well.
    EXPECT_EQ(sourceWords, copyWords);

    char idText[16];
    // qxconvert is given the id in hexadecimal, the form in which qxdb printed it: 2300 becomes
    // "8FC".
    snprintf(idText, sizeof idText, "%lX", (unsigned long)memo);
    const Outcome html = run(QXCONVERT_PROGRAM, {"html", targetPath, idText});
    ASSERT_EQ(0, html.code);
    const fs::path file = fs::path(qxtest::dataDir()) / ("copy-roundtrip" + pid + ".htm");
    std::ofstream(file, std::ios::binary) << html.out;
    const Outcome tidy = run("tidy", {"-e", "-q", file.string()});
    // tidy exits with 1 for warnings and 2 for errors, so only errors fail the test.
    EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << "tidy exit " << tidy.code;
    // A body may have no text, and front() on an empty vector is undefined.
    if (!sourceWords.empty()) {
      EXPECT_NE(std::string::npos, html.out.find(sourceWords.front())) << html.out;
    }
  }
  NSFDbDelete(sourcePath.c_str());
  NSFDbDelete(targetPath.c_str());
}

}  // namespace

}  // namespace tools_item_copy_round_trip_test
