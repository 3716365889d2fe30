/*
 * Sections and horizontal rules: the header and content divisions of a
 * collapsible section (CDBAR), met by the hotspot renderer inside a section
 * hotspot or by the stream walker directly, each with markup of its own;
 * the closing of a section at its end record; the plain layout that
 * QuillonexSections=No asks for; and CDHORIZONTALRULE.
 *
 * A section's two divisions are not on the closing-tag stack: the section
 * end appends "</div></div>" once it has closed what was opened inside the
 * section, and only that (the stack size at the content division's start
 * bounds it, so an enclosing layer or list is never closed from inside).
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>

#include "engine/construct/colors.h"
#include "engine/render/xml_blocks.h"
#include "engine/render/xmlhotspot.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/debug_level.h"
#include "engine/session/property_strings.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::getU8;

namespace {

/* CDBAR flags. */
const DWORD kExpanded = 0x2;
// Works with kExpanded and kCollapseWhenRead in commonValues. The collapse bit wins over the other
// two for the starting state. A bar with kExpanded alone starts open but still gets the id letter
// c, since the letter looks at this bit and the collapse bit.
const DWORD kExpandWhenRead = 0x10;
const DWORD kCollapseWhenRead = 0x100;
const DWORD kTitleFormula = 0x2000;
const DWORD kHideTitle = 0x4000;
/* Options: QuillonexSections= (E), SectionsInCSS= (B), ExpandAll=,
 * pseudo JavaScript and SuppressSectionLines= (F), UsePTags= (D),
 * RelativePtSize= (E). */
const DWORD kQuillonexSections = 0x20;
const DWORD kSectionsInCSS = 0x200;
const DWORD kExpandAll = 0x1000;
const DWORD kPseudoJavaScript = 0x800;
// Affects style 1 alone, in its walker header and in both content style tables; the borders of
// other styles stay.
const DWORD kSuppressSectionLines = 0x2;
const DWORD kUsePTags = 0x100;
const DWORD kRelativeSize = 0x400;
// The same value as kExpandAll, but tested in flags_e instead of flags_f. It counts only together
// with kRelativeSize, see mailFontSize. Check which flags word a bit belongs to before reusing a
// constant.
const DWORD kPercentSize = 0x1000;

const char kDown[] = "&#x25BC;";
const char kRight[] = "&#x25B6;";

/* Which Part of the renderer meets the bar: the walker has markup of its
 * own for some styles. */
enum class barCaller { walker, hotspot };

/* The values every section bar works out first. */
struct barvalues {
  record_storage* bar = nullptr;
  DWORD flags = 0;
  // The raw bytes go to the font calculation and give the colour index when no colour record
  // follows the bar; fontId holds the same bytes as one number for the header's class name.
  BYTE font[4] = {};
  DWORD fontId = 0;
  WORD style = 0;
  bool dataFlags = false;  /* a section CDDATAFLAGS set the style */
  // Stays true unless kSectionsInCSS is set, so without that option no content is hidden and the
  // mark is the expanded one.
  bool expanded = true;
  char letter = 'e';
  // Shared by the ids of the section, header, twisty and content divisions of one bar, which is
  // how they are matched up.
  int number = 1;
  // Points into the bar's record and is not owned here; rawLength, not a terminator, bounds it.
  const char* rawTitle = nullptr; /* the title's bytes in the record */
  WORD rawLength = 0;
  std::string title;  /* rendered */
  std::string colour; /* C */
  // Chooses the form of the header's class name and nothing else; the colour text uses the
  // record's bytes whether or not this is set.
  bool rgbColour = false;
  BYTE red = 0, green = 0, blue = 0;
};

const char* nbspText(const xmlproperties_info* r) { return r->nbsp != nullptr ? r->nbsp : "&nbsp;"; }

