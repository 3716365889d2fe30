/*
 * CD storage objects: an image's records kept in a "$FILE" attachment of
 * the note (host type CD storage) instead of inline, with only the
 * CDGRAPHIC, a CDSTORAGELINK naming the attachment, a bitmap header and the
 * closing CDEND left in the item. ConvertCDRecordsToCDStorage moves an
 * inline image out; ConvertCDStorageToCDRecords reads one back and detaches
 * its attachment.
 *
 * The object: a segment count (u16), the segment lengths (u16 each: the
 * separator word and the records of the segment), then each segment as a
 * separator word (1) and its records back to back, in the engine's host
 * form, each padded to an even length. The reader is handed the object in
 * pieces of any size: whatever a piece ends with that does not make a whole
 * header, table or record is carried into the next piece. Counts and
 * lengths come from the object, which comes with mail: each is checked
 * before it is used, and a malformed object keeps its attachment.
 */
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/records/graphic_records.h"
#include "engine/session/attachment_info.h"
#include "engine/session/attachments.h"
#include "engine/session/bytes.h"
#include "engine/session/cd_record_table.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_writer.h"
#include "platform/addin.h"
#include "platform/cdrecords.h"
#include "platform/nsfdb.h"
#include "platform/nsfitem.h"
#include "platform/nsfobject.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* A record joins its segment while the segment stays below this length. */
constexpr DWORD kSegmentLimit = 65406 - 2047;
constexpr WORD kSeparator = 1;
constexpr DWORD kLongestHeader = CD_LSIG_HOST_SIZE;
constexpr WORD kNamesTried = 1000;

DWORD even(DWORD n) { return (n + 1) & ~1u; }

/* The header size of a host-form record by its second byte. */
DWORD hostHeaderSize(const BYTE* p) {
  if (p[1] == 0xFF) return CD_WSIG_SIZE;
  if (p[1] == 0x00) return CD_LSIG_HOST_SIZE;
  return CD_BSIG_SIZE;
}

/* The first of "Graphic", "Graphic0" .. "Graphic999" the note does not
 * hold; false when all are taken. */
bool freeName(NOTEHANDLE note, std::string* name) {
  char candidate[32];
  char stored[QX_ATTACHMENT_NAME_ROOM];
  for (int i = -1; i < (int)kNamesTried; ++i) {
    if (i < 0) snprintf(candidate, sizeof candidate, "Graphic");
    else snprintf(candidate, sizeof candidate, "Graphic%d", i);
    if (ExternalFileNameFromInternal(note, candidate, 0, stored, sizeof stored) != NOERROR) {
      *name = candidate;
      return true;
    }
  }
  return false;
}

/* The grouping of the records into segments. */
struct Layout {
  std::vector<WORD> lengths;
  DWORD size = 2;
};

Layout layOut(record_storage* first, record_storage* last) {
  Layout l;
  DWORD current = 0;
  for (record_storage* n = first; n != nullptr; n = n->next) {
    if (!(n->flags & RECORD_FLAG_OPAQUE)) {
      const DWORD length = even(n->length);
      if (current == 0 || current + length >= kSegmentLimit) {
        if (current != 0) l.lengths.push_back((WORD)current);
        current = 2;
      }
      current += length;
    }
    if (n == last) break;
  }
  if (current != 0) l.lengths.push_back((WORD)current);
  for (WORD length : l.lengths) l.size += 2 + length;
  return l;
}

struct PlatformMemory {
  DHANDLE handle = NULLHANDLE;
  BYTE* data = nullptr;
  STATUS allocate(DWORD length) {
    STATUS st = OSMemAlloc(MEM_SHARE, length, &handle);
    if (st != NOERROR) return st;
    data = static_cast<BYTE*>(OSLockObject(handle));
    if (data == nullptr) return ERR_MEMORY;
    memset(data, 0, length);
    return NOERROR;
  }
  void release() {
    if (handle == NULLHANDLE) return;
    if (data != nullptr) OSUnlockObject(handle);
    OSMemFree(handle);
    handle = NULLHANDLE;
    data = nullptr;
  }
  ~PlatformMemory() { release(); }
};

