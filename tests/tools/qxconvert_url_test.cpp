/*
 * End-to-end tests of the URLs of links and images in every output of a
 * body (`qxconvert mime`, `html`, `exporthtml`, `epub`) and in what the
 * HTML import stores: a URL that runs script is in none of them (its text
 * is), and a URL with characters past ASCII goes out percent-encoded in
 * UTF-8 (fixtures of tests/fixtures/urls).
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/standin/nsf.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace tools_qxconvert_url_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::run;

/* The text lower case, without blanks and control characters: a scheme as
 * a browser reads it. */
std::string squeezed(const std::string& text) {
  // Blanks and control characters go wherever they stand, not just at the ends, so "Java\tScript:"
  // becomes "javascript:" and "js link" becomes "jslink". The casts keep bytes past ASCII: as
  // negative chars they would fail the test against 0x20, and tolower is undefined for them.
  std::string out;
  for (const char c : text)
    if ((unsigned char)c > 0x20 && c != 0x7F) out += (char)tolower((unsigned char)c);
  return out;
}

/* The values of every href and src attribute of the markup. */
std::vector<std::string> urlAttributes(const std::string& markup) {
  std::vector<std::string> out;
  // The search runs on a lower-case copy, so HREF= is found too. The copy has the same length, so
  // its offsets also fit markup, from which the values are cut with their case intact.
  std::string lower = markup;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return (char)tolower((unsigned char)c); });
  for (const char* name : {"href=", "src="}) {
    for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
      // Skips a name that is only the tail of a longer word, such as "xsrc=". A hyphen is not
      // alphanumeric, so "data-src=" still counts.
      if (at > 0 && isalnum((unsigned char)lower[at - 1])) continue;
      size_t p = at + strlen(name);
      // Steps past an opening quote and remembers which one it was. With 0, an unquoted value, the
      // end is the next '>' or space; a quoted value runs to the same quote, so the other kind may
      // stand inside it.
      const char quote = p < markup.size() && (markup[p] == '"' || markup[p] == '\'') ? markup[p++] : 0;
      size_t end = p;
      while (end < markup.size() && (quote != 0 ? markup[end] != quote : markup[end] != '>' && markup[end] != ' '))
        ++end;
      out.push_back(markup.substr(p, end - p));
    }
  }
  return out;
}

bool scriptScheme(const std::string& url) {
  const std::string s = squeezed(url);
  return s.rfind("javascript:", 0) == 0 || s.rfind("vbscript:", 0) == 0 || s.rfind("data:text/html", 0) == 0;
}

class QxconvertUrlTest : public ::testing::Test {
 protected:
  // The test's own name goes into both the folder and the database name, so tests do not share
  // notes. A failed ASSERT here keeps the test body from running without a database.
  void SetUp() override {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-url" / name_);
    fs::create_directories(work_);
    db_ = "qxconvert-url-" + name_ + ".nsf";
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
  }

  /* A memo whose Body is the fixture's records, or none; its note id. */
  std::string memo(const std::string& body = "") {
    const fs::path description = work_ / "memo.txt";
    std::ofstream out(description);
    out << "Form text Memo\nSubject text links\nFrom text CN=Alice Smith/O=Acme\nSendTo text bob@example.org\n";
    if (!body.empty()) out << "Body richtext-file " << qxtest::fixturePath(body) << "\n";
    // Closing writes out the buffered text; the program started next reads the file from its own
    // process and could otherwise find it short.
    out.close();
    Outcome r = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(0, r.code) << r.err;
    // The note id is the first line printed; without a newline, find gives npos and the whole
    // output is taken.
    return r.out.substr(0, r.out.find('\n'));
  }

  /* A memo with the HTML fixture imported into its Body. */
  std::string imported(const std::string& html) {
    // The note is stored without a Body first, since the import needs the id of an existing note
    // to work on.
    const std::string note = memo();
    Outcome r = run(work_, std::string(QXCONVERT_PROGRAM) + " import " + db_ + " " + note + " " +
                               quoted(qxtest::fixturePath(html)));
    EXPECT_EQ(0, r.code) << r.err;
    return note;
  }

  /* The note's Body in every output, by the output's name. */
  std::map<std::string, std::string> outputs(const std::string& note) {
    std::map<std::string, std::string> out;
    const std::string program = std::string(QXCONVERT_PROGRAM) + " ";
    // These two commands print their result, while exporthtml and epub below write to a path they
    // are given, so those results are read back from files named after the note id.
    for (const char* command : {"mime", "html"}) {
      Outcome r = run(work_, program + command + " " + db_ + " " + note);
      EXPECT_EQ(0, r.code) << command << ": " << r.err;
      out[command] = r.out;
    }
    const fs::path page = work_ / (note + ".htm");
    Outcome r = run(work_, program + "exporthtml " + db_ + " " + note + " " + quoted(page.string()));
    EXPECT_EQ(0, r.code) << r.err;
    out["exporthtml"] = qxtest::readAll(page);
    const fs::path book = work_ / (note + ".epub");
    r = run(work_, program + "epub " + db_ + " " + note + " " + quoted(book.string()));
    EXPECT_EQ(0, r.code) << r.err;
    // The book is a zip archive; -p prints the matching entries one after another. An empty result
    // must fail here, or checks that something is absent would pass on nothing.
    Outcome chapter = run(work_, "unzip -p " + quoted(book.string()) + " '*.html'");
    EXPECT_FALSE(chapter.out.empty()) << chapter.err;
    out["epub"] = chapter.out;
    return out;
  }

