/*
 * Searches over an item's stored values, record by record as the note holds
 * them (records of all values numbered from 1 in order, as the walk numbers
 * the loaded records): FindNextTarget names the kind of the next record
 * that begins a target, and RetrieveTargetCell finds the merged cell that
 * covers a table cell.
 *
 * A merged area keeps its spans on its last cell, so the cell that covers a
 * given cell is found after it, before its table ends.
 */
#include <cstring>

#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/bytes.h"
#include "platform/composite.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* Error number of an item value that is not rich text. */
constexpr WORD kErrorNotRichText = 20026;
/* The status that stops an enumeration. */
constexpr STATUS kStop = ERR_GENERAL;

/* Target types that FindNextTarget names. */
constexpr WORD kTable = 1, kHotspot = 2, kButton = 3, kSection = 4, kFile = 7, kDoclink = 8, kText = 9,
               kOleObject = 13, kAnchor = 14, kGraphic = 15, kHyperlink = 16, kActionHotspot = 17, kPopup = 18,
               kField = 19, kEvent = 20, kSubform = 23, kHR = 27, kLayer = 29, kLayoutRegion = 30, kURLLink = 31,
               kTaggedText = 39, kRTField = 46;
constexpr WORD kSigLayer = 108, kSigLayoutRegion = 183, kSigTaggedText = 111;
constexpr DWORD kActionFlag = 0x10, kURLFlag = 0x1000;

struct NextTargetWalk {
  OmbryRTItem* item;
  DWORD counter;
  DWORD from;  // first record number in the range
  DWORD to;    // last, 0 for no end
  WORD found;
};

WORD hotspotType(const char* host, DWORD length) {
  if (length < HOTSPOTBEGIN_SIZE) return kHotspot;
  const WORD type = qxbytes::getU16(host, HOTSPOTBEGIN_TYPE);
  const DWORD flags = qxbytes::getU32(host, HOTSPOTBEGIN_FLAGS);
  switch (type) {
    case 1:
    case 22:
      return kPopup;
    case 2:
      return (flags & kActionFlag) ? kActionHotspot : kHotspot;
    case 3:
      return kButton;
    case 4:
    case 10:
      return kFile;
    case 7:
    case 12:
    case 13:
      return kSection;
    case 11:
      return (flags & kURLFlag) ? kURLLink : kHyperlink;
    case 14:
      return kSubform;
    default:
      return kHotspot;
  }
}

/* The target type a record begins (host form), or 0. */
WORD classify(const char* host, WORD signature, DWORD length) {
  switch (signature) {
    case SIG_CDTABLEBEGIN: return kTable;
    case SIG_CDHOTSPOTBEGIN:
    case SIG_CDV4HOTSPOTBEGIN: return hotspotType(host, length);
    case SIG_CDLINK2:
    case SIG_CDLINKEXPORT2: return kDoclink;
    case SIG_CDTEXT: return length > CDTEXT_SIZE ? kText : 0;
    case SIG_CDOLEBEGIN: return kOleObject;
    case SIG_CDANCHOR: return kAnchor;
    case SIG_CDGRAPHIC: return kGraphic;
    case SIG_CDFIELD: {
      const WORD dataType = length >= CDFIELD_DATATYPE + 2 ? qxbytes::getU16(host, CDFIELD_DATATYPE) : 0;
      return dataType == 1 || dataType == 25 ? kRTField : kField;
    }
    case SIG_CDEVENT: return kEvent;
    case SIG_CDHORIZONTALRULE: return kHR;
    case kSigLayer: return kLayer;
    case kSigLayoutRegion: return kLayoutRegion;
    case kSigTaggedText: return kTaggedText;
    default: return 0;
  }
}

STATUS FindNextTarget_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
  auto* walk = static_cast<NextTargetWalk*>(context);
  ++walk->counter;
  if (walk->counter < walk->from || (walk->to != 0 && walk->counter > walk->to)) return NOERROR;
  DWORD hostLength = length;
  const char* host = walk->item->ConvertFromCanonicalData(record, signature, &hostLength);
  if (host == nullptr) return NOERROR;
  const WORD type = classify(host, signature, hostLength);
  if (type == 0) return NOERROR;
  walk->found = type;
  return kStop;
}

STATUS cellStep(char* record, WORD signature, DWORD length, void* context) {
  return RetrieveTargetCell_OneCDRecord(record, signature, length, static_cast<chunkprocess_info*>(context));
}

