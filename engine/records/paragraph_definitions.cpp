/*
 * Paragraph-definition services that the record walk, the appends and the
 * generators share: the highest id an item uses (SetLastPABID), a
 * definition by id (RetrievePABDEF), a definition written as a paragraph
 * keyword string (DumpParagraph), and whether two definitions differ only in
 * their ids (CompareParagraphs).
 *
 * Definitions are host-form CDPABDEFINITION records of up to
 * QX_PABDEF_HOST_SIZE (92) bytes: the fixed part, then the margin
 * extension, the extension word and the extension flags, each present only
 * when the record is long enough. Missing pieces read as 0.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/bytes.h"
#include "platform/ods.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getI16;
using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::putU16;

// The number of tab positions a definition has room for. tabCount and CompareParagraphs both rely
// on it to stay inside the record.
constexpr WORD kTabSlots = 20;
// Marks a paragraph hidden by a formula. CompareParagraphs treats such definitions as different
// from all others.
constexpr WORD kHideIf = 0x0800;
constexpr WORD kBullet = 0x0400;
constexpr WORD kNumbered = 0x1000;
constexpr WORD kHideNotes = 0x8000;
/* Second flags word. */
constexpr WORD kHideWeb = 0x0001;
// These six bits say which form of a margin is in force. The offset is tested first, then the
// percentage, and the plain margin is used when neither applies.
constexpr WORD kLeftOffset = 0x0004;
constexpr WORD kLeftPercent = 0x0008;
constexpr WORD kFirstOffset = 0x0010;
constexpr WORD kFirstPercent = 0x0020;
constexpr WORD kRightOffset = 0x0040;
constexpr WORD kRightPercent = 0x0080;
constexpr WORD kRightToLeft = 0x4000;

/* A definition's bytes as a full 92-byte block (missing pieces 0). */
struct Definition {
  // Starting from zero is what makes fields beyond a short record read as 0.
  BYTE bytes[QX_PABDEF_HOST_SIZE] = {};
  // The size comes from the record's own length word, held between the record header and 92 bytes:
  // a stated 200 copies 92. The caller must make sure that the stated bytes can be read.
  explicit Definition(const char* record) {
    DWORD length = getU16(record, CD_WORD_LENGTH);
    if (length > QX_PABDEF_HOST_SIZE) length = QX_PABDEF_HOST_SIZE;
    if (length < CD_WSIG_SIZE) length = CD_WSIG_SIZE;
    memcpy(bytes, record, length);
  }
  WORD word(size_t at) const { return getU16(bytes, at); }
};

// The output item comes first, and the chunk's item stands in when there is none. The result is
// null when no records are loaded.
bodycontext_info* loadedRecords(chunkprocess_info* process) {
  OmbryRTItem* item = process->output.item;
  if (item == nullptr && process->chunk != nullptr) item = process->chunk->item;
  bodycontext_info** loaded = RTItemLoadedRecords(item);
  return loaded != nullptr ? *loaded : nullptr;
}

// Asking for the record after null gives the first one, and the next links lead from there to the
// end. An empty chain gives null.
record_storage* lastNode(bodycontext_info* records) {
  record_storage* node = GetNextCDRecord(records, nullptr);
  while (node != nullptr && node->next != nullptr) node = node->next;
  return node;
}

// The length test covers the id and no more, so later fields of an accepted record may still be
// missing.
bool isDefinition(const record_storage* node) {
  return node->signature == SIG_CDPABDEFINITION && node->data != nullptr && node->length >= CDPABDEFINITION_PABID + 2;
}

/* Test and copy of one search step; true when the record qualified. */
bool takeIfQualifies(chunkprocess_info* process, const record_storage* node) {
  if (!isDefinition(node)) return false;
  const WORD id = getU16(node->data, CDPABDEFINITION_PABID);
  // QX_PABID_ANY lets every id through this test, which leaves the choice to the comparison below.
  const WORD wanted = process->wanted_pab_id;
  if (wanted != QX_PABID_ANY && wanted != id) return false;
  // The area holds the best definition so far, so a lower id is refused. When the search does not
  // stop early, ids 3, 7 and 5 end with 7: 3 and 7 are taken in turn and 5 is turned away. An
  // equal id replaces the earlier one.
  if (id < getU16(process->retrieved_pabdef, CDPABDEFINITION_PABID)) return false;
  // Clearing first keeps the tail of a longer definition taken before, or of the defaults, from
  // showing behind a shorter one.
  memset(process->retrieved_pabdef, 0, QX_PABDEF_HOST_SIZE);
  memcpy(process->retrieved_pabdef, node->data, node->length < QX_PABDEF_HOST_SIZE ? node->length : QX_PABDEF_HOST_SIZE);
  return true;
}

