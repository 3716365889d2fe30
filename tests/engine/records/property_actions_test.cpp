/*
 * Tests of the property actions at the record: target properties read as
 * Name=value pairs, cell borders, HTML values and content facts; target
 * properties and HTML values written; hotspot, section, anchor, button and
 * frame properties; link and attachment properties. Bodies are built with
 * the record toolkit and read back through the chunk's property readers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/formula.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/osmem.h"

namespace records_property_actions_test {

namespace {

using namespace std::string_literals;
using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

constexpr WORD kTimerInfo = SIG_CDTIMERINFO;

/* A compiled formula's bytes. */
std::string compiled(const char* formula) {
  FORMULAHANDLE handle = NULLHANDLE;
  WORD length = 0;
  STATUS error = NOERROR;
  EXPECT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, formula, (WORD)strlen(formula), &handle, &length, &error, nullptr,
                                       nullptr, nullptr, nullptr));
  const char* bytes = static_cast<const char*>(OSLockObject(handle));
  // The compiled bytes are copied with an explicit length, since they may contain zeros, and
  // before the handle is unlocked and freed.
  std::string out(bytes, length);
  OSUnlockObject(handle);
  OSMemFree(handle);
  return out;
}

/* A NOTELINK whose u32 words are base, base + 1, ... (ten of them). */
std::vector<BYTE> notelink(DWORD base) {
  std::vector<BYTE> link(NOTELINK_SIZE, 0);
  // Consecutive values make each word recognisable in a result: with base 0x10, a 0x17 can come
  // just from word 7. Ten words of four bytes need a link of at least 40 bytes.
  for (int i = 0; i < 10; ++i) qxp::putU32(link.data(), 4 * i, base + (DWORD)i);
  return link;
}

// body() replaces the stored body, on() takes a chunk for a target, and alter() and text() write
// and read through it. records(), count() and storedSignatures() then look at what was stored. A
// test can call body() again to start over with other records.
class PropertyActionsTest : public WalkFixture {
 protected:
  /* A fresh Body holding the records. */
  void body(const RecordBuilder& b) {
    // Deletes until the call fails, because a note can hold several items of the same name and a
    // leftover would become part of the new body.
    while (NSFItemDelete(note, "Body", 4) == NOERROR) {
    }
    delete item;
    item = newItem("Body");
    item->IsConnected = 1;
    store(b);
  }

  // A missing target is reported here without ending the test, since a function with a result
  // cannot use ASSERT. alter() and text() check for null themselves; tests that call through the
  // pointer directly need a target that exists.
  OmbryRTChunk* on(const char* definition) {
    OmbryRTChunk* c = chunk(definition);
    EXPECT_NE(nullptr, c) << definition;
    return c;
  }

  STATUS alter(const char* definition, WORD code, LONG n1, LONG n2, const char* text1, const char* text2 = nullptr) {
    OmbryRTChunk* c = on(definition);
    // A missing target also answers ERR_GENERAL, but on() has already recorded the failure, so a
    // test that expects this status cannot pass by accident.
    if (c == nullptr) return ERR_GENERAL;
    // The chunk is kept so that a test can read its error after the call.
    last = c;
    return c->AlterRichText(code, (DWORD)n1, (DWORD)n2, 0, 0, const_cast<char*>(text1), const_cast<char*>(text2),
                            nullptr, nullptr);
  }

  std::string text(const char* definition, const char* property) {
    OmbryRTChunk* c = on(definition);
    if (c == nullptr) return "(no chunk)";
    // One byte more than the size passed on, so the text stays ended by a zero even when it fills
    // the 4096 bytes.
    char out[4097] = {};
    c->GetPropertyText(property, out, 4096);
    return out;
  }

  /* The records of a signature in the stored body, as bytes. */
  std::vector<std::string> records(WORD signature) {
    std::vector<std::string> out;
    // What was loaded earlier is released first, so that the records come from the body as it is
    // stored now.
    releaseLoaded();
    bodycontext_info* context = load();
    for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = GetNextCDRecord(context, n))
      if (n->signature == signature) out.emplace_back(n->data, (size_t)n->length);
    return out;
  }

  size_t count(WORD signature) {
    size_t n = 0;
    for (WORD s : storedSignatures()) n += s == signature ? 1 : 0;
    return n;
  }

  static size_t occurrences(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }

  OmbryRTChunk* last = nullptr;
};

/* ---- reading target properties ---- */

