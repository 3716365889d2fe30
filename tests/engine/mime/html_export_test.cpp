/*
 * Tests of the HTML export of an item: the file, buffer and note-item
 * outputs of a rich-text body, the raw-record and rich-text items it
 * writes, the attachment form, the counters, and a body that is already
 * MIME written from its own HTML part (with the memo header when it goes
 * to a file).
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/mime/mime_writer.h"
#include "engine/mime/xhtml_page.h"
#include "engine/session/attachments.h"
#include "engine/session/caches.h"
#include "engine/session/platform_access.h"
#include "export_fixture.h"
#include "platform/standin/bytes.h"
#include "support/fixture_files.h"
#include "support/note_items.h"

namespace qxexport {
namespace mime_html_export_test {
namespace {

using qxp::getU16;

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

/* The session cache "ActOnText" as text. */
std::string actOnText(LSXLsiSession* session) {
  // The cache can only be read here by exporting it to a FILE, so it goes through a temporary file
  // that disappears at fclose. The text is copied out before that.
  FILE* f = tmpfile();
  ExportFromCache(session, NULLHANDLE, f, QX_ACTONTEXT_CACHE);
  const std::string out = qxmime::fileText(f);
  fclose(f);
  return out;
}

// Adds nothing to ExportFixture. The note, the bound item, the session and the work directory come
// from there, and the class only gives the tests their suite name.
class HtmlExportTest : public ExportFixture {};

// An empty path and the name "<STDOUT>.htm" are the two special targets. The first falls back to
// export.htm in the work directory, the second goes to standard output and must leave it usable.
TEST_F(HtmlExportTest, AnEmptyPathWritesExportHtmAndStdoutStaysOpen) {
  textBody("Quarterly figures");
  item->ExportToHTML("", "HTML", "", 0, nullptr);
  EXPECT_EQ(NOERROR, item->status);
  EXPECT_EQ(0, item->error);
  const std::string page = readFile(work / "export.htm");
  // Position 0 rather than "found somewhere": nothing may come before the opening tag.
  EXPECT_EQ(0u, page.find("<html>")) << page;
  EXPECT_NE(std::string::npos, page.find("Quarterly figures"));

  testing::internal::CaptureStdout();
  item->ExportToHTML("<STDOUT>.htm", "HTML", "", 0, nullptr);
  // Written after the export on purpose. Had the export closed stdout as it closes a file of its
  // own, this text would be missing from the capture.
  fputs("still open", stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("Quarterly figures"));
  EXPECT_NE(std::string::npos, out.find("still open"));
  EXPECT_FALSE(fs::exists(work / "<STDOUT>.htm"));
}

/* Standard output is written as a file is: the page whole, or nothing of
 * it when the export fails. */
TEST_F(HtmlExportTest, StandardOutputGetsThePageWholeOrNothing) {
  // The list mixes bodies with damaged or unfinished records and a plain table. The test does not
  // fix which of them fail; it accepts either outcome and checks the output that belongs to it.
  for (const char* name : {"damaged/mid_corrupt.cd", "repro/mime-damaged-image.cd", "mutants/table-never-ended.cd",
                           "repro/link-open-in-cell.cd", "repro/table-plain.cd"}) {
    SCOPED_TRACE(name);
    // NSFItemAppend adds an item beside one of the same name, so the previous body has to go
    // before the next fixture is appended.
    NSFItemDelete(note, "Body", 4);
    const std::vector<unsigned char> body = qxtest::readFixture(name);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, body.data(), (DWORD)body.size()));
    // The body was appended straight to the note, not through textBody, so the item is bound to it
    // here.
    bind();
    testing::internal::CaptureStdout();
    item->ExportToHTML("<stdout>.htm", "HTML", "", 0, nullptr);
    fputs("after", stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // The result picks the rule. After a failure the marker "after" must be all there is, so not
    // even a partial page may have reached stdout before the error was known.
    if (item->ResultStatus() != NOERROR) {
      EXPECT_EQ("after", out);
    } else {
      EXPECT_EQ(0u, out.find("<html>")) << out;
      // "after" has 5 characters, so in an output of 105 bytes it must start at 100. This shows
      // that the page was written in full before the marker and that nothing was flushed later.
      EXPECT_EQ(out.size() - 5, out.rfind("after"));
    }
  }
}

