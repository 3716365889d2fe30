/*
 * Tests of the rich-text field switches: marked fields moved to the
 * alternate editor under the "_EF" name (listed in $Fields, without a NUL
 * in the name), the switch flag off, two marked fields, a failed $Fields
 * append, and the save-as-rich-text switch by name.
 */
#include <string>
#include <vector>

#include "engine/records/table_field_fixture.h"
#include "platform/standin/nsfitem.h"

namespace records_field_editor_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrecords::FieldSpec;
using qxrecords::TableFieldFixture;

// Set in the second flags of an extended field, this bit selects the field record that follows it
// for the switch. A field whose extended record lacks it is left alone.
constexpr DWORD kSwitchMark = 0x00010000;
// Cleared together with the mark when a field is switched. It is not needed for the switch: two
// tests below set the mark alone.
constexpr DWORD kEditorBit = 0x00000040;

// The tests store fields with chosen flags, run one switch through the chunk and then read the
// stored records back. A switch shows in three places that must agree: the field record's name,
// the $Fields list of the note and the name returned in the result buffer.
class FieldEditorTest : public TableFieldFixture {
 protected:
  /* Rich-text fields of the names, each after its extended field. */
  void storeFields(const std::vector<FieldSpec>& fields, DWORD extFlags2) {
    RecordBuilder b;
    b.paragraph().text("form");
    for (const FieldSpec& f : fields) b.record(extFieldImage(0, extFlags2)).record(fieldImage(f)).text(" ");
    storeBody(b);
  }
  // Type 1 is a rich-text field and 25 a MIME field. The formulas and the description give the
  // record parts of variable length besides the name, so a rename that loses or misplaces one can
  // be noticed.
  static FieldSpec richField(const char* name, WORD type = 1) {
    FieldSpec f;
    f.name = name;
    f.dataType = type;
    f.translation = "ITFORMULA";
    f.validation = "IV";
    f.description = "Desc";
    return f;
  }
  // The result names the last marked field handled: after First and Second it is "Second_EF". With
  // the flag off it is the unchanged name.
  std::string switchFields(int flag) {
    char result[64] = {};
    EXPECT_EQ(NOERROR, chunk("Everything")->SwitchRTFieldsToHTMLEditor(flag, nullptr, result, sizeof result));
    return result;
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    const WORD n = NSFItemGetTextListEntries(note, "$Fields");
    for (WORD i = 0; i < n; ++i) {
      // The entry is zeroed for each round, so a shorter name cannot keep the tail of the one
      // before.
      char entry[256] = {};
      NSFItemGetTextListEntry(note, "$Fields", i, entry, sizeof entry);
      out.emplace_back(entry);
    }
    return out;
  }
};

TEST_F(FieldEditorTest, AMarkedFieldIsRenamedListedAndUnmarked) {
  storeFields({richField("Body")}, kSwitchMark | kEditorBit);
  // The size is taken before the switch. "_EF" takes the name from 4 to 7 bytes, so the record
  // must grow by exactly 3.
  const size_t before = recordsOf(SIG_CDFIELD)[0].size();
  EXPECT_EQ("Body_EF", switchFields(1));
  const auto fields = recordsOf(SIG_CDFIELD);
  ASSERT_EQ(1u, fields.size());
  EXPECT_EQ("Body_EF", fieldName(fields[0]));
  EXPECT_EQ(7, qxp::getU16(fields[0].data(), CDFIELD_NAMELENGTH)) << "no NUL in the name";
  EXPECT_EQ(before + 3, fields[0].size());
  // The parts after the name follow it unchanged.
  EXPECT_NE(std::string::npos, fields[0].find("Body_EFDesc"));
  EXPECT_EQ((std::vector<std::string>{"Body_EF"}), listed());
  const auto ext = recordsOf(SIG_CDEXTFIELD);
  ASSERT_EQ(1u, ext.size());
  // Both bits are gone, so the renamed field is no longer marked for a switch.
  EXPECT_EQ(0u, qxp::getU32(ext[0].data(), CDEXTFIELD_FLAGS2) & (kSwitchMark | kEditorBit));
}

