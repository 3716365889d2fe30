/* Form fields: names made unique in the note, events, the records that
 * SetupFieldData prepares, refusals; and a body of a table, a layer, a
 * section and a field saved and read back. */
#include "engine/construct/fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/construct/generator_fixture.h"
#include "engine/construct/generators.h"
#include "engine/construct/layers.h"
#include "engine/construct/tables.h"
#include "engine/rtitem/scanners.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/osmem.h"

namespace construct_fields_test {

namespace {

class FieldTest : public qxconstructtest::GeneratorFixture {
 protected:
  // The base must run first, since allocate works on the inherited chunk. Three buffers cover the
  // field's own records; tests that use the control or the ID name ask for more, and the failure
  // test relies on their absence.
  void SetUp() override {
    GeneratorFixture::SetUp();
    allocate(3);
  }
  // The buffers go first because they are reached through the chunk, which the base looks after.
  // Each one is unlocked before it is freed, and clearing handle and pointer keeps a later step
  // from using or freeing it again.
  void TearDown() override {
    for (int i = 0; i < FIELD_BUFFER_COUNT; i++) {
      if (chunk->internal->work_handles[i] == NULLHANDLE) continue;
      OSUnlockObject(chunk->internal->work_handles[i]);
      OSMemFree(chunk->internal->work_handles[i]);
      chunk->internal->work_handles[i] = NULLHANDLE;
      chunk->internal->work_blocks[i] = nullptr;
    }
    GeneratorFixture::TearDown();
  }
  /* The first count field buffers, as the field append makes them. */
  void allocate(int count) {
    for (int i = 0; i < count; i++) {
      // Filled slots are skipped, so allocate(5) after SetUp adds only slots 3 and 4 and keeps
      // what the others hold.
      if (chunk->internal->work_handles[i] != NULLHANDLE) continue;
      DHANDLE h = NULLHANDLE;
      ASSERT_EQ(NOERROR, OSMemAlloc(0, QX_SEGMENT_SIZE, &h));
      chunk->internal->work_handles[i] = h;
      // The lock is held until TearDown, so the address stays fixed and a pointer from buffer()
      // can be used across several setup calls.
      chunk->internal->work_blocks[i] = OSLockObject(h);
      memset(chunk->internal->work_blocks[i], 0, QX_SEGMENT_SIZE);
    }
  }
  BYTE* buffer(int i) { return static_cast<BYTE*>(chunk->internal->work_blocks[i]); }
  // Prepares the buffers that GenerateField then writes out, so it has to run before it. With
  // fresh set a create pointer is passed and the records are built anew; otherwise it is null and
  // the present records are updated. The keyword length is 0 for null keywords because strlen
  // cannot take a null pointer.
  STATUS setup(const char* name, const char* type, const char* properties, const char* keywords = nullptr,
               bool fresh = true) {
    static const int create = 1;
    static const DWORD typeSwitch[2] = {0, 1};
    return SetupFieldData(fresh ? &create : nullptr, item, name, type, "Editable", nullptr, 0, nullptr, 0, nullptr, 0,
                          nullptr, keywords, keywords != nullptr ? (WORD)strlen(keywords) : 0, "", properties,
                          typeSwitch, chunk);
  }
  // The name has no fixed offset: it follows three variable parts, whose stored lengths are added
  // to CDFIELD_DATA. It is read by its own stored length and not up to a zero.
  std::string fieldName(const BYTE* f) {
    size_t at = CDFIELD_DATA + qxp::getU16(f, CDFIELD_DVLENGTH) + qxp::getU16(f, CDFIELD_ITLENGTH) +
                qxp::getU16(f, CDFIELD_IVLENGTH);
    return std::string(reinterpret_cast<const char*>(f) + at, qxp::getU16(f, CDFIELD_NAMELENGTH));
  }
  std::string textItem(const char* name) {
    char text[4096] = {};
    NSFItemGetText(note, name, text, sizeof text);
    return text;
  }
};

// A name already taken in the note gets a 1. One that ends in a digit gets an underscore before
// it, so "Line2" becomes "Line2_1" and cannot be mistaken for a "Line21". A free name stays as it
// is.
TEST_F(FieldTest, NamesAreMadeUniqueInTheNote) {
  struct {
    const char* name;
    const char* expected;
  } cases[] = {{"Subject", "Subject1"}, {"Line2", "Line2_1"}, {"Fresh", "Fresh"}};
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Line2", "x", MAXWORD));
  for (const auto& c : cases) {
    ASSERT_EQ(NOERROR, setup(c.name, "Text", nullptr));
    // Records pile up over the rounds, so each round compares with its own starting count and
    // looks at the last field written.
    size_t before = all(SIG_CDFIELD).size();
    ASSERT_EQ(NOERROR, GenerateField(c.name, nullptr, 1, "Add", process.get())) << c.name;
    ASSERT_EQ(before + 1, all(SIG_CDFIELD).size());
    record_storage* f = all(SIG_CDFIELD).back();
    EXPECT_EQ(c.expected, fieldName(reinterpret_cast<const BYTE*>(f->data))) << c.name;
    // The stored record has an even length although the three names differ in length.
    EXPECT_EQ(0u, f->length & 1);
    EXPECT_TRUE(NSFItemIsPresent(note, c.expected, (WORD)strlen(c.expected))) << c.name;
  }
  EXPECT_EQ(SIG_CDTEXT, writtenSignatures().back());
  // Each of the three added fields has its own entry in $Fields.
  EXPECT_EQ(3, NSFItemGetTextListEntries(note, "$Fields"));
}

// The note already has a "Subject", yet Modify must not number the name: the field being changed
// is the one that holds it. The missing $Fields and the unchanged text show that the note's items
// were left alone.
TEST_F(FieldTest, ModifyLeavesNameAndNoteAlone) {
  ASSERT_EQ(NOERROR, setup("Subject", "Text", nullptr));
  ASSERT_EQ(NOERROR, GenerateField("Subject", nullptr, 0, "Modify", process.get()));
  EXPECT_EQ("Subject", fieldName(reinterpret_cast<const BYTE*>(first(SIG_CDFIELD)->data)));
  EXPECT_FALSE(NSFItemIsPresent(note, "$Fields", 7));
  EXPECT_EQ("Chain test", textItem("Subject"));
  EXPECT_EQ(std::vector<WORD>({SIG_CDEXT2FIELD, SIG_CDEXTFIELD, SIG_CDFIELD}), writtenSignatures());
}

TEST_F(FieldTest, JavaScriptEvents) {
  // The HTML class goes into the ID name record, whose buffer is not among the three from SetUp.
  allocate(5);
  ASSERT_EQ(NOERROR, setup("F", "Text", "FieldHTMLClass=c"));
  // The length covers the whole text: 11 for "Javascript:", 10 for "OnKeyDown:" and 8 for the
  // code.
  chunk->SetEventRetString(1, "Javascript:OnKeyDown:alert(1)", 29);
  ASSERT_EQ(NOERROR, GenerateField("F", nullptr, 0, "Raw", process.get()));
  record_storage* event = first(SIG_CDEVENT);
  ASSERT_NE(nullptr, event);
  EXPECT_EQ(9, qxp::getU16(event->data, CDEVENT_EVENTTYPE));
  EXPECT_EQ(4, qxp::getU16(event->data, CDEVENT_ACTIONTYPE));
  // The 8 characters of code and a terminating zero make 9; the blob part below rounds this up to
  // 10.
  EXPECT_EQ(9u, qxp::getU32(event->data, CDEVENT_ACTIONLENGTH));
  record_storage* blob = first(SIG_CDBLOBPART);
  ASSERT_NE(nullptr, blob);
  EXPECT_STREQ("alert(1)", blob->data + CDBLOBPART_DATA);
  EXPECT_EQ(10, qxp::getU16(blob->data, CDBLOBPART_LENGTH));
  EXPECT_EQ(SIG_CDEVENT, qxp::getU16(blob->data, CDBLOBPART_OWNERSIG));
  EXPECT_EQ(SIG_CDIDNAME, writtenSignatures().back());

  // An unknown name writes nothing, and no CDIDNAME follows it as the last event.
  chunk->SetEventRetString(2, "Javascript:OnFoo:x()", 20);
  size_t events = all(SIG_CDEVENT).size();
  size_t ids = all(SIG_CDIDNAME).size();
  EXPECT_EQ(NOERROR, GenerateField("F", nullptr, 0, "Raw", process.get()));
  // Slot 1 still holds the OnKeyDown event, so the second run writes that one again and nothing
  // for slot 2.
  EXPECT_EQ(events + 1, all(SIG_CDEVENT).size());
  EXPECT_EQ(ids, all(SIG_CDIDNAME).size());
}

// Code of CD_RECORD_MAX characters leaves no room for the record's header. The refusal is returned
// and kept in chunk->error, but the remaining events are still handled: OnBlur, type 12, is the
// one event written.
TEST_F(FieldTest, OverlongJavaScriptIsLeftOutWithAMessage) {
  ASSERT_EQ(NOERROR, setup("F", "Text", nullptr));
  std::string code = "Javascript:OnClick:" + std::string(CD_RECORD_MAX, 'x');
  chunk->SetEventRetString(1, code.c_str(), (WORD)code.size());
  chunk->SetEventRetString(2, "Javascript:OnBlur:b()", 21);
  EXPECT_EQ(ERR_GENERAL, GenerateField("F", nullptr, 0, "Raw", process.get()));
  EXPECT_EQ(ENGERR_GENERAL, chunk->error);
  auto events = all(SIG_CDEVENT);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(12, qxp::getU16(events[0]->data, CDEVENT_EVENTTYPE));
  EXPECT_NE(nullptr, strstr(session->message1, "TARVO: "));
}

// A script that already has its Sub line is taken as it stands, while bare code such as "Print 2"
// is wrapped in a Sub with the event's name and arguments. The module is stored as text under "$$"
// and the field name, and the earlier $F_O item is gone afterwards.
TEST_F(FieldTest, VovarScriptModule) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "$F_O", "old", MAXWORD));
  ASSERT_EQ(NOERROR, setup("F", "Text", nullptr));
  const char entering[] = "VovarScript:Entering:Sub Entering(Source As Field)\nPrint 1\nEnd Sub";
  const char exiting[] = "VovarScript:Exiting:Print 2";
  // sizeof counts the closing zero, which is not part of the script, hence the - 1 here and below.
  chunk->SetEventRetString(1, entering, sizeof entering - 1);
  chunk->SetEventRetString(2, exiting, sizeof exiting - 1);
  ASSERT_EQ(NOERROR, GenerateField("F", nullptr, 0, "Add", process.get()));
  EXPECT_FALSE(NSFItemIsPresent(note, "$F_O", 4));
  BLOCKID itemId{}, value{};
  WORD type = 0;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "$$F", 3, &itemId, &type, &value, &length));
  EXPECT_EQ(TYPE_TEXT, type);
  char name[16];
  WORD nameLength = 0, flags = 0;
  NSFItemQuery(note, itemId, name, sizeof name, &nameLength, &flags, nullptr, nullptr, nullptr);
  // ITEM_SIGN makes the item part of what a signature of the note covers.
  EXPECT_TRUE(flags & ITEM_SIGN);
  // 65535 is the largest size a WORD can pass. The string is then cut to the length returned, so
  // that the searches see only the module.
  std::string module(65535, '\0');
  module.resize(NSFItemGetText(note, "$$F", module.data(), (WORD)module.size()));
  EXPECT_NE(std::string::npos, module.find("Entering:1:12\nSub Entering(Source As Field)\nPrint 1\nEnd Sub"));
  EXPECT_NE(std::string::npos, module.find("Exiting:1:12\nSub Exiting(Source As Field)\nPrint 2\nEnd Sub"));
  // A Sub alone does not react to anything: each script also needs its On Event line, and these
  // follow the order of the slots.
  EXPECT_NE(std::string::npos, module.find("  On Event Entering From Source Call Entering\n"
                                           "  On Event Exiting From Source Call Exiting\nEnd Sub"));
  // Position 0 means that the module begins with this section and does not merely contain it.
  EXPECT_EQ(0u, module.find("'++VovarScript Development Environment:2:5:(Options):0:66\n\n"));
  // A long script is assembled whole.
  std::string big = "VovarScript:Exiting:" + std::string(10000, 'p');
  // Only slot 2 changes; slot 1 keeps the Entering script. Reading $$F must then give the new
  // module, so Modify has to replace the text that Add stored.
  chunk->SetEventRetString(2, big.c_str(), (WORD)big.size());
  ASSERT_EQ(NOERROR, GenerateField("F", nullptr, 0, "Modify", process.get()));
  module.assign(65535, '\0');
  module.resize(NSFItemGetText(note, "$$F", module.data(), (WORD)module.size()));
  EXPECT_NE(std::string::npos, module.find(std::string(10000, 'p')));
}

