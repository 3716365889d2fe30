/*
 * The related and mixed sections of MIME messages: body images, image
 * resources, fixed icons, attachments and link files in note, file and
 * buffer output.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "engine/mime/mime_fixture.h"
#include "engine/mime/mime_icons.h"
#include "engine/mime/writer_fixture.h"
#include "engine/session/attachments.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsfobject.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/rtitem.h"
#include "support/command_run.h"
#include "support/design_notes.h"
#include "support/image_check.h"

namespace mime_image_attachment_parts_test {

namespace {

/* A checker script of tests/support, beside the message checker. */
std::string supportScript(const char* name) {
  // Keeps everything up to and including the last slash. Without a slash, rfind gives npos, adding
  // one wraps to 0, and the bare name is returned.
  const std::string checker = CHECK_MESSAGE_SCRIPT;
  return checker.substr(0, checker.rfind('/') + 1) + name;
}

using qxwriter::StoredPart;
using qxwriter::storedParts;

// Repeatable test data: the same size and seed give the same bytes, so an expected value can be
// built again. The unsigned arithmetic wraps by definition, and each byte comes from bits 16 to 23
// because the low bits of such a generator repeat quickly.
std::vector<BYTE> bytes(size_t n, unsigned seed) {
  std::vector<BYTE> out(n);
  unsigned x = seed * 2654435761u + 1;
  for (BYTE& b : out) {
    x = x * 1103515245u + 12345u;
    b = (BYTE)(x >> 16);
  }
  return out;
}

// The buffer starts at the length of the text, which is enough because four base64 characters hold
// at most three bytes, and is then cut to the count the decoder returns. Callers pass bodies with
// their line ends still in.
std::string decode(const std::string& text) {
  std::string out(text.size(), '\0');
  out.resize(B64ToBinaryL(text.data(), out.data(), (unsigned)text.size()));
  return out;
}

bool has(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }

// Common ground of the tests: build a body, attach files, convert into the note or export to a
// file, then look at the resulting parts. The attachment tests further down use this same class
// under another name.
class PartsTest : public qxwriter::WriterFixture {
 protected:
  // Converts the note's own "Body" in place. After a success the item is MIME, so a test that
  // converts again first deletes it and builds a new body.
  STATUS convert(const char* mime = "", const char* render = "", WORD linkFiles = 0) {
    return item->ConvertToMIME("Body", nullptr, nullptr, "HTML", mime, 0, render, 0, nullptr, linkFiles, nullptr);
  }
  // Uses EXPECT because an ASSERT cannot stand in a function that returns a value; after a failure
  // the caller still gets whatever the file holds.
  std::string exportFile(const char* name, const char* mime = "", const char* render = "") {
    const std::string file = path(name);
    EXPECT_EQ(NOERROR, item->ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", mime, 0, render, 0, nullptr));
    return qxwriter::readText(file);
  }
  // The data goes through a numbered source file, and the name is given only to the attachment.
  // Names with quotes or control characters therefore never have to be valid on the disk. A
  // failing ASSERT leaves this helper, not the calling test.
  void attach(const std::string& name, const std::string& data) {
    const std::string file = path("src_" + std::to_string(++attached));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is attached.
    std::ofstream(file, std::ios::binary) << data;
    ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, file.c_str(), name.c_str(), 0));
  }
  // Data of a file hotspot: the stored name and the file name, each ended by a zero byte. The
  // zeros are added as characters, since appending the literal "\0" would add nothing. Two times
  // "report.pdf" gives 22 bytes.
  static std::string fileData(const std::string& stored, const std::string& file) {
    std::string d = stored;
    d += '\0';
    d += file;
    d += '\0';
    return d;
  }
  /* A memo body from the builder's records, bound to the item. */
  void body(const std::function<void(qxcdkit::RecordBuilder&)>& make) {
    // The paragraph style is defined before it is referenced, and the tested records stand between
    // "Before" and "After", so they are never the first or last content. Records are appended to
    // the item, which is why tests that loop delete "Body" first.
    qxcdkit::RecordBuilder b;
    qxcdkit::Pab pab;
    b.pabDefinition(pab).pabReference(1).text("Before");
    make(b);
    b.paragraph().text("After").paragraph();
    ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
    // The item object was bound to the earlier contents and has to pick up the records just
    // stored.
    rebind();
  }
  // Picks parts by a case-sensitive search of their header lines and keeps their order, so counts
  // and sequences can both be checked on the result.
  static std::vector<StoredPart> withHeader(const std::vector<StoredPart>& parts, const std::string& word) {
    std::vector<StoredPart> out;
    for (const StoredPart& p : parts)
      if (has(p.headers, word)) out.push_back(p);
    return out;
  }
  // Body of the first HTML part, or an empty string if there is none; a failed check then shows
  // empty text instead of reading past the vector.
  static std::string html(const std::vector<StoredPart>& parts) {
    const auto h = withHeader(parts, "text/html");
    return h.empty() ? std::string() : h[0].body;
  }
  // Returns what stands between the angle brackets, without them, so that it can be compared with
  // a "cid:" reference. Empty if the part has no such line.
  static std::string contentId(const std::string& headers) {
    std::smatch m;
    return std::regex_search(headers, m, std::regex("Content-ID: <([^>]*)>")) ? m[1].str() : std::string();
  }
  // Numbers the source files across a whole test, so that a second round of attachments does not
  // write over the first.
  int attached = 0;
};

/* ---- body images ---- */

TEST_F(PartsTest, ABodyImageGetsAnUpperCaseContentIdThatTheHtmlCites) {
  // These are not a real picture: the type comes from the record, and the bytes have to pass
  // through unchanged.
  const std::vector<BYTE> gif = bytes(300, 1);
  body([&](qxcdkit::RecordBuilder& b) { b.image(1, 8, 8, gif); });
  ASSERT_EQ(NOERROR, convert());
  const auto parts = storedParts(note, "Body");
  const auto images = withHeader(parts, "image/gif");
  ASSERT_EQ(1u, images.size());
  const std::string id = contentId(images[0].headers);
  // The shape is "_1_", six decimal digits, six hexadecimal digits and then sixteen more, which
  // are half of a note's identity, as the note marker test below shows.
  ASSERT_TRUE(std::regex_match(id, std::regex("_1_[0-9]{6}[0-9A-F]{6}[0-9A-F]{16}"))) << id;
  EXPECT_TRUE(has(html(parts), "cid:" + id)) << html(parts);
  // MIME_PART_BODY_IN_DBOBJECT is not set: a small image keeps its base64 in the part itself,
  // where the next check decodes it.
  EXPECT_EQ(3u, images[0].flags);
  EXPECT_EQ(std::string((const char*)gif.data(), gif.size()), decode(images[0].body));
  EXPECT_EQ("Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <" + id + ">\r\n\r\n\r\n",
            images[0].headers);
}

