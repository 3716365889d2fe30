/*
 * `qxconvert mbox` and `qxconvert richtext`, and `mime` and `html` of a
 * note whose Body is MIME: every message of a mailbox becomes a note of its
 * own; written back out with `mime` each reads (strict policy) as it was
 * sent; turned into rich text a plain-text message keeps its lines as
 * paragraphs and its attachments.
 */
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mime/mime_import.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_qxconvert_mbox_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::runProgram;

class QxconvertMboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-mbox" / name);
    fs::remove_all(work_);
    fs::create_directories(work_);
    db_ = "qxconvert-mbox-" + name + ".nsf";
    ASSERT_EQ(0, runProgram(work_, QXDB_PROGRAM, {"create", db_}).code);
  }
  void TearDown() override { fs::remove_all(work_); }
  /* The note ids printed by mbox, one per line. */
  std::vector<std::string> readMailbox(const std::string& file) {
    Outcome r = runProgram(work_, QXCONVERT_PROGRAM, {"mbox", db_, file});
    EXPECT_EQ(0, r.code) << r.err;
    std::vector<std::string> ids;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) ids.push_back(line);
    return ids;
  }
  Outcome convert(const std::vector<std::string>& args) { return runProgram(work_, QXCONVERT_PROGRAM, args); }
  /* A message of tests/fixtures/mail-readback read as a one-message
   * mailbox; its note id. */
  std::string readMessage(const std::string& name) {
    const std::string text = qxtest::readAll(qxtest::fixturePath("mail-readback/" + name));
    std::string box;
    if (text.compare(0, 5, "From ") == 0) {
      box = text;  // a mailbox already
    } else {
      box = "From sender@example.com Mon Jan  1 00:00:00 2024\n";
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) box += (line.compare(0, 5, "From ") == 0 ? ">" : "") + line + "\n";
      box += "\n";
    }
    std::ofstream(work_ / (name + ".mbox"), std::ios::binary) << box;
    const std::vector<std::string> ids = readMailbox((work_ / (name + ".mbox")).string());
    EXPECT_EQ(1u, ids.size()) << name;
    return ids.empty() ? std::string() : ids[0];
  }
  fs::path work_;
  std::string db_;
};

TEST_F(QxconvertMboxTest, EveryMessageBecomesANoteAndTheLatinOneTextIsItsBody) {
  const std::vector<std::string> ids = readMailbox(qxtest::fixturePath("mbox/mailbox-three.mbox"));
  ASSERT_EQ(3u, ids.size());
  // html of a MIME body: its HTML part, else its text, as UTF-8.
  Outcome first = convert({"html", db_, ids[0]});
  EXPECT_EQ(0, first.code) << first.err;
  EXPECT_NE(std::string::npos, first.out.find("MANGO11")) << first.out;
  Outcome latin = convert({"html", db_, ids[2]});
  EXPECT_EQ(0, latin.code) << latin.err;
  EXPECT_NE(std::string::npos, latin.out.find("Grüße aus Köln")) << latin.out;
  // mime of a MIME body writes the stored message.
  Outcome mime = convert({"mime", db_, ids[2]});
  EXPECT_EQ(0, mime.code) << mime.err;
  EXPECT_NE(std::string::npos, mime.out.find("Gr=FC=DFe aus K=F6ln")) << mime.out;
  EXPECT_NE(std::string::npos, mime.out.find("Date: Mon, 14 Dec 2026 11:00:00 +0100")) << mime.out;

  Outcome single = runProgram(work_, QXCONVERT_PROGRAM, {"mbox", db_, qxtest::fixturePath("mbox/mailbox-single-plain.mbox")});
  ASSERT_EQ(0, single.code) << single.err;
  const std::string id = single.out.substr(0, single.out.find('\n'));
  Outcome text = convert({"html", db_, id});
  EXPECT_NE(std::string::npos, text.out.find("LASTMARKER")) << text.out;
}

/* An HTML part whose script or style text holds "<!--" never closed keeps
 * its body when it is turned into rich text. */
TEST_F(QxconvertMboxTest, AnUnclosedCommentInAPartsScriptOrStyleKeepsItsBody) {
  const char* heads[] = {"<script>var u = \"a<!--b\";</script>", "<style><!-- p{color:red} </style>"};
  std::string box;
  for (const char* head : heads)
    box += std::string("From a@example.org Mon Jan  1 00:00:00 2024\nFrom: a@example.org\nTo: b@example.org\n") +
           "Subject: s\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n<html><head>" + head +
           "</head><body><p>Body words stay</p></body></html>\n\n";
  std::ofstream(work_ / "comments.mbox", std::ios::binary) << box;
  const std::vector<std::string> ids = readMailbox((work_ / "comments.mbox").string());
  ASSERT_EQ(2u, ids.size());
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    Outcome rich = convert({"richtext", db_, id});
    ASSERT_EQ(0, rich.code) << rich.err;
    Outcome html = convert({"html", db_, id});
    ASSERT_EQ(0, html.code) << html.err;
    EXPECT_NE(std::string::npos, html.out.find("Body words stay")) << html.out;
  }
}

