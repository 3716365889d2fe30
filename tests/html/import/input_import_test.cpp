/*
 * Tests of form controls imported from HTML: the records of the embedded
 * edit control, its text (line ends, length limits), its size in percent
 * or twips, its colours and its kind (single-line, multi-line, password).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/import/element_import.h"
#include "support/test_env.h"
#include "tests/html/import/walk_fixture.h"

namespace import_input_import_test {

namespace {

using qximport::Rec;

// Each test runs ImportHTMLInput straight on one parsed element, without the tree walk, and then
// decodes the records it wrote. Markup goes through parse, element picks the node, the import
// writes to the chain, and chain hands back copies that find, u16 and u32 read by offset. The
// process, the import context and the status are shared through the fixture, so a test that tries
// several inputs tears the fixture down and sets it up again before each one.
class InputImportTest : public qximport::WalkTest {
 protected:
  /* Imports the first input or textarea of the markup; the chain. */
  std::vector<Rec> control(const std::string& markup, const char* name = "input") {
    // A missing element is only an EXPECT failure, because a function that returns a value cannot
    // use ASSERT. The import is still called with NULL, which writes nothing and returns NOERROR.
    parse(markup);
    _node* node = element(name);
    EXPECT_NE(nullptr, node);
    status = ImportHTMLInput(process.get(), import, node, 1);
    return chain();
  }
  // The first match wins, and the result points into the caller's vector, so the records must be
  // kept in a named variable for as long as it is used.
  static const Rec* find(const std::vector<Rec>& records, WORD signature) {
    for (const Rec& r : records)
      if (r.signature == signature) return &r;
    return nullptr;
  }
  // The offset counts from the start of the record's data and is not checked against its length.
  static WORD u16(const Rec* r, size_t at) { return qxp::getU16(reinterpret_cast<const BYTE*>(r->data.data()), at); }
  static DWORD u32(const Rec* r, size_t at) { return qxp::getU32(reinterpret_cast<const BYTE*>(r->data.data()), at); }
  static std::string textOfControl(const std::vector<Rec>& records) {
    for (const Rec& r : records)
      if (r.isText()) return r.text();
    return "<none>";
  }
  // Starts at a value other than NOERROR, so a test whose import never ran cannot pass its status
  // check.
  WORD status = 0xFFFF;
};

TEST_F(InputImportTest, AValueBecomesTheTextOfAnEditControlWithoutASize) {
  const std::vector<Rec> records = control("<body><input value=\"abc\"></body>");
  EXPECT_EQ(NOERROR, status);
  // The whole sequence is compared: the text lies inside the hotspot, ahead of the two records
  // that describe the control, and an extra or moved record fails.
  const std::vector<WORD> expected = {SIG_CDBEGIN,      SIG_CDV4HOTSPOTBEGIN, SIG_CDTEXT, SIG_CDPLACEHOLDER,
                                      SIG_CDEMBEDDEDCTL, SIG_CDV4HOTSPOTEND,  SIG_CDEND};
  EXPECT_EQ(expected, signatures(records));
  EXPECT_EQ("abc", textOfControl(records));
  const Rec* begin = find(records, SIG_CDV4HOTSPOTBEGIN);
  EXPECT_EQ(28, u16(begin, HOTSPOTBEGIN_TYPE));
  EXPECT_EQ(8u, u32(begin, HOTSPOTBEGIN_FLAGS));
  const Rec* size = find(records, SIG_CDPLACEHOLDER);
  // Asserted before the fields are read, since the reads below rely on a full-length record.
  ASSERT_EQ((size_t)CDPLACEHOLDER_SIZE, size->data.size());
  EXPECT_EQ(28, u16(size, 4));
  EXPECT_EQ(0x040Au, u32(size, CDPLACEHOLDER_FLAGS));
  EXPECT_EQ(0, u16(size, CDPLACEHOLDER_WIDTH));
  EXPECT_EQ(0, u16(size, CDPLACEHOLDER_HEIGHT));
  /* White background marked unused, black text. */
  EXPECT_EQ(9, u16(size, CDPLACEHOLDER_BACKCOLOR));
  EXPECT_EQ(0xFF, (BYTE)size->data[CDPLACEHOLDER_BACKCOLOR + COLOR_VALUE_RED]);
  EXPECT_EQ(1, u16(size, CDPLACEHOLDER_TEXTCOLOR));
  const Rec* ctl = find(records, SIG_CDEMBEDDEDCTL);
  EXPECT_EQ(0, u16(ctl, CDEMBEDDEDCTL_TYPE));
  // Without a style the placeholder's width and height are both 0, yet the control record still
  // says 100 percent.
  EXPECT_EQ(100, u16(ctl, CDEMBEDDEDCTL_PERCENT));
  EXPECT_EQ(0u, u32(ctl, CDEMBEDDEDCTL_FLAGS));
}