/* "%4.2f" of twips in inches. */
std::string inches(int twips) {
  char text[32];
  // There are 1440 twips to the inch, so 720 gives "0.50" and 2160 gives "1.50".
  snprintf(text, sizeof text, "%4.2f", twips / 1440.0);
  return text;
}

std::string percent(int value) {
  char text[32];
  snprintf(text, sizeof text, "%d%%", value);
  return text;
}

// Any value other than 0 and 2 reads as one and a half lines.
const char* spacingWord(WORD value) { return value == 0 ? "SINGLE" : (value == 2 ? "DOUBLE" : "1.5"); }

const char* justifyWord(WORD value) {
  switch (value) {
    case 0: return "LEFT";
    case 1: return "RIGHT";
    case 2: return "FULL";
    case 3: return "CENTER";
    default: return "NONE";
  }
}

char tabLetter(DWORD types, WORD tab) {
  static const char kLetters[] = {'L', 'R', 'D', 'C'};
  // The types word holds two bits for each of the first sixteen stops.
  return tab < 16 ? kLetters[(types >> (2 * tab)) & 3] : kLetters[0];
}

/* The flag words of both forms, each followed by a blank, or NO_FLAGS. */
std::string flagWords(const Definition& d, bool withRightToLeft) {
  const WORD flags = d.word(CDPABDEFINITION_FLAGS);
  const WORD flags2 = d.word(CDPABDEFINITION_FLAGS2);
  if (flags == 0 && flags2 != kHideWeb) return "NO_FLAGS ";
  static const struct {
    WORD bit;
    const char* word;
  } kWords[] = {{0x0001, "PAGINATE_BEFORE"},   {0x0002, "KEEP_WITH_NEXT"}, {0x0004, "KEEP_TOGETHER"},
                {0x0008, "PROPAGATE"},         {0x0010, "HIDE_READ"},      {0x2000, "HIDE_PREVIEW_READ"},
                {0x0020, "HIDE_EDIT"},         {0x4000, "HIDE_PREVIEW_EDIT"}, {0x0040, "HIDE_PRINT"},
                {0x0080, "DISPLAY_RIGHT"},     {0x0200, "HIDE_COPY"}};
  std::string out;
  // The words come out in table order, which is not bit order: HIDE_PREVIEW_READ (0x2000) stands
  // before HIDE_EDIT (0x0020).
  for (const auto& w : kWords)
    if (flags & w.bit) out += std::string(w.word) + " ";
  // True only when all the given bits are set, which the list kinds below need because they are
  // told apart by combinations.
  auto has = [flags2](WORD bits) { return (flags2 & bits) == bits; };
  // The first word says that there is a bullet, and the second word says which kind. The first
  // match wins, and a bullet without a kind bit is a plain one.
  if (flags & kBullet) {
    if (has(0x0002)) {
      out += "Checked_List ";
    } else if (has(0x0800)) {
      out += "Circle_List ";
    } else if (has(0x1000)) {
      out += "Square_List ";
    } else if (has(0x2000)) {
      out += "Unchecked_List ";
    } else {
      out += "Bullet ";
    }
  }
  if (flags & kNumbered) {
    // The three-bit combination has to be tested first. A value of 0x1802 also contains each of
    // the pairs tested below, so it would otherwise be reported as one of the other list kinds.
    if (has(0x0002 | 0x0800 | 0x1000)) {
      out += "Lower_Alpha_List ";
    } else if (has(0x0002 | 0x1000)) {
      out += "Lower_Roman_List ";
    } else if (has(0x0800 | 0x1000)) {
      out += "Upper_Alpha_List ";
    } else if (has(0x0002 | 0x0800)) {
      out += "Upper_Roman_List ";
    } else {
      out += "Numbered_List ";
    }
  }
  if (flags & kHideNotes) out += "HIDE_NOTES ";
  if (flags2 & kHideWeb) out += "HIDE_WEB ";
  // Only the keyword form asks for this word; the attribute form passes false.
  if (withRightToLeft && (flags2 & kRightToLeft)) out += "RTL ";
  return out;
}

/* The tabs in use: a damaged count never reads past the 20 slots. */
WORD tabCount(const Definition& d) {
  // The count comes from the record and may be anything: 25 is read as 20.
  const WORD count = d.word(CDPABDEFINITION_TABS);
  return count < kTabSlots ? count : kTabSlots;
}

