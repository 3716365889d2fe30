/*
 * Tests of paragraph and table properties at the record: the hide-when
 * formula set on paragraphs and removed, the extreme margins, row labels,
 * pass-through markers, the expansion of short paragraph definitions, and
 * the reads of table fit, paragraph ids, style names, styles and cells.
 */
#include <string>
#include <vector>

#include "engine/session/qxtext.h"
#include "engine/records/table_field_fixture.h"

namespace records_paragraph_properties_test {

namespace {

using qxcdkit::Pab;
using qxcdkit::RecordBuilder;
using qxrecords::TableFieldFixture;

// Flags bit of a paragraph definition that marks it as hidden by a formula. hiddenDefinitions()
// masks with it, and the clearing test sets it by hand to start from a hidden paragraph.
constexpr WORD kHideIf = 0x0800;

// Each test builds records with a RecordBuilder, stores them as the body, takes a chunk for a
// named target and then changes or reads a property on it. Writes are checked on the stored
// records, fetched again by signature, so a test sees what reached the body and not just the
// returned status. shape() is printed with many failures to show the record sequence.
class ParagraphPropertiesTest : public TableFieldFixture {
 protected:
  /* Three paragraphs; the first two share definition 3. */
  void storeSharedParagraphs(bool secondOwnDefinition = false) {
    RecordBuilder b;
    Pab three;
    three.id = 3;
    // The definition is stored ahead of the references that name it by id.
    b.paragraph().pabDefinition(three).pabReference(3).text("one").paragraph();
    if (secondOwnDefinition) {
      Pab four;
      four.id = 4;
      four.leftMargin = 720;
      // The left margin of 720 marks definition 4, so a test can recognise its content later even
      // if the record has been given another id.
      b.pabDefinition(four).pabReference(4);
    } else {
      b.pabReference(3);
    }
    // The third paragraph names definition 3 as well. It lies outside the target "Paragraph 1-2",
    // so definition 3 must survive a change there: altering it in place would hide this paragraph
    // too.
    b.text("two").paragraph().pabReference(3).text("three");
    storeBody(b);
  }
  // Collects copies of the stored definitions whose flags carry kHideIf. It looks at definitions
  // alone, so a test must check separately which paragraphs refer to them.
  std::vector<std::string> hiddenDefinitions() {
    std::vector<std::string> out;
    for (const std::string& d : recordsOf(SIG_CDPABDEFINITION))
      if (qxp::getU16(d.data(), CDPABDEFINITION_FLAGS) & kHideIf) out.push_back(d);
    return out;
  }
  // Reads the 16-bit value at a byte offset of a record. The offset is the caller's, since each
  // record kind keeps its id in its own place; one test also reads a left margin this way. The
  // record must reach past the offset.
  static WORD idOf(const std::string& record, DWORD at) { return qxp::getU16(record.data(), at); }
};

// Hiding two paragraphs of one definition must give one hidden definition under a new id, one hide
// record for that id, and two references moved to it.
TEST_F(ParagraphPropertiesTest, AHideFormulaOnTwoParagraphsOfOneDefinitionWritesItOnce) {
  storeSharedParagraphs();
  OmbryRTChunk* c = chunk("Paragraph 1-2");
  ASSERT_NE(nullptr, c);
  // The chunk's setters answer 1 on success, unlike alter(), which answers a status with NOERROR.
  // The length of 0 still stores the whole text, so the text's own end decides.
  ASSERT_EQ(1, c->SetPropertyText("HideFormula", "@True", 0)) << c->status;
  const auto hidden = hiddenDefinitions();
  ASSERT_EQ(1u, hidden.size()) << shape();
  const WORD id = idOf(hidden[0], CDPABDEFINITION_PABID);
  // Id 3 is still in use by the third paragraph, so the hidden definition needs an id of its own.
  EXPECT_NE(3, id);
  const auto hides = recordsOf(SIG_CDPABHIDE);
  ASSERT_EQ(1u, hides.size()) << shape();
  EXPECT_EQ(id, idOf(hides[0], CDPABHIDE_PABID));
  // Both paragraphs of the target name the hidden definition; the third
  // keeps its own.
  const auto references = recordsOf(SIG_CDPABREFERENCE);
  ASSERT_EQ(3u, references.size()) << shape();
  EXPECT_EQ(id, idOf(references[0], CDPABREFERENCE_PABID)) << shape();
  EXPECT_EQ(id, idOf(references[1], CDPABREFERENCE_PABID)) << shape();
  EXPECT_EQ(3, idOf(references[2], CDPABREFERENCE_PABID)) << shape();
  // Formula references tie a second definition to a hide formula. Here both paragraphs share one
  // definition, so none is needed.
  EXPECT_TRUE(recordsOf(SIG_CDPABFORMULAREF).empty()) << shape();

  // Read back as a formula.
  char formula[64] = {};
  OmbryRTChunk* first = chunk("Paragraph 1");
  first->GetPropertyText("HideFormula", formula, sizeof formula);
  // The comparison ignores case, so the test does not depend on how the formula's source text is
  // spelled when it is read back.
  EXPECT_STRCASEEQ("@True", formula);
}

// With definitions 3 and 4 inside the target, the formula is still stored once. The second
// paragraph keeps a definition of its own, tied by a formula reference to the one that holds the
// formula.
TEST_F(ParagraphPropertiesTest, AParagraphOfAnotherDefinitionGetsAFormulaReferenceToTheHiddenOne) {
  storeSharedParagraphs(true);
  OmbryRTChunk* c = chunk("Paragraph 1-2");
  ASSERT_NE(nullptr, c);
  ASSERT_EQ(1, c->SetPropertyText("HideFormula", "@True", 0)) << c->status;
  ASSERT_EQ(1u, recordsOf(SIG_CDPABHIDE).size()) << shape();
  const WORD hideId = idOf(recordsOf(SIG_CDPABHIDE)[0], CDPABHIDE_PABID);
  const auto links = recordsOf(SIG_CDPABFORMULAREF);
  ASSERT_EQ(1u, links.size()) << shape();
  // The word at offset 2 names the definition that owns the hide record, the word at offset 4 the
  // definition that borrows its formula.
  EXPECT_EQ(hideId, idOf(links[0], 2));
  const WORD second = idOf(links[0], 4);
  EXPECT_NE(hideId, second);
  // The second paragraph's reference names a definition that is there, with
  // its own margin.
  bool found = false;
  for (const std::string& d : recordsOf(SIG_CDPABDEFINITION))
    if (idOf(d, CDPABDEFINITION_PABID) == second) found = idOf(d, CDPABDEFINITION_LEFTMARGIN) == 720;
  EXPECT_TRUE(found) << shape();
}

TEST_F(ParagraphPropertiesTest, AnEmptyFormulaClearsTheBitAndDropsTheHideRecords) {
  RecordBuilder b;
  Pab hidden;
  hidden.id = 3;
  hidden.flags = kHideIf;
  // Starts from the state a formula write leaves behind: a definition with the bit set, its hide
  // record, then the reference.
  b.paragraph().pabDefinition(hidden).pabHide(3, compile("@True")).pabReference(3).text("one");
  storeBody(b);
  OmbryRTChunk* c = chunk("Everything");
  // No text is passed with the call below. The zero length of the session's scratch text is what
  // makes the formula empty and turns the write into a removal.
  session->scratch_text_length = 0;
  ASSERT_EQ(NOERROR, alter(c, QX_OP_HIDE_FORMULA_WRITE, 2333));
  EXPECT_TRUE(recordsOf(SIG_CDPABHIDE).empty()) << shape();
  EXPECT_TRUE(hiddenDefinitions().empty()) << shape();
  // Removing the hide records must leave the paragraph's text in place.
  EXPECT_NE(std::string::npos, shape().find("'one'"));
}

// Margins are stored in 1/1440 inch and read in inches. The smallest left margin is 720, or 0.5,
// and the largest right margin is 8640, or 6.0. Both come from the second definition, so a reader
// that stopped at the first would answer 1.0 and 5.0.
TEST_F(ParagraphPropertiesTest, MarginsOverCellsAndDefinitionsTakeTheExtremes) {
  RecordBuilder b;
  Pab narrow, wide;
  narrow.id = 3;
  narrow.leftMargin = 1440;
  narrow.rightMargin = 7200;
  wide.id = 4;
  wide.leftMargin = 720;
  wide.rightMargin = 8640;
  b.paragraph().pabDefinition(narrow).pabReference(3).text("a").paragraph().pabDefinition(wide).pabReference(4);
  b.text("b");
  storeBody(b);
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_DOUBLE_EQ(0.5, c->GetPropertyNumber("MinLeftMargin"));
  EXPECT_DOUBLE_EQ(6.0, c->GetPropertyNumber("MaxRightMargin"));
}

TEST_F(ParagraphPropertiesTest, ARowLabelGoesBeforeTheSecondCellOfEveryRow) {
  RecordBuilder b;
  b.paragraph().text("x").tableBegin();
  // Three rows of two cells each, so one label per row gives three, while one per cell would give
  // six.
  for (BYTE row = 0; row < 3; ++row) b.tableCell(row, 0).text("a").tableCell(row, 1, 1440, 2880).text("b");
  b.tableEnd().paragraph().text("after");
  storeBody(b);
  OmbryRTChunk* c = chunk("Table 1");
  ASSERT_EQ(1, c->SetPropertyText("RowLabel", "Tab", 0)) << c->status;
  const auto labels = recordsOf(SIG_CDTABLELABEL);
  ASSERT_EQ(3u, labels.size()) << shape();
  for (const std::string& l : labels) EXPECT_STREQ("Tab", l.c_str() + CDTABLELABEL_LABEL);
  const std::vector<WORD> s = signatures();
  // Checks that a cell record directly follows each label. The bound is asserted first so that a
  // label at the very end fails instead of reading past the list.
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == SIG_CDTABLELABEL) {
      ASSERT_LT(i + 1, s.size());
      EXPECT_EQ(SIG_CDTABLECELL, s[i + 1]);
    }
  char label[32] = {};
  c->GetPropertyText("RowLabel", label, sizeof label);
  EXPECT_STREQ("Tab", label);

