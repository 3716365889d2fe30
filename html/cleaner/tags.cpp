/*
 * The tag dictionary: what every known element is (versions, content
 * model, content parser, attribute checker), with the run-time tags that
 * the options define.
 */
#include <cstring>

#include "html/cleaner/markweave.h"

namespace {

// Builds a hash table of element definitions from a static table and attaches those definitions to
// parsed nodes. InitTags fills the buckets through install, then points the tag_ globals at the
// finished entries, so other code can compare a node's tag by address instead of by name. FindTag
// and FindParser read the table while a document is parsed, and the Define functions add or change
// entries through the same install. The buckets own their entries and the globals only borrow
// them, so InitTags has to come before the first lookup or definition, and FreeTags after the last
// use of a tag.
struct tag_row {
  const char* name;
  // A bit mask. The tokenizer ANDs it into the lexer's versions at each known start tag outside
  // XML mode, so a document keeps only the bits its elements share: 31 & 26 & 28 leaves 24.
  unsigned versions;
  // Bit flags that install ORs into the entry, so a later row for the same name can add bits but
  // not clear them.
  unsigned model;
  content_parser parser;
  // Null means the tokenizer runs the general CheckAttributes. Otherwise it calls
  // CheckUniqueAttributes and then this function.
  tag_checker checker;
};

// Row order matters where a name occurs twice, because install lets the later row replace
// versions, parser and checker. For "button" the second row leaves versions 28 and ParseInline,
// while the model is 0x10011 | 0x10 = 0x10011. The row with the null name ends the loop in
// InitTags and must stay last.
const tag_row tags[] = {
    {"html", 31, 0x208002, ParseHTML, CheckHTML},
    {"head", 31, 0x208002, ParseHead, nullptr},
    {"title", 31, 0x4, ParseTitle, nullptr},
    {"base", 31, 0x5, parser_none, nullptr},
    {"link", 31, 0x5, parser_none, CheckLINK},
    {"meta", 31, 0x5, parser_none, nullptr},
    {"style", 30, 0x4, ParseScript, CheckSTYLE},
    {"script", 30, 0x2001C, ParseScript, CheckSCRIPT},
    {"server", 64, 0x2001C, ParseScript, nullptr},
    {"body", 31, 0x208002, ParseBody, nullptr},
    {"frameset", 16, 0x2002, ParseFrameSet, nullptr},
    {"p", 31, 0x408008, ParseInline, nullptr},
    {"h1", 31, 0x404008, ParseInline, nullptr},
    {"h2", 31, 0x404008, ParseInline, nullptr},
    {"h3", 31, 0x404008, ParseInline, nullptr},
    {"h4", 31, 0x404008, ParseInline, nullptr},
    {"h5", 31, 0x404008, ParseInline, nullptr},
    {"h6", 31, 0x404008, ParseInline, nullptr},
    {"ul", 31, 0x400008, ParseList, nullptr},
    {"ol", 31, 0x400008, ParseList, nullptr},
    {"dl", 31, 0x8, ParseDefList, nullptr},
    {"dir", 26, 0x80008, ParseList, nullptr},
    {"menu", 26, 0x80008, ParseList, nullptr},
    {"pre", 31, 0x400008, ParsePre, nullptr},
    {"listing", 31, 0x80008, ParsePre, nullptr},
    {"xmp", 31, 0x80008, ParsePre, nullptr},
    {"plaintext", 31, 0x80008, ParsePre, nullptr},
    {"address", 31, 0x8, ParseBlock, nullptr},
    {"blockquote", 31, 0x400008, ParseBlock, nullptr},
    {"form", 31, 0x8, ParseBlock, nullptr},
    {"isindex", 26, 0x9, parser_none, nullptr},
    {"fieldset", 28, 0x8, ParseBlock, nullptr},
    {"table", 30, 0x8, ParseTableTag, CheckTABLE},
    {"hr", 31, 0x9, parser_none, CheckHR},
    {"div", 30, 0x400008, ParseBlock, nullptr},
    {"multicol", 64, 0x8, ParseBlock, nullptr},
    {"nosave", 64, 0x8, ParseBlock, nullptr},
    {"layer", 64, 0x8, ParseBlock, nullptr},
    {"ilayer", 64, 0x10, ParseInline, nullptr},
    {"nolayer", 64, 0x20018, ParseBlock, nullptr},
    {"align", 64, 0x400008, ParseBlock, nullptr},
    {"center", 26, 0x400008, ParseBlock, nullptr},
    {"ins", 28, 0x20018, ParseInline, nullptr},
    {"del", 28, 0x20018, ParseInline, nullptr},
    {"li", 31, 0x48020, ParseBlock, nullptr},
    {"dt", 31, 0x48040, ParseInline, nullptr},
    {"dd", 31, 0x48040, ParseBlock, nullptr},
    {"caption", 30, 0x80, ParseInline, CheckCaption},
    {"colgroup", 28, 0x8080, ParseColGroup, nullptr},
    {"col", 28, 0x81, parser_none, nullptr},
    {"thead", 28, 0x8180, ParseRowGroup, nullptr},
    {"tfoot", 28, 0x8180, ParseRowGroup, nullptr},
    {"tbody", 28, 0x8180, ParseRowGroup, nullptr},
    {"tr", 30, 0x8080, ParseRow, nullptr},
    {"td", 30, 0x48200, ParseBlock, CheckTableCell},
    {"th", 30, 0x48200, ParseBlock, CheckTableCell},
    {"q", 28, 0x10, ParseInline, nullptr},
    {"a", 31, 0x10, ParseInline, CheckAnchor},
    {"br", 31, 0x11, parser_none, nullptr},
    {"img", 31, 0x10011, parser_none, CheckIMG},
    {"object", 28, 0x11814, ParseBlock, nullptr},
    {"applet", 26, 0x11810, ParseBlock, nullptr},
    {"servlet", 256, 0x11810, ParseBlock, nullptr},
    {"param", 30, 0x11, parser_none, nullptr},
    {"embed", 64, 0x10011, parser_none, nullptr},
    {"noembed", 64, 0x10, ParseInline, nullptr},
    {"iframe", 8, 0x10, ParseBlock, nullptr},
    {"frame", 16, 0x2001, parser_none, nullptr},
    {"noframes", 24, 0x2008, ParseNoFrames, nullptr},
    {"noscript", 28, 0x20018, ParseBlock, nullptr},
    {"b", 31, 0x10, ParseInline, nullptr},
    {"i", 31, 0x10, ParseInline, nullptr},
    {"u", 26, 0x10, ParseInline, nullptr},
    {"tt", 31, 0x10, ParseInline, nullptr},
    {"s", 26, 0x10, ParseInline, nullptr},
    {"strike", 26, 0x10, ParseInline, nullptr},
    {"big", 30, 0x10, ParseInline, nullptr},
    {"small", 30, 0x10, ParseInline, nullptr},
    {"sub", 30, 0x10, ParseInline, nullptr},
    {"sup", 30, 0x10, ParseInline, nullptr},
    {"em", 31, 0x10, ParseInline, nullptr},
    {"strong", 31, 0x10, ParseInline, nullptr},
    {"dfn", 31, 0x10, ParseInline, nullptr},
    {"code", 31, 0x10, ParseInline, nullptr},
    {"samp", 31, 0x10, ParseInline, nullptr},
    {"kbd", 31, 0x10, ParseInline, nullptr},
    {"var", 31, 0x10, ParseInline, nullptr},
    {"cite", 31, 0x10, ParseInline, nullptr},
    {"abbr", 28, 0x10, ParseInline, nullptr},
    {"acronym", 28, 0x10, ParseInline, nullptr},
    {"span", 30, 0x10, ParseInline, nullptr},
    {"blink", 448, 0x10, ParseInline, nullptr},
    {"nobr", 448, 0x10, ParseInline, nullptr},
    {"wbr", 448, 0x11, parser_none, nullptr},
    {"marquee", 128, 0x8010, ParseInline, nullptr},
    {"bgsound", 128, 0x5, parser_none, nullptr},
    {"comment", 128, 0x10, ParseInline, nullptr},
    {"spacer", 64, 0x11, parser_none, nullptr},
    {"keygen", 64, 0x11, parser_none, nullptr},
    {"nolayer", 64, 0x20018, ParseBlock, nullptr},
    {"ilayer", 64, 0x10, ParseInline, nullptr},
    {"map", 30, 0x10, ParseBlock, CheckMap},
    {"area", 31, 0x9, parser_none, CheckAREA},
    {"input", 31, 0x10011, parser_none, nullptr},
    {"button", 31, 0x10011, parser_none, nullptr},
    {"select", 31, 0x410, ParseSelect, nullptr},
    {"option", 31, 0x8400, ParseText, nullptr},
    {"optgroup", 28, 0x8400, ParseOptGroup, nullptr},
    {"textarea", 31, 0x410, ParseText, nullptr},
    {"label", 28, 0x10, ParseInline, nullptr},
    {"legend", 28, 0x10, ParseInline, nullptr},
    {"button", 28, 0x10, ParseInline, nullptr},
    {"basefont", 26, 0x11, parser_none, nullptr},
    {"font", 26, 0x10, ParseInline, nullptr},
    {"bdo", 28, 0x10, ParseInline, nullptr},
    {"v:imagedata", 31, 0x810011, parser_none, nullptr},
    {"w:wrap", 31, 0x810011, parser_none, nullptr},
    {nullptr, 0, 0, parser_none, nullptr},
};

// A prime, so the remainder in hashName depends on all of the mixed value. Buckets are computed
// only at run time, so the size can change without touching the table.
const unsigned kBuckets = 397;
// Heads of singly linked chains, joined through each entry's next. They start out null, so a
// lookup before InitTags finds nothing.
_tagdef* gBuckets[kBuckets];

/* The bucket of a name of n bytes: its length and first, middle and last
 * bytes spread the dictionary's names without a loop over them. */
unsigned hashName(const char* name, size_t n) {
  // With no bytes, p[n - 1] below would index outside the name.
  if (n == 0) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  // For "br" the steps are 2, then 2 * 31 + 98 = 160, then 160 * 31 + 114 = 5074, then 5074 * 31 +
  // 114 = 157408, and 157408 % 397 gives bucket 196. In a one-byte name all three picks are the
  // same byte.
  uint32_t h = (uint32_t)n;
  h = h * 31u + p[0];
  h = h * 31u + p[n / 2];
  h = h * 31u + p[n - 1];
  return h % kBuckets;
}

unsigned hashName(const char* name) { return hashName(name, strlen(name)); }

// Adds a definition, or updates the existing one in place, so that globals and nodes already
// pointing at the entry stay valid and see the change. Returns null when memory runs out, with the
// table as it was.
_tagdef* install(const char* name, unsigned versions, unsigned model, content_parser parser, tag_checker checker) {
  _tagdef* tag = LookupTag(name);
  if (tag == nullptr) {
    tag = static_cast<_tagdef*>(MemAlloc(sizeof(_tagdef)));
    if (tag == nullptr) return nullptr;
    // The model has to start at zero, since it is ORed into further down.
    ClearMemory(tag, sizeof *tag);
    // Each entry gets its own copy of the name, so FreeTags can free every name alike, whether it
    // came from the static table or from a caller of the Define functions.
    tag->name = wstrdup(name);
    if (tag->name == nullptr) {
      MemFree(tag);
      return nullptr;
    }
    // Linking waits until the name exists, because sameName reads the name of every entry in a
    // chain without a null check.
    unsigned h = hashName(name);
    tag->next = gBuckets[h];
    gBuckets[h] = tag;
  }
  tag->versions = versions;
  tag->parser = parser;
  tag->attribute_checker = checker;
  tag->model |= model;
  return tag;
}

}  // namespace

