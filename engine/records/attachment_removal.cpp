/*
 * Attachments that removed rich text names: when a target or a whole item
 * goes, the files its file hotspots attach and the OLE objects its
 * placeholders name would stay in the note as orphans. The removals walk the
 * item's stored values (the records as the note holds them, numbered across
 * the values as the record walk numbers the loaded records), detach those
 * files and delete those objects. RemoveAttachmentByLastPart detaches files
 * by the end of their names.
 *
 * A name is read from a record only within the record. Only file hotspots
 * (types 4 and 10) name attachments, and a file that a hotspot outside a
 * removed range still names stays, so that what is kept keeps its file.
 */
#include <strings.h>

#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/records/item_copy.h"
#include "engine/records/record_engine.h"
#include "engine/session/attachment_info.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/bytes.h"
#include "platform/composite.h"
#include "platform/nsfobject.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* A first value of at most this many bytes holds no record worth a look. */
constexpr DWORD kSmallestExamined = 120;
/* Error number of an item value that is not rich text. */
constexpr WORD kErrorNotRichText = 20026;

/* File names compared without regard to case. */
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
using NameSet = std::set<std::string, NoCaseLess>;

/* The walk over the stored values: collecting the names that records
 * outside the range name, or removing what the records inside it name. */
struct RemovalWalk {
  chunkprocess_info* process;
  bool collecting;
  NameSet kept;
  qx_attachment_names* named = nullptr; /* set: only the names are gathered */
};

bool isFileHotspot(WORD signature, const char* host, DWORD length) {
  if (signature != SIG_CDHOTSPOTBEGIN && signature != SIG_CDV4HOTSPOTBEGIN) return false;
  if (length < HOTSPOTBEGIN_SIZE) return false;
  const WORD type = qxbytes::getU16(host, HOTSPOTBEGIN_TYPE);
  return type == 4 || type == 10;
}

/* The attachment name of a file hotspot: its data up to the first NUL,
 * within the data length and the record. */
std::string hotspotFileName(const char* host, DWORD length) {
  DWORD n = qxbytes::getU16(host, HOTSPOTBEGIN_DATALENGTH);
  if (n > length - HOTSPOTBEGIN_SIZE) n = length - HOTSPOTBEGIN_SIZE;
  const char* data = host + HOTSPOTBEGIN_SIZE;
  const char* nul = static_cast<const char*>(memchr(data, '\0', n));
  return std::string(data, nul != nullptr ? (size_t)(nul - data) : n);
}

/* The object name of an OLE placeholder, within the record. */
std::string oleObjectName(const char* host, DWORD length) {
  if (length < CDOLEBEGIN_SIZE) return std::string();
  DWORD n = qxbytes::getU16(host, CDOLEBEGIN_ATTACHNAMELENGTH);
  if (n > length - CDOLEBEGIN_SIZE) n = length - CDOLEBEGIN_SIZE;
  return std::string(host + CDOLEBEGIN_SIZE, n);
}

/* The stored name of an attachment item; false when it is no file object. */
bool attachmentName(NOTEHANDLE note, BLOCKID item, std::string* name) {
  FILEOBJECT object{};
  if (AttachmentItemInfo(note, item, &object, nullptr, 0) != NOERROR) return false;
  name->assign((size_t)object.FileNameLength + 1, '\0');
  if (AttachmentItemInfo(note, item, nullptr, name->data(), (WORD)(object.FileNameLength + 1)) != NOERROR)
    return false;
  name->resize(object.FileNameLength);
  return true;
}

/* Detaches the note's attachment of the name (same length, without regard
 * to case). An attachment the note does not hold is passed over. */
STATUS detachByName(NOTEHANDLE note, const std::string& wanted) {
  const WORD nameLength = (WORD)strlen(ITEM_NAME_ATTACHMENT);
  BLOCKID item{};
  STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, nameLength, &item, nullptr, nullptr, nullptr);
  for (; st == NOERROR;
       st = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, nameLength, &item, nullptr, nullptr, nullptr)) {
    std::string stored;
    if (!attachmentName(note, item, &stored)) continue;
    if (stored.size() == wanted.size() && strncasecmp(stored.data(), wanted.data(), wanted.size()) == 0)
      return NSFNoteDetachFile(note, item);
  }
  return st == ERR_ITEM_NOT_FOUND ? (STATUS)NOERROR : st;
}