TEST_F(HtmlExportTest, AFileThatCannotBeOpenedIsReported) {
  textBody("x");
  // The directory "missing" is never created, so the file cannot be opened. The code is expected
  // in item->error, and the message in the session's error text.
  item->ExportToHTML((work / "missing" / "page.htm").c_str(), "HTML", "", 0, nullptr);
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, item->error);
  EXPECT_NE(std::string::npos, std::string(session->error_text).find("TARVO: Export to HTML filename"));
}

// With an empty item name the conversion targets the item itself. Without Overwrite=Yes that is a
// collision: ERR_EXISTS is reported and the old body must still read the same. With it, the body
// is replaced by the page's source as text.
TEST_F(HtmlExportTest, ConvertToHTMLReplacesTheItemOnlyWithOverwrite) {
  textBody("Body words");
  item->ConvertToHTML("", "HTML", "", 0, nullptr);
  EXPECT_EQ(ERR_EXISTS, item->status);
  EXPECT_EQ(ENGERR_OPERATION, item->error);
  char text[4096];
  NSFItemConvertToText(note, "Body", text, sizeof text, ',');
  EXPECT_STREQ("Body words", text);

  // The first conversion left its failure in status and error, so the item is bound again before
  // the second one.
  bind();
  item->ConvertToHTML("", "HTML", "Overwrite=Yes", 0, nullptr);
  EXPECT_EQ(NOERROR, item->status);
  EXPECT_EQ(0, item->error);
  EXPECT_EQ(TYPE_COMPOSITE, GetFieldDatatype(note, "Body"));
  NSFItemConvertToText(note, "Body", text, sizeof text, ',');
  // The tags are looked for in the item's text, because the page is stored as characters and not
  // turned back into formatting.
  EXPECT_NE(nullptr, strstr(text, "<html>")) << text;
  EXPECT_NE(nullptr, strstr(text, "Body words")) << text;
  // The session outlives the conversion, so the working chunk must no longer hang on it
  // afterwards.
  EXPECT_EQ(nullptr, session->internal->conversion_chunk);
}

TEST_F(HtmlExportTest, RawRecordsAreOnePassThroughItemPaddedToAnEvenLength) {
  // Two bodies one character apart: one of them renders to an odd length.
  bool sawOdd = false;
  bool sawEven = false;
  // Both parities are needed: the pages differ by one byte, so exactly one of them should need the
  // pad byte.
  for (const char* words : {"a", "ab"}) {
    NSFItemDelete(note, "Body", 4);
    // The options carry no Overwrite=Yes, so the HtmlOut of the previous pass is removed first.
    NSFItemDelete(note, "HtmlOut", 7);
    textBody(words);
    item->ConvertToHTML("HtmlOut", "HTML", "CreateRTItem=No PassthruHTML=Yes", 0, nullptr);
    EXPECT_EQ(NOERROR, item->status);
    const auto values = qxtest::ItemValues(note, "HtmlOut");
    ASSERT_EQ(1u, values.size());
    const std::vector<BYTE>& v = values[0];
    // The smallest possible value: 2 bytes of item type, then 8 bytes each for the begin record,
    // the header of the text record and the end record. The fixed offsets below are readable only
    // if this holds.
    ASSERT_GE(v.size(), 2u + 8 + 8 + 8);
    EXPECT_EQ(TYPE_COMPOSITE, getU16(v.data(), 0));
    // Skips the item type, so the offsets below count from the first record: begin at 0, text at
    // 8.
    const BYTE* r = v.data() + 2;
    EXPECT_EQ(SIG_CDHTMLBEGIN, getU16(r, 0));
    EXPECT_EQ(8, getU16(r, 2));
    EXPECT_EQ(SIG_CDTEXT, getU16(r, 8));
    // The length covers the record's own 8-byte header. A page of 101 bytes is padded to 102 and
    // gives 110, and the whole value is then 2 + 8 + 110 + 8 = 128 bytes.
    const WORD textLength = getU16(r, 10);
    EXPECT_EQ(0, textLength % 2);
    const std::string text(reinterpret_cast<const char*>(r) + 16, textLength - 8);
    EXPECT_EQ(0u, text.find("<html>"));
    // A page ends in markup, so a final NUL can only be the pad. The byte before it must be page
    // text, which limits the padding to one byte.
    if (text.back() == '\0') {
      sawOdd = true;
      EXPECT_NE('\0', text[text.size() - 2]);
    } else {
      sawEven = true;
    }
    ASSERT_EQ(v.size(), 2u + 8 + textLength + 8) << "nothing after the end record";
    EXPECT_EQ(SIG_CDHTMLEND, getU16(r, 8 + textLength));
    EXPECT_EQ(8, getU16(r, 8 + textLength + 2));
  }
  // Without this the loop would also pass if both pages had the same parity and the padding was
  // never exercised.
  EXPECT_TRUE(sawOdd && sawEven);

  NSFItemDelete(note, "HtmlOut", 7);
  item->ConvertToHTML("HtmlOut", "HTML", "CreateRTItem=No", 0, nullptr);
  const auto plain = qxtest::ItemValues(note, "HtmlOut");
  ASSERT_EQ(1u, plain.size());
  EXPECT_EQ(SIG_CDTEXT, getU16(plain[0].data(), 2)) << "without pass-through the value is the text record";
  // The type word and one text record make up the entire value, so no end record may follow it.
  EXPECT_EQ(plain[0].size(), 2u + getU16(plain[0].data(), 4));
}

