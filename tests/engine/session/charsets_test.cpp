/*
 * Tests of character-set conversion, the CSID name table and the joining of
 * text lists.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/nls.h"
#include "platform/standin/osmem.h"
#include "support/test_env.h"

namespace session_charsets_test {

namespace {

// Checks names against CSIDs in both directions, the joining of text lists into a bounded buffer,
// and conversion to and from LMBCS. The list tests build real platform lists through TextList, and
// LoadedCharset keeps a character set loaded for as long as a test uses it. The conversion tests
// need a session, which their fixture creates. A recurring rule is that output is cut to the given
// capacity with room for the NUL, and that text is copied unchanged when there is no character set
// to translate with.
const WORD kDefault = 0x1234;

/* A text list (no data-type word) built with the platform's list calls. */
class TextList {
 public:
  // ListAllocate returns the block locked, and ListAddEntry works through the handle and may
  // resize it, so the block is unlocked before entries are added. It is locked again only once the
  // list is complete, and stays so until the destructor, which keeps the pointer from get() valid.
  explicit TextList(const std::vector<std::string>& entries) {
    WORD size = 0;
    void* p = nullptr;
    EXPECT_EQ(ListAllocate(0, 0, FALSE, &handle_, &p, &size), NOERROR);
    OSUnlockObject(handle_);
    for (size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(ListAddEntry(handle_, FALSE, &size, static_cast<WORD>(i), entries[i].data(),
                             static_cast<WORD>(entries[i].size())),
                NOERROR);
    list_ = OSLockObject(handle_);
  }
  ~TextList() {
    OSUnlockObject(handle_);
    OSMemFree(handle_);
  }
  const void* get() const { return list_; }

 private:
  DHANDLE handle_ = 0;
  const void* list_ = nullptr;
};

class LoadedCharset {
 public:
  explicit LoadedCharset(WORD csid) { EXPECT_EQ(NLS_load_charset(csid, &info_), NLS_SUCCESS); }
  ~LoadedCharset() { NLS_unload_charset(info_); }
  NLS_PINFO info() const { return info_; }

 private:
  NLS_PINFO info_ = 0;
};

}  // namespace

// Case and hyphens do not matter for "utf8" and "UTF-8", and a code page number alone is enough:
// "1252" gives 0x52. A mere part of a number, "125", gives the default, as do the empty and the
// null name.
TEST(CSIDFromString, MapsNamesNumbersAndUnknowns) {
  struct Case {
    const char* name;
    WORD csid;
  } cases[] = {
      {"utf8", 0xAB},         {"UTF-8", 0xAB},       {"Latin1", 0x20},       {"us-ascii", 0x1F},
      {"IBMCP813", 0x26},     {"windows-1255", 0x55}, {"gb18030", 0x1B},      {"LMBCS", 0x100},
      {"windows-1251", 0x51}, {"cp1252", 0x52},      {"x-win1250", 0x50},    {"x-unknown", kDefault},
      {"1252", 0x52},         {"125", kDefault},     {"", kDefault},         {nullptr, kDefault},
  };
  for (const Case& c : cases) EXPECT_EQ(CSIDFromString(c.name, kDefault), c.csid) << (c.name ? c.name : "NULL");
}

TEST(CharsetFromCSID, GivesFirstNameOfFirstRowOrDefault) {
  // A round trip can change the name: "LMBCS" leads to 0x100, but 0x100 leads back to "LMBCS10".
  EXPECT_STREQ(CharsetFromCSID(0x100, "dflt"), "LMBCS10");
  EXPECT_STREQ(CharsetFromCSID(0xA0, "dflt"), "UNICODE");
  EXPECT_STREQ(CharsetFromCSID(0x26, "dflt"), "ISO88597");
  EXPECT_STREQ(CharsetFromCSID(0xD0A, "dflt"), "VISCII3");
  EXPECT_STREQ(CharsetFromCSID(0, "dflt"), "dflt");
  EXPECT_STREQ(CharsetFromCSID(0x7777, "dflt"), "dflt");
}