/* A new record of the platform's CDBITMAPHEADER size: the image's size, or
 * 100 by 100. */
void bitmapHeaderFor(const record_storage* imageHeader, BYTE* out) {
  memset(out, 0, CDBITMAPHEADER_SIZE);
  WriteHostCdHeader(out, SIG_CDBITMAPHEADER, CD_HEADER_LONG, CDBITMAPHEADER_SIZE);
  WORD width = 100, height = 100;
  if (imageHeader != nullptr && imageHeader->length >= CDIMAGEHEADER_HEIGHT + 2) {
    width = qxbytes::getU16(imageHeader->data, CDIMAGEHEADER_WIDTH);
    height = qxbytes::getU16(imageHeader->data, CDIMAGEHEADER_HEIGHT);
  }
  qxbytes::putU16(out, CDBITMAPHEADER_WIDTH, width);
  qxbytes::putU16(out, CDBITMAPHEADER_HEIGHT, height);
}

STATUS outOfMemory(int line, const char* tag) {
  AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, line, tag);
  return ERR_MEMORY;
}

/* Keeps the n bytes at p for the next piece; inCarry: they lie in the
 * carry block already. */
STATUS carryOver(cdstorage_reader* r, const BYTE* p, DWORD n, bool inCarry) {
  if (inCarry) {
    if (n != 0) memmove(r->carry, p, n);
  } else {
    if (n > r->carry_capacity) {
      auto* bigger = new (std::nothrow) BYTE[n];
      if (bigger == nullptr) return outOfMemory(__LINE__, "rtproc6");
      delete[] r->carry;
      r->carry = bigger;
      r->carry_capacity = n;
    }
    if (n != 0) memcpy(r->carry, p, n);
  }
  r->carry_count = n;
  r->carried_remaining = r->segment_remaining;
  return NOERROR;
}

/* After a record or a segment's start: the segment is done when only its
 * separator word's share is left. */
void segmentCheck(cdstorage_reader* r) {
  if (r->segment_remaining >= 3) return;
  if (r->segment_index + 1 >= r->segment_count) r->finished = 1;
  else r->separator_pending = 1;
}

/* Works through the bytes; what does not make a whole unit is left in
 * *consumed's complement for the caller to carry. */
STATUS readBytes(cdstorage_reader* r, const BYTE* p, DWORD n, DWORD* consumed) {
  const BYTE* start = p;
  *consumed = 0;
  while (n > 0 && !r->finished) {
    if (r->header_pending) {
      if (n < 2) break;
      const WORD count = qxbytes::getU16(p, 0);
      if (count == 0 || count > QX_CDSTORAGE_SEGMENTS_MAX) return ERR_GENERAL;
      const DWORD need = 2 + 2u * count + 2;
      if (n < need) break;
      r->segment_lengths = new (std::nothrow) WORD[count];
      if (r->segment_lengths == nullptr) return outOfMemory(__LINE__, "rtproc6");
      for (WORD i = 0; i < count; ++i) {
        r->segment_lengths[i] = qxbytes::getU16(p, 2 + 2u * i);
        if (r->segment_lengths[i] < 2) return ERR_GENERAL;
      }
      r->segment_count = count;
      r->segment_index = 0;
      r->segment_remaining = r->segment_lengths[0];
      r->header_pending = 0;
      p += need;
      n -= need;
      segmentCheck(r);
      continue;
    }
    if (r->separator_pending) {
      if (n < 2) break;
      p += 2;
      n -= 2;
      ++r->segment_index;
      r->separator_pending = 0;
      r->segment_remaining = r->segment_lengths[r->segment_index];
      segmentCheck(r);
      continue;
    }
    DWORD left = n;
    const BYTE* at = p;
    const STATUS st = GetRecordFromCDData(r, &at, &left);
    if (st != NOERROR) {
      if (left > n) break;  // not whole in these bytes
      return st;            // malformed
    }
    n -= (DWORD)(at - p);
    p = at;
    segmentCheck(r);
  }
  *consumed = (DWORD)(p - start);
  return NOERROR;
}

