/*
 * Tests of the attachment hotspots: each AttachmentHandling= mode walked
 * through the hotspot renderer as a run walks it, with the attachment
 * stored in the note where the mode reads or saves the file.
 */

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/render/xmlhotspot.h"
#include "engine/render/xmlimages.h"
#include "engine/session/attachments.h"
#include "engine/session/qxtext.h"
#include "platform/standin/addin.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsfnote.h"
#include "qxplenimar/md5.h"
#include "qxplenimar/rtchunk.h"
#include "render_fixture.h"

namespace render_attachment_hotspots_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrender::RenderFixture;

const WORD kFile = 4;

// Reads in binary so the bytes compare exactly. A file that can't be opened gives an empty string,
// so a comparison with non-empty contents also fails when the render wrote no file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The kind last passed to exportNames. It is global because the callback has no parameter for the
// fixture, and it outlives each test, so SetUp clears it.
std::string g_kind;

// Records the kind, a null one as empty, and sets no answer string.
int exportNames(OmbryRTChunk*, const char* kind, const char*, const char*) {
  g_kind = kind != nullptr ? kind : "";
  return 0;
}

// What answerUrl hands back, in the platform's character set; a test must set it before it
// renders.
std::string g_answerUrl;

// Answers the event through return string 2. The length is passed along with the bytes, as a WORD,
// so the answer must stay below 65536 bytes.
int answerUrl(OmbryRTChunk* chunk, const char*, const char*, const char*) {
  chunk->SetEventRetString(2, g_answerUrl.data(), (WORD)g_answerUrl.size());
  return 0;
}