STATUS stepOne(char* record, WORD signature, DWORD length, void* context) {
  auto* walk = static_cast<RemovalWalk*>(context);
  chunkprocess_info* p = walk->process;
  if (walk->named != nullptr) {
    if (signature != SIG_CDOLEBEGIN && signature != SIG_CDHOTSPOTBEGIN && signature != SIG_CDV4HOTSPOTBEGIN)
      return NOERROR;
    DWORD hostLength = length;
    const char* host = p->output.item->ConvertFromCanonicalData(record, signature, &hostLength);
    if (host == nullptr) return NOERROR;
    if (signature == SIG_CDOLEBEGIN) {
      const std::string name = oleObjectName(host, hostLength);
      if (!name.empty()) walk->named->objects.insert(name);
    } else if (isFileHotspot(signature, host, hostLength)) {
      const std::string name = hotspotFileName(host, hostLength);
      if (!name.empty()) walk->named->files.insert(name);
    }
    return NOERROR;
  }
  ++p->record_number;
  const bool inRange = p->target_first_record == 0 ||
                       (p->record_number >= p->target_first_record && p->record_number <= p->target_last_record);
  if (walk->collecting) {
    if (inRange || (signature != SIG_CDHOTSPOTBEGIN && signature != SIG_CDV4HOTSPOTBEGIN)) return NOERROR;
    DWORD hostLength = length;
    const char* host = p->output.item->ConvertFromCanonicalData(record, signature, &hostLength);
    if (host != nullptr && isFileHotspot(signature, host, hostLength))
      walk->kept.insert(hotspotFileName(host, hostLength));
    return NOERROR;
  }
  if (!inRange) return NOERROR;
  p->kept_files = &walk->kept;
  // The step counts the record itself.
  --p->record_number;
  return RemoveAttachments_OneCDRecord(record, signature, length, p);
}

/* Walks every value of the item's name: the first one only when it is long
 * enough (firstOnlyWhenLong), later ones must be rich text. */
STATUS walkItem(OmbryRTItem* item, RemovalWalk* walk, bool firstOnlyWhenLong) {
  chunkprocess_info* p = walk->process;
  NOTEHANDLE note = item->note;
  const char* name = item->item_name;
  if (note == NULLHANDLE || name == nullptr) return NOERROR;
  const WORD nameLength = (WORD)strlen(name);
  p->record_number = 0;
  BLOCKID itemBlock{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, name, nameLength, &itemBlock, &type, &value, &length);
  if (st != NOERROR) return st == ERR_ITEM_NOT_FOUND ? (STATUS)NOERROR : st;
  if (firstOnlyWhenLong && length <= kSmallestExamined) return NOERROR;
  if (type == TYPE_COMPOSITE) {
    st = EnumCompositeBuffer(value, length, stepOne, walk);
    if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  }
  for (;;) {
    st = NSFItemInfoNext(note, itemBlock, name, nameLength, &itemBlock, &type, &value, &length);
    if (st != NOERROR) break;
    if (type != TYPE_COMPOSITE) {
      p->output.error = kErrorNotRichText;
      return ERR_GENERAL;
    }
    st = EnumCompositeBuffer(value, length, stepOne, walk);
    if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  }
  return st == ERR_ITEM_NOT_FOUND || st == ERR_ITEMS_END ? (STATUS)NOERROR : st;
}

}  // namespace

STATUS RemoveAttachments_OneCDRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  ++process->record_number;
  if (process->target_first_record != 0 && (process->record_number < process->target_first_record ||
                                             process->record_number > process->target_last_record))
    return NOERROR;
  if (signature != SIG_CDOLEBEGIN && signature != SIG_CDHOTSPOTBEGIN && signature != SIG_CDV4HOTSPOTBEGIN)
    return NOERROR;
  DWORD hostLength = length;
  const char* host = process->output.item->ConvertFromCanonicalData(record, signature, &hostLength);
  if (host == nullptr) return NOERROR;  // a damaged record names nothing
  NOTEHANDLE note = process->output.item->note;
  STATUS st = NOERROR;
  if (signature == SIG_CDOLEBEGIN) {
    const std::string name = oleObjectName(host, hostLength);
    if (!name.empty()) st = NSFNoteDeleteOLE2Object(note, name.c_str());
  } else if (isFileHotspot(signature, host, hostLength)) {
    const std::string name = hotspotFileName(host, hostLength);
    const auto* kept = static_cast<const NameSet*>(process->kept_files);
    if (!name.empty() && (kept == nullptr || kept->count(name) == 0)) st = detachByName(note, name);
  }
  return st == ERR_NOEXIST ? (STATUS)NOERROR : st;
}

STATUS RemoveAttachmentsFromItem(OmbryRTItem* item) {
  if (item == nullptr || item->session == nullptr) return ERR_BAD_ARGUMENT;
  auto* process = new (std::nothrow) chunkprocess_info();
  if (process == nullptr) return ERR_MEMORY;
  InitChunkProcess(process, item->session, item, 0);
  RemovalWalk walk{process, false, {}};
  STATUS st = walkItem(item, &walk, true);
  if (process->output.error != 0) item->status = st;
  delete process;
  return st;
}

