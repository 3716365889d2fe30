/*
 * Tests of the chunk's link, hotspot, layer, image-hotspot and field
 * methods: what each prepares for the record engine (link kind and lent
 * strings, hotspot type, language and code area, the layer text), the
 * refusals with their messages, and that nothing a call lends or
 * allocates outlives it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/construct/hotspots.h"
#include "engine/records/body_shape.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/formula.h"
#include "platform/standin/osmem.h"

namespace chunk_chunk_active_test {

namespace {

using qxrecords::WalkFixture;

class ChunkActiveTest : public WalkFixture {
 protected:
  void SetUp() override {
    WalkFixture::SetUp();
    qxcdkit::RecordBuilder b;
    b.paragraph().text("one").paragraph().text("two");
    store(b);
    target = chunk("Text 1");
    ASSERT_NE(nullptr, target);
  }
  _internal_SESS* state() { return session->internal; }
  /* The code area as a hotspot reads it. */
  std::string hotspotCode() {
    return std::string(session->scratch_text + HOTSPOT_DATA_OFFSET, session->scratch_text_length);
  }
  std::string compiled(const char* formula) {
    FORMULAHANDLE h = NULLHANDLE;
    WORD n = 0;
    STATUS e = 0;
    EXPECT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, formula, (WORD)strlen(formula), &h, &n, &e, nullptr, nullptr,
                                         nullptr, nullptr));
    std::string out(static_cast<const char*>(OSLockObject(h)), n);
    OSUnlockObject(h);
    OSMemFree(h);
    return out;
  }
  bool noBlocksHeld() {
    for (int i = 0; i < RTCHUNK_WORK_BLOCKS; ++i)
      if (target->internal->work_handles[i] != NULLHANDLE || target->internal->work_blocks[i] != nullptr)
        return false;
    return true;
  }
  OmbryRTChunk* target = nullptr;
};

/* ---- links ---- */