STATUS add(xmlproperties_info* r, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats on the stack first and goes to the heap when the result and its terminator do not fit:
// 511 characters still use the small buffer, 512 do not. Text from a record or an option has to be
// passed as an argument to a "%s", not as the format, because a percent sign in it would be read
// as a conversion.
STATUS add(xmlproperties_info* r, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return NOERROR;
  if ((size_t)n < sizeof small) return AppendXMLText(r, small, (DWORD)n);
  std::string big((size_t)n + 1, '\0');
  // The first vsnprintf has used up the argument list, so it must be started again before the
  // second pass.
  va_start(args, format);
  vsnprintf(&big[0], big.size(), format, args);
  va_end(args);
  return AppendXMLText(r, big.data(), (DWORD)n);
}

// Writes text as it stands, with no format pass, so percent signs in titles and colours come out
// unchanged.
STATUS addText(xmlproperties_info* r, const std::string& text) {
  return text.empty() ? NOERROR : AppendXMLText(r, text.data(), (DWORD)text.size());
}

record_storage* nextRecord(record_storage* n) { return xmlblocks::next(n); }

/* The CDCOLOR that is the record after the bar, whole. */
record_storage* colourAfter(record_storage* bar) {
  // Looks at the one record directly after the bar; the size check is what lets commonValues read
  // the colour bytes without checking again.
  record_storage* n = nextRecord(bar);
  return n != nullptr && n->signature == SIG_CDCOLOR && n->data != nullptr && n->length >= CDCOLOR_SIZE ? n
                                                                                                     : nullptr;
}

/* The section style of a CDDATAFLAGS for sections as the next record or
 * the one after it: 7 to 10; 0 when there is none. */
WORD dataFlagsStyle(record_storage* bar) {
  record_storage* n = nextRecord(bar);
  // A record that does not fit is passed over rather than ending the search, so a colour record
  // between the bar and its data flags does no harm. The length check covers the four flag bytes
  // read below.
  for (int i = 0; i < 2 && n != nullptr; ++i, n = nextRecord(n)) {
    if (n->signature != SIG_CDDATAFLAGS || n->data == nullptr || n->length < CDDATAFLAGS_FLAGS + 4) continue;
    if (getU16(n->data, CDDATAFLAGS_ELEMTYPE) != CDDATAFLAGS_ELEMTYPE_SECTION) continue;
    // The low three bits pick the style: 0 gives 7, 1 gives 8, 2 gives 9, and 3 to 7 all give 10.
    // As no result is 0, the caller can take 0 to mean that no such record was found.
    const DWORD v = getU32(n->data, CDDATAFLAGS_FLAGS) & 0x7;
    return v == 0 ? 7 : v == 1 ? 8 : v == 2 ? 9 : 10;
  }
  return 0;
}

/* Common values: state, id letter, title bytes, colour and style. */
barvalues commonValues(xmlproperties_info* r, record_storage* bar) {
  barvalues v;
  v.bar = bar;
  // Brings the write position to the end of the text present now, before anything is appended for
  // the bar.
  r->write_position = r->buffer + MeasureXMLText(r);
  // A record too short for the fixed part keeps the defaults: flags 0, hence style 0, and a zero
  // font id.
  if (bar->data != nullptr && bar->length >= CDBAR_SIZE) {
    v.flags = getU32(bar->data, CDBAR_FLAGS);
    memcpy(v.font, bar->data + CDBAR_FONTID, 4);
    v.fontId = getU32(bar->data, CDBAR_FONTID);
  }
  // The style sits in bits 28 to 30, so 0x30000000 gives style 3. This field reaches 7 at most;
  // styles 8 to 10 come from dataFlagsStyle below.
  v.style = (WORD)((v.flags >> 28) & 0x7);
  // A section starts closed when scripts can open it again (kSectionsInCSS), ExpandAll is off, and
  // the bar either asks to collapse or has neither of the two expand bits.
  if ((r->flags_b & kSectionsInCSS) && !(r->flags_f & kExpandAll) &&
      ((v.flags & kCollapseWhenRead) || !(v.flags & (kExpanded | kExpandWhenRead))))
    v.expanded = false;
  // Becomes part of the twisty's id. It follows the bar's own flags and not v.expanded, so
  // ExpandAll does not change it.
  v.letter = (v.flags & kCollapseWhenRead) || !(v.flags & kExpandWhenRead) ? 'c' : 'e';
  // A title shorter than its offset is no title: the record is read only
  // within its length.
  const DWORD offset = (v.flags & CDBAR_FLAG_COLORWORD) ? CDBAR_TITLE : CDBAR_PLAIN_TITLE;
  if (bar->data != nullptr && bar->length > offset) {
    // At least 1 here, because the length is greater than the offset. One trailing zero byte is
    // dropped, so a title that is just a terminator ends with length 0 and renderTitle skips it.
    DWORD n = bar->length - offset;
    if (getU8(bar->data, bar->length - 1) == 0) --n;
    // rawLength is a WORD; without this limit a longer title would wrap round to a short one.
    if (n > 0xFFFF) n = 0xFFFF;
    v.rawTitle = bar->data + offset;
    v.rawLength = (WORD)n;
  }
  record_storage* colour = colourAfter(bar);
  if (colour != nullptr) {
    v.red = getU8(colour->data, CDCOLOR_VALUE + COLOR_VALUE_RED);
    v.green = getU8(colour->data, CDCOLOR_VALUE + COLOR_VALUE_GREEN);
    v.blue = getU8(colour->data, CDCOLOR_VALUE + COLOR_VALUE_BLUE);
    v.rgbColour = (getU16(colour->data, CDCOLOR_VALUE + COLOR_VALUE_FLAGS) & COLOR_VALUE_FLAG_RGB) != 0;
    char text[16];
    // Two hex digits for each part: red 255, green 128, blue 0 gives #ff8000.
    snprintf(text, sizeof text, "#%02x%02x%02x", v.red, v.green, v.blue);
    v.colour = text;
  } else {
    // With no colour record the font's colour index gives the text. Red, green and blue stay 0 and
    // rgbColour false, so headerDivision writes its 000000 class.
    char text[COLOR_STRING_ROOM] = "";
    CalculateColorString(v.font[FONTID_COLOR], text, COLOR_FORM_CSS);
    v.colour = text;
  }
  // Comes after the style bits were read because it overrides them.
  const WORD extended = dataFlagsStyle(bar);
  if (extended != 0) {
    v.style = extended;
    v.dataFlags = true;
  }
  // The counter itself is raised at the end of the layout functions, so until then this number
  // belongs to the bar being rendered.
  v.number = r->section_counter + 1;
  return v;
}

/* The title escaped (or the formula's result), through the session's
 * first message text; a title longer than that text is cut between whole
 * characters or escapes. */
void renderTitle(xmlproperties_info* r, barvalues& v, bool formula) {
  if (v.rawTitle == nullptr || v.rawLength == 0) return;
  // The scratch text belongs to the session and is shared, so it is emptied before use, copied
  // into v.title and emptied again; nothing may keep a pointer into it.
  char* scratch = r->session->message1;
  scratch[0] = '\0';
  // The formula argument decides whether the bytes are worked out as a formula or copied as text.
  // plainLayout passes false whatever the bar's flags say.
  CopyTranslatedTextToBuffer(r, v.rawTitle, v.rawLength, nullptr, scratch, 0, 0, formula ? 1 : 0, 0, 0);
  v.title.assign(scratch, strnlen(scratch, sizeof r->session->message1));
  scratch[0] = '\0';
}

/* ---- the section division ---- */

bool startsWith(const char* p, const char* end, const char* word) {
  // Compares without regard to case, and checks the room left first so that it does not read past
  // end. This is a prefix test: "</p" also matches longer tag names that begin that way.
  const size_t n = strlen(word);
  return (size_t)(end - p) >= n && strncasecmp(p, word, n) == 0;
}

/* Whether [from, to) holds nothing but tags, blanks and the non-breaking-
 * space text, its tags balanced except for one closing tag of name at its
 * end (the paragraph's own, popped before). */
bool onlyEmptyContentClosedBy(const xmlproperties_info* r, const char* from, const char* to, const char* name) {
  // Walks the region once, counting open tags. For a span, a non-breaking space, the span's end
  // and then the paragraph's end, depth goes 1, 1, 0, and the last tag, met at depth 0 right at
  // the end of the region, sets closedLast. The answer is then true.
  const char* nbsp = nbspText(r);
  const size_t nbspLength = strlen(nbsp);
  int depth = 0;
  bool closedLast = false;
  for (const char* p = from; p < to;) {
    // Reset for each item, so the flag holds at the end only if the last thing read was the
    // paragraph's own closing tag.
    closedLast = false;
    if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
      ++p;
      continue;
    }
    if ((size_t)(to - p) >= nbspLength && memcmp(p, nbsp, nbspLength) == 0) {
      p += nbspLength;
      continue;
    }
    // Any visible character means the paragraph has content and must not be turned into a section.
    if (*p != '<') return false;
    const char* close = static_cast<const char*>(memchr(p, '>', (size_t)(to - p)));
    if (close == nullptr) return false;
    if (p[1] == '/') {
      if (depth == 0) {
        // Only the paragraph's own end may close what the region did not open.
        if (!startsWith(p, to, name) || close + 1 != to) return false;
        closedLast = true;
      } else {
        --depth;
      }
    } else if (close[-1] != '/' && !startsWith(p, to, "<br") && !startsWith(p, to, "<img") &&
               !startsWith(p, to, "<hr") && !startsWith(p, to, "<wbr")) {
      // Self-closing tags and the four named elements have no closing tag, so counting them would
      // leave depth above 0 for good.
      ++depth;
    }
    p = close + 1;
  }
  // If a tag inside was left open, the paragraph's closing tag is used up lowering depth to 0,
  // closedLast stays false and the region is refused.
  return closedLast && depth == 0;
}

/* Turns the opening tag of the current paragraph into the section
 * division when nothing but empty markup follows it; true when done. */
bool convertParagraphTag(xmlproperties_info* r, const barvalues& v, bool pTags) {
  // Relies on sectionDivision having popped the paragraph just before, so that its closing tag
  // stands at the end of the buffer. The scan runs backwards from there to the opening tag; on
  // false the buffer is unchanged.
  const char* const start = r->buffer;
  const char* const end = r->buffer + MeasureXMLText(r);
  // The blank after the p keeps longer names such as pre from matching, and means a paragraph tag
  // without attributes is not converted.
  const char* opening = pTags ? "<p " : "<div";
  const char* closing = pTags ? "</p" : "</div";
  const char* p = end;
  while (p > start) {
    --p;
    if (*p != '<') continue;
    // Spans and the paragraph's closing tag may lie between the end and the opening tag. Any other
    // tag stops the scan with false on the next line.
    if (startsWith(p, end, "<span") || startsWith(p, end, "</span") || startsWith(p, end, closing)) continue;
    if (!startsWith(p, end, opening)) return false;
    const char* gt = static_cast<const char*>(memchr(p, '>', (size_t)(end - p)));
    if (gt == nullptr || !onlyEmptyContentClosedBy(r, gt + 1, end, closing)) return false;
    char text[96];
    if (pTags) {
      snprintf(text, sizeof text, "<div class='RTSection%u' id='sctn%d'>", (unsigned)v.style, v.number);
      // Cut at the start of the tag, so the paragraph's opening tag goes together with its
      // attributes and a whole division tag takes its place.
      XMLHotspotCutText(r, (DWORD)(p - start));
    } else {
      // A division that has a class already stays the paragraph's.
      const char* cls = p;
      bool hasClass = false;
      for (; cls + 6 <= gt; ++cls)
        if (strncasecmp(cls, "class=", 6) == 0) hasClass = true;
      if (hasClass) return false;
      // Starts with a blank because it continues a tag cut just before its closing bracket. The
      // division keeps its attributes: one with align='right' becomes align='right'
      // class='RTSection3' id='sctn2' for style 3 and number 2.
      snprintf(text, sizeof text, " class='RTSection%u' id='sctn%d'>", (unsigned)v.style, v.number);
      // The cut also drops the closing tag written by the pop, so the division is open again, now
      // as the section's and without an entry on the stack.
      XMLHotspotCutText(r, (DWORD)(gt - start));
    }
    AppendXMLText(r, text, (DWORD)strlen(text));
    return true;
  }
  return false;
}