TEST_F(FieldTest, NumberAndChoices) {
  // One property string feeds two records: the number format lands in the field record, the
  // currency symbol choice in the EXT2 record.
  ASSERT_EQ(NOERROR, setup("N", "Number", "Multiple=Yes NumberFormat=Currency CurrencyISOSym=Yes"));
  BYTE* f = buffer(FIELD_BUFFER_FIELD);
  EXPECT_EQ(0x0301, qxp::getU16(f, CDFIELD_DATATYPE));
  EXPECT_EQ(0x3006, qxp::getU16(f, CDFIELD_LISTDELIM));
  EXPECT_EQ(3, qxp::getU8(f, CDFIELD_NUMBER_FORMAT));
  EXPECT_EQ(0x4, qxp::getU8(buffer(FIELD_BUFFER_EXT2FIELD), CDEXT2FIELD_CURRENCYFLAGS));

  // The list ends at the first empty entry: "ab,,c" keeps only "ab", and the comma that closes
  // "x," adds nothing.
  struct {
    const char* keywords;
    std::vector<WORD> lengths;
  } cases[] = {{"a,b,c", {1, 1, 1}}, {"ab,,c", {2}}, {"x,", {1}}};
  for (const auto& c : cases) {
    ASSERT_EQ(NOERROR, setup("K", "Dialog", "ChoiceStyle=LIST", c.keywords)) << c.keywords;
    // setup passes no formulas, so only the name and the description stand before the values. The
    // values are a count, one WORD length for each entry, then the texts without separators.
    const BYTE* values = f + CDFIELD_DATA + qxp::getU16(f, CDFIELD_NAMELENGTH) + qxp::getU16(f, CDFIELD_DESCLENGTH);
    ASSERT_EQ(c.lengths.size(), qxp::getU16(values, 0)) << c.keywords;
    WORD total = 0;
    for (size_t i = 0; i < c.lengths.size(); i++) {
      EXPECT_EQ(c.lengths[i], qxp::getU16(values, 2 + 2 * i)) << c.keywords;
      total += c.lengths[i];
    }
    // For "a,b,c" this is 2 for the count, 3 times 2 for the lengths and 3 for the text, 11 in
    // all.
    EXPECT_EQ(2 + 2 * c.lengths.size() + total, qxp::getU16(f, CDFIELD_TEXTVALUELENGTH)) << c.keywords;
    // The 1 is the name "K". The length is exact and not rounded to even: 1 + 11 and 1 + 6 are
    // both stored as they are.
    EXPECT_EQ(CDFIELD_DATA + 1 + qxp::getU16(f, CDFIELD_TEXTVALUELENGTH), qxp::getU16(f, CD_WORD_LENGTH));
  }
}

