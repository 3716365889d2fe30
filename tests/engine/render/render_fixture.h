/*
 * A conversion record for the renderer's unit tests: a started session, a
 * zeroed record from its pool with a 65,406-byte output buffer, and helpers
 * that read what was written.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "cdkit/cdkit.h"
#include "engine/render/xmlproperties.h"
#include "engine/render/xmltable.h"
#include "engine/render/xmlwalk.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/standin/nsfdb.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/nsfnote.h"
#include "qxplenimar/rtitem.h"
#include "support/test_env.h"

namespace qxrender {

class RenderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::useScratchDataDirectory();
    tempDir = qxtest::dataDir() + "/tmp/";
    std::filesystem::create_directories(tempDir);
    qxtest::writeNotesIni({"$TarvoTempDirectory=" + tempDir});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    r = static_cast<xmlproperties_info*>(
        OmbryAllocatePtr(session.get(), __LINE__, "test", sizeof(xmlproperties_info), TRUE));
    r->session = session.get();
    r->buffer = static_cast<char*>(OmbryAllocatePtr(session.get(), __LINE__, "test", XML_BUFFER_SIZE, TRUE));
    r->capacity = XML_BUFFER_SIZE;
    r->write_position = r->buffer;
    r->markup_mode = XML_MODE_HTML;
    r->tab_width = 3;
    r->charset = 32;
    r->nbsp = "&nbsp;";
  }
  void TearDown() override {
    releaseBody();
    if (item != nullptr) delete item;
    if (note != NULLHANDLE) NSFNoteClose(note);
    if (db != NULLHANDLE) NSFDbClose(db);
    FreeXMLStacks(r);
    ReleaseXMLTableIndex(r);
    OmbryDeallocatePtr(session.get(), r->buffer);
    OmbryDeallocatePtr(session.get(), r);
  }
  /* Sets the record up afresh for a walk of the kind with the properties,
   * keeping its output buffer and the item it walks. */
  void restart(const char* kind, const char* properties) {
    session->CleanupXMLProperties(r);
    char* buffer = r->buffer;
    OmbryRTItem* walked = r->item;
    memset(static_cast<void*>(r), 0, sizeof *r);
    r->buffer = buffer;
    r->capacity = XML_BUFFER_SIZE;
    r->item = walked;
    session->PreprocessXMLProperties(r, 0, 0, kind, properties, 0, 0, nullptr);
  }
  /* The text in the output buffer. */
  std::string out() const { return std::string(r->buffer, MeasureXMLText(r)); }
  void clearOut() {
    memset(r->buffer, 0, r->capacity);
    r->write_position = r->buffer;
    r->used_length = r->known_length = 0;
  }

  /* Stores the records as the note's Body, loads them into a chain and
   * points the walk at them (the current record the first, the end record
   * the last). */
  bodycontext_info* load(const qxcdkit::RecordBuilder& body) {
    releaseBody();
    // What the walk learnt of the last chain is not this one's.
    ForgetXMLLookAheads(r);
    if (db == NULLHANDLE) {
      NSFDbDelete("render.nsf");
      EXPECT_EQ(NOERROR, qxp::createDatabase("render.nsf", "Render", &db));
      EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
      // The item borrows the note (the fixture closes it itself).
      item = new OmbryRTItem(session.get());
      EXPECT_EQ(NOERROR, item->CreateBackend(note, "Body", 0));
      r->item = item;
    }
    NSFItemDelete(note, "Body", 4);
    EXPECT_EQ(NOERROR, body.appendToNote(note, "Body"));
    context = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
    EXPECT_NE(nullptr, context);
    record_storage* first = GetNextCDRecord(context, nullptr);
    record_storage* last = first;
    for (record_storage* n = first; n != nullptr; n = GetNextCDRecord(context, n)) last = n;
    r->current_record = first;
    r->end_record = last;
    return context;
  }
  void releaseBody() {
    if (context == nullptr) return;
    CleanupBodyContext(session.get(), context);
    OmbryDeallocatePtr(session.get(), context);
    context = nullptr;
  }
  /* The n-th record of the loaded chain (from 0). */
  record_storage* at(int n) {
    record_storage* node = GetNextCDRecord(context, nullptr);
    while (node != nullptr && n-- > 0) node = GetNextCDRecord(context, node);
    return node;
  }

  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  OmbryRTItem* item = nullptr;
  bodycontext_info* context = nullptr;
  std::string tempDir;
  std::unique_ptr<LSXLsiSession> session;
  xmlproperties_info* r = nullptr;
};

/* Every field of every entry of a closing-tag stack, but its address. */
inline std::string stackEntries(const xmlstack_info* e) {
  std::string s;
  for (; e != nullptr; e = e->next) {
    s += std::string(e->tag) + "," + std::to_string(e->length) + "," + std::to_string(e->id) + "," +
         std::to_string(e->height) + "," + std::to_string(e->exactKinds) + "," + std::to_string(e->otherCase);
    for (DWORD at : e->exactAt) s += "," + std::to_string(at);
    s += ";";
  }
  return s;
}

}  // namespace qxrender
