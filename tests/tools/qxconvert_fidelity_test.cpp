/*
 * End-to-end tests that text comes out of `qxconvert` as it went in: the
 * text an HTML parser reads back from the HTML of `mime` (with and without
 * quoted-printable) and of `exporthtml` with a line length is the text of
 * the item, whatever script its long words are in and however a word is
 * split into runs; pass-through HTML with accented, Cyrillic and CJK text
 * reads the same in `html`, `mime` and `epub`, in a part whose bytes fit
 * its charset label; and a run whose face is in no font table gets no
 * empty font family.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/standin/nls.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_qxconvert_fidelity_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::readAll;
using qxtest::run;

std::string lmbcs(const std::string& utf8) {
  std::vector<char> out(utf8.size() * 3 + 16);
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), out.data(),
                             (WORD)out.size());
  return std::string(out.data(), n);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string normalised(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string w; in >> w;) out += (out.empty() ? "" : " ") + w;
  return out;
}

class QxconvertFidelityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-fidelity" / info->name());
    fs::create_directories(work_);
    db_ = std::string("qxconvert-fidelity-") + info->name() + ".nsf";
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
  }
  /* A memo with the records as its Body; its note id. */
  std::string putMemo(const std::vector<unsigned char>& body, const std::string& from = "CN=Alice Smith/O=Acme") {
    const fs::path file = work_ / "body.cd", description = work_ / "memo.txt";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(body.data()), (long)body.size());
    std::ofstream(description) << "Form text Memo\nSubject text x\nFrom text " << from << "\n"
                               << "SendTo text bob@example.org\nBody richtext-file " << file.string() << "\n";
    Outcome r = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    EXPECT_EQ(0, r.code) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  Outcome qx(const std::string& command, const std::string& note, const std::string& rest = "") {
    return run(work_, std::string(QXCONVERT_PROGRAM) + " " + command + " " + db_ + " " + note + rest);
  }
  /* What check_html.py reads as the document's text. */
  std::string parsedText(const std::string& html) {
    const fs::path file = work_ / "read.html";
    std::ofstream(file, std::ios::binary) << html;
    Outcome r = run(work_, std::string("python3 ") + quoted(CHECK_HTML_SCRIPT) + " " + quoted(file.string()));
    EXPECT_EQ(0, r.code) << r.err;
    const size_t at = r.out.find("\ntext ");
    return at == std::string::npos ? "" : r.out.substr(at + 6, r.out.find('\n', at + 1) - at - 6);
  }
  /* The message as Python's email package reads it: the HTML part decoded,
   * or a line "FAULT ..." for a part whose bytes do not fit its charset or
   * for a line longer than 998 bytes. */
  std::string htmlOfMessage(const std::string& message) {
    const fs::path file = work_ / "message.eml", script = work_ / "html_part.py";
    std::ofstream(file, std::ios::binary) << message;
    std::ofstream(script) << "import email, email.policy, sys\n"
                             "data = open(sys.argv[1], 'rb').read()\n"
                             "for line in data.split(b'\\n'):\n"
                             "    if len(line.rstrip(b'\\r')) > 998: print('FAULT line of', len(line))\n"
                             "m = email.message_from_bytes(data, policy=email.policy.strict)\n"
                             "for part in m.walk():\n"
                             "    if part.get_content_type() != 'text/html': continue\n"
                             "    raw = part.get_payload(decode=True)\n"
                             "    try: raw.decode(part.get_content_charset() or 'us-ascii')\n"
                             "    except UnicodeDecodeError as e: print('FAULT charset', e)\n"
                             "    sys.stdout.write(part.get_content())\n";
    Outcome r = run(work_, "python3 " + quoted(script.string()) + " " + quoted(file.string()));
    EXPECT_EQ(0, r.code) << r.err;
    return r.out;
  }
  fs::path work_;
  std::string db_;
};

/* ---- words the line wrapper must not split ---- */

struct Paragraph {
  std::vector<std::string> runs;  // UTF-8; every second run bold
};

std::vector<Paragraph> longWords() {
  const std::string cyrillic = "высокопроизводительные", greek = "αντιπροσωπευτικότητα";
  const std::string cjk = "富文本引擎把邮件正文转换成网页格式以后收件人应该看到完全相同的文字而不是被拆开的词语";
  std::vector<Paragraph> out;
  out.push_back({{"Достопримечательности Северо-Западного округа: " + repeat(cyrillic, 4) + " и конец"}});
  out.push_back({{"Καλημέρα κόσμε, " + repeat(greek, 5) + " τέλος"}});
  out.push_back({{repeat(cjk, 2)}});
  // One word of twelve runs, half of them bold: inline tags inside a word.
  Paragraph split;
  for (int i = 0; i < 6; ++i) {
    split.runs.push_back(i == 0 ? "Начало Наимено" : "Наимено");
    split.runs.push_back("вание");
  }
  split.runs.back() += " конец";
  out.push_back(split);
  return out;
}