// One entry shared by all nodes in XML mode, whatever their names. It is in no bucket, so
// LookupTag can't return it and FreeTags frees it separately.
_tagdef* xml_tags;
// Borrowed pointers into the buckets, valid from InitTags until FreeTags. A new one also needs a
// row in the globals list of InitTags, or it stays null.
_tagdef *tag_html, *tag_head, *tag_body, *tag_frameset, *tag_frame, *tag_noframes, *tag_meta, *tag_title, *tag_base,
    *tag_hr, *tag_pre, *tag_listing, *tag_h1, *tag_h2, *tag_h3, *tag_h4, *tag_h5, *tag_h6, *tag_p, *tag_ul, *tag_ol,
    *tag_dir, *tag_li, *tag_dl, *tag_dt, *tag_dd, *tag_td, *tag_th, *tag_tr, *tag_col, *tag_br, *tag_a, *tag_link,
    *tag_button, *tag_b, *tag_i, *tag_strong, *tag_em, *tag_var, *tag_dfn, *tag_big, *tag_small, *tag_param,
    *tag_option, *tag_optgroup, *tag_img, *tag_map, *tag_area, *tag_input, *tag_nobr, *tag_wbr, *tag_font, *tag_tt,
    *tag_samp, *tag_code, *tag_kbd, *tag_spacer, *tag_layer, *tag_center, *tag_style, *tag_script, *tag_noscript,
    *tag_table, *tag_caption, *tag_form, *tag_textarea, *tag_blockquote, *tag_applet, *tag_object, *tag_div,
    *tag_span, *tag_tbody, *tag_thead, *tag_tfoot, *tag_colgroup, *tag_v_imagedata, *tag_w_wrap;