STATUS CollectItemAttachmentNames(OmbryRTItem* item, qx_attachment_names* names) {
  if (item == nullptr || item->session == nullptr || names == nullptr) return ERR_BAD_ARGUMENT;
  auto* process = new (std::nothrow) chunkprocess_info();
  if (process == nullptr) return ERR_MEMORY;
  InitChunkProcess(process, item->session, item, 0);
  RemovalWalk walk{process, false, {}, names};
  STATUS st = walkItem(item, &walk, true);
  delete process;
  return st;
}

STATUS RemoveNamedAttachments(NOTEHANDLE note, const qx_attachment_names& names, const qx_attachment_names& kept) {
  STATUS first = NOERROR;
  for (const std::string& name : names.files) {
    if (kept.files.count(name) != 0) continue;
    const STATUS st = detachByName(note, name);
    if (st != NOERROR && first == NOERROR) first = st;
  }
  for (const std::string& name : names.objects) {
    if (kept.objects.count(name) != 0) continue;
    const STATUS st = NSFNoteDeleteOLE2Object(note, name.c_str());
    if (st != NOERROR && st != ERR_NOEXIST && first == NOERROR) first = st;
  }
  return first;
}

STATUS CollectAttachmentItems(NOTEHANDLE note, const qx_attachment_names& names, std::vector<BLOCKID>* items) {
  if (items == nullptr) return ERR_BAD_ARGUMENT;
  if (names.files.empty()) return NOERROR;
  const WORD nameLength = (WORD)strlen(ITEM_NAME_ATTACHMENT);
  BLOCKID item{};
  STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, nameLength, &item, nullptr, nullptr, nullptr);
  for (; st == NOERROR;
       st = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, nameLength, &item, nullptr, nullptr, nullptr)) {
    std::string stored;
    if (attachmentName(note, item, &stored) && names.files.count(stored) != 0) items->push_back(item);
  }
  return st == ERR_ITEM_NOT_FOUND ? (STATUS)NOERROR : st;
}

STATUS DetachAttachmentItems(NOTEHANDLE note, const std::vector<BLOCKID>& items) {
  STATUS first = NOERROR;
  for (const BLOCKID& item : items) {
    const STATUS st = NSFNoteDetachFile(note, item);
    if (st != NOERROR && first == NOERROR) first = st;
  }
  return first;
}

STATUS RemoveAttachmentsFromChunk(OmbryRTChunk* chunk, chunkprocess_info* process) {
  if (chunk == nullptr || chunk->item == nullptr || process == nullptr) return ERR_BAD_ARGUMENT;
  chunk->status = NOERROR;
  OmbryRTItem* item = chunk->item;
  const DWORD recordNumber = process->record_number;
  RemovalWalk walk{process, true, {}};
  STATUS st = walkItem(item, &walk, false);
  if (st == NOERROR) {
    walk.collecting = false;
    st = walkItem(item, &walk, false);
  }
  process->kept_files = nullptr;
  process->record_number = recordNumber;
  return st;
}

STATUS RemoveAttachmentByLastPart(NOTEHANDLE note, const char* suffix) {
  if (suffix == nullptr || suffix[0] == '\0') return ERR_NOT_FOUND;
  const size_t n = strlen(suffix);
  const WORD nameLength = (WORD)strlen(ITEM_NAME_ATTACHMENT);
  // Detaching changes the items that follow, so every round starts from the
  // first attachment. One that would not detach stays and is not tried
  // again: the failed ones are always the first matching items left.
  DWORD failed = 0;
  STATUS first = NOERROR;
  for (;;) {
    BLOCKID item{};
    bool detachedOne = false;
    DWORD skip = failed;
    STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, nameLength, &item, nullptr, nullptr, nullptr);
    for (; st == NOERROR;
         st = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, nameLength, &item, nullptr, nullptr, nullptr)) {
      std::string name;
      if (!attachmentName(note, item, &name)) continue;
      if (name.size() <= n || strcasecmp(name.c_str() + name.size() - n, suffix) != 0) continue;
      if (skip > 0) {
        --skip;
        continue;
      }
      const STATUS detached = NSFNoteDetachFile(note, item);
      if (detached != NOERROR) {
        ++failed;
        if (first == NOERROR) first = detached;
        continue;
      }
      detachedOne = true;
      break;
    }
    if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return first != NOERROR ? first : st;
    if (!detachedOne) break;
  }
  return first;
}