TEST_F(FieldTest, DatesAndControls) {
  // The native style and the width are kept in the control record, which needs the fourth buffer.
  allocate(4);
  ASSERT_EQ(NOERROR, setup("D", "Date", "OSStyle=Native DTYearFormat=YYYY DTMonthFormat=MMM DTDayFormat=DD "
                                        "Input4DigitYear=Yes InputAlphaMonth=No TimeFormat=HHMM Width=50%"));
  BYTE* e2 = buffer(FIELD_BUFFER_EXT2FIELD);
  EXPECT_EQ(2, qxp::getU8(e2, CDEXT2FIELD_YEARFORMAT));
  EXPECT_EQ(3, qxp::getU8(e2, CDEXT2FIELD_MONTHFORMAT));
  EXPECT_EQ(2, qxp::getU8(e2, CDEXT2FIELD_DAYFORMAT));
  EXPECT_EQ(1, qxp::getU8(e2, CDEXT2FIELD_DTMARKER));
  EXPECT_EQ(0x8001u, qxp::getU32(e2, CDEXT2FIELD_DTINPUTFLAGS));
  EXPECT_EQ(1, qxp::getU8(buffer(FIELD_BUFFER_FIELD), CDFIELD_TIME_TIME));
  BYTE* control = buffer(FIELD_BUFFER_CONTROL);
  EXPECT_EQ(0x80000000u | 0x4 | 0x2, qxp::getU32(control, CDEMBEDDEDCTL_FLAGS));
  EXPECT_EQ(50, qxp::getU16(control, CDEMBEDDEDCTL_PERCENT));
  EXPECT_EQ(0x20, qxp::getU16(control, CDEMBEDDEDCTL_WIDTHFLAGS));
  // Updating: "No" clears what "Yes" set.
  ASSERT_EQ(NOERROR, setup("D", "Date", "Input4DigitYear=No", nullptr, false));
  EXPECT_EQ(0x8000u, qxp::getU32(e2, CDEXT2FIELD_DTINPUTFLAGS));

  // A list box without an embedded control changes no control flags.
  memset(control, 0, CDEMBEDDEDCTL_SIZE);
  // 0x1234 is an arbitrary pattern, so that a write to the flags would be noticed.
  qxp::putU32(control, CDEMBEDDEDCTL_FLAGS, 0x1234);
  ASSERT_EQ(NOERROR, setup("L", "Listbox", nullptr));
  EXPECT_EQ(0x1234u, qxp::getU32(control, CDEMBEDDEDCTL_FLAGS));
  EXPECT_EQ(0x0280, qxp::getU16(buffer(FIELD_BUFFER_FIELD), CDFIELD_FLAGS) & 0x0280);
}

