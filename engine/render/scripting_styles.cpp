/*
 * Two services of the document head: the client-side functions (and the
 * tab style block) that tabbed tables, collapsible sections and caption
 * tables call, and the named paragraph styles loaded as style rules.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "engine/construct/colors.h"
#include "engine/render/xml_blocks.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmltablecells.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "engine/session/qxtext.h"
#include "html/import/css_rules.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

namespace {

constexpr DWORD kSectionsCSS = 0x200;       /* flag word B */
constexpr DWORD kCaptionTablesCSS = 0x1;    /* flag word E */
constexpr DWORD kPseudoJavaScript = 0x800;  /* flag word F */

/* Blocks of the scripting functions, as bits of the run's written mark. */
constexpr LONG kTabsBlock = 0x1;
constexpr LONG kSectionsBlock = 0x2;
constexpr LONG kCaptionsBlock = 0x4;

// The empty first entry puts a blank line ahead of the style element, since lines() ends each
// entry with a line feed.
const char* const kTabStyle[] = {
    "",
    "<style type=\"text/css\">",
    "ul#tabnav {",
    "font: bold 11px verdana, arial, sans-serif;",
    "list-style-type: none;",
    "padding-bottom: 24px;",
    "padding-left: 10px;",
    "border-bottom:1px solid #6c6;",
    "margin: 0;",
    "}",
    "ul#tabnav li {",
    "float: left;",
    "height: 21px;",
    "background-color: #cfc;",
    "margin: 2px 2px 0 2px;",
    "border: 1px solid #6c6;",
    "}",
    "body#tab1 li.tab1, body#tab2 li.tab2,",
    "body#tab3 li.tab3, body#tab4 li.tab4 {",
    "border-bottom: 1px solid #fff;",
    "background-color: #fff;",
    "}",
    "body#tab1 li.tab1 a, body#tab2 li.tab2 a,",
    "body#tab3 li.tab3 a, body#tab4 li.tab4 a {",
    "color: #000;",
    "}",
    "",
    "#tabnav a {",
    "float: left;",
    "display: block;",
    "color: #666;",
    "text-decoration: none;",
    "padding: 4px;",
    "}",
    "#tabnav a:hover {",
    "background: #fff;",
    "}",
    "</style>",
};

// A toggle on two ids made from the section's number: for i = 3 it shows or hides sctn3c and swaps
// the arrow inside sctnc3c. The markup of a section must carry these same ids. An element without
// an inline display value does not equal 'none', so its first call hides it.
const char* const kExpandCollapseSection[] = {
    "function expandCollapseSection(i){",
    " if (document.getElementById){",
    "  if (document.getElementById('sctn'+i+'c').style.display == 'none'){",
    "   document.getElementById('sctn'+i+'c').style.display='block';",
    "   document.getElementById('sctnc'+i+'c').innerHTML='&#x25BC;'",
    "  } else {",
    "   document.getElementById('sctn'+i+'c').style.display='none';",
    "   document.getElementById('sctnc'+i+'c').innerHTML='&#x25B6;'",
    " }}",
    "}",
};

// Writes head text to the run's buffer and remembers whether the script element is open, so that
// the blocks of one call share a single element. Whoever calls function() must call close() after
// the last block.
class ScriptWriter {
 public:
  explicit ScriptWriter(xmlproperties_info* r) : r_(r) {}
  void line(const char* text) {
    AppendXMLText(r_, text, (DWORD)strlen(text));
    AppendXMLText(r_, "\n", 1);
  }
  void lines(const char* const* texts, size_t count) {
    for (size_t i = 0; i < count; ++i) line(texts[i]);
  }
  // The format must hold exactly one %s. A finished line is cut at 4223 characters, the size of
  // the local buffer less its end.
  void colourLine(const char* format, const char* colour) {
    char text[4096 + 128];
    snprintf(text, sizeof text, format, colour);
    line(text);
  }
  void raw(const char* text) { AppendXMLText(r_, text, (DWORD)strlen(text)); }
  /* Opens the script element before the first function. */
  void function() {
    if (open_) return;
    line("");
    line("<script type=\"text/javascript\">");
    // The script body sits in an HTML comment for browsers that do not know the element; close()
    // ends it behind "//", so that JavaScript reads the closing mark as a comment.
    line("<!--");
    open_ = true;
  }
  void close() {
    // With no function written there is nothing to close, so a head that got only a style block
    // receives no empty script element.
    if (!open_) return;
    line("//-->");
    line("</script>");
    open_ = false;
  }

