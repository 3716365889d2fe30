/*
 * Tests of the chunk export entry points by what they do around the record
 * walk: the session-cached record of CacheContext=, the per-call options
 * (Postscript=, Extension=, UseStyleSheet=), the document start, the
 * results, the spill-file attach and the bounds of a caller's buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cdkit/cdkit.h"
#include "engine/render/xmlproperties.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/pool.h"
#include "engine/session/record_fixture.h"
#include "html/import/css_rules.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/nsfobject.h"
#include "qxplenimar/rtchunk.h"
#include "support/design_notes.h"
#include "support/test_env.h"

namespace render_export_entry_test {

namespace {

class ExportTest : public qxrecords::RecordFixture {
 protected:
  // The base class makes the session and the item first, since the chunk is built on both.
  void SetUp() override {
    qxrecords::RecordFixture::SetUp();
    chunk = new OmbryRTChunk(session.get(), item);
  }
  // Teardown runs in reverse: the chunk goes first, then the record that CacheContext=Yes left in
  // the session, and the base's own teardown last. The null argument stands for that cached
  // record.
  void TearDown() override {
    delete chunk;
    session->CleanupXMLProperties(nullptr);
    qxrecords::RecordFixture::TearDown();
  }
  /* A MIME run into a caller's buffer; the text it leaves. */
  std::string mime(const char* kind, const char* props, WORD length = 0xFFFF) {
    // A length of 0xFFFF means that the whole of props is passed with its real length, while 0 is
    // handed on as it is. The name starts as "xxxx" so that the check below proves the call
    // emptied it.
    char buffer[4096];
    DWORD size = sizeof buffer;
    char name[256] = "xxxx";
    DWORD icons[4] = {};
    LONG carried = 0;
    chunk->GenerateHTMLToMime(0, 0, kind, props, length == 0xFFFF ? (WORD)strlen(props) : length, buffer, &size, 2,
                              name, nullptr, nullptr, nullptr, nullptr, nullptr, icons, &carried, nullptr, nullptr, 0);
    EXPECT_EQ(0, name[0]) << "no spill file, no name";
    return std::string(buffer, size);
  }
  /* A record that writes a MIME part from its own buffer: a flush opens
   * the part's spill file. */
  xmlproperties_info* mimePartRecord() {
    // The test that calls this owns both allocations and has to free the buffer as well as the
    // record.
    auto* r = static_cast<xmlproperties_info*>(
        OmbryAllocatePtr(session.get(), __LINE__, "test", sizeof(xmlproperties_info), TRUE));
    r->session = session.get();
    r->buffer = static_cast<char*>(OmbryAllocatePtr(session.get(), __LINE__, "test", XML_BUFFER_SIZE, TRUE));
    r->capacity = XML_BUFFER_SIZE;
    r->mime_part = 1;
    return r;
  }
  OmbryRTChunk* chunk = nullptr;
};

TEST_F(ExportTest, TheCachedRecordKeepsItsEncodingAndICSFollowsEachCall) {
  // CacheContext=Yes leaves the record in the session for the later calls. "abc" in base64 is
  // YWJj.
  EXPECT_EQ("YWJj", mime("Plain Text", "CacheContext=Yes ContentTransferEncoding=base64 Postscript=abc"));
  ASSERT_NE(nullptr, session->internal->xml_properties);
  // The second call asks for quoted-printable, which would give a=3Db, but the cached record's
  // base64 wins and yields YT1i. The postscript, in contrast, is the new one.
  EXPECT_EQ("YT1i", mime("Plain Text", "ContentTransferEncoding=quoted-printable Postscript=a=b"))
      << "the kept options still encode base64";
  // ICS is read on each call: this text comes out with its comma escaped and not in base64, and
  // the check below shows that the kept encoding bit is still there.
  EXPECT_EQ("a\\,b", mime("Plain Text", "ICS=Yes Postscript='a,b'")) << "iCalendar text";
  EXPECT_EQ((DWORD)XMLENC_BASE64, session->internal->xml_properties->encoder_bits & 0x211);
  session->CleanupXMLProperties(nullptr);
  EXPECT_EQ(nullptr, session->internal->xml_properties);
}

