/*
 * Tests of the file import at a target's edge (AppendImportFile and
 * AppendGraphic of a file): the choice of importer by the type text and
 * the path, the text-file import, and the honest failures of the importers
 * this build does not offer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/construct/generator_fixture.h"
#include "engine/records/boundary_edits.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/qxtext.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"

namespace records_file_import_test {

namespace {

// Runs FileImportAtTarget on files written to the temporary directory and checks the status, the
// chunk's error and the records that come out. SetUp prepares a two-line text file, and import()
// hands a path and an optional type text to the process before the call. The text cases turn the
// written CDTEXT records back into UTF-8 and compare them line by line; the others cover an image,
// a missing file and imports that end in an error. Process, chunk and session last for a whole
// test, so a test with several imports must reset what it checks.
class FileImportTest : public qxconstructtest::GeneratorFixture {
 protected:
  void SetUp() override {
    GeneratorFixture::SetUp();
    chunk->position_mode = 0;  // before the target
    path = tempDir + "/lines.txt";
    FILE* f = fopen(path.c_str(), "wb");
    fputs("first\nsecond\n", f);
    fclose(f);
  }
  STATUS import(const std::string& file, const char* type) {
    // The process takes bare char pointers, so both texts are kept in members that outlive the
    // call. A null type stays null and is not turned into an empty text.
    pathText = file;
    process->text1 = pathText.data();
    typeText = type != nullptr ? type : "";
    process->text2 = type != nullptr ? typeText.data() : nullptr;
    return FileImportAtTarget(process.get(), true);
  }
  std::string path, pathText, typeText;
};

TEST_F(FileImportTest, TextFileTypeImportsTheLines) {
  // "first" gives three pieces and "second" three more, so a count above four cannot come from the
  // two unwrapped lines alone.
  EXPECT_EQ(NOERROR, import(path, "OmbryText LineLength=3 .TXT"));
  // Lines of at most two characters: "fi", "rs", "t", ...
  EXPECT_GT(all(SIG_CDPARAGRAPH).size(), 4u);
  EXPECT_EQ(chunk->error, 0);
  EXPECT_EQ(item->Modified, 1);
}

/* The texts of the CDTEXT records written, in UTF-8. */
std::vector<std::string> texts(const std::vector<record_storage*>& runs) {
  std::vector<std::string> out;
  // The text starts after the fixed CDTEXT part and its length comes from the record, so no
  // terminator is needed.
  for (const record_storage* r : runs)
    out.push_back(qxtext::LmbcsToUtf8(std::string(r->data + CDTEXT_SIZE, r->length - CDTEXT_SIZE)));
  return out;
}

struct TextFileCase {
  std::string bytes;
  const char* options;
  std::vector<std::string> lines;
};

class TextFileImportTest : public FileImportTest, public ::testing::WithParamInterface<TextFileCase> {};

TEST_P(TextFileImportTest, IsReadAsUtf8Utf16OrWindows1252AndWrappedAtWholeCharacters) {
  const TextFileCase& c = GetParam();
  const std::string file = tempDir + "/text.txt";
  FILE* f = fopen(file.c_str(), "wb");
  fwrite(c.bytes.data(), 1, c.bytes.size(), f);
  fclose(f);
  EXPECT_EQ(NOERROR, import(file, c.options));
  EXPECT_EQ(c.lines, texts(all(SIG_CDTEXT)));
}

const std::string kLine = "Первая строка — café 会議";

// The UTF-16 case needs its explicit length of 8 because of the embedded NULs, and its literal is
// split so that the "c" is not read as part of the \xFE escape. In the third case a lone E9 before
// a space is not valid UTF-8, so the bytes are read as Windows-1252, where 80 is the euro sign.
INSTANTIATE_TEST_SUITE_P(
    Sets, TextFileImportTest,
    ::testing::Values(TextFileCase{kLine + "\nzwei\n", "OmbryText .TXT", {kLine, "zwei"}},
                      TextFileCase{std::string("\xFF\xFE" "c\0\xE9\0\n\0", 8), "OmbryText .TXT", {"cé"}},
                      TextFileCase{"caf\xE9 \x80\r\n", "OmbryText .TXT", {"café €"}},
                      // LineLength=5 keeps four bytes of LMBCS: a Cyrillic letter takes two.
                      TextFileCase{"Привет", "OmbryText LineLength=5 .TXT", {"Пр", "ив", "ет"}}));

