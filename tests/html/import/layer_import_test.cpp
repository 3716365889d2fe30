/*
 * Constructs of imported HTML that act on the document as a whole or take
 * a subtree: positioned divs as layers, the body colour as the note's paper
 * colour, and pass-through spans.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/construct/colors.h"
#include "html/import/element_import.h"
#include "platform/standin/nsfitem.h"
#include "support/test_env.h"
#include "tests/html/import/walk_fixture.h"

namespace qximport {
namespace import_layer_import_test {
namespace {

// These tests check the importer at two levels: walk imports a whole page and returns its records,
// while parse followed by a direct call tries one decision function on one node. Results are read
// from the record chain, from the note's items for the paper colour, and from the import context
// for the walk's status and pass-through state. Direct calls are made with a MarkweaveHold in
// scope. Table tests rebuild the fixture for each row, whereas two walks without a rebuild write
// to the same note.
class LayerTest : public WalkTest {
 protected:
  static int count(const std::vector<Rec>& r, WORD signature) {
    return (int)std::count_if(r.begin(), r.end(), [&](const Rec& x) { return x.signature == signature; });
  }
  // A layer is recognised by the CDBEGIN record that names SIG_CDLAYER in its signature field, not
  // by a record with the layer's own signature.
  static bool hasLayer(const std::vector<Rec>& r) {
    for (const Rec& x : r)
      if (x.signature == SIG_CDBEGIN && qxp::getU16(x.data.data(), CDBEGIN_SIGNATURE) == SIG_CDLAYER) return true;
    return false;
  }
};

TEST_F(LayerTest, WhichDivsArePositioned) {
  struct Case {
    const char* markup;
    // Any position counts, even static, and so does a lone left offset. A z-index of 999 is the
    // exception that makes no layer, while 998 does.
    int layer;
  } cases[] = {
      {"<div style=\"position:static\">x</div>", 1},
      {"<div style=\"z-index:999\">x</div>", 0},
      {"<div style=\"z-index:998\">x</div>", 1},
      {"<div style=\"left:3px\">x</div>", 1},
      {"<div>x</div>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    TearDown();
    SetUp();
    parse(std::string("<html><body>") + c.markup + "</body></html>");
    // A local of the loop body, so it is gone before the next pass calls TearDown.
    MarkweaveHold hold;
    EXPECT_EQ(c.layer, HasLayerElements(import, element("div"), 0));
  }
  // A position only from a style sheet does not make a layer in the walk
  // (which asks without the rule sets).
  TearDown();
  SetUp();
  std::vector<Rec> r = walk("<html><head><style>div.p { position:absolute }</style></head>"
                            "<body><div class=\"p\">x</div></body></html>");
  EXPECT_FALSE(hasLayer(r));
  MarkweaveHold hold;
  // The same div is positioned once the last argument lets the rule sets in, which shows that the
  // rule did match and that the walk left it out by not asking.
  EXPECT_EQ(1, HasLayerElements(import, element("div"), 1));
}

TEST_F(LayerTest, LayerIsWrittenAndItsTextStaysInTheFlow) {
  std::vector<Rec> r = walk("<body><div style=\"position:absolute;left:10px;top:20px;width:100px;"
                            "background-color:#ff0000\" class=\"a'b&quot;c\" id=\"box\">inside</div>after</body>");
  EXPECT_TRUE(hasLayer(r));
  EXPECT_NE(nullptr, textOf(r, "inside"));
  EXPECT_NE(nullptr, textOf(r, "after"));
  EXPECT_EQ(NOERROR, HTMLImportWalkResult(import));

  TearDown();
  SetUp();
  // Hidden visibility cancels the layer even with an absolute position, but the text must still be
  // imported.
  r = walk("<body><div style=\"position:absolute;visibility:hidden\">hidden text</div></body>");
  EXPECT_FALSE(hasLayer(r));
  EXPECT_NE(nullptr, textOf(r, "hidden text"));
}

TEST_F(LayerTest, LayerOptionsQuoteTheDocumentsValues) {
  parse("<body><div style=\"position:absolute;left:1px\" class=\"a'b&quot;c\" id=\"x'y\">t</div></body>");
  // The options are read back from what GenerateLayer was given: the
  // class holding both quotes is written between bars.
  MarkweaveHold hold;
  _node* div = element("div");
  ASSERT_NE(nullptr, div);
  EXPECT_EQ(NOERROR, ImportHTMLLayer(process.get(), import, div, 1));
  std::vector<Rec> r = chain();
  EXPECT_TRUE(hasLayer(r));
  char out[64] = {};
  // The value holds both kinds of quotation mark, so the next delimiter, a bar, is used. The
  // trailing space parts one property from the next.
  EXPECT_EQ(1, AppendQuotedProperty(out, sizeof out, "LayerHTMLClass", "a'b\"c"));
  EXPECT_STREQ("LayerHTMLClass=|a'b\"c| ", out);
  // Emptied because the function adds to the text already in the buffer.
  out[0] = '\0';
  // This value contains every delimiter on offset, so nothing can enclose it: the result is 0 and
  // the buffer is left as it was, which is why the next call needs no reset.
  EXPECT_EQ(0, AppendQuotedProperty(out, sizeof out, "AltText", "'\"|~"));
  EXPECT_STREQ("", out);
  EXPECT_EQ(1, AppendQuotedProperty(out, sizeof out, "AltText", "it's"));
  EXPECT_STREQ("AltText=\"it's\" ", out);
}

TEST_F(LayerTest, ColouredDivsInASubtree) {
  struct Case {
    const char* markup;
    // White does not count, in either letter case and whether it comes from the attribute or the
    // style. A colour on a span does not count either, while a coloured div does at any depth
    // tried here.
    int coloured;
  } cases[] = {
      {"<div bgcolor=\"#FFFFFF\">w</div><p>x</p>", 0},
      {"<div bgcolor=\"#ffffff\"><p><div bgcolor=\"red\">r</div></p></div>", 1},
      {"<p>x</p><div style=\"background-color:#00ff00\">g</div>", 1},
      {"<div style=\"background-color:#ffffff\">w</div>", 0},
      {"<span bgcolor=\"red\">s</span>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    TearDown();
    SetUp();
    parse(std::string("<html><body>") + c.markup + "</body></html>");
    MarkweaveHold hold;
    _node* body = FindBody(import->document);
    ASSERT_NE(nullptr, body);
    // The search takes in the siblings of the node it is given as well as their children: in the
    // third row the coloured div comes after the paragraph passed in.
    EXPECT_EQ(c.coloured, IncludesDivBackgrounds(body->first_child));
  }
  EXPECT_EQ(0, IncludesDivBackgrounds(nullptr));
}

TEST_F(LayerTest, BodyColourBecomesThePapersColour) {
  walk("<body bgcolor=\"#ff0000\"><p>x</p></body>");
  std::vector<std::vector<BYTE>> ex = itemValues("$PaperColorEx");
  ASSERT_EQ(1u, ex.size());
  ASSERT_EQ(2u + CDCOLOR_SIZE, ex[0].size()); /* type word, then the 8-byte record on disk */
  EXPECT_EQ(TYPE_COMPOSITE, qxp::getU16(ex[0].data(), 0));
  const BYTE* record = ex[0].data() + 2;
  EXPECT_EQ(SIG_CDCOLOR, record[0]);
  EXPECT_EQ(CDCOLOR_SIZE, record[1]);
  EXPECT_EQ(0x0001, qxp::getU16(record, CDCOLOR_VALUE + COLOR_VALUE_FLAGS));
  EXPECT_EQ(0xFF, record[CDCOLOR_VALUE + COLOR_VALUE_RED]);
  EXPECT_EQ(0x00, record[CDCOLOR_VALUE + COLOR_VALUE_GREEN]);
  WORD index = 0;
  DWORD rgb = 0;
  // The expected index comes from the parser itself, so the test ties the number item to the same
  // colour without fixing a palette entry.
  ASSERT_EQ(NOERROR, ParseColorString("#ff0000", &index, &rgb));
  NUMBER number = -1;
  ASSERT_TRUE(NSFItemGetNumber(note, "$PaperColor", &number));
  EXPECT_EQ((double)index, number);
  EXPECT_EQ(NOERROR, HTMLImportWalkResult(import));

  // A second import appends a second colour.
  TearDown();
  SetUp();
  // No rebuild between the two walks: both write to one note, and the second must not replace the
  // first one's item.
  walk("<body bgcolor=\"#ff0000\"><p>x</p></body>");
  walk("<body bgcolor=\"#00ff00\"><p>x</p></body>");
  EXPECT_EQ(2u, itemValues("$PaperColorEx").size());

  // A colour that is transparent, empty or unreadable must leave both items absent, not write a
  // default.
  for (const char* colour : {"transparent", "", "notacolour"}) {
    SCOPED_TRACE(colour);
    TearDown();
    SetUp();
    walk(std::string("<body bgcolor=\"") + colour + "\"><p>x</p></body>");
    EXPECT_TRUE(itemValues("$PaperColorEx").empty());
    EXPECT_FALSE(NSFItemIsPresent(note, "$PaperColor", 11));
  }
}