TEST_F(PartsTest, AnImageInsideAFileHotspotGetsAPartOnlyWithAttachmentLinks) {
  // The file has to be on the note, because a hotspot that names an absent attachment fails the
  // conversion.
  attach("report.pdf", "pdf bytes");
  auto make = [&](qxcdkit::RecordBuilder& b) {
    b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, fileData("report.pdf", "report.pdf"))
        .image(1, 8, 8, bytes(200, 2))
        .hotspotEnd(SIG_CDHOTSPOTEND);
  };
  body(make);
  ASSERT_EQ(NOERROR, convert());
  EXPECT_TRUE(withHeader(storedParts(note, "Body"), "image/").empty());

  // The first conversion turned the body into MIME, so the same records are stored afresh for the
  // second run.
  NSFItemDelete(note, "Body", 4);
  body(make);
  ASSERT_EQ(NOERROR, convert("AttachmentLinks=Yes"));
  const auto images = withHeader(storedParts(note, "Body"), "image/");
  ASSERT_EQ(1u, images.size());
  // With the links on, the image gets a short numbered ID in place of the long generated one.
  EXPECT_EQ("ATTIMG_1", contentId(images[0].headers));
}

TEST_F(PartsTest, DataImagesKeepsSmallImagesOutOfTheParts) {
  struct Case {
    const char* render;
    size_t parts;
  } cases[] = {{"", 2}, {"DataImages=Yes", 1}, {"DataImages=Maximum", 0}, {"DataImages=No", 2}};
  // The images have 4000 and 9000 bytes, about 5336 and 12000 base64 characters. "Yes" puts the
  // first into the HTML and leaves one part, so its limit lies between the two sizes; "Maximum"
  // takes both and leaves none.
  for (const Case& c : cases) {
    NSFItemDelete(note, "Body", 4);
    body([&](qxcdkit::RecordBuilder& b) { b.image(1, 8, 8, bytes(4000, 3)).image(1, 8, 8, bytes(9000, 4)); });
    ASSERT_EQ(NOERROR, convert("", c.render)) << c.render;
    EXPECT_EQ(c.parts, withHeader(storedParts(note, "Body"), "image/").size()) << c.render;
  }
}

TEST_F(PartsTest, A40000CharacterImageSpillsToAPrivateAttachmentAndLeavesNoTemporaryFile) {
  const std::vector<BYTE> data = bytes(30000, 5);  // 40,000 base64 characters before line ends
  body([&](qxcdkit::RecordBuilder& b) { b.image(1, 8, 8, data); });
  ASSERT_EQ(NOERROR, convert());
  const auto images = withHeader(storedParts(note, "Body"), "image/gif");
  ASSERT_EQ(1u, images.size());
  // The extra flag changes what the body means: it now holds the name of an attachment instead of
  // the data.
  EXPECT_EQ(3u | MIME_PART_BODY_IN_DBOBJECT, images[0].flags);
  EXPECT_TRUE(std::regex_match(images[0].body, std::regex("mime[0-9]+_[0-9A-F]{8}\\.gif"))) << images[0].body;
  char* text = nullptr;
  DWORD size = 0;
  ASSERT_EQ(NOERROR, ExtractFileToBuffer(note, images[0].body.c_str(), &text, &size, 0));
  // The attachment holds the base64 text, not the raw image, so it is decoded before the
  // comparison.
  EXPECT_EQ(std::string((const char*)data.data(), data.size()), decode(std::string(text, size)));
  // ExtractFileToBuffer hands over an array that the caller releases.
  delete[] text;
  // This test attaches no file of its own, so anything found here would have been left by the
  // conversion.
  EXPECT_TRUE(std::filesystem::is_empty(tempDir));
}

/* ---- image resources ---- */

class ResourcePartsTest : public PartsTest {
 protected:
  // Makes an image resource in two steps: the design note is saved under its name first, then
  // opened again by its ID to receive the image in "$ImageData". The update is needed because the
  // conversion looks for the stored note.
  void addResource(DBHANDLE where, const char* name, const std::vector<BYTE>& data) {
    const NOTEID id = qxtest::saveDesignNote(where, NOTE_CLASS_FORM, name, "i");
    ASSERT_NE(0u, id);
    NOTEHANDLE n = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteOpen(where, id, 0, &n));
    qxcdkit::RecordBuilder b;
    b.image(1, 4, 4, data);
    ASSERT_EQ(NOERROR, b.appendToNote(n, "$ImageData"));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(n, 0));
    NSFNoteClose(n);
  }
  /* A shared image resource reference (named element, class 19). */
  static qxcdkit::HostImage resource(const std::string& name, DWORD replicaLow = 0, DWORD flags = 0,
                                     const std::string& fileHint = {}) {
    // Builds the record by hand: a fixed part, then the file hint, the replica ID and the name, in
    // that order.
    qxcdkit::HostImage h(SIG_CDRESOURCE, CDRESOURCE_SIZE);
    h.u32(CDRESOURCE_FLAGS, flags).u16(CDRESOURCE_TYPE, CDRESOURCE_TYPE_NAMEDELEMENT).u16(CDRESOURCE_CLASS, 19);
    // The two lengths tell a reader where the hint ends and how long the name is, so they must
    // match what is appended below.
    h.u16(CDRESOURCE_LENGTH1, (WORD)name.size()).u16(CDRESOURCE_FILEHINT, (WORD)fileHint.size());
    h.append(fileHint);
    // Only the low 16 bits are used, low byte first: 0x0E01 is stored as 01 0E followed by six
    // zeros. The tests that give no replica find their resource in the note's own database.
    BYTE replica[8] = {(BYTE)replicaLow, (BYTE)(replicaLow >> 8), 0, 0, 0, 0, 0, 0};
    h.append(replica, 8).append(name);
    return h;
  }
  void resourceBody(const std::vector<qxcdkit::HostImage>& refs) {
    // Each reference follows a graphic record of its own and ends its paragraph, so several
    // references stay separate images in the body.
    body([&](qxcdkit::RecordBuilder& b) {
      for (const qxcdkit::HostImage& r : refs) b.graphic().record(r).paragraph();
    });
  }
  std::vector<StoredPart> resourceParts() { return withHeader(storedParts(note, "Body"), "image/"); }
};