  /* The bytes of the note's Body items. */
  std::string storedBody(const std::string& noteId) {
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    std::string out;
    if (NSFDbOpen(db_.c_str(), &db) != NOERROR) return out;
    // The id is read as hexadecimal: "8FA" is note 2298. If the database or the note does not
    // open, the result is an empty string.
    if (NSFNoteOpen(db, (NOTEID)std::stoul(noteId, nullptr, 16), 0, &note) == NOERROR) {
      // A note can hold several items named Body, so their values are joined in the order
      // returned.
      for (const std::string& value : qxtest::ItemValueBytes(note, "Body")) out += value;
      NSFNoteClose(note);
    }
    NSFDbClose(db);
    return out;
  }

  std::string name_;
  fs::path work_;
  std::string db_;
};

TEST_F(QxconvertUrlTest, AStoredScriptLinkReachesNoOutputAndItsTextDoes) {
  const std::string note = memo("urls/rt-javascript-hotspot.cd");
  for (const auto& [output, text] : outputs(note)) {
    SCOPED_TRACE(output);
    const std::vector<std::string> urls = urlAttributes(text);
    // Without at least one URL the loop below would check nothing.
    EXPECT_FALSE(urls.empty());
    for (const std::string& url : urls) EXPECT_FALSE(scriptScheme(url)) << url;
    // The script may appear as visible text, so only attribute values are tested for the scheme,
    // not the whole output.
    EXPECT_NE(std::string::npos, text.find("javascript:alert(document.cookie)//")) << "the link's text";
    EXPECT_NE(std::string::npos, text.find("https://pris.to/"));
  }
}

TEST_F(QxconvertUrlTest, ImportedScriptLinksAreNotStoredAndTheirTextIs) {
  const std::string note = imported("urls/import-evil.html");
  const std::string stored = squeezed(storedBody(note));
  // The stored bytes are squeezed, hence "jslink" for "js link". Finding it first shows that the
  // Body was read and holds the link's text, which gives the two absence checks below their
  // meaning.
  ASSERT_NE(std::string::npos, stored.find("jslink"));
  EXPECT_EQ(std::string::npos, stored.find("javascript:"));
  EXPECT_EQ(std::string::npos, stored.find("data:text/html"));
  for (const auto& [output, text] : outputs(note)) {
    SCOPED_TRACE(output);
    for (const std::string& url : urlAttributes(text)) EXPECT_FALSE(scriptScheme(url)) << url;
    EXPECT_NE(std::string::npos, text.find("http://ok.example/"));
    // The angle brackets tie the short words to an element's whole text; a bare "ent" would also
    // match inside "content".
    for (const char* kept : {"js link", "mixed", ">ent<", ">tab<", "data link"})
      EXPECT_NE(std::string::npos, text.find(kept)) << kept;
  }
}

TEST_F(QxconvertUrlTest, AnLmbcsUrlGoesOutPercentEncodedInUtf8) {
  const std::string note = memo("urls/lmbcs_url.cd");
  for (const auto& [output, text] : outputs(note)) {
    SCOPED_TRACE(output);
    const std::vector<std::string> urls = urlAttributes(text);
    // The é of the URL is C3 A9 in UTF-8, so it must appear as %C3%A9.
    EXPECT_NE(urls.end(), std::find(urls.begin(), urls.end(),
                                    "https://www.pradny.com/2020/10/hcl-domino-s%C3%A9o-with-microsoft-teams.html"));
    for (const std::string& url : urls)
      for (const char c : url) EXPECT_LT((unsigned char)c, 0x80) << url;
  }
}

TEST_F(QxconvertUrlTest, AnImportedUrlComesBackWithItsCharacters) {
  const std::string note = imported("urls/import-link.html");
  // Stored as all text is, in LMBCS: not the file's UTF-8 bytes.
  EXPECT_EQ(std::string::npos, storedBody(note).find("caf\xC3\xA9"));
  for (const auto& [output, text] : outputs(note)) {
    SCOPED_TRACE(output);
    const std::vector<std::string> urls = urlAttributes(text);
    // %E2%82%AC is the euro sign, U+20AC, in UTF-8, so both the path and the query are covered.
    EXPECT_NE(urls.end(), std::find(urls.begin(), urls.end(), "http://example.com/caf%C3%A9?q=%E2%82%AC"))
        << ::testing::PrintToString(urls);
  }
}

TEST_F(QxconvertUrlTest, AnImportedImageAddressComesBackWithItsCharacters) {
  const std::string note = imported("urls/import-image-url.html");
  EXPECT_EQ(std::string::npos, storedBody(note).find("caf\xC3\xA9"));
  for (const auto& [output, text] : outputs(note)) {
    if (output == "epub") continue;  // a book holds no image from the network
    SCOPED_TRACE(output);
    const std::vector<std::string> urls = urlAttributes(text);
    // Host and path are encoded differently: the host name takes its ASCII (xn--) form, the path
    // is percent-encoded UTF-8.
    EXPECT_NE(urls.end(), std::find(urls.begin(), urls.end(), "http://xn--bcher-kva.example/caf%C3%A9.png"))
        << ::testing::PrintToString(urls);
  }
}

}  // namespace

}  // namespace tools_qxconvert_url_test