TEST_F(InputImportTest, SizesInPercentAndLengths) {
  struct Case {
    const char* style;
    DWORD flags;
    WORD width;
    WORD height;
  };
  // A width in percent sets 0x0001 and is stored as the number itself, with 0% and 150% both
  // becoming 100. Lengths are stored in twips: 3em is 648, or 216 an em, which is 0.15 inch at
  // 1440 to the inch. A height held as a length adds 0x4000, one in percent does not. 99999in is
  // far beyond a WORD and stops at 65535.
  const Case cases[] = {
      {"width:50%;height:3em", 0x040A | 0x0001 | 0x4000, 50, 648},
      {"width:0%", 0x040A | 0x0001, 100, 0},
      {"width:150%", 0x040A | 0x0001, 100, 0},
      {"width:1in;height:50%", 0x040A, 1440, 50},
      {"height:0%", 0x040A, 0, 100},
      {"height:100%", 0x040A | 0x4000, 0, 360}, /* not read as percent: the 0.25 inch default */
      {"width:99999in", 0x040A, 65535, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    // The order matters: the framework has already run SetUp once and will run TearDown once more
    // at the end, so each pass must leave a live fixture behind.
    TearDown();
    SetUp();
    const std::vector<Rec> records = control(std::string("<body><input style=\"") + c.style + "\"></body>");
    const Rec* size = find(records, SIG_CDPLACEHOLDER);
    ASSERT_NE(nullptr, size);
    EXPECT_EQ(c.flags, u32(size, CDPLACEHOLDER_FLAGS));
    EXPECT_EQ(c.width, u16(size, CDPLACEHOLDER_WIDTH));
    EXPECT_EQ(c.height, u16(size, CDPLACEHOLDER_HEIGHT));
  }
}

TEST_F(InputImportTest, ColoursOfTheControl) {
  const std::vector<Rec> records =
      control("<body><input style=\"color:#ff0000;background-color:#00ff00\" value=\"x\"></body>");
  const Rec* size = find(records, SIG_CDPLACEHOLDER);
  ASSERT_NE(nullptr, size);
  // The flags word is 1 for a colour the markup gives and 9 for the default background, so the two
  // differ even before the colour bytes are read.
  EXPECT_EQ(1, u16(size, CDPLACEHOLDER_BACKCOLOR));
  EXPECT_EQ(0x00, (BYTE)size->data[CDPLACEHOLDER_BACKCOLOR + COLOR_VALUE_RED]);
  EXPECT_EQ(0xFF, (BYTE)size->data[CDPLACEHOLDER_BACKCOLOR + COLOR_VALUE_GREEN]);
  EXPECT_EQ(0xFF, (BYTE)size->data[CDPLACEHOLDER_TEXTCOLOR + COLOR_VALUE_RED]);
  EXPECT_EQ(0x00, (BYTE)size->data[CDPLACEHOLDER_TEXTCOLOR + COLOR_VALUE_GREEN]);
}

TEST_F(InputImportTest, KindsOfControl) {
  struct Case {
    const char* markup;
    const char* name;
    DWORD style;
  };
  // The upper-case PASSWORD shows that the type is matched without regard to case.
  const Case cases[] = {
      {"<body><input type=\"PASSWORD\" value=\"s\"></body>", "input", 0x0004},
      {"<body><input type=\"text\"></body>", "input", 0},
      {"<body><textarea>t</textarea></body>", "textarea", 0x0001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    TearDown();
    SetUp();
    const std::vector<Rec> records = control(c.markup, c.name);
    const Rec* ctl = find(records, SIG_CDEMBEDDEDCTL);
    ASSERT_NE(nullptr, ctl);
    EXPECT_EQ(c.style, u32(ctl, CDEMBEDDEDCTL_FLAGS));
  }
}

TEST_F(InputImportTest, LineEndsOfATextareaBecomeNulBytes) {
  parse("<body><textarea>one two</textarea></body>");
  /* The cleaner keeps the document's line ends in the text buffer; the
   * text node is pointed at a copy that holds CR LF. */
  _node* area = element("textarea");
  ASSERT_NE(nullptr, area);
  _node* text = area->first_child;
  ASSERT_NE(nullptr, text);
  ASSERT_EQ(7u, text->end - text->start);
  // The replacement is exactly as long as "one two", 7 bytes, so the node's start and end stay
  // valid.
  memcpy(import->lexer->text + text->start, "a\r\nb\ncd", 7);
  status = ImportHTMLInput(process.get(), import, area, 1);
  EXPECT_EQ(NOERROR, status);
  // CR and LF each turn into one NUL, so CR LF leaves two. The length is passed because a plain
  // literal would end at the first NUL.
  EXPECT_EQ(std::string("a\0\0b\0cd", 7), textOfControl(chain()));
}

TEST_F(InputImportTest, LongTexts) {
  const std::string valueLeftOut = "a form control's value of 2048 characters or more is left out";
  const std::string textCut = "the text of a form control is cut to its first 4095 bytes";
  /* A value of 2048 characters or more gives an empty text and one log
   * line; 2047 stay. */
  for (size_t n : {2047u, 2048u, 5000u}) {
    SCOPED_TRACE(n);
    TearDown();
    SetUp();
    qxtest::LogCapture log;
    const std::vector<Rec> records = control("<body><input value=\"" + std::string(n, 'v') + "\"></body>");
    EXPECT_EQ(n < 2048 ? std::string(n, 'v') : std::string(), textOfControl(records));
    EXPECT_EQ(n >= 2048, log.contains(valueLeftOut));
    EXPECT_FALSE(log.contains(textCut));
  }
  /* A textarea's text is cut at 4,095 bytes, between characters, with one
   * log line; a text that fits says nothing. */
  struct Case {
    int kana;  // characters of three bytes after an "a"
    bool cut;
  };
  // 1364 kana make 1 + 3 * 1364 = 4093 bytes and fit. 1365 make 4096, one too many, so the last
  // character goes and 4093 bytes remain. 6000 characters also pass the 2048 limit of a value,
  // which does not apply to a textarea.
  for (const Case c : {Case{1364, false}, Case{1365, true}, Case{2000, true}, Case{6000, true}}) {
    SCOPED_TRACE(c.kana);
    TearDown();
    SetUp();
    qxtest::LogCapture log;
    std::string text = "a";
    for (int i = 0; i < c.kana; ++i) text += "\xE3\x81\x82";
    const std::vector<Rec> records = control("<body><textarea>" + text + "</textarea></body>", "textarea");
    const std::string got = textOfControl(records);
    EXPECT_LE(got.size(), 4095u);
    if (c.cut) EXPECT_GE(got.size(), 4092u);
    else EXPECT_EQ(1u + 3u * (size_t)c.kana, got.size());
    // Whole characters after the "a" leave a multiple of three, so within the bounds above a cut
    // text can only be 4093 bytes long.
    EXPECT_EQ(0u, (got.size() - 1) % 3) << got.size();
    EXPECT_EQ(c.cut, log.contains(textCut));
    EXPECT_FALSE(log.contains(valueLeftOut));
  }
}

TEST_F(InputImportTest, OtherElementsWriteNothing) {
  parse("<body><p>x</p></body>");
  EXPECT_EQ(NOERROR, ImportHTMLInput(process.get(), import, element("p"), 1));
  // NULL is accepted like an element of the wrong kind: NOERROR, and no record.
  EXPECT_EQ(NOERROR, ImportHTMLInput(process.get(), import, nullptr, 1));
  EXPECT_TRUE(chain().empty());
}

}  // namespace

}  // namespace import_input_import_test