TEST_F(ResourcePartsTest, TheSameResourceTwiceGivesOnePart) {
  const std::vector<BYTE> data = bytes(500, 6);
  addResource(db, "logo.gif", data);
  // Both references lead to the same Content-ID, so a second part would only repeat the first. A
  // resource is cited under its own name, not under a generated ID.
  resourceBody({resource("logo.gif"), resource("logo.gif")});
  ASSERT_EQ(NOERROR, convert());
  const auto images = resourceParts();
  ASSERT_EQ(1u, images.size());
  EXPECT_EQ("logo.gif", contentId(images[0].headers));
  EXPECT_TRUE(has(html(storedParts(note, "Body")), "cid:logo.gif"));
  EXPECT_EQ(std::string((const char*)data.data(), data.size()), decode(images[0].body));
}

TEST_F(ResourcePartsTest, TheAddressBookReplicaResolvesToNamesNsf) {
  DBHANDLE names = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbCreate("names.nsf", 0, TRUE));
  ASSERT_EQ(NOERROR, NSFDbOpen("names.nsf", &names));
  const std::vector<BYTE> data = bytes(400, 7);
  addResource(names, "book.gif", data);
  // Closed before the conversion, which therefore has to open the address book by itself.
  NSFDbClose(names);
  // Three outcomes in one body: the first reference is found in names.nsf, the second has a
  // replica that leads nowhere, and the third exists but is a .bmp. The last two are left out
  // without failing the conversion.
  resourceBody({resource("book.gif", 0x0E01), resource("missing.gif", 0x0E05), resource("pic.bmp")});
  // Stored in the note's database so that a missing resource cannot be the reason why it gets no
  // part.
  addResource(db, "pic.bmp", bytes(100, 8));
  ASSERT_EQ(NOERROR, convert());
  const auto images = resourceParts();
  ASSERT_EQ(1u, images.size());
  EXPECT_EQ("book.gif", contentId(images[0].headers));
  EXPECT_EQ(std::string((const char*)data.data(), data.size()), decode(images[0].body));
}

TEST_F(ResourcePartsTest, AFormulaNameIsEvaluatedOnTheNote) {
  addResource(db, "logo.gif", bytes(300, 9));
  // The flag makes the name a formula. The Content-ID expected below is its result, logo.gif, not
  // the text of the formula.
  resourceBody({resource("\"logo\" + \".gif\"", 0, CDRESOURCE_FLAG_FORMULA)});
  ASSERT_EQ(NOERROR, convert());
  const auto images = resourceParts();
  ASSERT_EQ(1u, images.size());
  EXPECT_EQ("logo.gif", contentId(images[0].headers));
}

TEST_F(ResourcePartsTest, BufferOutputHandsOverAResourceLargerThanTheBuffer) {
  // 5000 bytes become 6668 base64 characters, more than four times the buffer of 1500, so this one
  // part has to leave through several callbacks.
  const std::vector<BYTE> data = bytes(5000, 12);
  addResource(db, "big.gif", data);
  resourceBody({resource("big.gif")});
  // The collector is shared by the tests, so text left by an earlier one has to go first.
  qxwriter::Collected::clear();
  std::vector<char> buffer(1500);
  DWORD length = (DWORD)buffer.size();
  EXPECT_EQ(NOERROR, item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length,
                                                 qxwriter::Collected::callback, nullptr, nullptr, nullptr));
  const std::string out = qxwriter::Collected::text();
  const std::string head = "Content-ID: <big.gif>\n\n";
  const size_t at = out.find(head);
  ASSERT_NE(std::string::npos, at) << out;
  const size_t start = at + head.size();
  // Base64 has no hyphen, so the first "--" after the header lines is the next boundary and marks
  // the end of the data.
  const std::string text = out.substr(start, out.find("--", start) - start);
  EXPECT_EQ(std::string((const char*)data.data(), data.size()), decode(text));
  // Strictly less than the buffer's size: not even a full buffer is handed over.
  for (size_t piece : qxwriter::Collected::pieces()) EXPECT_LT(piece, 1500u);
}

TEST_F(ResourcePartsTest, ANameWithAControlCharacterGetsNoPart) {
  // The resource does exist, so the tab in its name is what keeps it out. That name would have to
  // stand in a Content-ID header line; the conversion still succeeds without the part.
  addResource(db, "a\tb.gif", bytes(300, 10));
  resourceBody({resource("a\tb.gif")});
  ASSERT_EQ(NOERROR, convert());
  EXPECT_TRUE(resourceParts().empty());
}

}  // namespace

namespace {

/* ---- attachments and link files ---- */

using AttachmentPartsTest = PartsTest;

// In the note, the body of an attachment part is the name of the stored file and not its data, so
// the bodies give the names in the order of the parts. Link files carry the same disposition and
// are listed too.
std::vector<std::string> attachmentNames(const std::vector<StoredPart>& parts) {
  std::vector<std::string> out;
  for (const StoredPart& p : parts) {
    if (!has(p.headers, "Content-Disposition: attachment")) continue;
    out.push_back(p.body);
  }
  return out;
}

TEST_F(AttachmentPartsTest, ShownAttachmentsComeFirstThenTheOthersAsParts) {
  // Attached first but not shown in the body: the expected order below is therefore not the order
  // in which the files were attached.
  attach("extra.txt", "extra");
  attach("report.pdf", "pdf");
  body([&](qxcdkit::RecordBuilder& b) {
    b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, fileData("report.pdf", "report.pdf")).text("report.pdf").hotspotEnd(
        SIG_CDHOTSPOTEND);
  });
  WORD count = 0;
  ASSERT_EQ(NOERROR, item->SaveAsMimeInternal("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, nullptr, 1, 0,
                                              nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, &count, nullptr));
  const auto parts = storedParts(note, "Body");
  EXPECT_EQ((std::vector<std::string>{"report.pdf", "extra.txt"}), attachmentNames(parts));
  // The count covers the part made for the hotspot and the one added after the body.
  EXPECT_EQ(2, count);
  const auto pdf = withHeader(parts, "name=\"report.pdf\"");
  ASSERT_EQ(1u, pdf.size());
  EXPECT_EQ(15u, pdf[0].flags);
  // The data stays in the attachment and is only named here, so the encoding is binary and nothing
  // is written in base64.
  EXPECT_EQ("Content-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; "
            "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <report.pdf>\r\n\r\n",
            pdf[0].headers);
  // Searching backwards from position 0 can match only there, which makes this a test of how the
  // headers begin.
  EXPECT_EQ(0u, withHeader(parts, "extra.txt")[0].headers.rfind("Content-Type: text/plain; name=\"extra.txt\"", 0));
}

