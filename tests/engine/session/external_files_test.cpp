/*
 * Tests of the external-file helpers: named caches written to files (raw,
 * base64 and translated text), directories, the import-filter lookup and
 * the unavailable filter calls, raw CD files of an item, and text files
 * read as rich text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/construct/generator_fixture.h"
#include "engine/session/attachment_fixture.h"
#include "engine/session/attachments.h"
#include "engine/session/caches.h"
#include "platform/standin/nls.h"
#include "qxplenimar/base64.h"

namespace session_external_files_test {

namespace {

using qxattachtest::AttachmentFixture;
using qxattachtest::readFile;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class ExternalFilesTest : public AttachmentFixture {};

TEST_F(ExternalFilesTest, CacheExportWritesTextRawFilesAndBase64) {
  const std::string data = qxattachtest::randomBytes(1000, 3);
  attachFile(data, "f.bin", ATTACH_DEFLATE);
  attachFile("one\r\ntwo\r\n", "t.txt", 0);
  // Three pieces are added under one cache name. The last argument tells how a piece is written: 0
  // is the text itself, 1 the contents of the named attachment, 2 its contents in base64. The
  // length of "t.txt" counts the terminator and that of "F.BIN" does not, and the latter also
  // differs in case from the attached name.
  session->CopyToCachedStuff(9, "out", "head\r\ner\n", 0);
  session->CopyToCachedStuff(6, "out", "t.txt", 1);
  session->CopyToCachedStuff(5, "out", "F.BIN", 2);
  const std::string path = tempPath();
  FILE* f = fopen(path.c_str(), "wb");
  EXPECT_EQ(NOERROR, ExportFromCache(session.get(), note, f, "out"));
  fclose(f);
  // The buffer gets the computed stream length and one byte for a terminator. It is then cut to
  // the length that the encoder returns.
  std::string b64(Base64StreamLengthFromBuffer(data.data(), (unsigned)data.size(), 1, 1) + 1, '\0');
  b64.resize(GenerateBase64StreamFromBuffer(nullptr, b64.data(), data.data(), (int)data.size(), nullptr, 1, 1));
  // The pieces come out in the order they were added, and the carriage returns are gone from the
  // cached text and from the attached text.
  EXPECT_EQ(readFile(path), "head\ner\none\ntwo\n" + b64);
}

TEST_F(ExternalFilesTest, TranslatedCacheExportTakesLongTextsWhole) {
  // Longer than the scratch text: translated in pieces, every byte kept.
  std::string text;
  // The lines add up to 97890 bytes, which is more than one scratch text of 65536 can hold.
  for (int i = 0; i < 9000; ++i) text += "line " + std::to_string(i) + "\r\n";
  ASSERT_GT(text.size(), 65536u);
  session->CopyToCachedStuff((DWORD)text.size(), "long", text.data(), 0);
  const std::string path = tempPath();
  FILE* f = fopen(path.c_str(), "wb");
  EXPECT_EQ(NOERROR, ExportFromCacheTranslated(session.get(), note, f, "long", NLS_CS_UTF8));
  fclose(f);
  std::string expected;
  // The translation changes nothing else in this plain ASCII text, so the expected file is the
  // input without its carriage returns.
  for (char c : text)
    if (c != '\r') expected += c;
  EXPECT_EQ(readFile(path), expected);
  f = fopen(path.c_str(), "wb");
  // A character set that cannot be translated to makes the export fail with ERR_GENERAL.
  EXPECT_EQ(ERR_GENERAL, ExportFromCacheTranslated(session.get(), note, f, "long", 0x7777));
  fclose(f);
}

TEST_F(ExternalFilesTest, MakeDirectoryMakesMissingParents) {
  const std::string base = useTempDirectory("dirs");
  const std::string path = base + "/a/b/c";
  EXPECT_EQ(1, MakeDirectoryIfNecessary(path.c_str()));
  for (const char* d : {"/a", "/a/b", "/a/b/c"}) EXPECT_TRUE(std::filesystem::is_directory(base + d)) << d;
  // A directory that already exists is a success, so callers may ask again for the same path.
  EXPECT_EQ(1, MakeDirectoryIfNecessary(path.c_str()));
  qxtest::LogCapture log;
  // The path has 303 characters and is refused for its length, with a message in the log.
  EXPECT_EQ(0, MakeDirectoryIfNecessary(("/" + std::string(300, 'x') + "/y").c_str()));
  EXPECT_TRUE(log.contains("as it exceeded length allowed"));
  const std::string file = base + "/plain";
  fclose(fopen(file.c_str(), "w"));
  // A plain file stands where a parent directory is needed. The work stops at the first directory
  // that cannot be made, so the log names "/sub" and not "/sub/dir".
  EXPECT_EQ(0, MakeDirectoryIfNecessary((file + "/sub/dir").c_str()));
  EXPECT_TRUE(log.contains("Failed to create directory '" + file + "/sub'"));
}

TEST_F(ExternalFilesTest, ImportFilterIsFoundByExtensionWithoutTouchingTheName) {
  // An entry lists a title, a number, the module, the entry point and then the extensions. Number
  // 2 is left out on purpose of the lookup: EDITIMP3 must still be found behind the gap. EDITIMP4
  // has too few fields and must not match.
  qxtest::writeNotesIni({"EDITIMP1=Lotus 1-2-3,0,_IWKSV2,,.WKS,.WK1,", "EDITIMP3=ASCII Text,2,_ITEXT,,.TXT,.PRN,",
                         "EDITIMP4=Broken,.XYZ,", "EDITEXP2=ASCII Text,2,_XTEXT,Entry,.TXT,"});
  const char* name = "x.txt";  // a constant: the lookup must not write to it
  char module[256] = "?", entry[256] = "?";
  // The two flags choose the list: 1, 0 searches the import entries and 0, 1 the export entries,
  // so the same extension gives _ITEXT here and _XTEXT below. Letter case is ignored.
  EXPECT_EQ(1, DetermineImportExportDLL(session.get(), name, module, entry, 1, 0));
  EXPECT_STREQ(module, "_ITEXT");
  EXPECT_STREQ(entry, "");
  EXPECT_STREQ(name, "x.txt");
  EXPECT_EQ(1, DetermineImportExportDLL(session.get(), ".txt", module, entry, 0, 1));
  EXPECT_STREQ(module, "_XTEXT");
  EXPECT_STREQ(entry, "Entry");
  char small[4];
  // The last argument is the size of the module buffer. Four bytes hold three characters and the
  // terminator, so _IWKSV2 is cut to _IW.
  EXPECT_EQ(1, DetermineImportExportDLL(session.get(), "a.wk1", small, entry, 1, 0, sizeof small));
  EXPECT_STREQ(small, "_IW");
  EXPECT_EQ(0, DetermineImportExportDLL(session.get(), "a.xyz", module, entry, 1, 0));
  EXPECT_EQ(0, DetermineImportExportDLL(session.get(), "noext", module, entry, 1, 0));
}

TEST_F(ExternalFilesTest, FilterCallsAreUnavailable) {
  qxtest::LogCapture log;
  EXPECT_EQ(ERR_GENERAL, ExportFile(session.get(), "/tmp/x", "_XTEXT", "", 0));
  EXPECT_TRUE(log.contains("Export functionality unavailable in Linux version"));
  // The import call has to fail cleanly without a session too, and still write its message to the
  // log.
  EXPECT_EQ(ERR_GENERAL, ImportFile(nullptr, "/tmp/x", "_ITEXT", "", "/tmp/x.cd", 0));
  EXPECT_TRUE(log.contains("Import functionality unavailable in Linux version"));
}

class TextFileTest : public qxconstructtest::GeneratorFixture {
 protected:
  // Writes the input in binary mode, so that the line ends reach the reader exactly as the test
  // spells them.
  std::string writeText(const std::string& text) {
    const std::string path = tempDir + "/input.txt";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    // The text follows the fixed part of the record. The record length bounds the search for its
    // end, since a text that fills the record has no terminator, and a padding null is left out.
    for (record_storage* r : all(SIG_CDTEXT))
      out.emplace_back(r->data + CDTEXT_SIZE, strnlen(r->data + CDTEXT_SIZE, r->length - CDTEXT_SIZE));
    return out;
  }
};

TEST_F(TextFileTest, LinesBecomeTextAndParagraphBreaks) {
  EXPECT_EQ(NOERROR, GenerateCDRecordsFromTextFile(writeText("a\nb\n").c_str(), 132, process.get()));
  // Each newline ends a paragraph and brings a paragraph record with its style reference, so two
  // lines make six records.
  EXPECT_EQ(writtenSignatures(), (std::vector<WORD>{SIG_CDTEXT, SIG_CDPARAGRAPH, SIG_CDPABREFERENCE, SIG_CDTEXT,
                                                   SIG_CDPARAGRAPH, SIG_CDPABREFERENCE}));
  EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(TextFileTest, LastLineWithoutNewlineHasNoBreak) {
  EXPECT_EQ(NOERROR, GenerateCDRecordsFromTextFile(writeText("one\r\ntwo").c_str(), 132, process.get()));
  EXPECT_EQ(writtenSignatures(),
            (std::vector<WORD>{SIG_CDTEXT, SIG_CDPARAGRAPH, SIG_CDPABREFERENCE, SIG_CDTEXT}));
  // The carriage return belongs to the line end and must not stay in the text "one".
  EXPECT_EQ(texts(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(TextFileTest, MissingFileGives259AndTheImportError) {
  EXPECT_EQ(ERR_NOEXIST, GenerateCDRecordsFromTextFile((tempDir + "/none.txt").c_str(), 132, process.get()));
  // The caller gets the platform's status, while the chunk keeps the engine's own error. Nothing
  // is written before the file is known to be open.
  EXPECT_EQ(chunk->error, ENGERR_IMPORT_FILE);
  EXPECT_TRUE(writtenSignatures().empty());
}

TEST_F(TextFileTest, LineSizesAreBoundToTheScratchText) {
  // The line is longer than the scratch text, and the line size asked for is about as large as
  // that text. The reader has to keep within it and read the line in two parts.
  const std::string path = writeText(std::string(70000, 'w') + "\n");
  EXPECT_EQ(NOERROR, GenerateCDRecordsFromTextFile(path.c_str(), 65535, process.get()));
  EXPECT_EQ(session->error_text[0], '\0') << "nothing written past the scratch text";
  EXPECT_EQ(all(SIG_CDPARAGRAPH).size(), 2u) << "the long line is split once";
  size_t total = 0;
  for (const std::string& t : texts()) total += t.size();
  // The split may add a paragraph but must not lose or repeat a character at the seam.
  EXPECT_EQ(total, 70000u);
  // A line size too small to read anything still reads on.
  const std::string shortPath = writeText("xy\n");
  EXPECT_EQ(NOERROR, GenerateCDRecordsFromTextFile(shortPath.c_str(), 1, process.get()));
}

TEST_F(TextFileTest, RawCDFileHoldsTheFontTableAndTheBody) {
  std::vector<BYTE> fonts = qxcdkit::fontTableValue({{5, 0x22, "Verdana"}});
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$Fonts", 6, TYPE_COMPOSITE, fonts.data(), (DWORD)fonts.size()));
  ASSERT_EQ(NOERROR, GenerateCDRecordsFromTextFile(writeText("a\nb\n").c_str(), 132, process.get()));
  const std::string body = saveAndDump();
  const std::string path = tempDir + "/item.cd";
  EXPECT_EQ(NOERROR, CopyRTItemToFile(item, path.c_str()));
  const std::string file = qxattachtest::readFile(path);
  ASSERT_GE(file.size(), 2u);
  // The file starts with a single word of value 1, followed by the records of the font table and
  // then those of the body.
  EXPECT_EQ(qxp::getU16(file.data(), 0), 1u);
  std::vector<BYTE> expected(fonts);
  // The first two bytes of each body value are skipped because the file has its leading word only
  // once. The body may be spread over several items, which are joined in order.
  for (const auto& v : itemValues("Body")) expected.insert(expected.end(), v.begin() + 2, v.end());
  const std::string dump = qxcdkit::dumpRecords((const BYTE*)file.data() + 2, file.size() - 2);
  EXPECT_EQ(dump, qxcdkit::dumpRecords(expected.data(), expected.size()));
  EXPECT_NE(dump.find("Verdana"), std::string::npos);
  EXPECT_NE(body.find("TEXT"), std::string::npos);

  // A text item is no rich text.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Plain", "words", MAXWORD));
  // The item is pointed at the text item for one call. Its own name pointer is kept and put back,
  // so that whoever owns the item later releases the right memory.
  char* saved = item->item_name;
  item->item_name = new char[6];
  memcpy(item->item_name, "Plain", 6);
  EXPECT_EQ(ERR_GENERAL, CopyRTItemToFile(item, path.c_str()));
  EXPECT_EQ(item->error, ENGERR_NOT_RICHTEXT);
  delete[] item->item_name;
  item->item_name = saved;
}

}  // namespace

}  // namespace session_external_files_test