 private:
  xmlproperties_info* r_;
  bool open_ = false;
};

// Entries 0 and 1 are the caption rows' idle and chosen backgrounds; 2 and 3 are an idle tab's
// background and text, 4 and 5 the chosen tab's. A null or empty entry gives the fallback.
const char* colour(const xmlproperties_info* r, int which, const char* fallback) {
  return r->tab_colors[which] != nullptr && r->tab_colors[which][0] != '\0' ? r->tab_colors[which] : fallback;
}

/* The value of a header option that stands for a block's content. */
bool headerOption(const xmlproperties_info* r, const char* name, char* value) {
  // The buffer behind value must take QX_PROPERTY_VALUE_MAX characters and the end. False, also
  // when the run has no option text, makes the caller write the built-in block.
  return r->option_copy != nullptr && ExtractProperty(r->option_copy, name, value);
}

// The script resets all the tabs, then sets the chosen one: switchTab(3, 2, 1) hides ttbl2row1 to
// ttbl2row3 and gives t2link1 to t2link3 the idle colours, then shows ttbl2row1 and recolours
// t2link1. The loop covers the chosen tab too, so showing it has to come last.
void switchTab(const xmlproperties_info* r, ScriptWriter& s) {
  s.line("function switchTab(numberOfTabs, tbl, i){");
  s.line(" if (document.getElementById){");
  s.line("  for (f=1;f<numberOfTabs+1;f++){");
  s.line("   document.getElementById('ttbl'+tbl+'row'+f).style.display='none';");
  s.colourLine("   document.getElementById('t'+tbl+'link'+f).style.background='%s';", colour(r, 2, "#e0e0e0"));
  s.colourLine("   document.getElementById('t'+tbl+'link'+f).style.color='%s';", colour(r, 3, "#0e0e0e"));
  s.line("  }");
  s.line("  document.getElementById('ttbl'+tbl+'row'+i).style.display='block';");
  s.colourLine("  document.getElementById('t'+tbl+'link'+i).style.background='%s';", colour(r, 4, "#f7f7f7"));
  s.colourLine("  document.getElementById('t'+tbl+'link'+i).style.color='%s';", colour(r, 5, "#000000"));
  s.line(" }");
  s.line("}");
}

// Works as switchTab does, but the colour goes on the content row itself (ctbl, table, row,
// number), as there is no separate link to mark.
void switchCaption(const xmlproperties_info* r, ScriptWriter& s) {
  s.line("function switchCaption(numberOfCaptions, tbl, i){");
  s.line(" if (document.getElementById){");
  s.line("  for (f=1;f<numberOfCaptions+1;f++){");
  s.line("   document.getElementById('ctbl'+tbl+'row'+f).style.display='none';");
  s.colourLine("   document.getElementById('ctbl'+tbl+'row'+f).style.background='%s';", colour(r, 0, "#c0c0c0"));
  s.line("  }");
  s.line("  document.getElementById('ctbl'+tbl+'row'+i).style.display='block';");
  s.colourLine("  document.getElementById('ctbl'+tbl+'row'+i).style.background='%s';", colour(r, 1, "#f0f0f0"));
  s.line(" }");
  s.line("}");
}

/* ---- named styles ---- */

bool validElement(const char* text) {
  // Empty passes because a style may name a class alone; addNamedStyle refuses the case where both
  // parts are empty.
  if (text[0] == '\0') return true;
  // A letter first, then letters and digits: "h2" passes, "2h" and "my-tag" do not.
  if (!isalpha((unsigned char)text[0])) return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (!isalnum((unsigned char)*p)) return false;
  return true;
}

/* A class name is text: a letter of any script is kept (CSS takes every
 * character beyond ASCII in a class); only an ASCII character that would end
 * the selector or the attribute refuses it, found by whole character (a
 * trail byte may equal one). */
