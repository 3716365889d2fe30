/*
 * Tests of the item's named properties (numbers, texts, property strings,
 * the text defaults) and of its formula items.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/name_tables.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsf.h"
#include "support/test_env.h"

namespace rtitem_item_properties_test {

namespace {

// Each test gets a new database, an unsaved note in it and an item that is given both handles
// directly, without connecting. Properties are set and read on the item, and the formula tests
// also look at the note.
class ItemPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removes what an earlier run left behind. The status is ignored, since there may be no such
    // file.
    NSFDbDelete("rtitem/properties.nsf");
    ASSERT_EQ(NOERROR, qxp::createDatabase("rtitem/properties.nsf", "Properties", &db));
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    item = new OmbryRTItem(session.get());
    item->note = note;
    item->database = db;
    // Marks the note and database handles as lent to the item. TearDown closes them itself, after
    // the item is gone.
    item->internal->borrowed_handles = 1;
  }
  void TearDown() override {
    // The order matters: the item holds a pointer to the session and uses the note, and the note
    // belongs to the database, so each goes before what it depends on.
    delete item;
    session.reset();
    NSFNoteClose(note);
    NSFDbClose(db);
  }
  std::string text(const char* name, DWORD room = 256) {
    // The buffer is filled with a byte other than zero, so a property written without its NUL
    // shows as a wrong length instead of ending by luck at a zero already there.
    std::string out(room, '\x7f');
    DWORD n = item->GetPropertyText(name, &out[0], room);
    // The returned count must be the length of the text without its NUL, also when the text was
    // cut to the room.
    EXPECT_EQ(strlen(out.c_str()), n) << name;
    return out.c_str();
  }
  WORD itemType(const char* name) {
    WORD type = 0;
    // A missing item gives type 0, which differs from the types the tests expect.
    if (NSFItemInfo(note, name, (WORD)strlen(name), nullptr, &type, nullptr, nullptr) != NOERROR) return 0;
    return type;
  }

  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::unique_ptr<LSXLsiSession> session;
  OmbryRTItem* item = nullptr;
};

/* ---- numbers ---- */

TEST_F(ItemPropertyTest, DefaultTableWidthIsReadAndWrittenInInches) {
  // The width is stored in twips, 1440 to the inch: the default of 8640 reads as 6 inches, and 7.5
  // inches are stored as 10800. The three spellings show that the case of a property name does not
  // matter.
  EXPECT_DOUBLE_EQ(6.0, item->GetPropertyNumber("defaulttablewidth"));
  EXPECT_EQ(NOERROR, item->SetPropertyNumber("DefaultTableWidth", 7.5));
  EXPECT_EQ(10800, item->DefaultTableWidth);
  EXPECT_DOUBLE_EQ(7.5, item->GetPropertyNumber("DEFAULTTABLEWIDTH"));
}

class TableWidthRefusalTest : public ItemPropertyTest, public ::testing::WithParamInterface<double> {};

TEST_P(TableWidthRefusalTest, WidthsOutsideOneTo65535TwipsAreRefused) {
  // Unlike a write to a read-only property, a width out of range returns an error, records it in
  // the item and leaves the default width in place.
  EXPECT_EQ(ERR_GENERAL, item->SetPropertyNumber("DefaultTableWidth", GetParam()));
  EXPECT_EQ(ENGERR_GENERAL, item->error);
  EXPECT_EQ(8640, item->DefaultTableWidth);
}

// 0.0005 inches is 0.72 twips, below the smallest width of 1, and 46 inches is 66240, above 65535.
// NAN compares false with any bound, so a check written only as "too small or too large" would let
// it through.
INSTANTIATE_TEST_SUITE_P(Widths, TableWidthRefusalTest, ::testing::Values(0.0, 0.0005, -1.0, 46.0, 1e12, NAN));