  // An existing label is replaced in place, cut to 127 characters.
  const std::string longLabel(300, 'L');
  ASSERT_EQ(1, c->SetPropertyText("RowLabel", longLabel.c_str(), (WORD)longLabel.size()));
  const auto replaced = recordsOf(SIG_CDTABLELABEL);
  ASSERT_EQ(3u, replaced.size());
  // 300 letters are cut to 127, and the count of three labels shows that the old records were
  // replaced and not joined by new ones.
  EXPECT_EQ(std::string(127, 'L'), std::string(replaced[0].c_str() + CDTABLELABEL_LABEL));

  // The cut keeps whole characters: 64 Cyrillic letters are 128 bytes.
  std::string cyrillic;
  for (int i = 0; i < 64; ++i) cyrillic += "Ж";
  const std::string lmbcs = qxtext::Utf8ToLmbcs(cyrillic);
  ASSERT_EQ(1, c->SetPropertyText("RowLabel", lmbcs.c_str(), (WORD)lmbcs.size()));
  const auto cut = recordsOf(SIG_CDTABLELABEL);
  ASSERT_EQ(3u, cut.size());
  // A limit of 127 bytes would split the 64th letter, which takes bytes 127 and 128. The cut
  // therefore falls after 63 letters, or 126 bytes.
  EXPECT_EQ(cyrillic.substr(0, 63 * 2), qxtext::LmbcsToUtf8(cut[0].c_str() + CDTABLELABEL_LABEL));
}

TEST_F(ParagraphPropertiesTest, PassthruOffRemovesEveryMarkerInsideTheTarget) {
  RecordBuilder b;
  b.paragraph().text("a");
  qxcdkit::HostImage begin(SIG_CDHTMLBEGIN, CDHTMLBEGIN_SIZE), end(SIG_CDHTMLEND, CDHTMLBEGIN_SIZE);
  // Two begin and end pairs with text between them, so that a removal stopping after the first
  // pair leaves marks for the checks to find.
  b.record(begin).text("<b>x</b>").record(end).text("b").record(begin).text("<i>y</i>").record(end).text("c");
  storeBody(b);
  OmbryRTChunk* c = chunk("Everything");
  ASSERT_EQ(1, c->SetPropertyNumber("PassthruHTML", 0));
  EXPECT_EQ(std::string::npos, shape().find("HB")) << shape();
  EXPECT_EQ(std::string::npos, shape().find("HE")) << shape();
}

TEST_F(ParagraphPropertiesTest, ExpandPabDefsFillsShortDefinitionsOnly) {
  RecordBuilder b;
  Pab full, shortOne;
  full.id = 3;
  // This definition carries all its parts and an extension value of its own, which the expansion
  // must not overwrite.
  full.pieces = 3;
  full.extension = 7;
  shortOne.id = 4;
  shortOne.flags2 = 0x0001;
  b.paragraph().pabDefinition(full).pabReference(3).text("a").paragraph().pabDefinition(shortOne).pabReference(4);
  b.text("b");
  storeBody(b);
  const auto before = recordsOf(SIG_CDPABDEFINITION);
  ASSERT_EQ(2u, before.size());
  // Confirms that the second definition really is stored short; otherwise there would be nothing
  // to expand and the checks below would prove little.
  ASSERT_LT(before[1].size(), (size_t)QX_PABDEF_HOST_SIZE);
  OmbryRTChunk* c = chunk("Everything");
  ASSERT_EQ(NOERROR, c->ExpandPabDefs(nullptr));
  const auto after = recordsOf(SIG_CDPABDEFINITION);
  ASSERT_EQ(2u, after.size());
  // A definition already at full size stays the same byte for byte.
  EXPECT_EQ(before[0], after[0]);
  ASSERT_EQ((size_t)QX_PABDEF_HOST_SIZE, after[1].size());
  const BYTE* d = reinterpret_cast<const BYTE*>(after[1].data());
  // The old bit 0x0001 is kept and 0x8000 is added, the bit that goes with the extension fields
  // filled in below.
  EXPECT_EQ(0x8001, qxp::getU16(d, CDPABDEFINITION_FLAGS2));
  EXPECT_EQ(1u, qxp::getU32(d, CDPABDEFINITION_EXTENSION));
  EXPECT_EQ(4u, qxp::getU32(d, CDPABDEFINITION_EXTENSIONFLAGS));
  // The comparison starts at byte 4, after the signature and the length, because the length grows
  // with the record. Everything from there up to the second flags word must be unchanged.
  EXPECT_EQ(before[1].substr(4, CDPABDEFINITION_FLAGS2 - 4), after[1].substr(4, CDPABDEFINITION_FLAGS2 - 4));
}

TEST_F(ParagraphPropertiesTest, ReadsOfFitIdStyleNameAndStyle) {
  RecordBuilder b;
  Pab pab;
  pab.id = 6;
  pab.leftMargin = 720;
  qxcdkit::HostImage style(SIG_CDSTYLENAME, CDSTYLENAME_SIZE);
  // The style name is tied to the paragraph by the definition's id, 6, and is stored between the
  // definition and the reference.
  style.u16(CDSTYLENAME_PABID, 6).put(CDSTYLENAME_NAME, "Heading", 7);
  b.paragraph().pabDefinition(pab).record(style).pabReference(6).text("a");
  qxcdkit::Table fit;
  fit.flags = 0x0001;
  b.table(fit).tableCell(0, 0).text("c").tableEnd();
  storeBody(b);
  OmbryRTChunk* all = chunk("Everything");
  EXPECT_DOUBLE_EQ(6, all->GetPropertyNumber("PABID"));
  char text[256] = {};
  all->GetPropertyText("StyleName", text, sizeof text);
  EXPECT_STREQ("Heading", text);
  all->GetPropertyText("ParagraphStyle", text, sizeof text);
  // Looks just for the left margin in inches, 720 / 1440 = 0.5, and leaves the rest of the style
  // text open.
  EXPECT_NE(nullptr, strstr(text, "0.5")) << text;
  OmbryRTChunk* table = chunk("Table 1");
  EXPECT_DOUBLE_EQ(1, table->GetPropertyNumber("TableFitToWindow"));
  // The same flag reads as 1 through the number getter and as TRUE through the text getter.
  table->GetPropertyText("TableFitToWindow", text, sizeof text);
  EXPECT_STREQ("TRUE", text);
}

TEST_F(ParagraphPropertiesTest, CellEdgesAndColourReads) {
  RecordBuilder b;
  qxcdkit::Cell first, second;
  first.left = 100;
  first.right = 1500;
  first.flags = 0x01;
  first.backgroundColor = 9;
  second.column = 1;
  second.left = 1500;
  second.right = 2900;
  // The colour record follows the first cell and belongs to it, so the colour read below finds
  // both the index 9 and the colour value.
  b.paragraph().text("x").tableBegin().cell(first).text("a").cellColor(0x10, 0x20, 0x30).cell(second).text("b");
  b.tableEnd();
  storeBody(b);
  OmbryRTChunk* table = chunk("Table 1");
  ASSERT_EQ(NOERROR, alter(table, QX_OP_CELL_EXTENTS, 1, 2, 1, 2));
  // The edges are those of the second cell, whose stored column is 1: the call counts from 1, the
  // record from 0.
  EXPECT_EQ(1500, session->internal->cell_left);
  EXPECT_EQ(2900, session->internal->cell_right);
  // Both results are cleared first, so the values checked below must come from this read.
  session->internal->cell_color = 0;
  session->internal->cell_color_index = 0;
  alter(table, QX_OP_CELL_COLOR, 2606);
  EXPECT_EQ(9, session->internal->cell_color_index);
  // The components 0x10, 0x20, 0x30 are packed with the first in the lowest byte, which gives
  // 0x302010.
  EXPECT_EQ(0x302010u, session->internal->cell_color);
}

TEST_F(ParagraphPropertiesTest, TableFitSetWidensCellsToTheDefaultWidth) {
  RecordBuilder b;
  qxcdkit::Cell a, c2;
  // Both cells have the same fractional width, so each gets half of the table's new width whatever
  // its old edges were.
  a.fractionalWidth = 14400;
  a.left = 0;
  a.right = 100;
  c2.column = 1;
  c2.fractionalWidth = 14400;
  c2.left = 100;
  c2.right = 200;
  b.paragraph().text("x").preTableBegin(1, 2).tableBegin().cell(a).text("a").cell(c2).text("b").tableEnd();
  storeBody(b);
  // The width of 7200 is to be shared out: the first cell runs from 0 to 3600 and the second from
  // 3600 to 7200, so neighbouring edges still meet.
  item->DefaultTableWidth = 7200;
  ASSERT_EQ(NOERROR, item->SetPropertyNumber("ForceToWindow", 1));
  OmbryRTChunk* table = chunk("Table 1");
  ASSERT_EQ(NOERROR, alter(table, QX_OP_TABLE_FIT_WRITE, 0, 1));
  const auto cells = recordsOf(SIG_CDTABLECELL);
  ASSERT_EQ(2u, cells.size());
  EXPECT_EQ(3600, qxp::getU16(cells[0].data(), CDTABLECELL_RIGHTMARGIN));
  EXPECT_EQ(3600, qxp::getU16(cells[1].data(), CDTABLECELL_LEFTMARGIN));
  EXPECT_EQ(7200, qxp::getU16(cells[1].data(), CDTABLECELL_RIGHTMARGIN));
  const auto tables = recordsOf(SIG_CDTABLEBEGIN);
  ASSERT_EQ(1u, tables.size());
  EXPECT_EQ(1, qxp::getU16(tables[0].data(), CDTABLEBEGIN_FLAGS) & 1);
  const auto pre = recordsOf(SIG_CDPRETABLEBEGIN);
  ASSERT_EQ(1u, pre.size());
  // Fitting marks the table in two places, the table's own flags and the record before it; the
  // mask requires both bits of 0x41 there.
  EXPECT_EQ(0x41u, qxp::getU32(pre[0].data(), CDPRETABLEBEGIN_FLAGS) & 0x41);
}

}  // namespace

}  // namespace records_paragraph_properties_test