TEST_F(FieldTest, FailuresAndMissingBuffers) {
  static const int create = 1;
  const char bad[] = "@Nonsense(";
  // The unfinished formula has to come back as an error from SetupFieldData itself; which status
  // it is does not matter here.
  EXPECT_NE(NOERROR, SetupFieldData(&create, item, "F", "Text", "Editable", bad, sizeof bad - 1, nullptr, 0, nullptr, 0,
                                    nullptr, nullptr, 0, "", nullptr, nullptr, chunk));
  // The control and the ID name have no buffers here.
  EXPECT_EQ(ERR_GENERAL, setup("F", "Text", "OSStyle=Native"));
  EXPECT_EQ(ENGERR_GENERAL, item->error);
  // The error stays in the item until it is cleared, so it is reset to let the next check see its
  // own failure.
  item->error = 0;
  EXPECT_EQ(ERR_GENERAL, setup("F", "Text", "FieldHTMLID=x"));
  EXPECT_EQ(ENGERR_GENERAL, item->error);
  // A step that would pass the record's room is refused; what was done stays.
  item->error = 0;
  // Together with the 8 letters of "LongName" this passes CD_RECORD_MAX by 3 bytes (8 - 5). The
  // name goes in first and stays; the description is refused whole, so its length remains 0.
  std::string description(CD_RECORD_MAX - CDFIELD_DATA - 5, 'd');
  EXPECT_EQ(ERR_GENERAL, SetupFieldData(&create, item, "LongName", "Text", "Editable", nullptr, 0, nullptr, 0, nullptr,
                                        0, nullptr, nullptr, 0, description.c_str(), nullptr, nullptr, chunk));
  EXPECT_EQ(ENGERR_GENERAL, item->error);
  EXPECT_EQ(8, qxp::getU16(buffer(FIELD_BUFFER_FIELD), CDFIELD_NAMELENGTH));
  EXPECT_EQ(0, qxp::getU16(buffer(FIELD_BUFFER_FIELD), CDFIELD_DESCLENGTH));
}