TEST_F(ItemPropertyTest, TableWidthsAtTheLimitsAreTaken) {
  EXPECT_EQ(NOERROR, item->SetPropertyNumber("DefaultTableWidth", 1.0 / 1440));
  EXPECT_EQ(1, item->DefaultTableWidth);
  // 65535 / 1440 is about 45.51 inches and has no exact binary form. Multiplying back may land
  // just under 65535, where plain truncation would store 65534.
  EXPECT_EQ(NOERROR, item->SetPropertyNumber("DefaultTableWidth", 65535.0 / 1440));
  EXPECT_EQ(65535, item->DefaultTableWidth);
  EXPECT_EQ(0, item->error);
}

TEST_F(ItemPropertyTest, BooleansStoreOneForAnyNonZeroNumber) {
  // The test is for not zero, not a conversion to integer, which would turn 0.4 into 0.
  EXPECT_EQ(NOERROR, item->SetPropertyNumber("AutoSave", 0.4));
  EXPECT_EQ(1, item->AutoSave);
  EXPECT_DOUBLE_EQ(1.0, item->GetPropertyNumber("AutoSave"));
  EXPECT_EQ(NOERROR, item->SetPropertyNumber("autosave", 0));
  EXPECT_EQ(0, item->AutoSave);
  EXPECT_EQ(NOERROR, item->SetPropertyNumber("ForceToWindow", -3));
  EXPECT_EQ(1, item->internal->ForceToWindow);
  EXPECT_DOUBLE_EQ(1.0, item->GetPropertyNumber("ForceToWindow"));
  EXPECT_EQ(NOERROR, item->SetPropertyNumber("SuppressMessages", 0));
  EXPECT_EQ(0, item->SuppressMessages);
  EXPECT_EQ(1, GlobalSuppressMessages);  // the process global is not changed
}

TEST_F(ItemPropertyTest, ReadOnlyNumbersAreRefusedWithAMessage) {
  // The call returns NOERROR although nothing is set. The refusal shows only in the session's
  // message and in the unchanged value.
  EXPECT_EQ(NOERROR, item->SetPropertyNumber("IsConnected", 1));
  EXPECT_EQ(0, item->IsConnected);
  EXPECT_STREQ("Quillonex Plenimar: Unable to set read-only property 'IsConnected'", session->message1);
  EXPECT_DOUBLE_EQ((double)note, item->GetPropertyNumber("Handle"));
  // A text property read as a number gives 0, the same as an unknown name, so 0 does not tell a
  // caller that the property exists.
  EXPECT_DOUBLE_EQ(0, item->GetPropertyNumber("URLFont"));
  EXPECT_DOUBLE_EQ(0, item->GetPropertyNumber("NoSuchProperty"));
  EXPECT_EQ(NOERROR, item->SetPropertyNumber("NoSuchProperty", 1));
  EXPECT_NE(nullptr, LookupItemProperty("windowtitle"));
  // The lookup needs the whole name; the beginning of a known one is not enough.
  EXPECT_EQ(nullptr, LookupItemProperty("Window"));
}

/* ---- texts ---- */

TEST_F(ItemPropertyTest, SettingTheDefaultKeepsTheConstant) {
  // A length of 0 means the text up to its NUL. The text equals the default apart from case, so
  // the item points at the shared constant instead of a copy; the next check compares pointers,
  // not characters.
  EXPECT_EQ(1, item->SetPropertyText("URLFont", "blue +underline", 0));
  EXPECT_EQ(ombry_const_blue_underline, item->URLFont);

  EXPECT_EQ(1, item->SetPropertyText("URLFont", "RED +BOLD", 0));
  EXPECT_FALSE(OmbryIsConstantText(item->URLFont));
  EXPECT_EQ("RED +BOLD", text("URLFont"));
  // Remembers the address of the copy. Setting the same text in other case must keep that copy,
  // and with it the earlier spelling.
  const char* owned = item->URLFont;
  EXPECT_EQ(1, item->SetPropertyText("URLFont", "red +bold", 0));
  EXPECT_EQ(owned, item->URLFont);  // the same text: kept as it is

  EXPECT_EQ(1, item->SetPropertyText("URLFont", "BLUE +UNDERLINE", 0));
  EXPECT_EQ(ombry_const_blue_underline, item->URLFont);
}