STATUS sectionDivision(xmlproperties_info* r, const barvalues& v, barCaller caller, WORD endSignature) {
  const bool pTags = (r->flags_d & kUsePTags) != 0;
  // A link open around the bar is closed first, since block divisions are about to be written; the
  // break then sets the section off from what the link held.
  if (caller == barCaller::hotspot && endSignature == SIG_CDV4HOTSPOTBEGIN && TagOnXMLStack(r, 0, "</a>", 0)) {
    PopXMLStack(r, 0, "</a>", 1, 1, 0, 0, 0);
    STATUS st = r->markup_mode == XML_MODE_HTML ? AppendXMLText(r, "<br>", 4) : AppendXMLText(r, "<br />", 6);
    if (st != NOERROR) return st;
  }
  // Must come before convertParagraphTag, which looks for the closing tag this writes. The tag
  // popped depends on UsePTags, and the same pTags value has to be passed on so that both look for
  // the same element.
  PopXMLStack(r, 0, pTags ? "</p>" : "</div>", 1, 1, 0, 0, 0);
  r->write_position = r->buffer + MeasureXMLText(r);
  if (convertParagraphTag(r, v, pTags)) return NOERROR;
  // Reached when the paragraph had content, a class or another shape: it stays closed and a fresh
  // division is opened.
  return add(r, "<div class='RTSection%u' id='sctn%d'>", (unsigned)v.style, v.number);
}

/* ---- the header ---- */

STATUS headerDivision(xmlproperties_info* r, const barvalues& v) {
  // Leaves the tag unfinished on purpose. The header body that runs next adds its style, if it has
  // one, and the closing bracket, so nothing else may be written between the two calls.
  STATUS st = add(r, "<div id='sctn%dh' ", v.number);
  // The script's class has already opened the class attribute, so the colour class joins it after
  // a blank; opening class again would put the attribute into the tag twice.
  bool pseudoClass = false;
  if (st == NOERROR && (r->flags_b & kSectionsInCSS)) {
    if (r->flags_f & kPseudoJavaScript) {
      st = add(r, "class='expandCollapseSection_%d ", v.number);
      pseudoClass = true;
    } else {
      st = add(r, "onClick=\"expandCollapseSection(%d)\" ", v.number);
    }
  }
  if (st == NOERROR && !pseudoClass) st = add(r, "class='");
  if (st != NOERROR) return st;
  if (v.rgbColour)
    return add(r, "sctnh-%02x%02x%02x%lu' ", v.red, v.green, v.blue, (unsigned long)v.fontId);
  // The font id follows the six colour digits directly: font id 10 gives sctnh-00000010. Here no
  // blank follows the quote, so header bodies that add a style start with one.
  return add(r, "sctnh-000000%lu'", (unsigned long)v.fontId);
}

/* "</span>" closed when it is open above every stop. */
void popTitleSpan(xmlproperties_info* r, std::initializer_list<const char*> stops) {
  // Called after title text, to end a span before the cell or division round it is closed. The
  // header's own tags are appended without being pushed, so a stop found on the stack belongs to
  // the markup outside, and a span beyond it is left open.
  for (const xmlstack_info* e = r->stack1; e != nullptr; e = e->next) {
    if (strcmp(e->tag, "</span>") == 0) {
      PopXMLStack(r, 0, "</span>", 1, 1, 0, 0, 0);
      return;
    }
    for (const char* stop : stops)
      if (strcmp(e->tag, stop) == 0) return;
  }
}

STATUS fontMarkup(xmlproperties_info* r, const barvalues& v) {
  return CalculateXMLFontString(v.font, nullptr, nullptr, r, 0, 0, 0, 0, 0);
}

// A gradient from white to white would not show, so style 7 fades to black when this is true and
// to white otherwise.
bool containsWhite(const std::string& colour) { return strcasestr(colour.c_str(), "ffffff") != nullptr; }

const char* direction(const xmlproperties_info* r) { return r->paragraph_rtl ? "to left" : "to right"; }

/* The twisty of the hotspot's header and of the walker's mail header. */
STATUS twisty(xmlproperties_info* r, const barvalues& v, bool hideWhenExpanded) {
  // A bar with a hidden title shows a blank in place of the down mark while expanded; the
  // collapsed mark stays visible so that the section can still be opened.
  const char* expandedMark = hideWhenExpanded && (v.flags & kHideTitle) ? nbspText(r) : kDown;
  // The id puts the letter before the number: letter e and number 3 give sctne3c, which keeps it
  // apart from the content division's sctn3c.
  if (r->flags_b & kSectionsInCSS)
    return add(r, "<span style=\"color:%s;\" id=\"sctn%c%dc\">%s</span>", v.colour.c_str(), v.letter, v.number,
               v.expanded ? expandedMark : kRight);
  return add(r, "<span style=\"color:%s;\">%s</span>", v.colour.c_str(), expandedMark);
}

/* Styles 8 and 9: the title in a tab of a narrow table. */
STATUS tabHeader(xmlproperties_info* r, const barvalues& v, std::initializer_list<const char*> stops) {
  // These styles put nothing on the header division itself, so its tag is finished at once and the
  // look comes from the table.
  STATUS st = AppendXMLText(r, ">", 1);
  if (st != NOERROR) return st;
  // Unlike fontMarkup, this call is used for the style text it leaves in message3. That text is
  // copied and the shared field cleared before anything else can use it.
  CalculateXMLFontString(v.font, nullptr, nullptr, r, 1, 0, r->paragraph_rtl ? 1 : 0, 0, 1);
  const std::string style(r->session->message3, strnlen(r->session->message3, sizeof r->session->message3));
  r->session->message3[0] = '\0';
  // The record holds the formula's code and not its result, so a formula title is measured by its
  // rendered text; other titles count their bytes in the record.
  size_t width = (v.flags & kTitleFormula) ? v.title.size() + 1 : v.rawLength;
  if (width < 16) width = 16;
  const char* c = v.colour.c_str();
  st = add(r, "<table class='RTSection%u' cellspacing='0' cellpadding='0' style=\"border:none;padding:0;"
              "border-spacing:0;width:40%%;",
           (unsigned)v.style);
  if (st == NOERROR && r->paragraph_rtl) st = add(r, "direction: rtl;text-align: right;");
  if (st == NOERROR) st = add(r, "\">");
  if (st == NOERROR)
    st = add(r, "<tr><td bgcolor='%s' style='%sborder: none; background-color:%s;'>&#x25BC;", c, style.c_str(), c);
  if (st == NOERROR) st = addText(r, v.title);
  if (st != NOERROR) return st;
  popTitleSpan(r, stops);
  st = add(r, "</td>");
  if (st != NOERROR) return st;
  // The wide transparent side border against the thick coloured bottom one draws the slanted edge
  // of the tab. Its height grows by 1.5em for each 60 characters, by whole division: a width of
  // 130 gives (2 + 1) * 1.5, or 4.5em.
  if (v.style == 9)
    return add(r, "<td style=\"%swidth:10%%; border-bottom: %2.1fem solid %s;border-%s: 30px solid transparent;\">"
                  "</td></tr></table></div>",
               style.c_str(), (double)(width / 60 + 1) * 1.5, c, r->paragraph_rtl ? "left" : "right");
  // One "</td>" only: the tab's cell is closed above.
  return add(r, "</tr></table></div>");
}

