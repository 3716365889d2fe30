/*
 * Paragraph property strings: parsing up to two keyword texts such as
 * "LEFTMARGIN=1 Justify=CENTER +KEEP_TOGETHER -HIDE_PRINT BULLET" into
 * host-form paragraph definitions, the flag bits to add and remove, the
 * list kinds wanted and unwanted, the margin shifts, and the table of
 * attributes each text gave. The record engine matches and rewrites
 * paragraph definitions with the result; the generators build paragraphs
 * from it.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/construct/lengths.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/property_strings.h"
#include "engine/session/bytes.h"

namespace {

/* Was-set slots. */
enum Slot {
  kLeftMargin = 0,
  kRightMargin = 1,
  kFirstLineMargin = 2,
  kSpaceAbove = 3,
  kSpaceBelow = 4,
  kLineSpacing = 5,
  kTabs = 6,
  kTabInterval = 7,
  kJustify = 8,
  kFlagsExact = 9,
  kFlagsAdd = 10,
  kFlagsRemove = 11,
  kLeftForm = 12,
  kRightForm = 13,
  kFirstLineForm = 14,
  kShiftLeftOffset = 15,
  kShiftRightOffset = 16,
  kShiftLeftPercent = 17,
  kShiftRightPercent = 18,
  kListWanted = 19,
  kListUnwanted = 20,
};

/* Second-flags bits of the margin forms. */
const WORD kLmOffset = 0x0004, kLmPercent = 0x0008, kLmfOffset = 0x0010, kLmfPercent = 0x0020,
           kRmOffset = 0x0040, kRmPercent = 0x0080, kRmCleared = 0x0400;

const int kMaxTabs = 20;

/* Which word of the record an option word works on. */
enum Word { kFlags1, kFlags2, kFlags3, kList };

struct OptionWord {
  const char* word;
  Word target;
  WORD bit;
  WORD partner; /* margin forms: the other form's bit */
};

/* In the order they are looked for. */
const OptionWord kOptionWords[] = {
    {"PAGINATE_BEFORE", kFlags1, 0x0001, 0},
    {"KEEP_WITH_NEXT", kFlags1, 0x0002, 0},
    {"KEEP_TOGETHER", kFlags1, 0x0004, 0},
    {"PROPAGATE", kFlags1, 0x0008, 0},
    {"LM_PERCENT", kFlags2, kLmPercent, kLmOffset},
    {"LM_OFFSET", kFlags2, kLmOffset, kLmPercent},
    {"LMF_PERCENT", kFlags2, kLmfPercent, kLmfOffset},
    {"LMF_OFFSET", kFlags2, kLmfOffset, kLmfPercent},
    {"RM_PERCENT", kFlags2, kRmPercent, kRmOffset},
    {"RM_OFFSET", kFlags2, kRmOffset, kRmPercent},
    {"HIDE_READ", kFlags1, 0x0010, 0},
    {"HIDE_PREVIEW_READ", kFlags1, 0x2000, 0},
    {"HIDE_EDIT", kFlags1, 0x0020, 0},
    {"HIDE_PREVIEW_EDIT", kFlags1, 0x4000, 0},
    {"HIDE_PRINT", kFlags1, 0x0040, 0},
    {"HIDE_MOBILE", kFlags3, 0x0002, 0},
    {"HIDE_EMBEDDED", kFlags3, 0x0001, 0},
    {"HIDE_IF", kFlags1, 0x0800, 0},
    {"DISPLAY_RIGHT", kFlags1, 0x0080, 0},
    {"LAYER_USES_RM", kFlags3, 0x0004, 0},
    {"HIDE_COPY", kFlags1, 0x0200, 0},
    {"LIST_TYPE", kList, 0x0001, 0},
    {"BULLET", kList, 0x0002, 0},
    {"NUMBERED_LIST", kList, 0x0004, 0},
    {"CHECKED_LIST", kList, 0x0008, 0},
    {"CIRCLE_LIST", kList, 0x0010, 0},
    {"SQUARE_LIST", kList, 0x0020, 0},
    {"UNCHECKED_LIST", kList, 0x0040, 0},
    {"LOWER_ALPHA_LIST", kList, 0x0080, 0},
    {"LOWER_ROMAN_LIST", kList, 0x0100, 0},
    {"UPPER_ALPHA_LIST", kList, 0x0200, 0},
    {"UPPER_ROMAN_LIST", kList, 0x0400, 0},
    {"HIDE_NOTES", kFlags1, 0x8000, 0},
    {"TABLE_FLAGS", kFlags1, 0x0006, 0},
    {"HIDE_WEB", kFlags2, 0x0001, 0},
    {"RTL", kFlags2, 0x4000, 0},
};

