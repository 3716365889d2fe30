/*
 * Shared set-up of the record walk tests: the record fixture's session,
 * note and Body item, with helpers that store a body, make chunks on the
 * item, read the stored body back as a dump, and count note updates.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "cdkit/cdkit.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/record_fixture.h"
#include "platform/standin/nsfnote.h"
#include "qxplenimar/rtchunk.h"

namespace qxrecords {

class WalkFixture : public RecordFixture {
 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    item->IsConnected = 1;
    updates = 0;
    qxp::setStoreCommitHook([] { ++updates; });
  }
  void TearDown() override {
    qxp::setStoreCommitHook(nullptr);
    ControlBreak = nullptr;
    RecordFixture::TearDown();
  }

  void store(const qxcdkit::RecordBuilder& body) { ASSERT_EQ(NOERROR, body.appendToNote(note, "Body")); }

  /* A chunk on the item; the item deletes it. NULL when the text does not
   * parse. */
  OmbryRTChunk* chunk(const char* definition) { return item->DefineChunk(definition); }

  /* The stored Body, one line per record. */
  std::string storedBody() const {
    std::string out;
    for (const auto& value : itemValues("Body")) out += qxcdkit::dumpRecords(value.data() + 2, value.size() - 2);
    return out;
  }

  /* The stored Body's records as signatures. */
  std::vector<WORD> storedSignatures() const {
    std::vector<WORD> out;
    for (const auto& value : itemValues("Body")) {
      size_t at = 2;
      while (at + 2 <= value.size()) {
        DWORD length = 0;
        WORD signature = 0;
        if (GetBodyRecord(reinterpret_cast<const char*>(value.data() + at), &length, &signature) != NOERROR) break;
        out.push_back(signature);
        at += length + (length & 1);
      }
    }
    return out;
  }

  /* The item's loaded records (NULL when none are held). */
  bodycontext_info* held() const { return *RTItemLoadedRecords(item); }

  static inline std::atomic<int> updates{0};
};

}  // namespace qxrecords