TEST_F(QxconvertMboxTest, RichTextOfAPlainMessageKeepsItsLinesAndItsAttachments) {
  const std::vector<std::string> ids = readMailbox(qxtest::fixturePath("mbox/mailbox-three.mbox"));
  ASSERT_EQ(3u, ids.size());
  for (const std::string& id : ids) {
    Outcome r = convert({"richtext", db_, id});
    EXPECT_EQ(0, r.code) << r.err;
  }
  Outcome html = convert({"html", db_, ids[1]});
  ASSERT_EQ(0, html.code) << html.err;
  EXPECT_EQ(std::string::npos, html.out.find("&lt;br")) << html.out;
  EXPECT_EQ(std::string::npos, html.out.find("<br />")) << html.out;
  Outcome show = runProgram(work_, QXDB_PROGRAM, {"show", db_, ids[1]});
  EXPECT_NE(std::string::npos, show.out.find("data.bin")) << show.out;
  EXPECT_NE(std::string::npos, show.out.find("notes.txt")) << show.out;
  // The Latin-1 text is translated once.
  Outcome latin = convert({"html", db_, ids[2]});
  EXPECT_NE(std::string::npos, latin.out.find("Gr")) << latin.out;
  EXPECT_EQ(std::string::npos, latin.out.find("&lt;br")) << latin.out;
  EXPECT_EQ(std::string::npos, latin.out.find("\xC3\x83")) << latin.out;  // UTF-8 read as Latin-1
  Outcome plain = convert({"richtext", db_, ids[1]});
  EXPECT_EQ(1, plain.code) << "a rich-text body is not MIME";
}

TEST_F(QxconvertMboxTest, AGeneratedMailboxComesBackMessageByMessage) {
  const fs::path source = work_ / "generated.mbox";
  Outcome made = runProgram(work_, "python3", {CHECK_MBOX_SCRIPT, "generate", source.string()});
  ASSERT_EQ(0, made.code) << made.err;
  std::vector<std::string> ids = readMailbox(source.string());
  ASSERT_EQ(24u, ids.size());
  std::vector<std::string> args = {CHECK_MBOX_SCRIPT, "compare", source.string()};
  for (size_t i = 0; i < ids.size(); ++i) {
    Outcome r = convert({"mime", db_, ids[i]});
    EXPECT_EQ(0, r.code) << r.err;
    const fs::path out = work_ / ("back" + std::to_string(i) + ".eml");
    std::ofstream(out, std::ios::binary) << r.out;
    args.push_back(out.string());
  }
  Outcome check = runProgram(work_, "python3", args);
  EXPECT_EQ(0, check.code) << check.out << check.err;

  const fs::path three = qxtest::fixturePath("mbox/mailbox-three.mbox");
  std::vector<std::string> back = readMailbox(three.string());
  ASSERT_EQ(3u, back.size());
  std::vector<std::string> compare = {CHECK_MBOX_SCRIPT, "compare", three.string()};
  for (size_t i = 0; i < back.size(); ++i) {
    Outcome r = convert({"mime", db_, back[i]});
    EXPECT_EQ(0, r.code) << r.err;
    const fs::path out = work_ / ("three" + std::to_string(i) + ".eml");
    std::ofstream(out, std::ios::binary) << r.out;
    compare.push_back(out.string());
  }
  Outcome checkThree = runProgram(work_, "python3", compare);
  EXPECT_EQ(0, checkThree.code) << checkThree.out << checkThree.err;
}

/* exporthtml of a MIME note: an HTML part of any size is written whole, and
 * the image it refers to by cid: is written beside the page, which names it. */
