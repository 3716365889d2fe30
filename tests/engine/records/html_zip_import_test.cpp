/*
 * Tests of the HTML import of a file at a target while the session holds
 * an archive: the path names an entry of the archive, which is extracted
 * and handed to the HTML import.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/records/boundary_edits.h"
#include "engine/records/chunkprocess.h"
#include "engine/session/zip_support.h"
#include "qxplenimar/rtchunk.h"

namespace records_html_zip_import_test {

namespace {

class HTMLZipImportTest : public qxziptest::ZipFixture {
 protected:
  void SetUp() override {
    ZipFixture::SetUp();
    process = std::make_unique<chunkprocess_info>();
    ASSERT_EQ(NOERROR, StartChunkProcess(process.get(), session.get(), item, 0));
    chunk = new OmbryRTChunk(session.get(), item);
    chunk->position_mode = 0;
    process->chunk = chunk;
    process->number1 = 1;  // a file
    session->internal->zip = reader(memoryArchive({{"pages/a.htm", "<p>Hello</p>"}}));
  }
  void TearDown() override {
    session->internal->zip = nullptr;  // the fixture deletes its storages
    delete chunk;
    process.reset();
    ZipFixture::TearDown();
  }
  STATUS import(const char* path) {
    text = path;
    process->text1 = text.data();
    return HTMLImportAtTarget(process.get(), true);
  }
  std::unique_ptr<chunkprocess_info> process;
  OmbryRTChunk* chunk = nullptr;
  std::string text;
};

TEST_F(HTMLZipImportTest, AnEntryOfTheArchiveGoesToTheHTMLImport) {
  EXPECT_EQ(NOERROR, import("./Pages/A.HTM"));
  EXPECT_EQ(0, chunk->error);
  EXPECT_EQ(nullptr, process->output.redirect) << "the import's redirect ends with it";
  EXPECT_EQ(entry(session->internal->zip, "pages/a.htm")->GetData(), nullptr) << "the entry's data is released";
}

TEST_F(HTMLZipImportTest, APathNamingNoEntryGives1028) {
  qxtest::LogCapture log;
  EXPECT_EQ(ERR_NOT_FOUND, import("pages/b.htm"));
  EXPECT_FALSE(log.contains("HTML import"));
}

}  // namespace

}  // namespace records_html_zip_import_test