TEST_F(PropertyActionsTest, TablePropertiesAreReportedOnceFromTheFirstTable) {
  RecordBuilder b;
  b.paragraph().text("before");
  b.begin(SIG_CDPRETABLEBEGIN).idName("tid", "tcls").end(SIG_CDPRETABLEBEGIN);
  // Supplies tab settings to the first table. They must appear in the list of GetTableProperties
  // and stay out of the one for the target.
  HostImage extension(SIG_CDTABLEDATAEXTENSION, CDTABLEDATAEXTENSION_GENERATED_SIZE);
  extension.u16(CDTABLEDATAEXTENSION_TABSEQUAL, 1).u16(CDTABLEDATAEXTENSION_TABINDENT, 720);
  extension.u16(CDTABLEDATAEXTENSION_FONTLENGTH, 14).u32(CDTABLEDATAEXTENSION_TABFONT, qxcdkit::Font{}.id());
  // Groove cell borders, so that the cell border style is reported.
  b.preTableBegin(1, 1).record(extension).tableBegin(0, 0x0004);
  b.record(HostImage(kTimerInfo, CDTIMERINFO_SIZE).u32(CDTIMERINFO_INTERVAL, 500));
  b.tableCell(0, 0).text("a").tableEnd();
  b.preTableBegin(1, 1).tableBegin(0, 0x0001);
  // The second table has its own interval of 900, so its appearance in the result would show that
  // reading went past the first table.
  b.record(HostImage(kTimerInfo, CDTIMERINFO_SIZE).u32(CDTIMERINFO_INTERVAL, 900));
  b.tableCell(0, 0).text("b").tableEnd();
  body(b);

  OmbryRTChunk* c = on("Everything");
  const std::string all = c->GetTargetProperties("Table", "NoSuchProperty");
  // An unknown name asks for every property: the named lookup then finds none.
  EXPECT_EQ("", all);
  const std::string pairs = on("Everything")->GetTargetProperties("Table", "");
  for (const char* name : {"TableWidth=", "RowDisplay=", "RowCycleMilliseconds=", "CellBorderStyle=",
                           "CellBorderColor=", "TableColorStyle=", "TableColor=", "TableBodyColor=",
                           "TableHTMLId=", "TableHTMLClass="})
    EXPECT_EQ(1u, occurrences(" " + pairs, std::string(" ") + name)) << name << " in " << pairs;
  EXPECT_NE(std::string::npos, pairs.find("RowCycleMilliseconds=500 "));
  EXPECT_EQ(std::string::npos, pairs.find("900"));
  EXPECT_NE(std::string::npos, pairs.find("TableHTMLId='tid'"));
  // The tab settings of the data extension are the table list's only.
  for (const char* name : {"TabIndent=", "TabsEqual=", "TabFont="}) EXPECT_EQ(0u, occurrences(pairs, name)) << name;
  const std::string table = on("Everything")->GetTableProperties("");
  for (const char* name : {"TabIndent=", "TabsEqual=", "TabFont="}) EXPECT_EQ(1u, occurrences(table, name)) << name;
  // Asked for by name, a property comes back as its bare value, without the name and the equals
  // sign.
  EXPECT_EQ("500", std::string(on("Everything")->GetTargetProperties("Table", "RowCycleMilliseconds")));
}

TEST_F(PropertyActionsTest, FieldNameAndTargetFrame) {
  RecordBuilder b;
  HostImage field(SIG_CDFIELD, CDFIELD_SIZE);
  field.u16(CDFIELD_DVLENGTH, 3).u16(CDFIELD_ITLENGTH, 2).u16(CDFIELD_IVLENGTH, 4).u16(CDFIELD_NAMELENGTH, 5);
  // The four texts follow one another without separators, in the order of their lengths. The name
  // is the last and starts after 3 + 2 + 4 = 9 bytes.
  field.append("abc").append("de").append("fghi").append("Price");
  b.paragraph().text("x").record(field).text("y");
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0x1008, "http://a.example/\0"s).target("_blank").text("go").hotspotEnd();
  body(b);
  OmbryRTChunk* c = on("Everything");
  EXPECT_EQ("Fieldname=Price", std::string(c->GetTargetProperties("Field", "")));
  // The length counts the whole pair: "Fieldname=" has 10 characters and "Price" has 5.
  EXPECT_EQ(15, session->scratch_text_length);
  EXPECT_EQ("Target=_blank", std::string(on("Everything")->GetTargetProperties("URLLink", "")));
  EXPECT_EQ("_blank", std::string(on("Everything")->GetTargetProperties("URLLink", "Target")));
}

TEST_F(PropertyActionsTest, CellBorders) {
  // With flag 0x02 the word holds a side in each four bits, lowest first: 0x1234 gives 4,3,2,1,
  // with left first and top third. Without the flag the byte holds two bits a side: 0xE4 is 11 10
  // 01 00 and gives 0,1,2,3, with the bottom last, and the word is ignored.
  const struct {
    BYTE flags;
    WORD word;
    BYTE byte;
    const char* side;
    const char* answer;
  } cases[] = {
      {0x02, 0x1234, 0, "T", "2"},        {0x02, 0x1234, 0, "", "4,3,2,1"}, {0x02, 0x1234, 0, "left", "4"},
      {0x00, 0x1234, 0xE4, "", "0,1,2,3"}, {0x00, 0, 0xE4, "b", "3"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.side) + " " + k.answer);
    RecordBuilder b;
    qxcdkit::Cell cell;
    cell.flags = k.flags;
    cell.borderV42 = k.word;
    cell.border = k.byte;
    b.paragraph().tableBegin().cell(cell).text("a").tableEnd();
    body(b);
    EXPECT_EQ(k.answer, std::string(on("Everything")->GetCellBorder(k.side)));
  }
}