TEST_F(QxconvertMboxTest, ExportHtmlOfAMimeNoteWritesTheWholePartAndItsImagesBesideIt) {
  for (const int paragraphs : {100, 1300, 2000}) {  // about 5, 50 and 80 KB of HTML
    SCOPED_TRACE(paragraphs);
    const fs::path box = work_ / ("page" + std::to_string(paragraphs) + ".mbox");
    std::string html = "<html><body>";
    for (int i = 0; i < paragraphs; ++i) html += "<p>Paragraph " + std::to_string(i) + " of the page</p>\n";
    html += "<p>LAST PARAGRAPH</p><img src=\"cid:pic@x\" alt=\"picture\"></body></html>\n";
    std::string png = "\x89PNG\r\n\x1a\n";
    for (int i = 0; i < 5000; ++i) png += (char)(i * 7 + i / 11);
    std::ofstream(work_ / "pic.bin", std::ios::binary) << png;
    std::ofstream(work_ / "page.html", std::ios::binary) << html;
    std::ofstream(work_ / "make.py") << "import mailbox, sys\n"
                                        "from email.message import EmailMessage\n"
                                        "m = EmailMessage()\n"
                                        "m['From'] = 'a@example.org'; m['To'] = 'b@example.org'; m['Subject'] = 'page'\n"
                                        "m.set_content('text')\n"
                                        "m.add_alternative(open(sys.argv[2]).read(), subtype='html')\n"
                                        "m.get_payload()[1].add_related(open(sys.argv[3], 'rb').read(), 'image', 'png', cid='<pic@x>')\n"
                                        "b = mailbox.mbox(sys.argv[1]); b.add(m); b.flush(); b.close()\n";
    ASSERT_EQ(0, runProgram(work_, "python3", {(work_ / "make.py").string(), box.string(), (work_ / "page.html").string(),
                                               (work_ / "pic.bin").string()})
                     .code);
    const std::vector<std::string> ids = readMailbox(box.string());
    ASSERT_EQ(1u, ids.size());
    const fs::path page = work_ / ("out" + std::to_string(paragraphs)) / "page.htm";
    fs::create_directories(page.parent_path());
    Outcome r = convert({"exporthtml", db_, ids[0], page.string()});
    ASSERT_EQ(0, r.code) << r.err;
    const std::string written = qxtest::readAll(page);
    EXPECT_NE(std::string::npos, written.find("Paragraph " + std::to_string(paragraphs - 1) + " of the page"));
    EXPECT_NE(std::string::npos, written.find("LAST PARAGRAPH"));
    EXPECT_EQ(std::string::npos, written.find("cid:")) << written.substr(written.size() > 400 ? written.size() - 400 : 0);
    const size_t src = written.find("src=\"page_files/");
    ASSERT_NE(std::string::npos, src) << written.substr(written.size() > 400 ? written.size() - 400 : 0);
    const std::string name = written.substr(src + 5, written.find('"', src + 5) - src - 5);
    EXPECT_TRUE(qxtest::readAll(page.parent_path() / name) == png) << name;
    // The file ends in its kind's extension, the page declares the set it is
    // written in, and the memo header names the sender of the received mail.
    EXPECT_TRUE(name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".png") == 0) << name;
    const size_t body = written.find("<body");
    const size_t charset = written.find("charset=utf-8");
    EXPECT_TRUE(charset != std::string::npos && charset < body) << written.substr(0, 400);
    EXPECT_EQ(std::string::npos, written.find("Not retrieved"));
    EXPECT_NE(std::string::npos, written.find("a@example.org"));
  }
}

/* HTML parts in ISO-8859-1 and windows-1251: html, exporthtml and the
 * rich text made of them hold the text once translated. */
TEST_F(QxconvertMboxTest, EachHtmlPartIsTranslatedOnceFromItsOwnCharacterSet) {
  const fs::path box = work_ / "sets.mbox";
  std::ofstream(work_ / "make.py") << "import mailbox, sys\n"
                                      "from email.message import EmailMessage\n"
                                      "b = mailbox.mbox(sys.argv[1])\n"
                                      "for cs, text in (('iso-8859-1', 'Grüße aus Köln'), ('windows-1251', 'Привет из Москвы')):\n"
                                      "    m = EmailMessage(); m['From'] = 'a@example.org'; m['To'] = 'b@example.org'\n"
                                      "    m['Subject'] = cs\n"
                                      "    m.set_content('plain ' + text, charset=cs)\n"
                                      "    m.add_alternative('<html><body><p>HTML ' + text + '</p></body></html>', subtype='html', charset=cs)\n"
                                      "    b.add(m)\n"
                                      "b.flush(); b.close()\n";
  ASSERT_EQ(0, runProgram(work_, "python3", {(work_ / "make.py").string(), box.string()}).code);
  const std::vector<std::string> ids = readMailbox(box.string());
  ASSERT_EQ(2u, ids.size());
  const struct {
    const char* utf8;
    const char* referenced;  // as the renderer writes it for the rich text
  } texts[] = {{"HTML Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", "HTML Gr&uuml;&szlig;e aus K&ouml;ln"},
               {"HTML \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xB8\xD0\xB7 "
                "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD1\x8B",
                "HTML &#1055;&#1088;&#1080;&#1074;&#1077;&#1090; &#1080;&#1079; "
                "&#1052;&#1086;&#1089;&#1082;&#1074;&#1099;"}};
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(texts[i].utf8);
    Outcome html = convert({"html", db_, ids[i]});
    EXPECT_NE(std::string::npos, html.out.find(texts[i].utf8)) << html.out;
    const fs::path page = work_ / ("page" + std::to_string(i)) / "p.htm";
    fs::create_directories(page.parent_path());
    ASSERT_EQ(0, convert({"exporthtml", db_, ids[i], page.string()}).code);
    const std::string written = qxtest::readAll(page);
    EXPECT_NE(std::string::npos, written.find(texts[i].utf8)) << written;
    ASSERT_EQ(0, convert({"richtext", db_, ids[i]}).code);
    Outcome rich = convert({"html", db_, ids[i]});
    EXPECT_NE(std::string::npos, rich.out.find(texts[i].referenced)) << rich.out;
  }
}

/* A received plain-text mail is text in every page made of it: an address
 * in angle brackets and an ampersand read as written, markup never runs. */