// Accepts null, which FindTag and FindParser rely on for nodes without a name. The match is by
// exact bytes; the tokenizer lowercases tag names beforehand unless XmlTags is set.
_tagdef* LookupTag(const char* name) { return name == nullptr ? nullptr : LookupTagOfLength(name, strlen(name)); }

namespace {

/* The tag's name is the name of length bytes and the NUL after them. */
bool sameName(const char* tag_name, const char* name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (tag_name[i] != name[i]) return false;
    // Both names ended before length bytes, so the loop stops here and doesn't read past the end
    // of tag_name.
    if (tag_name[i] == '\0') return true;
  }
  // Reads one byte beyond length, so name must have its NUL there. Given "br" with length 1, the
  // tag "b" is refused because its NUL is compared with "r".
  return tag_name[length] == name[length];
}

}  // namespace

_tagdef* LookupTagOfLength(const char* name, size_t length) {
  // The length must count the same bytes that strlen counted in install, or the search goes to
  // another bucket.
  for (_tagdef* t = gBuckets[hashName(name, length)]; t != nullptr; t = t->next) {
    if (sameName(t->name, name, length)) return t;
  }
  return nullptr;
}

void InitTags() {
  // Drops the chain heads without freeing the entries, so a repeated InitTags needs FreeTags
  // before it.
  for (unsigned i = 0; i < kBuckets; ++i) gBuckets[i] = nullptr;
  for (const tag_row* row = tags; row->name != nullptr; ++row)
    install(row->name, row->versions, row->model, row->parser, row->checker);
  struct {
    _tagdef** global;
    const char* name;
  } const globals[] = {
      {&tag_html, "html"}, {&tag_head, "head"}, {&tag_body, "body"}, {&tag_frameset, "frameset"},
      {&tag_frame, "frame"}, {&tag_noframes, "noframes"}, {&tag_meta, "meta"}, {&tag_title, "title"},
      {&tag_base, "base"}, {&tag_hr, "hr"}, {&tag_pre, "pre"}, {&tag_listing, "listing"}, {&tag_h1, "h1"},
      {&tag_h2, "h2"}, {&tag_h3, "h3"}, {&tag_h4, "h4"}, {&tag_h5, "h5"}, {&tag_h6, "h6"}, {&tag_p, "p"},
      {&tag_ul, "ul"}, {&tag_ol, "ol"}, {&tag_dir, "dir"}, {&tag_li, "li"}, {&tag_dl, "dl"}, {&tag_dt, "dt"},
      {&tag_dd, "dd"}, {&tag_td, "td"}, {&tag_th, "th"}, {&tag_tr, "tr"}, {&tag_col, "col"}, {&tag_br, "br"},
      {&tag_a, "a"}, {&tag_link, "link"}, {&tag_button, "button"}, {&tag_b, "b"}, {&tag_i, "i"},
      {&tag_strong, "strong"}, {&tag_em, "em"}, {&tag_var, "var"}, {&tag_dfn, "dfn"}, {&tag_big, "big"},
      {&tag_small, "small"}, {&tag_param, "param"}, {&tag_option, "option"}, {&tag_optgroup, "optgroup"},
      {&tag_img, "img"}, {&tag_map, "map"}, {&tag_area, "area"}, {&tag_input, "input"}, {&tag_nobr, "nobr"},
      {&tag_wbr, "wbr"}, {&tag_font, "font"}, {&tag_tt, "tt"}, {&tag_samp, "samp"}, {&tag_code, "code"},
      {&tag_kbd, "kbd"}, {&tag_spacer, "spacer"}, {&tag_layer, "layer"}, {&tag_center, "center"},
      {&tag_style, "style"}, {&tag_script, "script"}, {&tag_noscript, "noscript"}, {&tag_table, "table"},
      {&tag_caption, "caption"}, {&tag_form, "form"}, {&tag_textarea, "textarea"},
      {&tag_blockquote, "blockquote"}, {&tag_applet, "applet"}, {&tag_object, "object"}, {&tag_div, "div"},
      {&tag_span, "span"}, {&tag_tbody, "tbody"}, {&tag_thead, "thead"}, {&tag_tfoot, "tfoot"},
      {&tag_colgroup, "colgroup"}, {&tag_v_imagedata, "v:imagedata"}, {&tag_w_wrap, "w:wrap"},
  };
  // Runs after all rows are installed. A name whose entry could not be allocated leaves its global
  // null.
  for (const auto& g : globals) *g.global = LookupTag(g.name);
  xml_tags = static_cast<_tagdef*>(MemAlloc(sizeof(_tagdef)));
  // If this allocation fails, xml_tags stays null and FindTag returns 0 for every node in XML
  // mode.
  if (xml_tags != nullptr) {
    ClearMemory(xml_tags, sizeof *xml_tags);
    xml_tags->versions = vers_all;
    xml_tags->model = model_block;
  }
}

