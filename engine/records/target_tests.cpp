/*
 * The begin and end tests of the target matching: target_parameter_table
 * (which records begin, continue and end a target of each of the 46 types,
 * and which hotspot types, flag bits and texts select one), MatchInitiator,
 * MatchTerminator and the small signature look-ups that the matching and
 * the per-record actions share.
 *
 * Both tests look ahead and back from the walk's current node; every read
 * of a record's bytes is checked against the record's length, so a damaged
 * record matches nothing instead of being read past its end.
 */
#include <cctype>
#include <cstring>
#include <string_view>

#include "engine/construct/fonts.h"
#include "engine/records/record_engine.h"
#include "engine/session/bytes.h"
#include "engine/session/qxtext.h"
#include "qxplenimar/rtchunk.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::getU8;

// The three hotspot macros share leading fields: begin signatures, bracket constructs, and a
// closing 0 as number byte, which makes MatchInitiator count the matches itself instead of reading
// a number from the record.
#define HOTSPOT_BEGINS {0xFFAD, 0xFFA9, 0xFF7E, 0xFF74}, 4, {0xFFAD, 0xFFA9, 0xFF7E, 0xFF74}, 4, 0
#define HOTSPOT_ENDS {174, 170}, 2, {0xFFAD, 0xFFA9, 174, 170}, 4
#define TEXT_BEGINS {0xFF85, 0xFFC3, 0xFFE4, 0xFFE5}, 4, {0xFF85, 0xFFE4}, 2, 0
#define PARAGRAPH_BEGINS {129, 131}, 2, {}, 0, 0
// Paragraph ends are table cells and table ends, not paragraph records: MatchTerminator finds the
// next paragraph for types 21, 36 and 40 in its own step and returns before it would look at this
// list.
#define PARAGRAPH_ENDS {165, 209, 164, 208}, 4, {129, 131, 0xFF82, 188, 0xFFBB}, 5
// Field and RTField share this row word for word; what tells them apart is the data type test at
// the top of MatchInitiator, not the table.
#define FIELD_ROW                                                                                          \
  {0xFF8A, 0xFFFE, 0xFFF7}, 3, {0xFF8A, 0xFFF7, 0xFFFE}, 3, 0, {}, 0, 0, 0, {}, {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7}, \
      4, {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7}, 4, 1, 0

}  // namespace

