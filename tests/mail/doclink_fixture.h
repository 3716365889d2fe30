/*
 * Test support of the doclink rewriting: NOTELINKs and $Links items, memos
 * whose bodies are built with the record builder, a per-message context as
 * the pipeline hands it over, and the record dump of a note's whole body.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "mail/handler_fixture.h"
#include "mail/link_replace.h"
#include "mail/link_walk.h"
#include "mail/qx_support.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/osmem.h"

namespace qxdoclinktest {

using qxhandlertest::MailFixture;

/* A NOTELINK in on-disk form: the replica id's two words, then the view
 * and note UNIDs (four words each; all zero: none). */
inline std::vector<BYTE> notelink(DWORD replica0, DWORD replica1, std::vector<DWORD> view, std::vector<DWORD> note) {
  std::vector<BYTE> out(QX_NOTELINK_SIZE, 0);
  qxp::putU32(out.data(), 0, replica0);
  qxp::putU32(out.data(), 4, replica1);
  for (size_t i = 0; i < 4 && i < view.size(); ++i) qxp::putU32(out.data(), 8 + 4 * i, view[i]);
  for (size_t i = 0; i < 4 && i < note.size(); ++i) qxp::putU32(out.data(), 24 + 4 * i, note[i]);
  return out;
}

/* The links of the tests: a database, a view and a document link (the
 * document's view UNID zero), on replica 85256C1C:0049A1F6. */
inline std::vector<BYTE> databaseLink() { return notelink(0x0049A1F6, 0x85256C1C, {}, {}); }
inline std::vector<BYTE> viewLink() {
  return notelink(0x0049A1F6, 0x85256C1C, {0x11111111, 0x22222222, 0x33333333, 0x44444444}, {});
}
inline std::vector<BYTE> documentLink() {
  return notelink(0x0049A1F6, 0x85256C1C, {}, {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD});
}
constexpr const char* kReplica = "85256C1C0049A1F6";
constexpr const char* kViewUnid = "22222222111111114444444433333333";
constexpr const char* kNoteUnid = "BBBBBBBBAAAAAAAADDDDDDDDCCCCCCCC";

/* The texts after a CDLINK2's or CDLINKEXPORT2's link: comment, server
 * hint and anchor, each with its NUL. */
inline std::string linkTexts(const std::string& comment, const std::string& hint, const std::string& anchor = "") {
  std::string out = comment;
  out.push_back('\0');
  out += hint;
  out.push_back('\0');
  out += anchor;
  out.push_back('\0');
  return out;
}

class DoclinkFixture : public MailFixture {
 protected:
  void TearDown() override {
    OmbryQXDeallocateAndFreeAll(&context);
    MailFixture::TearDown();
  }

  /* $Links with the NOTELINKs; statedCount < 0: their number. */
  static void addLinks(NOTEHANDLE note, const std::vector<std::vector<BYTE>>& links, int statedCount = -1) {
    std::vector<BYTE> value(2, 0);
    qxp::putU16(value.data(), 0, (WORD)(statedCount >= 0 ? statedCount : (int)links.size()));
    for (const auto& l : links) value.insert(value.end(), l.begin(), l.end());
    ASSERT_EQ(NSFItemAppend(note, 0, "$Links", 6, TYPE_NOTELINK_LIST, value.data(), (DWORD)value.size()), NOERROR);
  }

  /* A saved memo of the mail box whose Body is the records given (one
   * item per builder). */
  NOTEHANDLE linkMemo(const std::vector<const qxcdkit::RecordBuilder*>& items,
                      const std::vector<std::vector<BYTE>>& links = {}) {
    NOTEHANDLE note = memo("Links", {});
    for (const auto* b : items) EXPECT_EQ(b->appendToNote(note, "Body"), NOERROR);
    if (!links.empty()) addLinks(note, links);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    return note;
  }
  NOTEHANDLE linkMemo(const qxcdkit::RecordBuilder& body, const std::vector<std::vector<BYTE>>& links = {}) {
    return linkMemo(std::vector<const qxcdkit::RecordBuilder*>{&body}, links);
  }

  /* The per-message context the link logic gets for the note. */
  MessageContext* contextFor(NOTEHANDLE note) {
    OmbryQXDeallocateAndFreeAll(&context);
    fillContext(&context, note, properties);
    return &context;
  }
  STATUS rewrite(NOTEHANDLE note) { return replace_links_in_note(contextFor(note), note); }

  /* The record bytes of every item of the name, in order, without their
   * type words; items counts them. */
  static std::vector<BYTE> records(NOTEHANDLE note, const char* name = "Body", int* items = nullptr) {
    std::vector<BYTE> out;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    int count = 0;
    STATUS st = NSFItemInfo(note, name, (WORD)strlen(name), &item, &type, &value, &length);
    while (st == NOERROR) {
      const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block;
      out.insert(out.end(), bytes + 2, bytes + length);
      OSUnlockObject(value.pool);
      ++count;
      st = NSFItemInfoNext(note, item, name, (WORD)strlen(name), &item, &type, &value, &length);
    }
    if (items != nullptr) *items = count;
    return out;
  }
  /* The record dump of the body, then its URLs. */
  static std::string dump(NOTEHANDLE note) {
    const std::vector<BYTE> r = records(note);
    return qxcdkit::dumpRecords(r.data(), r.size()) + urls(note);
  }
  static std::string dump(const qxcdkit::RecordBuilder& b) { return qxcdkit::dumpRecords(b.bytes().data(), b.bytes().size()); }
  /* "URL <url>" lines of the body's URL hotspots, in order. */
  static std::string urls(NOTEHANDLE note) {
    const std::vector<BYTE> r = records(note);
    std::string out;
    for (DWORD at = 0; at < r.size();) {
      WORD signature = 0;
      DWORD length = 0;
      if (!read_cd_header(r.data() + at, (DWORD)r.size() - at, &signature, &length)) break;
      if (signature == SIG_CDV4HOTSPOTBEGIN && length >= 12) {
        const DWORD data = qxp::getU16(r.data() + at, 10);
        std::string url(reinterpret_cast<const char*>(r.data() + at + 12), std::min<DWORD>(data, length - 12));
        out += "URL " + std::string(url.c_str()) + "\n";
      }
      at += length + (length & 1);
    }
    return out;
  }
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  MessageContext context{};
  char properties[QX_PROPERTY_BUFFER_SIZE] = {};
};

}  // namespace qxdoclinktest
