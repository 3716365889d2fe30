/*
 * Tests of the look-ups the renderer writes references with: the entity of
 * an LMBCS character, the symbol-font tables, and the entity table's LMBCS
 * bytes against the platform's own encoder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "html/cleaner/markweave.h"
#include "platform/standin/nls.h"

namespace cleaner_symbols_test {

namespace {

// Handles codes up to 0xFFFF, which take at most three bytes: 0x20AC gives E2 82 AC. A larger code
// would come out wrong.
std::string utf8(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += (char)c;
  } else if (c < 0x800) {
    s += (char)(0xC0 | (c >> 6));
    s += (char)(0x80 | (c & 0x3F));
  } else {
    s += (char)(0xE0 | (c >> 12));
    s += (char)(0x80 | ((c >> 6) & 0x3F));
    s += (char)(0x80 | (c & 0x3F));
  }
  return s;
}

// A row with code 0 ends the table and is not counted.
size_t rows(const _symbolentity* table) {
  size_t n = 0;
  while (table[n].code != 0) ++n;
  return n;
}

// The result is the bare name, without "&" and ";". A character may take one byte or carry a group
// byte in front, as in 14 20 AC, where the code 0x20AC follows the 14.
TEST(SymbolLookupTest, EntityOfAnLmbcsCharacter) {
  const NLS_PINFO lmbcs = OSGetLMBCSCLS();
  EXPECT_STREQ("eacute", lookupExtended(lmbcs, "\x82", 1));
  EXPECT_STREQ("euro", lookupExtended(lmbcs, "\x14\x20\xac", 3));
  EXPECT_STREQ("alpha", lookupExtended(lmbcs, "\x02\xd6", 2));
  // A group-1 character written without its group byte.
  EXPECT_STREQ("bull", lookupExtended(lmbcs, "\x07", 1));
  EXPECT_EQ(nullptr, lookupExtended(lmbcs, "a", 1));
  EXPECT_EQ(nullptr, lookupExtended(lmbcs, "", 0));
}

// A name is given only when asked for and when there is one: 39 in font 5 has none and stays a
// number. Only the low byte of the character and the low word of the font count, so 0x100 + 34
// finds 34 and 0x10005 finds font 5. Code 0 must not match the row that ends a table.
TEST(SymbolLookupTest, SymbolFontReplacements) {
  const struct {
    int c, font, named;
    const char* want;
  } cases[] = {{34, 5, 1, "&forall;"},     {34, 5, 0, "&#8704;"},      {33, 6, 0, nullptr},
               {120, 1, 0, nullptr},       {39, 5, 1, "&#8717;"},      {33, 1, 0, "&#x1F589;"},
               {34, 1, 1, "&#x2702;"},     {35, 1, 0, "&#x2701;"},     {252, 1, 0, "&#x2714;"},
               {254, 1, 0, "&#x1F5F9;"},   {33, 2, 0, "&#x1F58A;"},    {249, 2, 0, "&#x2042;"},
               {33, 3, 0, "&#x2B60;"},     {34, 3, 0, "&#x2B62;"},     {240, 3, 0, "&#x1F897;"},
               {127, 3, 0, nullptr},       {0x100 + 34, 5, 1, "&forall;"}, {34, 0x10005, 0, "&#8704;"},
               {0, 5, 0, nullptr},         {255, 5, 0, nullptr}};
  for (const auto& c : cases) {
    const char* got = lookupSymbolReplacement(c.c, c.font, c.named);
    if (c.want == nullptr) {
      EXPECT_EQ(nullptr, got) << c.c << " " << c.font;
    } else {
      EXPECT_STREQ(c.want, got) << c.c << " " << c.font;
    }
  }
}

TEST(SymbolLookupTest, TablesHoldTheirRowSets) {
  EXPECT_EQ(218u, rows(symbol_entities));
  EXPECT_EQ(216u, rows(Wingding2_entities));
  EXPECT_EQ(207u, rows(Wingding3_entities));
  EXPECT_EQ(207u, rows(Webding_entities));
  EXPECT_EQ(153u, rows(Symbol_entities));
  for (const _symbolentity* t : {symbol_entities, Wingding2_entities, Wingding3_entities, Webding_entities,
                                 Symbol_entities})
    for (size_t i = 1; t[i].code != 0; ++i) EXPECT_LT(t[i - 1].code, t[i].code);
}

TEST(SymbolLookupTest, WebdingsShowTheirOwnPictures) {
  // Webdings is a font of its own, not Wingdings 3 again.
  int differ = 0;
  for (size_t i = 0; Webding_entities[i].code != 0; ++i) {
    // Both tables list the same codes in the same order, so one index pairs their rows.
    EXPECT_EQ(Wingding3_entities[i].code, Webding_entities[i].code);
    if (strcmp(Wingding3_entities[i].numeric, Webding_entities[i].numeric) != 0) ++differ;
  }
  EXPECT_GT(differ, 150);
  EXPECT_STRNE(lookupSymbolReplacement(34, 3, 0), lookupSymbolReplacement(34, 4, 0));
}

// Each row goes full circle: its code is written as UTF-8, translated to LMBCS, compared with the
// row's bytes and looked up to give the row's name.
TEST(SymbolLookupTest, EntityRowsMatchThePlatformEncoder) {
  // The row's character (its first, which is what the look-up compares) is
  // the platform's encoding of its code, and finds the row again.
  const NLS_PINFO lmbcs = OSGetLMBCSCLS();
  int checked = 0;
  for (const _entity* e = entities; e->name != nullptr; ++e) {
    // Rows without LMBCS bytes have nothing to compare.
    if (e->lmbcs == nullptr) continue;
    const std::string in = utf8((uint32_t)e->code);
    char out[16] = {};
    const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, in.data(), (WORD)in.size(), out, sizeof out);
    WORD first = 0;
    // This asks for the byte length of one character, because a row may hold more than one.
    ASSERT_EQ(NLS_SUCCESS, NLS_string_bytes(reinterpret_cast<const BYTE*>(e->lmbcs), 1, &first, lmbcs));
    EXPECT_EQ(std::string(e->lmbcs, first), std::string(out, n)) << e->name;
    EXPECT_STREQ(e->name, lookupExtended(lmbcs, out, n)) << e->name;
    ++checked;
  }
  // The exact count keeps the skipping above from quietly emptying the test.
  EXPECT_EQ(247, checked);
}

}  // namespace

}  // namespace cleaner_symbols_test