// A test calls options() first, then sets on r whatever the properties don't cover, then calls
// render(). The order matters because options() zeroes r, and with it the chunk and any field set
// by hand.
class AttachmentHotspotTest : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
    qxp::setLogToStderr(false);
    dir = tempDir + "att";
    // A file left by an earlier test would otherwise satisfy the checks on what this render saved.
    std::filesystem::remove_all(dir);
    g_kind.clear();
  }
  void TearDown() override {
    // The capture holds this fixture's address, so it is taken off before the fixture goes away.
    qxp::setLogCapture({});
    qxp::setLogToStderr(true);
    delete chunk;
    session->CleanupXMLProperties(r);
    RenderFixture::TearDown();
  }
  // Starts r afresh, so one test can go through several modes. The item and the output buffer are
  // carried over; everything else, such as attachment_counter and chunk, goes back to zero before
  // the properties are read.
  void options(const std::string& properties, int mime = 0) {
    OmbryRTItem* keptItem = r->item;
    // The item is detached so that the cleanup finds none on r; it is put back at the end.
    r->item = nullptr;
    session->CleanupXMLProperties(r);
    char* buffer = r->buffer;
    // Clears the pointers too, which is why the buffer is saved just above and the capacity,
    // session, item and mime_part are set again below.
    memset(static_cast<void*>(r), 0, sizeof *r);
    r->buffer = buffer;
    r->capacity = XML_BUFFER_SIZE;
    const std::string all = properties + " WAICompliant=No";
    session->PreprocessXMLProperties(r, 0, mime, "HTML", all.c_str(), (WORD)all.size(), 0, nullptr);
    r->session = session.get();
    r->item = keptItem;
    r->mime_part = mime;
    clearOut();
  }
  /* Text, the file hotspot of the names (the icon graphic left out), text. */
  RecordBuilder body(const std::string& file, const std::string& display, int hotspots = 1) {
    RecordBuilder b;
    b.paragraph().text("before ");
    for (int i = 0; i < hotspots; ++i) {
      // The two names lie one after the other, each ended by a NUL: "report.pdf" with an empty
      // display name is stored as 12 bytes, the last two zero. The NUL is built as a one-character
      // string because appending the literal "\0" would add nothing.
      b.hotspotBegin(SIG_CDHOTSPOTBEGIN, kFile, 0x10000000, file + std::string(1, '\0') + display +
                                                                  std::string(1, '\0'));
      // Text in place of the icon inside the hotspot, so a test can tell whether the hotspot's
      // content was written.
      b.text("(icon)");
      b.hotspotEnd(SIG_CDHOTSPOTEND);
    }
    b.text(" after");
    return b;
  }
  /* Stores the body, attaches the file to the note and walks it. */
  std::string render(const RecordBuilder& b, const std::string& attach = {}, const std::string& data = "PDF-1.4") {
    clearOut();
    load(b);
    // Modes that only name the file are rendered with nothing attached. The check is an EXPECT
    // because gtest's ASSERT can't be used in a function that returns a value.
    if (!attach.empty()) {
      EXPECT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, attach.c_str(), data.data(), (int)data.size()));
    }
    status = ProcessXMLStream(r, 0, 0, 0);
    return out();
  }
  // Gives the note's id as the renderer's own helper writes it, for building expected folder
  // names.
  std::string unid() {
    char text[33];
    XMLNoteUNIDText(r, text);
    return text;
  }
  // Searches the lines captured since SetUp; they are not cleared between two renders of one test.
  bool logged(const std::string& part) const {
    for (const std::string& line : log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  std::string dir;
  STATUS status = NOERROR;
  // Null unless a test raises events; TearDown deletes it.
  OmbryRTChunk* chunk = nullptr;
  std::vector<std::string> log;
};

// Both hotspots carry the same name, and each is still counted: the counter starts at zero after
// options() and ends at 2.
TEST_F(AttachmentHotspotTest, ReferenceInMimePartsNamesTheFileAndCountsIt) {
  options("AttachmentHandling=REF", 1);
  const std::string html = render(body("report.pdf", "", 2));
  EXPECT_NE(std::string::npos, html.find("<i>(Attached file: 'report.pdf')</i>")) << html;
  EXPECT_EQ(2, r->attachment_counter);
}

// The link takes its target from the file name and its title and alt from the display name. The
// anchor ends right after the image, with no "(icon)" text between them.
TEST_F(AttachmentHotspotTest, ReferenceLinksOutsideMimeCloseWithTheIcon) {
  options("AttachmentHandling=REF AttachmentLinks=Yes");
  const std::string html = render(body("a&b <c>.pdf", "Quarterly \"Q\""));
  EXPECT_NE(std::string::npos,
            html.find("<a href=\"a&b &lt;c&gt;.pdf\" title=\"Quarterly &quot;Q&quot;\"><img border=\"0\" "
                      "alt=\"Quarterly &quot;Q&quot;\" src=\"ATTIMG_1.gif\"></a>"))
      << html;
}

TEST_F(AttachmentHotspotTest, NameModeWritesTheDisplayNameOnly) {
  options("AttachmentHandling=NAME");
  const std::string html = render(body("x.bin", "Shown <name>"));
  EXPECT_NE(std::string::npos, html.find("<i>(See attached file: 'Shown &lt;name&gt;')</i>")) << html;
}

/* The names are read up to their NUL character: a character stored with
 * a zero trail byte (一 as 14 4E 00) is part of the name, and what follows
 * it stays. */
TEST_F(AttachmentHotspotTest, NamesKeepACharacterStoredWithAZeroTrailByte) {
  // The length is given because construction from the bare literal would stop at the zero byte.
  const std::string zero("\x14\x4E\x00", 3);
  // Accepts the character as UTF-8 or as a decimal or hexadecimal reference (19968 is 4E00 in
  // hexadecimal). The neighbouring text must touch it on both sides, so a lost or stray byte fails
  // the match.
  auto shown = [](const std::string& html, const std::string& before, const std::string& after) {
    for (const char* one : {"\xE4\xB8\x80", "&#19968;", "&#x4E00;", "&#x4e00;"})
      if (html.find(before + one + after) != std::string::npos) return true;
    return false;
  };
  // In the last case the file name is stored as r, 14 4E 00, port.pdf. A reader that stopped at
  // the first zero byte would lose "port.pdf", and the text expected after the character would be
  // missing.
  struct Case {
    const char* mode;
    std::string file, display;
    const char* before;
    const char* after;
  } cases[] = {
      {"AttachmentHandling=NAME", "x.bin", "Shown " + zero + " tail", "(See attached file: 'Shown ", " tail')"},
      {"AttachmentHandling=NAME", "x.bin", zero + "Tail", "(See attached file: '", "Tail')"},
      {"AttachmentHandling=REF", "r" + zero + "port.pdf", "", "(Attached file: 'r", "port.pdf')"},
  };
  for (const Case& c : cases) {
    options(c.mode, 1);
    const std::string html = render(body(c.file, c.display));
    EXPECT_TRUE(shown(html, c.before, c.after)) << c.mode << ": " << html;
  }
}

// The file goes under the configured directory, while the link is relative: it starts at "./" and
// names only the note's folder and the file.
TEST_F(AttachmentHotspotTest, DiskModeSavesTheFileInTheUNIDFolderAndLinksIt) {
  options("AttachmentHandling=DISK AttachmentUNIDAsFolder=Yes AttachmentDirectory=" + dir);
  const std::string html = render(body("report.pdf", ""), "report.pdf", "%PDF body");
  EXPECT_EQ(NOERROR, status);
  const std::string path = dir + "/" + unid() + "/report.pdf";
  EXPECT_EQ("%PDF body", readFile(path));
  EXPECT_NE(std::string::npos, html.find("<a href=\"./" + unid() + "/report.pdf\">report.pdf")) << html;
  EXPECT_NE(std::string::npos, html.find("</a>")) << html;
}

// The digest is of the file's contents, not its name, and is joined to the name by an underscore.
// In the second half the blank stays in the name on disk and becomes %20 only in the link.
TEST_F(AttachmentHotspotTest, DiskModeNamesByDigestAndEncodesBlanks) {
  options("AttachmentHandling=DISK AttachmentMD5AsName=Yes AttachmentDirectory=" + dir);
  std::string html = render(body("README", ""), "README", "text");
  char digest[33];
  ASSERT_EQ(NOERROR, MD5HashFromBuffer("text", 4, digest));
  EXPECT_EQ("text", readFile(dir + "/" + digest + "_README"));
  EXPECT_NE(std::string::npos, html.find("href=\"./" + std::string(digest) + "_README\"")) << html;

  options("AttachmentHandling=DISK URLEncodeFilenames=Yes AttachmentDirectory=" + dir);
  html = render(body("my file.txt", ""), "my file.txt", "x");
  EXPECT_EQ("x", readFile(dir + "/my file.txt"));
  EXPECT_NE(std::string::npos, html.find("href=\"./my%20file.txt\"")) << html;
}

TEST_F(AttachmentHotspotTest, DiskModeKeepsMailNamesInsideTheDirectory) {
  options("AttachmentHandling=DISK AttachmentDirectory=" + dir);
  // The directory must exist for "att/../victim.txt" to resolve to the file outside it; without
  // it, the check that this file is unchanged would prove little.
  std::filesystem::create_directories(dir);
  const std::string outside = tempDir + "victim.txt";
  std::ofstream(outside) << "keep me";
  const std::string html = render(body("../victim.txt", ""), "../victim.txt", "evil");
  EXPECT_EQ("keep me", readFile(outside));
  EXPECT_EQ("evil", readFile(dir + "/victim.txt"));
  EXPECT_NE(std::string::npos, html.find("href=\"./victim.txt\"")) << html;
}

/* UTF-8 text in the platform's set. */
std::string lmbcs(const std::string& utf8) {
  // Leaves three bytes of room for each input byte, plus 8. The result is taken by the returned
  // length, not up to a NUL, since a character may be stored with a zero trail byte.
  std::vector<char> out(utf8.size() * 3 + 8);
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), out.data(), (WORD)out.size());
  return std::string(out.data(), n);
}