TEST_F(LayerTest, PassThroughSpansWriteOneRun) {
  std::vector<Rec> r =
      walk("<body><p>a<span class=\"NotesPassthruHTML\">b<span class=\"NotesPassthruHTML\">c</span>"
           "<span class=\"other\">d</span>e</span>f</p></body>");
  // The inner pass-through span is already inside a run, so it opens none of its own, and the span
  // of another class does not end the run.
  EXPECT_EQ(1, count(r, SIG_CDHTMLBEGIN));
  EXPECT_EQ(1, count(r, SIG_CDHTMLEND));
  // Gives a position, not an iterator, so that the order of records can be compared; a record that
  // is not found gives r.size().
  auto at = [&](WORD s) {
    return std::find_if(r.begin(), r.end(), [&](const Rec& x) { return x.signature == s; }) - r.begin();
  };
  auto text = [&](const char* t) {
    return std::find_if(r.begin(), r.end(), [&](const Rec& x) { return x.isText() && x.text() == t; }) - r.begin();
  };
  // The run holds b to e; a and f are outside it.
  EXPECT_LT(text("a"), at(SIG_CDHTMLBEGIN));
  EXPECT_LT(at(SIG_CDHTMLBEGIN), text("b"));
  EXPECT_LT(text("e"), at(SIG_CDHTMLEND));
  EXPECT_LT(at(SIG_CDHTMLEND), text("f"));
  const Rec& begin = r[at(SIG_CDHTMLBEGIN)];
  EXPECT_EQ(CDHTMLBEGIN_SIZE, begin.data.size());
  EXPECT_EQ(0u, qxp::getU32(begin.data.data(), 4));
  // Back at zero after the walk, so what follows the span is not taken for pass-through.
  EXPECT_EQ(0, import->in_passthru);
}

TEST_F(LayerTest, DeeplyNestedDivsImportWithADefinedStatus) {
  std::string markup;
  // The divs are never closed, so each one nests in the one before, and each is positioned by its
  // left offset.
  for (int i = 0; i < 100000; ++i) markup += "<div style=\"left:1px\">";
  markup += "deep";
  std::vector<Rec> r = walk("<body>" + markup + "</body>");
  EXPECT_NE(nullptr, textOf(r, "deep"));
  const STATUS st = HTMLImportWalkResult(import);
  // Running out of memory at this depth is an accepted outcome, but the innermost text must be
  // there in either case.
  EXPECT_TRUE(st == NOERROR || st == ERR_MEMORY) << st;
  MarkweaveHold hold;
  // The background search has to get through the same depth and return; no div here has a colour.
  EXPECT_EQ(0, IncludesDivBackgrounds(FindBody(import->document)));
}

}  // namespace
}  // namespace import_layer_import_test
}  // namespace qximport