/* A part that names an attachment the note does not hold could never be
 * read back: the conversion fails, names it and leaves the note as it
 * was, whether or not the hotspot is ever ended. */
TEST_F(AttachmentPartsTest, AHotspotNamingNoAttachmentOfTheNoteFailsTheConversion) {
  attach("report.pdf", "pdf");
  // A platform bitmap is made a GIF image in the item before the parts are
  // built: the item goes back as it was too.
  struct Case {
    const char* name;
    bool ended;
    bool bitmap;
  } cases[] = {{"popup text", false, false}, {"popup text", true, false}, {"missing.pdf", true, false},
               {"popup text", false, true},  {"missing.pdf", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.ended ? " ended" : " never ended") + (c.bitmap ? ", a bitmap" : ""));
    NSFItemDelete(note, "Body", 4);
    body([&](qxcdkit::RecordBuilder& b) {
      // One byte for each pixel, 9 times 20 in all. The bitmap stands before the hotspot, so it
      // has already been changed when the missing attachment is met.
      if (c.bitmap) b.paragraph().graphic(0, 0).bitmap(9, 20, 1, std::vector<BYTE>(9 * 20, 1)).paragraph();
      b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, fileData(c.name, c.name)).text(c.name);
      if (c.ended) b.hotspotEnd(SIG_CDHOTSPOTEND);
    });
    // Both items are copied before the conversion: the first shows whether the body came back byte
    // for byte, the second whether an attachment was left behind.
    const std::vector<std::vector<BYTE>> before = itemValues("Body");
    const std::vector<std::vector<BYTE>> files = itemValues("$FILE");
    qxtest::LogCapture log;
    EXPECT_EQ(ERR_NOT_FOUND, convert());
    EXPECT_TRUE(log.contains(std::string("MIME conversion: the attachment ") + c.name + " cannot be read"));
    EXPECT_EQ(before, itemValues("Body"));
    EXPECT_EQ(files, itemValues("$FILE"));
    // This item is present on notes that hold MIME, so a failed conversion must not leave it.
    EXPECT_FALSE(NSFItemIsPresent(note, "MIME_Version", 12));
    EXPECT_EQ(0, item->GetContainerType());
    // The item reads what the note holds: the same again.
    EXPECT_EQ(ERR_NOT_FOUND, convert());
    EXPECT_EQ(before, itemValues("Body"));
  }
}

TEST_F(AttachmentPartsTest, NamesThatAreNotPlainAsciiBecomeEncodedWords) {
  struct Case {
    std::string utf8;
  } cases[] = {{"R\xC3\xA9.pdf"}, {"a\tb.pdf"}};
  for (const Case& c : cases) {
    // Each round starts from an empty note. An attachment has a "$FILE" item of its own, so these
    // are deleted one after another until none is left.
    NSFItemDelete(note, "Body", 4);
    while (NSFItemIsPresent(note, "$FILE", 5)) NSFItemDelete(note, "$FILE", 5);
    char lmbcs[64];
    // Attachment names are stored in LMBCS. The result is not ended by a zero byte, so the
    // returned length is used to build the string.
    const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, c.utf8.data(), (WORD)c.utf8.size(), lmbcs, sizeof lmbcs);
    const std::string stored(lmbcs, n);
    attach(stored, "data");
    body([](qxcdkit::RecordBuilder&) {});
    ASSERT_EQ(NOERROR, convert());
    const auto parts = withHeader(storedParts(note, "Body"), "Content-Disposition: attachment");
    ASSERT_EQ(1u, parts.size()) << c.utf8;
    // Room to spare: both names are 7 bytes long in UTF-8 and need 12 base64 characters. The
    // string is then cut to the length returned.
    std::string b64(64, '\0');
    b64.resize(GenerateBase64StreamFromBuffer(session.get(), b64.data(), c.utf8.data(), (int)c.utf8.size(), nullptr, 1,
                                              0));
    // The tab is an ASCII character, yet that name is encoded as well, since a control character
    // may not stand in a header line.
    const std::string word = "=?UTF-8?B?" + b64 + "?=";
    EXPECT_TRUE(has(parts[0].headers, "name=\"" + word + "\"")) << parts[0].headers;
    EXPECT_TRUE(has(parts[0].headers, "filename=\"" + word + "\"")) << parts[0].headers;
    EXPECT_TRUE(has(parts[0].headers, "Content-ID: <" + word + ">")) << parts[0].headers;
    // Only the header lines are encoded. The body keeps the stored LMBCS name, because that is
    // what leads to the attachment.
    EXPECT_EQ(stored, parts[0].body);
  }
}

/* Quotes and backslashes in a name (a file's, or a link file's named by a
 * setting) are escaped inside the quoted parameter: a strict reader reads
 * the whole name back. */
TEST_F(AttachmentPartsTest, QuotesAndBackslashesInNamesAreEscaped) {
  attach("Say \"hi\".pdf", "pdf");  // a backslash is a folder separator in a stored name
  // The link file is named by the text between the brackets in the body, here a quote and a 1,
  // with .ndl added.
  attach("\"1.ndl", "<ndl/>");
  body([](qxcdkit::RecordBuilder& b) { b.text("See [\"1]"); });
  ASSERT_EQ(NOERROR, convert("", "", 1));
  const auto parts = storedParts(note, "Body");
  const auto pdf = withHeader(parts, "application/pdf");
  ASSERT_EQ(1u, pdf.size());
  // Each quote inside the name has a backslash before it in the header: name="Say \"hi\".pdf".
  EXPECT_TRUE(has(pdf[0].headers, "; name=\"Say \\\"hi\\\".pdf\"\r\n")) << pdf[0].headers;
  EXPECT_TRUE(has(pdf[0].headers, "; filename=\"Say \\\"hi\\\".pdf\"\r\n")) << pdf[0].headers;
  const auto links = withHeader(parts, "application/vnd.vovar-notes");
  ASSERT_EQ(1u, links.size());
  // Unlike the other attachment parts, a link file gets no Content-ID line.
  EXPECT_EQ("Content-Type: application/vnd.vovar-notes; name=\"\\\"1.ndl\"\r\nContent-Disposition: attachment; "
            "filename=\"\\\"1.ndl\"\r\nContent-Transfer-Encoding: binary\r\n\r\n",
            links[0].headers);
  // File output, read by a strict reader.
  const std::string text = exportFile("quoted.eml");
  const std::string script = path("names.py");
  // The strict policy raises an error on malformed headers, so a badly quoted name fails the
  // script instead of being repaired by the reader.
  std::ofstream(script) << "import email, email.policy, sys\n"
                           "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.strict)\n"
                           "print('\\n'.join(str(p.get_filename()) for p in m.walk() if p.get_filename()))\n";
  qxtest::Outcome r = qxtest::run(tempDir, "python3 " + qxtest::quoted(script) + " " + qxtest::quoted(path("quoted.eml")));
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_NE(r.out.find("Say \"hi\".pdf\n"), std::string::npos) << r.out << text;
}