TEST_F(FieldEditorTest, WithTheFlagOffTheFieldKeepsItsNameAndBits) {
  storeFields({richField("Body")}, kSwitchMark | kEditorBit);
  EXPECT_EQ("Body", switchFields(0));
  const auto fields = recordsOf(SIG_CDFIELD);
  ASSERT_EQ(1u, fields.size());
  EXPECT_EQ("Body", fieldName(fields[0]));
  EXPECT_TRUE(listed().empty());
  const auto ext = recordsOf(SIG_CDEXTFIELD);
  EXPECT_EQ(kSwitchMark | kEditorBit, qxp::getU32(ext[0].data(), CDEXTFIELD_FLAGS2));
}

TEST_F(FieldEditorTest, TwoMarkedFieldsAreBothRenamedAndAnUnmarkedOneStays) {
  RecordBuilder b;
  // The unmarked field stands between two marked ones, so a mark that was carried over from First
  // would wrongly rename Plain.
  b.paragraph().record(extFieldImage(0, kSwitchMark)).record(fieldImage(richField("First")));
  b.record(extFieldImage(0, 0)).record(fieldImage(richField("Plain")));
  b.record(extFieldImage(0, kSwitchMark)).record(fieldImage(richField("Second"))).text("x");
  storeBody(b);
  EXPECT_EQ("Second_EF", switchFields(1));
  const auto fields = recordsOf(SIG_CDFIELD);
  ASSERT_EQ(3u, fields.size());
  EXPECT_EQ("First_EF", fieldName(fields[0]));
  EXPECT_EQ("Plain", fieldName(fields[1]));
  EXPECT_EQ("Second_EF", fieldName(fields[2]));
  EXPECT_EQ((std::vector<std::string>{"First_EF", "Second_EF"}), listed());
}

TEST_F(FieldEditorTest, AFieldsListThatCannotTakeTheNameFailsTheSwitch) {
  storeFields({richField("Body")}, kSwitchMark);
  NUMBER wrong = 1;
  // $Fields is made a number item, which cannot take a text list entry, so the append fails.
  ASSERT_EQ(NOERROR, NSFItemSetNumber(note, "$Fields", &wrong));
  const std::string before = storedBody();
  char result[64] = {};
  EXPECT_NE(NOERROR, chunk("Everything")->SwitchRTFieldsToHTMLEditor(1, nullptr, result, sizeof result));
  // The error must come before the body is written back: a renamed field missing from $Fields
  // would leave the note inconsistent.
  EXPECT_EQ(before, storedBody());
}

TEST_F(FieldEditorTest, NotSaveAsMimeSwitchesTheNamedMimeFieldOnly) {
  RecordBuilder b;
  b.paragraph().record(fieldImage(richField("Body", 25))).record(fieldImage(richField("Body2", 25)));
  b.record(fieldImage(richField("Body", 1))).text("x");
  storeBody(b);
  // The name is compared without regard to case and as a whole: "body" finds Body but not Body2.
  // The third field has the right name but is rich text already, so its type stays 1.
  ASSERT_EQ(NOERROR, chunk("Everything")->SwitchRTFieldToNotSaveAsMIME("body"));
  const auto fields = recordsOf(SIG_CDFIELD);
  ASSERT_EQ(3u, fields.size());
  EXPECT_EQ(1, qxp::getU16(fields[0].data(), CDFIELD_DATATYPE));
  EXPECT_EQ(25, qxp::getU16(fields[1].data(), CDFIELD_DATATYPE));
  EXPECT_EQ(1, qxp::getU16(fields[2].data(), CDFIELD_DATATYPE));
}

}  // namespace

}  // namespace records_field_editor_test
