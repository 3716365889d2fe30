/*
 * The document head of a level-0 walk: three passes over the chunk before
 * any paragraph is written. The first evaluates the hide-when formulas of
 * the paragraph definitions; the second works out which paragraphs are
 * hidden and turns every other definition into the CSS text of its "pabid"
 * class (and collects the border texts of table cells); then the style
 * block, the base font and "<body>" are written; the third registers an
 * item style mapping for every font the text uses. The first pass notes
 * the few records each later one acts on, which then walk only those.
 *
 * With MoveStylesInline= (the default) no style block is written at all:
 * the paragraph starts copy the class texts into their own style
 * attributes. Class texts are built in side buffer 2 and never grow past
 * it; a bullet image that does not fit is left out of its class.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/render/xml_blocks.h"
#include "engine/render/xml_lists.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmltablecells.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmltable.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/debug_level.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/formula.h"
#include "platform/nsfitem.h"
#include "platform/osmem.h"
#include "qxplenimar/rtitem.h"

using namespace xmlblocks;


/* The built-in bullet images: a 7 by 7 empty check box and a checked one. */
const char RenderedEmptyBoxImage[] =
    "data:image/gif;base64,R0lGODlhBwAHAIAAAP///wAAACwAAAAABwAHAAACHUyYMGFCgAARBgQIMCFAgAgDAgSYECBAhAkTJkwBADs=";
const char RenderedCheckedBoxImage[] =
    "data:image/gif;base64,R0lGODlhBwAHAIAAAP///wAAACwAAAAABwAHAAACHUyYMGFCgAARBgQYMGHAgAgDBgSYECBAhAkTJkwBADs=";

namespace {

const char kStyleStart[] = "<style type=\"text/css\">";
const DWORD kStyleStartLength = sizeof kStyleStart - 1;

/* Options read here. */
bool inlineStyles(const xmlproperties_info* r) { return (r->flags_b & XMLB_STYLES_INLINE) != 0; }
bool fontTags(const xmlproperties_info* r) { return (r->flags_a & XMLA_STANDARD_FONT_TAGS) != 0; }
bool hybridFontTags(const xmlproperties_info* r) { return (r->flags_d & 0x1000) != 0; }
bool usePTags(const xmlproperties_info* r) { return (r->flags_d & 0x100) != 0; }
bool relativeIndents(const xmlproperties_info* r) { return (r->flags_d & 0x800) != 0; }
bool supportOutlook(const xmlproperties_info* r) { return (r->flags_e & 0x2) != 0; }
bool previewMode(const xmlproperties_info* r) { return (r->flags_c & 0x100) != 0; }
bool webMode(const xmlproperties_info* r) { return (r->flags_c & 0x200) != 0; }
bool respectHidden(const xmlproperties_info* r) { return (r->flags_b & XMLB_RESPECT_HIDDEN) != 0; }
bool cssBorders(const xmlproperties_info* r) { return (r->flags_a & XMLA_CSS_BORDERS) != 0; }
bool restoreCSSRefs(const xmlproperties_info* r) { return (r->flags_e & 0x800) != 0; }
bool expandAll(const xmlproperties_info* r) { return (r->flags_f & 0x1000) != 0; }
bool newlines(const xmlproperties_info* r) {
  return (r->flags_a & (XMLA_NEWLINES_NL | XMLA_NEWLINES_CRLF)) != 0 && !(r->encoder_bits & XMLENC_QP);
}

const char* programName(const xmlproperties_info* r) {
  return ProductLabel(r->session);
}

const char* const kEmptyBox = RenderedEmptyBoxImage;
const char* const kCheckedBox = RenderedCheckedBoxImage;

bool inWalk(const xmlproperties_info* r, const record_storage* n) {
  return n != nullptr && n->record_number <= lastOrdinal(r);
}

/* A text that is built in side buffer 2 and never grows past it. */
struct classText {
  char* text;
  size_t room;
  size_t length = 0;

  explicit classText(xmlproperties_info* r) : text(r->side_buffer2), room(sizeof r->side_buffer2) {
    text[0] = '\0';
  }
  /* Appends the whole piece, or nothing when it does not fit; false then. */
  bool add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text + length, room - length, format, args);
    va_end(args);
    if (n < 0 || (size_t)n >= room - length) {
      text[length] = '\0';
      return false;
    }
    length += (size_t)n;
    return true;
  }
};

double inches(long twips) { return (double)twips / 1440.0; }

/* ---- pass 1: the hide-when formulas ---- */

/* Evaluates one compiled hide-when formula: nonzero when it hides. A
 * formula that does not fit the session's scratch text, does not start or
 * does not evaluate does not hide. */