bool validClass(const char* text) {
  const size_t length = strlen(text);
  for (size_t at = 0; at < length;) {
    const size_t n = qxtext::CharBytes(text + at, length - at);
    const unsigned char c = (unsigned char)text[at];
    if (n == 1 && (c < 0x20 || c == 0x7F || strchr(" \"'<>&", c) != nullptr)) return false;
    at += n;
  }
  return true;
}

// Compares the stored paragraph id, not the mapped one that FindXMLNamedStyle looks for.
bool hasNamedStyle(const _CSSSRuleHeader* rules, WORD pabId) {
  if (rules == nullptr) return false;
  for (const _CSSRules* rule = rules->others; rule != nullptr; rule = rule->next)
    if (rule->named_style && rule->pabid == pabId) return true;
  return false;
}

/* Drops the named-style rules a previous run left in the rule set. */
void dropNamedStyles(_CSSSRuleHeader* rules) {
  if (rules == nullptr) return;
  // Holds the address of the link that leads to the rule, so the head and a middle rule are
  // unlinked alike. After a removal it stays put, because the link already leads to the next rule:
  // from named, plain, named only the plain one remains and the count falls by two.
  _CSSRules** at = &rules->others;
  while (*at != nullptr) {
    if ((*at)->named_style) {
      _CSSRules* dropped = *at;
      *at = dropped->next;
      delete dropped;
      --rules->count;
    } else {
      at = &(*at)->next;
    }
  }
}

/* One named style as a rule; false when its name makes no safe selector. */
bool addNamedStyle(xmlproperties_info* r, const record_storage* n) {
  // Guards the unsigned subtraction: a record shorter than the name's offset gives no room instead
  // of a huge one.
  const DWORD nameRoom = n->length > CDSTYLENAME_NAME ? n->length - CDSTYLENAME_NAME : 0;
  const DWORD fieldRoom = CDSTYLENAME_SIZE - 2 - CDSTYLENAME_NAME;  // the 36-byte name field
  const DWORD room = nameRoom < fieldRoom ? nameRoom : fieldRoom;
  const char* stored = n->data + CDSTYLENAME_NAME;
  const size_t length = strnlen(stored, room);
  // Also refuses a record with no room, where both are 0. What passes is at most 35 characters, so
  // it fits name with its end.
  if (length == room) return false;  // no end within the record
  char name[40];
  memcpy(name, stored, length);
  name[length] = '\0';
  if (name[0] == '[' || name[0] == '\0') return false;
  char* element = name;
  const char* className = "";
  // Split in place: "h2.note" gives element "h2" and class "note", ".note" a class alone, and "h2"
  // an element alone.
  const size_t dot = qxtext::FindAscii(std::string_view(name, length), '.');
  if (dot != std::string_view::npos) {
    name[dot] = '\0';
    className = name + dot + 1;
  }
  if (!validElement(element) || !validClass(className) || (element[0] == '\0' && className[0] == '\0'))
    return false;
  const WORD pabId = xmlblocks::u16(n, CDSTYLENAME_PABID);
  // The first style for an id wins. This also keeps a later call that meets the same records from
  // adding them twice.
  if (hasNamedStyle(r->style_rules, pabId)) return false;
  auto* rule = new (std::nothrow) _CSSRules;
  if (rule == nullptr) return false;
  rule->AddSelector(element, className, 0);
  rule->pabid = pabId;
  rule->named_style = 1;
  // The font is read only when its flag is set and all four of its bytes lie within the record.
  if ((xmlblocks::u16(n, CDSTYLENAME_FLAGS) & 0x1) && n->length >= CDSTYLENAME_FONTID + 4) {
    rule->fontid = qxbytes::getU32(n->data, CDSTYLENAME_FONTID);
    // Bits 16 to 23: a font id of 0x0A030401 gives index 3. An index above 239 takes colour 0 and
    // is never looked up in the table.
    const BYTE index = (BYTE)(rule->fontid >> 16);  // the FONTID's colour byte
    rule->rgbcolor = index <= 239 ? RGB_TABLE[index] : 0;
  }
  if (r->style_rules == nullptr) r->style_rules = new (std::nothrow) _CSSSRuleHeader;
  if (r->style_rules == nullptr) {
    // No rule set has taken the rule yet, so it is freed here.
    delete rule;
    return false;
  }
  r->style_rules->AddRuleToOther(rule);
  return true;
}

}  // namespace