TEST_F(FileImportTest, NothingAfterTheTargetWhenInsertingBefore) {
  process->text1 = path.data();
  EXPECT_EQ(NOERROR, FileImportAtTarget(process.get(), false));
  EXPECT_TRUE(written().empty());
}

TEST_F(FileImportTest, MissingTextFileSetsTheImportError) {
  EXPECT_EQ(ERR_NOEXIST, import(tempDir + "/none.txt", "OmbryText.txt"));
  EXPECT_EQ(chunk->error, ENGERR_IMPORT_FILE) << "the text import's own error stays";
}

TEST_F(FileImportTest, ImageFileBecomesAGraphicWithTheAltText) {
  const std::string gif = tempDir + "/pic.GIF";
  // Bytes 6 and 7 hold the width with the low byte first: 0x20, 0x01 is 0x0120, the 288 expected
  // in the image header below.
  std::vector<BYTE> bytes = {'G', 'I', 'F', '8', '9', 'a', 0x20, 0x01, 0x40, 0x00, 0, 0, 0, 0x3B};
  FILE* f = fopen(gif.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  std::string props = "AltText=picture";
  session->internal->link_properties = props.data();
  process->number4 = 1;
  EXPECT_EQ(NOERROR, import(gif, nullptr));
  // The session only borrows the buffer of the local string, so the pointer is cleared before that
  // string goes away.
  session->internal->link_properties = nullptr;
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDGRAPHIC, SIG_CDIMAGEHEADER, SIG_CDIMAGESEGMENT, SIG_CDALTTEXT,
                               SIG_CDEND}),
            writtenSignatures());
  const record_storage* header = first(SIG_CDIMAGEHEADER);
  EXPECT_EQ(1, qxp::getU16(header->data, CDIMAGEHEADER_IMAGETYPE));
  EXPECT_EQ(288, qxp::getU16(header->data, CDIMAGEHEADER_WIDTH));
  EXPECT_EQ("picture", std::string(first(SIG_CDALTTEXT)->data + CDALTTEXT_TEXT, 7));
  EXPECT_EQ(item->Modified, 1);
}

TEST_F(FileImportTest, ImportersNotOfferedFailHonestly) {
  qxtest::writeNotesIni({"EDITIMP3=ASCII Text,2,_ITEXT,,.TXT,.PRN,"});
  struct Case {
    std::string file;
    const char* type;
    STATUS status;
    WORD error;
    const char* log;
  } cases[] = {
      {tempDir + "/a.gif", nullptr, ERR_NOEXIST, 0, nullptr},
      {tempDir + "/page.htm", "OmbryHTML.htm", ERR_NOEXIST, ENGERR_IMPORT_FILE, nullptr},
      {path, nullptr, ERR_GENERAL, ENGERR_OPERATION, "Import functionality unavailable in Linux version"},
      {tempDir + "/body.cd", nullptr, ERR_NOEXIST, ENGERR_IMPORT_FILE, nullptr},
      {tempDir + "/other.xyz", nullptr, ERR_NOT_FOUND, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The cases share one chunk, and the last one expects error 0 after others have set an error.
    chunk->error = 0;
    qxtest::LogCapture log;
    EXPECT_EQ(c.status, import(c.file, c.type));
    EXPECT_EQ(chunk->error, c.error);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.contains(c.log));
    }
    EXPECT_TRUE(written().empty()) << "no records of a failed import";
  }
  // rfind with position 0 can match only at the start, so a result of 0 would mean a name
  // beginning with the prefix.
  for (const auto& e : std::filesystem::directory_iterator(tempDir))
    EXPECT_NE(e.path().filename().string().rfind("qxdir", 0), 0u) << "the filter's private directory is gone";
}

}  // namespace

}  // namespace records_file_import_test