LONG evaluateHideFormula(xmlproperties_info* r, const record_storage* hide) {
  const DWORD length = hide->length - CDPABHIDE_SIZE;
  LSXLsiSession* s = r->session;
  if (length > sizeof s->scratch_text - 1) {
    AddInLogMessageText("%s: A hide-when formula of %lu bytes is too long to evaluate; its paragraphs are shown",
                        NOERROR, programName(r), (unsigned long)length);
    return 0;
  }
  char* scratch = s->scratch_text;
  memcpy(scratch, hide->data + CDPABHIDE_SIZE, length);
  scratch[length] = '\0';
  WORD n = (WORD)length;
  if (r->formula_true & XML_FORMULA_GATE) {
    const char* name = r->item != nullptr ? r->item->item_name : nullptr;
    n = ReviseCompiledFormula(name, r->formula_true, 0, scratch, n);
  }
  (void)n;
  LONG hides = 0;
  HCOMPUTE compute = 0;
  if (NSFComputeStart(0, scratch, &compute) == NOERROR) {
    DHANDLE result = NULLHANDLE;
    WORD resultLength = 0;
    BOOL matches = FALSE, deleted = FALSE;
    const NOTEHANDLE note = r->item != nullptr ? r->item->evaluation_note : NULLHANDLE;
    if (NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, &matches, &deleted) == NOERROR &&
        result != NULLHANDLE) {
      const BYTE* value = static_cast<const BYTE*>(OSLockObject(result));
      if (value != nullptr && resultLength >= 2) {
        const WORD type = qxbytes::getU16(value, 0);
        if (type == TYPE_NUMBER && resultLength >= 10) {
          hides = qxbytes::getF64(value, 2) != 0.0;
        } else if (type == TYPE_NUMBER_RANGE && resultLength >= 14) {
          hides = qxbytes::getF64(value, 6) != 0.0;
        }
      }
      OSUnlockObject(result);
      OSMemFree(result);
    }
    NSFComputeStop(compute);
  }
  memset(scratch, 0, length + 1);
  return hides;
}

/* ---- the records the later passes act on ---- */

/* Records of the walk in their order, kept by the first pass for one of
 * the later ones: a body has a record per text run, attribute and
 * paragraph, and each later pass acts on few kinds of them. A list that
 * could not grow is given up: the pass then walks the records itself. */
struct recordList {
  record_storage** at = nullptr;
  size_t count = 0, room = 0;
  bool complete = true;

  recordList() = default;
  recordList(const recordList&) = delete;
  recordList& operator=(const recordList&) = delete;
  ~recordList() { free(at); }
  void add(record_storage* n) {
    if (!complete) return;
    if (count == room) {
      const size_t more = room < 256 ? 256 : room * 2;
      auto* grown = static_cast<record_storage**>(realloc(at, more * sizeof *at));
      if (grown == nullptr) {
        complete = false;
        return;
      }
      at = grown;
      room = more;
    }
    at[count++] = n;
  }
};

struct headRecords {
  recordList structure;  /* what the class pass acts on */
  recordList text;       /* what the style mapping pass acts on */
  /* The walk the lists were taken from. */
  const record_storage* first = nullptr;
  DWORD last = 0;
  /* A paragraph formula reference lies in the walk. */
  bool formulaReferences = false;
};

/* The later pass that acts on a record: the class pass on tables, cells,
 * layers, the hotspots and bars the head marks, and paragraph definitions
 * (none of them of a paragraph's text: its runs, font and colour records,
 * text constructs and paragraph records); the style mapping pass on font
 * records and the text runs that hold text. */
enum laterPass { kNoPass, kClassPass, kMappingPass };
/* Inline: the first pass asks it of every record of the body. */
inline __attribute__((always_inline)) laterPass passOf(const record_storage* n) {
  switch (n->signature) {
    case SIG_CDPRETABLEBEGIN:
    case SIG_CDV4HOTSPOTBEGIN:
    case SIG_CDBAR:
    case SIG_CDTABLEBEGIN:
    case SIG_CDNESTEDTABLEBEGIN:
    case SIG_CDTABLEEND:
    case SIG_CDNESTEDTABLEEND:
    case SIG_CDTABLECELL:
    case SIG_CDNESTEDTABLECELL:
    case SIG_CDPABDEFINITION: return kClassPass;
    case SIG_CDBEGIN:
    case SIG_CDEND: return constructWord(n) == SIG_CDLAYER ? kClassPass : kNoPass;
    case SIG_CDTEXTEFFECT: return n->length >= 8 ? kMappingPass : kNoPass;
    case SIG_CDTEXT:
    case SIG_CDTEXT_FFE4: return n->length > CDTEXT_SIZE ? kMappingPass : kNoPass;
    default: return kNoPass;
  }
}