TEST_F(FieldTest, ANewNameThatDoesNotFitIsRefused) {
  static const int create = 1;
  std::string description(CD_RECORD_MAX - CDFIELD_DATA - 8, 'd');  // the record at its largest
  ASSERT_EQ(NOERROR, SetupFieldData(&create, item, "Subject", "Text", "Editable", nullptr, 0, nullptr, 0, nullptr, 0,
                                    nullptr, nullptr, 0, description.c_str(), nullptr, nullptr, chunk));
  // "Subject" uses 7 of the 8 bytes left over, so the record stands at CD_RECORD_MAX - 1 and the
  // extra digit of "Subject1" is refused. With a null name the name in the record is used. The
  // field is still written under its old name, and the note gets no item for the new one.
  EXPECT_EQ(ERR_GENERAL, GenerateField(nullptr, nullptr, 0, "Add", process.get()));
  EXPECT_EQ(ENGERR_GENERAL, chunk->error);
  record_storage* f = first(SIG_CDFIELD);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ("Subject", fieldName(reinterpret_cast<const BYTE*>(f->data)));
  EXPECT_FALSE(NSFItemIsPresent(note, "Subject1", 8));
}

TEST_F(FieldTest, FailingWritesAreReported) {
  ASSERT_EQ(NOERROR, setup("F", "Text", nullptr));
  // A table without a cell takes no other record: every write fails.
  process->output.in_table[0] = 1;
  process->output.no_cell[0] = 1;
  EXPECT_EQ(ERR_CD_STRUCTURE, GenerateField("F", nullptr, 1, "Add", process.get()));
  EXPECT_EQ(ERR_CD_STRUCTURE, GenerateLayer(1, process.get(), nullptr, nullptr));
  process->text1 = const_cast<char*>("s");
  EXPECT_EQ(ERR_CD_STRUCTURE, GenerateSectionBegin(process.get(), nullptr, 0));
  // None of the three failed calls may leave a part of its records behind.
  EXPECT_TRUE(written().empty());
}