/* The records a reader gathered into its own chain. */
void releaseGathered(record_storage* first) {
  while (first != nullptr) {
    record_storage* next = first->next;
    first->next = nullptr;
    if (next != nullptr) next->previous = nullptr;
    ReleaseRecordNode(first);
    first = next;
  }
}

STATUS extractFragment(const BYTE* bytes, DWORD length, void* param) {
  return ConvertCDStorageToCDRecords_Fragment(bytes, length, static_cast<cdstorage_reader*>(param));
}

}  // namespace

STATUS CopyCDUpdatedToRec2(const char* record, WORD signature, DWORD length, cdstorage_reader* reader) {
  if (record == nullptr || reader == nullptr) return ERR_BAD_ARGUMENT;
  auto* node = new (std::nothrow) record_storage();
  char* data = new (std::nothrow) char[even(length) + 1]();
  if (node == nullptr || data == nullptr) {
    delete node;
    delete[] data;
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, "html");
    return ERR_MEMORY;
  }
  memcpy(data, record, length);
  node->data = data;
  node->signature = signature;
  node->length = length;
  node->flags = RECORD_FLAG_OWNS_DATA;
  if (reader->cursor != nullptr) reader->cursor->InsertRecordAfter(node);
  if (reader->first == nullptr) reader->first = node;
  reader->cursor = node;
  return NOERROR;
}

STATUS GetRecordFromCDData(cdstorage_reader* reader, const BYTE** data, DWORD* remaining) {
  if (reader == nullptr || data == nullptr || *data == nullptr || remaining == nullptr || *remaining == 0)
    return ERR_GENERAL;
  const BYTE* p = *data;
  const DWORD avail = *remaining;
  if (avail < 2) {
    *remaining = kLongestHeader;
    return ERR_GENERAL;
  }
  const DWORD headerSize = hostHeaderSize(p);
  if (avail < headerSize) {
    *remaining = headerSize;
    return ERR_GENERAL;
  }
  WORD signature = 0;
  DWORD length = 0;
  if (!ReadHostCdHeader(p, 0xFFFFFFFFu, &signature, &length, nullptr)) return ERR_GENERAL;
  const DWORD rounded = even(length);
  if (rounded + 2 > reader->segment_remaining) return ERR_GENERAL;  // overruns its segment
  if (rounded > avail) {
    *remaining = rounded;
    return ERR_GENERAL;
  }
  reader->segment_remaining -= rounded;
  const char* record = reinterpret_cast<const char*>(p);
  STATUS st = reader->cursor != nullptr || reader->output == nullptr
                  ? CopyCDUpdatedToRec2(record, signature, length, reader)
                  : CopyCDUpdated(record, signature, length, reader->output);
  if (st != NOERROR) return st == ERR_GENERAL ? (STATUS)ERR_CD_STRUCTURE : st;
  *data = p + rounded;
  *remaining = avail - rounded;
  return NOERROR;
}

STATUS ConvertCDStorageToCDRecords_Fragment(const BYTE* data, DWORD length, cdstorage_reader* reader) {
  if (reader == nullptr) return ERR_GENERAL;
  if (data == nullptr || length == 0 || reader->finished) return NOERROR;
  if (reader->carry_count != 0) {
    // Carried bytes and the new piece are read as one run.
    const DWORD total = reader->carry_count + length;
    if (total > reader->carry_capacity) {
      auto* bigger = new (std::nothrow) BYTE[total];
      if (bigger == nullptr) return outOfMemory(__LINE__, "rtproc6");
      memcpy(bigger, reader->carry, reader->carry_count);
      delete[] reader->carry;
      reader->carry = bigger;
      reader->carry_capacity = total;
    }
    memcpy(reader->carry + reader->carry_count, data, length);
    reader->carry_count = total;
    DWORD consumed = 0;
    STATUS st = readBytes(reader, reader->carry, total, &consumed);
    if (st != NOERROR) return st;
    return carryOver(reader, reader->carry + consumed, reader->finished ? 0 : total - consumed, true);
  }
  DWORD consumed = 0;
  STATUS st = readBytes(reader, data, length, &consumed);
  if (st != NOERROR) return st;
  return carryOver(reader, data + consumed, reader->finished ? 0 : length - consumed, false);
}