void hideFormulaPass(xmlproperties_info* r, headRecords& h) {
  h.first = r->current_record;
  const DWORD last = lastOrdinal(r);
  h.last = last;
  for (record_storage* n = r->current_record; n != nullptr && n->record_number <= last; n = next(n)) {
    if (n->data == nullptr) {
      // Still one that a search for a formula reference meets.
      if (n->signature == SIG_CDPABFORMULAREF) h.formulaReferences = true;
      continue;
    }
    switch (n->signature) {
      case SIG_CDPABHIDE:
        // No later pass acts on it.
        if (n->length >= CDPABHIDE_SIZE) {
          const WORD id = ConvertPABIDToMapping(r, u16(n, CDPABHIDE_PABID));
          const LONG hides = n->length > CDPABHIDE_SIZE ? evaluateHideFormula(r, n) : 0;
          AddPABIDHideFormula(r, id, hides);
        }
        continue;
      case SIG_CDPABFORMULAREF: h.formulaReferences = true; continue;
      case SIG_CDPABDEFINITION:
        if (pabFlags(n) & 0x0800) AddPABIDHideFlag(r, ConvertPABIDToMapping(r, u16(n, CDPABDEFINITION_PABID)));
        h.structure.add(n);
        continue;
      default: break;
    }
    const laterPass pass = passOf(n);
    if (pass == kClassPass) {
      h.structure.add(n);
    } else if (pass == kMappingPass) {
      h.text.add(n);
    }
  }
}

/* act(n) for each record of the walk that the pass acts on, in order:
 * from the list the first pass took while it stands for the same walk,
 * else found by walking the records again. */
template <typename Act>
void eachRecord(xmlproperties_info* r, const headRecords& h, laterPass pass, Act act) {
  const recordList& list = pass == kClassPass ? h.structure : h.text;
  if (list.complete && h.first == r->current_record && h.last == lastOrdinal(r)) {
    for (size_t i = 0; i < list.count; ++i) act(list.at[i]);
    return;
  }
  for (record_storage* n = r->current_record; inWalk(r, n); n = next(n))
    if (n->data != nullptr && passOf(n) == pass) act(n);
}

/* ---- pass 2: hidden paragraphs, classes and cell borders ---- */

struct classPass {
  WORD tableLevel = 0;
  record_storage* cell[XML_TABLE_LEVELS] = {};
  WORD layerDepth = 0;
  long lastCellLeft = 0, lastCellRight = 0;
  const record_storage* previousList = nullptr;
  bool imageUsed = false;
  /* No paragraph formula reference lies at or before this record: the
   * search for one stops there. */
  const record_storage* noReferenceTo = nullptr;
  /* The chain may hold a paragraph formula reference; without one no
   * search is made. */
  bool references = true;
};

/* Step 5: the border text of a cell, by the key of its four widths. */
void borderClass(xmlproperties_info* r, const record_storage* cell) {
  int left, right, top, bottom;
  if (u8(cell, CDTABLECELL_FLAGS) & 0x02) {
    const WORD w = u16(cell, CDTABLECELL_V42BORDER);
    left = w & 0xF;
    right = (w >> 4) & 0xF;
    top = (w >> 8) & 0xF;
    bottom = (w >> 12) & 0xF;
  } else {
    const BYTE b = u8(cell, CDTABLECELL_BORDER);
    left = b & 0x3;
    right = (b >> 2) & 0x3;
    top = (b >> 4) & 0x3;
    bottom = (b >> 6) & 0x3;
  }
  // The four widths' decimals one after the other, as "%d%d%d%d" gives them.
  char key[sizeof r->border_class_key[0]];
  char* k = key;
  for (int width : {top & 0xF, right & 0xF, bottom & 0xF, left & 0xF}) {
    if (width >= 10) {
      *k++ = '1';
      width -= 10;
    }
    *k++ = (char)('0' + width);
  }
  *k = '\0';
  // The whole key: a width of 10 or more writes two digits, and the cells
  // name their class by all of them.
  for (WORD i = 0; i < r->border_class_count && i < XML_BORDER_CLASSES; ++i)
    if (strcmp(r->border_class_key[i], key) == 0) return;
  if (r->border_class_count >= XML_BORDER_CLASSES) return;
  classText t(r);
  t.add("td.brdr%s {", key);
  if (left == right && right == top && top == bottom) {
    if (top == 0) {
      t.add("border:none; ");
    } else {
      t.add("border:%dpx solid black", top);
    }
  } else {
    top ? t.add("border-top:%dpx solid black; ", top) : t.add("border-top:none; ");
    left ? t.add("border-left:%dpx solid black; ", left) : t.add("border-left:none; ");
    right ? t.add("border-right: %dpx solid black; ", right) : t.add("border-right:none; ");
    bottom ? t.add("border-bottom: %dpx solid black; ", bottom) : t.add("border-bottom:none; ");
  }
  if (t.length >= 2 && t.text[t.length - 2] == ';') t.text[t.length -= 2] = '\0';
  char* copy = OmbryAllocatePtrAndCopy(r->session, __LINE__, "xmlhead", t.text, (DWORD)t.length + 1);
  t.text[0] = '\0';
  if (copy == nullptr) return;
  r->border_class_text[r->border_class_count] = copy;
  memcpy(r->border_class_key[r->border_class_count], key, (size_t)(k - key) + 1);
  ++r->border_class_count;
}