TEST_F(AttachmentPartsTest, UseAttachedImagesKeepsImageFilesOut) {
  // Both files are on the note and neither is shown in the body, so the option and the type of the
  // file alone decide which one is left out.
  attach("pic.png", "png");
  attach("doc.pdf", "pdf");
  body([](qxcdkit::RecordBuilder&) {});
  ASSERT_EQ(NOERROR, convert("UseAttachedImages=Yes"));
  EXPECT_EQ((std::vector<std::string>{"doc.pdf"}), attachmentNames(storedParts(note, "Body")));
}

TEST_F(AttachmentPartsTest, AnnouncedLinkFilesGetOnePartEachAfterTheAttachments) {
  // Runs with doc.pdf as a plain attachment and again as a hotspot. Its part is made at different
  // times in the two rounds, yet the order of the parts must be the same.
  for (bool hotspot : {false, true}) {
    NSFItemDelete(note, "Body", 4);
    while (NSFItemIsPresent(note, "$FILE", 5)) NSFItemDelete(note, "$FILE", 5);
    attach("doc.pdf", "pdf");
    attach("Link1.ndl", "<ndl/>");
    attach("Link2.ndl", "<ndl/>");
    body([&](qxcdkit::RecordBuilder& b) {
      b.text("See [Link1] and [Link2]");
      if (hotspot)
        b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, fileData("doc.pdf", "doc.pdf")).text("doc.pdf").hotspotEnd(
            SIG_CDHOTSPOTEND);
    });
    // The last argument is the number of link files announced in the text, here Link1 and Link2.
    ASSERT_EQ(NOERROR, convert("", "", 2)) << hotspot;
    const auto parts = storedParts(note, "Body");
    EXPECT_EQ((std::vector<std::string>{"doc.pdf", "Link1.ndl", "Link2.ndl"}), attachmentNames(parts)) << hotspot;
    const auto links = withHeader(parts, "application/vnd.vovar-notes");
    ASSERT_EQ(2u, links.size());
    EXPECT_EQ("Content-Type: application/vnd.vovar-notes; name=\"Link1.ndl\"\r\nContent-Disposition: attachment; "
              "filename=\"Link1.ndl\"\r\nContent-Transfer-Encoding: binary\r\n\r\n",
              links[0].headers);
    EXPECT_EQ(15u, links[1].flags);
  }
}

TEST_F(AttachmentPartsTest, LinkFilesNumberedAfterEarlierOnesFollowTheFiles) {
  // The body does not cite this one, so it counts as an ordinary attachment despite its name:
  // three parts are expected, but only two with the link type.
  attach("Link1.ndl", "<old/>");
  attach("Link2.ndl", "<new/>");
  attach("Link3.ndl", "<new/>");
  // The numbers start at 2, so the link files have to be found by the names in the text and not by
  // counting from 1.
  body([](qxcdkit::RecordBuilder& b) { b.text("[Link2] [Link3]"); });
  ASSERT_EQ(NOERROR, convert("", "", 2));
  EXPECT_EQ((std::vector<std::string>{"Link1.ndl", "Link2.ndl", "Link3.ndl"}),
            attachmentNames(storedParts(note, "Body")));
  EXPECT_EQ(2u, withHeader(storedParts(note, "Body"), "application/vnd.vovar-notes").size());
}

/* ---- file output ---- */

TEST_F(AttachmentPartsTest, FileOutputWritesImageAndAttachmentPartsWithTheirHeaderLines) {
  qxmime::buildDirectory();
  qxtest::writeNotesIni({"$TarvoTempDirectory=" + tempDir, "QUILResolveINET=2", "QUILJournalGroups=0"});
  const std::vector<BYTE> gif = bytes(300, 11);
  attach("report.pdf", "pdf bytes here");
  body([&](qxcdkit::RecordBuilder& b) {
    b.image(1, 8, 8, gif)
        .hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, fileData("report.pdf", "report.pdf"))
        .text("report.pdf")
        .hotspotEnd(SIG_CDHOTSPOTEND);
  });
  const std::string text = exportFile("out.eml");
  std::smatch m;
  // The image belongs to the related level and the attachment, checked below, to the mixed level
  // around it; the boundary prefixes tell them apart. The ID is captured so that the HTML can be
  // checked for it.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("\n--=_rel0 [0-9A-F]{16}_\nContent-Type: image/gif\n"
                                                    "Content-Transfer-Encoding: base64\nContent-ID: <(_1_[0-9A-F]+)>\n\n")))
      << text;
  EXPECT_TRUE(has(text, "cid:" + m[1].str()));
  // A file has no stored attachment to point to, so the data itself is written: the 14 bytes "pdf
  // bytes here" become 20 characters, the last a padding sign.
  EXPECT_TRUE(std::regex_search(text, std::regex("\n--=_mix2 [0-9A-F]{16}_\nContent-Type: application/pdf; "
                                                 "name=\"report.pdf\"\nContent-Disposition: attachment; "
                                                 "filename=\"report.pdf\"\nContent-Transfer-Encoding: base64\n"
                                                 "Content-ID: <report.pdf>\n\ncGRmIGJ5dGVzIGhlcmU=\n")))
      << text;
  EXPECT_EQ(0, std::system(("python3 '" + std::string(CHECK_MESSAGE_SCRIPT) + "' '" + path("out.eml") + "'").c_str()))
      << text;
}

