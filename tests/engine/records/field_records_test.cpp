/*
 * RemoveFields (code 2430) and the rewriting of fields through the field
 * generator (code 2416).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/records/body_shape.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"

namespace records_field_records_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

// The tests store fields among texts, run an operation and load the body afresh. They then compare
// either its shape, a short text listing the records in order, or the list of field names.
class FieldRecordsTest : public WalkFixture {
 protected:
  std::string shape() {
    // Records loaded earlier are released first, so that the shape is made from the item as it is
    // stored now and not from an older list.
    releaseLoaded();
    bodycontext_info* context = load();
    return context != nullptr ? qxrecords::shapeOf(context) : "(none)";
  }
  /* A field construct: envelope, extended field, field, envelope. */
  static void field(RecordBuilder& b, const std::string& name) {
    // A construct has four records, and removing a field has to take all of them, or a stray
    // envelope or extended record would show up in the shape.
    b.begin(SIG_CDFIELD).record(HostImage(SIG_CDEXTFIELD, CDEXTFIELD_SIZE)).field(name).end(SIG_CDFIELD);
  }
  /* The names of the stored fields, in order. */
  std::vector<std::string> names() {
    std::vector<std::string> out;
    releaseLoaded();
    bodycontext_info* context = load();
    // The name has a length and no NUL. It is read directly behind the fixed part, which holds for
    // fields without a default formula, as built here; a formula would stand before the name.
    for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = n->next)
      if (n->signature == SIG_CDFIELD)
        out.emplace_back(n->data + CDFIELD_SIZE, qxp::getU16(n->data, CDFIELD_NAMELENGTH));
    return out;
  }
  /* Fields of the names, each after a text of its own. */
  void storeFields(const std::vector<std::string>& fields) {
    // The Body of an earlier case goes first, since one test calls this once for each pattern.
    NSFItemDelete(note, "Body", 4);
    RecordBuilder b;
    b.paragraph();
    for (const std::string& f : fields) {
      b.text("t-" + f);
      field(b, f);
    }
    b.text("end");
    store(b);
  }
};

// Subject is a full construct and Total a bare field record without envelopes, and both must go.
TEST_F(FieldRecordsTest, RemoveFieldsWithoutANameTakesEveryConstructAndKeepsTheText) {
  RecordBuilder b;
  b.paragraph().text("a");
  field(b, "Subject");
  b.text("b").field("Total").text("c");
  store(b);
  EXPECT_EQ(NOERROR, chunk("Everything")->RemoveFields(nullptr, 0));
  EXPECT_EQ("P 'a' 'b' 'c'", shape());
}

// Case is ignored, and both ends of the name count. "Sub*" takes Subject, SubTotal and Subjects
// but not MySubject, which starts differently; "Subject" without a star leaves Subjects.
TEST_F(FieldRecordsTest, ANamePatternMustCoverTheWholeName) {
  const std::vector<std::string> all{"Subject", "SubTotal", "MySubject", "Subjects"};
  const struct {
    const char* pattern;
    std::vector<std::string> kept;
  } cases[] = {
      {"Sub*", {"MySubject"}},
      {"Subject", {"SubTotal", "MySubject", "Subjects"}},
      {"subject", {"SubTotal", "MySubject", "Subjects"}},
      {"Other", {"Subject", "SubTotal", "MySubject", "Subjects"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // The fields are stored anew for each pattern, as the case before has removed some of them.
    storeFields(all);
    EXPECT_EQ(NOERROR, chunk("Everything")->RemoveFields(c.pattern, 0));
    EXPECT_EQ(c.kept, names());
  }
  // A field that fails the test keeps every record, those before its field
  // record too.
  storeFields({"Subject"});
  const std::string before = shape();
  EXPECT_EQ(NOERROR, chunk("Everything")->RemoveFields("Other", 0));
  EXPECT_EQ(before, shape());
}

// By its letters the name would match "n*". Being too long to be tested it counts as no match, so
// the field stays, and the call still succeeds.
TEST_F(FieldRecordsTest, ANameLongerThanTheBufferFailsTheTest) {
  storeFields({std::string(5000, 'n')});
  const std::string before = shape();
  EXPECT_EQ(NOERROR, chunk("Everything")->RemoveFields("n*", 0));
  EXPECT_EQ(before, shape());
}

// The extended record is followed by a text, so no field begins there and the record stays, shown
// as FFB0. The search must not run on to Later and take the text between them; Later itself is
// removed with its whole construct.
TEST_F(FieldRecordsTest, AnExtendedRecordWithoutItsFieldIsNoFieldAndTheTextAfterItStays) {
  RecordBuilder b;
  b.paragraph().record(HostImage(SIG_CDEXTFIELD, CDEXTFIELD_SIZE)).text("keep");
  field(b, "Later");
  store(b);
  EXPECT_EQ(NOERROR, chunk("Everything")->RemoveFields(nullptr, 0));
  EXPECT_EQ("P FFB0 'keep'", shape());
}

// Two ID names go in and one is expected back. None is known yet when First is written, and the
// name after Second arrives when no further field is left to carry it.
TEST_F(FieldRecordsTest, RewrittenFieldsTakeTheIdNameOfTheFieldBefore) {
  RecordBuilder b;
  b.paragraph().begin(SIG_CDFIELD).field("First").idName("one").end(SIG_CDFIELD).text("between");
  b.begin(SIG_CDFIELD).field("Second").idName("two").end(SIG_CDFIELD).text("end");
  store(b);
  EXPECT_EQ(NOERROR, chunk("Everything")->AlterRichText(QX_OP_FIELD_REWRITE, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                                        nullptr));
  EXPECT_EQ((std::vector<std::string>{"First", "Second"}), names());
  const std::string after = shape();
  // The ID name after a field reaches the work block once that field is
  // written: the second field is written with the first one's.
  const size_t first = after.find("FF8A");
  const size_t between = after.find("'between'");
  const size_t idName = after.find("FF7A");
  ASSERT_NE(std::string::npos, idName) << after;
  EXPECT_LT(first, between) << after;
  EXPECT_LT(between, idName) << after;
  // Searching from both ends finds the same place, so there is exactly one ID name record.
  EXPECT_EQ(after.rfind("FF7A"), idName) << after;
}

TEST_F(FieldRecordsTest, ARewriteByNameLeavesOtherFieldsWhole) {
  storeFields({"Keep", "Take"});
  const std::string before = shape();
  // With 4 as the second argument the rewrite is limited to the field named in the first string.
  // The cast is there because the parameter is not const.
  EXPECT_EQ(NOERROR, chunk("Everything")->AlterRichText(QX_OP_FIELD_REWRITE, 4, 0, 0, 0, const_cast<char*>("Take"),
                                                        nullptr, nullptr, nullptr));
  const std::string after = shape();
  // The shapes are compared up to the text before Take, which covers the whole construct of Keep.
  EXPECT_EQ(before.substr(0, before.find("'t-Take'")), after.substr(0, after.find("'t-Take'"))) << after;
  EXPECT_EQ((std::vector<std::string>{"Keep", "Take"}), names());
}

}  // namespace

}  // namespace records_field_records_test