/* The three parts of a mail-header title: before the first "---", between
 * it and the next, after that. */
struct mailparts {
  std::string one, two, three;
  bool hasTwo = false, hasThree = false;
};

// "A---B---C" gives A, B and C; "A---B" leaves three empty and hasThree false. The flags tell an
// empty part from a missing one: "A---" has an empty second part with hasTwo true. Separators
// after the second stay in the third part.
mailparts splitMailTitle(const std::string& title) {
  mailparts m;
  const size_t first = title.find("---");
  if (first == std::string::npos) {
    m.one = title;
    return m;
  }
  m.one = title.substr(0, first);
  m.hasTwo = true;
  const std::string rest = title.substr(first + 3);
  const size_t second = rest.find("---");
  if (second == std::string::npos) {
    m.two = rest;
    return m;
  }
  m.two = rest.substr(0, second);
  m.three = rest.substr(second + 3);
  m.hasThree = true;
  return m;
}

const char* mailFontSize(const xmlproperties_info* r) {
  // The percent option has no effect without the relative one. The result goes through a "%s", so
  // its percent sign is safe from the format.
  if ((r->flags_e & kRelativeSize) && (r->flags_e & kPercentSize)) return "100%";
  if (r->flags_e & kRelativeSize) return "1em";
  return "10pt";
}

/* What the walker's and the hotspot renderer's style 10 differ in: which
 * titles are split, which split marks a mail header section, the line
 * break after the twisty and the border styles of the table and its first
 * two cells (each "$" is the bar's colour). */
struct mailheaderlook {
  bool splitAlways;
  // When true, a title like "A---B" is enough to set mail_header_section; when false, it takes a
  // third part.
  bool sectionWithTwoParts;
  // Handed to AddBRElement as it is.
  int breakKind;
  // Opens the table and leaves its first cell, the twisty's, open.
  const char* table;
  // Closes the twisty's cell and opens the one for the title's first part.
  const char* titleCell;
  // Closes the span and cell of the third part, then opens the cell, division and span for the
  // second; mailHeader's last line closes these.
  const char* dateCell;
};

// These texts pass through addColoured and not through a format, so their percent signs are
// single, while the cell written inside mailHeader itself needs them doubled.
const mailheaderlook kWalkerMailHeader = {
    false, false, 0,
    "<table class='sctnht' style='width:100%; border-spacing:0;border-collapse:collapse;'>"
    "<tr style='vertical-align:middle;'><td "
    "style='width:16px;padding:0.0000in 0.0403in; border-color:$;border-style:solid none solid solid; "
    "border-width:1px 0 1px 1px;'>",
    "</td><td width='22%' style='padding: 0.0000in 0.0403in; border-color:$;border-style: solid solid "
    "solid none; border-width:1px 1px 1px 0;'>",
    "</span></td><td width='192' style='padding: 0.0000in 0.0403in; border:1px solid "
    "$;border-left:none;vertical-align:middle;' bgcolor='#e0f1ff'><div align='right'><span "
    "style='font-size: 10pt; color: rgb(66,66,130); font-family: sans-serif; '>"};

const mailheaderlook kHotspotMailHeader = {
    true, true, 1,
    "<table class='sctnht' width='100%' cellspacing='0' style='border-collapse:collapse;'>"
    "<tr style='vertical-align:middle;'><td width='16' style='padding: 0.0000in 0.0403in; border-top: "
    "1px solid $; border-left: 1px solid $; border-right: none; border-bottom: 1px solid $;'>",
    "</td><td width='22%' style='padding: 0.0000in 0.0403in; border-top: 1px solid $; border-left: "
    "none; border-right: 1px solid $; border-bottom: 1px solid $;'>",
    "</span></td><td width='192' style='padding: 0.0000in 0.0403in; border: 1px solid $; "
    "border-left: none;vertical-align:middle;' bgcolor='#e0f1ff'><div align='right'><span "
    "style='font-size: 10pt; color: rgb(66,66,130); font-family: sans-serif; '>"};

/* A markup text with the colour in place of each "$". */
STATUS addColoured(xmlproperties_info* r, const char* markup, const std::string& colour) {
  // Every "$" is replaced, so the markup cannot contain one of its own. With #ff0000,
  // "border-color:$;" becomes "border-color:#ff0000;".
  std::string text;
  for (const char* p = markup; *p != '\0'; ++p) {
    if (*p == '$') text += colour;
    else text += *p;
  }
  return addText(r, text);
}

/* Style 10: the twisty, the title's first part, then its third and second
 * parts in shaded cells. */
STATUS mailHeader(xmlproperties_info* r, const barvalues& v, std::initializer_list<const char*> stops,
                  const mailheaderlook& look) {
  // A title that is not split goes whole into the first part, and the two shaded cells stay empty.
  const mailparts m =
      look.splitAlways || v.dataFlags ? splitMailTitle(v.title) : mailparts{v.title, "", "", false, false};
  const char* c = v.colour.c_str();
  STATUS st = add(r, " style=\"margin-top:2px;\">");
  // Sets the mark but does not clear it when the title has too few parts, so an earlier value
  // remains.
  if (look.sectionWithTwoParts ? m.hasTwo : m.hasThree) r->mail_header_section = 1;
  if (st == NOERROR) st = addColoured(r, look.table, v.colour);
  if (st == NOERROR) st = fontMarkup(r, v);
  if (st == NOERROR) st = twisty(r, v, true);
  if (st != NOERROR) return st;
  // The font's span has to end before the next text closes the cell it stands in; the font markup
  // is therefore written a second time for the title's cell.
  popTitleSpan(r, stops);
  AddBRElement(r, look.breakKind, 0);
  st = addColoured(r, look.titleCell, v.colour);
  if (st == NOERROR) st = fontMarkup(r, v);
  if (st == NOERROR) st = addText(r, m.one);
  if (st != NOERROR) return st;
  popTitleSpan(r, stops);
  st = add(r, "</td><td width='53%%' style='padding: 0.0000in 0.0403in; border: 1px solid %s; border-right: "
              "none;vertical-align:middle;' bgcolor='#e0f1ff'><span style='font-size: %s; color: rgb(66,66,130); "
              "font-family: sans-serif; '>",
           c, mailFontSize(r));
  // The parts do not appear in title order: "Ann---Monday---Lunch" shows Ann, then Lunch in the
  // wide cell, then Monday at the right.
  if (st == NOERROR) st = addText(r, m.three);
  if (st == NOERROR) st = addColoured(r, look.dateCell, v.colour);
  if (st == NOERROR) st = addText(r, m.two);
  // Ends the date cell's span and division, the row and table, and last the header division opened
  // by headerDivision.
  if (st == NOERROR) st = add(r, "</span></div></td></tr></table></div>");
  return st;
}