std::vector<unsigned char> bodyOf(const std::vector<Paragraph>& paragraphs, std::string* text) {
  qxcdkit::RecordBuilder b;
  for (const Paragraph& p : paragraphs) {
    b.paragraph();
    std::string whole;
    for (size_t i = 0; i < p.runs.size(); ++i) {
      qxcdkit::Font font;
      if (i % 2 == 1) font.attrib = 0x01;
      b.text(lmbcs(p.runs[i]), font);
      whole += p.runs[i];
    }
    *text += (text->empty() ? "" : " ") + whole;
  }
  return b.bytes();
}

struct WrapRoute {
  const char* label;
  const char* command;
  const char* properties;
};

class WrapTest : public QxconvertFidelityTest, public ::testing::WithParamInterface<WrapRoute> {};

TEST_P(WrapTest, TheTextReadBackIsTheTextOfTheItem) {
  std::string text;
  const std::string note = putMemo(bodyOf(longWords(), &text));
  const WrapRoute& c = GetParam();
  std::string html;
  if (std::string(c.command) == "mime") {
    Outcome r = qx("mime", note, std::string(" ") + quoted(c.properties));
    ASSERT_EQ(0, r.code) << r.err;
    html = htmlOfMessage(r.out);
  } else {
    const fs::path out = work_ / "out.html";
    Outcome r = qx("exporthtml", note, " " + quoted(out.string()) + " " + quoted(c.properties));
    ASSERT_EQ(0, r.code) << r.err;
    html = readAll(out);
    // Every line ends where the line length asks, unless a word goes on.
    EXPECT_NE(std::string::npos, html.find('\n')) << "the export is wrapped";
  }
  EXPECT_EQ(std::string::npos, html.find("FAULT")) << html.substr(0, html.find('\n', html.find("FAULT")));
  EXPECT_EQ(normalised(text), parsedText(html)) << html;
}