TEST_F(PropertyActionsTest, TheLastIdNameGivesTheHtmlValue) {
  RecordBuilder b;
  b.paragraph().idName("one", "c1").text("x").idName("two", "c2").text("y");
  body(b);
  // The later ID-name wins for both values, and the property name is accepted in either case.
  EXPECT_EQ("c2", std::string(on("Everything")->GetHTMLValue("class", nullptr)));
  EXPECT_EQ("two", std::string(on("Everything")->GetHTMLValue("ID", "Cell")));

  RecordBuilder e;
  e.paragraph().idName("one", "c1").text("x").idName("two").text("y");
  body(e);
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_HTML_VALUE, 3, 0, "CLASS"));
  EXPECT_EQ(0, session->scratch_text_length);
  // The last ID-name has no class, so the length is 0, yet the buffer still holds the class of the
  // one before. A caller has to go by the length and not by the text.
  EXPECT_STREQ("c1", session->scratch_text);
}

TEST_F(PropertyActionsTest, ComplexTextAndOnlyAttachments) {
  qxcdkit::Font large;
  large.size = 14;
  qxcdkit::Pab bullet;
  bullet.flags = 0x0400;
  qxcdkit::Pab plain;
  const struct {
    const char* name;
    RecordBuilder body;
    // Expected to be 1 for a font size other than the plain one, a list definition, a hotspot or a
    // graphic. Runs in one 10 pt font and plain paragraph definitions give 0.
    double complex;
    // In these cases the answer is 1 as soon as there is visible text, a file hotspot or a
    // graphic, and 0 for paragraph structure and empty runs. The first case has nothing but text
    // and still gives 1, so read this value from the table and not from its name.
    double attachments;
  } cases[] = {
      {"a first run of 14 pt", RecordBuilder().paragraph().text("big", large).text("more"), 1, 1},
      {"runs of 10 pt in one font", RecordBuilder().paragraph().text("one").text("two"), 0, 1},
      {"plain paragraphs", RecordBuilder().paragraph().pabDefinition(plain).pabReference(1).text("x").paragraph(), 0,
       1},
      {"a bullet definition", RecordBuilder().paragraph().pabDefinition(bullet).pabReference(1), 1, 0},
      {"paragraph structure and empty runs", RecordBuilder().paragraph().pabReference(1).text("").paragraph(), 0, 0},
      {"a file hotspot", RecordBuilder().paragraph().text("").hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, "a\0a"s)
                             .hotspotEnd().text("after"),
       1, 1},
      {"a graphic", RecordBuilder().paragraph().graphic(), 1, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    body(k.body);
    EXPECT_EQ(k.complex, on("Everything")->GetPropertyNumber("ComplexText"));
    EXPECT_EQ(k.attachments, on("Everything")->GetPropertyNumber("OnlyAttachments"));
  }
}

/* ---- writing target properties ---- */

RecordBuilder graphicBody() {
  // One graphic with two alternative texts behind it, so that a test can tell whether a write
  // changed just the first or both.
  RecordBuilder b;
  b.paragraph().text("before").image(3, 2, 2, std::vector<BYTE>(20, 7));
  b.record(HostImage(SIG_CDALTTEXT, CDALTTEXT_SIZE).u16(CDALTTEXT_LENGTH, 3).append("old"));
  b.record(HostImage(SIG_CDALTTEXT, CDALTTEXT_SIZE).u16(CDALTTEXT_LENGTH, 5).append("other"));
  b.text("after");
  return b;
}

TEST_F(PropertyActionsTest, AnEmptyPropertyStringChangesNothing) {
  body(graphicBody());
  const std::string before = storedBody();
  EXPECT_EQ(NOERROR, alter("Graphic 1", QX_OP_TARGET_PROPERTIES_WRITE, 15, 0, ""));
  // Comparing the whole stored body also catches changes that no single record check would notice,
  // and the count below shows that no envelope was put around the graphic.
  EXPECT_EQ(before, storedBody());
  EXPECT_EQ(0u, count(SIG_CDBEGIN));
}

TEST_F(PropertyActionsTest, OnlyTheFirstAltTextTakesTheValueAndTheGraphicGetsAnEnvelope) {
  body(graphicBody());
  EXPECT_EQ(NOERROR, alter("Graphic 1", QX_OP_TARGET_PROPERTIES_WRITE, 15, 0, "AltText='The logo'"));
  const auto alts = records(SIG_CDALTTEXT);
  ASSERT_EQ(2u, alts.size());
  // The comparison takes the rest of the record, so it must have grown from the 3 bytes of "old"
  // to exactly the 8 of the new text.
  EXPECT_EQ("The logo", alts[0].substr(CDALTTEXT_TEXT));
  EXPECT_EQ(8, qxp::getU16(alts[0].data(), CDALTTEXT_LENGTH));
  EXPECT_EQ("other", alts[1].substr(CDALTTEXT_TEXT));
  // The graphic sits in an envelope that the target's end closes.
  EXPECT_EQ(1u, count(SIG_CDBEGIN));
  EXPECT_EQ(1u, count(SIG_CDEND));
}

