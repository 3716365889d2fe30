/*
 * Looks up tags, attributes and entities in the global dictionaries, and runs the attribute
 * checkers over elements built by hand. The fixture rebuilds the tables for each test, so a tag or
 * attribute defined in one test is gone in the next. A checker works in two directions: it adds or
 * changes attributes on the node, and it records warnings and the possible HTML versions in the
 * lexer. Tests that count warnings therefore use a new lexer for each case.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/html/cleaner/cleaner_fixture.h"

namespace qxcleaner {
namespace cleaner_dictionaries_test {
namespace {

using DictionaryTest = CleanerTest;

TEST_F(DictionaryTest, Tags) {
  // Names are compared with their case, so the caller has to pass them in lower case.
  EXPECT_EQ(nullptr, LookupTag("BUTTON"));
  _tagdef* button = LookupTag("button");
  ASSERT_NE(nullptr, button);
  EXPECT_EQ(28u, button->versions);
  EXPECT_EQ(0x10011u, button->model);
  EXPECT_EQ(ParseInline, button->parser);
  EXPECT_EQ(nullptr, button->attribute_checker);
  EXPECT_EQ(button, tag_button);
  EXPECT_EQ(LookupTag("v:imagedata"), tag_v_imagedata);

  _node* td = element("td");
  _node* br = element("br");
  EXPECT_EQ(ParseBlock, FindParser(td));
  EXPECT_EQ(parser_none, FindParser(br));
  FreeNode(td);
  FreeNode(br);

  // Must be set before element is called, since the tag is looked up there. With it on, a name
  // unknown to the dictionary gets the shared xml_tags record.
  XmlTags = 1;
  _node* xml = element("foo:bar");
  EXPECT_EQ(xml_tags, xml->tag);
  FreeNode(xml);
  XmlTags = 0;

  _tagdef* x = DefineBlockTag("x");
  // Defining a name again returns the record already there, so pointers to it stay good.
  EXPECT_EQ(x, DefineBlockTag("x"));
  EXPECT_EQ(0x140008u, x->model);
  EXPECT_EQ(448u, x->versions);
}

/* A tag is found by its name however it is asked: with the name's length
 * or without, for the dictionary's own names and for names defined later,
 * and never for a name that differs by a letter, its case or its length.
 * A node named with its tag's text asks the parser of a node with a copy. */
TEST_F(DictionaryTest, EveryNameFindsItsOwnTagAndNoOther) {
  std::vector<std::string> names = {
      "a", "abbr", "acronym", "address", "align", "applet", "area", "b", "base", "basefont", "bdo", "bgsound",
      "big", "blink", "blockquote", "body", "br", "button", "caption", "center", "cite", "code", "col",
      "colgroup", "comment", "dd", "del", "dfn", "dir", "div", "dl", "dt", "em", "embed", "fieldset", "font",
      "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "html", "i", "iframe",
      "ilayer", "img", "input", "ins", "isindex", "kbd", "keygen", "label", "layer", "legend", "li", "link",
      "listing", "map", "marquee", "menu", "meta", "multicol", "nobr", "noembed", "noframes", "nolayer",
      "nosave", "noscript", "object", "ol", "optgroup", "option", "p", "param", "plaintext", "pre", "q", "s",
      "samp", "script", "select", "server", "servlet", "small", "spacer", "span", "strike", "strong", "style",
      "sub", "sup", "table", "tbody", "td", "textarea", "tfoot", "th", "thead", "title", "tr", "tt", "u", "ul",
      "v:imagedata", "var", "w:wrap", "wbr", "xmp"};
  for (int i = 0; i < 300; ++i) {
    // 7919 and 1000 have no common factor, so the 300 numbers all differ and so do the names. For
    // i = 1 the number is 919, with a q and one z behind it: "x-919qz". The endings vary the
    // length and the last letter.
    std::string name = "x-" + std::to_string(i * 7919 % 1000) + (i % 3 ? "q" : "") + std::string(i % 5, 'z');
    ASSERT_NE(nullptr, i % 2 ? DefineBlockTag(name.c_str()) : DefinePreTag(name.c_str()));
    names.push_back(name);
  }
  std::set<_tagdef*> seen;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    _tagdef* tag = LookupTag(name.c_str());
    ASSERT_NE(nullptr, tag);
    // Compares the text of the names, whereas the checks on shared and copied below compare
    // addresses.
    EXPECT_EQ(name, tag->name);
    EXPECT_EQ(tag, LookupTagOfLength(name.c_str(), name.size()));
    // The insertion fails if two names lead to the same record.
    EXPECT_TRUE(seen.insert(tag).second);
    // Near misses of the name: one letter more, one less, one in front, the first in upper case,
    // the last one changed. A name ending in q gets an r, as it would otherwise stay the same.
    for (const std::string& other : {name + "x", name.substr(0, name.size() - 1), "x" + name,
                                     std::string(1, (char)ToUpper(name[0])) + name.substr(1),
                                     name.substr(0, name.size() - 1) + (name.back() == 'q' ? "r" : "q")}) {
      // A near miss can be a real name: changing the last letter of "p" gives "q".
      if (std::find(names.begin(), names.end(), other) != names.end()) continue;
      EXPECT_EQ(nullptr, LookupTag(other.c_str())) << other;
      EXPECT_EQ(nullptr, LookupTagOfLength(other.c_str(), other.size())) << other;
    }
    _node* shared = element(name.c_str());
    // Renaming makes the node point to the tag's own name text, while element gives the other node
    // a copy. FindParser has to give the same answer for both, so it cannot rely on the address
    // alone.
    RenameNode(shared, tag);
    ASSERT_EQ(tag->name, shared->name);
    _node* copied = element(name.c_str());
    ASSERT_NE(tag->name, copied->name);
    EXPECT_EQ(tag->parser, FindParser(shared));
    EXPECT_EQ(tag->parser, FindParser(copied));
    FreeNode(shared);
    FreeNode(copied);
  }
  EXPECT_EQ(nullptr, LookupTagOfLength("", 0));
  EXPECT_EQ(nullptr, LookupTag(""));
}