/* The header body of the walker's own layout. */
STATUS walkerHeader(xmlproperties_info* r, const barvalues& v) {
  // Two more stops than hotspotHeader has: a span outside the current paragraph or link is left
  // alone as well.
  const std::initializer_list<const char*> stops = {"</td>", "</th>", "</div>", "</p>", "</a>"};
  const char* c = v.colour.c_str();
  STATUS st = NOERROR;
  // Styles 0 to 6 differ only in how they finish the header tag; the font, mark, title and closing
  // that follow are shared. A new case must therefore write the closing bracket.
  if (v.style <= 6) {
    switch (v.style) {
      case 0:
        st = add(r, " style=\"border-style:solid; border-color: %s; padding:1px 2px 2px 1px; border-width:1px 2px "
                    "2px 1px;\">",
                 c);
        break;
      case 1:
        st = (r->flags_f & kSuppressSectionLines)
                 ? add(r, ">")
                 : add(r, " style=\"border-style:none none dashed none; border-color:%s; padding:0 0 1px 0; "
                          "border-width:0 0 1px 0;\">",
                       c);
        break;
      case 2:
        st = add(r, " style=\"border-style:none none solid none; border-color:%s; padding:0 0 1px 0; border-width:0 "
                    "0 1px 0;\">",
                 c);
        break;
      case 3:
        st = add(r, " style=\"border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 "
                    "0 2px 0;\">",
                 c);
        break;
      case 4:
        st = add(r, " style=\"border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 "
                    "0 3px 0;\">",
                 c);
        break;
      case 5:
        st = add(r, " style=\"border-style:none none double none; border-color:%s; padding:0 0 1px 0; "
                    "border-width:0 0 3px 0;\">",
                 c);
        break;
      default: st = add(r, " style=\"background-color:%s;\">", c); break;
    }
    if (st == NOERROR) st = fontMarkup(r, v);
    if (st == NOERROR) {
      // Written here and not by twisty because this mark stays a triangle even when the title is
      // hidden.
      if (r->flags_b & kSectionsInCSS) {
        st = add(r, "<span style=\"color:%s;\" id=\"sctn%c%dc\">%s</span>", c, v.letter, v.number,
                 v.expanded ? kDown : kRight);
      } else {
        st = add(r, "<span style=\"color:%s;\">%s</span>", c, kDown);
      }
    }
    if (st == NOERROR) st = addText(r, v.title);
    if (st != NOERROR) return st;
    popTitleSpan(r, stops);
    return add(r, "</div>");
  }
  if (v.style == 7) {
    // Stops inside the cell's tag; the next call adds the colour and gradient and finishes it.
    st = add(r, "><table class='RTSection%u' cellspacing='0' cellpadding='0' style='width:95%%;border:none;padding:0;"
                "border-spacing:0;border-collapse:collapse;'><tr style='vertical-align:top;'><td",
             (unsigned)v.style);
    // Both formats take the same four arguments in the same order (colour, direction, colour,
    // colour), and must be changed together.
    if (st == NOERROR)
      st = add(r, containsWhite(v.colour)
                      ? " bgcolor='%s' style=\"background:linear-gradient(%s, %s, #000000); background-color:%s;\">"
                      : "  bgcolor='%s' style=\"background:linear-gradient(%s, %s, #ffffff); background-color:%s;\">",
               c, direction(r), c, c);
    if (st == NOERROR) st = fontMarkup(r, v);
    if (st == NOERROR) {
      const char* expandedMark = (v.flags & kHideTitle) ? nbspText(r) : kDown;
      if (r->flags_b & kSectionsInCSS) {
        st = add(r, "<span id=\"sctn%c%dc\">%s</span>", v.letter, v.number, v.expanded ? expandedMark : kRight);
      } else {
        st = add(r, "%s", expandedMark);
      }
    }
    if (st == NOERROR) st = addText(r, v.title);
    if (st != NOERROR) return st;
    popTitleSpan(r, stops);
    return add(r, "</td></tr></table></div>");
  }
  // Here the style is 8 or more, since the branches above return; what remains after this line is
  // style 10.
  if (v.style == 8 || v.style == 9) return tabHeader(r, v, stops);
  return mailHeader(r, v, stops, kWalkerMailHeader);
}

/* The header body of a section hotspot. */
STATUS hotspotHeader(xmlproperties_info* r, const barvalues& v) {
  const std::initializer_list<const char*> stops = {"</td>", "</th>", "</div>"};
  const char* c = v.colour.c_str();
  STATUS st = NOERROR;
  if (v.style <= 7) {
    // Styles 1 to 5 add nothing to the header tag: their lines are drawn by the top and bottom
    // borders in hotspotContentStyle. The bracket follows below for all styles up to 7.
    if (v.style == 0) {
      st = add(r, " bgcolor='%s' style=\"border-style:solid; border-color: %s; padding:1px 2px 2px 1px; "
                  "border-width:1px 2px 2px 1px;\"",
               c, c);
    } else if (v.style == 6) {
      st = add(r, " bgcolor='%s' style=\"background-color:%s;\"", c, c);
    } else if (v.style == 7) {
      st = add(r, containsWhite(v.colour)
                      ? " bgcolor='%s' style=\"background:linear-gradient(%s, %s, #000000); background-color:%s;\""
                      : " bgcolor='%s' style=\"background:linear-gradient(%s, %s, #ffffff); background-color:%s;\"",
               c, direction(r), c, c);
    }
    if (st == NOERROR) st = add(r, ">");
    if (st == NOERROR) st = fontMarkup(r, v);
    if (st == NOERROR) st = twisty(r, v, true);
    if (st == NOERROR) st = addText(r, v.title);
    if (st != NOERROR) return st;
    popTitleSpan(r, stops);
    return add(r, "</div>");
  }
  if (v.style == 8 || v.style == 9) return tabHeader(r, v, stops);
  return mailHeader(r, v, stops, kHotspotMailHeader);
}

/* ---- the content division ---- */

const char* walkerContentStyle(const xmlproperties_info* r, WORD style) {
  // The result is a format for add, placed after an opened style attribute; it ends both the
  // attribute and the tag. It holds one "%s" for the colour, with two exceptions: style 1 with
  // suppressed lines has none, and style 7 has two "%d" margins as well. contentDivision depends
  // on exactly this.
  switch (style) {
    case 0:
      return "border-style:none none solid none; border-color: %s; padding:0px 0 2px 0; border-width:0px 0 2px "
             "0;margin-bottom:8px;\" >";
    case 1:
      return (r->flags_f & kSuppressSectionLines)
                 ? "border-style:none; padding:0 0 2px 0; border-width:0;margin-bottom:8px;\" >"
                 : "border-style:none none dashed none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px "
                   "0;margin-bottom:8px;\" >";
    case 2:
      return "border-style:none none solid none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px "
             "0;margin-bottom:8px;\" >";
    case 3:
      return "border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 2px "
             "0;margin-bottom:8px;\" >";
    case 4:
      return "border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 3px "
             "0;margin-bottom:8px;\" >";
    case 5:
      return "border-style:none none double none; border-color:%s; padding:0 0 1px 0; border-width:0 0 3px "
             "0;margin-bottom:8px;\" >";
    case 6:
      return "border-style:none none dashed none; border-color: %s; margin:0 0 0px 0; padding:0 0 1px 0; "
             "border-width:1px 0 1px 0;\" >";
    case 7:
      return "border-style:none none solid none;border-color:%s; margin:1px %dpx 0px %dpx;padding:1px 2px 1px "
             "0px;border-width:0px 0px 1px 0px;\" >";
    case 8:
    case 9:
      return "border-style:none none dashed none;border-color: %s; padding:0 0 2px 0; border-width:0 0 2px "
             "0;margin-bottom:8px;\" >";
    default:
      return "border-style:none none dashed none; border-color: %s; margin: 0px 0 3px 0; padding:0px 0 1px 0; "
             "border-width:0px 0 1px 0;\" >";
  }
}

