/*
 * Text read in from outside, in every character set mail and pages
 * commonly come in: a mailbox whose messages each carry a subject (an
 * encoded word) and a body in one set, read into notes (and those notes
 * turned into rich text), and pages that declare their set, imported into
 * notes. Each set is a row with a text its set holds; the database's
 * documents, exported as JSON, are read by the road checker
 * (tests/support/check_text_roads.py), which must find every text whole.
 *
 * The generated road test (text_roads_test.cpp) carries text out of the
 * engine; this table carries it in.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/sanitizer.h"
#include "support/test_env.h"
#include "support/text_in_charset.h"

namespace tools_text_reads_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::TextInCharset;

using SetCase = qxtest::CharsetText;

/* Every set of mail and pages the reading must know, with a text the set
 * holds. */
const std::vector<SetCase>& sets() { return qxtest::CommonCharsetTexts(); }

/* The rows run: every set; under the sanitizers, where each process costs
 * several times as much, every third set and UTF-16. */
const std::vector<SetCase>& rows() {
  static const std::vector<SetCase> run = [] {
    std::vector<SetCase> out;
    for (size_t i = 0; i < sets().size(); ++i)
      if (!QXTEST_ADDRESS_SANITIZER || i % 3 == 0 || i + 1 == sets().size()) out.push_back(sets()[i]);
    return out;
  }();
  return run;
}

/* The tag of row i: ASCII, so that every set holds it. */
std::string tag(char kind, size_t i) {
  char text[8];
  snprintf(text, sizeof text, "%c%02zu ", kind, i + 1);
  return text;
}

std::string base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) v |= (unsigned char)bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

/* How the text comes in. */
enum class Road {
  Mail,          // a mailbox read into notes (qxconvert mbox)
  MailRichText,  // ... and each note's MIME body turned into rich text
  Page,          // a page declaring its set, imported into a note
};

struct ReadCase {
  const char* name;
  Road road;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class TextReadsTest : public ::testing::TestWithParam<ReadCase> {
 protected:
  void SetUp() override {
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / qxtest::testTag("text-reads"));
    fs::remove_all(work_);
    fs::create_directories(work_);
    db_ = qxtest::testTag("text-reads") + ".nsf";
    fs::remove(fs::path(qxtest::dataDir()) / db_);
    ASSERT_EQ(0, qxtest::run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
  }
  void TearDown() override {
    fs::remove_all(work_);
    fs::remove(fs::path(qxtest::dataDir()) / db_);
  }

  std::string convert(const std::vector<std::string>& args) {
    const Outcome r = qxtest::runProgram(work_, QXCONVERT_PROGRAM, args);
    EXPECT_EQ(0, r.code) << args[0] << ": " << r.err;
    return r.out;
  }

  /* One message per set: the subject an encoded word, the body an HTML
   * part in base64, both in the set. The ids of the notes read. */
  std::vector<std::string> readMailbox() {
    std::string mailbox;
    for (size_t i = 0; i < rows().size(); ++i) {
      const SetCase& c = rows()[i];
      const std::string subject = TextInCharset(tag('H', i) + c.text, c.set);
      const std::string body = TextInCharset("<html><body><p>" + tag('B', i) + c.text + "</p></body></html>", c.set);
      mailbox += "From sender@example.org Mon Dec 14 14:00:00 2026\n"
                 "From: sender@example.org\nTo: bob@example.org\n"
                 "Subject: =?" + std::string(c.set) + "?B?" + base64(subject) + "?=\n"
                 "Date: Mon, 14 Dec 2026 14:00:00 +0000\nMIME-Version: 1.0\n"
                 "Content-Type: text/html; charset=\"" + c.set + "\"\nContent-Transfer-Encoding: base64\n\n";
      for (size_t at = 0; at < base64(body).size(); at += 76) mailbox += base64(body).substr(at, 76) + "\n";
      mailbox += "\n";
    }
    const fs::path file = work_ / "sets.mbox";
    std::ofstream(file, std::ios::binary) << mailbox;
    std::vector<std::string> ids;
    std::istringstream lines(convert({"mbox", db_, file.string()}));
    for (std::string id; std::getline(lines, id);)
      if (!id.empty()) ids.push_back(id);
    EXPECT_EQ(rows().size(), ids.size());
    return ids;
  }

  /* One page per set, declaring it, imported into a note of its own. */
  void importPages() {
    for (size_t i = 0; i < rows().size(); ++i) {
      const SetCase& c = rows()[i];
      const fs::path page = work_ / ("page" + std::to_string(i) + ".html");
      std::ofstream(page, std::ios::binary)
          << TextInCharset(std::string("<html><head><meta charset=\"") + c.set + "\"><title>" + tag('T', i) + c.text +
                               "</title></head><body><p>" + tag('P', i) + c.text + "</p></body></html>",
                           c.set);
      const fs::path description = work_ / "note.txt";
      std::ofstream(description) << "Form text Memo\nSubject text " << tag('S', i) << "\n";
      const Outcome put =
          qxtest::run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + qxtest::quoted(description.string()));
      ASSERT_EQ(0, put.code) << put.err;
      convert({"import", db_, put.out.substr(0, put.out.find('\n')), page.string()});
    }
  }

  fs::path work_;
  std::string db_;
};

TEST_P(TextReadsTest, EverySetReadsInWhole) {
  const ReadCase& read = GetParam();
  std::vector<char> kinds;
  if (read.road == Road::Page) {
    importPages();
    kinds = {'P'};
  } else {
    const std::vector<std::string> ids = readMailbox();
    if (read.road == Road::MailRichText)
      for (const std::string& id : ids) convert({"richtext", db_, id});
    kinds = {'H', 'B'};
  }
  if (HasFailure()) return;
  const fs::path json = work_ / "docs.json";
  convert({"collect", db_, "json", json.string()});
  const fs::path expected = work_ / "cells.txt";
  {
    std::ofstream e(expected);
    for (size_t i = 0; i < rows().size(); ++i)
      for (char kind : kinds) e << tag(kind, i) << "\twhole\t" << tag(kind, i) << rows()[i].text << "\n";
  }
  const Outcome checked =
      qxtest::runProgram(work_, "python3", {CHECK_TEXT_ROADS_SCRIPT, "json", expected.string(), json.string()});
  // Each line names its row's tag: H01, B01 and P01 are the first set's.
  EXPECT_EQ(0, checked.code) << checked.out << checked.err;
}

INSTANTIATE_TEST_SUITE_P(Reads, TextReadsTest,
                         ::testing::Values(ReadCase{"mail", Road::Mail}, ReadCase{"mail_richtext", Road::MailRichText},
                                           ReadCase{"page", Road::Page}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace tools_text_reads_test
