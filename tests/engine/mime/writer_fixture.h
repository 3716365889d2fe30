/*
 * Shared set-up of the MIME writer tests: the record fixture's note with a
 * memo's items, a body built with the record builder, and readers of the
 * MIME part items a conversion leaves in the note.
 */
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/mime/mime_parts.h"
#include "engine/mime/mime_writer.h"
#include "engine/session/record_fixture.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsf.h"
#include "platform/standin/ods.h"
#include "platform/standin/osmem.h"

namespace qxwriter {

/* One MIME part item as stored. */
struct StoredPart {
  WORD item_flags = 0;
  WORD type = 0;        /* item type word */
  // From here on the fields keep their defaults when the item is no MIME part or its value is too
  // short to hold the fixed part.
  WORD version = 0;
  DWORD flags = 0;
  BYTE part_type = 0;
  std::string boundary;
  std::string headers;
  std::string body;
};

// Returns one entry per item of the name, in the order the item calls give them. Items of another
// type get an entry too, so the size of the result counts stored items and not just MIME parts.
inline std::vector<StoredPart> storedParts(NOTEHANDLE note, const char* name) {
  std::vector<StoredPart> out;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  const WORD n = (WORD)strlen(name);
  STATUS st = NSFItemInfo(note, name, n, &item, &type, &value, &length);
  while (st == NOERROR) {
    StoredPart p;
    char itemName[256];
    WORD nameLength = 0;
    NSFItemQuery(note, item, itemName, sizeof itemName, &nameLength, &p.item_flags, &p.type, nullptr, nullptr);
    const char* bytes = static_cast<const char*>(OSLockObject(value.pool)) + value.block;
    // A value starts with its two-byte type word, so the fixed part begins at offset 2 and a
    // readable value needs 2 bytes more than ODS_MIME_PART_SIZE.
    if (p.type == TYPE_MIME_PART && length >= 2 + ODS_MIME_PART_SIZE) {
      const char* r = bytes + 2;
      p.version = qxp::getU16(r, 0);
      p.flags = qxp::getU32(r, 2);
      p.part_type = qxp::getU8(r, 6);
      // The count covers boundary, headers and body together. With count 100, b 20 and h 50, the
      // body is the 30 bytes starting 70 bytes behind the fixed part.
      const WORD count = qxp::getU16(r, 8), b = qxp::getU16(r, 10), h = qxp::getU16(r, 12);
      const char* t = r + ODS_MIME_PART_SIZE;
      p.boundary.assign(t, b);
      p.headers.assign(t + b, h);
      p.body.assign(t + b + h, count - b - h);
    }
    // The strings hold copies by now, so nothing in p points into the pool once it is unlocked.
    OSUnlockObject(value.pool);
    out.push_back(p);
    st = NSFItemInfoNext(note, item, name, n, &item, &type, &value, &length);
  }
  return out;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts overlapping matches, since each search restarts one byte after the last hit: "aa" occurs
// twice in "aaa".
inline size_t count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

/* Collects what buffer output hands to its callback. */
struct Collected {
  // The callback is a static function without a context argument, so what it collects lives in
  // statics. These last for the whole test process, and a test has to call clear() before it
  // collects.
  static std::string& text() {
    static std::string t;
    return t;
  }
  static std::vector<size_t>& pieces() {
    static std::vector<size_t> p;
    return p;
  }
  static WORD callback(OmbryRTChunk*, const char* data, WORD length) {
    text().append(data, length);
    pieces().push_back(length);
    return 0;
  }
  static void clear() {
    text().clear();
    pieces().clear();
  }
};

class WriterFixture : public qxrecords::RecordFixture {
 protected:
  void SetUp() override {
    qxrecords::RecordFixture::SetUp();
    // Reset both here and in TearDown, so a fault set by one test does not reach the next.
    SetMimeWriterFaultsForTests(0, 0);
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "Form", "Memo", MAXWORD));
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "From", "CN=Alice Smith/O=Acme", MAXWORD));
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "SendTo", "CN=Bob/O=Acme", MAXWORD));
  }
  void TearDown() override {
    SetMimeWriterFaultsForTests(0, 0);
    // This uses the session, so it runs before the base class takes the fixture down.
    session->CleanupXMLProperties(nullptr);
    qxrecords::RecordFixture::TearDown();
  }
  /* A body of plain paragraphs, bound to the fixture's item. */
  void plainBody(const std::vector<std::string>& paragraphs) {
    qxcdkit::RecordBuilder b;
    qxcdkit::Pab pab;
    b.pabDefinition(pab);
    for (const std::string& p : paragraphs) b.pabReference(1).text(p).paragraph();
    ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
    rebind();
  }
  void rebind() {
    // The old item object is deleted, so a pointer a test took from it earlier must not be used
    // after plainBody or rebind.
    delete item;
    item = newItem("Body");
  }
  std::string path(const std::string& name) const { return tempDir + "/" + name; }
};

}  // namespace qxwriter