TEST_F(QxconvertMboxTest, APlainTextMailIsEscapedInEveryPage) {
  const std::string brackets = readMessage("r27_plain_brackets.txt");
  const std::string script = readMessage("r28_plain_script.txt");
  for (const std::string& id : {brackets, script}) {
    Outcome html = convert({"html", db_, id});
    ASSERT_EQ(0, html.code) << html.err;
    const fs::path page = work_ / ("page" + id) / "p.htm";
    fs::create_directories(page.parent_path());
    Outcome exported = convert({"exporthtml", db_, id, page.string()});
    ASSERT_EQ(0, exported.code) << exported.err;
    for (const std::string& text : {html.out, qxtest::readAll(page)}) {
      EXPECT_EQ(std::string::npos, text.find("<script")) << text;
      EXPECT_EQ(std::string::npos, text.find("<img src=x")) << text;
      EXPECT_EQ(std::string::npos, text.find("<joe@")) << text;
      EXPECT_EQ(std::string::npos, text.find("<b>stay")) << text;
      if (id == brackets) {
        EXPECT_NE(std::string::npos, text.find("&lt;joe@example.com&gt;")) << text;
        EXPECT_NE(std::string::npos, text.find("&amp;amp; keep")) << text;
      } else {
        EXPECT_NE(std::string::npos, text.find("&lt;script&gt;alert(1)&lt;/script&gt;")) << text;
      }
    }
  }
}

/* Files named only by RFC 2231 parameters (extended, continued) or by an
 * encoded word are kept under their names, and the message's own text
 * stays its body. */