/* The paragraph formula reference that names the definition: searched
 * backwards from the third record after it. */
record_storage* formulaReference(xmlproperties_info* r, classPass& pass, record_storage* definition, WORD id) {
  if (!pass.references) return nullptr;
  record_storage* from = previous(definition);
  record_storage* n = next(definition);
  for (int i = 0; i < 3 && n != nullptr; ++i) {
    from = n;
    n = next(n);
  }
  // The definitions come in walk order: without any reference on the way
  // back, the next search need not go past this one's start again.
  bool any = false;
  for (record_storage* p = from; p != nullptr && p != pass.noReferenceTo; p = previous(p)) {
    if (p->signature != SIG_CDPABFORMULAREF) continue;
    any = true;
    if (p->length >= 6 && ConvertPABIDToMapping(r, u16(p, 4)) == id) return p;
  }
  if (!any) pass.noReferenceTo = from;
  return nullptr;
}

bool hiddenByFormula(xmlproperties_info* r, WORD id) {
  WORD index = 0;
  return PABIDHasHideFormula(r, id, &index) && index < XML_HIDE_TABLE_MAX && r->hide_formula_results[index] != 0;
}

/* Step 4: true when the definition's paragraphs are hidden (it then gets
 * no class). The text that follows a definition hidden by its flags holds
 * no record the pass acts on (passOf): the pass goes on as it would past
 * that text. */
bool hiddenDefinition(xmlproperties_info* r, classPass& pass, record_storage* d) {
  if (!respectHidden(r)) return false;
  const WORD id = ConvertPABIDToMapping(r, u16(d, CDPABDEFINITION_PABID));
  const WORD flags = pabFlags(d), flags2 = pabFlags2(d);
  const bool byFlags = (previewMode(r) ? (flags & 0x0040) : (flags & 0x0010)) ||
                       (webMode(r) ? (flags2 & 0x0001) : (flags & 0x8000));
  if (byFlags) {
    if (r->hidden_count >= XML_HIDE_TABLE_MAX || PABIDIsHidden(r, id)) return false;
    AddPABIDHidden(r, id);
    return true;
  }
  if (PABIDIsHidden(r, id)) return false;
  WORD inHand = id;
  if (record_storage* ref = formulaReference(r, pass, d, id)) {
    const WORD source = ConvertPABIDToMapping(r, u16(ref, 2));
    const WORD destination = ConvertPABIDToMapping(r, u16(ref, 4));
    if (PABIDIsHidden(r, destination) || (PABIDHasHideFlag(r, destination) && hiddenByFormula(r, source))) {
      if (!PABIDIsHidden(r, destination)) AddPABIDHidden(r, destination);
      return true;
    }
    inHand = source;
  }
  if ((flags & 0x0800) && hiddenByFormula(r, inHand)) {
    AddPABIDHidden(r, inHand);
    return true;
  }
  return false;
}

