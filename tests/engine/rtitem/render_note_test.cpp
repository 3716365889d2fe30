/*
 * Tests of rendering a document through its form: the platform's rendering
 * and its failures, the engine's rendering with the document's values,
 * flattening a form, the link items and the hide-when mode flags.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "platform/standin/addin.h"
#include "platform/standin/compound_text.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "support/design_notes.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace rtitem_render_note_test {

namespace {

// Sets up a new database with three notes: a form whose body is "Name: " and a field, a document
// holding Alice in that field, and a target whose Body receives the rendering. A correct rendering
// therefore reads "Name: Alice".
class RenderNoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = std::string("rtitem/render_") + info->name() + ".nsf";
    // Removes what an earlier run may have left; the result is ignored because there may be no
    // such file. The test's name in the path keeps tests from sharing a database.
    NSFDbDelete(path.c_str());
    ASSERT_EQ(NOERROR, qxp::createDatabase(path.c_str(), "Render", &db));
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    for (NOTEHANDLE* n : {&target, &document, &form}) ASSERT_EQ(NOERROR, NSFNoteCreate(db, n));
    qxcdkit::RecordBuilder b;
    b.paragraph().pabDefinition({}).pabReference(1).text("Name: ").field("Name");
    ASSERT_EQ(NOERROR, b.appendToNote(form, "$Body"));
    ASSERT_EQ(NOERROR, NSFItemSetText(document, "Name", "Alice", MAXWORD));
    item = std::make_unique<OmbryRTItem>(session.get());
    ASSERT_EQ(NOERROR, item->CreateBackend(target, "Body", 1));
    // Capturing starts last, so log holds lines from the test itself and not from the setup. The
    // callback keeps a pointer to the fixture and must be removed before the fixture goes.
    qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
    qxp::setLogToStderr(false);
  }
  void TearDown() override {
    // These settings live outside the fixture, so a failure that was armed but never reached would
    // otherwise strike a later test.
    qxp::failNextCompoundText(qxp::CompoundTextCall::Create, 0);
    qxp::failNextCompoundText(qxp::CompoundTextCall::AddRenderedNote, 0);
    qxp::failNextCompoundText(qxp::CompoundTextCall::Close, 0);
    qxp::setLogCapture({});
    qxp::setLogToStderr(true);
    // The item goes before the session it points to and before the notes are closed; the database
    // is closed last. The null checks cover a setup that stopped halfway.
    item.reset();
    session.reset();
    for (NOTEHANDLE n : {target, document, form})
      if (n != NULLHANDLE) NSFNoteClose(n);
    if (db) NSFDbClose(db);
  }

  static std::string text(NOTEHANDLE n, const char* name) {
    // Zeroed, so that a conversion that writes nothing gives an empty string.
    char buffer[4096] = {};
    NSFItemConvertToText(n, name, buffer, sizeof buffer, ';');
    return buffer;
  }
  static std::vector<std::vector<BYTE>> values(NOTEHANDLE n, const char* name) {
    return qxtest::ItemValues(n, name);
  }
  // Appends a list with one link: a two-byte count, low byte first, then 40 bytes filled with the
  // marker. Different markers let a test tell whose links ended up in the target.
  static void putLinks(NOTEHANDLE n, const char* name, BYTE marker) {
    std::vector<BYTE> value(2 + 40, marker);
    value[0] = 1;
    value[1] = 0;
    ASSERT_EQ(NOERROR, NSFItemAppend(n, 0, name, (WORD)strlen(name), TYPE_NOTELINK_LIST, value.data(),
                                     (DWORD)value.size()));
  }
  bool logged(const std::string& part) const {
    for (const std::string& line : log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  /* The value a blank rich-text item of that name holds. */
  std::vector<std::vector<BYTE>> blankValue() {
    NOTEHANDLE n = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &n));
    // Built through the same calls as the fixture's item, so a failed rendering can be compared
    // with it byte for byte.
    OmbryRTItem blank(session.get());
    EXPECT_EQ(NOERROR, blank.CreateBackend(n, "Body", 1));
    auto out = values(n, "Body");
    // Has to come before the note is closed, since blank itself is not destroyed until the
    // function returns.
    blank.CleanupTraces();
    NSFNoteClose(n);
    return out;
  }

  std::string path;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE target = NULLHANDLE, document = NULLHANDLE, form = NULLHANDLE;
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<OmbryRTItem> item;
  std::vector<std::string> log;
};

// A property string and the complete flag value expected from it.
struct FlagCase {
  const char* properties;
  DWORD flags;
};