TEST_F(DictionaryTest, Attributes) {
  EXPECT_EQ(1, IsUrl("href"));
  EXPECT_EQ(1, IsScript("onclick"));
  EXPECT_EQ(0, IsUrl("alt"));
  EXPECT_EQ(1, attr_alt->nowrap);
  EXPECT_EQ(0, IsLiteralAttribute("foo"));
  // Adds "foo" to the attribute table, where the lookup before did not find it as a literal. The
  // new entry carries versions 448.
  DeclareLiteralAttrib("foo");
  EXPECT_EQ(1, IsLiteralAttribute("foo"));
  EXPECT_EQ(448u, LookupAttribute("foo")->versions);
}

/* An element with attributes given as name, value pairs (NULL: no value),
 * stored in source order. */
_node* tagWith(const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs) {
  _node* node = element(name);
  for (auto& a : attrs) AddAttribute(node, a.first, a.second);
  return node;
}

/* Runs what the tokenizer runs after a start tag. */
void check(_lexer* lexer, _node* node) {
  CheckUniqueAttributes(lexer, node);
  // A tag's own checker takes the place of the general check, so only one of the two is called
  // here.
  if (node->tag != nullptr && node->tag->attribute_checker != nullptr) {
    node->tag->attribute_checker(lexer, node);
  } else {
    CheckAttributes(lexer, node);
  }
}

TEST_F(DictionaryTest, ElementCheckers) {
  _node* td = tagWith("td", {{"width", "10"}});
  check(lexer, td);
  // A width on a cell rules out strict HTML 4.0: the checker takes that bit out of the versions
  // still possible.
  EXPECT_EQ(0u, lexer->versions & vers_html40_strict);
  FreeNode(td);

  // Has to be an allocated copy, because the fixture frees alt_text after the test.
  alt_text = wstrdup("image");
  _lexer* l = NewLexer(nullptr);
  _node* img = tagWith("img", {{"src", "a.gif"}});
  // The image has no alt, so the checker adds one with the configured text. It still counts one
  // warning and sets the access bit.
  img->tag->attribute_checker(l, img);
  ASSERT_NE(nullptr, GetAttrByName(img, "alt"));
  EXPECT_STREQ("image", GetAttrByName(img, "alt")->value);
  EXPECT_EQ(1, l->warning_count);
  EXPECT_EQ(1u, l->access_problems);
  FreeNode(img);
  FreeLexer(l);

  struct Case {
    const char* tag;
    std::initializer_list<std::pair<const char*, const char*>> attrs;
    int reports;
  } cases[] = {
      {"a", {{"name", "x"}, {"id", "y"}}, 1},
      {"p", {{"align", "justify"}}, 0},
      {"p", {{"align", "middle"}}, 1},
      {"img", {{"src", "a"}, {"alt", "b"}, {"align", "left"}}, 0},
      {"font", {{"face", "x"}, {"face", "y"}}, 1},
  };
  // Each case has its own lexer, so warning_count is the number of reports of that element alone.
  // A name and an id that differ count once, as do align=middle on a paragraph and a repeated
  // face.
  for (const Case& c : cases) {
    _lexer* cl = NewLexer(nullptr);
    _node* n = tagWith(c.tag, c.attrs);
    if (n->tag->attribute_checker != nullptr) {
      n->tag->attribute_checker(cl, n);
    } else {
      CheckAttributes(cl, n);
    }
    EXPECT_EQ(c.reports, cl->warning_count) << c.tag;
    FreeNode(n);
    FreeLexer(cl);
  }

  // With XML output on, an anchor that has just a name also gets an id of the same value.
  XmlOut = 1;
  _node* a = tagWith("a", {{"name", "x"}});
  a->tag->attribute_checker(lexer, a);
  ASSERT_NE(nullptr, GetAttrByName(a, "id"));
  EXPECT_STREQ("x", GetAttrByName(a, "id")->value);
  FreeNode(a);
  XmlOut = 0;
}