/* Step 6b: the left margin. */
void leftMargin(xmlproperties_info* r, classPass& p, const record_storage* d, classText& t) {
  const bool list = pabIsList(d), extended = pabExtended(d);
  const WORD flags2 = pabFlags2(d);
  const bool nested = p.tableLevel > 0 || p.layerDepth > 0;
  const bool defaultLeft = (flags2 & 0x0300) != 0;
  if (extended && (flags2 & 0x0004)) {
    const long o = u16(d, CDPABDEFINITION_LEFTOFFSET);
    if (list || defaultLeft) return;
    if (nested && o != 0) t.add("margin-left: %4.2fin; ", inches(o));
    if (!nested && o > 1440) t.add("margin-left: %4.2fin; ", inches(o - 1440));
    return;
  }
  if (extended && (flags2 & 0x0008)) {
    const int percent = u16(d, CDPABDEFINITION_LEFTPERCENT);
    if (percent == 0) return;
    if (!list) {
      t.add("margin-left:%d%%; ", percent);
    } else if (percent > 6) {
      t.add("margin-left:%d%%; padding-left:7%%; ", percent - 7);
    } else if (percent >= 3) {
      t.add("margin-left:0%%; padding-left:%d%%; ", percent);
    } else {
      t.add("margin-left:2%%; ");
    }
    return;
  }
  const long left = u16(d, CDPABDEFINITION_LEFTMARGIN);
  const long previousLeft = p.previousList != nullptr ? u16(p.previousList, CDPABDEFINITION_LEFTMARGIN) : 0;
  if (nested) {
    const record_storage* cell = cssBorders(r) ? p.cell[p.tableLevel] : nullptr;
    const long c = cell != nullptr ? u16(cell, CDTABLECELL_LEFTMARGIN) : 0;
    if (list) {
      if (p.previousList != nullptr) {
        if (left - previousLeft > 359) {
          t.add("padding-left: 0.25in; margin-left: %4.2fin; ", inches(left - previousLeft - 360));
        } else {
          t.add("margin-left: 0.0in; padding-left: %4.2fin; ", inches(previousLeft - left + 360));
        }
      } else if (cell != nullptr) {
        t.add("padding-left: 0.25in; margin-left: %4.2fin; ", inches(left - c > 359 ? left - c - 360 : left - 360));
      }
    } else if (!defaultLeft && (cell == nullptr || c < left)) {
      t.add("margin-left: %4.2fin; ", inches(left - c));
    }
    return;
  }
  if (list && left < 1728) {
    if (p.previousList != nullptr) {
      if (left - previousLeft > 359) {
        t.add("padding-left: 0.25in; margin-left: %4.2fin; ", inches(left - previousLeft - 360));
      } else {
        t.add("padding-left: %4.2fin; ", inches(previousLeft - left + 360));
      }
    } else {
      t.add("padding-left: 0.25in; margin-left: %4.2fin; ", inches(left - 360));
    }
  } else if (!defaultLeft && left > 1440) {
    t.add("margin-left: %4.2fin; ", inches(left - 1440));
  }
}

/* Step 6c: the right margin. */
void rightMargin(xmlproperties_info* r, classPass& p, const record_storage* d, classText& t) {
  const WORD flags2 = pabFlags2(d);
  if (flags2 & 0x0400) return;
  const bool extended = pabExtended(d), defaultLeft = (flags2 & 0x0300) != 0;
  const long c = p.lastCellLeft, right = p.lastCellRight;
  if (extended && (flags2 & 0x0040) && u16(d, CDPABDEFINITION_RIGHTOFFSET) != 0) {
    const long q = u16(d, CDPABDEFINITION_RIGHTOFFSET);
    const long o = u16(d, CDPABDEFINITION_LEFTOFFSET);
    if (right >= q + 1440) {
      t.add("margin-right: %4.2fin; ", inches(right - c - q));
    } else if (defaultLeft && q > 1440) {
      t.add("width: %4.2fin; ", inches(q - 1440));
    } else if ((flags2 & 0x0004) && o < q) {
      t.add("width: %4.2fin; ", inches(q - o));
    }
    return;
  }
  if (extended && (flags2 & 0x0080)) {
    const int v = u16(d, CDPABDEFINITION_RIGHTPERCENT);
    if (v >= 1 && v <= 99) t.add("margin-right:%d%%; ", v > 9 ? 100 - v : v);
    return;
  }
  const long m = u16(d, CDPABDEFINITION_RIGHTMARGIN);
  if (m == 0) return;
  const long page = (r->item != nullptr ? (long)r->item->DefaultTableWidth : 0) + 2160;
  if (right >= m) {
    t.add("margin-right: %4.2fin; ", inches(right - m));
  } else if (defaultLeft && m > 1440) {
    t.add("width: %4.2fin; ", inches(m - 1440));
  } else if (m <= page) {
    t.add("margin-right: %4.2fin; ", inches(page - m));
  }
}

/* Step 6d: the first-line indent. */
void firstLine(xmlproperties_info* r, const record_storage* d, classText& t) {
  const WORD flags2 = pabFlags2(d);
  const bool extended = pabExtended(d), relative = relativeIndents(r);
  if (extended && (flags2 & 0x0010)) {
    const long f = u16(d, CDPABDEFINITION_FIRSTOFFSET), o = u16(d, CDPABDEFINITION_LEFTOFFSET);
    if ((flags2 & 0x0100) && (f == o || f == 1440)) return;
    if (f != o && (f != 0 || relative)) t.add("text-indent: %4.2fin; ", inches(relative ? f - 1440 : f - o));
    return;
  }
  if (extended && (flags2 & 0x0020)) {
    const int first = u16(d, CDPABDEFINITION_FIRSTPERCENT), left = u16(d, CDPABDEFINITION_LEFTPERCENT);
    if (first != left) t.add("text-indent:%d%%; ", relative ? first : first - left);
    return;
  }
  const long g = u16(d, CDPABDEFINITION_FIRSTLINELEFT), left = u16(d, CDPABDEFINITION_LEFTMARGIN);
  if (g != left) t.add("text-indent: %4.2fin; ", inches(relative ? g : g - left));
}