TEST_F(HtmlExportTest, AnItemThatCannotBeStoredIsAFailure) {
  textBody("lost?");
  // 300 characters are more than the note accepts as an item name, so the conversion itself
  // succeeds and the storing fails.
  const std::string name(300, 'n');
  item->ConvertToHTML(name.c_str(), "HTML", "CreateRTItem=No", 0, nullptr);
  EXPECT_NE(NOERROR, item->status);
  EXPECT_EQ(ENGERR_OPERATION, item->error);
}

// Without CreateRTItem=No the output is a rich-text item, and marking it as pass-through is
// refused with ERR_NOT_SUPPORTED. The refusal is also logged by the name of the call, and the item
// with the page's text is still created.
TEST_F(HtmlExportTest, PassThroughMarkingOfANewItemIsReportedNotBuilt) {
  textBody("marked");
  qxtest::LogCapture log;
  item->ConvertToHTML("HtmlOut", "HTML", "PassthruHTML=ALL", 0, nullptr);
  EXPECT_EQ(ERR_NOT_SUPPORTED, item->status);
  EXPECT_EQ(ENGERR_OPERATION, item->error);
  EXPECT_TRUE(log.contains("SetPropertyNumber"));
  char text[4096];
  NSFItemConvertToText(note, "HtmlOut", text, sizeof text, ',');
  EXPECT_NE(nullptr, strstr(text, "marked")) << "the item is still made";
}