// The row is found as target_type - 1, so the order is fixed and a new type can only go at the
// end. Each list is read up to the count written after it, so a signature added without raising
// the count is never seen. Popup and ComputedText both select hotspot type 1; bit 0x40000 is
// forbidden for the one and required for the other, which keeps them apart.
const target_parameter_info target_parameter_table[QX_TARGET_TYPES] = {
    /* 1 Table */
    {{163, 0xFFFB, 207}, 3, {163, 0xFFFB, 207}, 3, 0, {}, 0, 0, 0, {}, {165, 209}, 2,
     {163, 165, 164, 0xFFFB, 207, 208, 209, 211}, 8, 0, 0},
    /* 2 Hotspot */ {HOTSPOT_BEGINS, {}, 0, 0, 0, {}, HOTSPOT_ENDS, 0, 0},
    /* 3 Button */ {HOTSPOT_BEGINS, {3}, 1, 0, 0, {}, HOTSPOT_ENDS, 0, 0},
    /* 4 Section */
    {HOTSPOT_BEGINS, {12, 7, 13}, 3, 0, 0, {}, {174, 170}, 2, {0xFFAD, 0xFFA9, 174, 170, 0xFFAC}, 5, 0, 0},
    /* 5 Row */ {{164, 208}, 2, {164, 208}, 2, 2, {}, 0, 0, 0, {}, {164, 165, 208, 209}, 4, {164, 208}, 2, 0, 1},
    /* 6 Column */ {{164, 208}, 2, {164, 208}, 2, 3, {}, 0, 0, 0, {}, {164, 165, 208, 209}, 4, {164, 208}, 2, 0, 1},
    /* 7 File */ {HOTSPOT_BEGINS, {4}, 1, 0, 0, {}, HOTSPOT_ENDS, 0, 0},
    /* 8 Doclink */ {{0xFF92, 0xFF91}, 2, {0xFF92, 0xFF91}, 2, 0, {}, 0, 0, 0, {}, {0xFF92, 0xFF91}, 2, {}, 0, 1, 1},
    /* 9 Text */
    {{0xFF85, 0xFFC3, 0xFFE5}, 3, {0xFF85, 0xFFE4}, 2, 0, {}, 0, 0, 0, {}, {0xFF85, 0xFFE4}, 2, {0xFF85, 0xFFE4}, 2, 1,
     1},
    /* 10 StylizedText */
    {TEXT_BEGINS, {}, 0, 0, 0, {}, {0xFF85, 0xFFE4}, 2, {0xFF85, 131, 129, 0xFF82, 0xFFE4}, 5, 0, 1},
    /* 11 RawText */
    {{0xFF85, 0xFFE4}, 2, {0xFF85, 0xFFE4}, 2, 0, {}, 0, 0, 0, {}, {0xFF85, 0xFFE4}, 2, {0xFF85, 0xFFE4}, 2, 1, 1},
    /* 12 Record */ {{}, 0, {}, 0, 0, {}, 0, 0, 0, {}, {}, 0, {}, 0, 1, 0},
    /* 13 OleObject */ {{0xFFA7}, 1, {0xFFA7}, 1, 0, {}, 0, 0, 0, {}, {0xFFA8}, 1, {0xFFA7, 0xFFA8}, 2, 0, 0},
    /* 14 Anchor */ {{0xFFCB}, 1, {0xFFCB}, 1, 0, {}, 0, 0, 0, {}, {0xFFCB}, 1, {0xFFCB}, 1, 1, 1},
    /* 15 Graphic */
    {{153}, 1, {153}, 1, 0, {}, 0, 0, 0, {}, {153, 0xFF85, 129, 170, 174, 0xFFF4, 0xFF68}, 7, {}, 0, 0, 1},
    /* 16 Hyperlink */ {HOTSPOT_BEGINS, {11, 32}, 2, 0, 0, {}, HOTSPOT_ENDS, 0, 0},
    /* 17 ActionHotspot */ {HOTSPOT_BEGINS, {2}, 1, 0, 0, {}, HOTSPOT_ENDS, 0, 0},
    /* 18 Popup */ {HOTSPOT_BEGINS, {1, 22}, 2, 0x40000, 0, {}, HOTSPOT_ENDS, 0, 0},
    /* 19 Field */ {FIELD_ROW},
    /* 20 Event */
    {{0xFFF9}, 1, {0xFFF9}, 1, 0, {}, 0, 0, 0, {}, {222, 0xFF8A, 0xFFF7, 0xFF85, 0xFFF5, 0xFFE4}, 6, {}, 0, 0, 1},
    /* 21 Paragraph */ {PARAGRAPH_BEGINS, {}, 0, 0, 0, {}, PARAGRAPH_ENDS, 0, 1},
    /* 22 XML */
    {TEXT_BEGINS, {}, 0, 0, 0, {"<!-- /xml", "</xml>"}, {0xFF85, 0xFFE4}, 2, {0xFF85, 0xFFC3, 0xFFE4, 0xFFE5}, 4, 0, 0},
    /* 23 Subform */ {HOTSPOT_BEGINS, {14}, 1, 0, 0, {}, HOTSPOT_ENDS, 0, 0},
    /* 24 ComputedText */ {HOTSPOT_BEGINS, {1}, 1, 0, 0x40000, {}, HOTSPOT_ENDS, 0, 0},
    /* 25 HTML */ {TEXT_BEGINS, {}, 0, 0, 0, {"</html>"}, {0xFF85, 0xFFE4}, 2, {0xFF85, 0xFFE4}, 2, 0, 0},
    /* 26 XHTML */ {TEXT_BEGINS, {}, 0, 0, 0, {"</html>"}, {0xFF85, 0xFFE4}, 2, {0xFF85, 0xFFE4}, 2, 0, 0},
    /* 27 HR */ {{0xFFC9}, 1, {0xFFC9}, 1, 0, {}, 0, 0, 0, {}, {0xFFC9}, 1, {0xFFC9}, 1, 1, 1},
    /* 28 PassthruHTML */ {{0xFFCC}, 1, {0xFFCC}, 1, 0, {}, 0, 0, 0, {}, {0xFFCD}, 1, {0xFFCC, 0xFFCD}, 2, 0, 0},
    /* 29 Layer */ {{108}, 1, {108}, 1, 0, {}, 0, 0, 0, {}, {108}, 1, {108, 0xFF7A, 107, 106, 114, 99}, 6, 0, 0},
    /* 30 LayoutRegion */ {{183}, 1, {183}, 1, 0, {}, 0, 0, 0, {}, {185}, 1, {183, 185}, 2, 0, 0},
    /* 31 URLLink */ {HOTSPOT_BEGINS, {11, 32}, 2, 0, 0x1000, {}, HOTSPOT_ENDS, 0, 0},
    /* 32 ImageMap */ {{0xFFF4}, 1, {0xFFF4}, 1, 0, {}, 0, 0, 0, {}, {0xFFF4}, 1, {0xFFF4}, 1, 0, 0},
    /* 33 GraphicHotspot */ {{0xFFF5}, 1, {0xFFF5}, 1, 0, {}, 0, 0, 0, {}, {0xFFF5}, 1, {0xFFF5}, 1, 0, 0},
    /* 34 Ignored */ {{89}, 1, {89}, 1, 0, {}, 0, 0, 0, {}, {89}, 1, {89}, 1, 0, 0},
    /* 35 NonBlankText */ {TEXT_BEGINS, {}, 0, 0, 0, {}, {0xFF85, 0xFFE4}, 2, {0xFF85, 0xFFE4}, 2, 1, 1},
    /* 36 ParagraphList */ {PARAGRAPH_BEGINS, {}, 0, 0, 0, {}, PARAGRAPH_ENDS, 0, 1},
    /* 37 DelimitedHTML */ {TEXT_BEGINS, {}, 0, 0, 0, {">]"}, {0xFF85, 0xFFE4}, 2, {0xFF85, 0xFFE4}, 2, 0, 0},
    /* 38 PageBreak */ {{129}, 1, {}, 0, 0, {}, 0, 0, 0, {}, {}, 0, {}, 0, 1, 1},
    /* 39 TaggedText */ {{111}, 1, {}, 0, 0, {}, 0, 0, 0, {}, {110}, 1, {}, 0, 0, 0},
    /* 40 TextParagraph */ {PARAGRAPH_BEGINS, {}, 0, 0, 0, {}, PARAGRAPH_ENDS, 0, 1},
    /* 41 BulletList */ {PARAGRAPH_BEGINS, {}, 0, 0, 0, {}, PARAGRAPH_ENDS, 0, 1},
    /* 42 NumberList */ {PARAGRAPH_BEGINS, {}, 0, 0, 0, {}, PARAGRAPH_ENDS, 0, 1},
    /* 43 PreSectionParagraph */
    {PARAGRAPH_BEGINS, {}, 0, 0, 0, {}, {165, 209, 164, 208, 221, 0xFFA9, 0xFFAD}, 7,
     {129, 131, 0xFF82, 188, 0xFFBB, 221, 0xFFA9, 0xFFAD}, 8, 0, 1},
    /* 44 PreTableParagraph */
    {PARAGRAPH_BEGINS, {}, 0, 0, 0, {}, {165, 209, 164, 208, 0xFFFB, 163, 207}, 7,
     {129, 131, 0xFF82, 188, 0xFFBB, 0xFFFB, 163, 207}, 8, 0, 1},
    /* 45 PreRTFieldParagraph */
    {PARAGRAPH_BEGINS, {}, 0, 0, 0, {}, {165, 209, 164, 208, 0xFFFB, 163, 207}, 7,
     {129, 131, 0xFF82, 188, 0xFFBB, 0xFFFB, 163, 211}, 8, 0, 1},
    /* 46 RTField */ {FIELD_ROW},
};