TEST_F(ChunkActiveTest, TheLinkKindFollowsTheTextAndTheReferenceAndTheSlotsAreEmptyAfterwards) {
  const struct {
    const char* text;
    const char* reference;
    WORD kind;
    WORD status;
  } cases[] = {
      {"", "0123456789ABCDEF", 1, NOERROR},         {nullptr, "0123456789ABCDEF", 1, NOERROR},
      {"Open", "0123456789ABCDEF", 3, NOERROR},     {"", "http://example.org/a", 4, NOERROR},
      {"Site", "http://example.org/a", 4, NOERROR}, {"", nullptr, 1, ERR_NOT_FOUND},
      {"Open", "", 3, ERR_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // A string a host stored in a slot is released, never lent onward.
    target->SetEventRetString(4, "held", 4);
    const WORD st = target->AppendLink(c.text, c.text != nullptr ? (WORD)strlen(c.text) : 0, c.reference,
                                       "00000000000000000000000000000000", "11111111111111111111111111111111",
                                       nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(c.status, st) << (c.reference ? c.reference : "(null)");
    EXPECT_EQ(c.kind, target->link_kind) << (c.reference ? c.reference : "(null)");
    for (char* slot : target->event_strings) EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(nullptr, state()->link_properties);
  }
}

TEST_F(ChunkActiveTest, ALinkReturnsTheOperationsStatusNotZero) {
  // The item has gone from its note: the operation fails, and so must the
  // method.
  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  EXPECT_EQ(ERR_NOT_FOUND, target->AppendLink("", 0, "http://example.org/", nullptr, nullptr, nullptr, 0, nullptr,
                                              0, nullptr, 0));
  EXPECT_EQ(ERR_NOT_FOUND, target->status);
}

/* ---- hotspots ---- */

TEST_F(ChunkActiveTest, HotspotKindsGiveTheirTypeLanguageAndCode) {
  const std::string formula = compiled("1+1");
  ASSERT_EQ(NOERROR, target->AppendHotspot("FORMULA ACTION", "1+1", 3, nullptr, "Go", 2));
  EXPECT_EQ(HOTSPOT_TYPE_ACTION, state()->hotspot_type);
  EXPECT_EQ((DWORD)HOTSPOT_FLAG_FORMULA, state()->hotspot_flags);
  EXPECT_EQ(formula, hotspotCode());

  target->link_kind = 4;
  ASSERT_EQ(NOERROR, target->AppendHotspot("text popup", "plain words", 11, nullptr, "Tip", 3));
  EXPECT_EQ(0, target->link_kind);
  EXPECT_EQ(HOTSPOT_TYPE_POPUP, state()->hotspot_type);
  EXPECT_EQ(0u, state()->hotspot_flags);
  // Stored as it is, two zero bytes behind, the length counting one.
  EXPECT_EQ(std::string("plain words\0", 12), hotspotCode());
  EXPECT_EQ('\0', session->scratch_text[HOTSPOT_DATA_OFFSET + 12]);

  ASSERT_EQ(NOERROR, target->AppendHotspot("Button JavaScript", "alert(1)", 8, nullptr, "B", 1));
  EXPECT_EQ(HOTSPOT_TYPE_BUTTON, state()->hotspot_type);
  EXPECT_EQ((DWORD)HOTSPOT_FLAG_JAVASCRIPT, state()->hotspot_flags);

  ASSERT_EQ(NOERROR, target->AppendHotspot("COMPUTEDTEXT", "1+1", 3, nullptr, nullptr, 0));
  EXPECT_EQ(HOTSPOT_TYPE_POPUP, state()->hotspot_type);
  EXPECT_EQ((DWORD)(HOTSPOT_FLAG_COMPUTED | HOTSPOT_FLAG_FORMULA), state()->hotspot_flags);
}

TEST_F(ChunkActiveTest, AButtonScriptIsWrappedInClickUnlessItHoldsItsOwn) {
  ASSERT_EQ(NOERROR, target->AppendHotspot("BUTTON LOTUSSCRIPT", "Print 1", 7, nullptr, "B", 1));
  std::string module = hotspotCode();
  EXPECT_EQ(0u, module.find("'++VovarScript Development Environment:2:5:(Options):0:66\n\n"));
  const std::string header_end = "'++VovarScript Development Environment:2:2:Click:1:12\n";
  ASSERT_NE(std::string::npos, module.find(header_end));
  EXPECT_EQ("Sub Click(Source As Button)\nPrint 1\nEnd Sub", module.substr(module.find(header_end) + header_end.size()));
  EXPECT_NE(std::string::npos, module.find("Declare Sub Click(Source As Button)\n"));

  const char* own = "sub click(Source As Button)\n  Print 2\nEnd Sub";
  ASSERT_EQ(NOERROR, target->AppendHotspot("BUTTON LOTUSCRIPT", own, (WORD)strlen(own), nullptr, "B", 1));
  module = hotspotCode();
  EXPECT_EQ(own, module.substr(module.find(header_end) + header_end.size()));
}

TEST_F(ChunkActiveTest, RefusedHotspotsPostTheirMessageAndChangeNothing) {
  const std::string before = storedBody();
  const struct {
    const char* kind;
    const char* message;
  } cases[] = {
      {"POPUP JAVASCRIPT", "Tarvo: Error in argument #1"},
      {"MOUSEOVER LOTUSSCRIPT", "Tarvo: Error in argument #1"},
      {"SUBFORM", "Tarvo: Attempt to add subform to data document failed"},
      {"FILE UPLOAD", "Tarvo: Attempt to add file upload to data document failed"},
  };
  for (const auto& c : cases) {
    target->error = 0;
    session->message1[0] = '\0';
    EXPECT_EQ(ERR_NOT_FOUND, target->AppendHotspot(c.kind, "x", 1, nullptr, "C", 1)) << c.kind;
    EXPECT_EQ(ENGERR_GENERAL, target->error) << c.kind;
    EXPECT_STREQ(c.message, session->message1) << c.kind;
  }
  // A subform with a script is refused on a design element too.
  item->internal->design_element = 1;
  EXPECT_EQ(ERR_NOT_FOUND, target->AppendHotspot("SUBFORM JAVASCRIPT", "x", 1, nullptr, "C", 1));
  EXPECT_STREQ("Tarvo: Subform specified by other than simple name or formula", session->message1);
  item->internal->design_element = 0;

  // A kind without a known word: 1028, no error word.
  target->error = 0;
  EXPECT_EQ(ERR_NOT_FOUND, target->AppendHotspot("LINK", "x", 1, nullptr, "C", 1));
  EXPECT_EQ(0, target->error);
  // A formula that does not compile.
  EXPECT_EQ(ERR_NOT_FOUND, target->AppendHotspot("FORMULA ACTION", "@If(", 4, nullptr, "C", 1));
  EXPECT_EQ(ENGERR_GENERAL, target->error);
  EXPECT_EQ(0, strncmp(session->message1, "Tarvo: ", 7));
  EXPECT_EQ(before, storedBody());
}

TEST_F(ChunkActiveTest, ACodeTheCodeAreaCannotHoldIsRefusedAndNoCodeLeavesNoneBehind) {
  const std::string before = storedBody();
  // 16 bytes in, two zero bytes behind: one byte too many.
  std::string script(QX_SCRATCH_TEXT_SIZE - HOTSPOT_DATA_OFFSET - 1, 'a');
  EXPECT_EQ(ERR_NOT_FOUND,
            target->AppendHotspot("BUTTON JAVASCRIPT", script.c_str(), (WORD)script.size(), nullptr, "B", 1));
  EXPECT_EQ(ENGERR_GENERAL, target->error);
  EXPECT_EQ(0, session->scratch_text_length);
  script.pop_back();
  target->error = 0;
  // The code area takes it; the hotspot generator then refuses a record
  // longer than the write path takes.
  EXPECT_EQ(ERR_GENERAL,
            target->AppendHotspot("BUTTON JAVASCRIPT", script.c_str(), (WORD)script.size(), nullptr, "B", 1));
  EXPECT_EQ(script.size() + 1, session->scratch_text_length);
  // The script module's header makes a body that fits alone too long.
  EXPECT_EQ(ERR_NOT_FOUND,
            target->AppendHotspot("BUTTON LOTUSSCRIPT", script.c_str(), (WORD)script.size(), nullptr, "B", 1));
  EXPECT_EQ(ENGERR_GENERAL, target->error);

  // Without a code the area is empty, not what the last call left.
  session->scratch_text_length = 40;
  EXPECT_EQ(NOERROR, target->AppendHotspot("FORMULA ACTION", nullptr, 0, nullptr, "C", 1));
  EXPECT_EQ(0, session->scratch_text_length);
}

/* ---- layers ---- */

TEST_F(ChunkActiveTest, ALayerPositionWithABlankOrSemicolonIsRefused) {
  const std::string before = storedBody();
  const struct {
    const char* top;
    const char* left;
    const char* height;
    const char* width;
    const char* name;
  } cases[] = {{"10px 5px", nullptr, nullptr, nullptr, "top"},
               {nullptr, "1px;", nullptr, nullptr, "left"},
               {"", "", "a b", "c;d", "height"},
               {nullptr, nullptr, nullptr, "9 px", "width"}};
  for (const auto& c : cases) {
    target->error = 0;
    EXPECT_EQ(ENGERR_GENERAL, target->AppendLayer(c.top, c.left, c.height, c.width, 0, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(ENGERR_GENERAL, target->error);
    EXPECT_EQ("TARVO: Invalid '" + std::string(c.name) + "' for AppendLayer. No spaces or semicolons!",
              std::string(session->message1));
  }
  EXPECT_EQ(before, storedBody());
}

TEST_F(ChunkActiveTest, ALayerWithoutMemoryForItsTextSendsNothingAndAFailedFormulaIsReported) {
  const std::string before = storedBody();
  qxp::failNextAllocations(1);
  EXPECT_EQ(ERR_MEMORY, target->AppendLayer(nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr, nullptr, 0));
  qxp::failNextAllocations(0);
  EXPECT_EQ(before, storedBody());

  // A hide-when formula that does not compile: its status, error 20017,
  // and no formula waiting in the scratch text.
  EXPECT_EQ(ERR_GENERAL, target->AppendLayer(nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr, "@If(", 4));
  EXPECT_EQ(ENGERR_GENERAL, target->error);
  EXPECT_EQ(0, session->scratch_text_length);
  // One that compiles waits there for the layer's paragraph.
  const std::string formula = compiled("1=1");
  EXPECT_EQ(NOERROR, target->AppendLayer(nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr, "1=1", 3));
  EXPECT_EQ(formula, std::string(session->scratch_text, session->scratch_text_length));
}

/* ---- image hotspots ---- */

TEST_F(ChunkActiveTest, ImageHotspotLanguagesAndTheCodeArea) {
  // Known languages get past their checks; any other is 257.
  for (const char* language : {"Formula", "FORMULA", "LotusScript", "lotuscript", "JavaScript"}) {
    EXPECT_EQ(NOERROR, target->SetImageHotspot(language, nullptr, 0, nullptr, nullptr, 0)) << language;
    EXPECT_EQ(nullptr, state()->link_properties);
  }
  EXPECT_EQ(ERR_GENERAL, target->SetImageHotspot("VBScript", "x", 1, nullptr, "a", 1));
  EXPECT_EQ(ERR_GENERAL, target->SetImageHotspot(nullptr, "x", 1, nullptr, "a", 1));
  EXPECT_EQ(nullptr, state()->link_properties);

  // A formula goes compiled to the start; a length of 0 takes the string.
  const std::string formula = compiled("1+2");
  target->SetImageHotspot("Formula", "1+2", 0, nullptr, "area", 4);
  EXPECT_EQ(1, state()->hotspot_script_kind);
  EXPECT_EQ(formula, std::string(session->scratch_text, session->scratch_text_length));
  // One that does not compile: 20017, the error word left alone.
  target->error = 0;
  EXPECT_EQ(ENGERR_GENERAL, target->SetImageHotspot("Formula", "@If(", 4, nullptr, "area", 4));
  EXPECT_EQ(0, target->error);
  EXPECT_EQ(0, strncmp(session->message1, "Tarvo: ", 7));
  // A script one byte too long for the area: 20017 with the error word.
  std::string script(QX_SCRATCH_TEXT_SIZE - 1, 'j');
  EXPECT_EQ(ENGERR_GENERAL,
            target->SetImageHotspot("JavaScript", script.c_str(), (WORD)script.size(), nullptr, "a", 1));
  EXPECT_EQ(ENGERR_GENERAL, target->error);
  EXPECT_EQ(0, session->scratch_text_length);
  // Without a code, no code.
  session->scratch_text_length = 12;
  target->SetImageHotspot("JavaScript", nullptr, 0, nullptr, "a", 1);
  EXPECT_EQ(0, session->scratch_text_length);
  // Without memory for the language copy: 263. (A text larger than any
  // block the pool holds makes it ask for memory.)
  const std::string language(30000, 'F');
  qxp::failNextAllocations(1);
  EXPECT_EQ(ERR_MEMORY, target->SetImageHotspot(language.c_str(), nullptr, 0, nullptr, nullptr, 0));
  qxp::failNextAllocations(0);
}

/* ---- fields ---- */

TEST_F(ChunkActiveTest, AFieldFreesItsWorkBlocksOnEveryExit) {
  // Set-up refused: a default formula that does not compile.
  EXPECT_NE(NOERROR, target->AppendField("F", nullptr, nullptr, "@If(", 4, nullptr, 0, nullptr, 0, nullptr, nullptr,
                                         0, nullptr, nullptr));
  EXPECT_TRUE(noBlocksHeld());
  // No memory for a block.
  const std::string before = storedBody();
  qxp::failNextAllocations(1);
  EXPECT_EQ(ERR_MEMORY, target->AppendField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                            nullptr, 0, nullptr, nullptr));
  qxp::failNextAllocations(0);
  EXPECT_TRUE(noBlocksHeld());
  EXPECT_EQ(before, storedBody());
  // Written.
  EXPECT_EQ(NOERROR, target->AppendField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                         nullptr, 0, nullptr, nullptr));
  EXPECT_TRUE(noBlocksHeld());
}

}  // namespace

}  // namespace chunk_chunk_active_test