// A block is written when the document has its mark, the option flag is set and its bit in
// scripting_written is still clear. The bit is set before the text, so a later call on the same
// record does not write the block again.
void AddScriptingFunctions(xmlproperties_info* r, int) {
  if (r == nullptr || r->buffer == nullptr) return;
  r->write_position = r->buffer + MeasureXMLText(r);
  ScriptWriter s(r);
  // Leaves out the built-in functions; the tab style block is still written.
  const bool pseudo = (r->flags_f & kPseudoJavaScript) != 0;
  char value[QX_PROPERTY_VALUE_MAX + 1];

  if (r->document_marks[0] && (r->flags_b & XMLB_TABBED_TABLES_CSS) && !(r->scripting_written & kTabsBlock)) {
    r->scripting_written |= kTabsBlock;
    // The option's value replaces the whole block, style and function both.
    if (headerOption(r, "TabbedCSSHeader=", value)) {
      s.raw(value);
    } else {
      s.lines(kTabStyle, sizeof kTabStyle / sizeof kTabStyle[0]);
      if (!pseudo) {
        s.function();
        switchTab(r, s);
      }
    }
  }
  if (r->document_marks[2] && (r->flags_b & kSectionsCSS) && !(r->scripting_written & kSectionsBlock)) {
    r->scripting_written |= kSectionsBlock;
    if (headerOption(r, "SectionCSSHeader=", value)) {
      s.raw(value);
    } else if (!pseudo) {
      s.function();
      s.lines(kExpandCollapseSection, sizeof kExpandCollapseSection / sizeof kExpandCollapseSection[0]);
    }
  }
  if (r->document_marks[1] && (r->flags_e & kCaptionTablesCSS) && !(r->scripting_written & kCaptionsBlock)) {
    r->scripting_written |= kCaptionsBlock;
    if (headerOption(r, "CaptionCSSHeader=", value)) {
      s.raw(value);
    } else if (!pseudo) {
      s.function();
      switchCaption(r, s);
    }
  }
  s.close();
}

// Called at the start of a level-0 walk when the restore flag is set. It reads through its own
// cursor, so current_record stays where the walk is to begin.
STATUS PreLoadCSSFromXMLStream(xmlproperties_info* r) {
  if (r == nullptr) return NOERROR;
  if (!r->named_styles_loaded) {
    // Rules of an earlier document would match this one's paragraph ids.
    dropNamedStyles(r->style_rules);
    // Set once, so that further calls for the same run add to the rules instead of dropping those
    // already loaded.
    r->named_styles_loaded = 1;
  }
  for (record_storage* n = r->current_record; n != nullptr; n = xmlblocks::next(n)) {
    if (n->signature != SIG_CDSTYLENAME || n->data == nullptr || n->length < CDSTYLENAME_NAME + 1) continue;
    // A refused style is just skipped; its paragraphs find no named style.
    addNamedStyle(r, n);
  }
  return NOERROR;
}

// Clears the last answer first, so a paragraph without a named style does not keep the one before
// it. The stream walker reads these fields to tell whether the style's element is open.
bool FindXMLNamedStyle(xmlproperties_info* r, WORD mappedId) {
  r->named_style_element[0] = '\0';
  r->named_style_class[0] = '\0';
  r->named_style_current = 0;
  if (r->style_rules == nullptr) return false;
  for (const _CSSRules* rule = r->style_rules->others; rule != nullptr; rule = rule->next) {
    // The rule keeps its stored id and is mapped here for the comparison. When several ids map to
    // the same one, the first rule in the list answers.
    if (!rule->named_style || ConvertPABIDToMapping(r, rule->pabid) != mappedId) continue;
    const char* element = CSSRuleElement(rule);
    const char* className = CSSRuleClass(rule);
    snprintf(r->named_style_element, sizeof r->named_style_element, "%s", element != nullptr ? element : "");
    snprintf(r->named_style_class, sizeof r->named_style_class, "%s", className != nullptr ? className : "");
    r->named_style_current = 1;
    return true;
  }
  return false;
}