const char* hotspotContentStyle(const xmlproperties_info* r, WORD style) {
  // Follows the same contract as walkerContentStyle but has no "%d" in any style. Most styles draw
  // a top border too, as the hotspot's header leaves its own bottom edge bare.
  switch (style) {
    case 0:
      return "border-style:none none solid none; border-color: %s; padding:0px 0 2px 0; border-width:0px 0 2px "
             "0;margin-bottom:8px;\" >";
    case 1:
      return (r->flags_f & kSuppressSectionLines)
                 ? "border-style:none; padding:2px 0 2px 0; border-width:0;margin-bottom:8px;\" >"
                 : "border-style:dashed none dashed none; border-color:%s; padding:1px 0 1px 0; border-width:1px 0 "
                   "1px 0;margin-bottom:8px;\" >";
    case 2:
      return "border-style:solid none solid none; border-color:%s; padding:1px 0 1px 0; border-width:1px 0 1px "
             "0;margin-bottom:8px;\" >";
    case 3:
      return "border-style:solid none solid none; border-color: %s; padding:1px 0 1px 0; border-width:2px 0 2px "
             "0;margin-bottom:8px;\" >";
    case 4:
      return "border-style:solid none solid none; border-color: %s; padding:1px 0 1px 0; border-width:3px 0 3px "
             "0;margin-bottom:8px;\" >";
    case 5:
      return "border-style:double none double none; border-color:%s; padding:1px 0 1px 0; border-width:3px 0 3px "
             "0;margin-bottom:8px;\" >";
    case 6:
    case 7:
      return "border-style:dashed none dashed none; border-color: %s; margin: 1px 0 0px 0; padding:1px 0 1px 0; "
             "border-width:1px 0 1px 0;\" >";
    case 8:
    case 9:
      return "border-style:solid none dashed none; border-color: %s; padding:2px 0 2px 0; border-width:2px 0 2px "
             "0;margin-bottom:8px;\" >";
    default:
      return "border-style:none none dashed none; border-color: %s; margin: 0px 0 3px 0; padding:0px 0 1px 0; "
             "border-width:0px 0 1px 0;\" >";
  }
}

WORD stackSize(const xmlproperties_info* r) {
  // Stops at the largest WORD, so that a very deep stack cannot wrap round to a small count.
  WORD n = 0;
  for (const xmlstack_info* e = r->stack1; e != nullptr && n < 0xFFFF; e = e->next) ++n;
  return n;
}

STATUS contentDivision(xmlproperties_info* r, const barvalues& v, barCaller caller) {
  // The display property is written only when sections can be toggled; the style attribute is left
  // open in both cases for the format that follows.
  STATUS st = (r->flags_b & kSectionsInCSS)
                  ? add(r, "<div class='sctnc%u' id='sctn%dc' style=\"display:%s;", (unsigned)v.style, v.number,
                        v.expanded ? "block" : "none")
                  : add(r, "<div class='sctnc%u' id='sctn%dc' style=\"", (unsigned)v.style, v.number);
  if (st != NOERROR) return st;
  const char* format = caller == barCaller::walker ? walkerContentStyle(r, v.style) : hotspotContentStyle(r, v.style);
  // The margins are right, then left: 50 and 0 for left-to-right text, 0 and 50 for right-to-left,
  // so the indent is on the side where the line ends.
  if (caller == barCaller::walker && v.style == 7)
    return add(r, format, v.colour.c_str(), r->paragraph_rtl ? 0 : 50, r->paragraph_rtl ? 50 : 0);
  // The format without a colour is written as plain text, which avoids passing an argument it does
  // not use.
  if (strstr(format, "%s") == nullptr) return add(r, "%s", format);
  return add(r, format, v.colour.c_str());
}

/* The layout of QuillonexSections=. */
STATUS sectionLayout(xmlproperties_info* r, record_storage* bar, barCaller caller, WORD endSignature) {
  barvalues v = commonValues(r, bar);
  if (r->flags_d & XMLD_LOG_IMPROVEMENTS) ++r->clear_break_count;
  // A hotspot hides the title in either state. The walker hides it just while the section starts
  // expanded, so a collapsed section still shows what it is.
  const bool hideTitle = caller == barCaller::hotspot ? (v.flags & kHideTitle) != 0
                                                      : (v.flags & kHideTitle) != 0 && v.expanded;
  STATUS st = NOERROR;
  if (hideTitle) {
    // Goes into the current paragraph, before the divisions. onlyEmptyContentClosedBy skips this
    // text, so it does not keep the paragraph from being converted. v.title stays empty and the
    // header shows its mark alone.
    st = AppendXMLText(r, nbspText(r), (DWORD)strlen(nbspText(r)));
  } else {
    renderTitle(r, v, (v.flags & kTitleFormula) != 0);
  }
  if (st == NOERROR) st = sectionDivision(r, v, caller, endSignature);
  if (st == NOERROR) st = headerDivision(r, v);
  if (st == NOERROR) st = caller == barCaller::walker ? walkerHeader(r, v) : hotspotHeader(r, v);
  if (st != NOERROR) return st;
  // Levels deeper than the maximum share the last slot; closeSection limits the depth in the same
  // way and must keep doing so.
  const WORD depth = r->hotspot_depth <= XML_HOTSPOT_DEPTH_MAX ? r->hotspot_depth : XML_HOTSPOT_DEPTH_MAX;
  // A bar in this slot is what tells ProcessXMLSectionEnd that a section is open at this depth.
  r->section_bars[depth] = bar;
  st = contentDivision(r, v, caller);
  // Taken after the header's spans are popped. The divisions are not on the stack, so the count
  // covers just what was open outside the section, and anything above it later was opened inside.
  r->section_stack_size[depth] = stackSize(r);
  ++r->section_counter;
  return st;
}

/* The plain layout (QuillonexSections=No). */
STATUS plainLayout(xmlproperties_info* r, record_storage* bar, barCaller caller) {
  barvalues v = commonValues(r, bar);
  const char* options = r->option_copy;
  char value[QX_PROPERTY_VALUE_MAX + 1];
  // The value buffer is reused for the open and close tags below, so this answer has to be worked
  // out and kept first.
  const bool includeTitle = ExtractProperty_s(options, "SectionIncludeTitle=", value, QX_PROPERTY_VALUE_MAX) &&
                            strcasecmp(value, "YES") == 0;
  const bool css = (r->flags_b & kSectionsInCSS) != 0;
  const char* display = v.expanded ? "block" : "none";
  // Built once, as the CSS layout uses the same link in front of both the expand and the collapse
  // icon.
  char link[128];
  if (r->flags_f & kPseudoJavaScript) {
    snprintf(link, sizeof link, "<a href=\"#\" class=\"expandCollapseSection_%d\">\n", v.number);
  } else {
    snprintf(link, sizeof link, "<a href=\"#\" onclick=\"expandCollapseSection(%d)\">\n", v.number);
  }
  const char* iconDirectory = r->local_symbols ? "icons/" : "/icons/";
  STATUS st = NOERROR;
  bool writeTitle = includeTitle;
  // The open and close tags are looked up separately, so one may be set while the other side keeps
  // its default markup.
  if (ExtractProperty_s(options, "SectionOpenTag=", value, QX_PROPERTY_VALUE_MAX)) {
    st = add(r, "%s", value);
  } else if (css) {
    // A division open on the stack is closed first, so that the section does not begin inside it.
    if (TagOnXMLStack(r, 0, "</div>", 1)) PopXMLStack(r, 0, "</div>", 1, 1, 0, 0, 0);
    st = add(r, "\n<div id=\"sctn%dc\" style=\"display:%s;\">\n%s<h3><img src='%sexpand.gif' alt='expand section' "
                "border='0'>\n",
             v.number, display, link, iconDirectory);
    // The CSS layout needs the title as the text of its link, so SectionIncludeTitle does not
    // matter there.
    writeTitle = true;
  } else {
    st = add(r, includeTitle ? "<hr /><h3>" : "<hr />");
  }
  r->write_position = r->buffer + MeasureXMLText(r);
  if (st == NOERROR && writeTitle && v.rawTitle != nullptr) {
    renderTitle(r, v, false);
    st = addText(r, v.title);
  }
  if (st != NOERROR) return st;
  if (ExtractProperty_s(options, "SectionCloseTag=", value, QX_PROPERTY_VALUE_MAX)) {
    st = add(r, "%s", value);
  } else if (css) {
    st = add(r, "</h3></a></div>\n<div id=\"sctn%dc\" style=\"display:%s;\">\n%s<h3><img src='%scollapse.gif' "
                "alt='collapse section' border='0'>\n",
             v.number, display, link, iconDirectory);
    // The title may not have been rendered yet, for instance with SectionOpenTag set and
    // SectionIncludeTitle not YES; it is needed for the collapse link in any case.
    if (st == NOERROR && v.title.empty()) renderTitle(r, v, false);
    if (st == NOERROR) st = addText(r, v.title);
    if (st == NOERROR) st = add(r, "</h3></a>\n");
    // In contrast to the other layout, the content division goes on the stack, with the hotspot
    // depth as its id. ProcessXMLSectionEnd finds it by that id and closes it.
    if (st == NOERROR && PushXMLStackWithID(r, 0, "</div>", r->hotspot_depth) == nullptr) st = ERR_MEMORY;
    if (caller == barCaller::hotspot) r->mail_header_section = 0;
  } else if (includeTitle) {
    st = add(r, "</h3>");
  }
  ++r->section_counter;
  return st;
}