// Bit 0x01 says that FormulaTrue was given at all: "none" yields just that bit, and a string
// without the property yields 0. The words then OR in their own bits, so edit adds 0x30 and
// computed 0x08. The last list gives 0x97, which together with the 0x29 of calc and save makes
// 0xBF, the value of All.
TEST(RenderHideWhenFlags, WordsOfFormulaTrueGiveTheirBits) {
  const FlagCase cases[] = {{"FormulaTrue=edit", 0x31}, {"FormulaTrue=All", 0xBF}, {"FormulaTrue=none", 1},
                            {"FormulaTrue=calc,save", 0x29}, {"NativeRender=No", 0}, {"FormulaTrue=computed", 0x09},
                            {"FormulaTrue=new,load,mail,this", 0x97}};
  for (const FlagCase& c : cases) EXPECT_EQ(c.flags, RenderHideWhenFlags(c.properties)) << c.properties;
}

// The two link items have different sources: $Links comes from the document and $FormLinks from
// the form. Afterwards the item must still be connected and have its chunk, so that it stays
// usable.
TEST_F(RenderNoteTest, NativeRenderPutsTheDocumentsFieldIntoTheForm) {
  putLinks(document, "$Links", 0x11);
  putLinks(form, "$FormLinks", 0x22);
  ASSERT_EQ(NOERROR, item->RenderNoteBackend(document, form, "NativeRender=Yes"));
  EXPECT_EQ("Name: Alice", text(target, "Body"));
  EXPECT_EQ(1, item->IsConnected);
  ASSERT_NE(nullptr, item->everything_chunk);
  EXPECT_EQ(values(document, "$Links"), values(target, "$Links"));
  EXPECT_EQ(values(form, "$FormLinks"), values(target, "$FormLinks"));
}

TEST_F(RenderNoteTest, LinksAreCopiedOnlyWhenTheNoteHasNone) {
  putLinks(document, "$Links", 0x11);
  putLinks(target, "$Links", 0x33);
  // Taken before rendering, because the target's own links must survive unchanged, neither
  // replaced nor joined by the document's.
  const auto own = values(target, "$Links");
  ASSERT_EQ(NOERROR, item->RenderNoteBackend(document, form, "NativeRender=Yes"));
  EXPECT_EQ(own, values(target, "$Links"));
  // The form has no links in this test, so no item may be made for them. 10 is the length of the
  // name.
  EXPECT_FALSE(NSFItemIsPresent(target, "$FormLinks", 10));
}

// The platform's error is both returned and kept in status. Body must equal a newly created item,
// so no half-finished rendering remains, and the document's links are not copied after a failure.
TEST_F(RenderNoteTest, AFailedNativeRenderLeavesOneEmptyParagraph) {
  putLinks(document, "$Links", 0x11);
  qxp::failNextCompoundText(qxp::CompoundTextCall::AddRenderedNote, ERR_CD_STRUCTURE);
  EXPECT_EQ(ERR_CD_STRUCTURE, item->RenderNoteBackend(document, form, "NativeRender=Yes"));
  EXPECT_EQ(ERR_CD_STRUCTURE, item->status);
  EXPECT_TRUE(logged("Failed to render note."));
  EXPECT_EQ(blankValue(), values(target, "Body"));
  EXPECT_EQ(1, item->IsConnected);
  EXPECT_FALSE(NSFItemIsPresent(target, "$Links", 6));
}

// Here the two error channels differ: the return value is the platform's status, while the item's
// error field holds the engine's own number.
TEST_F(RenderNoteTest, AFailedContextSetsError20033AndLeavesABlankItem) {
  qxp::failNextCompoundText(qxp::CompoundTextCall::Create, ERR_MEMORY);
  EXPECT_EQ(ERR_MEMORY, item->RenderNoteBackend(document, form, "NativeRender=Yes"));
  EXPECT_EQ(ENGERR_RENDER_CONTEXT, item->error);
  EXPECT_TRUE(logged("Failed to create context to render note."));
  EXPECT_EQ(blankValue(), values(target, "Body"));
}

// Flattening and committing must leave the stored bytes as they were when there is nothing to
// replace. The document serves for evaluation during the call, and afterwards evaluation_note is
// the form itself again.
TEST_F(RenderNoteTest, AFormWithoutSubformsFlattensUnchanged) {
  const auto before = values(form, "$Body");
  OmbryRTItem formBody(session.get());
  ASSERT_EQ(NOERROR, formBody.ConnectBackend(form, "$Body", 1));
  EXPECT_EQ(NOERROR, formBody.FlattenForm(document));
  formBody.Commit();
  EXPECT_EQ(before, values(form, "$Body"));
  EXPECT_EQ(formBody.note, formBody.evaluation_note);
}