TEST_F(HtmlExportTest, GenerateHTMLForRTItemNeedsAnOutputAndEmptiesTheCacheForPieceZero) {
  textBody("pieces");
  // Seeds the cache, so that appending and starting afresh can be told apart by whether "older" is
  // still there.
  session->CopyToCachedStuff(5, QX_ACTONTEXT_CACHE, "older", 0);
  // An arbitrary value that no call here would set: if it survives, the call returned before
  // touching the status.
  item->status = 77;
  // Neither a buffer nor a FILE is given. The call must do nothing at all, although piece 0 would
  // otherwise empty the cache.
  item->GenerateHTMLForRTItem(0, "HTML", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(77, item->status) << "nothing done";
  EXPECT_EQ("older", actOnText(session.get()));
  item->status = 0;

  // Filled with 'z' and not zeros, so the string read below ends only at a NUL that the export
  // wrote.
  std::vector<char> buffer(70000, 'z');
  DWORD length = 0;
  item->GenerateHTMLForRTItem(1, "HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(std::string::npos, actOnText(session.get()).find("older")) << "piece 1 appends";
  // The page text is read from the ninth byte of the buffer on, up to its NUL.
  EXPECT_NE(std::string::npos, std::string(buffer.data() + 8).find("pieces"));
  EXPECT_EQ(0u, length);
  item->GenerateHTMLForRTItem(0, "HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string::npos, actOnText(session.get()).find("older")) << "piece 0 starts afresh";
}

/* Pass-through markup that is no XML: an XHTML export is still XML and
 * keeps the text after it; the HTML export keeps the markup as it stands;
 * a page that is XML already is written as the renderer made it. */
TEST_F(HtmlExportTest, AnXhtmlExportIsXmlWhateverThePassThroughMarkup) {
  const struct {
    const char* body;
    const char* html;   // in the HTML export, as stored
    const char* xhtml;  // in the XHTML export
    const char* after;  // the text after the markup
    bool repaired;      // the XHTML page needed the cleaner
  } cases[] = {
      {"passthru-dup-attr", "<table border=1 border=\"0\">", "<table border=\"1\">", "After.", true},
      {"passthru-after-button", "--></div></div>", "--></div>", "", true},
      {"passthru-open-head", "<head><title></title><meta name=\"classification\" content=\"travel\" /><br>",
       "<meta name=\"classification\" content=\"travel\" /></head>", "this paragraph must survive", true},
      {"passthru-plain", "<b>bold</b>", "<b>bold</b>", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    NSFItemDelete(note, "Body", 4);
    // The fixture holds finished records, so they go into the builder as raw bytes and richBody
    // then stores them like any other body.
    const std::string bytes = readFile(fs::path(QX_FIXTURES_DIR) / "repro" / (std::string(c.body) + ".cd"));
    qxcdkit::RecordBuilder b;
    b.bytesAsIs(std::vector<BYTE>(bytes.begin(), bytes.end()));
    richBody(b);
    for (const char* format : {"HTML", "XHTML"}) {
      SCOPED_TRACE(format);
      const fs::path file = work / (std::string(c.body) + "." + format);
      item->ExportToHTML(file.c_str(), format, "", 0, nullptr);
      EXPECT_EQ(NOERROR, item->status);
      EXPECT_EQ(0, item->error);
      const std::string page = readFile(file);
      const bool xml = std::string(format) == "XHTML";
      EXPECT_NE(std::string::npos, page.find(xml ? c.xhtml : c.html)) << page;
      // Two of the cases have no text after the markup. An empty string is found at position 0, so
      // this check asks something only of the other two.
      EXPECT_NE(std::string::npos, page.find(c.after)) << page;
      // The HTML page keeps the markup as stored and need not be XML, so the checks below apply to
      // the XHTML pass only.
      if (!xml) continue;
      EXPECT_TRUE(XhtmlIsWellFormed(page.data(), page.size())) << page;
      // The cleaner gives the page a head; the renderer's page has none.
      EXPECT_EQ(c.repaired, page.find("<head>") != std::string::npos) << page;
      // To standard output, the same page.
      testing::internal::CaptureStdout();
      // Both targets must give byte for byte the same page, so the repair has to happen before the
      // output is chosen.
      item->ExportToHTML("<stdout>.xhtml", format, "", 0, nullptr);
      EXPECT_EQ(page, testing::internal::GetCapturedStdout());
      // A fragment is made XML as a fragment: no document tags.
      const fs::path part = work / (std::string(c.body) + ".part");
      item->ExportToHTML(part.c_str(), format, "Generation=Fragment", 0, nullptr);
      EXPECT_EQ(NOERROR, item->status);
      const std::string fragment = readFile(part);
      EXPECT_TRUE(XhtmlIsWellFormed(fragment.data(), fragment.size())) << fragment;
      EXPECT_EQ(std::string::npos, fragment.find("<body")) << fragment;
      EXPECT_NE(std::string::npos, fragment.find(c.after)) << fragment;
    }
  }
}

// By default the page becomes an attachment and no item is made. IncludeAsField=yes turns this
// round: the page goes into the item HTML and no attachment of the given name exists.
TEST_F(HtmlExportTest, TheAttachmentFormWritesAFileOrTheHtmlItem) {
  textBody("attached words");
  item->ExportToHTMLAttachment("page.htm", "HTML", "", 0, nullptr);
  EXPECT_EQ(NOERROR, item->status);
  char* bytes = nullptr;
  DWORD size = 0;
  ASSERT_EQ(NOERROR, ExtractFileToBuffer(note, "page.htm", &bytes, &size, 0));
  EXPECT_NE(std::string::npos, std::string(bytes, size).find("attached words"));
  // ExtractFileToBuffer hands over an allocated array that the caller frees.
  delete[] bytes;
  EXPECT_FALSE(NSFItemIsPresent(note, "HTML", 4));

  item->ExportToHTMLAttachment("other.htm", "HTML", "IncludeAsField=yes", 0, nullptr);
  char text[4096];
  NSFItemConvertToText(note, "HTML", text, sizeof text, ',');
  EXPECT_NE(nullptr, strstr(text, "attached words"));
  EXPECT_NE(NOERROR, ExtractFileToBuffer(note, "other.htm", &bytes, &size, 0));
}

// Three hotspots, but only one counts as an attachment: type 4 with a file name as its data. The
// same type without data is skipped, and so is the one of type 11. Each graphic counts, even when
// its bytes equal those of another.
TEST_F(HtmlExportTest, TheCountersCountGraphicsAndFileHotspotsWithData) {
  const std::vector<BYTE> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  qxcdkit::RecordBuilder b;
  b.paragraph().image(1, 1, 1, gif).image(1, 1, 1, gif);
  b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, "notes.txt").text("file").hotspotEnd(SIG_CDHOTSPOTEND);
  b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0).text("empty").hotspotEnd(SIG_CDHOTSPOTEND);
  b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 11, 0, "https://x.example").text("url").hotspotEnd(SIG_CDHOTSPOTEND);
  richBody(b);
  // Starting at 9 shows that the counters are set and not added to: adding would give 10 and 11.
  WORD attachments = 9;
  WORD images = 9;
  item->SaveAsHTMLInternal("out.htm", "HTML", "", 0, nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr, 0,
                           &attachments, &images);
  EXPECT_EQ(1, attachments);
  EXPECT_EQ(2, images);
  EXPECT_STREQ("html", SuggestOutputFormat(nullptr, nullptr, nullptr));
}

TEST_F(HtmlExportTest, AMimeBodyToAFileIsItsHtmlPartOnceAfterTheMemoHeader) {
  qxmime::setItems(note, {{"Subject", {"Plans"}}, {"From", {"CN=Alice Smith/O=Acme"}}, {"SendTo", {"CN=Bob/O=Acme"}}});
  mimeBody("<html><head><title>t</title></head><body><p>Only-once marker</p></body></html>");
  item->ExportToHTML("mail.htm", "HTML", "", 0, nullptr);
  EXPECT_EQ(NOERROR, item->status) << item->error;
  const std::string page = readFile(work / "mail.htm");
  EXPECT_EQ(1u, count(page, "Only-once marker")) << page;
  const size_t body = page.find("<body");
  const size_t header = page.find("memoReadTable");
  ASSERT_NE(std::string::npos, body) << page;
  ASSERT_NE(std::string::npos, header) << page;
  // The memo header belongs inside the body element and before the message text, so the three
  // positions must rise in this order.
  EXPECT_LT(body, header);
  EXPECT_LT(header, page.find("Only-once marker"));
  EXPECT_NE(std::string::npos, page.find("Plans"));
  // Scratch text left in the session would turn up in the next export.
  EXPECT_EQ(0, session->scratch_text[0]) << "the header is this export's only";
  EXPECT_FALSE(NSFItemIsPresent(note, "mail.htm", 8));

  // The mail layer's call: a FILE and a piece number, no buffer.
  FILE* f = tmpfile();
  // 0xFFFF is 65535 as a piece number. The item check below makes sure that the number is not
  // taken for the name of an output item.
  item->GenerateHTMLForRTItem(0xFFFF, "HTML", "", 0, nullptr, nullptr, nullptr, nullptr, f, nullptr, nullptr);
  EXPECT_EQ(1u, count(qxmime::fileText(f), "Only-once marker"));
  fclose(f);
  EXPECT_FALSE(NSFItemIsPresent(note, "65535", 5));
}

TEST_F(HtmlExportTest, AMimeBodyWithoutAFileGoesToTheCache) {
  mimeBody("<p>Cached part</p>");
  std::vector<char> buffer(70000, '\0');
  DWORD length = 0;
  item->GenerateHTMLForRTItem(0, "HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(NOERROR, item->status);
  const std::string cached = actOnText(session.get());
  EXPECT_NE(std::string::npos, cached.find("Cached part")) << cached;
  EXPECT_EQ(std::string::npos, cached.find("plain words")) << "only the HTML part";
}

TEST_F(HtmlExportTest, AMimeBodyWithoutAnHtmlPartAddsNothingToTheCache) {
  ASSERT_EQ(NOERROR, qxmime::addPart(note, "Content-Type: image/gif\r\n\r\n", "GIF89a"));
  // The part was added directly and not through mimeBody, so the item has to be bound to the MIME
  // body here.
  bindMime();
  std::vector<char> buffer(70000, '\0');
  DWORD length = 0;
  item->GenerateHTMLForRTItem(0, "HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ("", actOnText(session.get()));
}

}  // namespace
}  // namespace mime_html_export_test
}  // namespace qxexport