TEST_F(DictionaryTest, ValignAndUrls) {
  _node* img = tagWith("img", {{"valign", "texttop"}});
  // The value texttop is accepted but narrows the versions to 448 and costs one warning.
  CheckValign(lexer, img, img->attributes);
  EXPECT_EQ(448u, lexer->versions);
  EXPECT_EQ(1, lexer->warning_count);
  FreeNode(img);

  img = tagWith("img", {{"src", "a\\b.gif"}, {"alt", ""}});
  img->tag->attribute_checker(lexer, img);
  // The backslash in an image source becomes a slash. The same character in the href of an anchor
  // below is left as it is.
  EXPECT_STREQ("a/b.gif", GetAttrByName(img, "src")->value);
  FreeNode(img);
  _node* a = tagWith("a", {{"href", "a\\b.htm"}});
  a->tag->attribute_checker(lexer, a);
  EXPECT_STREQ("a\\b.htm", GetAttrByName(a, "href")->value);
  FreeNode(a);
}

TEST_F(DictionaryTest, ScriptAndLinkTypes) {
  struct Case {
    const char* tag;
    std::initializer_list<std::pair<const char*, const char*>> attrs;
    const char* type;
  } cases[] = {
      {"script", {{"language", "JavaScript1.2"}}, "text/javascript"},
      {"script", {{"language", "vbscript"}}, nullptr},
      {"script", {}, "text/javascript"},
      {"link", {{"rel", "stylesheet"}}, "text/css"},
      {"style", {}, "text/css"},
  };
  for (const Case& c : cases) {
    _node* n = tagWith(c.tag, c.attrs);
    n->tag->attribute_checker(lexer, n);
    _attval* type = GetAttrByName(n, "type");
    // A null type means that none may be added: for vbscript the checker leaves the element
    // without one, while a script with no language gets text/javascript.
    if (c.type == nullptr) {
      EXPECT_EQ(nullptr, type) << c.tag;
    } else {
      ASSERT_NE(nullptr, type) << c.tag;
      EXPECT_STREQ(c.type, type->value);
    }
    FreeNode(n);
  }
}

/* ---- Entities ---- */

using EntityTest = CleanerTest;

// An entity is passed with its ampersand and without a semicolon, and 0 means not recognised.
// Names and the x of hexadecimal numbers are case-sensitive. 1114111 is 0x10FFFF, the highest code
// accepted; the next one, the surrogate 0xD800 and a number too long for an int all give 0.
TEST_F(EntityTest, Codes) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {
      {"&nbsp", 32},   {"&#169", 169}, {"&#xA9", 169}, {"&#XA9", 0}, {"&Nbsp", 0},
      {"&#", 0},       {"&#99999999999999999999", 0},  {"&#xD800", 0}, {"&#x110000", 0},
      {"&#1114111", 0x10FFFF}, {"&euro", 8364}, {"&amp", 38},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, EntityCode(c.text)) << c.text;
  // nbsp is held under 32, the plain space, so asking for 160 finds no name.
  EXPECT_EQ(nullptr, EntityName(160));
  EXPECT_STREQ("nbsp", EntityName(32));
  EXPECT_STREQ("eacute", EntityName(233));
}

TEST_F(EntityTest, TheTableIsHtml4) {
  int rows = 0;
  // The table ends with a row whose name is null.
  for (const _entity* e = entities; e->name != nullptr; ++e) {
    ++rows;
    std::string reference = std::string("&") + e->name;
    EXPECT_EQ(e->code, EntityCode(reference.c_str())) << e->name;
    bool plain = e->code < 128;
    // A row has an lmbcs string exactly when its code is 128 or higher, so users of the table must
    // expect null for the rest.
    EXPECT_EQ(plain, e->lmbcs == nullptr) << e->name;
  }
  EXPECT_EQ(252, rows);
  // A few rows against the published list.
  EXPECT_EQ(977, EntityCode("&thetasym"));
  EXPECT_EQ(8501, EntityCode("&alefsym"));
  EXPECT_EQ(9002, EntityCode("&rang"));
  // Index 251 is the last of the 252 rows counted above.
  EXPECT_STREQ("\x14\x20\xac", entities[251].lmbcs);
}

}  // namespace
}  // namespace cleaner_dictionaries_test
}  // namespace qxcleaner