/* Spacing above and below as "margin-top: " and "margin-bottom: ". */
void spacing(xmlproperties_info* r, const record_storage* d, classText& t) {
  const WORD above = u16(d, CDPABDEFINITION_SPACEBEFORE), below = u16(d, CDPABDEFINITION_SPACEAFTER);
  if (above == 2) {
    t.add("margin-top: 1em; ");
  } else if (above != 0) {
    t.add("margin-top: 0.5em; ");
  } else if (usePTags(r)) {
    t.add("margin-top: 0em; ");
  }
  if (below == 2) {
    t.add("margin-bottom: 1em; ");
  } else if (below != 0) {
    t.add("margin-bottom: 0.5em; ");
  } else if (usePTags(r)) {
    t.add("margin-bottom: 0em; ");
  }
}

bool spaced(const record_storage* d) {
  return u16(d, CDPABDEFINITION_LINESPACING) != 0 || u16(d, CDPABDEFINITION_SPACEBEFORE) != 0 ||
         u16(d, CDPABDEFINITION_SPACEAFTER) != 0;
}

/* Step 6j: the list style. */
void listStyle(xmlproperties_info* r, classPass& p, const record_storage* d, classText& t) {
  const WORD flags = pabFlags(d), flags2 = pabFlags2(d);
  const char* type = nullptr;
  const char* image = nullptr;
  if (flags & 0x0400) {
    if (flags2 & 0x0800) {
      type = "circle";
      image = r->bullet_graphics[1];
    } else if (flags2 & 0x2000) {
      type = "circle";
      image = supportOutlook(r) ? r->bullet_graphics[3] : kEmptyBox;
    } else if (flags2 & 0x1000) {
      type = "square";
      image = r->bullet_graphics[2];
    } else if (flags2 & 0x0002) {
      type = "disc";
      image = supportOutlook(r) ? r->bullet_graphics[3] : kCheckedBox;
    } else {
      type = "disc";
      image = r->bullet_graphics[0];
    }
  } else if (flags & 0x1000) {
    const bool b2 = (flags2 & 0x0002) != 0, b8 = (flags2 & 0x0800) != 0, b10 = (flags2 & 0x1000) != 0;
    type = b2 && b8 && b10 ? "lower-alpha"
           : b2 && b8      ? "upper-roman"
           : b2 && b10     ? "lower-roman"
           : b8 && b10     ? "upper-alpha"
                           : "decimal";
  } else {
    return;
  }
  // An image that does not fit the class text is left out of it.
  if (image != nullptr && image[0] != '\0' &&
      t.add("list-style-type: %s; list-style-image: url('%s'); ", type, image)) {
    p.imageUsed = true;
    return;
  }
  if (p.imageUsed) {
    t.add("list-style-type: %s; list-style-image: url(''); ", type);
  } else {
    t.add("list-style-type: %s; ", type);
  }
}

/* Step 6: the class text of a definition, into the class table. */
void definitionClass(xmlproperties_info* r, classPass& p, record_storage* d) {
  const bool list = pabIsList(d);
  const WORD flags = pabFlags(d), flags2 = pabFlags2(d);
  if (list) AddToOrderedList(r, d);
  classText t(r);
  leftMargin(r, p, d, t);
  rightMargin(r, p, d, t);
  firstLine(r, d, t);
  if (r->flags_e & XMLE_PAGE_LINKS) {
    switch (u16(d, CDPABDEFINITION_JUSTIFY)) {
      case 1: t.add("text-align: right;"); break;
      case 3: t.add("text-align: center;"); break;
      case 2: t.add("text-align: justify;"); break;
      default: break;
    }
  }
  if (flags2 & 0x4000) {
    t.add("direction: rtl;");
    r->direction = 1;
  } else if (r->direction) {
    t.add("direction: ltr;");
  }
  if (list && !supportOutlook(r)) {
    t.add("margin-top: 0; margin-bottom: 0; ");
    if (spaced(d)) {
      char more[128] = "";
      AppendXMLListSpacing(d, usePTags(r), 1, more, sizeof more);
      t.add("%s", more);
    }
  }
  if (!fontTags(r) && (flags & 0x0001)) t.add("page-break-before:always; ");
  if (!fontTags(r) && !list) {
    const WORD lines = u16(d, CDPABDEFINITION_LINESPACING);
    if (lines == 2) {
      t.add("line-height: 2em; ");
    } else if (lines != 0) {
      t.add("line-height: 1.5em; ");
    }
    if (spaced(d)) spacing(r, d, t);
  }
  listStyle(r, p, d, t);
  p.previousList = list ? d : nullptr;
  if (inlineStyles(r) && t.length > 1 && t.text[t.length - 1] == ' ') t.text[--t.length] = '\0';
  if (r->class_count < XML_CLASSES_MAX) {
    r->class_text[r->class_count] = FindSharedPabdef(r, t.text);
    r->class_pabid[r->class_count] = ConvertPABIDToMapping(r, u16(d, CDPABDEFINITION_PABID));
    ++r->class_count;
  }
  t.text[0] = '\0';
}