TEST_F(QxconvertMboxTest, AttachmentsNamedInEveryFormAreKeptUnderTheirNames) {
  const std::string continued = readMessage("r19_rfc2231_continuation.txt");
  const std::string extended = readMessage("rfc2231-filename.mbox");
  std::ofstream(work_ / "encoded.txt", std::ios::binary)
      << "From: a@example.com\nTo: b@example.com\nSubject: encoded name\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nsee file\n--b\n"
         "Content-Type: application/octet-stream\n"
         "Content-Disposition: attachment; filename=\"=?UTF-8?B?SsO2cmcucGRm?=\"\n\nbytes\n--b--\n";
  std::ofstream(work_ / "wrap.py") << "import sys\n"
                                     "t = open(sys.argv[1]).read()\n"
                                     "open(sys.argv[2], 'w').write('From x@y Mon Jan  1 00:00:00 2024\\n' + t + '\\n')\n";
  ASSERT_EQ(0, runProgram(work_, "python3", {(work_ / "wrap.py").string(), (work_ / "encoded.txt").string(),
                                             (work_ / "encoded.mbox").string()})
                   .code);
  const std::vector<std::string> encodedIds = readMailbox((work_ / "encoded.mbox").string());
  ASSERT_EQ(1u, encodedIds.size());
  const struct {
    std::string id;
    const char* file;
    const char* text;
  } cases[] = {{continued, "Annual report 2023 final version.pdf", "Long name attached."},
               {extended, "report.txt", "See the attached report."},
               {encodedIds[0], "J\xC3\xB6rg.pdf", "see file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Outcome r = convert({"richtext", db_, c.id});
    ASSERT_EQ(0, r.code) << r.err;
    Outcome show = runProgram(work_, QXDB_PROGRAM, {"show", db_, c.id});
    EXPECT_NE(std::string::npos, show.out.find(std::string("attachment \"") + c.file + "\"")) << show.out;
    Outcome html = convert({"html", db_, c.id});
    EXPECT_NE(std::string::npos, html.out.find(c.text)) << html.out;
  }
}

/* Made rich text, a message keeps every part a mail reader shows: the text
 * it renders, and every other part as a file under its own name or one
 * made from its type; a file the sender attached is never the body, and
 * two files of one name are both kept. */
TEST_F(QxconvertMboxTest, RichTextKeepsEveryPartAReaderShows) {
  const struct {
    const char* message;
    const char* shown;     // a word of the rendered text
    const char* notShown;  // a word that belongs to a kept part, not the text ("" for none)
    std::vector<std::string> files;
  } cases[] = {
      {"r2_emptypart.txt", "important", "", {}},
      {"r3_twotext.txt", "alpha", "omega", {"part2.txt"}},
      {"r4_csv.txt", "figures", "jan,100", {"figures.csv"}},
      {"r7_textnosub.txt", "Readable", "", {}},
      {"r8_html_only_body_text.txt", "Cover", "zebra", {"message.eml"}},
      {"r9_outlook_invite.txt", "Room", "VEVENT", {"invite.ics"}},
      {"r11_html_attachment.txt", "walrus", "penguin", {"report.html"}},
      {"r12_same_name.txt", "scanner", "", {"scan.pdf", "scan-2.pdf"}},
      {"r14_apple_interleaved.txt", "walrus", "penguin", {"contract.pdf", "part4.html"}},
      {"r21a_attach.txt", "One file", "", {"budget.xls"}},
      {"r21b_attach.txt", "One file", "", {"part2.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string id = readMessage(c.message);
    Outcome r = convert({"richtext", db_, id});
    ASSERT_EQ(0, r.code) << r.err;
    Outcome html = convert({"html", db_, id});
    ASSERT_EQ(0, html.code) << html.err;
    EXPECT_NE(std::string::npos, html.out.find(c.shown)) << html.out;
    if (c.notShown[0] != '\0') EXPECT_EQ(std::string::npos, html.out.find(c.notShown)) << html.out;
    Outcome show = runProgram(work_, QXDB_PROGRAM, {"show", db_, id});
    size_t files = 0;
    for (size_t at = show.out.find("    attachment \""); at != std::string::npos;
         at = show.out.find("    attachment \"", at + 1))
      ++files;
    EXPECT_EQ(c.files.size(), files) << show.out;
    for (const std::string& file : c.files)
      EXPECT_NE(std::string::npos, show.out.find("attachment \"" + file + "\"")) << show.out;
  }
}

/* A text file keeps its bytes and line ends as the message holds them
 * (without the line break that belongs to the next boundary), in every
 * transfer encoding; an attached message leaves again as a message. */
TEST_F(QxconvertMboxTest, KeptTextFilesKeepTheirBytes) {
  const std::string csv = qxtest::readAll(qxtest::fixturePath("mail-readback/r4_csv.txt"));
  std::string crlf;
  for (const char c : csv) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string head = "From x@y Mon Jan  1 00:00:00 2024\nFrom: a@example.com\nTo: b@example.com\n"
                           "Subject: t\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                           "--b\nContent-Type: text/plain\n\nsee file\n--b\n";
  const struct {
    const char* label;
    std::string box;
    const char* file;
    std::string bytes;
  } cases[] = {
      {"lf", "From x@y Mon Jan  1 00:00:00 2024\n" + csv + "\n", "figures.csv", "month,amount\njan,100\nfeb,200\n"},
      {"crlf", "From x@y Mon Jan  1 00:00:00 2024\r\n" + crlf + "\r\n", "figures.csv",
       "month,amount\r\njan,100\r\nfeb,200\r\n"},
      {"qp", head + "Content-Type: text/plain; name=\"q.txt\"\nContent-Transfer-Encoding: quoted-printable\n\n"
                    "a=3Db\nsoft=\nly\n--b--\n\n",
       "q.txt", "a=b\nsoftly"},
      {"no end", head + "Content-Type: text/plain; name=\"n.txt\"\n\nlast line\n--b--\n\n", "n.txt", "last line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path box = work_ / (std::string(c.label) + ".mbox");
    std::ofstream(box, std::ios::binary) << c.box;
    const std::vector<std::string> ids = readMailbox(box.string());
    ASSERT_EQ(1u, ids.size());
    Outcome r = convert({"richtext", db_, ids[0]});
    ASSERT_EQ(0, r.code) << r.err;
    const fs::path out = work_ / (std::string(c.label) + ".out");
    Outcome extracted = runProgram(work_, QXDB_PROGRAM, {"extract", db_, ids[0], c.file, out.string()});
    ASSERT_EQ(0, extracted.code) << extracted.err;
    EXPECT_EQ(c.bytes, qxtest::readAll(out));
  }
  const std::string forwarded = readMessage("r8_html_only_body_text.txt");
  ASSERT_EQ(0, convert({"richtext", db_, forwarded}).code);
  Outcome mime = convert({"mime", db_, forwarded});
  ASSERT_EQ(0, mime.code) << mime.err;
  EXPECT_NE(std::string::npos, mime.out.find("Content-Type: message/rfc822; name=\"message.eml\"")) << mime.out;
}

/* Python's email package as the reader of a message: the decoded bytes of
 * each part that names a file into a file of that name in the folder. The
 * message is a one-message mailbox ("mbox") or a message alone ("eml"). */
constexpr const char* kDecodeAttachments = R"(
import email, email.policy, os, sys
raw = open(sys.argv[1], 'rb').read()
if sys.argv[3] == 'mbox':
    raw = raw.split(b'\n', 1)[1]
message = email.message_from_bytes(raw, policy=email.policy.default)
for part in message.walk():
    if not part.is_multipart() and part.get_filename():
        open(os.path.join(sys.argv[2], part.get_filename()), 'wb').write(part.get_payload(decode=True))
)";

/* Text files around the size a part item holds (larger ones are held in
 * objects of the note while it is MIME), 7bit and quoted-printable, with
 * and without a last line break, in LF and CR LF mailboxes: `richtext`
 * keeps each with the bytes Python's email package decodes, which are the
 * bytes sent; the line break before the next boundary is no part of a
 * file. The `mime` road of the note as read gives them back the same (in
 * the LF line ends of its file). */
TEST_F(QxconvertMboxTest, LargeTextFilesKeepTheirBytes) {
  struct textFile {
    std::string name, sent, encoded;
  };
  /* A file whose body in the mailbox (line ends nl, the boundary's line
   * break included) has about size bytes. */
  auto makeFile = [](const std::string& name, size_t size, bool qp, bool lastBreak, const std::string& nl) {
    textFile f{name, "", ""};
    for (int i = 0; f.encoded.size() + 80 < size; ++i) {
      const std::string n = std::to_string(i);
      f.sent += "line " + n + ": total=" + n + " of the figures" + nl;
      f.encoded += "line " + n + ": total" + (qp ? "=3D" : "=") + n + " of the figures" + nl;
    }
    if (!lastBreak) {
      f.sent.resize(f.sent.size() - nl.size());
      f.encoded.resize(f.encoded.size() - nl.size());
    }
    return f;
  };
  const size_t room = QX_MIME_IMPORT_BODY_ROOM;
  for (const std::string nl : {"\n", "\r\n"}) {
    const std::string label = nl == "\n" ? "lf" : "crlf";
    SCOPED_TRACE(label);
    std::vector<textFile> files;
    for (const bool qp : {false, true})
      for (const size_t size : {room - 100, room + 100})
        for (const bool lastBreak : {false, true})
          files.push_back(makeFile(std::string(qp ? "qp" : "7bit") + (size < room ? "-under" : "-over") +
                                       (lastBreak ? "-end" : "-open") + ".txt",
                                   size, qp, lastBreak, nl));
    std::string box = "From x@y Mon Jan  1 00:00:00 2024" + nl + "From: a@example.com" + nl + "To: b@example.com" +
                      nl + "Subject: large files" + nl + "MIME-Version: 1.0" + nl +
                      "Content-Type: multipart/mixed; boundary=\"b\"" + nl + nl + "--b" + nl +
                      "Content-Type: text/plain" + nl + nl + "see the files" + nl;
    for (const textFile& f : files)
      box += "--b" + nl + "Content-Type: text/plain; charset=us-ascii" + nl +
             "Content-Disposition: attachment; filename=\"" + f.name + "\"" + nl +
             "Content-Transfer-Encoding: " + (f.name.compare(0, 2, "qp") == 0 ? "quoted-printable" : "7bit") + nl +
             nl + f.encoded + nl;
    box += "--b--" + nl + nl;
    const fs::path mailbox = work_ / (label + ".mbox");
    std::ofstream(mailbox, std::ios::binary) << box;
    const fs::path python = work_ / (label + "-python");
    fs::create_directories(python);
    Outcome read = runProgram(work_, "python3", {"-c", kDecodeAttachments, mailbox.string(), python.string(), "mbox"});
    ASSERT_EQ(0, read.code) << read.err;

    const std::vector<std::string> ids = readMailbox(mailbox.string());
    ASSERT_EQ(1u, ids.size());
    // The files over the size are held in objects.
    const std::string shown = runProgram(work_, QXDB_PROGRAM, {"show", db_, ids[0]}).out;
    size_t held = 0;
    for (size_t at = shown.find("attachment \"$MIME_PART_"); at != std::string::npos;
         at = shown.find("attachment \"$MIME_PART_", at + 1))
      ++held;
    EXPECT_EQ(4u, held);
    // The mime road of the note as read.
    Outcome mime = convert({"mime", db_, ids[0]});
    ASSERT_EQ(0, mime.code) << mime.err;
    const fs::path written = work_ / (label + ".eml");
    std::ofstream(written, std::ios::binary) << mime.out;
    const fs::path resent = work_ / (label + "-mime");
    fs::create_directories(resent);
    read = runProgram(work_, "python3", {"-c", kDecodeAttachments, written.string(), resent.string(), "eml"});
    ASSERT_EQ(0, read.code) << read.err;

    Outcome r = convert({"richtext", db_, ids[0]});
    ASSERT_EQ(0, r.code) << r.err;
    for (const textFile& f : files) {
      SCOPED_TRACE(f.name);
      const std::string decoded = qxtest::readAll(python / f.name);
      EXPECT_TRUE(f.sent == decoded) << "Python reads " << decoded.size() << " bytes of " << f.sent.size();
      // The mime road writes its file with LF line ends.
      std::string lf = decoded;
      lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
      EXPECT_TRUE(lf == qxtest::readAll(resent / f.name)) << qxtest::readAll(resent / f.name).size();
      const fs::path out = work_ / (label + "-" + f.name);
      Outcome extracted = runProgram(work_, QXDB_PROGRAM, {"extract", db_, ids[0], f.name, out.string()});
      ASSERT_EQ(0, extracted.code) << extracted.err;
      const std::string kept = qxtest::readAll(out);
      EXPECT_TRUE(decoded == kept) << kept.size() << " bytes kept of " << decoded.size();
    }
  }
}

/* Files sent inline, written beside the page by `exporthtml`, have the
 * bytes Python's email package decodes: the line break before the next
 * boundary is no part of a file, in LF and CR LF mailboxes, whether the
 * part is kept in its item or, larger, in an object of the note. */
TEST_F(QxconvertMboxTest, InlineFilesBesideAPageKeepTheirBytes) {
  std::string large;
  for (int i = 0; large.size() < QX_MIME_IMPORT_BODY_ROOM + 100; ++i) large += "row " + std::to_string(i) + "\n";
  const struct {
    const char* name;
    const char* type;
    const char* encoding;
    std::string body;  // as the mailbox holds it, LF line ends
  } kFiles[] = {
      {"notes.txt", "text/plain", "7bit", "first\nlast\n"},
      {"open.txt", "text/plain", "7bit", "no line break at the end"},
      {"q.txt", "text/plain", "quoted-printable", "a=3Db\nsoft=\nly\n"},
      {"r.pdf", "application/pdf", "8bit", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n"},
      {"large.txt", "text/plain", "7bit", large},
  };
  for (const std::string nl : {"\n", "\r\n"}) {
    const std::string label = nl == "\n" ? "lf" : "crlf";
    SCOPED_TRACE(label);
    auto lines = [&](const std::string& text) {
      std::string out;
      for (const char c : text) out += c == '\n' ? nl : std::string(1, c);
      return out;
    };
    std::string box = "From x@y Mon Jan  1 00:00:00 2024\nFrom: a@example.com\nTo: b@example.com\n"
                      "Subject: inline files\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                      "--b\nContent-Type: text/html\n\n<p>see the files</p>\n";
    for (const auto& f : kFiles)
      box += std::string("--b\nContent-Type: ") + f.type + "; name=\"" + f.name +
             "\"\nContent-Disposition: inline; filename=\"" + f.name + "\"\nContent-Transfer-Encoding: " +
             f.encoding + "\n\n" + f.body + "\n";
    box += "--b--\n\n";
    const fs::path mailbox = work_ / (label + ".mbox");
    std::ofstream(mailbox, std::ios::binary) << lines(box);
    const fs::path python = work_ / (label + "-python");
    fs::create_directories(python);
    Outcome read = runProgram(work_, "python3", {"-c", kDecodeAttachments, mailbox.string(), python.string(), "mbox"});
    ASSERT_EQ(0, read.code) << read.err;
    const std::vector<std::string> ids = readMailbox(mailbox.string());
    ASSERT_EQ(1u, ids.size());
    const fs::path page = work_ / label / "page.htm";
    fs::create_directories(page.parent_path());
    Outcome r = convert({"exporthtml", db_, ids[0], page.string()});
    ASSERT_EQ(0, r.code) << r.err;
    for (const auto& f : kFiles) {
      SCOPED_TRACE(f.name);
      const std::string decoded = qxtest::readAll(python / f.name);
      ASSERT_FALSE(decoded.empty());
      const std::string written = qxtest::readAll(page.parent_path() / "page_files" / f.name);
      EXPECT_TRUE(decoded == written) << written.size() << " bytes written of " << decoded.size();
    }
  }
}

/* A message of hundreds of files keeps each once: files of one name
 * under suffixed names unless their bytes are the same, and files too
 * large for a part item (held in objects of the note while MIME) with
 * their bytes. */
TEST_F(QxconvertMboxTest, AMessageOfManyFilesKeepsEachOnce) {
  constexpr int kFiles = 300;
  std::string box = "From x@y Mon Jan  1 00:00:00 2024\nFrom: a@example.com\nTo: b@example.com\nSubject: many\n"
                    "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                    "--b\nContent-Type: text/plain\n\nthe files\n";
  auto file = [&](const std::string& name, const std::string& bytes) {
    box += "--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"" + name +
           "\"\n\n" + bytes + "\n";
  };
  // Files more than a part item holds, in base64: 99,999 bytes of one
  // letter each.
  auto large = [&](const std::string& name, const char* group) {
    box += "--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
           "Content-Disposition: attachment; filename=\"" + name + "\"\n\n";
    for (int i = 0; i < 33333; ++i) box += std::string(group) + (i % 19 == 18 ? "\n" : "");
    box += "\n";
  };
  for (int i = 0; i < kFiles; ++i) file("f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
  file("dup.txt", "one");
  large("big.bin", "TExM");
  file("Dup.txt", "two");
  file("dup.txt", "one");  // the same file again: kept once
  large("big.bin", "TU1N");
  file("dup.txt", "three");
  box += "--b--\n\n";
  std::ofstream(work_ / "many.mbox", std::ios::binary) << box;
  const std::vector<std::string> ids = readMailbox((work_ / "many.mbox").string());
  ASSERT_EQ(1u, ids.size());
  Outcome r = convert({"richtext", db_, ids[0]});
  ASSERT_EQ(0, r.code) << r.err;
  Outcome show = runProgram(work_, QXDB_PROGRAM, {"show", db_, ids[0]});
  size_t files = 0;
  for (size_t at = show.out.find("    attachment \""); at != std::string::npos; at = show.out.find("    attachment \"", at + 1))
    ++files;
  EXPECT_EQ((size_t)kFiles + 5, files);
  const struct {
    const char* name;
    std::string bytes;
  } kept[] = {{"f0.txt", "file 0"},   {"f299.txt", "file 299"},          {"dup.txt", "one"},
              {"Dup-2.txt", "two"},   {"dup-3.txt", "three"},            {"big.bin", std::string(99999, 'L')},
              {"big-2.bin", std::string(99999, 'M')}};
  for (const auto& k : kept) {
    SCOPED_TRACE(k.name);
    const fs::path out = work_ / (std::string(k.name) + ".out");
    Outcome extracted = runProgram(work_, QXDB_PROGRAM, {"extract", db_, ids[0], k.name, out.string()});
    ASSERT_EQ(0, extracted.code) << extracted.err;
    EXPECT_TRUE(k.bytes == qxtest::readAll(out)) << qxtest::readAll(out).size() << " bytes";
  }
}

/* A body with no text to render but messages a reader shows (a forwarded
 * message on its own, the entries of a digest) becomes an empty text with
 * every part kept as a file; richtext of a body with no part to render
 * (none at all, or an image alone) says so and fails, and the note keeps
 * its MIME body. */
TEST_F(QxconvertMboxTest, RichTextKeepsMessagesWithoutTextAndFailsVisiblyWithoutParts) {
  const struct {
    const char* label;
    const char* body;  // after From, To and Subject
    int code;
    std::vector<std::string> files;
  } cases[] = {
      {"forward", "MIME-Version: 1.0\nContent-Type: message/rfc822\n\nFrom: c@example.com\nSubject: inner\n\n"
                  "Inner words\n",
       0, {"message.eml"}},
      {"digest", "MIME-Version: 1.0\nContent-Type: multipart/digest; boundary=\"d\"\n\n--d\n\nFrom: c@example.com\n"
                 "Subject: first\n\nFirst words\n--d\n\nFrom: e@example.com\nSubject: second\n\nSecond words\n--d--\n",
       0, {"message.eml", "message-2.eml"}},
      {"no part", "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"m\"\n\nno boundary line follows\n", 1, {}},
      {"image", "MIME-Version: 1.0\nContent-Type: image/gif\nContent-Transfer-Encoding: base64\n\nR0lGODlh\n", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path box = work_ / (std::string(c.label) + ".mbox");
    std::ofstream(box, std::ios::binary) << "From x@y Mon Jan  1 00:00:00 2024\nFrom: a@example.com\nTo: b@example.com\n"
                                            "Subject: fwd\n"
                                         << c.body << "\n";
    const std::vector<std::string> ids = readMailbox(box.string());
    ASSERT_EQ(1u, ids.size());
    Outcome r = convert({"richtext", db_, ids[0]});
    EXPECT_EQ(c.code, r.code) << r.err;
    Outcome show = runProgram(work_, QXDB_PROGRAM, {"show", db_, ids[0]});
    if (c.code != 0) {
      EXPECT_NE(std::string::npos, r.err.find("left as it was")) << r.err;
      EXPECT_NE(std::string::npos, show.out.find("MIME_PART")) << show.out;
      continue;
    }
    EXPECT_EQ(std::string::npos, show.out.find("MIME_PART")) << show.out;
    for (const std::string& file : c.files)
      EXPECT_NE(std::string::npos, show.out.find("attachment \"" + file + "\"")) << show.out;
  }
}

/* A received subject of thousands of characters leaves the mime road
 * whole and folded, as received and as rich text: no line over 998 bytes,
 * no encoded word over 75 characters. */
TEST_F(QxconvertMboxTest, ALongSubjectLeavesTheMimeRoadWholeAndFolded) {
  std::string subject;
  for (int i = 0; i < 800; ++i) subject += "Wort" + std::to_string(i) + " ";
  for (int i = 0; i < 3000; ++i) subject += "\xC3\x9C";  // one word no fold can shorten
  const fs::path box = work_ / "subject.mbox";
  std::ofstream(box, std::ios::binary) << "From x@y Mon Jan  1 00:00:00 2024\nFrom: a@example.com\nTo: b@example.com\n"
                                          "Subject: " << subject << "\nContent-Type: text/plain; charset=utf-8\n\nbody\n\n";
  const std::vector<std::string> ids = readMailbox(box.string());
  ASSERT_EQ(1u, ids.size());
  std::ofstream(work_ / "subject.py") << "import email, email.policy, sys\n"
                                         "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
                                         "sys.stdout.write(str(m['Subject']))\n";
  for (const char* stage : {"received", "rich text"}) {
    SCOPED_TRACE(stage);
    if (std::string(stage) == "rich text") ASSERT_EQ(0, convert({"richtext", db_, ids[0]}).code);
    Outcome mime = convert({"mime", db_, ids[0]});
    ASSERT_EQ(0, mime.code) << mime.err;
    std::istringstream lines(mime.out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 998u);
      for (size_t at = line.find("=?"); at != std::string::npos; at = line.find("=?", at + 2)) {
        const size_t end = line.find("?=", line.find('?', line.find('?', at + 2) + 1) + 1);
        if (end != std::string::npos) EXPECT_LE(end + 2 - at, 75u) << line;
      }
    }
    const fs::path out = work_ / "subject.eml";
    std::ofstream(out, std::ios::binary) << mime.out;
    Outcome read = runProgram(work_, "python3", {(work_ / "subject.py").string(), out.string()});
    EXPECT_EQ(subject, read.out) << read.err;
  }
}

TEST_F(QxconvertMboxTest, UsageAndUnreadableFiles) {
  EXPECT_EQ(2, convert({"mbox", db_}).code);
  EXPECT_EQ(2, convert({"richtext", db_}).code);
  EXPECT_EQ(1, convert({"mbox", db_, (work_ / "missing.mbox").string()}).code);
  const fs::path empty = work_ / "empty.mbox";
  std::ofstream(empty) << "no separator here\n";
  EXPECT_EQ(1, convert({"mbox", db_, empty.string()}).code);
  Outcome help = convert({"--help"});
  EXPECT_NE(std::string::npos, help.out.find("qxconvert mbox DB FILE")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("qxconvert richtext DB NOTE")) << help.out;
}

}  // namespace

}  // namespace tools_qxconvert_mbox_test