TEST_F(PropertyActionsTest, LayerSchemeAndBackgroundRepeat) {
  // Each body starts with scheme 2 and repeat 4, so a case that names one property also shows that
  // the other keeps its value. Upper case is accepted, and "verticalish" still counts as vertical,
  // so a value need not match its keyword in full.
  const struct {
    const char* properties;
    BYTE scheme;
    BYTE repeat;
  } cases[] = {
      {"Scheme=ABSOLUTE", 1, 4},        {"Scheme=sticky", 2, 4},
      {"BackgroundRepeat=centered", 2, 6}, {"BackgroundRepeat=verticalish Scheme=fixed", 3, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.properties);
    RecordBuilder b;
    b.paragraph().text("x").layer().positioning(2, 0, {}, {}).boxSize({}, {});
    b.begin(SIG_CDBACKGROUNDPROPERTIES);
    b.record(HostImage(SIG_CDBACKGROUNDPROPERTIES, CDBACKGROUNDPROPERTIES_SIZE).u8(CDBACKGROUNDPROPERTIES_REPEAT, 4));
    b.end(SIG_CDBACKGROUNDPROPERTIES).text("y");
    body(b);
    EXPECT_EQ(NOERROR, alter("Layer 1", QX_OP_TARGET_PROPERTIES_WRITE, 29, 0, k.properties));
    const auto positions = records(SIG_CDPOSITIONING);
    ASSERT_EQ(1u, positions.size());
    EXPECT_EQ(k.scheme, (BYTE)positions[0][CDPOSITIONING_SCHEME]);
    const auto backgrounds = records(SIG_CDBACKGROUNDPROPERTIES);
    ASSERT_EQ(1u, backgrounds.size());
    EXPECT_EQ(k.repeat, (BYTE)backgrounds[0][CDBACKGROUNDPROPERTIES_REPEAT]);
  }
}

TEST_F(PropertyActionsTest, ALayerBackgroundImageIsRenamed) {
  // "new.gif" has the 7 characters of the old name, while the other has 17, so both a rename in
  // place and one that lengthens the record are covered.
  for (const std::string name : {"new.gif", "a-longer-name.png"}) {
    SCOPED_TRACE(name);
    RecordBuilder b;
    b.paragraph().text("x").layer().positioning(1, 0, {}, {}).begin(SIG_CDBACKGROUNDPROPERTIES);
    HostImage image(SIG_CDRESOURCE, CDRESOURCE_SIZE);
    // The length field covers the name alone. Ahead of the name stand the server hint of 2 bytes
    // and 8 further bytes.
    image.u16(CDRESOURCE_TYPE, CDRESOURCE_TYPE_NAMEDELEMENT).u16(CDRESOURCE_CLASS, 19).u16(CDRESOURCE_LENGTH1, 7);
    image.u16(CDRESOURCE_SERVERHINT, 2).append("sv").append(std::string(8, '\x01')).append("old.gif");
    b.record(image).end(SIG_CDBACKGROUNDPROPERTIES).text("y");
    body(b);
    EXPECT_EQ(NOERROR, alter("Layer 1", QX_OP_TARGET_PROPERTIES_WRITE, 29, 0, ("BackgroundImage=" + name).c_str()));
    const auto resources = records(SIG_CDRESOURCE);
    ASSERT_EQ(1u, resources.size());
    EXPECT_EQ(name.size(), qxp::getU16(resources[0].data(), CDRESOURCE_LENGTH1));
    // The 2 + 8 = 10 bytes before the name must survive the rename, so they are compared together
    // with it.
    EXPECT_EQ("sv" + std::string(8, '\x01') + name, resources[0].substr(CDRESOURCE_SIZE, 10 + name.size()));
  }
}

TEST_F(PropertyActionsTest, AUrlLinkKeepsOneFrameAndOneIdName) {
  RecordBuilder b;
  b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0x1008, "http://a.example/\0"s).target("_self");
  b.idName("old").text("go").hotspotEnd().text("after");
  body(b);
  // The one string touches two records: Target goes to the frame, ID and Class go to the ID-name.
  // Each must be replaced where it is and not stored a second time.
  EXPECT_EQ(NOERROR, alter("URLLink 1", QX_OP_TARGET_PROPERTIES_WRITE, 31, 0, "Target=_parent ID=new Class=c"));
  const auto frames = records(SIG_CDTARGET);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ("_parent", frames[0].substr(CDTARGET_SIZE, 7));
  const auto ids = records(SIG_CDIDNAME);
  ASSERT_EQ(1u, ids.size());
  // The texts of an ID-name stand back to back without separators, so the id "new" and the class
  // "c" read as "newc".
  EXPECT_EQ("newc", ids[0].substr(CDIDNAME_TEXT, 4));

  // Without a frame or an ID-name, both are added: the frame after the
  // hotspot's begin, the ID-name before its end.
  RecordBuilder n;
  n.paragraph().urlLink("http://a.example/", "go").text("after");
  body(n);
  EXPECT_EQ(NOERROR, alter("URLLink 1", QX_OP_TARGET_PROPERTIES_WRITE, 31, 0, "Target=_top Name=n"));
  const std::vector<WORD> expected = {SIG_CDPARAGRAPH, SIG_CDV4HOTSPOTBEGIN, SIG_CDTARGET, SIG_CDTEXT,
                                      SIG_CDIDNAME,    SIG_CDV4HOTSPOTEND,   SIG_CDTEXT};
  EXPECT_EQ(expected, storedSignatures());
}