TEST_F(ExportTest, WithoutAPropertyLengthThePerCallOptionsAreNotRead) {
  qxtest::LogCapture log;
  // The options are in the text, but the length passed is 0, so neither the postscript nor the
  // style sheet takes effect and the document start is all that comes out.
  EXPECT_EQ("<html>", mime("HTML", "Postscript=zzz UseStyleSheet=s.css", 0));
  EXPECT_FALSE(log.contains("style sheet"));
  EXPECT_EQ("<html>zzz", mime("HTML", "Postscript=zzz")) << "the postscript comes last";
}

/* The database's style-sheet file resource: its CSS in the rule set of the
 * run, and written out where ExportStylesheet= says. */
TEST_F(ExportTest, UseStyleSheetLoadsTheDatabasesFileResource) {
  // One rule has a class and the other none, so they land in different lists of the rule set. The
  // comment between them shows that the export copies the stored text and does not write it out
  // again from the rules.
  const std::string css = "p.note { color: red } /* a comment */ h1 { font-size: 20pt }";
  const NOTEID id = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "site.css", "345CgQ");
  NOTEHANDLE sheet = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &sheet));
  qxcdkit::RecordBuilder b;
  qxcdkit::HostImage header(SIG_CDFILEHEADER, CDFILEHEADER_SIZE);
  header.u16(CDFILEHEADER_EXTLENGTH, 3).u32(CDFILEHEADER_DATASIZE, (DWORD)css.size()).u32(CDFILEHEADER_SEGCOUNT, 1);
  header.append("css");
  qxcdkit::HostImage segment(SIG_CDFILESEGMENT, CDFILESEGMENT_SIZE);
  // The data size counts the text alone, while the segment size is rounded up to an even number.
  // The 60 bytes here need no padding; a text of 61 would be stored in 62, with a zero byte at its
  // end.
  segment.u16(CDFILESEGMENT_DATASIZE, (WORD)css.size()).u16(CDFILESEGMENT_SEGSIZE, (WORD)(css.size() + (css.size() & 1)));
  segment.append(css);
  if (css.size() & 1) segment.append("\0", 1);
  b.record(header).record(segment);
  ASSERT_EQ(NOERROR, b.appendToNote(sheet, "$FileData"));
  // The resource is written to the database and its note closed before the export, which has to
  // find it there by name.
  ASSERT_EQ(NOERROR, NSFNoteUpdate(sheet, 0));
  NSFNoteClose(sheet);

  const std::string exported = tempDir + "/exported.css";
  qxtest::LogCapture log;
  // CacheContext=Yes keeps the record after the call, so that its rule set can be looked at.
  mime("HTML", ("CacheContext=Yes UseStyleSheet=site.css ExportStylesheet=" + exported).c_str());
  const xmlproperties_info* r = session->internal->xml_properties;
  ASSERT_NE(nullptr, r);
  ASSERT_NE(nullptr, r->style_rules) << "the sheet's rules are the run's";
  ASSERT_NE(nullptr, r->style_rules->classes);
  EXPECT_STREQ(" color: red ", r->style_rules->classes->stylestr);
  EXPECT_STREQ("h1", CSSRuleElement(r->style_rules->others));
  std::ifstream in(exported, std::ios::binary);
  EXPECT_EQ(css, std::string(std::istreambuf_iterator<char>(in), {})) << "the resource, as stored";
  EXPECT_TRUE(log.lines().empty()) << log.lines()[0];

  // A sheet the database does not hold is passed over without a word.
  session->CleanupXMLProperties(nullptr);
  // The record of the first run was dropped just before, so the null rule set below is this call's
  // result and not something left over.
  mime("HTML", "CacheContext=Yes UseStyleSheet=missing.css");
  ASSERT_NE(nullptr, session->internal->xml_properties);
  EXPECT_EQ(nullptr, session->internal->xml_properties->style_rules);
  EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
}