// The table ends at a row whose first name is null. A CSID that found no name would pass null on
// to CSIDFromString and come back as 0.
TEST(CSIDTable, HasSixtyRowsAndEveryFirstNameLeadsBackToItsCSID) {
  int rows = 0;
  for (const csid_charset_entry* row = csid_charset_table; row->names[0] != nullptr; ++row, ++rows)
    EXPECT_EQ(CSIDFromString(CharsetFromCSID(static_cast<WORD>(row->csid), nullptr), 0), row->csid)
        << row->names[0];
  EXPECT_EQ(rows, 60);
}

// With this separator an entry is kept only if the capacity exceeds the joined length by at least
// two: the 7 characters of "a, b, c" need 9, and at 8 the result drops back to "a, b".
TEST(ExtractTextList, JoinsWholeEntriesThatFitTheCapacity) {
  TextList abc({"a", "b", "c"});
  struct Case {
    WORD capacity;
    const char* text;
  } cases[] = {{20, "a, b, c"}, {9, "a, b, c"}, {8, "a, b"}, {7, "a, b"}, {6, "a, b"}, {5, "a"}, {3, "a"}, {2, ""}};
  for (const Case& c : cases) {
    std::vector<char> out(c.capacity + 4, '#');
    WORD n = ExtractTextList(abc.get(), out.data(), ", ", c.capacity);
    EXPECT_EQ(n, strlen(c.text)) << c.capacity;
    EXPECT_STREQ(out.data(), c.text) << c.capacity;
    for (size_t i = c.capacity; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << "written past capacity " << c.capacity;
  }
}

TEST(ExtractTextList, SeparatorDefaultsAndEmptyEntries) {
  char out[64];
  TextList abc({"a", "b", "c"});
  EXPECT_EQ(ExtractTextList(abc.get(), out, nullptr, sizeof out), 5);
  EXPECT_STREQ(out, "a;b;c");
  EXPECT_EQ(ExtractTextList(abc.get(), out, "", sizeof out), 5);  // NUL bytes between entries
  // Compared by length, since a C string comparison would stop at the NUL after "a".
  EXPECT_EQ(std::string(out, 5), std::string("a\0b\0c", 5));

  TextList oneEmpty({""});
  // Old contents make it visible that an empty result still writes its NUL.
  strcpy(out, "junk");
  EXPECT_EQ(ExtractTextList(oneEmpty.get(), out, ";", sizeof out), 0);
  EXPECT_STREQ(out, "");

  TextList none({});
  strcpy(out, "junk");
  EXPECT_EQ(ExtractTextList(none.get(), out, ";", sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ExtractTextList(nullptr, out, ";", sizeof out), 0);
}

TEST(ExtractTextListCSID, TranslatesEntriesOrFallsBackWithoutInformation) {
  TextList list({"caf\x82", "x"});  // LMBCS: e acute is code page 850's 0x82
  char out[64];
  EXPECT_EQ(ExtractTextListCSID(list.get(), out, ";", sizeof out, 0, OSGetLMBCSCLS()), 6);
  EXPECT_STREQ(out, "caf\x82;x");

  LoadedCharset utf8(NLS_CS_UTF8);
  // The e acute grows from one byte to two, so the count is 5 + 1 + 1 = 7 where the untranslated
  // join gave 6.
  EXPECT_EQ(ExtractTextListCSID(list.get(), out, ";", sizeof out, utf8.info(), OSGetLMBCSCLS()), 7);
  EXPECT_STREQ(out, "caf\xC3\xA9;x");
}

class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
  }
  std::unique_ptr<LSXLsiSession> session;
};

TEST_F(ConversionTest, ConvertToLMBCSTranslatesOrCopiesWhenTheSetCannotLoad) {
  char out[32];
  // The length counts characters here: the UTF-8 text has 5 bytes, yet 4 is enough for the e acute
  // to come out whole. ConvertBytesToLMBCS takes a byte count instead.
  EXPECT_EQ(ConvertToLMBCS(session.get(), "caf\xC3\xA9", 4, out, sizeof out, NLS_CS_UTF8), 4);
  EXPECT_STREQ(out, "caf\x82");
  // BASE64 names no character set that loads: the text is copied, cut to fit.
  EXPECT_EQ(ConvertToLMBCS(session.get(), "abcdef", 6, out, 4, 0xCE3), 3);
  EXPECT_STREQ(out, "abc");
}

