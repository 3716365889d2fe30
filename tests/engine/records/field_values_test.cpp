/*
 * Tests of a field's value as text: the item before the formula, the
 * formula for an editable field without an item, an empty result that
 * leaves the item, list separators, the number format and its "%g"
 * fallback, date formats through the formatter, and a CDFIELD whose
 * lengths pass its end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/construct/generator_fixture.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/formula.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/osmem.h"
#include "platform/standin/timedate.h"

namespace records_field_values_test {

namespace {

// Each test builds a field record in memory, without storing it in a body, and computes its value
// against the fixture's note. The value arrives in the session's scratch text, and what the note
// holds under the field's name decides whether the item or the formula supplies it.
class FieldValuesTest : public qxconstructtest::GeneratorFixture {
 protected:
  /* A CDFIELD of the name, type, flags and default formula (may be
   * empty), as a node of its own. */
  record_storage* field(const char* name, WORD type, WORD flags, const char* formula, WORD listDelim = 0,
                        BYTE numberFormat = 0, BYTE digits = 0) {
    // A null formula leaves this empty and gives the record no formula at all. The source "" in
    // quotes is different: it compiles to a formula whose result is an empty text.
    std::vector<BYTE> compiled;
    if (formula != nullptr) {
      FORMULAHANDLE handle = NULLHANDLE;
      WORD length = 0;
      STATUS error = NOERROR;
      EXPECT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, formula, (WORD)strlen(formula), &handle, &length, &error,
                                           nullptr, nullptr, nullptr, nullptr));
      const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(handle));
      compiled.assign(bytes, bytes + length);
      OSUnlockObject(handle);
      OSMemFree(handle);
    }
    const size_t nameLength = strlen(name);
    // The record is the fixed part, then the compiled formula, then the name without a NUL. Both
    // lengths are written below, since the name can be found only by adding the formula's length.
    // When blocks grows, the vectors move but their bytes stay where they are, so earlier nodes
    // remain valid.
    auto& data = blocks.emplace_back(CDFIELD_SIZE + compiled.size() + nameLength, 0);
    BYTE* d = data.data();
    qxp::putU16(d, CD_SIGNATURE, SIG_CDFIELD);
    qxp::putU16(d, CD_WORD_LENGTH, (WORD)data.size());
    qxp::putU16(d, CDFIELD_FLAGS, flags);
    qxp::putU16(d, CDFIELD_DATATYPE, type);
    qxp::putU16(d, CDFIELD_LISTDELIM, listDelim);
    qxp::putU8(d, CDFIELD_NUMBER_DIGITS, digits);
    qxp::putU8(d, CDFIELD_NUMBER_FORMAT, numberFormat);
    qxp::putU16(d, CDFIELD_DVLENGTH, (WORD)compiled.size());
    qxp::putU16(d, CDFIELD_NAMELENGTH, (WORD)nameLength);
    memcpy(d + CDFIELD_SIZE, compiled.data(), compiled.size());
    memcpy(d + CDFIELD_SIZE + compiled.size(), name, nameLength);
    auto& node = nodes.emplace_back(std::make_unique<record_storage>());
    node->signature = SIG_CDFIELD;
    node->length = data.size();
    node->data = reinterpret_cast<char*>(d);
    return node.get();
  }
  std::string value(record_storage* f, int store = 0) {
    EXPECT_EQ(NOERROR, ComputeFieldValueToFormulaString(process.get(), note, f, nullptr, nullptr, nullptr, store));
    // The text is taken by its length, as a list joined with NULs would otherwise end after its
    // first entry.
    return std::string(session->scratch_text, session->scratch_text_length);
  }
  void TearDown() override {
    // The bytes belong to blocks and the nodes merely point to them, so the pointers are cleared
    // before the nodes are destroyed.
    for (auto& n : nodes) n->data = nullptr;
    GeneratorFixture::TearDown();
  }
  std::vector<std::vector<BYTE>> blocks;
  std::vector<std::unique_ptr<record_storage>> nodes;
};

// An editable field, whose formula is a default used when the note has no such item.
constexpr WORD kEditable = 0x0002;
constexpr WORD kComputed = 0x0100;