// Linear search over the first count entries. A null array or a count of 0 matches nothing, so a
// table row with an empty list simply never matches through that list.
int WORDInArray(const WORD* array, WORD count, WORD key) {
  if (array == nullptr) return 0;
  for (WORD i = 0; i < count; ++i)
    if (array[i] == key) return 1;
  return 0;
}

int EqualsValidHotspotBegin(WORD s) { return s == 0xFF74 || s == 0xFF7E || s == 0xFFA9 || s == 0xFFAD; }
// Accepts 127 besides the two signatures that HOTSPOT_ENDS lists, so the look-ahead for
// NonBlankText stops at that one too.
int EqualsValidHotspotEnd(WORD s) { return s == 127 || s == 170 || s == 174; }
int EqualsValidHotspotSignature(WORD s) { return EqualsValidHotspotBegin(s) || EqualsValidHotspotEnd(s); }

namespace {

// These repeat row numbers of target_parameter_table and must stay in step with it, as do the bare
// numbers in the two type tests below.
constexpr WORD kTable = 1, kRow = 5, kColumn = 6, kText = 9, kStylized = 10, kRawText = 11, kRecord = 12,
               kOleObject = 13, kGraphic = 15, kActionHotspot = 17, kParagraph = 21, kNonBlank = 35,
               kParagraphList = 36, kPageBreak = 38, kTextParagraph = 40, kBulletList = 41, kNumberList = 42,
               kPreSection = 43, kPreTable = 44, kPreField = 45, kRTField = 46;

bool isParagraphType(WORD t) { return t == 21 || t == 36 || (t >= 40 && t <= 45); }
// RawText (11) is left out, so the rule that a text effect has already begun the run does not hold
// back a raw run that follows an effect.
bool isTextType(WORD t) { return t == 9 || t == 10 || t == 35 || t == 25 || t == 22 || t == 26 || t == 37; }
bool isTextRecord(WORD s) { return s == SIG_CDTEXT || s == SIG_CDTEXT_FFE4; }
bool isCell(WORD s) { return s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL; }
bool isTableEnd(WORD s) { return s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND; }

/* The construct a CDBEGIN or CDEND node names; 0 for other or short nodes. */
WORD constructOf(const record_storage* n) {
  // The length test comes before the read, so a short CDBEGIN gives 0, which none of the table's
  // counted lists holds.
  if (n == nullptr || (n->signature != SIG_CDBEGIN && n->signature != SIG_CDEND) || n->length < CDBEGIN_SIZE)
    return 0;
  return getU16(n->data, CDBEGIN_SIGNATURE);
}
// A word that would reach past the record reads as 0. Callers for whom 0 is a real value have to
// check the length themselves.
WORD wordAt(const record_storage* n, DWORD at) { return n->length >= at + 2 ? getU16(n->data, at) : 0; }

bool endsWithNoCase(const char* text, size_t length, const char* tail) {
  return qxtext::EndsNoCase(std::string_view(text, length), tail);
}

/* The number's acceptance by the level's ranges. */
bool numberAccepted(const chunkdef_info* level, DWORD number) {
  // With no ranges every number is accepted, so a level without numbers takes each target that
  // passes the other tests.
  if (level->number_count == 0) return true;
  // A single range counts as a range only when its start lies below its end. Start 2 and end 4
  // accept 2, 3 and 4; start 3 and end 0 accept 3 alone.
  if (level->number_count == 1)
    return level->starts[0] < level->ends[0] ? number >= level->starts[0] && number <= level->ends[0]
                                             : number == level->starts[0];
  // The count is cut to the size of the range arrays, so a larger count cannot lead the loop past
  // them.
  const DWORD count = level->number_count < CHUNK_RANGES_MAX ? level->number_count : CHUNK_RANGES_MAX;
  // The ranges are alternatives and need no order: 1 to 2 together with a lone 5 accepts 1, 2 and
  // 5.
  for (DWORD i = 0; i < count; ++i) {
    if (number == level->starts[i]) return true;
    if (level->starts[i] < level->ends[i] && number >= level->starts[i] && number <= level->ends[i]) return true;
  }
  return false;
}

/* The paragraph definition that governs a paragraph record: the node itself
 * for a definition, else the first definition or reference from it onwards,
 * a reference resolved backwards to the definition of its id. */
const record_storage* governingDefinition(const record_storage* from, bool inclusive) {
  // Without inclusive the search starts one record later. A null node is allowed and gives null.
  const record_storage* n = inclusive ? from : (from != nullptr ? from->next : nullptr);
  for (; n != nullptr; n = n->next)
    if (n->signature == SIG_CDPABDEFINITION || n->signature == SIG_CDPABREFERENCE) break;
  if (n == nullptr || n->signature == SIG_CDPABDEFINITION) return n;
  // A reference too short to hold an id governs nothing, and the callers then treat the paragraph
  // as having no definition.
  if (n->length < CDPABREFERENCE_SIZE) return nullptr;
  const WORD id = getU16(n->data, CDPABREFERENCE_PABID);
  // Searching backwards means that the nearest earlier definition wins when the same id was
  // defined more than once.
  for (const record_storage* b = n->previous; b != nullptr; b = b->previous)
    if (b->signature == SIG_CDPABDEFINITION && wordAt(b, CDPABDEFINITION_PABID) == id) return b;
  return nullptr;
}

/* Whether the stretch from the first reference at or after the node to the
 * next reference holds a record that the predicate accepts. */
template <typename Accept>
bool stretchHolds(const record_storage* from, Accept accept) {
  // When the node itself is a reference, the stretch starts right after it. When no second
  // reference follows, the stretch runs to the end of the records.
  const record_storage* n = from;
  while (n != nullptr && n->signature != SIG_CDPABREFERENCE) n = n->next;
  if (n == nullptr) return false;
  for (n = n->next; n != nullptr && n->signature != SIG_CDPABREFERENCE; n = n->next)
    if (accept(n)) return true;
  return false;
}

bool fieldOfTextType(const record_storage* n) {
  // The types 1 and 25 are the ones that classify in the target search reports as RTField. A short
  // record reads as type 0 and fails as well.
  const WORD type = wordAt(n, CDFIELD_DATATYPE);
  return n->length >= CDFIELD_DATATYPE + 2 && (type == 1 || type == 25);
}

/* The text run that the match text or end texts are compared with. */
const record_storage* runAfterEffectOrBegin(const record_storage* node) {
  // After a CDBEGIN the text record has to follow directly. What the CDBEGIN brackets is not
  // checked here, so both callers compare its construct with the text signature themselves.
  const record_storage* next = node->next;
  if (node->signature == SIG_CDBEGIN) return next != nullptr && isTextRecord(next->signature) ? next : nullptr;
  // An effect may be followed by its text at once or by a CDBEGIN for text with the text behind
  // it; any other record in between gives no run.
  if (node->signature == SIG_CDTEXTEFFECT && next != nullptr) {
    if (next->signature == SIG_CDTEXT) return next;
    if (next->signature == SIG_CDBEGIN && constructOf(next) == SIG_CDTEXT && next->next != nullptr &&
        next->next->signature == SIG_CDTEXT)
      return next->next;
  }
  return nullptr;
}

/* The name that an ID or Name test compares: false when the record found
 * holds none, or when it reaches past the record. */
bool nameOf(const record_storage* n, WORD type, WORD kind, const char** text, DWORD* length) {
  DWORD at = 0;
  DWORD size = 0;
  // A table's name follows the fixed part of its CDPRETABLEBEGIN. That record has one name, so the
  // ID test and the Name test compare the same bytes here.
  if (type == kTable && n->signature == SIG_CDPRETABLEBEGIN) {
    size = wordAt(n, CDPRETABLEBEGIN_NAMELENGTH);
    at = CDPRETABLEBEGIN_SIZE;
  } else if (n->signature == SIG_CDIDNAME || n->signature == SIG_CDTABLECELL_IDNAME) {
    if (n->length < CDIDNAME_SIZE) return false;
    at = CDIDNAME_SIZE;
    if (kind == CHUNK_MATCH_ID) {
      size = getU16(n->data, CDIDNAME_IDLENGTH);
    } else {
      size = getU16(n->data, CDIDNAME_NAMELENGTH);
      // The name is stored behind the other strings, so their lengths are added up to reach it:
      // with an ID of 4 bytes, a class of 3 and the rest empty it starts 7 bytes after the fixed
      // part.
      at += (DWORD)getU16(n->data, CDIDNAME_IDLENGTH) + getU16(n->data, CDIDNAME_CLASSLENGTH) +
            getU16(n->data, CDIDNAME_STYLELENGTH) + getU16(n->data, CDIDNAME_TITLELENGTH) +
            getU16(n->data, CDIDNAME_OTHERLENGTH);
    }
  } else {
    return false;
  }
  // The start is checked first so that the subtraction cannot wrap; adding start and size instead
  // would leave that to the sum.
  if (at > n->length || size > n->length - at) return false;
  *text = reinterpret_cast<const char*>(n->data) + at;
  *length = size;
  return true;
}

// Looks ahead from the begin record for the record that carries the target's name. A CDEND or
// table end stops the search, and nameOf then refuses it, so a name that belongs to something
// later is not taken for this target.
bool matchName(const chunkdef_info* level, const record_storage* node) {
  const record_storage* n = node;
  for (; n != nullptr; n = n->next) {
    const WORD s = n->signature;
    if (s == SIG_CDIDNAME || s == SIG_CDTABLECELL_IDNAME || s == SIG_CDEND || isTableEnd(s)) break;
    // A CDPRETABLEBEGIN without a name is passed over, which lets an ID-name record after it still
    // supply one.
    if (level->target_type == kTable && s == SIG_CDPRETABLEBEGIN && wordAt(n, CDPRETABLEBEGIN_NAMELENGTH) != 0) break;
  }
  if (n == nullptr) return false;
  const char* text = nullptr;
  DWORD length = 0;
  if (!nameOf(n, level->target_type, level->match_kind, &text, &length)) return false;
  const char* want = level->match_text != nullptr ? level->match_text : "";
  // The comparison is byte for byte and heeds case, unlike the text match below. A null match text
  // counts as empty and matches only a name of length 0.
  return length == strlen(want) && memcmp(text, want, length) == 0;
}

// Picks one text run for the target and compares only that one. The text types use the run they
// begin with; the other types use the first non-empty CDTEXT from the begin record onwards.
bool matchRun(const chunkdef_info* level, const record_storage* node) {
  const WORD type = level->target_type;
  const record_storage* run = nullptr;
  if (type == kText || type == kNonBlank || type == kStylized) {
    run = isTextRecord(node->signature) ? node : runAfterEffectOrBegin(node);
    // A CDBEGIN of another construct may well have a text record next to it, but that text is not
    // the run this bracket begins.
    if (node->signature == SIG_CDBEGIN && !isTextRecord(constructOf(node))) run = nullptr;
  } else {
    for (const record_storage* n = node; n != nullptr; n = n->next) {
      // The next CDPARAGRAPH ends the search for paragraph types, as text behind it belongs to the
      // following paragraph. The starting node is exempt because it may be a CDPARAGRAPH itself.
      if (n != node && isParagraphType(type) && n->signature == SIG_CDPARAGRAPH) return false;
      if (n->signature == SIG_CDTEXT && n->length != CDTEXT_SIZE) {
        run = n;
        break;
      }
    }
  }
  // This test must come before the length is computed, since the subtraction would wrap for a
  // record shorter than the fixed part.
  if (run == nullptr || run->length < CDTEXT_SIZE) return false;
  const char* text = reinterpret_cast<const char*>(run->data) + CDTEXT_TEXT;
  const size_t length = run->length - CDTEXT_SIZE;
  const char* want = level->match_text != nullptr ? level->match_text : "";
  // Compared by character after case folding: in LMBCS a case pair may
  // differ in length (ÿ is one byte, Ÿ two).
  const std::string_view run_text(text, length);
  switch (level->match_kind) {
    case CHUNK_MATCH_EXACT:
      return qxtext::EqualNoCase(run_text, want);
    case CHUNK_MATCH_STARTS:
      return qxtext::StartsNoCase(run_text, want);
    case CHUNK_MATCH_ENDS:
      return qxtext::EndsNoCase(run_text, want);
    case CHUNK_MATCH_SUBSTRING:
      return qxtext::FindNoCase(run_text, want) != std::string_view::npos;
    // The two font kinds give opposite answers from one test of the run's font ID against the
    // level's font and mask; the match text plays no part in them.
    case CHUNK_MATCH_FONT:
      return FontNotFiltered(reinterpret_cast<const BYTE*>(run->data) + CDTEXT_FONTID, &level->font_spec, &level->font_mask) != 0;
    case CHUNK_MATCH_NOTFONT:
      return FontNotFiltered(reinterpret_cast<const BYTE*>(run->data) + CDTEXT_FONTID, &level->font_spec, &level->font_mask) == 0;
    // The ID and Name kinds do not come here, because MatchInitiator sends them to matchName.
    default:
      return false;
  }
}

WORD innermostConstruct(const chunkprocess_info* p) {
  // The depth can exceed the stack's size, in which case 0 is returned instead of reading beyond
  // it. A depth of 3 reads entry 2.
  return p->begin_depth > 0 && p->begin_depth <= QX_BEGIN_STACK_MAX ? p->begin_stack[p->begin_depth - 1] : 0;
}

}  // namespace