TEST_F(PropertyActionsTest, AnHtmlValueOfTheSameLengthKeepsTheRecordLength) {
  RecordBuilder b;
  b.paragraph().idName("abc", "cls").text("x");
  body(b);
  const size_t before = records(SIG_CDIDNAME)[0].size();
  // The new value is the second text argument; the first stays null. "xyz" has the length of
  // "abc", so it can be written over it without moving the class behind it.
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_HTML_VALUE_WRITE, 2, 0, nullptr, "xyz"));
  auto ids = records(SIG_CDIDNAME);
  ASSERT_EQ(1u, ids.size());
  EXPECT_EQ(before, ids[0].size());
  EXPECT_EQ("xyzcls", ids[0].substr(CDIDNAME_TEXT, 6));
  // Another length rebuilds it around the other texts.
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_HTML_VALUE_WRITE, 3, 0, nullptr, "wider"));
  ids = records(SIG_CDIDNAME);
  ASSERT_EQ(1u, ids.size());
  EXPECT_EQ("xyzwider", ids[0].substr(CDIDNAME_TEXT, 8));
  // The class length must follow the text, from 3 to 5, because it is the one sign of where the
  // class ends.
  EXPECT_EQ(5, qxp::getU16(ids[0].data(), CDIDNAME_CLASSLENGTH));
}

TEST_F(PropertyActionsTest, AnHtmlValueInsertedAtACellLeavesTheBodyBalanced) {
  RecordBuilder b;
  b.paragraph().text("before").preTableBegin(1, 2).tableBegin().tableCell(0, 0).text("a").tableCell(0, 1).text("b");
  b.tableEnd().text("x");
  body(b);
  // Each cell gets its value at its end; nothing stands before the first
  // cell, where no cell is open to hold it.
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_HTML_VALUE_WRITE, 2, 2, nullptr, "cell1"));
  const std::vector<WORD> cells = {SIG_CDPARAGRAPH, SIG_CDTEXT,      SIG_CDPRETABLEBEGIN, SIG_CDTABLEBEGIN,
                                   SIG_CDTABLECELL, SIG_CDTEXT,      SIG_CDTABLECELL_IDNAME, SIG_CDTABLECELL,
                                   SIG_CDTEXT,      SIG_CDTABLECELL_IDNAME, SIG_CDTABLEEND, SIG_CDTEXT};
  EXPECT_EQ(cells, storedSignatures());
  // Values of cells have a record kind of their own and stand without an envelope, so no end
  // record may appear.
  EXPECT_EQ(0u, count(SIG_CDEND));
  // A table's value goes inside an envelope of its own.
  body(b);
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_HTML_VALUE_WRITE, 2, 1, nullptr, "t1"));
  EXPECT_EQ(1u, count(SIG_CDBEGIN));
  EXPECT_EQ(1u, count(SIG_CDEND));
  EXPECT_EQ("t1", std::string(on("Everything")->GetHTMLValue("ID", "Table")));
  // The value is read in two ways, as an HTML value and within the table's property list, and both
  // must find it inside the envelope.
  EXPECT_NE(std::string::npos, std::string(on("Everything")->GetTargetProperties("Table", "")).find("TableHTMLId='t1'"));
}

/* ---- hotspot, section, anchor, button and frame properties ---- */

TEST_F(PropertyActionsTest, HotspotBorder) {
  // The flag 0x8 means that there is no border, so the property is the reverse of the bit: set
  // gives 0 and FALSE, clear gives 1 and TRUE.
  for (const DWORD flags : {0x8u, 0u}) {
    RecordBuilder b;
    b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 2, flags, "x").text("go").hotspotEnd();
    body(b);
    EXPECT_EQ(flags ? 0 : 1, on("Everything")->GetPropertyNumber("HotspotBorder")) << flags;
    EXPECT_EQ(flags ? "FALSE" : "TRUE", text("Everything", "HotspotBorder"));
  }
}

TEST_F(PropertyActionsTest, SectionTitlesAreRenamedAndKeepTheirColour) {
  RecordBuilder b;
  b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0).bar(0, "First").text("a").hotspotEnd();
  // The second bar carries a colour word, which moves its title to a later offset than in the
  // first bar. The writer has to find the right offset for each of them.
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0).bar(CDBAR_FLAG_COLORWORD, "Second", {}, 0x0005).text("b").hotspotEnd();
  body(b);
  EXPECT_EQ("First", text("Everything", "SectionTitle"));
  // One write on the whole body renames both sections in it, in contrast to anchors, where just
  // the first is changed.
  EXPECT_EQ(1, on("Everything")->SetPropertyText("SectionTitle", "Renamed", 0));
  const auto bars = records(SIG_CDBAR);
  ASSERT_EQ(2u, bars.size());
  EXPECT_STREQ("Renamed", bars[0].c_str() + CDBAR_PLAIN_TITLE);
  EXPECT_STREQ("Renamed", bars[1].c_str() + CDBAR_TITLE);
  // The colour stands before the title in the record, so a title written at the plain offset would
  // destroy it.
  EXPECT_EQ(5, qxp::getU16(bars[1].data(), CDBAR_COLOR));
  EXPECT_EQ("Renamed", text("Section 2", "SectionTitle"));
}