/* Whether tag is among the count topmost entries, above any cell. */
bool openInside(const xmlproperties_info* r, const char* tag, WORD count) {
  // With a count of 2 the two newest entries are looked at. A table cell ends the search early, as
  // closing a tag from outside the cell would break the table.
  WORD seen = 0;
  for (const xmlstack_info* e = r->stack1; e != nullptr && seen < count; e = e->next, ++seen) {
    if (strcmp(e->tag, tag) == 0) return true;
    if (strcmp(e->tag, "</td>") == 0 || strcmp(e->tag, "</th>") == 0) return false;
  }
  return false;
}

/* Closes the section recorded at the current depth: what was opened
 * inside it, then its two divisions. */
STATUS closeSection(xmlproperties_info* r) {
  r->write_position = r->buffer + MeasureXMLText(r);
  const WORD depth = r->hotspot_depth <= XML_HOTSPOT_DEPTH_MAX ? r->hotspot_depth : XML_HOTSPOT_DEPTH_MAX;
  // While an attachment hotspot is open no entries are popped, but the two divisions are still
  // closed below.
  if (!r->attachment_hotspot_open) {
    for (bool popped = true; popped;) {
      popped = false;
      const WORD size = stackSize(r);
      // With 3 entries recorded at the start and 5 now, the 2 newest belong to the section. If the
      // stack has shrunk to the recorded size or below, nothing is popped. Worked out again on
      // each pass, since a pop can change the stack.
      const WORD inside = size > r->section_stack_size[depth] ? (WORD)(size - r->section_stack_size[depth]) : 0;
      for (const char* tag : {"</div>", "</p>", "</ol>", "</ul>"}) {
        if (!openInside(r, tag, inside)) continue;
        // A pop that fails leaves popped false and ends the outer loop, so it cannot run for ever
        // on an entry that will not go.
        popped = PopXMLStack(r, 0, tag, 1, 1, 0, 0, 0) != 0;
        // The third character tells the tags apart: d and p are not lists, o and u are. The depth
        // is lowered first because the innermost list is stored at list_depth - 1, and that slot
        // is the one to clear.
        if (popped && tag[2] != 'd' && tag[2] != 'p' && r->list_depth > 0) {
          --r->list_depth;
          if (r->list_depth <= XML_LIST_DEPTH_MAX) r->list_stack[r->list_depth] = nullptr;
        }
        break;
      }
    }
  }
  // Emptying the slot keeps a second section end at this depth from writing the divisions' closing
  // tags again.
  r->section_bars[depth] = nullptr;
  r->section_stack_size[depth] = 0;
  return AppendXMLText(r, "</div></div>", 12);
}

}  // namespace

/* ---- renderers ---- */

STATUS ProcessXMLHotspotSection(xmlproperties_info* r, WORD endSignature, WORD) {
  if (r == nullptr || r->session == nullptr || r->buffer == nullptr) return ERR_BAD_ARGUMENT;
  record_storage* bar = r->current_record;
  // A different record is not an error here; nothing is written. The current record is left where
  // it is, while ProcessXMLSectionStart moves on.
  if (bar == nullptr || bar->signature != SIG_CDBAR) return NOERROR;
  if (r->flags_e & kQuillonexSections) return sectionLayout(r, bar, barCaller::hotspot, endSignature);
  return plainLayout(r, bar, barCaller::hotspot);
}

STATUS CloseXMLHotspotSection(xmlproperties_info* r) {
  if (r == nullptr || r->buffer == nullptr) return ERR_BAD_ARGUMENT;
  // Writes the two closing tags without looking at section_bars, so the caller must know that a
  // section is open at this depth.
  return closeSection(r);
}

STATUS ProcessXMLSectionStart(xmlproperties_info* r, WORD endSignature, WORD) {
  if (r == nullptr || r->session == nullptr || r->buffer == nullptr) return ERR_BAD_ARGUMENT;
  record_storage* bar = r->current_record;
  if (bar == nullptr) return NOERROR;
  const STATUS st = (r->flags_e & kQuillonexSections) ? sectionLayout(r, bar, barCaller::walker, endSignature)
                                                      : plainLayout(r, bar, barCaller::walker);
  // Steps past the bar, also after a failure, so that it is not rendered twice. If rendering has
  // moved the current record already, that position is kept.
  if (r->current_record == bar) r->current_record = nextRecord(bar);
  return st;
}

STATUS ProcessXMLSectionEnd(xmlproperties_info* r, WORD, WORD) {
  if (r == nullptr || r->buffer == nullptr) return ERR_BAD_ARGUMENT;
  // Content divisions are pushed by plainLayout with their depth as id. The loop closes them while
  // the stack still reports one for the current depth, which must be above 0.
  const bool layouts = (r->flags_b & kSectionsInCSS) || (r->flags_e & kQuillonexSections);
  // Plain sections' content divisions carry their depth as id.
  while (layouts && !r->attachment_hotspot_open && !r->anchor_written && r->hotspot_depth > 0 &&
         TagOnXMLStackWithID(r, 0, "</div>", 0) == r->hotspot_depth) {
    // Without this a failed pop would leave the same entry in place and the loop would not end.
    if (!PopXMLStack(r, 0, "</div>", 1, 1, 0, 0, 1)) break;
  }
  const WORD depth = r->hotspot_depth <= XML_HOTSPOT_DEPTH_MAX ? r->hotspot_depth : XML_HOTSPOT_DEPTH_MAX;
  // Needs an open bar in the slot, so an end record with no section open at its depth writes
  // nothing.
  if ((r->flags_e & kQuillonexSections) && depth > 0 && r->section_bars[depth] != nullptr) return closeSection(r);
  return NOERROR;
}

/* ---- horizontal rules ---- */

