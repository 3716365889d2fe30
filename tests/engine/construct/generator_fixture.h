/*
 * Shared set-up of the table, layer, section and field generator tests: a
 * chunk operation started on the record fixture's item, with a chunk, and
 * helpers that read what the operation wrote.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/records/chunkprocess.h"
#include "engine/session/record_fixture.h"
#include "qxplenimar/rtchunk.h"

namespace qxconstructtest {

class GeneratorFixture : public qxrecords::RecordFixture {
 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    process = std::make_unique<chunkprocess_info>();
    ASSERT_EQ(NOERROR, StartChunkProcess(process.get(), session.get(), item, 0));
    chunk = new OmbryRTChunk(session.get(), item);
    process->chunk = chunk;
  }
  void TearDown() override {
    delete chunk;
    process.reset();
    RecordFixture::TearDown();
  }
  std::vector<record_storage*> written() { return nodes(item->internal->records_being_written); }
  std::vector<WORD> writtenSignatures() { return signatures(item->internal->records_being_written); }
  std::vector<record_storage*> all(WORD signature) {
    std::vector<record_storage*> out;
    for (record_storage* r : written())
      if (r->signature == signature) out.push_back(r);
    return out;
  }
  record_storage* first(WORD signature) {
    auto found = all(signature);
    return found.empty() ? nullptr : found[0];
  }
  static std::vector<BYTE> bytesOf(const record_storage* r) {
    const BYTE* p = reinterpret_cast<const BYTE*>(r->data);
    return std::vector<BYTE>(p, p + r->length);
  }
  /* Saves the written records into the note's Body and returns the dump of
   * the stored items. */
  std::string saveAndDump() {
    EXPECT_EQ(NOERROR, StoreBodyItem(&process->output));
    EXPECT_EQ(NOERROR, SaveBodyItems(item->internal->records_being_written, item));
    std::string dump;
    for (const auto& v : itemValues("Body")) dump += qxcdkit::dumpRecords(v.data() + 2, v.size() - 2);
    return dump;
  }

  std::unique_ptr<chunkprocess_info> process;
  OmbryRTChunk* chunk = nullptr;
};

}  // namespace qxconstructtest