TEST_F(PropertyActionsTest, OnlyTheFirstAnchorIsRenamed) {
  RecordBuilder b;
  b.paragraph().record(HostImage(SIG_CDANCHOR, 12).u16(4, 4).append("one\0"s)).text("x");
  b.record(HostImage(SIG_CDANCHOR, 12).u16(4, 4).append("two\0"s)).text("y");
  body(b);
  EXPECT_EQ("one", text("Everything", "AnchorText"));
  EXPECT_EQ(1, on("Everything")->SetPropertyText("AnchorText", "renamed", 0));
  const auto anchors = records(SIG_CDANCHOR);
  ASSERT_EQ(2u, anchors.size());
  // The new length counts the 7 letters of "renamed" without a closing zero, although the length
  // of 4 in the built record included one.
  EXPECT_EQ(7, qxp::getU16(anchors[0].data(), 4));
  EXPECT_STREQ("renamed", anchors[0].c_str() + 12);
  EXPECT_STREQ("two", anchors[1].c_str() + 12);
}

TEST_F(PropertyActionsTest, TargetFrames) {
  RecordBuilder b;
  b.paragraph().urlLink("http://a.example/", "go").text("after");
  body(b);
  EXPECT_EQ("", text("Hotspot 1", "TargetFrame"));
  EXPECT_EQ(1, on("Hotspot 1")->SetPropertyText("TargetFrame", "_top", 0));
  // Set through this property, a missing frame is added right before the hotspot's end. Written as
  // a target property it goes right after the begin instead.
  const std::vector<WORD> expected = {SIG_CDPARAGRAPH, SIG_CDV4HOTSPOTBEGIN, SIG_CDTEXT, SIG_CDTARGET,
                                      SIG_CDV4HOTSPOTEND, SIG_CDTEXT};
  EXPECT_EQ(expected, storedSignatures());
  EXPECT_EQ("_top", text("Hotspot 1", "TargetFrame"));
  // The same length changes it in place; another rebuilds it.
  EXPECT_EQ(1, on("Hotspot 1")->SetPropertyText("TargetFrame", "_new", 0));
  EXPECT_EQ(expected, storedSignatures());
  EXPECT_EQ("_new", text("Hotspot 1", "TargetFrame"));
  EXPECT_EQ(1, on("Hotspot 1")->SetPropertyText("TargetFrame", "_parent", 0));
  EXPECT_EQ("_parent", text("Hotspot 1", "TargetFrame"));
  EXPECT_EQ(1u, records(SIG_CDTARGET).size());
}

TEST_F(PropertyActionsTest, ButtonsPopupsAndFormulas) {
  RecordBuilder b;
  b.paragraph().button("").text("x").button("Settings");
  body(b);
  // A 16-byte button has no text.
  EXPECT_EQ("", text("Everything", "ButtonText"));
  EXPECT_EQ(1, on("Everything")->SetPropertyText("ButtonText", "Go", 0));
  const auto buttons = records(SIG_CDBUTTON);
  ASSERT_EQ(2u, buttons.size());
  // Both buttons take the text, the empty one as well as "Settings". Comparing the rest of the
  // record shows that nothing of the longer old text is left.
  for (const auto& button : buttons) EXPECT_EQ("Go", button.substr(CDBUTTON_TEXT));

  RecordBuilder p;
  // The zeros after the hint are part of the stored data, but the reported length must stop at the
  // first of them and be 4.
  p.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 1, 0, "Hint\0\0\0"s).text("?").hotspotEnd();
  const std::string formula = compiled("\"a\" + \"b\"");
  // Flag 0x10 marks the data of this hotspot as a compiled formula, which is read back as its
  // source text.
  p.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 2, 0x10, formula).text("run").hotspotEnd();
  body(p);
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_POPUP_TEXT, 0, 0, nullptr));
  EXPECT_EQ(4, session->scratch_text_length);
  EXPECT_STREQ("Hint", session->scratch_text);
  EXPECT_EQ("\"a\" + \"b\"", text("Everything", "ActionFormula"));
}

/* ---- link and attachment properties ---- */

class LinkPropertiesTest : public PropertyActionsTest {
 protected:
  /* A $Links item of the NOTELINKs. */
  void links(const std::vector<std::vector<BYTE>>& entries) {
    std::vector<BYTE> value(2, 0);
    // The list starts with a 16-bit count, and the links follow it directly. A link record in the
    // body names its entry by index, counted from 0.
    qxp::putU16(value.data(), 0, (WORD)entries.size());
    for (const auto& e : entries) value.insert(value.end(), e.begin(), e.end());
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$Links", 6, TYPE_NOTELINK_LIST, value.data(), (DWORD)value.size()));
  }
  /* Attaches a file of size bytes under the name. */
  void attach(const std::string& name, size_t size) {
    // The process id keeps runs at the same time from sharing a file. The attachment itself gets
    // the plain name, which is the one the hotspots refer to.
    const std::string path = tempDir + "/" + name + "-" + std::to_string(::getpid());
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before it is attached.
    std::ofstream(path) << std::string(size, 'z');
    ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, ITEM_NAME_ATTACHMENT, 5, path.c_str(), name.c_str(), 0));
  }
  std::string third(const char* definition, LONG property) {
    // Cleared first, so that a property without a value reads as empty and not as the answer of
    // the call before.
    session->message3[0] = '\0';
    EXPECT_EQ(NOERROR, alter(definition, QX_OP_LINK_IDS, property, 0, nullptr));
    return session->message3;
  }
};