std::string keywordForm(const Definition& d, bool onlyNonDefault) {
  std::string out;
  // Writes key, quoted value and a blank. A default value is dropped only when the caller asked
  // for the non-default settings.
  auto entry = [&out, onlyNonDefault](const char* key, const std::string& value, bool isDefault) {
    if (onlyNonDefault && isDefault) return;
    out += key;
    out += "\"" + value + "\" ";
  };
  const WORD flags2 = d.word(CDPABDEFINITION_FLAGS2);
  const WORD left = d.word(CDPABDEFINITION_LEFTMARGIN);
  const WORD leftOffset = d.word(CDPABDEFINITION_LEFTOFFSET);
  const WORD leftPercent = d.word(CDPABDEFINITION_LEFTPERCENT);
  // A left offset of 0 does not count as set, even with its flag. The percentage is tried next and
  // then the plain margin. The first-line margin below follows the same rule.
  if ((flags2 & kLeftOffset) && leftOffset != 0) {
    entry("LeftMarginOffset=", inches(leftOffset), leftOffset == 1440);
  } else if (flags2 & kLeftPercent) {
    entry("LeftMarginPercent=", percent(leftPercent), leftPercent == 0);
  } else {
    entry("LeftMargin=", inches(left), left == 1440);
  }

  const WORD right = d.word(CDPABDEFINITION_RIGHTMARGIN);
  const WORD rightOffset = d.word(CDPABDEFINITION_RIGHTOFFSET);
  const WORD rightPercent = d.word(CDPABDEFINITION_RIGHTPERCENT);
  // On the right the offset flag decides alone, while the percentage must also be non-zero. Both
  // are written even when defaults are left out.
  if (flags2 & kRightOffset) {
    entry("RightMarginOffset=", inches(rightOffset), false);
  } else if ((flags2 & kRightPercent) && rightPercent != 0) {
    entry("RightMarginPercent=", percent(rightPercent), false);
  } else {
    entry("RightMargin=", inches(right), right == 0);
  }

  const WORD first = d.word(CDPABDEFINITION_FIRSTLINELEFT);
  const WORD firstOffset = d.word(CDPABDEFINITION_FIRSTOFFSET);
  const WORD firstPercent = d.word(CDPABDEFINITION_FIRSTPERCENT);
  if ((flags2 & kFirstOffset) && firstOffset != 0) {
    entry("FirstLeftMarginOffset=", inches(firstOffset), firstOffset == 1440);
  } else if (flags2 & kFirstPercent) {
    entry("FirstLeftMarginPercent=", percent(firstPercent), firstPercent == 0);
  } else {
    entry("LeftMarginFirst=", inches(first), first == 1440);
  }

  const WORD above = d.word(CDPABDEFINITION_SPACEBEFORE);
  const WORD below = d.word(CDPABDEFINITION_SPACEAFTER);
  const WORD line = d.word(CDPABDEFINITION_LINESPACING);
  entry("Above=", spacingWord(above), above == 0);
  entry("Below=", spacingWord(below), below == 0);
  entry("InterLine=", spacingWord(line), line == 0);

  const WORD tabs = tabCount(d);
  if (tabs > 0) {
    // Fetched once for all stops, since tabLetter picks each stop's two bits out of it.
    const DWORD types = getU32(d.bytes, CDPABDEFINITION_TABTYPES);
    std::string list;
    for (WORD i = 0; i < tabs; ++i) {
      char text[32];
      // Positions are read as signed, so a negative stop keeps its sign. A stop of type 1 at 2160
      // becomes "R1.50", and stops are joined by semicolons.
      snprintf(text, sizeof text, "%c%4.2f", tabLetter(types, i), getI16(d.bytes, CDPABDEFINITION_TAB + 2 * i) / 1440.0);
      if (i > 0) list += ';';
      list += text;
    }
    entry("Tabs=", list, false);
  } else {
    // Without explicit stops, the first tab slot holds the interval between default stops. An
    // interval of 0 stands for half an inch, the same as 720, and both count as default.
    const WORD interval = d.word(CDPABDEFINITION_TAB);
    entry("TabInterval=", interval == 0 ? std::string("0.5") : inches(interval), interval == 720 || interval == 0);
  }

  const WORD justify = d.word(CDPABDEFINITION_JUSTIFY);
  entry("Justify=", justifyWord(justify), justify == 0);
  // The flag words follow in both modes, so even a definition with default settings throughout
  // gives some text.
  out += flagWords(d, true);
  return out;
}