INSTANTIATE_TEST_SUITE_P(Routes, WrapTest,
                         ::testing::Values(WrapRoute{"MimeUsAscii", "mime", ""},
                                           WrapRoute{"MimeQuotedPrintable", "mime", "charset=UTF-8"},
                                           WrapRoute{"ExportHtml76", "exporthtml", "MaxLineLength=76"},
                                           WrapRoute{"ExportHtmlCRLF", "exporthtml", "AddNewlines=CRLF"},
                                           WrapRoute{"ExportHtmlNewlines", "exporthtml", "AddNewlines=Yes"},
                                           WrapRoute{"ExportHtmlNL", "exporthtml", "AddNewlines=NL"},
                                           WrapRoute{"MimeNewlines", "mime", "AddNewlines=Yes"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(QxconvertFidelityTest, TheReproducingItemKeepsItsWordsWhole) {
  const std::string note = putMemo(qxtest::readFixture("cd/wrap-nonlatin.cd"));
  Outcome r = qx("mime", note);
  ASSERT_EQ(0, r.code) << r.err;
  const std::string text = parsedText(htmlOfMessage(r.out));
  EXPECT_NE(std::string::npos, text.find("высокопроизводительные")) << text;
  EXPECT_NE(std::string::npos, text.find("электрификационные")) << text;
}

/* ---- the HTML part's transfer encoding ---- */

/* Whatever transfer encoding the HTML part's header names - given by the
 * charset alone, asked for by name, or base64 (a name the writer does not
 * know is not used) - its bytes are in it: the part passes the message
 * checker, its bytes are ASCII, and decoded it holds the text (a "=41" in
 * it would turn into "A" were the body labelled quoted-printable but left
 * as it is). */
TEST_F(QxconvertFidelityTest, TheHtmlPartIsInTheEncodingItsHeaderNames) {
  const std::string words = "Price = 5 =41 € Straße Наименование";
  std::string text;
  // An internet address: the message checker judges the headers too.
  const std::string note = putMemo(bodyOf({{{words}}}, &text), "alice@acme.example");
  const fs::path script = work_ / "encoding.py";
  std::ofstream(script) << "import email, email.policy, sys\n"
                           "for path in sys.argv[1:]:\n"
                           "    m = email.message_from_binary_file(open(path, 'rb'), policy=email.policy.strict)\n"
                           "    p = [x for x in m.walk() if x.get_content_type() == 'text/html'][0]\n"
                           "    raw = p.get_payload(decode=False)\n"
                           "    print(p['Content-Transfer-Encoding'], all(ord(c) < 128 for c in raw))\n";
  const struct {
    const char* properties;
    const char* encoding;
  } cases[] = {{"charset=UTF-8", "quoted-printable"},
               {"QuotedPrintable=Yes charset=UTF-8", "quoted-printable"},
               {"ContentTransferEncoding=base64 charset=UTF-8", "base64"},
               {"ContentTransferEncoding=x-unknown charset=UTF-8", "quoted-printable"}};
  std::string messages, labels;
  for (const auto& c : cases) {
    Outcome r = qx("mime", note, " " + quoted(c.properties));
    ASSERT_EQ(0, r.code) << r.err;
    const fs::path message = work_ / (std::to_string(labels.size()) + ".eml");
    std::ofstream(message, std::ios::binary) << r.out;
    messages += " " + quoted(message.string());
    labels += std::string(c.encoding) + " True\n";
    const std::string html = htmlOfMessage(r.out);
    EXPECT_EQ(std::string::npos, html.find("FAULT")) << c.properties << ": " << html;
    EXPECT_EQ(normalised(text), parsedText(html)) << c.properties << ": " << html;
  }
  Outcome check = run(work_, std::string("python3 ") + quoted(CHECK_MESSAGE_SCRIPT) + messages);
  EXPECT_EQ(0, check.code) << check.err;
  Outcome label = run(work_, "python3 " + quoted(script.string()) + messages);
  EXPECT_EQ(labels, label.out + label.err);
}

/* ---- pass-through HTML ---- */

/* The fixture's records with the pass-through text replaced. */
std::vector<unsigned char> passThrough(const std::string& utf8) {
  const std::vector<unsigned char> fixture = qxtest::readFixture("cd/passthru-accents.cd");
  // CDPARAGRAPH, CDTEXT, CDPARAGRAPH, CDHTMLBEGIN: 54 bytes; CDHTMLEND: the last 8.
  std::vector<unsigned char> out(fixture.begin(), fixture.begin() + 54);
  qxcdkit::RecordBuilder run;
  run.text(lmbcs(utf8));
  out.insert(out.end(), run.bytes().begin(), run.bytes().end());
  out.insert(out.end(), fixture.end() - 8, fixture.end());
  return out;
}

struct PassCase {
  const char* label;
  const char* text;  // inside <b>
};

class PassThroughTest : public QxconvertFidelityTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassThroughTest, ReadsTheSameInHtmlMimeAndEpub) {
  const std::string inner = GetParam().text;
  const std::string note = putMemo(passThrough("<b>Pass-through: " + inner + "</b>"));
  const std::string normal = "Normal text: Pequeño Área Después", expected = "Pass-through: " + inner;
  auto holds = [&](const std::string& text) {
    return text.find(normal) != std::string::npos && text.find(expected) != std::string::npos;
  };

  Outcome html = qx("html", note);
  ASSERT_EQ(0, html.code) << html.err;
  for (unsigned char c : html.out) ASSERT_LT(c, 0x80) << "every character as a reference: " << html.out;
  EXPECT_TRUE(holds(parsedText(html.out))) << html.out;

  for (const char* properties : {"", "charset=UTF-8"}) {
    Outcome mime = qx("mime", note, std::string(" ") + quoted(properties));
    ASSERT_EQ(0, mime.code) << mime.err;
    const std::string part = htmlOfMessage(mime.out);
    EXPECT_EQ(std::string::npos, part.find("FAULT")) << properties << ": " << part;
    EXPECT_TRUE(holds(parsedText(part))) << properties << ": " << part;
  }

  const fs::path book = work_ / "book.epub";
  Outcome epub = qx("epub", note, " " + quoted(book.string()));
  ASSERT_EQ(0, epub.code) << epub.err;
  Outcome chapter = run(work_, "unzip -p " + quoted(book.string()) + " '*.html'");
  ASSERT_EQ(0, chapter.code) << chapter.err;
  EXPECT_TRUE(holds(parsedText(chapter.out))) << chapter.out;
}

INSTANTIATE_TEST_SUITE_P(Scripts, PassThroughTest,
                         ::testing::Values(PassCase{"Accented", "Pequeño Área DESPUÉS"},
                                           PassCase{"Cyrillic", "Наименование товара"},
                                           PassCase{"CJK", "富文本引擎 日本語のテキスト"}),
                         [](const auto& info) { return std::string(info.param.label); });

/* ---- a face in no font table ---- */

TEST_F(QxconvertFidelityTest, AFaceInNoFontTableGetsNoFontFamily) {
  const std::string note = putMemo(qxtest::readFixture("cd/unknown-face.cd"));
  Outcome html = qx("html", note);
  ASSERT_EQ(0, html.code) << html.err;
  EXPECT_EQ(std::string::npos, html.out.find("font-family: ;")) << html.out;
  EXPECT_NE(std::string::npos, html.out.find("font-family: sans-serif; ")) << "a known face keeps its family";
  EXPECT_NE(std::string::npos, html.out.find("Face 5 is not in any font table of this note.")) << html.out;

  const fs::path book = work_ / "book.epub";
  Outcome epub = qx("epub", note, " " + quoted(book.string()));
  ASSERT_EQ(0, epub.code) << epub.err;
  Outcome chapter = run(work_, "unzip -p " + quoted(book.string()) + " '*.html'");
  ASSERT_EQ(0, chapter.code) << chapter.err;
  EXPECT_EQ(std::string::npos, chapter.out.find("font-family: ;")) << chapter.out;
  EXPECT_EQ(std::string::npos, chapter.out.find("font-family:;")) << chapter.out;
}

}  // namespace

}  // namespace tools_qxconvert_fidelity_test