TEST_F(RenderNoteTest, ASubformTheDatabaseLacksIsReportedAndItsPlaceholderGoes) {
  // The setup's body has to go first, or the new records would be appended beside it.
  NSFItemDelete(form, "$Body", 5);
  qxcdkit::RecordBuilder b;
  b.paragraph().pabDefinition({}).pabReference(1).text("Top");
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 14, 0, "Sub").text("sub").hotspotEnd(SIG_CDV4HOTSPOTEND);
  ASSERT_EQ(NOERROR, b.appendToNote(form, "$Body"));
  OmbryRTItem formBody(session.get());
  ASSERT_EQ(NOERROR, formBody.ConnectBackend(form, "$Body", 1));
  // Shows that the placeholder can be found before flattening; otherwise its absence afterwards
  // would prove nothing. The caller owns the chunk and deletes it.
  OmbryRTChunk* probe = formBody.DefineChunk("Subform 1");
  ASSERT_NE(nullptr, probe);
  ASSERT_EQ(1, probe->Exists());
  delete probe;
  // The placeholder names a subform the database does not hold: the append
  // says so, the placeholder goes all the same and the scan ends.
  EXPECT_EQ(ERR_NOT_FOUND, formBody.FlattenForm(document));
  probe = formBody.DefineChunk("Subform 1");
  ASSERT_NE(nullptr, probe);
  EXPECT_EQ(0, probe->Exists());
  delete probe;
  // text() reads the item from the note, so the changes must be written there first.
  formBody.Commit();
  // The text between the hotspot's begin and end records goes along with the placeholder.
  EXPECT_EQ("Top", text(form, "$Body"));
}

// The hotspot names "Sub", the name under which the subform is saved in the same database; that is
// how the two are matched.
TEST_F(RenderNoteTest, ASubformPlaceholderRendersAsTheSubformsBody) {
  const NOTEID sub = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "Sub", "CUA3");
  NOTEHANDLE subform = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, sub, 0, &subform));
  qxcdkit::RecordBuilder inside;
  inside.paragraph().pabDefinition({}).pabReference(1).text("From the subform");
  ASSERT_EQ(NOERROR, inside.appendToNote(subform, "$Body"));
  // Saved before closing, because the rendering has to find the body in the database and not in
  // this open handle.
  ASSERT_EQ(NOERROR, NSFNoteUpdate(subform, 0));
  NSFNoteClose(subform);
  NSFItemDelete(form, "$Body", 5);
  qxcdkit::RecordBuilder b;
  b.paragraph().pabDefinition({}).pabReference(1).text("Top ");
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 14, 0, "Sub").text("PLACEHOLDER").hotspotEnd(SIG_CDV4HOTSPOTEND);
  // Refers again to paragraph definition 1 from the start of the body, so text after the
  // placeholder still depends on that record.
  b.paragraph().pabReference(1).text("Name: ").field("Name");
  ASSERT_EQ(NOERROR, b.appendToNote(form, "$Body"));

  ASSERT_EQ(NOERROR, item->RenderNoteBackend(document, form, "FormulaTrue=edit"));
  const std::string body = text(target, "Body");
  // Looks for the parts one by one, so the test does not depend on how paragraph breaks between
  // them are converted to text.
  EXPECT_NE(std::string::npos, body.find("Top")) << body;
  EXPECT_NE(std::string::npos, body.find("From the subform")) << body;
  EXPECT_NE(std::string::npos, body.find("Name: Alice")) << body;
  EXPECT_EQ(std::string::npos, body.find("PLACEHOLDER")) << body;
  EXPECT_FALSE(logged("not supported")) << "no part of the rendering is missing";
}

// Without NativeRender=Yes the engine does the work itself and must reach the same text as the
// platform's rendering. Unlike after FlattenForm, evaluation_note stays on the document whose
// values were used.
TEST_F(RenderNoteTest, TheEnginesRenderPassPutsTheDocumentsValuesIntoTheForm) {
  ASSERT_EQ(NOERROR, item->RenderNoteBackend(document, form, "FormulaTrue=edit"));
  EXPECT_EQ("Name: Alice", text(target, "Body"));
  EXPECT_EQ(document, item->evaluation_note);
}

}  // namespace

}  // namespace rtitem_render_note_test