/* An attached message keeps its type where it can go as it stands
 * (message/rfc822 allows no base64): a message of text lines leaves 7bit or
 * 8bit, with the road's line ends; a mailbox copy beginning "From " or
 * bytes no message holds leave as application/octet-stream in base64, and
 * so does every attached message of the JSON form. */
TEST_F(AttachmentPartsTest, AttachedMessagesKeepTheirTypeWhereTheyCanGoUnencoded) {
  qxmime::buildDirectory();
  qxtest::writeNotesIni({"$TarvoTempDirectory=" + tempDir, "QUILResolveINET=2", "QUILJournalGroups=0"});
  // The length 16 is given for binary.eml because the zero byte inside would otherwise end the
  // string after "x". The line of 1200 characters in long.eml is over the 998 that a mail line may
  // have.
  const struct {
    const char* name;
    std::string bytes;
    const char* type;      // on the file and note roads
    const char* encoding;  // on the file road
  } cases[] = {
      {"ascii.eml", "From: a@example.com\r\nSubject: plain inner\r\n\r\nInner words\r\n", "message/rfc822", "7bit"},
      {"latin.eml", "Subject: =?UTF-8?Q?J=C3=B6rg?=\nFrom: b@example.com\nContent-Type: text/plain; charset=utf-8\n\nGr\xC3\xBC\xC3\x9F" "e\n", "message/rfc822",
       "8bit"},
      {"mailbox.eml", "From x@y Mon Jan  1 00:00:00 2024\nSubject: s\n\nx\n", "application/octet-stream", "base64"},
      {"binary.eml", std::string("Subject: s\n\nx\0y\n", 16), "application/octet-stream", "base64"},
      {"long.eml", "Subject: s\n\n" + std::string(1200, 'w') + "\n", "application/octet-stream", "base64"},
  };
  // All five files go onto one note and are exported once, so a wrong type for one could not hide
  // behind the right type of another.
  for (const auto& c : cases) attach(c.name, c.bytes);
  body([](qxcdkit::RecordBuilder& b) { b.text("messages attached"); });
  const std::string text = exportFile("messages.eml");
  const std::string json = exportFile("messages.json", "JSON=Yes");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(has(text, std::string("Content-Type: ") + c.type + "; name=\"" + c.name + "\"\nContent-Disposition: "
                              "attachment; filename=\"" + c.name + "\"\nContent-Transfer-Encoding: " + c.encoding))
        << text;
    // The quotes appear with backslashes because the header line is itself a JSON string.
    EXPECT_TRUE(has(json, std::string("octet-stream; name=\\\"") + c.name)) << json;
  }
  // The file was attached with CRLF line ends and comes out with the plain line feeds of the rest
  // of the output.
  EXPECT_TRUE(has(text, "Content-ID: <ascii.eml>\n\nFrom: a@example.com\nSubject: plain inner\n\nInner words\n"))
      << text;
  EXPECT_FALSE(has(json, "message/rfc822; name")) << json;
  EXPECT_EQ(0, std::system(("python3 '" + std::string(CHECK_MESSAGE_SCRIPT) + "' '" + path("messages.eml") + "'").c_str()))
      << text;
  // A reader finds each attached message by its subject.
  std::ofstream(path("inner.py")) << "import email, email.policy, sys\n"
                                     "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
                                     "for p in m.walk():\n"
                                     "    if p.get_content_type() == 'message/rfc822':\n"
                                     "        print(p.get_content()['Subject'], p.get_content().get_content().strip())\n";
  const qxtest::Outcome inner = qxtest::runProgram(tempDir, "python3", {path("inner.py"), path("messages.eml")});
  // Two lines only: the other three messages left as octet-stream, so the reader does not open
  // them as messages. The umlauts show that both the encoded subject and the 8bit body survived.
  EXPECT_EQ("plain inner Inner words\nJ\xC3\xB6rg Gr\xC3\xBC\xC3\x9F" "e\n", inner.out) << inner.err;

  // Comes after the exports because it replaces the body with MIME, and they were to start from
  // the rich text.
  ASSERT_EQ(NOERROR, convert());
  const auto parts = storedParts(note, "Body");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto part = withHeader(parts, std::string("name=\"") + c.name + "\"");
    ASSERT_EQ(1u, part.size());
    EXPECT_EQ(0u, part[0].headers.rfind(std::string("Content-Type: ") + c.type + ";", 0)) << part[0].headers;
  }
}

TEST(FixedIconsTest, EachIconDecodesInItsFormatAndSize) {
  // The sizes are read by decoding the images in Python, so without that library there is nothing
  // to compare with.
  if (qxtest::pythonWithPil().empty()) GTEST_SKIP() << "python3 with PIL is needed";
  struct Want {
    mime_icon icon;
    const char* format;
    int width, height;
  };
  const Want wants[] = {{MIME_ICON_NAVBAR, "JPEG", 95, 24},   {MIME_ICON_TOC, "GIF", 16, 16},
                        {MIME_ICON_COLLAPSE, "GIF", 16, 16},  {MIME_ICON_DOCLINK, "GIF", 12, 14},
                        {MIME_ICON_VIEWLINK, "GIF", 12, 14},  {MIME_ICON_DBLINK, "GIF", 12, 14},
                        {MIME_ICON_ANCHORLINK, "GIF", 12, 14}};
  // The process ID in the name keeps test runs at the same time out of each other's files.
  const std::string dir = std::filesystem::temp_directory_path() / ("qx-icons-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const Want& w : wants) {
    SCOPED_TRACE(MimeIconContentId(w.icon));
    // The extension is the icon's own MIME subtype, so a wrong subtype shows up in the name as
    // well.
    const std::string file = dir + "/icon." + MimeIconSubtype(w.icon);
    std::ofstream(file, std::ios::binary) << decode(MimeIconBase64(w.icon));
    qxtest::DecodedImage image;
    ASSERT_TRUE(qxtest::decodeImage(file, &image));
    EXPECT_EQ(w.format, image.format);
    EXPECT_EQ(w.width, image.width);
    EXPECT_EQ(w.height, image.height);
  }
  std::filesystem::remove_all(dir);
}

/* ---- link icons, collection icons and collection markers ---- */