TEST_F(ItemPropertyTest, TextRowsTakeTheFirstLengthCharacters) {
  // The length of 7 takes "body.cd" and drops the rest.
  EXPECT_EQ(1, item->SetPropertyText("ImportExportFile", "body.cd and more", 7));
  EXPECT_EQ("body.cd", text("ImportExportFile"));
  EXPECT_EQ(1, item->SetPropertyText("PopUpFont", "GREEN", 0));
  EXPECT_EQ("GREEN", text("popupfont"));
  EXPECT_EQ("DARKGREEN +UNDERLINE", text("ActionHotspotFont"));
}

/* Text that ends right before a page that cannot be read: a length beyond
 * the text must not read past its NUL. */
class GuardedText {
 public:
  // Maps two pages and blocks the second, then places the text so that its NUL is the last
  // readable byte. With pages of 4096 bytes, "@True" takes 6 bytes and starts at offset 4090. One
  // byte read past the NUL stops the program.
  explicit GuardedText(const char* text) {
    page = (size_t)sysconf(_SC_PAGESIZE);
    void* at = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base = at == MAP_FAILED ? nullptr : static_cast<char*>(at);
    // When the mapping fails, start stays null, which a test can check before using the text.
    if (base == nullptr) return;
    mprotect(base + page, page, PROT_NONE);
    const size_t n = strlen(text) + 1;
    memcpy(base + page - n, text, n);
    start = base + page - n;
  }
  ~GuardedText() {
    if (base != nullptr) munmap(base, 2 * page);
  }
  const char* start = nullptr;

 private:
  char* base = nullptr;
  size_t page = 0;
};

TEST_F(ItemPropertyTest, ALengthBeyondTheTextStopsAtItsEnd) {
  GuardedText red("RED +BOLD");
  ASSERT_NE(nullptr, red.start);
  // The text differs from the default given last, so the result is a new copy that the caller
  // releases with delete[].
  const char* copy = OmbryRTItem::SetPropertyTextWithDefault(red.start, 4096, nullptr, ombry_const_blue_underline);
  ASSERT_NE(nullptr, copy);
  EXPECT_STREQ("RED +BOLD", copy);
  delete[] copy;

  EXPECT_EQ(1, item->SetPropertyText("URLFont", red.start, 4096));
  EXPECT_EQ("RED +BOLD", text("URLFont"));
  GuardedText formula("@True");
  EXPECT_EQ(1, item->SetPropertyText("WindowTitle", formula.start, 4096));
  EXPECT_EQ("@True", text("WindowTitle"));
  GuardedText web("Web");
  // A length larger than the text must not spoil the comparison with "Web" either, so the
  // preference still becomes 0.
  EXPECT_EQ(1, item->SetPropertyText("ClientPreference", web.start, 4096));
  EXPECT_EQ(0u, global_client_preference);
}

TEST_F(ItemPropertyTest, ClientPreferenceIsWebOnlyForExactlyWeb) {
  // Setting the preference writes both the item's own value and the process-wide one. Any other
  // text than "Web" tried here gives 1.
  EXPECT_EQ(1, item->SetPropertyText("ClientPreference", "Client", 0));
  EXPECT_EQ(1u, item->internal->client_preference);
  EXPECT_EQ(1u, global_client_preference);
  EXPECT_EQ("Client", text("ClientPreference"));
  EXPECT_EQ(1, item->SetPropertyText("ClientPreference", "wEb", 0));
  EXPECT_EQ(0u, item->internal->client_preference);
  EXPECT_EQ(0u, global_client_preference);
  EXPECT_EQ("Web", text("ClientPreference"));
  // Text that merely begins with "web" does not count as Web.
  EXPECT_EQ(1, item->SetPropertyText("ClientPreference", "website", 0));
  EXPECT_EQ(1u, item->internal->client_preference);
}