TEST_F(LinkPropertiesTest, DoclinkIdsComeFromTheLinkTable) {
  links({notelink(0x10), notelink(0xABCDEF00)});
  RecordBuilder b;
  // Index 7 is not in the table: that link yields nothing and the next one answers.
  b.paragraph().link2(7).text("x").link2(1).text("y");
  body(b);
  // Each pair of words is printed with the higher one first, as eight hex digits each. The replica
  // id is words 1 and 0, which also shows that the answer came from the second entry of the table.
  EXPECT_EQ("ABCDEF01ABCDEF00", text("Everything", "LinkReplicaID"));
  // The note's id is made of words 7, 6, 9 and 8; the id read below takes 3, 2, 5 and 4.
  EXPECT_EQ("ABCDEF07ABCDEF06ABCDEF09ABCDEF08", text("Everything", "LinkNoteUniversalID"));
  EXPECT_EQ("ABCDEF03ABCDEF02ABCDEF05ABCDEF04", third("Everything", 2324));
}

TEST_F(LinkPropertiesTest, LinkTextsOfAnExportedLinkAndAResource) {
  RecordBuilder b;
  // The exported link holds its link in the record, so no $Links item is needed. Its texts follow
  // in the order popup, server, anchor, and this one stops after the first, so the other two must
  // read as empty.
  b.paragraph().linkExport2(notelink(1), "popup only\0"s).text("x");
  body(b);
  EXPECT_EQ("popup only", third("Everything", 2340));
  EXPECT_EQ("", third("Everything", 2338));
  EXPECT_EQ("", third("Everything", 2339));
  EXPECT_EQ("0000000200000001", text("Everything", "LinkReplicaID"));

  RecordBuilder full;
  full.paragraph().linkExport2(notelink(1), "pop\0server\0anchor\0"s).text("x");
  body(full);
  EXPECT_EQ("server", third("Everything", 2339));
  EXPECT_EQ("anchor", third("Everything", 2338));

  RecordBuilder resource;
  // With the inline flag the resource carries its link itself. Server, hint and anchor have fields
  // of their own here, but they answer to the same three property numbers as those of an exported
  // link.
  resource.paragraph().resource(CDRESOURCE_TYPE_NOTELINK, CDRESOURCE_FLAG_NOTELINKINLINE, "srv", "hint", notelink(3),
                                "here");
  resource.text("x");
  body(resource);
  EXPECT_EQ("srv", third("Everything", 2339));
  EXPECT_EQ("hint", third("Everything", 2340));
  EXPECT_EQ("here", third("Everything", 2338));
  // With base 3, words 7, 6, 9 and 8 are 0xA, 0x9, 0xC and 0xB.
  EXPECT_EQ("0000000A000000090000000C0000000B", third("Everything", 2322));
}

TEST_F(LinkPropertiesTest, UrlsAreReadAndReplaced) {
  RecordBuilder b;
  b.paragraph().urlLink("http://old.example/", "go").resourceUrl("http://old.example/r").text("x");
  body(b);
  EXPECT_EQ("http://old.example/", text("Everything", "LinkURL"));
  // One write replaces the URL in both kinds of record, the hotspot and the resource.
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_URL_WRITE, 2341, 0, "http://new.example/"));
  const auto hotspots = records(SIG_CDV4HOTSPOTBEGIN);
  ASSERT_EQ(1u, hotspots.size());
  EXPECT_EQ("http://new.example/", hotspots[0].substr(HOTSPOTBEGIN_SIZE));
  const auto resources = records(SIG_CDRESOURCE);
  ASSERT_EQ(1u, resources.size());
  EXPECT_EQ("http://new.example/", resources[0].substr(CDRESOURCE_DATA));
  EXPECT_EQ("http://new.example/", text("Everything", "LinkURL"));

  // A URL given as a formula reads as its source text; replaced, it is
  // plain text and no longer marked as a formula.
  RecordBuilder f;
  f.paragraph().resource(CDRESOURCE_TYPE_URL, CDRESOURCE_FLAG_FORMULA, {}, {}, {}, compiled("\"http://f.example/\""));
  f.text("x");
  body(f);
  EXPECT_EQ("\"http://f.example/\"", text("Everything", "LinkURL"));
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_URL_WRITE, 2341, 0, "http://plain.example/"));
  const auto replaced = records(SIG_CDRESOURCE);
  ASSERT_EQ(1u, replaced.size());
  // The flag must go together with the formula, or the plain URL would later be read as compiled
  // formula bytes.
  EXPECT_EQ(0u, qxp::getU32(replaced[0].data(), CDRESOURCE_FLAGS) & CDRESOURCE_FLAG_FORMULA);
  EXPECT_EQ("http://plain.example/", text("Everything", "LinkURL"));
}

TEST_F(LinkPropertiesTest, FileNamesAndSizes) {
  attach("a.txt", 100);
  attach("b.txt", 23);
  RecordBuilder b;
  // The first name is the one the file is attached under, the second the name it had originally.
  // The other hotspot has a single name, which then answers for both.
  b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, "a.txt\0Report.txt"s).text("a").hotspotEnd();
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 10, 0, "b.txt"s).text("b").hotspotEnd();
  body(b);
  // The size is summed over all the file hotspots in the target, 100 + 23, whereas the name comes
  // from the first.
  EXPECT_EQ(123, on("Everything")->GetPropertyNumber("FileSize"));
  EXPECT_EQ("a.txt", text("Everything", "FileName"));
  EXPECT_EQ("Report.txt", text("Everything", "OriginalFileName"));
  EXPECT_EQ("b.txt", text("Hotspot 2", "OriginalFileName"));
}