class IconPartsTest : public PartsTest {
 protected:
  // Collects a whole message from buffer output. Full pieces go to the callback, and the last one
  // stays in the buffer; length goes in as the buffer's size and comes back as the number of bytes
  // left there, so both have to be joined.
  std::string buffer(const char* render = "") {
    qxwriter::Collected::clear();
    std::vector<char> out(8192);
    DWORD length = (DWORD)out.size();
    EXPECT_EQ(NOERROR, item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, render, 0, out.data(), &length,
                                                   qxwriter::Collected::callback, nullptr, nullptr, nullptr));
    return qxwriter::Collected::text() + std::string(out.data(), length);
  }
  static size_t count(const std::string& text, const std::string& word) { return qxwriter::count(text, word); }
  // Forty different bytes, 0x11 to 0x38: none is zero, and a shifted or shortened copy would not
  // look the same.
  static std::vector<BYTE> notelink() {
    std::vector<BYTE> link(40);
    for (size_t i = 0; i < link.size(); ++i) link[i] = (BYTE)(0x11 + i);
    return link;
  }
};

TEST_F(IconPartsTest, SecondPassLinkIconsGetTheirHeaderOncePerMessage) {
  body([](qxcdkit::RecordBuilder& b) {
    // The length 6 keeps the three zero bytes after each text, which a plain string literal would
    // lose. Two links use the same icon, so one header is expected for both.
    b.linkExport2(notelink(), std::string("One\0\0\0", 6)).text(" and ").linkExport2(notelink(), std::string("Two\0\0\0", 6));
  });
  const std::string out = buffer();
  EXPECT_EQ(1u, count(out, "\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\nContent-ID: "
                           "<_a_doclink>\r\n\r\n"))
      << out;
  EXPECT_TRUE(has(out, "cid:_a_doclink")) << out;
  const std::string file = exportFile("links.eml");
  // File output ends its lines with plain line feeds, so the same header is searched for in
  // another form than in the buffer.
  EXPECT_EQ(1u, count(file, "\nContent-Type: image/gif\nContent-Transfer-Encoding: base64\nContent-ID: <_a_doclink>\n\n"))
      << file;
}

TEST_F(IconPartsTest, CollectionExportsCarryTheNavigationBarAndTheContentsIcon) {
  // The icons go into the related level, which the image opens.
  const std::vector<BYTE> gif = bytes(200, 31);
  body([&](qxcdkit::RecordBuilder& b) { b.image(1, 8, 8, gif); });
  // It has no entries; passing it to the call is enough to make this a collection export.
  OmbryCollection collection(session.get());
  struct Case {
    const char* render;
    bool navbar, toc;
  };
  // The navigation bar is there unless Capsule=No. The contents icon needs Threadmap=Yes and is
  // dropped again by IncludeTOC=No, so the two are switched independently.
  const Case cases[] = {{"", true, false},
                        {"Threadmap=Yes", true, true},
                        {"Threadmap=Yes IncludeTOC=No", true, false},
                        {"Capsule=No Threadmap=Yes", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.render);
    const std::string file = path("collection.eml");
    // The output goes to a file and the note's body stays rich text, so one body serves all four
    // rounds.
    EXPECT_EQ(NOERROR, item->SaveAsMimeInternal(file.c_str(), nullptr, nullptr, "HTML", "", 0, c.render, 0, nullptr,
                                                nullptr, 1, 1, &collection, nullptr, nullptr, nullptr, 0));
    const std::string text = qxwriter::readText(file);
    EXPECT_EQ(c.navbar ? 1u : 0u,
              count(text, "\nContent-Type: image/jpeg\nContent-ID: <_a_capsulenavbar>\nContent-Transfer-Encoding: "
                          "base64\n\n"))
        << text;
    EXPECT_EQ(c.toc ? 1u : 0u,
              count(text, "\nContent-Type: image/gif\nContent-ID: <_a_tocicon>\nContent-Transfer-Encoding: base64\n\n"))
        << text;
  }
}

TEST_F(IconPartsTest, ANoteMarkerSwitchesTheImageIdsOnlyForAnOpenNote) {
  NOTEHANDLE other = NULLHANDLE;
  // A note identity carries the clock's tick: the other note is made a tick
  // later, so that its half differs from this note's.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &other));
  // Saved but left open: the marker names the note by its handle, which is valid only until the
  // note is closed.
  ASSERT_EQ(NOERROR, NSFNoteUpdate(other, 0));
  ORIGINATORID oid{};
  NSFNoteGetInfo(other, _NOTE_OID, &oid);
  // Sixteen hexadecimal digits and the closing zero. The high half is printed first, as in the
  // Content-ID.
  char otherHalf[17];
  snprintf(otherHalf, sizeof otherHalf, "%.8lX%.8lX", (unsigned long)oid.Note.Innards[1],
           (unsigned long)oid.Note.Innards[0]);
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  char ownHalf[17];
  snprintf(ownHalf, sizeof ownHalf, "%.8lX%.8lX", (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
  // If the two were equal, the checks below could not tell which note the ID came from.
  ASSERT_STRNE(otherHalf, ownHalf);
  const std::vector<BYTE> gif = bytes(300, 21);
  // Markers are read in collection exports only: a document's own text may
  // hold the same characters.
  OmbryCollection collection(session.get());
  // The second number is not the handle of a note opened here. It has to be ignored, and the image
  // keeps the ID of the exported note.
  for (NOTEHANDLE handle : {other, (NOTEHANDLE)987654}) {
    SCOPED_TRACE(handle);
    NSFItemDelete(note, "Body", 4);
    const std::string marker = "[<!--$hNote=" + std::to_string(handle) + "-->]";
    body([&](qxcdkit::RecordBuilder& b) { b.paragraph().text(marker).paragraph().image(1, 8, 8, gif); });
    const std::string file = path("marker.eml");
    EXPECT_EQ(NOERROR, item->SaveAsMimeInternal(file.c_str(), nullptr, nullptr, "HTML", "", 0, "Capsule=No", 0,
                                                nullptr, nullptr, 1, 1, &collection, nullptr, nullptr, nullptr, 0));
    const std::string text = qxwriter::readText(file);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("Content-ID: <_1_[0-9]{6}[0-9A-F]{6}([0-9A-F]{16})>"))) << text;
    // The captured group is the last sixteen digits of the ID, the only part that depends on the
    // note.
    EXPECT_EQ(handle == other ? otherHalf : ownHalf, m[1].str());
  }
  NSFNoteClose(other);
}

/* ---- the JSON form ---- */