namespace {

/* The definition of the paragraph the rule stands in: the reference
 * before it, then the definition before that whose id maps alike. */
record_storage* ruleDefinition(xmlproperties_info* r, record_storage* rule) {
  // Searches backwards twice, first for the nearest reference and then, from there, for its
  // definition, so the nearest earlier definition wins. Null when either is missing; the rule then
  // gets no align attribute.
  record_storage* reference = xmlblocks::previous(rule);
  while (reference != nullptr && reference->signature != SIG_CDPABREFERENCE) reference = xmlblocks::previous(reference);
  if (reference == nullptr) return nullptr;
  // Both ids go through the same mapping before they are compared, since the raw ids of a
  // reference and its definition may differ.
  const WORD id = ConvertPABIDToMapping(r, xmlblocks::u16(reference, CDPABREFERENCE_PABID));
  for (record_storage* d = xmlblocks::previous(reference); d != nullptr; d = xmlblocks::previous(d)) {
    if (d->signature != SIG_CDPABDEFINITION || d->length < CDPABDEFINITION_SIZE) continue;
    if (ConvertPABIDToMapping(r, xmlblocks::u16(d, CDPABDEFINITION_PABID)) == id) return d;
  }
  return nullptr;
}

/* The CDCOLOR that is the next record or the one after it. */
record_storage* ruleColour(record_storage* rule) {
  // Looks one record further than colourAfter does for section bars.
  record_storage* n = nextRecord(rule);
  for (int i = 0; i < 2 && n != nullptr; ++i, n = nextRecord(n))
    if (n->signature == SIG_CDCOLOR && n->data != nullptr && n->length >= CDCOLOR_SIZE) return n;
  return nullptr;
}

}  // namespace

STATUS ProcessXMLHorizontalRule(xmlproperties_info* r) {
  if (r == nullptr || r->session == nullptr || r->buffer == nullptr) return ERR_BAD_ARGUMENT;
  record_storage* rule = r->current_record;
  if (rule == nullptr || rule->signature != SIG_CDHORIZONTALRULE) return NOERROR;
  // A record too short to hold the flags counts as having none: no colour, and a width taken as
  // absolute.
  const DWORD flags =
      rule->data != nullptr && rule->length >= CDHORIZONTALRULE_FLAGS + 4 ? getU32(rule->data, CDHORIZONTALRULE_FLAGS) : 0;
  const WORD width = xmlblocks::u16(rule, CDHORIZONTALRULE_WIDTH);
  const WORD height = xmlblocks::u16(rule, CDHORIZONTALRULE_HEIGHT);
  const WORD palette = xmlblocks::u16(rule, CDHORIZONTALRULE_COLOR);
  const bool percent = (flags & 0x0004) != 0;
  // Absolute sizes are in twips, 1440 to the inch, and become pixels at 96 to the inch: 1440 gives
  // 96 and 720 gives 48. Whole division drops the rest, so 14 or less gives 0. A percentage is
  // used as it is.
  const int widthPixels = percent ? width : width * 96 / 1440;
  const int heightPixels = height * 96 / 1440;
  const bool pageLinks = (r->flags_e & XMLE_PAGE_LINKS) != 0;
  const bool fontTags = (r->flags_a & XMLA_STANDARD_FONT_TAGS) != 0;
  STATUS st = add(r, "<hr");
  // Page links leave out the old presentation attributes; the size then goes into the style.
  if (st == NOERROR && !pageLinks) {
    record_storage* d = ruleDefinition(r, rule);
    if (d != nullptr) {
      // For right-to-left paragraphs left and right change places, while centre stays. Other
      // justify values write no attribute.
      const bool rtl = (xmlblocks::pabFlags2(d) & 0x4000) != 0;
      switch (xmlblocks::u16(d, CDPABDEFINITION_JUSTIFY)) {
        case 1: st = add(r, rtl ? " align='left'" : " align='right'"); break;
        case 3: st = add(r, " align='center'"); break;
        case 0: st = add(r, rtl ? " align='right'" : " align='left'"); break;
        default: break;
      }
    }
  }
  // The exact opposite of the condition further down that puts width and height into the style, so
  // the size is written in one of the two places and not in both.
  if (st == NOERROR && fontTags && !pageLinks) {
    st = add(r, percent ? " width=\"%d%%\"" : " width=\"%d\"", widthPixels);
    if (st == NOERROR) st = add(r, " size=\"%d\"", heightPixels);
  }
  if (st == NOERROR && (flags & 0x0008) && !pageLinks && !r->mime_part) st = add(r, " noshade='noshade'");
  // Tells the end of the function whether a quote is needed. Each branch below that opens the
  // style attribute must set it.
  bool styleOpen = false;
  if (st == NOERROR) {
    // The colour record is read only with flag 0x0001 set. The gradient needs cv, so flag 0x0002
    // has no effect alone.
    record_storage* colour = (flags & 0x0001) ? ruleColour(rule) : nullptr;
    const BYTE* cv = colour != nullptr ? reinterpret_cast<const BYTE*>(colour->data) + CDCOLOR_VALUE : nullptr;
    const WORD colourFlags = cv != nullptr ? getU16(cv, COLOR_VALUE_FLAGS) : 0;
    // The gradient's second colour is read only from a record that holds it.
    const bool gradient = (flags & 0x0002) && cv != nullptr && (colourFlags & COLOR_VALUE_FLAG_GRADIENT) &&
                          colour->length >= CDCOLOR_GRADIENT_SIZE;
    if (gradient) {
      const BYTE* second = reinterpret_cast<const BYTE*>(colour->data) + CDCOLOR_GRADIENT;
      const int r2 = getU8(second, COLOR_VALUE_RED), g2 = getU8(second, COLOR_VALUE_GREEN),
                b2 = getU8(second, COLOR_VALUE_BLUE);
      // The record has no first colour to give, so the gradient starts from white.
      if (colourFlags & COLOR_VALUE_FLAG_NOCOLOR) {
        st = add(r, " style=\"background:linear-gradient(to bottom, rgb(255,255,255), rgb(%d,%d,%d));", r2, g2, b2);
      } else {
        st = add(r, " style=\"background:linear-gradient(to bottom, rgb(%d,%d,%d), rgb(%d,%d,%d));",
                 getU8(cv, COLOR_VALUE_RED), getU8(cv, COLOR_VALUE_GREEN), getU8(cv, COLOR_VALUE_BLUE), r2, g2, b2);
      }
      styleOpen = true;
    } else if (flags & 0x0001) {
      st = add(r, " style=\"background-color:");
      // A black record next to a palette index other than 0 is not believed: palette 2 with 0,0,0
      // uses palette colour 2, while palette 0 with 0,0,0 and the RGB flag writes rgb(0,0,0).
      const bool black = cv != nullptr && getU8(cv, COLOR_VALUE_RED) == 0 && getU8(cv, COLOR_VALUE_GREEN) == 0 &&
                         getU8(cv, COLOR_VALUE_BLUE) == 0;
      if (st == NOERROR) {
        if (cv != nullptr && (colourFlags & COLOR_VALUE_FLAG_RGB) && !(palette != 0 && black)) {
          st = add(r, "rgb(%d,%d,%d)", getU8(cv, COLOR_VALUE_RED), getU8(cv, COLOR_VALUE_GREEN),
                   getU8(cv, COLOR_VALUE_BLUE));
        } else {
          char text[COLOR_STRING_ROOM] = "";
          // Also the way taken when the flag asks for a colour but neither of the next two records
          // supplies one.
          CalculateColorString(palette, text, COLOR_FORM_CSS);
          st = add(r, "%s", text);
        }
      }
      if (st == NOERROR) st = add(r, ";");
      styleOpen = true;
    } else if (pageLinks || !fontTags) {
      // Opens the attribute just for the size written below, so for these modes a style is open by
      // then in every case.
      st = add(r, " style=\"");
      styleOpen = true;
    }
  }
  if (st == NOERROR && (pageLinks || !fontTags)) {
    // Both formats take the one number; they differ in the unit, a percentage or pixels.
    st = add(r, percent ? "width: %d%%;" : "width: %dpx;", widthPixels);
    if (st == NOERROR) st = add(r, "height: %dpx;", heightPixels);
  }
  if (st == NOERROR && styleOpen) st = add(r, "\"");
  if (st == NOERROR) st = add(r, r->markup_mode == XML_MODE_XHTML ? " />" : ">");
  return st;
}