// The margins are written whether default or not. Here the flag alone picks the form, so an offset
// of 0 is written as an offset, unlike the left margin of keywordForm.
std::string attributeForm(const Definition& d) {
  std::string out;
  char text[64];
  const WORD flags2 = d.word(CDPABDEFINITION_FLAGS2);
  out += " leftmargin=";
  if (flags2 & kLeftOffset) {
    snprintf(text, sizeof text, "'%4.2fin'", d.word(CDPABDEFINITION_LEFTOFFSET) / 1440.0);
  } else if (flags2 & kLeftPercent) {
    snprintf(text, sizeof text, "%d%%", d.word(CDPABDEFINITION_LEFTPERCENT));
  } else {
    snprintf(text, sizeof text, "'%4.2fin'", d.word(CDPABDEFINITION_LEFTMARGIN) / 1440.0);
  }
  out += text;
  out += " rightmargin=";
  if (flags2 & kRightOffset) {
    snprintf(text, sizeof text, "'%4.2fin'", d.word(CDPABDEFINITION_RIGHTOFFSET) / 1440.0);
  } else if (flags2 & kRightPercent) {
    snprintf(text, sizeof text, "'%d%%'", d.word(CDPABDEFINITION_RIGHTPERCENT));
  } else {
    snprintf(text, sizeof text, "'%4.2f'", d.word(CDPABDEFINITION_RIGHTMARGIN) / 1440.0);
  }
  out += text;
  out += " firstlineleftmargin=";
  if (flags2 & kFirstOffset) {
    snprintf(text, sizeof text, "'%4.2fin'", d.word(CDPABDEFINITION_FIRSTOFFSET) / 1440.0);
  } else if (flags2 & kFirstPercent) {
    snprintf(text, sizeof text, "'%d%%'", d.word(CDPABDEFINITION_FIRSTPERCENT));
  } else {
    snprintf(text, sizeof text, "'%4.2fin'", d.word(CDPABDEFINITION_FIRSTLINELEFT) / 1440.0);
  }
  out += text;
  static const struct {
    size_t at;
    const char* key;
  } kSpacings[] = {{CDPABDEFINITION_SPACEBEFORE, " spacebefore='"},
                   {CDPABDEFINITION_SPACEAFTER, " spaceafter='"},
                   {CDPABDEFINITION_LINESPACING, " linespacing='"}};
  for (const auto& s : kSpacings) {
    const WORD value = d.word(s.at);
    // Single spacing is left out; 2 is written as "2" and other values as "1.5".
    if (value == 0) continue;
    out += s.key;
    out += value == 2 ? "2" : "1.5";
    out += "'";
  }
  out += ' ';
  const WORD tabs = tabCount(d);
  if (tabs > 0) {
    const DWORD types = getU32(d.bytes, CDPABDEFINITION_TABTYPES);
    out += "Tabs=";
    for (WORD i = 0; i < tabs; ++i) {
      // Each stop has six decimals and ends with a blank: a left stop at 720 becomes "L0.500000in
      // ".
      snprintf(text, sizeof text, "%c%fin ", tabLetter(types, i), getI16(d.bytes, CDPABDEFINITION_TAB + 2 * i) / 1440.0);
      out += text;
    }
  } else {
    snprintf(text, sizeof text, "TabInterval=%4.2f ", d.word(CDPABDEFINITION_TAB) / 1440.0);
    out += text;
  }
  out += "Justify=";
  out += justifyWord(d.word(CDPABDEFINITION_JUSTIFY));
  out += ' ';
  out += flagWords(d, false);
  return out;
}

}  // namespace

// The value is only ever raised. A higher id already in the process stays, and an item without
// definitions changes nothing. New ids are counted from here, so it has to run before any are
// given out.
void SetLastPABID(chunkprocess_info* process) {
  if (process == nullptr) return;
  for (record_storage* node = GetNextCDRecord(loadedRecords(process), nullptr); node != nullptr; node = node->next) {
    if (!isDefinition(node)) continue;
    const WORD id = getU16(node->data, CDPABDEFINITION_PABID);
    if (id > process->last_pab_id) process->last_pab_id = id;
  }
}