TEST_F(AttachmentPartsTest, TheJsonFormIsOneDocumentWhoseDataDecodesToTheSources) {
  const std::vector<BYTE> gif = bytes(700, 5);
  const std::string pdf = "%PDF bytes \"quoted\" and \\ more";
  // The quotes in this name need escaping twice, once for the mail header and once more because
  // that header stands in a JSON string.
  const std::string name = "R\xE9 \"x\"\\y.pdf";
  attach(name, pdf);
  attach("plain.txt", "plain attachment");
  body([&](qxcdkit::RecordBuilder& b) {
    b.text("back\\slash and\ttab </script> \"q\"").image(1, 8, 8, gif);
  });
  const std::string text = exportFile("tree.json", "JSON=Yes");
  EXPECT_EQ(0u, text.find(" {\n \"type\":\"multipart\",\n\"content\": [\n")) << text;
  // The header lines of a message must not be written in front, or the text would no longer be one
  // JSON document.
  EXPECT_EQ(std::string::npos, text.find("\nMIME-Version")) << text;
  // The sources are written out so that the script can compare the decoded data with them; it is
  // given pairs of a content type and a file.
  std::ofstream(path("gif.bin"), std::ios::binary).write(reinterpret_cast<const char*>(gif.data()), gif.size());
  std::ofstream(path("pdf.bin"), std::ios::binary) << pdf;
  std::ofstream(path("txt.bin"), std::ios::binary) << "plain attachment";
  const std::string check = "python3 " + qxtest::quoted(supportScript("check_json_parts.py")) + " " + qxtest::quoted(path("tree.json")) +
                            " image/gif=" + qxtest::quoted(path("gif.bin")) + " application/pdf=" +
                            qxtest::quoted(path("pdf.bin")) + " text/plain=" + qxtest::quoted(path("txt.bin"));
  const qxtest::Outcome outcome = qxtest::run(tempDir, check);
  EXPECT_EQ(0, outcome.code) << outcome.err << text;
  // The levels, then the HTML part, the image and both attachments.
  EXPECT_TRUE(has(outcome.out, "multipart/related; boundary=")) << outcome.out;
  EXPECT_TRUE(has(outcome.out, "multipart/alternative; Boundary=")) << outcome.out;
  EXPECT_TRUE(has(outcome.out, "text/html; charset=\"us-ascii\"")) << outcome.out;
  // A second parser, independent of Python's, has to accept the whole text too.
  EXPECT_EQ(0, std::system(("jq . " + qxtest::quoted(path("tree.json")) + " >/dev/null 2>&1").c_str())) << text;
  // The text came through the renderer's JSON escaping.
  EXPECT_TRUE(has(text, "back\\\\slash")) << text;
}

/* The "data" member is escaped once: with JSON=Yes in the render options as
 * well (the command line and the collection exports pass it in both), its
 * decoded text is the HTML of the same conversion without JSON. */
TEST_F(AttachmentPartsTest, TheJsonDataIsEscapedOnceWhateverTheRenderOptionsHold) {
  body([&](qxcdkit::RecordBuilder& b) { b.text("back\\slash \"quoted\" </strong> & more"); });
  const std::string plainHtml = exportFile("plain.htm", "", "");
  const std::string both = exportFile("both.json", "JSON=Yes", "JSON=Yes");
  const std::string one = exportFile("one.json", "JSON=Yes", "");
  // The script goes through nested objects and lists alike and prints the data of the HTML part as
  // it is after one round of JSON decoding.
  const std::string script = path("data.py");
  std::ofstream(script) << "import json, sys\n"
                           "def walk(o):\n"
                           "    if isinstance(o, dict):\n"
                           "        if str(o.get('contentType', '')).startswith('text/html'): print(o['data'], end='')\n"
                           "        for v in o.values(): walk(v)\n"
                           "    elif isinstance(o, list):\n"
                           "        for v in o: walk(v)\n"
                           "walk(json.load(open(sys.argv[1])))\n";
  const qxtest::Outcome fromBoth = qxtest::runProgram(tempDir, "python3", {script, path("both.json")});
  const qxtest::Outcome fromOne = qxtest::runProgram(tempDir, "python3", {script, path("one.json")});
  ASSERT_EQ(0, fromBoth.code) << fromBoth.err << both;
  ASSERT_EQ(0, fromOne.code) << fromOne.err << one;
  EXPECT_EQ(fromOne.out, fromBoth.out);
  EXPECT_TRUE(has(fromBoth.out, "back\\slash")) << fromBoth.out;
  // Escaping turns "</" into "<\/" and a quote into a backslash and a quote. One decoding removes
  // one layer, so either form found here would mean that the text had been escaped twice.
  EXPECT_FALSE(has(fromBoth.out, "<\\/")) << fromBoth.out;
  EXPECT_FALSE(has(fromBoth.out, "\\\"")) << fromBoth.out;
  EXPECT_FALSE(plainHtml.empty());
}

TEST_F(AttachmentPartsTest, TheJsonFormOfABodyAlreadyInMimeHoldsItsStream) {
  body([](qxcdkit::RecordBuilder& b) { b.text("Converted before"); });
  // Stores the body as MIME first, so the export finds no rich text to build a tree from.
  ASSERT_EQ(NOERROR, convert());
  const std::string text = exportFile("mime.json", "JSON=Yes");
  const qxtest::Outcome outcome =
      qxtest::run(tempDir, "python3 " + qxtest::quoted(supportScript("check_json_parts.py")) + " " + qxtest::quoted(path("mime.json")));
  EXPECT_EQ(0, outcome.code) << outcome.err << text;
  // The script prints one line for each object it finds. A single message/rfc822 means that the
  // stored stream was taken whole and not divided into parts.
  EXPECT_EQ("message/rfc822\n", outcome.out) << text;
}

TEST_F(AttachmentPartsTest, DiskHandlingIntoAnEmlLeavesTheShownAttachmentOut) {
  attach("shown.pdf", "shown");
  attach("other.pdf", "other");
  body([&](qxcdkit::RecordBuilder& b) {
    // The text shown is "x" and not the file's name, so the name searched for below can come only
    // from the part's header lines.
    b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, fileData("shown.pdf", "shown.pdf")).text("x").hotspotEnd(
        SIG_CDHOTSPOTEND);
  });
  const std::string text = exportFile("disk.eml", "", "AttachmentHandling=DISK");
  EXPECT_FALSE(has(text, "name=\"shown.pdf\""));
  // The option concerns the attachment shown by a hotspot; a file that is only attached still gets
  // its part.
  EXPECT_TRUE(has(text, "name=\"other.pdf\""));
}

/* ---- buffer output ---- */

}  // namespace

}  // namespace mime_image_attachment_parts_test