TEST_F(LinkPropertiesTest, AMissingAttachmentAddsNothingAndTheOthersStillCount) {
  attach("b.txt", 23);
  attach("c.txt", 7);
  RecordBuilder b;
  b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, "gone.txt"s).text("a").hotspotEnd();
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, "b.txt"s).text("b").hotspotEnd();
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, "c.txt"s).text("c").hotspotEnd();
  body(b);
  // The missing file comes first, so the sum of 23 + 7 shows that the walk goes on after it and
  // raises no error.
  EXPECT_EQ(30, on("Everything")->GetPropertyNumber("FileSize"));
}

/* ---- damaged records and values that do not fit ---- */

TEST_F(PropertyActionsTest, TextsThatPassTheirRecordReadAsEmpty) {
  // Each record states a text length far beyond its own bytes, such as 200 for the five letters of
  // "_self". The reader must compare the length with the record and answer an empty text.
  const struct {
    const char* name;
    RecordBuilder body;
    const char* property;
  } cases[] = {
      {"frame", RecordBuilder().paragraph().record(HostImage(SIG_CDTARGET, CDTARGET_SIZE).u16(4, 200).append("_self")),
       "TargetFrame"},
      {"anchor", RecordBuilder().paragraph().record(HostImage(SIG_CDANCHOR, 12).u16(4, 300).append("abc\0"s)),
       "AnchorText"},
      {"link text", RecordBuilder().paragraph().resource(CDRESOURCE_TYPE_URL, 0, {}, {}, {}, "http://x/", 900),
       "LinkURL"},
      {"file name", RecordBuilder().paragraph().record(
                        HostImage(SIG_CDV4HOTSPOTBEGIN, HOTSPOTBEGIN_SIZE).u16(4, 4).u16(12, 500).append("a.txt")),
       "FileName"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    body(k.body);
    EXPECT_EQ("", text("Everything", k.property));
  }
  RecordBuilder id;
  // The id is said to be 400 bytes long in a record with three bytes of text, so the HTML value
  // reader has to make the same check.
  id.paragraph().record(HostImage(SIG_CDIDNAME, CDIDNAME_SIZE).u16(CDIDNAME_IDLENGTH, 400).append("abc"));
  body(id);
  EXPECT_EQ("", std::string(on("Everything")->GetHTMLValue("ID", nullptr)));
}

TEST_F(PropertyActionsTest, ASetterTakesNoMoreThanItsText) {
  RecordBuilder b;
  b.paragraph().button("Old").text("x").bar(0, "Title");
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 2, 0).target("_self").text("y").hotspotEnd();
  body(b);
  const char value[] = "Go";
  // The call states a length of 100 for a text of two characters. The setter must stop at the end
  // of the text instead of copying whatever follows it in memory.
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_BUTTON_TEXT_WRITE, 2303, 100, value));
  EXPECT_EQ(CDBUTTON_TEXT + 2u, records(SIG_CDBUTTON)[0].size());
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_SECTION_TITLE_WRITE, 2331, 500, value));
  EXPECT_STREQ("Go", records(SIG_CDBAR)[0].c_str() + CDBAR_PLAIN_TITLE);
  // The title takes four bytes: the two letters, the zero that ends them and one more byte.
  EXPECT_EQ(CDBAR_PLAIN_TITLE + 4u, records(SIG_CDBAR)[0].size());
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_TARGET_FRAME_WRITE, 2609, 300, value));
  EXPECT_EQ(2, qxp::getU16(records(SIG_CDTARGET)[0].data(), CDTARGET_LENGTH));
}

TEST_F(PropertyActionsTest, RecordsThatDoNotFitTheirBufferAreRefused) {
  RecordBuilder b;
  b.paragraph().record(HostImage(SIG_CDANCHOR, 12).u16(4, 4).append("one\0"s)).text("x");
  b.urlLink("http://a.example/", "go");
  body(b);
  const std::string before = storedBody();
  // The anchor's text starts at byte 12, so 4084 letters make a record of 4096 bytes, which is
  // refused. One letter less, used at the end of this test, gives 4095 and still fits.
  const std::string anchor(4084, 'a');
  EXPECT_EQ(ERR_GENERAL, alter("Everything", QX_OP_ANCHOR_TEXT_WRITE, 2302, (LONG)anchor.size(), anchor.c_str()));
  EXPECT_EQ(ENGERR_GENERAL, last->error);
  // A refused write leaves the stored body as it was, even though the target holds other records
  // that could have been written.
  EXPECT_EQ(before, storedBody());
  const std::string url(4090, 'u');
  EXPECT_EQ(ERR_GENERAL, alter("Everything", QX_OP_URL_WRITE, 2341, 0, url.c_str()));
  EXPECT_EQ(before, storedBody());
  // Just within the record scratch, both are written.
  const std::string fits(4083, 'a');
  EXPECT_EQ(NOERROR, alter("Everything", QX_OP_ANCHOR_TEXT_WRITE, 2302, (LONG)fits.size(), fits.c_str()));
  // Reading the text back at its full length shows that it was stored whole. The reader's buffer
  // of 4096 bytes leaves room for it.
  EXPECT_EQ(fits, text("Everything", "AnchorText"));
}

}  // namespace

}  // namespace records_property_actions_test