/* A number of inches as whole twips (cut towards zero), kept within a LONG. */
LONG twipsOf(const char* text) {
  double twips = std::trunc(atof(text) * 1440.0);
  if (!(twips == twips)) return 0;  // not a number
  if (twips > 2147483647.0) return 2147483647;
  if (twips < -2147483648.0) return (LONG)-2147483647 - 1;
  return (LONG)twips;
}

/* A margin or tab of inches as twips for its 16-bit field: clamped, since
 * a wrapped value puts the text far off the page. */
WORD marginOf(const char* text) { return ClampedMarginTwips(std::trunc(atof(text) * 1440.0)); }

/* A margin percent for its 16-bit field: a negative one is 0. */
WORD percentOf(const char* text) {
  const LONG v = atol(text);
  return (WORD)(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
}

LONG wholeOf(const char* text) {
  double v = std::trunc(atof(text));
  if (!(v == v)) return 0;
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return (LONG)-2147483647 - 1;
  return (LONG)v;
}

WORD spacingOf(const char* value) {
  if (strcasecmp(value, "SINGLE") == 0) return 0;
  if (strcasecmp(value, "DOUBLE") == 0) return 2;
  return 1;  // one and a half
}

WORD justifyOf(const char* value) {
  if (strcasecmp(value, "RIGHT") == 0) return 1;
  if (strcasecmp(value, "FULL") == 0 || strcasecmp(value, "JUSTIFY") == 0) return 2;
  if (strcasecmp(value, "CENTER") == 0) return 3;
  if (strcasecmp(value, "NONE") == 0) return 4;
  return 0;  // LEFT and unknown values
}

bool isQuote(char c) { return c == '"' || c == '\'' || c == '|' || c == '~'; }
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isTabSeparator(char c) { return c == ',' || c == ';' || c == '"' || c == ' '; }

/* Where the value of a property begins in text, found as ExtractProperty
 * finds it (at the start or after a character that is neither a letter, a
 * digit nor a quote); an opening quote is passed over. */
const char* propertyValue(const char* text, const char* name) {
  for (const char* p = stristr(text, name); p != nullptr; p = stristr(p + 1, name)) {
    if (p != text && (isAlnum(p[-1]) || isQuote(p[-1]))) continue;
    const char* v = p + strlen(name);
    return isQuote(*v) ? v + 1 : v;
  }
  return nullptr;
}

/* The tab stops of a Tabs= list (read to the end of the text, so that stops
 * separated by blanks count): the count stored. */
int parseTabs(const char* p, char* pab) {
  // The list replaces the tab types, so no type of an earlier list stays.
  DWORD types = 0;
  int count = 0;
  while (*p != '\0' && count < kMaxTabs) {
    DWORD type = 0;
    char c = *p;
    if (c == 'L' || c == 'l') {
      ++p;
    } else if (c == 'R' || c == 'r') {
      type = 1;
      ++p;
    } else if (c == 'D' || c == 'd') {
      type = 2;
      ++p;
    } else if (c == 'C' || c == 'c') {
      type = 3;
      ++p;
    } else if (!((c >= '0' && c <= '9') || c == '.')) {
      break;
    }
    char* end = nullptr;
    double inches = strtod(p, &end);
    const bool number = end != p;
    const WORD twips = number ? ClampedMarginTwips(std::trunc(inches * 1440.0)) : 0;
    qxbytes::putI16(pab, CDPABDEFINITION_TAB + 2 * count, (int16_t)twips);
    // The type word holds 16 stops; later stops have no room for a type.
    if (count < 16) types |= type << (2 * count);
    ++count;
    if (!number) break;  // a stop without a number ends the list
    p = end;
    while (*p != '\0' && !isTabSeparator(*p)) ++p;
    while (isTabSeparator(*p)) ++p;
  }
  qxbytes::putU32(pab, CDPABDEFINITION_TABTYPES, types);
  return count;
}

/* Per text: the masks of the call and the list sets of the text. */
struct Masks {
  WORD add[3];
  WORD remove[3];
};

void parseOne(const char* text, char* pab, bool first, Masks& masks, DWORD& wanted, DWORD& unwanted,
              LONG* shifts[4], DWORD* was, char* value) {
  qxbytes::putU16(pab, CDPABDEFINITION_FLAGS, 0);
  qxbytes::putU16(pab, CDPABDEFINITION_FLAGS2, 0);
  auto flags2 = [&](WORD set, WORD clear) {
    WORD f = qxbytes::getU16(pab, CDPABDEFINITION_FLAGS2);
    qxbytes::putU16(pab, CDPABDEFINITION_FLAGS2, (WORD)((f | set) & ~clear));
  };

  // Shifts, first text only.
  if (first) {
    static const char* const kShiftNames[4] = {"ShiftLeftOffset=", "ShiftRightOffset=", "ShiftLeftPercent=",
                                               "ShiftRightPercent="};
    static const int kShiftSlots[4] = {kShiftLeftOffset, kShiftRightOffset, kShiftLeftPercent, kShiftRightPercent};
    for (int i = 0; i < 4; ++i) {
      if (!ExtractProperty(text, kShiftNames[i], value)) continue;
      if (shifts[i] != nullptr) *shifts[i] = i < 2 ? twipsOf(value) : wholeOf(value);
      was[kShiftSlots[i]] = 1;
    }
  }

  // Margins.
  if (ExtractProperty(text, "LEFTMARGIN=", value)) {
    qxbytes::putU16(pab, CDPABDEFINITION_LEFTMARGIN, marginOf(value));
    was[kLeftMargin] = 1;
  }
  if (ExtractProperty(text, "RIGHTMARGIN=", value)) {
    qxbytes::putU16(pab, CDPABDEFINITION_RIGHTMARGIN, marginOf(value));
    was[kRightMargin] = 1;
  }
  if (ExtractProperty(text, "LEFTMARGINFIRST=", value)) {
    qxbytes::putU16(pab, CDPABDEFINITION_FIRSTLINELEFT, marginOf(value));
    was[kFirstLineMargin] = 1;
  }
  auto marginForm = [&](WORD offset, WORD number, WORD set, WORD clear, WORD add, WORD remove, int slot) {
    qxbytes::putU16(pab, offset, number);
    flags2(set, clear);
    masks.add[1] |= add;
    masks.remove[1] |= remove;
    was[slot] = was[kFlagsAdd] = was[kFlagsRemove] = 1;
  };
  if (ExtractProperty(text, "LEFTMARGINOFFSET=", value))
    marginForm(CDPABDEFINITION_LEFTOFFSET, marginOf(value), kLmOffset, kLmPercent, kLmOffset, kLmPercent,
               kLeftForm);
  if (ExtractProperty(text, "LEFTMARGINPERCENT=", value))
    marginForm(CDPABDEFINITION_LEFTPERCENT, percentOf(value), kLmPercent, kLmOffset, kLmPercent, kLmOffset,
               kLeftForm);
  if (ExtractProperty(text, "FirstLeftMarginOffset=", value) ||
      ExtractProperty(text, "FirstLineLeftMarginOffset=", value)) {
    marginForm(CDPABDEFINITION_FIRSTOFFSET, marginOf(value), kLmfOffset, kLmfPercent, kLmfOffset, kLmfPercent,
               kFirstLineForm);
  } else if (ExtractProperty(text, "FirstLeftMarginPercent=", value) ||
             ExtractProperty(text, "FirstLineLeftMarginPercent=", value)) {
    marginForm(CDPABDEFINITION_FIRSTPERCENT, percentOf(value), kLmfPercent, kLmfOffset, kLmfPercent, kLmfOffset,
               kFirstLineForm);
  }
  if (ExtractProperty(text, "RightMarginOffset=", value))
    marginForm(CDPABDEFINITION_RIGHTOFFSET, marginOf(value), kRmOffset, kRmPercent | kRmCleared, kRmOffset,
               kRmPercent | kRmCleared, kRightForm);
  if (ExtractProperty(text, "RightMarginPercent=", value)) {
    WORD percent = percentOf(value);
    marginForm(CDPABDEFINITION_RIGHTPERCENT, percent == 0 ? 100 : percent, kRmPercent, kRmOffset | kRmCleared,
               kRmPercent, kRmOffset | kRmCleared, kRightForm);
  }

  // Spacing.
  if (ExtractProperty(text, "Above=", value)) {
    qxbytes::putU16(pab, CDPABDEFINITION_SPACEBEFORE, spacingOf(value));
    was[kSpaceAbove] = 1;
  }
  if (ExtractProperty(text, "Below=", value)) {
    qxbytes::putU16(pab, CDPABDEFINITION_SPACEAFTER, spacingOf(value));
    was[kSpaceBelow] = 1;
  }
  if (ExtractProperty(text, "InterLine=", value)) {
    qxbytes::putU16(pab, CDPABDEFINITION_LINESPACING, spacingOf(value));
    was[kLineSpacing] = 1;
  }

  // Tabs.
  if (ExtractProperty(text, "TabInterval=", value)) {
    qxbytes::putI16(pab, CDPABDEFINITION_TAB, (int16_t)marginOf(value));
    qxbytes::putU16(pab, CDPABDEFINITION_TABS, 0);
    was[kTabInterval] = 1;
  }
  if (ExtractProperty(text, "Tabs=", value)) {
    if (value[0] == '\0') {
      // No stops: evenly spaced tabs with interval 0.
      qxbytes::putI16(pab, CDPABDEFINITION_TAB, 0);
      qxbytes::putU16(pab, CDPABDEFINITION_TABS, 0);
      was[kTabInterval] = 1;
    } else {
      qxbytes::putU16(pab, CDPABDEFINITION_TABS, (WORD)parseTabs(propertyValue(text, "Tabs="), pab));
      was[kTabs] = 1;
    }
  }

  if (ExtractProperty(text, "Justify=", value)) {
    qxbytes::putU16(pab, CDPABDEFINITION_JUSTIFY, justifyOf(value));
    was[kJustify] = 1;
  }

  // Option words; the character before a word says set, add or remove.
  for (const OptionWord& option : kOptionWords) {
    const char* at = ExtractFlag(text, option.word);
    if (at == nullptr) continue;
    const char prefix = at == text ? '\0' : at[-1];
    if (option.target == kList) {
      if (option.bit == 0x0001) {  // LIST_TYPE sets the whole set
        if (prefix == '-') {
          unwanted = 0x0001;
          was[kListUnwanted] = 1;
        } else {
          wanted = 0x0001;
          was[kListWanted] = 1;
        }
      } else if (prefix == '-') {
        unwanted |= option.bit;
        was[kListUnwanted] = 1;
      } else {
        wanted = prefix == '+' ? (wanted | option.bit) : option.bit;
        was[kListWanted] = 1;
      }
      continue;
    }
    const int w = option.target == kFlags1 ? 0 : option.target == kFlags2 ? 1 : 2;
    if (prefix == '+') {
      masks.add[w] |= option.bit;
      was[kFlagsAdd] = 1;
    } else if (prefix == '-') {
      masks.remove[w] |= option.bit;
      was[kFlagsRemove] = 1;
    } else if (w == 2) {
      qxbytes::putU32(pab, CDPABDEFINITION_EXTENSIONFLAGS, qxbytes::getU32(pab, CDPABDEFINITION_EXTENSIONFLAGS) | option.bit);
      was[kFlagsExact] = 1;
    } else {
      const size_t at16 = w == 0 ? CDPABDEFINITION_FLAGS : CDPABDEFINITION_FLAGS2;
      qxbytes::putU16(pab, at16, (WORD)(qxbytes::getU16(pab, at16) | option.bit));
      was[kFlagsExact] = 1;
    }
    if (option.partner != 0) {
      if (prefix != '-') masks.remove[1] |= option.partner;
      was[kFlagsRemove] = 1;
    }
  }

  if (stristr(text, "NO_FLAGS") != nullptr) {
    qxbytes::putU16(pab, CDPABDEFINITION_FLAGS, 0);
    was[kFlagsExact] = 1;
  }
}

}  // namespace