TEST_F(FieldTest, TableLayerSectionAndFieldSaveAndReload) {
  std::string columnTexts[4] = {"Text=c0 CellColor=RED", "Text=c1 CellColor=BLUE", "Text=c2", "Text=c3"};
  _internal_SESS* s = session->internal;
  s->table_width[1] = 8640;
  for (int c = 0; c < 4; c++) {
    // Four columns of 2160 add up to the table width of 8640 set above.
    s->column_width[1][c] = 2160;
    // The session stores only a pointer into columnTexts, so the strings must live until
    // GenerateTable is done. The pointers are cleared straight after it, before they could dangle.
    s->table_column_text[c] = columnTexts[c].data();
  }
  process->text1 = const_cast<char*>("CellBorder=SD BorderStyle=SOLID TableName=t1");
  // The arguments are columns, then rows, as the loops over the reloaded cells show.
  ASSERT_EQ(NOERROR, GenerateTable(4, 3, process.get()));
  for (int c = 0; c < 4; c++) s->table_column_text[c] = nullptr;
  // The last paragraph id is brought up to the output's counter after the table, and again after
  // the layer, so that each generator starts from the paragraphs written so far.
  process->last_pab_id = process->output.pab_counter;
  ASSERT_EQ(NOERROR, GenerateLayer(2, process.get(), "Text=layer", "1in;1in;2in;1in"));
  process->text1 = const_cast<char*>("Section");
  process->last_pab_id = process->output.pab_counter;
  ASSERT_EQ(NOERROR, GenerateSectionBegin(process.get(), nullptr, 0));
  ASSERT_EQ(NOERROR, GenerateCDText("inside", 6, nullptr, &process->output));
  ASSERT_EQ(NOERROR, GenerateSectionEnd(process.get(), SIG_CDV4HOTSPOTEND, 0));
  ASSERT_EQ(NOERROR, setup("Amount", "Number", "Multiple=Yes"));
  ASSERT_EQ(NOERROR, GenerateField("Amount", nullptr, 1, "Add", process.get()));
  EXPECT_EQ(0, process->output.error);
  // Taken before saving, as the reference that the reloaded records must match in kind and order.
  std::vector<WORD> before = writtenSignatures();
  std::string dump = saveAndDump();
  EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));

  bodycontext_info* context = load();
  ASSERT_NE(nullptr, context);
  EXPECT_EQ(before, signatures(context));
  EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump;
  // The cells row by row.
  size_t at = 0;
  for (int row = 0; row < 3; row++) {
    for (int column = 0; column < 4; column++) {
      std::string cell = "row=" + std::to_string(row) + " column=" + std::to_string(column);
      size_t found = dump.find(cell, at);
      ASSERT_NE(std::string::npos, found) << cell << "\n" << dump;
      // The search goes on from the cell just found, so the dump must list the cells in row order;
      // a cell that stands only further up would fail.
      at = found;
    }
  }
  char* text = nullptr;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, RetrieveAllText(note, "Body", &text, &length, 0, 0, 0, 0));
  std::string all(text, length);
  // The text arrives in an array that the caller must free. It is copied by its length first, so
  // the checks below do not depend on it.
  delete[] text;
  // Each column text is repeated in all three rows, and the cells are read row by row.
  EXPECT_NE(std::string::npos, all.find("c0c1c2c3c0c1c2c3c0c1c2c3")) << all;
  EXPECT_NE(std::string::npos, all.find("layer")) << all;
  EXPECT_NE(std::string::npos, all.find("inside")) << all;
}

}  // namespace

}  // namespace construct_fields_test
