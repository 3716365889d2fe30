/*
 * Tests of the fonts of a walk: the font levels of the chunk and of a
 * one-shot sub-definition are parsed before the walk, the operation's font
 * follows the code, and FontInUse without a font fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/records/walk_fixture.h"
#include "engine/records/walk_internal.h"
#include "engine/session/lsxsessi.h"

namespace records_operation_fonts_test {

namespace {

using qxrecords::WalkFixture;

bool given(const fontspec_mask& mask) {
  static const fontspec_mask none{};
  return memcmp(&mask, &none, sizeof mask) != 0;
}

class OperationFontsTest : public WalkFixture {
 protected:
  std::unique_ptr<chunkprocess_info> process(OmbryRTChunk* c, WORD code) {
    auto p = std::make_unique<chunkprocess_info>();
    EXPECT_EQ(NOERROR, InitChunkProcess(p.get(), session.get(), item, code));
    p->chunk = c;
    p->modifies = (DWORD)ActionModifies(code, 0);
    return p;
  }
};

TEST_F(OperationFontsTest, FontLevelsOfTheChunkAndOfTheOneShotDefinitionAreParsed) {
  OmbryRTChunk* c = chunk("Text Font 'Bold' 1");
  ASSERT_NE(nullptr, c);
  chunkdef_info* oneShot = ParseDefinition(session.get(), 0, nullptr, "Text NotFont 'Red'; Text Starts 'x' 1", nullptr);
  ASSERT_NE(nullptr, oneShot);
  auto p = process(c, QX_OP_SET_TEXT);
  ParseLevelFonts(p.get(), oneShot);
  EXPECT_TRUE(given(GetChunkDefFromChunk(c)->font_mask));
  EXPECT_TRUE(given(oneShot->font_mask));
  EXPECT_EQ(1u, oneShot->font_mask.color);
  EXPECT_FALSE(given(oneShot->next->font_mask));  // not a font level
  ReleaseChunkDefinition(oneShot);
}

/* Which codes parse a font, and from which text. A parse clears the whole
 * pair, so a mark left in the second mask tells whether one ran. */
TEST_F(OperationFontsTest, TheOperationsFontFollowsTheCode) {
  OmbryRTChunk* c = chunk("Everything");
  const struct {
    WORD code;
    const char* text1;
    const char* text2;
    bool parsed;
    DWORD size; /* of the parsed font */
  } cases[] = {
      {QX_OP_SET_TEXT, nullptr, "Arial 12", true, 1},  {QX_OP_SET_TEXT, nullptr, nullptr, true, 0},
      {QX_OP_HIGHLIGHT, nullptr, nullptr, true, 0},    {QX_OP_APPEND_HOTSPOT, nullptr, nullptr, true, 0},
      {QX_OP_CHANGE_FONT, "14", nullptr, true, 1},     {QX_OP_CHANGE_FONT, nullptr, "14", false, 0},
      {QX_OP_FONT_ONLY, nullptr, nullptr, true, 0},    {QX_OP_GET_TEXT, "14", "14", false, 0},
      {QX_OP_WRAP_IN_SECTION, "9", "14", true, 1},     {QX_OP_RENDERED_NOTE, "14", "14", false, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.code);
    auto p = process(c, t.code);
    p->text1 = const_cast<char*>(t.text1);
    p->text2 = const_cast<char*>(t.text2);
    p->font_mask[1].face = 7;
    EXPECT_EQ(NOERROR, PrepareOperationFont(p.get()));
    EXPECT_EQ(t.parsed, p->font_mask[1].face == 0);
    EXPECT_EQ(t.size, p->font_mask[0].size);
  }
  // The permanent pen writes in its own font; the filter of a font change is its second text.
  item->PermanentPen = 1;
  item->PermanentPenFont = "12";
  auto pen = process(c, QX_OP_FONT_ONLY);
  EXPECT_EQ(NOERROR, PrepareOperationFont(pen.get()));
  EXPECT_EQ(1u, pen->font_mask[0].size);
  item->PermanentPenFont = nullptr;
  auto change = process(c, QX_OP_CHANGE_FONT);
  change->text1 = const_cast<char*>("+BOLD");
  change->text2 = const_cast<char*>("9");
  EXPECT_EQ(NOERROR, PrepareOperationFont(change.get()));
  EXPECT_EQ(1u, change->font_mask[1].size);
  EXPECT_EQ(9, change->font_spec[1].size);
}

TEST_F(OperationFontsTest, FontInUseWithoutAFontFails) {
  qxcdkit::RecordBuilder b;
  b.paragraph().text("x");
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(ERR_NOT_FOUND, c->AlterRichText(QX_OP_FONT_IN_USE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  char bold[] = "+BOLD";
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_FONT_IN_USE, 0, 0, 0, 0, bold, nullptr, nullptr, nullptr));
  // A change of font without a font is no failure.
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_CHANGE_FONT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace

}  // namespace records_operation_fonts_test