void ReleaseCDStorageReader(cdstorage_reader* reader) {
  if (reader == nullptr) return;
  delete[] reader->carry;
  delete[] reader->segment_lengths;
  reader->carry = nullptr;
  reader->segment_lengths = nullptr;
  reader->carry_count = reader->carry_capacity = 0;
}

STATUS ConvertCDRecordsToCDStorage(chunkprocess_info* process, record_storage* first, record_storage* last) {
  if (process == nullptr || first == nullptr || last == nullptr || process->output.item == nullptr)
    return ERR_MEMORY;
  OmbryRTItem* item = process->output.item;
  NOTEHANDLE note = process->output.note != NULLHANDLE ? process->output.note : item->note;
  DBHANDLE db = item->database;
  if (note == NULLHANDLE) return ERR_MEMORY;

  std::string name;
  if (!freeName(note, &name)) {
    // "Graphic999" again would name two objects alike.
    process->output.error = ENGERR_GENERAL;
    if (process->chunk != nullptr) process->chunk->error = ENGERR_GENERAL;
    return ERR_GENERAL;
  }
  const Layout layout = layOut(first, last);
  if (layout.lengths.empty() || layout.lengths.size() > QX_CDSTORAGE_SEGMENTS_MAX) return ERR_GENERAL;

  DWORD objectId = 0;
  STATUS st = NSFDbAllocObject(db, layout.size, NOTE_CLASS_DOCUMENT, 0, &objectId);
  if (st != NOERROR) return ERR(st);

  // The "$FILE" item: type word, file object, name.
  const DWORD valueLength = 2 + ODSLength(_FILEOBJECT) + (DWORD)name.size();
  PlatformMemory value;
  st = value.allocate(valueLength);
  if (st == NOERROR) {
    qxbytes::putU16(value.data, 0, TYPE_OBJECT);
    FILEOBJECT object{};
    object.Header.ObjectType = OBJECT_FILE;
    object.Header.RRV = objectId;
    object.FileNameLength = (WORD)name.size();
    object.HostType = HOST_CDSTORAGE;
    object.CompressionType = COMPRESS_NONE;
    object.FileSize = layout.size;  // the stored object is read back by this size
    void* at = value.data + 2;
    ODSWriteMemory(&at, _FILEOBJECT, &object, 1);
    memcpy(static_cast<BYTE*>(at), name.data(), name.size());
    OSUnlockObject(value.handle);
    value.data = nullptr;
    st = NSFItemAppendObject(note, ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY, ITEM_NAME_ATTACHMENT,
                             (WORD)strlen(ITEM_NAME_ATTACHMENT), BLOCKID{value.handle, 0}, valueLength, TRUE);
    if (st == NOERROR) value.handle = NULLHANDLE;  // the note's now
  }
  if (st != NOERROR) {
    NSFDbFreeObject(db, objectId);
    return ERR(st);
  }

  PlatformMemory bytes;
  st = bytes.allocate(layout.size);
  if (st != NOERROR) {
    NSFDbFreeObject(db, objectId);
    return st;
  }
  DWORD at = 0;
  qxbytes::putU16(bytes.data, at, (WORD)layout.lengths.size());
  at += 2;
  for (WORD length : layout.lengths) {
    qxbytes::putU16(bytes.data, at, length);
    at += 2;
  }
  const record_storage* bitmapHeader = nullptr;
  const record_storage* end = nullptr;
  const record_storage* imageHeader = nullptr;
  size_t segment = 0;
  DWORD used = 0;
  for (record_storage* n = first; n != nullptr && st == NOERROR; n = n->next) {
    if (!(n->flags & RECORD_FLAG_OPAQUE)) {
      if (used == 0 || used + even(n->length) > layout.lengths[segment]) {
        if (used != 0) ++segment;
        qxbytes::putU16(bytes.data, at, kSeparator);
        at += 2;
        used = 2;
      }
      memcpy(bytes.data + at, n->data, n->length);
      at += even(n->length);
      used += even(n->length);
      switch (n->signature) {
        case SIG_CDGRAPHIC:
        case SIG_CDBEGIN:
          st = CopyCDUpdated(n->data, (WORD)n->signature, (DWORD)n->length, &process->output);
          break;
        case SIG_CDBITMAPHEADER:
          bitmapHeader = n;
          break;
        case SIG_CDEND:
          end = n;
          break;
        case SIG_CDIMAGEHEADER:
          imageHeader = n;
          break;
        default:
          break;
      }
    }
    if (n == last) break;
  }

  // The storage-linked form: the link, a bitmap header, the end.
  if (st == NOERROR) {
    const DWORD linkLength = CDSTORAGELINK_SIZE + (DWORD)name.size();
    char* link = process->session->scratch_text;
    memset(link, 0, even(linkLength));
    WriteHostCdHeader(link, SIG_CDSTORAGELINK, CD_HEADER_WORD, even(linkLength));
    qxbytes::putU16(link, CDSTORAGELINK_TYPE, 1);
    qxbytes::putU16(link, CDSTORAGELINK_LOADTYPE, 1);
    qxbytes::putU16(link, CDSTORAGELINK_LENGTH, (WORD)name.size());
    memcpy(link + CDSTORAGELINK_SIZE, name.data(), name.size());
    st = CopyCDUpdated(link, SIG_CDSTORAGELINK, even(linkLength), &process->output);
  }
  if (st == NOERROR) {
    if (bitmapHeader != nullptr) {
      st = CopyCDUpdated(bitmapHeader->data, SIG_CDBITMAPHEADER, (DWORD)bitmapHeader->length, &process->output);
    } else {
      BYTE made[CDBITMAPHEADER_SIZE];
      bitmapHeaderFor(imageHeader, made);
      st = CopyCDUpdated(reinterpret_cast<const char*>(made), SIG_CDBITMAPHEADER, CDBITMAPHEADER_SIZE,
                         &process->output);
    }
  }
  if (st == NOERROR && end != nullptr) st = CopyCDUpdated(end->data, SIG_CDEND, (DWORD)end->length, &process->output);
  if (st == NOERROR) {
    OSUnlockObject(bytes.handle);
    bytes.data = nullptr;
    st = NSFDbWriteObject(db, objectId, bytes.handle, 0, layout.size);
  }
  return st;
}