// Fills the process's retrieved definition with defaults, then lets the search replace them. The
// status is NOERROR even when nothing matches, so a caller tells a miss by the id still being 0.
STATUS RetrievePABDEF(WORD pabId, WORD flags, chunkprocess_info* process) {
  if (process == nullptr) return NOERROR;
  process->wanted_pab_id = pabId;
  BYTE* area = process->retrieved_pabdef;
  putU16(area, CD_SIGNATURE, SIG_CDPABDEFINITION);
  putU16(area, CD_WORD_LENGTH, ODSLength(_CDPABDEFINITION));
  // The id must start at 0, because takeIfQualifies refuses anything below the id already in the
  // area.
  putU16(area, CDPABDEFINITION_PABID, 0);
  putU16(area, CDPABDEFINITION_JUSTIFY, 0);
  putU16(area, CDPABDEFINITION_LINESPACING, 0);
  putU16(area, CDPABDEFINITION_SPACEBEFORE, 0);
  putU16(area, CDPABDEFINITION_SPACEAFTER, 0);
  // The defaults are a one-inch left margin, also for the first line, and half an inch between
  // tabs.
  putU16(area, CDPABDEFINITION_LEFTMARGIN, 1440);
  putU16(area, CDPABDEFINITION_RIGHTMARGIN, 0);
  putU16(area, CDPABDEFINITION_FIRSTLINELEFT, 1440);
  putU16(area, CDPABDEFINITION_TABS, 0);
  putU16(area, CDPABDEFINITION_TAB, 720);
  putU16(area, CDPABDEFINITION_FLAGS, 0);

  bodycontext_info* records = loadedRecords(process);
  const bool first = (flags & QX_PABSEARCH_FIRST) != 0;
  const bool fromCurrent = (flags & QX_PABSEARCH_FROM_CURRENT) != 0;
  if (flags & QX_PABSEARCH_BACKWARD) {
    // A search from the current record tests that record too, not just its neighbours.
    record_storage* node = fromCurrent ? process->current_record : lastNode(records);
    for (; node != nullptr; node = node->previous)
      if (takeIfQualifies(process, node) && first) break;
  }
  // The forward pass is skipped only when the first match was wanted and the backward pass found
  // it. Otherwise both passes share the area, and the higher id wins across them.
  if ((flags & QX_PABSEARCH_FORWARD) && !(first && getU16(area, CDPABDEFINITION_PABID) != 0)) {
    record_storage* node = fromCurrent ? process->current_record : GetNextCDRecord(records, nullptr);
    for (; node != nullptr; node = node->next)
      if (takeIfQualifies(process, node) && first) break;
  }
  return NOERROR;
}

// The output needs room for QX_MESSAGE_BUFFER_SIZE bytes and must not share storage with the
// definition, because its first byte is cleared before the definition is read.
void DumpParagraph(const void* attributeSelector, const char* definition, char* output, int onlyNonDefault) {
  if (output == nullptr) return;
  output[0] = '\0';
  if (definition == nullptr) return;
  const Definition d(definition);
  // The selector counts only as null or not null. The attribute form takes no notice of
  // onlyNonDefault.
  std::string text = attributeSelector == nullptr ? keywordForm(d, onlyNonDefault != 0) : attributeForm(d);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  snprintf(output, QX_MESSAGE_BUFFER_SIZE, "%s", text.c_str());
}

// Compares normalised copies, so the originals stay unchanged. The copies overwrite message1 and
// message2, so neither definition may be kept in those buffers. Any null argument gives 0.
int CompareParagraphs(LSXLsiSession* session, const char* a, const char* b, int equalLength) {
  if (session == nullptr || a == nullptr || b == nullptr) return 0;
  // The length has to be compared here if at all, since the copies below have it zeroed.
  if (equalLength && getU16(a, CD_WORD_LENGTH) != getU16(b, CD_WORD_LENGTH)) return 0;
  char* copies[2] = {session->message1, session->message2};
  const char* sources[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    char* copy = copies[i];
    memset(copy, 0, QX_PABDEF_HOST_SIZE);
    DWORD length = getU16(sources[i], CD_WORD_LENGTH);
    // The zero padding lets a short record equal a longer one whose extra fields are all 0.
    memcpy(copy, sources[i], length < QX_PABDEF_HOST_SIZE ? length : QX_PABDEF_HOST_SIZE);
    putU16(copy, CD_WORD_LENGTH, 0);
    putU16(copy, CDPABDEFINITION_PABID, 0);
    const WORD tabs = getU16(copy, CDPABDEFINITION_TABS);
    // Slots from the count on may hold leftovers that mean nothing. With three tabs, slots 3 to 19
    // are cleared before the comparison.
    for (WORD t = tabs; t < kTabSlots; ++t) putU16(copy, CDPABDEFINITION_TAB + 2 * t, 0);
  }
  // The hiding formula is kept in a record of its own, so equal bytes do not prove that two such
  // paragraphs behave alike. One hidden definition is enough for the answer 0.
  const bool hidden =
      (getU16(copies[0], CDPABDEFINITION_FLAGS) & kHideIf) || (getU16(copies[1], CDPABDEFINITION_FLAGS) & kHideIf);
  return memcmp(copies[0], copies[1], QX_PABDEF_HOST_SIZE) == 0 && !hidden ? 1 : 0;
}