// Tells whether the current record, of signature e and preceded by one of signature d, begins a
// target of the level. The tests run from cheap exclusions to the number, which is counted last so
// that only targets passing all the rest are counted. A call can change the level's counter,
// first_font and container even when it returns 0, so repeating it for the same record would count
// twice. oneRecord is written only when 1 is returned.
int MatchInitiator(chunkdef_info* level, const char* record, WORD e, WORD d, DWORD* oneRecord,
                   chunkprocess_info* p) {
  if (level == nullptr || p == nullptr || level->target_type < 1 || level->target_type > QX_TARGET_TYPES) return 0;
  const WORD type = level->target_type;
  const target_parameter_info& x = target_parameter_table[type - 1];
  const record_storage* node = p->current_record;
  // The look-ahead runs along the walk's list, so the bytes passed in must be those of the walk's
  // current node.
  if (node == nullptr || node->data != record) return 0;
  const WORD innermost = innermostConstruct(p);

  // 1. The CDV4HOTSPOTBEGIN already began the hotspot.
  if (e == SIG_CDHOTSPOTBEGIN && d == SIG_CDV4HOTSPOTBEGIN) return 0;
  // 2. A rich-text field.
  if (type == kRTField) {
    const record_storage* field = nullptr;
    // A field inside its own bracket is refused because the CDBEGIN before it has already begun
    // the target.
    if (e == SIG_CDFIELD && !(p->begin_depth > 0 && innermost == SIG_CDFIELD)) {
      field = node;
    } else if (e == SIG_CDBEGIN && constructOf(node) == SIG_CDFIELD) {
      // The search for the bracketed field stops at the first CDEND, so a field behind the bracket
      // is not credited to it.
      for (const record_storage* n = node->next; n != nullptr && n->signature != SIG_CDEND; n = n->next)
        if (n->signature == SIG_CDFIELD) {
          field = n;
          break;
        }
    }
    if (field == nullptr || !fieldOfTextType(field)) return 0;
  }
  // 3. Paragraph types.
  if (isParagraphType(type)) {
    // A reference that follows one of these records belongs to the paragraph they opened; taking
    // it as a begin would count that paragraph twice.
    if (e == SIG_CDPABREFERENCE && (d == SIG_CDPARAGRAPH || d == SIG_CDPABDEFINITION || d == SIG_CDPABHIDE))
      return 0;
    // A definition that comes last or is followed by a style name does not open a paragraph by
    // itself.
    if (e == SIG_CDPABDEFINITION &&
        (d == SIG_CDPARAGRAPH || node->next == nullptr || node->next->signature == SIG_CDSTYLENAME))
      return 0;
    // While the walk is within a large paragraph, the paragraph records inside it do not begin new
    // ones.
    if (p->large_paragraph && e != SIG_CDLARGEPARAGRAPH) return 0;
    if (type == kParagraphList || type == kBulletList || type == kNumberList) {
      const record_storage* definition = nullptr;
      if (e == SIG_CDPABDEFINITION) {
        definition = node;
      } else if (e == SIG_CDPARAGRAPH || e == SIG_CDPABREFERENCE) {
        // The node is included in the search because it may itself be the reference that names the
        // definition.
        definition = governingDefinition(node, true);
      }
      if (definition == nullptr) return 0;
      const WORD flags = wordAt(definition, CDPABDEFINITION_FLAGS);
      // ParagraphList takes either flag, BulletList needs 0x0400 and NumberList 0x1000. Flags of
      // 0x0401 therefore pass for the first two and fail for NumberList.
      if (!(flags & 0x0400) && !(flags & 0x1000)) return 0;
      if (type == kBulletList && !(flags & 0x0400)) return 0;
      if (type == kNumberList && !(flags & 0x1000)) return 0;
    } else if (type == kTextParagraph) {
      if (!stretchHolds(node, [](const record_storage* n) {
            return isTextRecord(n->signature) && n->length > CDTEXT_SIZE;
          }))
        return 0;
    } else if (type == kPreSection) {
      // The hotspot types 7, 12 and 13 are those of the Section row in the table, so the two have
      // to change together.
      if (!stretchHolds(node, [](const record_storage* n) {
            if (n->signature != SIG_CDV4HOTSPOTBEGIN && n->signature != SIG_CDHOTSPOTBEGIN) return false;
            const WORD t = wordAt(n, HOTSPOTBEGIN_TYPE);
            return n->length >= HOTSPOTBEGIN_TYPE + 2 && (t == 7 || t == 12 || t == 13);
          }))
        return 0;
    } else if (type == kPreTable) {
      // A table may show itself by its CDPRETABLEBEGIN, its CDTABLEBEGIN or the CDBEGIN around it;
      // whichever comes within the stretch is enough.
      if (!stretchHolds(node, [](const record_storage* n) {
            return n->signature == SIG_CDPRETABLEBEGIN || n->signature == SIG_CDTABLEBEGIN ||
                   (n->signature == SIG_CDBEGIN && constructOf(n) == SIG_CDTABLEBEGIN);
          }))
        return 0;
    } else if (type == kPreField) {
      if (!stretchHolds(node,
                        [](const record_storage* n) { return n->signature == SIG_CDFIELD && fieldOfTextType(n); }))
        return 0;
    }
  }
  // 4. A page break: a paragraph whose definition breaks the page before it.
  if (type == kPageBreak) {
    if (e != SIG_CDPARAGRAPH) return 0;
    // The search starts after the CDPARAGRAPH, and a paragraph without a governing definition has
    // no page break.
    const record_storage* definition = governingDefinition(node, false);
    if (definition == nullptr || !(wordAt(definition, CDPABDEFINITION_FLAGS) & 0x0001)) return 0;
  }
  // 5. The text effect before the run already began it.
  if (isTextType(type) && (isTextRecord(e) || (e == SIG_CDBEGIN && isTextRecord(constructOf(node)))) &&
      (d == SIG_CDTEXTEFFECT || d == 0xFFE5))
    return 0;
  // 6. Not an empty run.
  if (type == kNonBlank) {
    // Looks for the run that this record leads to. A cell, a hotspot end or a paragraph reference
    // met first means there is none, and a run of exactly the fixed size holds no text.
    const record_storage* n = node;
    for (; n != nullptr; n = n->next) {
      const WORD s = n->signature;
      if (isTextRecord(s) || isCell(s) || EqualsValidHotspotEnd(s) || s == SIG_CDPABREFERENCE) break;
    }
    if (n == nullptr || !isTextRecord(n->signature) || n->length == CDTEXT_SIZE) return 0;
  }
  // 7. The CDPRETABLEBEGIN already began the table.
  if (type == kTable && (e == SIG_CDTABLEBEGIN || e == SIG_CDNESTEDTABLEBEGIN) && p->pretable) return 0;
  // 8. The begin record.
  const record_storage* begin = node;
  // For a bracket, the record inside it is tested in place of the CDBEGIN. The search for it goes
  // no further than the next CDBEGIN or CDEND; if it finds nothing, the record right after the
  // bracket's begin is used.
  if (e == SIG_CDBEGIN) {
    const WORD construct = constructOf(node);
    // An Inside target skips this test, since a bracket met within the container may be of any
    // construct.
    if (level->relation != CHUNK_RELATION_INSIDE && !WORDInArray(x.constructs, x.construct_count, construct))
      return 0;
    begin = nullptr;
    for (const record_storage* n = node->next; n != nullptr; n = n->next) {
      if (n->signature == construct) {
        begin = n;
        break;
      }
      if (n->signature == SIG_CDBEGIN || n->signature == SIG_CDEND) break;
    }
    if (begin == nullptr) begin = node->next;
    if (begin == nullptr) return 0;
  }
  // From here on the signature, hotspot type, flags, number and font come from the begin record,
  // while the match text is still looked up from the node.
  const WORD f = begin->signature;
  // 9. An Inside target begins after its container's structure.
  const chunkdef_info* next = level->walk_next;
  if ((level->relation == CHUNK_RELATION_INSIDE && level->container) ||
      (level->relation == CHUNK_RELATION_PLAIN && type == kRow && next != nullptr &&
       next->target_type == kColumn && next->container)) {
    // The signature to test is the one that says where the record stands: the construct for a
    // CDBEGIN or CDEND, or the enclosing construct when that bracket is foreign to this type.
    WORD g = f;
    if (f == SIG_CDBEGIN || f == SIG_CDEND) {
      g = constructOf(node);
    } else if (p->begin_depth > 0 && !WORDInArray(x.begin, x.begin_count, innermost)) {
      g = innermost;
    }
    // Records of the container's own structure are passed over, and the first one outside the
    // continuation list begins the target. The selectors, match text and number are not tested
    // again, as the container passed them before its flag was set.
    if (WORDInArray(x.continuation, x.continuation_count, g)) return 0;
    if (oneRecord != nullptr) *oneRecord = 0;
    return 1;
  }
  // 10. Inside the bracket of a construct of the type.
  if (e != SIG_CDBEGIN && p->begin_depth > 0 && WORDInArray(x.begin, x.begin_count, innermost)) return 0;
  // 11. The begin signature.
  if (type != kRecord && !(isParagraphType(type) && p->record_number == 1) &&
      !WORDInArray(x.begin, x.begin_count, f))
    return 0;
  // 12. Cells of a nested table are no rows or columns of the outer one.
  if ((type == kRow || type == kColumn) && level->walk_previous != nullptr &&
      p->input_table_depth != level->walk_previous->held_table_depth)
    return 0;
  // 13, 14. Hotspot type and flags.
  if (x.selector_count != 0) {
    // A record too short to hold its hotspot type cannot satisfy a row that selects by type.
    if (begin->length < HOTSPOTBEGIN_TYPE + 2 ||
        !WORDInArray(x.selector, x.selector_count, getU16(begin->data, HOTSPOTBEGIN_TYPE)))
      return 0;
  }
  // Missing flags read as 0: they pass the forbidden bits and fail the required ones. Rows other
  // than hotspots have both masks 0, so whatever a different record holds at this offset has no
  // effect.
  const DWORD flags = begin->length >= HOTSPOTBEGIN_FLAGS + 4 ? getU32(begin->data, HOTSPOTBEGIN_FLAGS) : 0;
  // Either bit is enough for an action hotspot, and it is tested here rather than through the
  // table's masks.
  if (type == kActionHotspot && !(flags & 0x10) && !(flags & 0x100)) return 0;
  if (flags & x.forbidden_bits) return 0;
  if (x.required_bits != 0 && !(flags & x.required_bits)) return 0;
  // 15. The match text.
  if (level->match_kind != CHUNK_MATCH_NONE) {
    if (level->match_kind == CHUNK_MATCH_ID || level->match_kind == CHUNK_MATCH_NAME) {
      if (!matchName(level, node)) return 0;
    } else if (!matchRun(level, node)) {
      return 0;
    }
  }
  // 16. The number.
  if (x.number_byte != 0) {
    // Rows and columns carry their number in the record, zero-based, so a byte of 4 gives number
    // 5. The counter is set, not raised, and several cells of one row keep the same number.
    if (begin->length <= x.number_byte) return 0;
    level->counter = (DWORD)getU8(begin->data, x.number_byte) + 1;
  } else {
    // Targets that the ranges reject are counted too. To accept only the second match, the first
    // has to raise the counter to 1 and be refused below.
    ++level->counter;
  }
  // MatchTerminator compares this with the current record to learn whether the counter already
  // includes a target beginning here.
  level->counted_at = p->record_number;
  if (!numberAccepted(level, level->counter)) return 0;
  // 17-19.
  const DWORD one = (e == SIG_CDBEGIN || (isTextType(type) && f == SIG_CDTEXTEFFECT)) ? 0 : x.one_record;
  // The first run's font is kept for MatchTerminator, which lets a StylizedText target go on while
  // later runs carry the same four bytes.
  if (type == kStylized && isTextRecord(f) && begin->length >= CDTEXT_FONTID + 4)
    memcpy(level->first_font, begin->data + CDTEXT_FONTID, 4);
  // For an Inside target this record opens the container, not the target. The flag is set and 0
  // returned, so that a later call can begin the target at the first record past the container's
  // structure.
  if (level->relation == CHUNK_RELATION_INSIDE && WORDInArray(x.continuation, x.continuation_count, f)) {
    level->container = 1;
    return 0;
  }
  if (oneRecord != nullptr) *oneRecord = one;
  return 1;
}

