/*
 * Tests of the append of a raw CD file to an operation's output: the
 * paragraph ids moved above the target's, the faces of a file's font table
 * merged and translated, and the files that are refused.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/construct/generator_fixture.h"
#include "engine/construct/seams.h"
#include "engine/records/boundary_edits.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsfitem.h"
#include "support/fixture_files.h"

namespace records_cd_file_append_test {

namespace {

class CDFileAppendTest : public qxconstructtest::GeneratorFixture {
 protected:
  std::string writeFile(const std::string& name, const std::vector<BYTE>& bytes) {
    const std::string path = tempDir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
  }
  std::string writeFile(const std::string& name, const qxcdkit::RecordBuilder& b) { return writeFile(name, b.bytes()); }
  STATUS append(const std::string& path) {
    chunk->error = 0;
    return AppendImportFile(path.c_str(), process.get());
  }
  std::vector<WORD> ids(WORD signature, WORD offset) {
    std::vector<WORD> out;
    for (record_storage* r : all(signature)) out.push_back(qxp::getU16(r->data, offset));
    return out;
  }
  std::vector<BYTE> faces() {
    std::vector<BYTE> out;
    for (record_storage* r : all(SIG_CDTEXT)) out.push_back((BYTE)r->data[CDTEXT_FONTID + FONTID_FACE]);
    return out;
  }
  qxcdkit::Font face(BYTE id) {
    qxcdkit::Font f;
    f.face = id;
    return f;
  }
};

TEST_F(CDFileAppendTest, ParagraphIdsMoveAboveTheTargetsLastId) {
  qxcdkit::RecordBuilder b;
  qxcdkit::Pab pab;
  pab.id = 1;
  b.paragraph().pabDefinition(pab).pabReference(1).text("word");
  session->internal->last_pab_id = 7;
  process->last_pab_id = 7;
  EXPECT_EQ(NOERROR, append(writeFile("one.cd", b)));
  EXPECT_EQ(std::vector<WORD>{133}, ids(SIG_CDPABDEFINITION, CDPABDEFINITION_PABID));
  EXPECT_EQ(std::vector<WORD>{133}, ids(SIG_CDPABREFERENCE, CDPABREFERENCE_PABID));
  EXPECT_EQ(0, chunk->error);
}

TEST_F(CDFileAppendTest, AShiftedIdPast65535RefusesTheFile) {
  qxcdkit::RecordBuilder b;
  qxcdkit::Pab pab;
  pab.id = 65500;
  b.paragraph().pabDefinition(pab).pabReference(65500).text("word");
  process->last_pab_id = 7;
  EXPECT_EQ(ERR_GENERAL, append(writeFile("high.cd", b)));
  EXPECT_EQ(ENGERR_IMPORT_FILE, chunk->error);
  EXPECT_TRUE(all(SIG_CDPABDEFINITION).empty()) << "no definition with a wrapped id";
}

TEST_F(CDFileAppendTest, FacesFollowTheFilesFontTableButBuiltInFacesNever) {
  // Without a font table the faces stay.
  qxcdkit::RecordBuilder plain;
  plain.text("seven", face(7)).text("two", face(2));
  EXPECT_EQ(NOERROR, append(writeFile("plain.cd", plain)));
  EXPECT_EQ((std::vector<BYTE>{7, 2}), faces());

  // A face the target lacks is added to $Fonts and its runs use the new id;
  // face 3 of the file names a new face too, but a built-in face stays.
  qxcdkit::RecordBuilder table;
  table.fontTable({{9, 0x20, "Quillon Display"}, {3, 0x20, "Quillon Mono"}})
      .text("nine", face(9))
      .text("three", face(3));
  EXPECT_EQ(NOERROR, append(writeFile("fonts.cd", table)));
  const std::vector<BYTE> after = faces();
  ASSERT_EQ(4u, after.size());
  char name[64] = {};
  ASSERT_NE(0, item->FindFaceByID(after[2], name));
  EXPECT_STREQ("Quillon Display", name);
  EXPECT_EQ(3, after[3]);
  EXPECT_TRUE(NSFItemIsPresent(note, "$Fonts", 6));

  // The next file without a font table does not take this one's faces.
  EXPECT_EQ(NOERROR, append(writeFile("plain2.cd", plain)));
  const std::vector<BYTE> last = faces();
  EXPECT_EQ(7, last[4]);
}

TEST_F(CDFileAppendTest, MissingAndOverrunningFilesFailWithTheImportError) {
  EXPECT_EQ(ERR_NOEXIST, append(tempDir + "/none.cd"));
  EXPECT_EQ(ENGERR_IMPORT_FILE, chunk->error);

  qxcdkit::RecordBuilder b;
  b.paragraph().text("whole").text("cut short");
  std::vector<BYTE> bytes = b.bytes();
  bytes.resize(bytes.size() - 3);
  EXPECT_EQ(ERR_GENERAL, append(writeFile("short.cd", bytes)));
  EXPECT_EQ(ENGERR_IMPORT_FILE, chunk->error);
  ASSERT_EQ(1u, all(SIG_CDTEXT).size()) << "the records before the overrun were appended";
}

TEST_F(CDFileAppendTest, ACDFileOfTheFixturesImportsAtATarget) {
  chunk->position_mode = 0;
  std::string path = qxtest::fixturePath("cd/AboutDocument.Body.cd");
  process->text1 = path.data();
  EXPECT_EQ(NOERROR, FileImportAtTarget(process.get(), true));
  EXPECT_GT(all(SIG_CDTEXT).size(), 10u);
  EXPECT_EQ(1, item->Modified);
}

}  // namespace

}  // namespace records_cd_file_append_test