TEST_F(AttachmentHotspotTest, DiskModeNamesTheFileInUtf8AndTheLinkIsThatNameUrlEncoded) {
  // "Отчёт <q> & x.txt", "café €.pdf", "会议.doc": the file has the name in
  // UTF-8, the link is that name percent-encoded (and so never ends its
  // attribute).
  struct Case {
    std::string utf8, href;
  };
  const Case cases[] = {
      {"\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 <q> & x.txt",
       "%D0%9E%D1%82%D1%87%D1%91%D1%82%20%3Cq%3E%20%26%20x.txt"},
      {"caf\xC3\xA9 \xE2\x82\xAC.pdf", "caf%C3%A9%20%E2%82%AC.pdf"},
      {"\xE4\xBC\x9A\xE8\xAE\xAE.doc", "%E4%BC%9A%E8%AE%AE.doc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    options("AttachmentHandling=DISK AttachmentDirectory=" + dir);
    // The hotspot and the attachment both get the name in the platform's set; only the file on
    // disk is looked up by its UTF-8 name.
    const std::string name = lmbcs(c.utf8);
    const std::string html = render(body(name, ""), name, "data");
    EXPECT_EQ(NOERROR, status);
    EXPECT_EQ("data", readFile(dir + "/" + c.utf8));
    EXPECT_NE(std::string::npos, html.find("href=\"./" + c.href + "\"")) << html;
    // Checks the link's visible text as well as its target. The unsigned type matters: as a signed
    // char the byte D0 would be -48 and pass.
    for (unsigned char ch : html) EXPECT_LT(ch, 0x80) << html;
  }
}

// The kind is "File" and the extension, followed by the display name when it differs from the file
// name: x.txt shown as x.txt gives "File,txt", y.txt shown as Notes gives "File,txt,Notes".
TEST_F(AttachmentHotspotTest, NamesEventAsksWithTheFileKind) {
  options("AttachmentHandling=DISK RaiseNamesEvent=All AttachmentDirectory=" + dir);
  chunk = new OmbryRTChunk(session.get(), item);
  chunk->internal->QueryExportNames = exportNames;
  r->chunk = chunk;
  render(body("x.txt", "x.txt"), "x.txt");
  EXPECT_EQ("File,txt", g_kind);
  render(body("y.txt", "Notes"), "y.txt");
  EXPECT_EQ("File,txt,Notes", g_kind);
}

/* An answered URL is the platform's text: its characters beyond ASCII
 * leave percent-encoded in UTF-8, and only an ASCII '\\' or blank is
 * turned, never a trail byte (ソ is stored with a '\\'). */
TEST_F(AttachmentHotspotTest, AnAnsweredURLLeavesItsCharactersPercentEncodedInUtf8) {
  // With URLEncodeFilenames=Yes the backslash becomes a slash and the blank %20; with No both stay
  // as answered. Quotes, angle brackets and characters beyond ASCII are percent-encoded in either
  // case where they occur.
  struct Case {
    const char* properties;
    std::string answer;  // UTF-8
    std::string href;
  } cases[] = {
      {"URLEncodeFilenames=Yes", "files\\ソ \"x\".pdf", "files/%E3%82%BD%20%22x%22.pdf"},
      {"URLEncodeFilenames=No", "files\\ソ.pdf", "files\\%E3%82%BD.pdf"},
      {"URLEncodeFilenames=No", "Отчёт <1>.txt", "%D0%9E%D1%82%D1%87%D1%91%D1%82 %3C1%3E.txt"},
      {"URLEncodeFilenames=No", "café.pdf", "caf%C3%A9.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    options(std::string(c.properties) + " AttachmentHandling=DISK RaiseNamesEvent=All AttachmentDirectory=" + dir);
    // options() has just zeroed r->chunk, so r no longer points to the chunk of the round before
    // when it is deleted.
    delete chunk;
    chunk = new OmbryRTChunk(session.get(), item);
    chunk->internal->QueryExportNames = answerUrl;
    r->chunk = chunk;
    g_answerUrl = qxtext::Utf8ToLmbcs(c.answer);
    const std::string html = render(body("x.txt", ""), "x.txt");
    EXPECT_NE(std::string::npos, html.find("<a href=\"" + c.href + "\"")) << html;
    for (unsigned char ch : html) EXPECT_LT(ch, 0x80) << html;
  }
}

TEST_F(AttachmentHotspotTest, DiskModeWithoutItsDirectoryWritesThePlainName) {
  // A regular file stands where a parent folder is needed, so "sub" can't be created below it.
  const std::string blocked = tempDir + "blockedatt";
  std::ofstream(blocked) << "a file";
  options("AttachmentHandling=DISK AttachmentDirectory=" + blocked + "/sub");
  const std::string html = render(body("report.pdf", "Report"), "report.pdf");
  EXPECT_EQ(std::string::npos, html.find("<a href")) << html;
  EXPECT_NE(std::string::npos, html.find("Report")) << html;

  // A path past its room: no file, the name as text, 1028.
  options("AttachmentHandling=DISK AttachmentUNIDAsFolder=Yes AttachmentDirectory=" + dir + "/" +
          std::string(200, 'd'));
  // The name is 254 characters, within the 255 that are kept, so it can be looked for whole. With
  // the 200-character folder and the note's folder it makes the path too long.
  const std::string name = std::string(250, 'n') + ".pdf";
  const std::string text = render(body(name, ""), name);
  EXPECT_EQ(std::string::npos, text.find("<a href")) << text;
  EXPECT_NE(std::string::npos, text.find(name)) << text;
  EXPECT_TRUE(logged("would exceed 511 characters"));
}

TEST_F(AttachmentHotspotTest, EPubDefaultWritesTheIconImageWithoutALink) {
  options("");
  // Set by hand after options(), which would have zeroed both fields.
  r->attachment_handling = 1;
  r->flags_e |= XMLE_PAGE_LINKS;
  const std::string html = render(body("notes.doc", "My \"notes\".txt"));
  EXPECT_NE(std::string::npos, html.find("<img src=\"" + unid() + "/notes.doc.gif\" alt=\"My &quot;notes&quot;.txt\""))
      << html;
  EXPECT_EQ(std::string::npos, html.find("<a href")) << html;
}

TEST_F(AttachmentHotspotTest, SuppressAttachmentsDropsTheHotspotOnly) {
  options("SuppressAttachments=Yes");
  const std::string html = render(body("report.pdf", "Report"));
  EXPECT_EQ(std::string::npos, html.find("(icon)")) << html;
  EXPECT_EQ(std::string::npos, html.find("report")) << html;
  EXPECT_NE(std::string::npos, html.find("before")) << html;
  EXPECT_NE(std::string::npos, html.find("after")) << html;
}

TEST_F(AttachmentHotspotTest, LongNamesAreCutAndTheirEscapesKeptWhole) {
  options("AttachmentHandling=REF");
  // Of the 300 quotes 255 are kept, and each becomes the six characters of &quot;, 1530 in all.
  // That the last six form a complete escape shows that the cut did not fall inside one.
  const std::string name(300, '"');
  render(body(name, ""));
  EXPECT_EQ(255u, strlen(r->attachment_file_name));
  const std::string escaped = r->attachment_file_escaped;
  EXPECT_EQ(255u * 6, escaped.size());
  EXPECT_EQ("&quot;", escaped.substr(escaped.size() - 6));
}

}  // namespace

}  // namespace render_attachment_hotspots_test