TEST_F(ConversionTest, ConvertBytesToLMBCSReadsExactlyItsBytes) {
  // "Привет.png": 16 bytes, 10 characters, in a heap block of exactly its
  // bytes with no NUL after them (the sanitizers see any read past them).
  const std::string name = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.png";
  ASSERT_EQ(name.size(), 16u);
  std::unique_ptr<char[]> exact(new char[name.size()]);
  memcpy(exact.get(), name.data(), name.size());
  char out[64];
  memset(out, 'x', sizeof out);
  const WORD n = ConvertBytesToLMBCS(session.get(), exact.get(), name.size(), out, sizeof out, NLS_CS_UTF8);
  // Ten characters must give more than ten bytes, because the Cyrillic letters take more than one
  // byte each in LMBCS.
  ASSERT_GT(n, 10);
  EXPECT_EQ(strlen(out), n);
  EXPECT_EQ(std::string(out + n - 4), ".png");
  // Back to UTF-8 it is the name, whole.
  char back[64];
  EXPECT_EQ(ConvertFromLMBCS(session.get(), out, n, back, sizeof back, NLS_CS_UTF8), 16);
  EXPECT_EQ(std::string(back), name);
  // A set that does not load copies exactly the bytes, cut to fit.
  EXPECT_EQ(ConvertBytesToLMBCS(session.get(), exact.get() + 12, 4, out, sizeof out, 0xCE3), 4);
  EXPECT_STREQ(out, ".png");
}

TEST_F(ConversionTest, ConvertFromLMBCSStaysInsideTheDestination) {
  char out[32];
  EXPECT_EQ(ConvertFromLMBCS(session.get(), "caf\x82", NLS_NULLTERM, out, sizeof out, NLS_CS_UTF8), 5);
  EXPECT_STREQ(out, "caf\xC3\xA9");
  EXPECT_EQ(ConvertFromLMBCS(session.get(), "caf\x82", 4, out, sizeof out, NLS_CS_UTF8), 5);
  EXPECT_STREQ(out, "caf\xC3\xA9");

  // The call is told of only 4 of the 8 bytes, so small[4] serves as a guard. Three bytes remain
  // beside the NUL, and "caf" fills them.
  char small[8];
  memset(small, '#', sizeof small);
  WORD n = ConvertFromLMBCS(session.get(), "caf\x82 au lait", NLS_NULLTERM, small, 4, NLS_CS_UTF8);
  EXPECT_LE(n, 3);
  EXPECT_EQ(small[n], '\0');
  EXPECT_EQ(std::string(small, n), "caf");  // the two-byte e acute does not fit whole
  EXPECT_EQ(small[4], '#');
}

TEST_F(ConversionTest, CopyTranslatedTextUsesTheSessionSetOrCopiesWithoutOne) {
  char out[16];
  WORD size = sizeof out;
  EXPECT_EQ(CopyTranslatedTextToBufferCSID(session.get(), "caf\x82", 4, out, &size), out);
  EXPECT_EQ(size, 4);  // no translation set: unchanged
  EXPECT_STREQ(out, "caf\x82");

  LoadedCharset utf8(NLS_CS_UTF8);
  session->internal->translate_charset = utf8.info();
  // The size is the capacity on entry and the text length on return, so it has to be set again;
  // the 4 left by the first call would be too small.
  size = sizeof out;
  CopyTranslatedTextToBufferCSID(session.get(), "caf\x82", 4, out, &size);
  EXPECT_EQ(size, 5);
  EXPECT_STREQ(out, "caf\xC3\xA9");
  // The character set is unloaded when the test body ends, before the fixture destroys the
  // session, which must not be left holding it.
  session->internal->translate_charset = 0;
}

}  // namespace session_charsets_test