TEST_F(ItemPropertyTest, ReadOnlyAndNumberRowsAreNotSetAsText) {
  // A number property is refused when it is given a separate text, although the same property can
  // be set from a property string.
  EXPECT_EQ(0, item->SetPropertyText("AutoSave", "1", 0));
  EXPECT_EQ(0, item->AutoSave);
  EXPECT_EQ(0, item->SetPropertyText("Server", "elsewhere", 0));
  EXPECT_STREQ("Quillonex Plenimar: Unable to set read-only property 'Server'", session->message1);
  EXPECT_EQ(0, item->SetPropertyText("NoSuchProperty", "x", 0));
  // Without a text the first argument is read as a property string, and "URLFont" alone has no
  // value to set.
  EXPECT_EQ(0, item->SetPropertyText("URLFont", nullptr, 0));
  EXPECT_EQ(0, item->SetPropertyText(nullptr, "x", 0));
}

TEST_F(ItemPropertyTest, EveryTextPropertyReadsItsValue) {
  item->server = new char[1]();
  item->database_path = new char[strlen("mail/box.nsf") + 1];
  strcpy(item->database_path, "mail/box.nsf");
  // The note ID is shown as eight upper-case hexadecimal digits with leading zeros.
  item->note_id = 0x2A4;
  EXPECT_EQ("mail/box.nsf", text("FilePath"));
  EXPECT_EQ("", text("Server"));
  EXPECT_EQ("000002A4", text("NoteID"));
  EXPECT_EQ("0", text("ContainerType"));
  EXPECT_EQ("default.cd", text("ImportExportFile"));
  EXPECT_EQ("RED +BOLD", text("HighlightFont"));
  EXPECT_EQ("BLUE +BOLD", text("PermanentPenFont"));
  EXPECT_EQ("Highlight", text("PopUpFont"));
  EXPECT_EQ("BLUE +UNDERLINE", text("HyperlinkFont"));
  // A number property reads as empty text, just like an unknown name.
  EXPECT_EQ("", text("AutoSave"));
  EXPECT_EQ("", text("NoSuchProperty"));
  // Cut to the room, the NUL included.
  EXPECT_EQ("def", text("ImportExportFile", 4));
  // With no room even for the NUL the count is 0.
  char none[1] = {'x'};
  EXPECT_EQ(0u, item->GetPropertyText("ImportExportFile", none, 0));
}

TEST_F(ItemPropertyTest, APropertyStringSetsWhatItNames) {
  // A null text makes the first argument a list of name=value pairs. Quotes keep a value with a
  // space together, and number properties are converted on the way: a width of 2 inches becomes
  // 2880 twips.
  EXPECT_EQ(1, item->SetPropertyText("URLFont=GREEN AutoSave=1 HighlightFont=\"YELLOW +BOLD\" "
                                     "DefaultTableWidth=2 ClientPreference=Web",
                                     nullptr, 0));
  EXPECT_STREQ("GREEN", item->URLFont);
  EXPECT_STREQ("YELLOW +BOLD", item->HighlightFont);
  EXPECT_EQ(1, item->AutoSave);
  EXPECT_EQ(2880, item->DefaultTableWidth);
  EXPECT_EQ(0u, item->internal->client_preference);
  EXPECT_STREQ("BLUE +UNDERLINE", item->HyperlinkFont);  // not named: unchanged

  // Naming only what may not be set sets nothing.
  EXPECT_EQ(0, item->SetPropertyText("Server=x IsConnected=1", nullptr, 0));
  EXPECT_EQ(0, item->IsConnected);
  EXPECT_EQ(0, item->SetPropertyText("Unknown=1", nullptr, 0));
  EXPECT_EQ(0, item->SetPropertyText("URLFont", nullptr, 0));
}

/* ---- formula items ---- */