TEST_F(ExportTest, AnEmptyExtensionMakesLinksEndInNone) {
  mime("HTML", "CacheContext=Yes Extension=''");
  EXPECT_STREQ("none", session->internal->xml_properties->link_extension);
  // This call has no CacheContext of its own but still works on the cached record, whose extension
  // changes from "none" to the new value.
  mime("HTML", "Extension=.htm");
  EXPECT_STREQ(".htm", session->internal->xml_properties->link_extension);
}

TEST_F(ExportTest, WithoutACollectionTheCapsuleLevelIsZero) {
  // The run has no collection, so the 7 is not kept and the level reads 0.
  mime("HTML", "CacheContext=Yes Capsule=7");
  EXPECT_EQ(0, session->internal->xml_properties->capsule);
}

TEST_F(ExportTest, GenerateHTMLReturnsWhatRemains) {
  // The returned text belongs to the caller, who frees it with OmbryDeallocatePtr.
  char* text = chunk->GenerateHTML("", "HTML", "", 0, nullptr, (ActOnTextProc) nullptr, (QueryLinkDataProc) nullptr);
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("<html>", text);
  OmbryDeallocatePtr(session.get(), text);
  // Plain text has no document start, so nothing remains for an empty chunk and the result is
  // null, not an empty string.
  EXPECT_EQ(nullptr, chunk->GenerateHTML("", "Plain Text", "", 0, nullptr, (ActOnTextProc) nullptr,
                                         (QueryLinkDataProc) nullptr));
  EXPECT_EQ(nullptr, chunk->internal->renderer_context);
}

TEST_F(ExportTest, TheMailHeaderFollowsTheDocumentStart) {
  // The Subject item supplies the page's title, in which its blank is written as &#160;.
  NSFItemSetText(note, "Subject", "Header test", MAXWORD);
  char* text =
      chunk->GenerateHTML("", "HTML", "WrapMailFields=Yes", 0, nullptr, (ActOnTextProc) nullptr, (QueryLinkDataProc) nullptr);
  EXPECT_EQ(NOERROR, chunk->status);
  ASSERT_NE(nullptr, text);
  const std::string page = text;
  OmbryDeallocatePtr(session.get(), text);
  // The head has to begin at position 0, so a mail header written ahead of the document start
  // would fail here. The header's table is then looked for anywhere in the page.
  EXPECT_EQ(0u, page.find("<html><head><title>Header&#160;test</title></head><body>")) << page.substr(0, 200);
  EXPECT_NE(std::string::npos, page.find("memoReadTable"));
}