// Tells whether a target of the level ends at the current record, of signature c and preceded by
// one of signature d. endExcluded becomes 1 when that record lies outside the target. The level is
// read but not changed, so the counter is as MatchInitiator left it. With began set, neither a
// paragraph boundary nor a CDGRAPHIC ends the target.
int MatchTerminator(chunkdef_info* level, const char* record, WORD c, WORD d, DWORD* endExcluded, int began,
                    chunkprocess_info* p) {
  // Callers may pass null for endExcluded; the answer then goes to this local and is dropped.
  DWORD scratch = 0;
  DWORD* excluded = endExcluded != nullptr ? endExcluded : &scratch;
  *excluded = 0;
  if (level == nullptr || p == nullptr || level->target_type < 1 || level->target_type > QX_TARGET_TYPES) return 0;
  const WORD type = level->target_type;
  const target_parameter_info& x = target_parameter_table[type - 1];
  const record_storage* node = p->current_record;
  if (node == nullptr || node->data != record) return 0;
  const WORD construct = constructOf(node);

  // 1.
  if (c == SIG_CDHOTSPOTBEGIN && d == SIG_CDV4HOTSPOTBEGIN) return 0;
  // 2. The effect and its text are one run.
  if (type == kText || type == kStylized || type == kNonBlank) {
    if (isTextRecord(c) && d == SIG_CDTEXTEFFECT) return 0;
    // A new effect right after a text record starts another run, so the old one ends before it.
    if (c == SIG_CDTEXTEFFECT && isTextRecord(d)) {
      *excluded = 1;
      return 1;
    }
  }
  // 3. A run that ends with one of the end texts.
  if (x.end_texts[0] != nullptr) {
    // Only a run with one of the end texts gets past this step, and it must still pass the tests
    // below. Case is ignored, so a run closing with </HTML> serves for the HTML types.
    const record_storage* run = nullptr;
    if (c == SIG_CDTEXT) {
      run = node;
    } else if ((c == SIG_CDBEGIN && construct == SIG_CDTEXT) || c == SIG_CDTEXTEFFECT) {
      run = runAfterEffectOrBegin(node);
    }
    if (run == nullptr || run->length < CDTEXT_SIZE) return 0;
    const char* text = reinterpret_cast<const char*>(run->data) + CDTEXT_TEXT;
    const size_t length = run->length - CDTEXT_SIZE;
    if (!endsWithNoCase(text, length, x.end_texts[0]) &&
        !(x.end_texts[1] != nullptr && endsWithNoCase(text, length, x.end_texts[1])))
      return 0;
  }
  // 4. Inside its own bracket a target ends only at the CDEND.
  if (c != SIG_CDEND) {
    if (p->begin_depth > 0 && WORDInArray(x.begin, x.begin_count, innermostConstruct(p))) {
      // An Inside target covers what the bracket encloses, so one of the type's end records may
      // close it before the CDEND does.
      if (level->relation == CHUNK_RELATION_INSIDE && WORDInArray(x.ends, x.end_count, c)) {
        *excluded = x.end_excluded;
        return 1;
      }
      return 0;
    }
  } else if (type == kOleObject) {
    if (construct != SIG_CDOLEBEGIN) return 0;
  } else if (type == kGraphic) {
    // A map element that opens directly after the graphic's CDEND still belongs to the graphic, so
    // the end is put off.
    if (construct == SIG_CDGRAPHIC && node->next != nullptr && node->next->signature == SIG_CDBEGIN &&
        constructOf(node->next) == SIG_CDMAPELEMENT)
      return 0;
  } else if (!WORDInArray(x.ends, x.end_count, construct)) {
    return 0;
  }
  if (type == kRecord) return numberAccepted(level, level->counter) ? 1 : 0;
  // 5. Runs of one font, raw runs.
  if (type == kStylized || type == kRawText) {
    if (c != SIG_CDTEXT) return 1;
    if (type == kStylized) {
      // A record too short to show its font counts as a change of font.
      if (node->length < CDTEXT_FONTID + 4 || memcmp(node->data + CDTEXT_FONTID, level->first_font, 4) != 0)
        return 1;
      return 0;
    }
  }
  // 6, 7. Rows and columns end at cells of their own table.
  if (type == kRow || type == kColumn) {
    if (isTableEnd(c)) {
      *excluded = x.end_excluded;
      return 1;
    }
    if (!isCell(c)) return 0;
    // Cells of a nested table stand at another depth than the one held by the previous level and
    // must not cut the outer row or column short.
    if (level->walk_previous != nullptr && p->input_table_depth != level->walk_previous->held_table_depth) return 0;
    // A row ends at the first cell of the next one, known by its column byte of 0. After the cell
    // at row 1, column 0, the cell at row 1, column 1 does not end it, but the one at row 2,
    // column 0 does. A column target ends at the next cell of its table whatever its position.
    if (type == kRow && (node->length <= CDTABLECELL_COLUMN || getU8(node->data, CDTABLECELL_COLUMN) != 0))
      return 0;
    *excluded = x.end_excluded;
    return 1;
  }
  // 8. A graphic runs over its image records.
  if (type == kGraphic) {
    // Together with the range 149 to 160 tested next, these are records that may stand within a
    // graphic without ending it.
    static const WORD kInside[] = {82, 124, 125, 0xFF75, 0xFF76, 0xFF7A, 0xFFC4,
                                   0xFFCA, 0xFFF2, 0xFFF4, 0xFFF5, 0xFFF6, 0xFFF8, 0xFFF9};
    if (c >= 149 && c <= 160 && c != SIG_CDGRAPHIC) return 0;
    if (WORDInArray(kInside, sizeof kInside / sizeof kInside[0], c)) return 0;
    if ((c == SIG_CDBEGIN || c == SIG_CDEND) && (construct == SIG_CDMAPELEMENT || construct == SIG_CDAREAELEMENT))
      return 0;
    if (c == SIG_CDGRAPHIC && began) return 0;
    // The CDEND of the graphic's own bracket is its last record, whereas a CDEND of another
    // construct closes something around the graphic and stays outside.
    if (c == SIG_CDEND) {
      *excluded = construct == SIG_CDGRAPHIC ? 0 : 1;
    } else {
      *excluded = x.end_excluded;
    }
    return numberAccepted(level, level->counter) ? 1 : 0;
  }
  // 9. Paragraphs end at the next paragraph's first record.
  if (type == kParagraph || type == kParagraphList || type == kTextParagraph) {
    if (!began) {
      // A reference counts only when no paragraph or definition record stands before it, matching
      // the rule by which MatchInitiator begins a paragraph. Table records are boundaries as well
      // because a paragraph does not run across cells.
      const bool boundary = c == SIG_CDPARAGRAPH ||
                            (c == SIG_CDPABREFERENCE && d != SIG_CDPARAGRAPH && d != SIG_CDPABDEFINITION) ||
                            c == SIG_CDTABLEBEGIN || c == SIG_CDTABLECELL || c == SIG_CDTABLEEND ||
                            c == SIG_CDNESTEDTABLEBEGIN || c == SIG_CDNESTEDTABLECELL ||
                            c == SIG_CDNESTEDTABLEEND || c == SIG_CDPRETABLEBEGIN;
      if (boundary) {
        if (level->relation == CHUNK_RELATION_ENDS_WITH) {
          // The region runs through the end of the first paragraph that the
          // numbers accept: the paragraph ending here is the one counted
          // before this record.
          const DWORD ending = level->counted_at == p->record_number ? level->counter - 1 : level->counter;
          // If this record has just begun paragraph 3, the counter already says 3 and the
          // paragraph ending here is number 2. At a boundary that counts nothing, such as a table
          // cell, the counter itself is the number.
          if (!numberAccepted(level, ending)) return 0;
        }
        *excluded = 1;
        return 1;
      }
      // The closing record of a large paragraph is part of it, so endExcluded stays 0.
      if (c == SIG_CDLARGEPARAGRAPH && (wordAt(node, CDLARGEPARAGRAPH_FLAGS) & 0x0002)) return 1;
    }
    return 0;
  }
  // 10. The type's end records.
  if (c != SIG_CDEND) {
    // A CDEND had its construct checked further up and counts as part of the target; other records
    // must be in the type's end list and follow the row's setting.
    if (!WORDInArray(x.ends, x.end_count, c)) return 0;
    *excluded = x.end_excluded;
  }
  // 11.
  return numberAccepted(level, level->counter) ? 1 : 0;
}