STATUS OmbryRTItem::ParseParagraphString(const char* text1, const char* text2, char* pab1, char* pab2,
                                         WORD* flagsAdd, WORD* flagsRemove, WORD* flags2Add, WORD* flags2Remove,
                                         WORD* flags3Add, WORD* flags3Remove, DWORD* listWanted,
                                         DWORD* listUnwanted, LONG* shiftLeftOffset, LONG* shiftRightOffset,
                                         LONG* shiftLeftPercent, LONG* shiftRightPercent,
                                         DWORD wasSet[2][QX_PARAGRAPH_WASSET_SLOTS]) {
  const bool second = text2 != nullptr && text2[0] != '\0';
  if (text1 == nullptr || pab1 == nullptr || (second && pab2 == nullptr)) return ERR_NOT_FOUND;

  DWORD localWas[2][QX_PARAGRAPH_WASSET_SLOTS];
  DWORD (*was)[QX_PARAGRAPH_WASSET_SLOTS] = wasSet != nullptr ? wasSet : localWas;
  memset(was, 0, sizeof localWas);

  WORD* maskOut[2][3] = {{flagsAdd, flags2Add, flags3Add}, {flagsRemove, flags2Remove, flags3Remove}};
  Masks masks{};
  for (int w = 0; w < 3; ++w) {
    masks.add[w] = maskOut[0][w] != nullptr ? *maskOut[0][w] : 0;
    masks.remove[w] = maskOut[1][w] != nullptr ? *maskOut[1][w] : 0;
  }
  LONG* shifts[4] = {shiftLeftOffset, shiftRightOffset, shiftLeftPercent, shiftRightPercent};

  // Values are read into the session's second message buffer.
  char local[QX_PROPERTY_VALUE_MAX + 1];
  char* value = session != nullptr ? session->message2 : local;

  const char* texts[2] = {text1, text2};
  char* records[2] = {pab1, pab2};
  for (int k = 0; k < 2; ++k) {
    if (texts[k] == nullptr || texts[k][0] == '\0') continue;
    DWORD wanted = 0, unwanted = 0;
    parseOne(texts[k], records[k], k == 0, masks, wanted, unwanted, shifts, was[k], value);
    if (listWanted != nullptr) listWanted[k] = wanted;
    if (listUnwanted != nullptr) listUnwanted[k] = unwanted;
  }

  for (int w = 0; w < 3; ++w) {
    if (maskOut[0][w] != nullptr) *maskOut[0][w] = masks.add[w];
    if (maskOut[1][w] != nullptr) *maskOut[1][w] = masks.remove[w];
  }
  return NOERROR;
}