/* Whether the first pass read every record that a search for a formula
 * reference could reach (it searches before the walk's start and a few
 * records past its end): it read the whole chain, and found none. */
bool noFormulaReferences(xmlproperties_info* r, const headRecords& h) {
  if (h.formulaReferences || h.first == nullptr || h.first != r->current_record || h.last != lastOrdinal(r))
    return false;
  if (previous(r->current_record) != nullptr) return false;
  return r->end_record == nullptr || next(r->end_record) == nullptr;
}

void classPassOver(xmlproperties_info* r, const headRecords& h) {
  classPass p;
  p.references = !noFormulaReferences(r, h);
  eachRecord(r, h, kClassPass, [r, &p](record_storage* n) {
    switch (n->signature) {
      case SIG_CDPRETABLEBEGIN: {
        const BYTE viewer = u8(n, 20);
        if (viewer == 8) r->document_marks[1] = 1;
        if (viewer == 4 || (viewer == 5 && ((u16(n, CDPRETABLEBEGIN_FLAGS) & 0x0080) || expandAll(r))))
          r->document_marks[0] = 1;
        break;
      }
      case SIG_CDV4HOTSPOTBEGIN:
        if (u16(n, 4) == 12 || u16(n, 4) == 13) r->document_marks[2] = 1;
        break;
      case SIG_CDBAR: r->document_marks[2] = 1; break;
      case SIG_CDTABLEBEGIN:
      case SIG_CDNESTEDTABLEBEGIN:
        if (p.tableLevel < XML_TABLE_LEVELS - 1) ++p.tableLevel;
        p.cell[p.tableLevel] = nullptr;
        break;
      case SIG_CDTABLEEND:
      case SIG_CDNESTEDTABLEEND:
        p.cell[p.tableLevel] = nullptr;
        if (p.tableLevel > 0) --p.tableLevel;
        break;
      case SIG_CDBEGIN:
        if (constructOf(n) == SIG_CDLAYER) ++p.layerDepth;
        break;
      case SIG_CDEND:
        if (constructOf(n) == SIG_CDLAYER && p.layerDepth > 0) --p.layerDepth;
        break;
      case SIG_CDTABLECELL:
      case SIG_CDNESTEDTABLECELL:
        if (!cssBorders(r)) break;
        p.cell[p.tableLevel] = n;
        p.lastCellLeft = u16(n, CDTABLECELL_LEFTMARGIN);
        p.lastCellRight = u16(n, CDTABLECELL_RIGHTMARGIN);
        if (!fontTags(r)) borderClass(r, n);
        break;
      case SIG_CDPABDEFINITION: {
        record_storage* after = next(n);
        if (restoreCSSRefs(r) && after != nullptr && after->signature == SIG_CDSTYLENAME) break;
        if (hiddenDefinition(r, p, n)) break;
        definitionClass(r, p, n);
        break;
      }
      default: break;
    }
  });
}

/* ---- the style block ---- */

bool bufferEndsWith(xmlproperties_info* r, const char* tail, size_t n) {
  const WORD length = MeasureXMLText(r);
  return length >= n && memcmp(r->buffer + length - n, tail, n) == 0;
}

void removeStyleStart(xmlproperties_info* r) {
  const WORD length = MeasureXMLText(r);
  memset(r->buffer + length - kStyleStartLength, 0, kStyleStartLength);
  if (r->known_length > length - kStyleStartLength) r->known_length = (WORD)(length - kStyleStartLength);
  r->write_position = r->buffer + length - kStyleStartLength;
}

STATUS styleBlock(xmlproperties_info* r) {
  const bool bare = bufferEndsWith(r, kStyleStart, kStyleStartLength);
  if (fontTags(r) && !hybridFontTags(r)) {
    if (bare) removeStyleStart(r);
    return NOERROR;
  }
  // Without inline styles the cells' border classes are rules of the block.
  const bool borderRules = !inlineStyles(r) && r->border_class_count > 0;
  if (!(((r->class_count > 0 || borderRules) && !fontTags(r)) || !bare)) {
    removeStyleStart(r);
    return NOERROR;
  }
  // Inline styles: the class texts go into the paragraphs themselves.
  if (inlineStyles(r)) return NOERROR;
  const bool lf = newlines(r);
  STATUS st = lf ? AppendXMLText(r, "\n", 1) : NOERROR;
  for (WORD i = 0; i < r->class_count && st == NOERROR; ++i) {
    const char* text = r->class_text[i];
    if (text == nullptr || text[0] == '\0') continue;
    const WORD id = r->class_pabid[i];
    const char* element = OrderedList(r, id) != nullptr     ? "ol"
                          : UnorderedList(r, id) != nullptr ? "ul"
                          : usePTags(r)                     ? "p"
                                                            : "div";
    st = EnsureXMLRoom(r, (DWORD)strlen(text) + 32);
    if (st == NOERROR) st = sprintf_shift(r, 3, "%s.pabid%d {%s}", element, (int)id, text);
    if (st == NOERROR && lf) st = AppendXMLText(r, "\n", 1);
    if (st == NOERROR && i % 100 == 0 && r->flush_size != 0) st = XMLFlushIfDue(r);
  }
  for (WORD i = 0; borderRules && i < r->border_class_count && i < XML_BORDER_CLASSES && st == NOERROR; ++i) {
    const char* text = r->border_class_text[i];
    if (text == nullptr) continue;
    st = AppendXMLText(r, text, (DWORD)strlen(text));
    if (st == NOERROR) st = AppendXMLText(r, "}", 1);
    if (st == NOERROR && lf) st = AppendXMLText(r, "\n", 1);
  }
  if (st == NOERROR && (r->class_count > 0 || borderRules)) st = AppendXMLText(r, "</style>", 8);
  return st;
}