TEST_F(FieldValuesTest, ComputedFieldWithAnItemShowsTheItem) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Total", "stored", MAXWORD));
  EXPECT_EQ("stored", value(field("Total", TYPE_TEXT, kComputed, "\"computed\"")));
}

// The last argument decides whether a computed value is also written to the note: with 0 the item
// stays absent, with 1 it is created.
TEST_F(FieldValuesTest, EditableFieldWithoutAnItemShowsItsDefaultFormula) {
  EXPECT_EQ("fresh", value(field("Missing", TYPE_TEXT, kEditable, "\"fresh\"")));
  EXPECT_FALSE(NSFItemIsPresent(note, "Missing", 7)) << "stored only when asked";
  value(field("Missing", TYPE_TEXT, kEditable, "\"fresh\""), 1);
  EXPECT_TRUE(NSFItemIsPresent(note, "Missing", 7));
}

TEST_F(FieldValuesTest, EmptyComputedTextLeavesTheItemsValue) {
  // An item too long to be taken as the value makes the formula run; its
  // empty result leaves the item's own text.
  const std::string long_(65400, 'k');
  ASSERT_EQ(NOERROR, NSFItemAppend(note, ITEM_SUMMARY, "Name", 4, TYPE_TEXT, long_.data(), (DWORD)long_.size()));
  record_storage* f = field("Name", TYPE_TEXT, kComputed, "\"\"");
  const std::string shown = value(f);
  ASSERT_FALSE(shown.empty());
  // The value shown may be shorter than the item, so it is compared with as many letters as came
  // back. The check above is needed because an empty text would pass this one.
  EXPECT_EQ(std::string(shown.size(), 'k'), shown);
}

// The list delimiter flags choose the separator: 0x2000 gives a comma, 0x4000 a NUL and 0 a
// semicolon.
TEST_F(FieldValuesTest, TextListSeparators) {
  ASSERT_EQ(NOERROR, NSFItemAppendTextList(note, "Letters", "a", 1, TRUE));
  ASSERT_EQ(NOERROR, NSFItemAppendTextList(note, "Letters", "b", 1, TRUE));
  ASSERT_EQ(NOERROR, NSFItemAppendTextList(note, "Letters", "c", 1, TRUE));
  EXPECT_EQ("a,b,c", value(field("Letters", TYPE_TEXT_LIST, kEditable, nullptr, 0x2000)));
  EXPECT_EQ(std::string("a\0b\0c", 5), value(field("Letters", TYPE_TEXT_LIST, kEditable, nullptr, 0x4000)));
  EXPECT_EQ("a;b;c", value(field("Letters", TYPE_TEXT_LIST, kEditable, nullptr, 0x0000)));
}

TEST_F(FieldValuesTest, NumberFormatAndTheGeneralFallback) {
  const NUMBER n = 1234.5;
  ASSERT_EQ(NOERROR, NSFItemSetNumber(note, "Amount", &n));
  // Format 1 with 2 digits pads 1234.5 to "1234.50". In the fallback below the 2 digits have no
  // effect.
  EXPECT_EQ("1234.50", value(field("Amount", TYPE_NUMBER, kEditable, nullptr, 0, 1, 2)));
  // Format 9 is none the formatter knows: "%g".
  EXPECT_EQ("1234.5", value(field("Amount", TYPE_NUMBER, kEditable, nullptr, 0, 9, 2)));
}

TEST_F(FieldValuesTest, FieldWhoseLengthsPassItsEndIs257) {
  record_storage* f = field("Long", TYPE_TEXT, kEditable, nullptr);
  // The record is just four bytes longer than its fixed part, so a name of 5000 bytes would be
  // read far beyond its end. The lengths must be checked before the name is used.
  qxp::putU16(f->data, CDFIELD_NAMELENGTH, 5000);
  EXPECT_EQ(ERR_GENERAL, ComputeFieldValueToFormulaString(process.get(), note, f, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(ERR_GENERAL, ComputeFieldValueToFormulaString(process.get(), note, nullptr, nullptr, nullptr, nullptr, 0));
}

// With neither an item nor a formula the call still succeeds and the text is empty.
TEST_F(FieldValuesTest, MissingItemWithoutFormulaIsEmpty) {
  EXPECT_EQ("", value(field("Nothing", TYPE_TEXT, kEditable, nullptr)));
}

}  // namespace

}  // namespace records_field_values_test