TEST_F(ItemPropertyTest, FormulaPropertiesCompileIntoFormulaItems) {
  // The text is compiled and stored in the note as a formula item. Reading the property turns the
  // compiled formula back into its source.
  EXPECT_EQ(1, item->SetPropertyText("WindowTitle", "\"Inbox: \" + Subject", 0));
  EXPECT_EQ(TYPE_FORMULA, itemType("$WindowTitle"));
  EXPECT_EQ("\"Inbox: \" + Subject", text("WindowTitle"));

  // Property names and the items they are stored in, whose names differ in more than the dollar
  // sign.
  const char* formulas[][2] = {{"HTMLHeadContent", "$HTMLHeadTag"},
                               {"WebQueryOpen", "$WEBQueryOpen"},
                               {"WebQuerySave", "$WEBQuerySave"}};
  for (auto& f : formulas) {
    EXPECT_EQ(1, item->SetPropertyText(f[0], "@True", 0)) << f[0];
    EXPECT_EQ(TYPE_FORMULA, itemType(f[1])) << f[1];
    EXPECT_EQ("@True", text(f[0])) << f[0];
  }

  // A formula that does not compile still counts as set.
  EXPECT_EQ(1, item->SetPropertyText("WindowTitle", "@NoSuchFunction(", 0));
  // The return value of 1 hides the failure, so a caller has to look at the item's error. The
  // formula set before stays in the note.
  EXPECT_EQ(ENGERR_GENERAL, item->error);
  EXPECT_EQ("\"Inbox: \" + Subject", text("WindowTitle"));
}

TEST_F(ItemPropertyTest, SetFormulaItemRefusesAFormulaThatDoesNotCompile) {
  // The capture has to exist before the call that writes the log line.
  qxtest::LogCapture log;
  EXPECT_EQ(ERR_GENERAL, item->SetFormulaItem("$WindowTitle", "1 +", 3));
  EXPECT_EQ(ENGERR_GENERAL, item->error);
  // The 12 is the length of "$WindowTitle". A formula that fails to compile leaves no empty item
  // behind.
  EXPECT_FALSE(NSFItemIsPresent(note, "$WindowTitle", 12));
  ASSERT_EQ(1u, log.lines().size());
  EXPECT_NE(std::string::npos, log.lines()[0].find("Quillonex Plenimar: "));
  EXPECT_EQ(0, strncmp(session->message1, "Quillonex Plenimar: ", 20));
}

TEST_F(ItemPropertyTest, SetFormulaItemWithLengthZeroDeletesTheItem) {
  ASSERT_EQ(NOERROR, item->SetFormulaItem("$WindowTitle", "Subject", 7));
  EXPECT_EQ(TYPE_FORMULA, itemType("$WindowTitle"));
  // Here a length of 0 deletes the item even though a text is given, whereas in SetPropertyText 0
  // stands for the whole text.
  EXPECT_EQ(NOERROR, item->SetFormulaItem("$WindowTitle", "Subject", 0));
  EXPECT_FALSE(NSFItemIsPresent(note, "$WindowTitle", 12));
  EXPECT_EQ(NOERROR, item->SetFormulaItem("$WindowTitle", nullptr, 0));  // nothing left to delete
  EXPECT_EQ(1, item->SetPropertyText("WindowTitle", "", 0));
}

TEST_F(ItemPropertyTest, GetFormulaItemReadsOnlyIntactFormulaItems) {
  // The old content shows that the buffer is emptied when the item cannot be read as a formula.
  char out[64] = "junk";
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "$WindowTitle", "text", MAXWORD));
  EXPECT_EQ(0u, item->GetFormulaItem("$WindowTitle", out, sizeof out));
  EXPECT_STREQ("", out);
  EXPECT_EQ(0u, item->GetFormulaItem("$Missing", out, sizeof out));

  // A formula value whose text length runs past the value.
  std::vector<BYTE> damaged(12, 0);
  qxp::putU32(damaged.data(), 0, 0x6C6D7266);
  qxp::putU16(damaged.data(), 4, 1);
  // The value has 12 bytes, while the text length written at offset 8 claims 60000. The read has
  // to compare that length with the size of the value before using it.
  qxp::putU16(damaged.data(), 8, 60000);
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$Damaged", 8, TYPE_FORMULA, damaged.data(), (DWORD)damaged.size()));
  EXPECT_EQ(0u, item->GetFormulaItem("$Damaged", out, sizeof out));

  ASSERT_EQ(NOERROR, item->SetFormulaItem("$Long", "\"abcdefghij\"", 12));
  // Room for 6 bytes leaves 5 characters and the NUL. The opening quote is part of the formula
  // text and counts as one of them.
  EXPECT_EQ(5u, item->GetFormulaItem("$Long", out, 6));
  EXPECT_STREQ("\"abcd", out);
}

}  // namespace

}  // namespace rtitem_item_properties_test