/* ---- pass 3: item style mappings for the fonts of the text ---- */

void styleMappingPass(xmlproperties_info* r, const headRecords& h) {
  OmbryRTItem* item = r->item;
  if (item == nullptr) return;
  bool pending = false;
  BYTE font[4] = {};
  // Runs mostly share one of a few fonts whose mapping was found: mappings
  // are only added here, so one found is found again. The first few found
  // are kept.
  DWORD found[8];
  size_t foundCount = 0;
  eachRecord(r, h, kMappingPass, [r, item, &pending, &font, &found, &foundCount](record_storage* n) {
    if (n->signature == SIG_CDTEXTEFFECT) {
      memcpy(font, n->data + 4, 4);
      pending = true;
      return;
    }
    // A text run that holds text.
    if (!pending) memcpy(font, n->data + CDTEXT_FONTID, 4);
    pending = false;
    const DWORD id = qxbytes::getU32(font, 0);
    for (size_t i = 0; i < foundCount; ++i)
      if (found[i] == id) return;
    if (item->GetStyleMappingByFontID(id, 1) != nullptr) {
      if (foundCount < sizeof found / sizeof found[0]) found[foundCount++] = id;
      return;
    }
    xmlstack_info* top = r->stack1;
    record_storage* after = next(n);
    const BYTE* colour = after != nullptr && after->signature == SIG_CDCOLOR && after->data != nullptr &&
                                 after->length >= CDCOLOR_VALUE + COLOR_VALUE_SIZE
                             ? reinterpret_cast<const BYTE*>(after->data) + CDCOLOR_VALUE
                             : nullptr;
    LSXLsiSession* s = r->session;
    s->message3[0] = '\0';
    CalculateXMLFontString(font, colour, nullptr, r, 1, 0, 0, 0, 0);
    char closing[256] = "";
    PopXMLStackToPointToBuffer(r, 0, top, closing, sizeof closing);
    item->CreateInternalStyleMapping(s->message3, closing, id);
    PopXMLStack(r, 0, "*", 0, 0, 0, 0, 0);
    memset(r->last_font, 0, sizeof r->last_font);
    s->message3[0] = '\0';
  });
}

}  // namespace

STATUS ProcessXMLHead(xmlproperties_info* r) {
  if (r == nullptr) return NOERROR;
  r->table_depth = 0;
  r->layer_depth = 0;
  STATUS st = NOERROR;
  if (!inlineStyles(r)) st = AppendXMLText(r, kStyleStart, kStyleStartLength);
  if (debug_level > 2) AddInLogMessageText("PrXMLStr - Step 3", NOERROR);
  memset(r->document_marks, 0, sizeof r->document_marks);

  headRecords records;
  hideFormulaPass(r, records);
  classPassOver(r, records);
  if (st == NOERROR) st = styleBlock(r);
  if (st != NOERROR) return st;

  r->base_font[FONTID_FACE] = strchr(r->substitute_fonts[0], ',') != nullptr ? 255 : 1;
  r->base_font[FONTID_ATTRIB] = 0;
  r->base_font[FONTID_COLOR] = 0;
  r->base_font[FONTID_SIZE] = 10;
  if (r->item != nullptr) {
    r->item->default_font_face = 1;
    r->item->default_font_color = 0;
    r->item->default_font_size = 10;
  }
  if (!r->bare_fragment) st = AppendXMLText(r, "<body>", 6);
  if (st != NOERROR) return st;
  AddScriptingFunctions(r, 0);

  styleMappingPass(r, records);

  PopXMLStack(r, 0, "*", 0, 0, 0, 0, 0);
  ResetXMLTableState(r);
  r->layer_depth = 0;
  return NOERROR;
}