TEST_F(ExportTest, ACallersBufferIsUsedUpTo65535Bytes) {
  auto* r = static_cast<xmlproperties_info*>(
      OmbryAllocatePtr(session.get(), __LINE__, "test", sizeof(xmlproperties_info), TRUE));
  // Putting the test's own record in as the renderer context lets it read the capacity after the
  // call.
  chunk->internal->renderer_context = r;
  // The buffer is offered with 100000 bytes, more than the limit, so the capacity has to come out
  // as 65535 and not as the size passed in.
  std::string big(100000, 'q');
  DWORD size = (DWORD)big.size();
  chunk->GenerateXML(0, 0, "", "HTML", "", 0, big.data(), &size, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
  EXPECT_EQ(65535u, r->capacity);
  EXPECT_EQ(6, session->scratch_text_length);
  session->CleanupXMLProperties(r);
  OmbryDeallocatePtr(session.get(), r);
  // The record has just been freed, so the chunk must not still point to it when TearDown deletes
  // it.
  chunk->internal->renderer_context = nullptr;
}

TEST_F(ExportTest, ASpillFileIsAttachedAndDeleted) {
  xmlproperties_info* r = mimePartRecord();
  strcpy(r->buffer, "<p>body</p>");
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
  ASSERT_NE(nullptr, r->spill_file);
  // The path is copied before the attach, because it is needed afterwards to check that the file
  // is gone.
  const std::string path = r->spill_path;
  char name[256] = {};
  EXPECT_EQ(NOERROR, AttachXMLSpillFile(chunk, r, name));
  EXPECT_EQ(std::string(r->spill_name), name);
  EXPECT_FALSE(std::filesystem::exists(path));
  BLOCKID itemBlock{};
  EXPECT_EQ(NOERROR, NSFItemInfo(note, "$FILE", 5, &itemBlock, nullptr, nullptr, nullptr));

  // A failed attach removes the file too, returns the name and reports the status.
  strcpy(r->buffer, "<p>again</p>");
  // The lengths still describe the first text, so they are cleared before the next flush measures
  // the new one.
  r->used_length = r->known_length = 0;
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
  const std::string kept = r->spill_path;
  // A null note handle makes the attach fail. The real handle is put back right after the call,
  // before the checks, so that the rest of the test and its teardown have it.
  item->note = NULLHANDLE;
  qxtest::LogCapture log;
  EXPECT_NE(NOERROR, AttachXMLSpillFile(chunk, r, name));
  item->note = note;
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_EQ(std::string(r->spill_name), name);
  EXPECT_TRUE(log.contains(kept));
  OmbryDeallocatePtr(session.get(), r->buffer);
  OmbryDeallocatePtr(session.get(), r);
}

// A part of a usual mail's size goes to its spill file in one write,
// however many pieces the walk hands over, and reads back whole.
TEST_F(ExportTest, ASpillFileTakesAWholePartInOneWrite) {
  // A negative count means that the platform gives no such figures, and the test is then skipped.
  if (qxtest::ioCallsOfThisThread("syscw:") < 0) GTEST_SKIP() << "no per-thread I/O counts here";
  xmlproperties_info* r = mimePartRecord();
  // The pointer is kept apart from the record, so the buffer can be freed at the end whatever the
  // record's field holds by then.
  char* buffer = r->buffer;
  std::string expected;
  long long before = -1;
  for (int piece = 0; piece < 12; ++piece) {
    // Each piece is 3007 bytes long and has its own letter, so a piece lost, repeated or out of
    // order would show in the comparison. Twelve of them make 36084 bytes.
    std::string text = "<p>" + std::string(3000, static_cast<char>('a' + piece)) + "</p>";
    strcpy(r->buffer, text.c_str());
    r->used_length = r->known_length = 0;
    ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
    ASSERT_NE(nullptr, r->spill_file);
    if (before < 0) before = qxtest::ioCallsOfThisThread("syscw:");  // the file is open from here on
    expected += text;
  }
  const std::string path = r->spill_path;
  // The flush sends the collected text to the file. Without it the write would not be counted yet,
  // and the stream opened below could read an incomplete file.
  ASSERT_EQ(0, fflush(r->spill_file));
  // The count starts after the first piece has opened the file, so the work of opening it is left
  // out and a single write remains for the text.
  EXPECT_EQ(1, qxtest::ioCallsOfThisThread("syscw:") - before);
  std::ifstream written(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_GE(content.size(), 36000u);
  EXPECT_EQ(expected, content);
  char name[256] = {};
  EXPECT_EQ(NOERROR, AttachXMLSpillFile(chunk, r, name));
  // The attach also has to let go of the spill buffer, not just of the file.
  EXPECT_EQ(nullptr, r->spill_buffer);
  EXPECT_FALSE(std::filesystem::exists(path));
  OmbryDeallocatePtr(session.get(), buffer);
  OmbryDeallocatePtr(session.get(), r);
}

TEST_F(ExportTest, ASpillFileAWalkNeverAttachedIsRemovedWithItsRecord) {
  xmlproperties_info* r = mimePartRecord();
  char* buffer = r->buffer;
  strcpy(r->buffer, "<p>body</p>");
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
  ASSERT_NE(nullptr, r->spill_file);
  const std::string path = r->spill_path;
  // The file must exist at this point, or its absence after the reset would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(path));
  // No attach takes place here, so the reset itself has to close the file, delete it and clear the
  // handle.
  session->ResetXMLProperties(r);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(nullptr, r->spill_file);
  OmbryDeallocatePtr(session.get(), buffer);
  OmbryDeallocatePtr(session.get(), r);
}

}  // namespace

}  // namespace render_export_entry_test