void FreeTags() {
  MemFree(xml_tags);
  xml_tags = nullptr;
  for (unsigned i = 0; i < kBuckets; ++i) {
    for (_tagdef* t = gBuckets[i]; t != nullptr;) {
      // The link is read before the entry that holds it is freed.
      _tagdef* next = t->next;
      MemFree(t->name);
      MemFree(t);
      t = next;
    }
    // An emptied bucket makes later lookups miss instead of walking freed entries.
    gBuckets[i] = nullptr;
  }
}

// Returns 1 when the node got a tag. On 0 node->tag keeps its former value, so the caller must
// look at the result.
int FindTag(_node* node) {
  if (XmlTags) {
    if (xml_tags == nullptr) return 0;
    node->tag = xml_tags;
    return 1;
  }
  _tagdef* tag = LookupTag(node->name);
  if (tag == nullptr) return 0;
  node->tag = tag;
  return 1;
}

// Compares the name pointers, not the text, to skip the hash lookup when node and tag share one
// string. Any other node, including one holding the shared XML tag, is looked up by name. An
// unknown or null name gives parser_none, the same answer as for a known element without a content
// parser.
content_parser FindParser(_node* node) {
  // A node named with its tag's own text has that tag: a name is defined once.
  _tagdef* tag = node->name != nullptr && node->tag != nullptr && node->name == node->tag->name
                     ? node->tag
                     : LookupTag(node->name);
  return tag != nullptr ? tag->parser : parser_none;
}

// These four need InitTags to have run, since it empties the buckets. Used on a known name, they
// replace its versions and parser, remove its checker and add model bits: DefineInlineTag("table")
// turns 0x8 into 0x140018, ParseTableTag into ParseBlock and drops CheckTABLE.
_tagdef* DefinePreTag(const char* name) { return install(name, vers_proprietary, 0x140008, ParsePre, nullptr); }
_tagdef* DefineBlockTag(const char* name) { return install(name, vers_proprietary, 0x140008, ParseBlock, nullptr); }
// Shares ParseBlock with the block and empty kinds; only the model bits tell the three apart.
_tagdef* DefineInlineTag(const char* name) { return install(name, vers_proprietary, 0x140010, ParseBlock, nullptr); }
_tagdef* DefineEmptyTag(const char* name) { return install(name, vers_proprietary, 0x140001, ParseBlock, nullptr); }