/* Every rich-text value of the item's name to the routine, until it stops.
 * 0 at the end or at a stop; 257 with the error number for a value that is
 * not rich text; a platform failure. */
STATUS enumerateItem(OmbryRTItem* item, ActionRoutinePtr routine, void* context, WORD* error) {
  NOTEHANDLE note = item->note;
  const char* name = item->item_name;
  if (note == NULLHANDLE || name == nullptr) return ERR_NOT_FOUND;
  const WORD nameLength = (WORD)strlen(name);
  BLOCKID itemBlock{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, name, nameLength, &itemBlock, &type, &value, &length);
  while (st == NOERROR) {
    if (type != TYPE_COMPOSITE) {
      *error = kErrorNotRichText;
      return ERR_GENERAL;
    }
    st = EnumCompositeBuffer(value, length, routine, context);
    if (st == kStop || st == ERR_ITEM_NOT_FOUND) return NOERROR;
    if (st != NOERROR) return st;
    st = NSFItemInfoNext(note, itemBlock, name, nameLength, &itemBlock, &type, &value, &length);
  }
  return st == ERR_ITEM_NOT_FOUND ? (STATUS)NOERROR : st;
}

}  // namespace

WORD FindNextTarget(OmbryRTChunk* chunk, int inside, DWORD first, DWORD last) {
  if (chunk == nullptr || chunk->item == nullptr || chunk->session == nullptr) return 0;
  NextTargetWalk walk{chunk->item, 0, 0, 0, 0};
  if (inside) {
    walk.from = first + 1;
    walk.to = last == 0 ? 0 : last - 1;
    if (last != 0 && walk.to < walk.from) return 0;
  } else {
    walk.from = last + 1;
  }
  WORD error = 0;
  if (enumerateItem(chunk->item, FindNextTarget_OneCDRecord, &walk, &error) != NOERROR || walk.found == 0) return 0;
  chunk->session->internal->target_first_record = walk.counter;
  return walk.found;
}

STATUS RetrieveTargetCell(DWORD recordNumber, chunkprocess_info* process) {
  if (process == nullptr || process->output.item == nullptr) return ERR_BAD_ARGUMENT;
  process->wanted_record = recordNumber;
  process->record_number = 0;
  process->number1 = process->number2 = process->number3 = process->number4 = 0;
  process->output.error = 0;
  WORD error = 0;
  const STATUS st = enumerateItem(process->output.item, cellStep, process, &error);
  if (error != 0) {
    process->output.error = error;
    return ERR_GENERAL;
  }
  return st == ERR_NOT_FOUND ? (STATUS)NOERROR : st;
}

STATUS RetrieveTargetCell_OneCDRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  ++process->record_number;
  if (process->record_number < process->wanted_record) return NOERROR;
  if (signature == SIG_CDTABLEEND || signature == SIG_CDNESTEDTABLEEND)
    return process->record_number > process->wanted_record ? kStop : NOERROR;
  if (signature != SIG_CDTABLECELL && signature != SIG_CDNESTEDTABLECELL) return NOERROR;
  DWORD hostLength = length;
  const char* host = process->output.item->ConvertFromCanonicalData(record, signature, &hostLength);
  if (host == nullptr || hostLength < CDTABLECELL_SIZE) return NOERROR;
  const LONG row = qxbytes::getU8(host, CDTABLECELL_ROW);
  const LONG column = qxbytes::getU8(host, CDTABLECELL_COLUMN);
  if (process->record_number == process->wanted_record) {
    process->number3 = row + 1;
    process->number4 = column + 1;
  }
  const LONG rowSpan = qxbytes::getU8(host, CDTABLECELL_ROWSPAN);
  const LONG columnSpan = qxbytes::getU8(host, CDTABLECELL_COLSPAN);
  if (process->number3 == 0 || (rowSpan <= 1 && columnSpan <= 1)) return NOERROR;
  const LONG rows = rowSpan > 1 ? rowSpan : 1;
  const LONG columns = columnSpan > 1 ? columnSpan : 1;
  if (process->number3 >= row - rows + 2 && process->number3 <= row + 1 && process->number4 >= column - columns + 2 &&
      process->number4 <= column + 1) {
    process->number1 = row + 1;
    process->number2 = column + 1;
    return kStop;
  }
  return NOERROR;
}
