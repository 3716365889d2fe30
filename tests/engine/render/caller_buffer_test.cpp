/*
 * Tests of a MIME run into a caller's buffer that holds bytes of its own:
 * the run empties the buffer by a NUL at its start and never reads what
 * lay behind it, so a buffer full of other text gives the bytes a cleared
 * one gives, whether the run flushes on the way or not, in each kind of
 * output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_fixture.h"
#include "qxplenimar/rtchunk.h"
#include "support/fixture_files.h"

namespace render_caller_buffer_test {

namespace {

std::string gFlushed;
WORD collectFlush(OmbryRTChunk*, const char* text, WORD length) {
  gFlushed.append(text, length);
  gFlushed += '|';
  return 0;
}

class CallerBufferTest : public qxrecords::RecordFixture {
 protected:
  /* A MIME run of the note's Body into a buffer of capacity bytes, each
   * first set to fill, as are the bytes behind it: what the flushes
   * delivered, then the text left. */
  std::string run(const char* kind, const std::string& props, DWORD capacity, int fill) {
    constexpr DWORD kGuard = 64;
    std::vector<char> buffer(capacity + kGuard, (char)fill);
    DWORD size = capacity;
    char spill[256] = "";
    DWORD icons[4] = {};
    LONG carried = 0;
    OmbryRTItem* body = newItem("Body");
    auto* chunk = new OmbryRTChunk(session.get(), body);
    gFlushed.clear();
    chunk->GenerateHTMLToMime(0, 0, kind, props.c_str(), (WORD)props.size(), buffer.data(), &size, 2, spill,
                              nullptr, nullptr, nullptr, collectFlush, nullptr, icons, &carried, nullptr, nullptr, 0);
    std::string out = gFlushed + "#" + std::string(buffer.data(), size) + "#" + spill;
    // What a caller reads as a C string ends where the text does, and
    // nothing is written past the buffer.
    EXPECT_LE(size, capacity);
    EXPECT_EQ(size, strnlen(buffer.data(), capacity)) << "status " << chunk->status;
    EXPECT_EQ(std::string(kGuard, (char)fill), std::string(buffer.data() + capacity, kGuard));
    delete chunk;
    delete body;
    return out;
  }
};

TEST_F(CallerBufferTest, WhatTheCallersBufferHeldIsNeverRead) {
  const char* const bodies[] = {"AboutDocument.Body.cd", "Main.page.Body.cd",  "Profile.form.Body.cd",
                                "Profile.form.V5ACTIONS.cd", "long-body.cd", "passthru-accents.cd",
                                "placeholder.cd",        "unknown-face.cd",    "wrap-nonlatin.cd"};
  const char* const options[] = {"",
                                 "Charset=UTF-8",
                                 "Generation=1 AddNewlines=1",
                                 "UsePTags=1 CSSBorders=1",
                                 "MaxLineLength=76",
                                 "ContentTransferEncoding=quoted-printable",
                                 "OutputToEvent=300 OutputAllToEvent=Yes",
                                 "OutputToEvent=300 OutputAllToEvent=Yes Charset=UTF-8 AddNewlines=1"};
  const char* const kinds[] = {"HTML", "XHTML", "Plain Text"};
  // A byte that is text, and one that is not.
  const int fills[] = {'x', 0xA5};
  for (const char* name : bodies) {
    const std::vector<unsigned char> bytes = qxtest::readFixture(std::string("cd/") + name);
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, bytes.data(), (DWORD)bytes.size()));
    for (const char* kind : kinds) {
      for (const char* o : options) {
        SCOPED_TRACE(std::string(name) + " " + kind + " " + o);
        const std::string cleared = run(kind, o, 65406, 0);
        for (int fill : fills) {
          const std::string filled = run(kind, o, 65406, fill);
          // Where they part, not both texts: a buffer's worth of fill reads badly.
          const size_t at = (size_t)(std::mismatch(cleared.begin(), cleared.end(), filled.begin(), filled.end()).first -
                                     cleared.begin());
          EXPECT_EQ(cleared.size(), filled.size()) << "fill " << fill;
          EXPECT_EQ(cleared.size(), at) << "fill " << fill << ": " << filled.substr(at, 40);
        }
      }
    }
  }
}

TEST_F(CallerBufferTest, ABufferTooSmallForTheDocumentsStartIsNotWrittenPast) {
  const std::vector<unsigned char> bytes = qxtest::readFixture("cd/AboutDocument.Body.cd");
  NSFItemDelete(note, "Body", 4);
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, bytes.data(), (DWORD)bytes.size()));
  for (const char* kind : {"HTML", "XHTML", "Plain Text"}) {
    for (const char* o : {"", "WrapMailFields=1", "OutputToEvent=300 OutputAllToEvent=Yes"}) {
      for (DWORD capacity = 0; capacity <= 8; ++capacity) {
        SCOPED_TRACE(std::string(kind) + " " + o + " capacity " + std::to_string(capacity));
        run(kind, o, capacity, 'Q');
      }
    }
  }
}

}  // namespace

}  // namespace render_caller_buffer_test
