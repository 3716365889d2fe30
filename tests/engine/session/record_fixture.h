/*
 * Shared set-up of the record chain and record writer tests: a started
 * session with its temporary directory, a database with one open note, and
 * an item object bound to the note's "Body"; plus helpers that read the
 * chain and the note's item values.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "engine/session/record_writer.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace qxrecords {

class RecordFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    tempDir = qxtest::dataDir() + "/qxtemp";
    std::filesystem::remove_all(tempDir);
    std::filesystem::create_directories(tempDir);
    qxtest::writeNotesIni({"$TarvoTempDirectory=" + tempDir});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    NSFDbDelete("records.nsf");
    ASSERT_EQ(NOERROR, qxp::createDatabase("records.nsf", "Records", &db));
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "Chain test", MAXWORD));
    item = newItem("Body");
    debug_level = 0;
    allow_save_with_defects = 0;
    cdoutput_previous_signature = 0;
  }

  void TearDown() override {
    releaseLoaded();
    delete item;
    item = nullptr;
    if (note != NULLHANDLE) NSFNoteClose(note);
    if (db != NULLHANDLE) NSFDbClose(db);
    session.reset();
  }

  OmbryRTItem* newItem(const char* name) {
    // The item borrows the note (the fixture closes it itself). The tests
    // store the item's records themselves, so the blank item the binding
    // makes for a missing one goes again.
    const bool present = NSFItemIsPresent(note, name, (WORD)strlen(name));
    auto* it = new OmbryRTItem(session.get());
    EXPECT_EQ(NOERROR, it->CreateBackend(note, name, 0));
    if (!present) {
      NSFItemDelete(note, name, (WORD)strlen(name));
      delete it->everything_chunk;
      it->IsConnected = 0;
    }
    return it;
  }

  /* Nodes of a context in chain order. */
  static std::vector<record_storage*> nodes(bodycontext_info* context) {
    std::vector<record_storage*> out;
    for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = GetNextCDRecord(context, n))
      out.push_back(n);
    return out;
  }

  static std::vector<WORD> signatures(bodycontext_info* context) {
    std::vector<WORD> out;
    for (record_storage* n : nodes(context)) out.push_back(n->signature);
    return out;
  }

  static std::vector<bodyitem_info*> bodyItems(bodycontext_info* context) {
    std::vector<bodyitem_info*> out;
    for (bodyitem_info* b = context->first_bodyitem; b != nullptr; b = b->next) out.push_back(b);
    return out;
  }

  /* Every value of the name in the note, type word included. */
  std::vector<std::vector<BYTE>> itemValues(const char* name) const {
    return qxtest::ItemValues(note, name);
  }

  /* Loads the item's Body into a fresh context kept by the test. */
  bodycontext_info* load(int dropTextColor = 0, int textPointer = 0, int entity = 0) {
    bodycontext_info* context = StoreItemsAndRecords(item, dropTextColor, 0, nullptr, textPointer, entity, 0, nullptr);
    if (context != nullptr) loaded.push_back(context);
    return context;
  }

  void releaseLoaded() {
    for (bodycontext_info* c : loaded) {
      CleanupBodyContext(session.get(), c);
      OmbryDeallocatePtr(session.get(), c);
    }
    loaded.clear();
  }

  std::string tempDir;
  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  OmbryRTItem* item = nullptr;
  std::vector<bodycontext_info*> loaded;
};

/* A host-form record with its header written, from a toolkit image. */
inline std::vector<BYTE> hostRecord(const qxcdkit::HostImage& image) {
  std::vector<BYTE> bytes = image.bytes();
  const CdRecordInfo* info = qxp::cdRecordInfo(image.signature());
  BYTE kind = info ? info->headerKind : ((image.signature() & 0xFF00) == 0xFF00 ? CD_HEADER_WORD : CD_HEADER_BYTE);
  qxp::cdWriteHostHeader(bytes.data(), image.signature(), kind, (DWORD)bytes.size());
  return bytes;
}

}  // namespace qxrecords