STATUS ConvertCDStorageToCDRecords(chunkprocess_info* process, const char* name, record_storage*, int) {
  if (process == nullptr || name == nullptr || process->output.item == nullptr) return ERR_NOT_FOUND;
  NOTEHANDLE note = process->output.note != NULLHANDLE ? process->output.note : process->output.item->note;
  const size_t wanted = strlen(name);
  const WORD itemNameLength = (WORD)strlen(ITEM_NAME_ATTACHMENT);
  BLOCKID item{};
  STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, itemNameLength, &item, nullptr, nullptr, nullptr);
  for (; st == NOERROR;
       st = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, itemNameLength, &item, nullptr, nullptr, nullptr)) {
    FILEOBJECT object{};
    char stored[MAXPATH + 1] = {};
    if (AttachmentItemInfo(note, item, &object, stored, sizeof stored) != NOERROR) continue;
    if (object.FileNameLength != wanted || strncasecmp(stored, name, wanted) != 0) continue;
    // The records are gathered first and written only once the whole
    // object has been read: a malformed object writes nothing, so its
    // link can stay in the item as it was.
    cdstorage_reader reader{};
    reader.header_pending = 1;
    reader.session = process->session;
    st = NSFNoteExtractWithCallback(note, item, nullptr, 0, extractFragment, &reader);
    // An object that ends part way through is malformed too.
    if (st == NOERROR && (!reader.finished || reader.carry_count != 0)) st = ERR_GENERAL;
    ReleaseCDStorageReader(&reader);
    for (record_storage* n = reader.first; st == NOERROR && n != nullptr; n = n->next)
      st = CopyCDUpdated(n->data, (WORD)n->signature, (DWORD)n->length, &process->output);
    releaseGathered(reader.first);
    if (st == NOERROR) st = NSFNoteDetachFile(note, item);
    return st;
  }
  return st == ERR_ITEM_NOT_FOUND ? (STATUS)ERR_NOT_FOUND : st;
}
