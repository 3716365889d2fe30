/*
 * The record chain: loading an item of a note into a context (all its
 * segments, each record converted to host form, with the per-type extra
 * blocks), walking it, the record writer's segments, saving a context back
 * as items of the note, and releasing it all.
 *
 * The chain works on the item object's conversions and a little of its
 * private state; the item, which sits above this folder, hands that state over
 * through the accessors declared in record_chain.h.
 */
#include "engine/session/cd_record_table.h"
#include "engine/session/record_chain.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/session/bytes.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/output_stream.h"
#include "engine/session/pool.h"
#include "engine/session/record_arena.h"
#include "engine/session/record_host_form.h"
#include "engine/session/record_writer.h"
#include "platform/addin.h"
#include "platform/cdrecords.h"
#include "platform/nls.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/nsfobject.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr const char* kFileTag = "recchain";
/* Longest text a non-rich-text item becomes (the scratch text less its NUL). */
constexpr WORD kTextItemRoom = QX_SCRATCH_TEXT_SIZE;
/* Buffer in which a rich-text item is packed for saving. */
constexpr DWORD kSaveBufferSize = QX_SEGMENT_SIZE;
/* Buffer in which an HTML MIME part is printed again. */
constexpr DWORD kMimePrintBufferSize = 63358;
constexpr DWORD kMimeFlagsBodyInFile = 0x4 | 0x8;

void trace(WORD level, const char* text) {
  if (debug_level >= level) AddInLogMessageText("%s", NOERROR, text);
}

NOTEID noteIdOf(NOTEHANDLE note) {
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  return id;
}

void logSubject(LSXLsiSession* session, NOTEHANDLE note) {
  char subject[101] = {};
  NSFItemGetText(note, "Subject", subject, sizeof subject);
  AddInLogMessageText("%s: [INF} Subject='%s'", NOERROR, ProductLabel(session), subject);
}

/* The damaged-record lines: the segment ends here. */
void logDamage(LSXLsiSession* session, NOTEHANDLE note, const char* what, DWORD lastRecord, DWORD length) {
  char format[96];
  snprintf(format, sizeof format, "%%s: %s rich text record #%%ld of length %%ld in NoteID=%%ld", what);
  AddInLogMessageText(format, ERR_GENERAL, ProductLabel(session), (long)lastRecord, (long)length, (long)noteIdOf(note));
  logSubject(session, note);
}

void logOutOfMemory(int line) { AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, line, kFileTag); }

BYTE headerSizeAt(const char* record) {
  switch (qxbytes::getU8(record, 1)) {
    case 0x00:
      return CD_LSIG_SIZE;
    case 0xFF:
      return CD_WSIG_SIZE;
    default:
      return CD_BSIG_SIZE;
  }
}

/* GetBodyRecord of a record, with somewhere to put its results: the
 * loading walk reads every record's header through it, inline. */
inline STATUS readRecordHeader(const char* record, DWORD* retLength, WORD* retSignature) {
  const WORD first = qxbytes::getU16(record, 0);
  const BYTE high = (BYTE)(first >> 8);
  DWORD length;
  WORD signature;
  if (high == 0x00) {
    length = qxbytes::getU32(record, CD_LONG_LENGTH);
    signature = first & 0xFF;
  } else if (high == 0xFF) {
    length = qxbytes::getU16(record, CD_WORD_LENGTH);
    signature = first;
  } else {
    length = high;
    signature = first & 0xFF;
  }
  if (length == 0 || signature == 0) {
    if (debug_level > 2)
      AddInLogMessageText("GSBR - Error: record_length=%ld record_type=%ld", NOERROR, (long)length, (long)signature);
    return ERR_ITEM_NOT_FOUND;
  }
  // An over-long length is reported as it stands; the walk treats it as damage.
  if (length > 64894 && debug_level > 1)
    AddInLogMessageText("GSBR - Error: record_length=%ld record_type=%ld", NOERROR, (long)length, (long)signature);
  *retLength = length;
  *retSignature = signature;
  return NOERROR;
}

bool isTableBegin(WORD s) { return s == SIG_CDTABLEBEGIN || s == SIG_CDNESTEDTABLEBEGIN; }
bool isTableCell(WORD s) { return s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL; }
bool isTableEnd(WORD s) { return s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND; }

bool enclosesText(const char* host, DWORD length) {
  return length >= CDBEGIN_SIZE && qxbytes::getU16(host, CDBEGIN_SIGNATURE) == SIG_CDTEXT;
}

record_storage* tailOf(record_storage* head) {
  while (head != nullptr && head->next != nullptr) head = head->next;
  return head;
}

/* Links a new node behind after (the chain's head when after is NULL and
 * the chain is empty) and numbers it. */
void linkNode(bodycontext_info* context, record_storage* after, record_storage* node) {
  if (after == nullptr) after = tailOf(context->first_record);
  if (after == nullptr) {
    context->first_record = node;
    node->record_number = 1;
  } else {
    after->InsertRecordAfter(node);
    node->record_number = after->record_number + 1;
  }
}

bodyitem_info* newBodyItem(LSXLsiSession* session, bodycontext_info* context) {
  auto* item = static_cast<bodyitem_info*>(OmbryAllocatePtr(session, __LINE__, kFileTag, sizeof(bodyitem_info), TRUE));
  if (item == nullptr) return nullptr;
  bodyitem_info* previous = context->current_bodyitem;
  item->index = previous ? (WORD)(previous->index + 1) : 0;
  if (previous != nullptr) {
    previous->next = item;
  } else {
    context->first_bodyitem = item;
  }
  context->current_bodyitem = item;
  return item;
}

/* Copies the context's current item value into a new body item. */
STATUS copySegment(LSXLsiSession* session, bodycontext_info* context, bodyitem_info** retItem) {
  DWORD length = context->value_length;
  char* copy = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, kFileTag, length < 2 ? 2 : length, FALSE));
  if (copy == nullptr) {
    logOutOfMemory(__LINE__);
    return ERR_MEMORY;
  }
  char* value = static_cast<char*>(OSLockObject(context->value_block.pool));
  if (value == nullptr) {
    OmbryDeallocatePtr(session, copy);
    return ERR_BAD_HANDLE;
  }
  if (length) memcpy(copy, value + context->value_block.block, length);
  OSUnlockObject(context->value_block.pool);

  bodyitem_info* item = newBodyItem(session, context);
  if (item == nullptr) {
    OmbryDeallocatePtr(session, copy);
    logOutOfMemory(__LINE__);
    return ERR_MEMORY;
  }
  item->position = item->start = copy;
  item->length = length;
  context->segment = copy;
  context->read_position = copy;
  *retItem = item;
  return NOERROR;
}

/* Counts the bytes from the damaged header at at to the segment's end as
 * lost; the first damage of the load keeps its place. */
void loseRest(storerecords_info* walk, bodyitem_info* segment, const char* at, DWORD unread) {
  bodycontext_info* context = walk->context;
  if (context->damaged_record == 0) {
    DWORD before = 0;
    for (bodyitem_info* b = context->first_bodyitem; b != nullptr && b != segment; b = b->next)
      before += b->length > 2 ? b->length - 2 : 0;
    context->damaged_record = walk->records_met + 1;
    context->damaged_offset = before + (DWORD)(at - (segment->start + 2));
  }
  context->lost_bytes += unread;
}

/* Whether a record of the signature takes no part in the per-type work of
 * StoreBodyRecords_OneCDRecord under the walk's options: no extra block,
 * no table state, not left out by dropTextColor. */
inline bool plainSignature(WORD signature, const storerecords_info* walk) {
  switch (signature) {
    case SIG_CDTEXT:
      return !(walk->entity || walk->text_pointer);
    case SIG_CDCOLOR:
    case SIG_CDBEGIN:
    case SIG_CDEND:
      return !walk->drop_text_color;
    case SIG_CDGRAPHIC:
    case SIG_CDBITMAPHEADER:
      return false;
    default:
      return !IsTableRecord(signature);
  }
}

/* How the load's quick step takes a record, for every signature of the
 * form 0x00nn or 0xFFnn, by the index RecordFormKeepsBytes reads its table
 * with: the load asks it at every record. A plain signature
 * (plainSignature) is taken as it is; a table's records are taken too, and
 * given their table state and extra blocks by the per-type step, which
 * reads nothing that the quick step writes only behind its run; any other
 * goes to the full step. Type 0 does: the full step keeps such a record as
 * stored. */
enum : BYTE { kFullStep = 0, kPlainRecord = 1, kTableRecord = 2 };
struct plain_signatures {
  BYTE at[512];
  explicit plain_signatures(const storerecords_info* walk) {
    memset(at, kPlainRecord, sizeof at);
    for (WORD s : {SIG_CDTEXT, SIG_CDCOLOR, SIG_CDBEGIN, SIG_CDEND, SIG_CDGRAPHIC, SIG_CDBITMAPHEADER})
      at[index(s)] = plainSignature(s, walk) ? kPlainRecord : kFullStep;
    for (WORD s : kTableRecordSignatures) at[index(s)] = kTableRecord;
    at[0] = kFullStep;
  }
  static unsigned index(WORD signature) { return (signature >> 8 ? 256u : 0u) + (signature & 0xFFu); }
};

/* The header of the record at at as the load's quick step reads it: its
 * signature, length, header kind and size, and the index of its signature
 * in the tables by signature (plain_signatures, RecordByteForms). */
struct quick_header {
  WORD signature;
  BYTE header;
  DWORD headerSize;
  DWORD length;
  unsigned index;
};
inline quick_header quickHeaderAt(const char* at) {
  const BYTE first = qxbytes::getU8(at, 0);
  const BYTE second = qxbytes::getU8(at, 1);
  if (second == 0xFF)
    return quick_header{(WORD)(0xFF00 | first), CD_HEADER_WORD, CD_WSIG_SIZE, qxbytes::getU16(at, CD_WORD_LENGTH),
                        256u + first};
  if (second == 0x00) return quick_header{first, CD_HEADER_LONG, CD_LSIG_SIZE, qxbytes::getU32(at, CD_LONG_LENGTH), first};
  return quick_header{first, CD_HEADER_BYTE, CD_BSIG_SIZE, second, first};
}

/* The room NewArenaNode(hostLength) makes for the record at at, holding
 * the host form made by its type's padding (and the zero pad byte of an
 * odd length); NULL when the header kind cannot hold hostLength, when the
 * host form is not the record's conversion (RecordHostFormHolds: the full
 * step converts it), or when memory runs out. */
inline char* hostFormPiece(bodycontext_info* context, const record_host_form& form, const char* at, DWORD length,
                           DWORD hostLength) {
  if (!RecordLengthFits(form.loadKind, hostLength)) return nullptr;
  char* data = static_cast<char*>(ArenaRecordPiece(&context->arena, hostLength));
  if (data == nullptr) return nullptr;
  MakeRecordHostForm(form, reinterpret_cast<const BYTE*>(at), length, reinterpret_cast<BYTE*>(data));
  if (!RecordHostFormHolds(form, reinterpret_cast<const BYTE*>(data), length)) {
    ArenaGiveBack(data, hostLength + (hostLength & 1));
    return nullptr;
  }
  if (hostLength & 1) data[hostLength] = 0;
  return data;
}

/* The record at at as the quick step takes it: framed whole by its header
 * (read into *h) inside the segment, which ends at end. Where the next
 * record starts, past its pad byte (an odd record at the segment's end has
 * none), and *zeroPad whether the record is even or its pad byte zero;
 * NULL when the header does not frame it so (the full step reports it). */
inline const char* frameRecord(const char* at, const char* end, quick_header* h, bool* zeroPad) {
  const DWORD unread = (DWORD)(end - at);
  if (unread < CD_LSIG_SIZE) return nullptr;
  *h = quickHeaderAt(at);
  const DWORD length = h->length;
  if (length < h->headerSize || length > unread || length > CD_RECORD_MAX) return nullptr;
  const char* next = at + length;
  *zeroPad = true;
  if (length & 1) {
    *zeroPad = next < end && *next == 0;
    if (next < end) ++next;
  }
  return next;
}

bool mayGetExtra(WORD signature, const storerecords_info* walk);
STATUS storeTypeState(storerecords_info* walk, record_storage* node, const char* record, DWORD hostLength,
                      bool endsSegment);

/* How the load holds the record at at (its header h, length bytes, framed
 * whole inside the segment; zeroPad whether a pad byte behind an odd
 * length is zero): in place in the segment copy when it reads the same in
 * both forms, else its host form in a piece of the arena, made by its
 * type's padding or by the item's conversion. False when the full step
 * must take it (kept opaque or stored short, or memory ran out). */
struct loaded_data {
  char* data;
  DWORD hostLength;
  WORD flags;
};
__attribute__((always_inline)) inline bool loadedRecordData(storerecords_info* walk, const record_byte_form* forms,
                                                            const record_host_form* hosts, const quick_header& h,
                                                            const char* at, DWORD length, bool zeroPad,
                                                            loaded_data* out) {
  bodycontext_info* context = walk->context;
  out->flags = RECORD_FLAG_ARENA_NODE;
  out->hostLength = length;
  if (RecordFormKeepsBytesAt(forms, h.index, h.header, length)) {
    out->data = const_cast<char*>(at);
    return zeroPad;
  }
  if (const record_host_form& hostForm = hosts[h.index];
      hostForm.loadKind == h.header && length >= hostForm.canonicalSize) {
    // Its host form is its bytes with the padding of its type put in,
    // made right in its room.
    const DWORD hostLength = hostForm.hostSize + length - hostForm.canonicalSize;
    out->data = hostFormPiece(context, hostForm, at, length, hostLength);
    out->hostLength = hostLength;
    out->flags |= RECORD_FLAG_OWN_PIECE;
    return out->data != nullptr;
  }
  DWORD hostLength = length;
  const char* host = walk->item->ConvertFromCanonicalData(at, h.signature, &hostLength);
  // Kept opaque, or noted as stored short, by the full step.
  if (host == nullptr || (hostLength != length && length == CdStoredShortLength(h.signature))) return false;
  out->hostLength = hostLength;
  if (hostLength == length && zeroPad && memcmp(host, at, length) == 0) {
    out->data = const_cast<char*>(at);
    return true;
  }
  // The room NewArenaNode(hostLength) makes, cut on its own.
  out->data = nullptr;
  if (hostLength == 0) return true;
  char* data = static_cast<char*>(ArenaRecordPiece(&context->arena, hostLength));
  if (data == nullptr) return false;
  out->flags |= RECORD_FLAG_OWN_PIECE;
  memcpy(data, host, hostLength);
  if (hostLength & 1) data[hostLength] = 0;
  out->data = data;
  return true;
}

/* The quick step's way for the record of a table (plain_signatures) at at
 * (its header h; zeroPad as frameRecord says): held as loadedRecordData
 * says, in a node made as the full step makes it (with a slot for the
 * extra block the per-type step may give it), linked behind tail as record
 * number, then given its table state (endsSegment: whether it is the
 * segment's last). The node, or NULL when the full step must take the
 * record; *status ERR_MEMORY when the per-type step ran out of memory (the
 * node is linked, as the full step leaves it). Out of line: few records
 * are a table's. */
__attribute__((noinline)) record_storage* storeTableRecord(storerecords_info* walk, const record_byte_form* forms,
                                                           const record_host_form* hosts, const quick_header& h,
                                                           const char* at, bool zeroPad, record_storage* tail,
                                                           DWORD number, bool endsSegment, STATUS* status) {
  loaded_data loaded;
  if (!loadedRecordData(walk, forms, hosts, h, at, h.length, zeroPad, &loaded)) return nullptr;
  bodycontext_info* context = walk->context;
  record_storage* node = NewArenaNode(&context->arena, 0, mayGetExtra(h.signature, walk));
  if (node == nullptr) return nullptr;  // the full step reports it
  const WORD flags = (WORD)(node->flags | loaded.flags);
  node->signature = h.signature;
  node->flags = flags;
  node->length = loaded.hostLength;
  node->record_number = number;
  node->data = loaded.data;
  node->previous = tail;
  tail->next = node;
  *status = storeTypeState(walk, node, at, loaded.hostLength, endsSegment);
  return node;
}

/* The load's step for most records: a record that its header frames whole
 * inside the segment and that converts to host form, behind a record
 * already stored, when it gets no extra block or is a table's (which the
 * per-type step gives its table state). One that reads the same in both
 * forms stays where it is in the segment copy (its pad byte zero), any
 * other is converted into a room of its own. Such records, one after the
 * other from at, end up as StoreBodyRecords_OneCDRecord would leave them,
 * the walk's and the context's positions those of the last one; the walk's
 * state is written once, behind the run. Returns where the first other
 * record starts (at itself when it is one): the full step takes that one.
 * *retStatus becomes ERR_MEMORY when the per-type step ran out of memory:
 * the load ends there. */
const char* storePlainRecords(storerecords_info* walk, bodyitem_info* segment, const char* at, const char* end,
                              const record_byte_form* forms, const record_host_form* hosts,
                              const plain_signatures& plain, DWORD* retLength, WORD* retSignature,
                              STATUS* retStatus) {
  record_storage* tail = walk->current;
  // A traced load takes every record the full step's way.
  if (tail == nullptr || debug_level >= 4) return at;
  bodycontext_info* context = walk->context;
  DWORD number = (DWORD)tail->record_number;
  const DWORD firstNumber = number + 1;
  // Where the last record stored starts: the walk's state is read from it
  // once the run ends.
  const char* stored = nullptr;
  // The header of the last table record stored, and where it starts.
  quick_header tableHeader{};
  const char* tableRecord = nullptr;
  // Plain nodes are cut from the node lane's room here, without a call;
  // the cursor goes back to the arena before it is asked for anything else.
  // The cursor and end are copies of what the arena answers, so that no
  // call in the loop is taken to change them and they stay in registers;
  // a node is made in its room once its record is known, each field
  // written once.
  char* room = nullptr;
  char* roomEnd = nullptr;
  auto askRoom = [&]() {
    char* cursor = nullptr;
    char* end = nullptr;
    ArenaNodeRoom(context->arena, &cursor, &end);
    room = cursor;
    roomEnd = end;
  };
  askRoom();
  auto nodeRoom = [&]() -> void* {
    if ((size_t)(roomEnd - room) >= sizeof(record_storage)) {
      void* at = room;
      room += sizeof(record_storage);
      return at;
    }
    ArenaKeepNodeCursor(context->arena, room);
    record_storage* node = NewPlainArenaNode(&context->arena);
    askRoom();
    return node;
  };
  // Records start at least two bytes apart: no more of them start before
  // numbered than there are numbers left for their nodes.
  const size_t numbersLeft = number < QX_RECORD_NUMBER_MAX ? QX_RECORD_NUMBER_MAX - number : 0;
  const char* numbered = (size_t)(end - at) / 2 < numbersLeft ? end : at + 2 * numbersLeft;
  // The node made in place for the record at at, behind the chain's last.
  auto linkNode = [&](void* place, WORD signature, const loaded_data& loaded) {
    ++number;
    auto* node = new (place) record_storage;
    node->signature = signature;
    node->flags = loaded.flags;
    node->length = loaded.hostLength;
    node->record_number = number;
    node->data = loaded.data;
    // The load only appends: the walk's current node is the chain's last.
    node->previous = tail;
    tail->next = node;
    tail = node;
    stored = at;
  };
  const char* after = at;
  while (at < numbered) {
    // Records that keep their bytes, while the node lane has room, in a
    // loop that makes no call, so that the compiler keeps more of its state
    // in registers; any other record takes the way below, one at a time.
    for (; at < numbered; at = after) {
      quick_header h;
      bool zeroPad;
      const char* next = frameRecord(at, end, &h, &zeroPad);
      if (next == nullptr || plain.at[h.index] != kPlainRecord || !zeroPad ||
          !RecordFormKeepsBytesAt(forms, h.index, h.header, h.length) ||
          (size_t)(roomEnd - room) < sizeof(record_storage))
        break;
      void* place = room;
      room += sizeof(record_storage);
      linkNode(place, h.signature, loaded_data{const_cast<char*>(at), h.length, RECORD_FLAG_ARENA_NODE});
      after = next;
    }
    if (at >= numbered) break;
    quick_header h;
    bool zeroPad;
    const char* next = frameRecord(at, end, &h, &zeroPad);
    const BYTE kind = next != nullptr ? plain.at[h.index] : kFullStep;
    if (kind == kFullStep) break;
    if (kind == kTableRecord) {
      // With the node lane's cursor handed back.
      ArenaKeepNodeCursor(context->arena, room);
      STATUS status = NOERROR;
      record_storage* node =
          storeTableRecord(walk, forms, hosts, h, at, zeroPad, tail, number + 1, next >= end, &status);
      askRoom();
      if (node == nullptr) break;
      ++number;
      tail = node;
      stored = tableRecord = at;
      tableHeader = h;
      at = after = next;
      if (status != NOERROR) {
        *retStatus = status;
        break;
      }
      continue;
    }
    loaded_data loaded;
    if (!loadedRecordData(walk, forms, hosts, h, at, h.length, zeroPad, &loaded)) break;
    void* place = nodeRoom();
    if (place == nullptr) break;  // the full step reports it
    linkNode(place, h.signature, loaded);
    at = after = next;
  }
  ArenaKeepNodeCursor(context->arena, room);
  if (stored == nullptr) return at;
  // Where the walk and the context stand after the last record stored.
  const quick_header last = stored == tableRecord ? tableHeader : quickHeaderAt(stored);
  walk->records_met += number - firstNumber + 1;
  walk->current = tail;
  walk->read_position = after;
  context->unread = (DWORD)(end - stored);
  context->read_position = const_cast<char*>(after);
  context->record_length = last.length;
  context->record_signature = last.signature;
  if (segment->first_record == 0) segment->first_record = firstNumber;
  segment->last_record = number;
  *retLength = last.length;
  *retSignature = last.signature;
  return at;
}

/* Reads the records of one segment. A header that cannot frame its record
 * ends the segment there, counted as damage (ChainDamage). */
STATUS readSegmentRecords(storerecords_info* walk, bodyitem_info* segment) {
  bodycontext_info* context = walk->context;
  LSXLsiSession* session = walk->session;
  const char* start = segment->start;
  const char* end = start + segment->length;
  walk->segment_start = start;
  walk->segment_length = segment->length;
  if (segment->length < 2) {
    context->unread = 0;
    return NOERROR;
  }
  walk->read_position = start + 2;  // behind the type word
  STATUS status = NOERROR;
  DWORD length = 0;
  WORD signature = 0;
  auto lastStored = [&]() -> DWORD { return walk->current ? walk->current->record_number : 0; };
  const record_byte_form* forms = RecordByteForms();
  const record_host_form* hosts = RecordHostForms();
  const plain_signatures plain(walk);

  while (status == NOERROR && walk->read_position < end) {
    const char* at = walk->read_position;
    STATUS quick = NOERROR;
    const char* stoppedAt = storePlainRecords(walk, segment, at, end, forms, hosts, plain, &length, &signature, &quick);
    if (quick == ERR_MEMORY) return quick;
    if (stoppedAt != at) continue;
    const DWORD unread = (DWORD)(end - at);
    context->unread = unread;
    context->read_position = const_cast<char*>(at);
    if (unread < 2) break;  // a lone trailing byte holds no record
    const BYTE headerSize = headerSizeAt(at);
    if (unread < headerSize) {
      logDamage(session, context->note, "Corrupt", lastStored(), unread);
      loseRest(walk, segment, at, unread);
      break;
    }
    status = readRecordHeader(at, &length, &signature);
    if (status == ERR_ITEM_NOT_FOUND) {
      // A zero header: its length read as the header says it.
      status = NOERROR;
      signature = 0;
      length = headerSize == CD_LSIG_SIZE   ? qxbytes::getU32(at, CD_LONG_LENGTH)
               : headerSize == CD_WSIG_SIZE ? qxbytes::getU16(at, CD_WORD_LENGTH)
                                            : qxbytes::getU8(at, 1);
      if (length == 0) {
        // Nothing frames what follows: the rest of the segment is lost.
        logDamage(session, context->note, "Invalid", lastStored(), 0);
        loseRest(walk, segment, at, unread);
        break;
      }
    }
    if (length > unread) {
      logDamage(session, context->note, "Corrupt", lastStored(), length);
      loseRest(walk, segment, at, unread);
      break;
    }
    if (length < 2 || length < headerSize) {
      logDamage(session, context->note, "Invalid", lastStored(), length);
      loseRest(walk, segment, at, unread);
      break;
    }
    if (length > CD_RECORD_MAX) {
      // No record this long converts; what follows cannot be trusted either.
      logDamage(session, context->note, "Corrupt", lastStored(), length);
      loseRest(walk, segment, at, unread);
      break;
    }
    if (lastStored() >= QX_RECORD_NUMBER_MAX) {
      // Nodes number their records in a field of this size: the rest stays
      // unloaded, and a save of the chain is refused.
      AddInLogMessageText("%s: More than %ld rich text records in NoteID=%ld; the rest is not loaded", ERR_TOO_BIG,
                          ProductLabel(session), (long)QX_RECORD_NUMBER_MAX, (long)noteIdOf(context->note));
      loseRest(walk, segment, at, unread);
      break;
    }
    context->record_length = length;
    context->record_signature = signature;
    STATUS st = StoreBodyRecords_OneCDRecord(at, signature, length, walk);
    if (st == ERR_MEMORY) return st;
    if (st == QX_RECORD_KEPT_OPAQUE && signature != 0) {
      AddInLogMessageText(
          "%s: Unconvertible rich text record #%ld of type %ld and length %ld in NoteID=%ld kept as stored",
          ERR_GENERAL, ProductLabel(session), (long)walk->records_met, (long)signature, (long)length,
          (long)noteIdOf(context->note));
    }
  }
  context->unread = walk->read_position < end ? (DWORD)(end - walk->read_position) : 0;
  if (debug_level >= 3) {
    AddInLogMessageText("SBR - Step 35 (Out): Remaining length=%ld record_length=%ld record_type=%ld", NOERROR,
                        (long)context->unread, (long)length, (long)signature);
  }
  return status;
}

/* A node of the context's arena as NewArenaNode makes it, for a record of
 * the load, linked behind after (the tail) with its numbers set. The
 * numbers share one word: they are set together, in one store, since a word
 * read back right after a narrower store to it stalls the processor, and a
 * chain makes one node per record. */
record_storage* newLoadedNode(bodycontext_info* context, record_storage* after, DWORD room, WORD signature,
                              DWORD length, bool extraSlot) {
  record_storage* node = NewArenaNode(&context->arena, room, extraSlot);
  if (node == nullptr) return nullptr;
  const DWORD number = after != nullptr ? (DWORD)after->record_number + 1 : 1;
  const WORD flags = (WORD)node->flags;
  node->signature = signature;
  node->flags = flags;
  node->length = length;
  node->record_number = number;
  if (after == nullptr) {
    context->first_record = node;
  } else {
    after->InsertRecordAfter(node);
  }
  return node;
}

/* A non-rich-text item: one CDTEXT holding its value as text. */
STATUS storeAsText(OmbryRTItem* item, bodycontext_info* context) {
  LSXLsiSession* session = item->session;
  trace(3, "SBR - Step 3");
  WORD textLength = NSFItemConvertToText(context->note, context->item_name, session->scratch_text, kTextItemRoom, ';');
  const DWORD length = (DWORD)textLength + CDTEXT_SIZE;

  bodyitem_info* segment = newBodyItem(session, context);
  if (segment == nullptr) {
    logOutOfMemory(__LINE__);
    return ERR_MEMORY;
  }
  segment->length = length;

  record_storage* node = NewArenaNode(&context->arena, length);
  if (node == nullptr) {
    logOutOfMemory(__LINE__);
    return ERR_MEMORY;
  }
  char* data = node->data;
  memcpy(data, RTItemTextTemplate(item), CDTEXT_SIZE);
  qxbytes::putU16(data, CD_SIGNATURE, SIG_CDTEXT);
  qxbytes::putU16(data, CD_WORD_LENGTH, (WORD)length);
  if (textLength) memcpy(data + CDTEXT_SIZE, session->scratch_text, textLength);
  if (length & 1) data[length] = 0;
  node->signature = SIG_CDTEXT;
  node->length = length;
  linkNode(context, nullptr, node);
  segment->first_record = segment->last_record = node->record_number;
  return NOERROR;
}

/* The entity copy of a CDTEXT's text: each multi-byte character becomes a
 * numeric character reference. NULL (and *made false) when there is none;
 * NULL with *made true when memory ran out. */
char* entityText(LSXLsiSession* session, bodycontext_info* context, const char* text, DWORD length, DWORD* retLength,
                 bool* outOfMemory) {
  *outOfMemory = false;
  NLS_PINFO lmbcs = session->internal ? session->internal->lmbcs : OSGetLMBCSCLS();
  auto charBytes = [&](DWORD at) -> DWORD {
    WORD n = 0;
    DWORD left = length - at;
    if (NLS_string_bytes(reinterpret_cast<const BYTE*>(text + at), 1, &n, lmbcs) != NLS_SUCCESS || n == 0) n = 1;
    return n > left ? left : n;
  };
  DWORD measured = 0;
  for (DWORD at = 0; at < length;) {
    DWORD n = charBytes(at);
    measured += n > 1 ? 9 : 1;
    at += n;
  }
  if (measured <= length) return nullptr;
  trace(3, "SBR_1 - Step 11b");

  char* out = static_cast<char*>(ArenaAllocate(&context->arena, measured + 1));
  if (out == nullptr) {
    *outOfMemory = true;
    return nullptr;
  }
  DWORD written = 0;
  for (DWORD at = 0; at < length;) {
    DWORD n = charBytes(at);
    if (n <= 1) {
      out[written++] = text[at];
    } else {
      BYTE unicode[4] = {};
      WORD size = sizeof unicode;
      NLS_STATUS st = NLS_translate(reinterpret_cast<const BYTE*>(text + at), (WORD)n, unicode, &size,
                                    NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE | NLS_NONULLTERMINATE, lmbcs);
      if (st == NLS_SUCCESS && size == 2) {
        written += (DWORD)snprintf(out + written, measured + 1 - written, "&#%u;", (unsigned)qxbytes::getU16(unicode, 0));
      } else {
        memcpy(out + written, text + at, n);
        written += n;
      }
    }
    at += n;
  }
  out[written] = '\0';
  *retLength = written;
  return out;
}

/* Whether the load may give a node of this signature an extra block (the
 * cases of StoreBodyRecords_OneCDRecord): only such nodes are made with a
 * slot for one. */
bool mayGetExtra(WORD signature, const storerecords_info* walk) {
  switch (signature) {
    case SIG_CDTEXT:
      return walk->entity || walk->text_pointer;
    case SIG_CDGRAPHIC:
    case SIG_CDBITMAPHEADER:
      return true;
    default:
      return isTableBegin(signature) || (isTableCell(signature) && walk->depth > 0);
  }
}

/* Gives a loaded node its extra block, cut from the context's arena. */
template <typename Extra>
bool attachExtra(bodycontext_info* context, record_storage* node, const Extra& value, const char* where) {
  if (!(node->flags & RECORD_FLAG_EXTRA_SLOT)) {
    // mayGetExtra left this case out: a fault of this file, not of the item.
    AddInLogMessageText("Rich text record #%ld has no room for its extra block at %s", ERR_CD_STRUCTURE,
                        (long)node->record_number, where);
    return false;
  }
  void* block = ArenaAllocate(&context->arena, sizeof(Extra));
  if (block == nullptr) {
    AddInLogMessageText("Out of memory at %s", ERR_MEMORY, where);
    return false;
  }
  return SetRecordExtra(node, new (block) Extra(value));
}

/* The per-type part of loading a record, once its node is made and linked
 * (its data the record's host form, hostLength long; record where it is
 * stored; endsSegment whether it is its segment's last): the extra blocks,
 * the walk's table state, a cell met outside any table made a plain cell.
 * 0, or ERR_MEMORY. */
STATUS storeTypeState(storerecords_info* walk, record_storage* node, const char* record, DWORD hostLength,
                      bool endsSegment) {
  bodycontext_info* context = walk->context;
  OmbryRTItem* item = walk->item;
  bodyitem_info* segment = context->current_bodyitem;
  const WORD signature = (WORD)node->signature;
  char* data = node->data;
  switch (signature) {
    case SIG_CDTEXT: {
      if (hostLength < CDTEXT_SIZE || !(walk->entity || walk->text_pointer)) break;
      const WORD fixed = ODSLength(_CDTEXT);
      if (walk->entity) {
        trace(3, "SBR_1 - Step 11a");
        DWORD entityLength = 0;
        bool outOfMemory = false;
        char* text =
            entityText(walk->session, context, data + fixed, hostLength - fixed, &entityLength, &outOfMemory);
        if (outOfMemory) {
          AddInLogMessageText("Out of memory at CDR4270", ERR_MEMORY);
          return ERR_MEMORY;
        }
        if (text != nullptr) {
          trace(3, "SBR_1 - Step 11c");
          if (!attachExtra(context, node, recordextra_text{text, entityLength, 0}, "CDR4270")) return ERR_MEMORY;
          node->flags |= RECORD_FLAG_OWNS_TEXT;
        }
      } else if (walk->text_pointer) {
        trace(3, "SBR_1 - Step 13");
        if (!attachExtra(context, node, recordextra_text{data + fixed, hostLength - fixed, 0}, "CDR4300"))
          return ERR_MEMORY;
      }
      break;
    }
    case SIG_CDGRAPHIC: {
      trace(3, "SBR_1 - Step 15");
      recordextra_image address{};
      const WORD index = segment ? segment->index : 0;
      if (endsSegment) {
        // Its image records begin the next segment, right behind its type word.
        address.offset = 2;
        address.segment = (WORD)(index + 1);
      } else {
        address.offset = CalculateImageOffsetWord(item, segment, node, &walk->image_offset);
        address.segment = index;
      }
      if (!attachExtra(context, node, address, "CDR4342")) return ERR_MEMORY;
      break;
    }
    case SIG_CDBITMAPHEADER: {
      recordextra_image address{};
      address.offset = walk->segment_start ? (DWORD)(record - walk->segment_start) : 0;
      address.segment = segment ? segment->index : 0;
      if (!attachExtra(context, node, address, "CDR4380")) return ERR_MEMORY;
      break;
    }
    case SIG_CDPRETABLEBEGIN:
      walk->pending_pretable = node;
      break;
    default:
      if (isTableCell(signature)) {
        record_storage* begin = walk->depth > 0 ? walk->table_begin[walk->depth] : nullptr;
        if (begin == nullptr) {
          // A cell outside any table is kept as a plain cell, record included.
          node->signature = SIG_CDTABLECELL;
          qxbytes::putU8(data, CD_SIGNATURE, (BYTE)SIG_CDTABLECELL);
          break;
        }
        if (!attachExtra(context, node, recordextra_cell{walk->pretable[walk->depth], begin}, "CDR4360"))
          return ERR_MEMORY;
        auto* table = static_cast<recordextra_table*>(RecordExtra(begin));
        if (table != nullptr && hostLength > CDTABLECELL_COLUMN) {
          const BYTE row = qxbytes::getU8(data, CDTABLECELL_ROW);
          const BYTE column = qxbytes::getU8(data, CDTABLECELL_COLUMN);
          table->rows = (WORD)(row + 1);
          if (column + 1 > table->columns) table->columns = (WORD)(column + 1);
        }
      } else if (isTableBegin(signature)) {
        if (walk->depth < QX_LOAD_TABLE_DEPTH) ++walk->depth;
        walk->table_begin[walk->depth] = node;
        walk->pretable[walk->depth] = walk->pending_pretable;
        walk->pending_pretable = nullptr;
        if (!attachExtra(context, node, recordextra_table{0, 0}, "CDR4370")) return ERR_MEMORY;
      } else if (isTableEnd(signature) && walk->depth > 0) {
        walk->table_begin[walk->depth] = nullptr;
        walk->pretable[walk->depth] = nullptr;
        walk->pending_pretable = nullptr;
        --walk->depth;
      }
      break;
  }
  return NOERROR;
}

/* The length to save a loaded record at when it was stored short of its
 * fixed part and what the load added is still zero: the stored length; 0
 * when the record is saved whole. */
DWORD storedLength(const record_storage* node, const char* canonical, DWORD length) {
  const WORD signature = (WORD)node->signature;
  if (!(node->flags & RECORD_FLAG_ARENA_NODE) || CdStoredShortLength(signature) == 0) return 0;
  const auto* extra = static_cast<const recordextra_stored*>(RecordExtra(node));
  const cd_record_kind* info = CdRecordKind(signature);
  if (extra == nullptr || info == nullptr || length != info->hostSize || extra->length >= length) return 0;
  for (DWORD at = extra->length; at < length; ++at)
    if (canonical[at] != 0) return 0;
  return extra->length;
}

/* Item numbers of a name in the note, in order. */
std::vector<BLOCKID> itemsNamed(NOTEHANDLE note, const char* name) {
  std::vector<BLOCKID> items;
  const WORD nameLength = (WORD)strlen(name);
  BLOCKID item{};
  STATUS st = NSFItemInfo(note, name, nameLength, &item, nullptr, nullptr, nullptr);
  while (st == NOERROR) {
    items.push_back(item);
    BLOCKID next{};
    st = NSFItemInfoNext(note, item, name, nameLength, &next, nullptr, nullptr, nullptr);
    item = next;
  }
  return items;
}

/* Takes back what a failed save appended: the items of the name (and the
 * attachments) beyond those that were there before. */
void removeAppended(NOTEHANDLE note, const char* name, size_t itemsBefore, size_t attachmentsBefore, bool attachments) {
  std::vector<BLOCKID> items = itemsNamed(note, name);
  for (size_t i = itemsBefore; i < items.size(); ++i) NSFItemDeleteByBLOCKID(note, items[i]);
  if (!attachments) return;
  std::vector<BLOCKID> files = itemsNamed(note, ITEM_NAME_ATTACHMENT);
  for (size_t i = attachmentsBefore; i < files.size(); ++i) NSFNoteDetachFile(note, files[i]);
}

STATUS saveRichText(bodycontext_info* context, OmbryRTItem* item, NOTEHANDLE note, const char* name) {
  LSXLsiSession* session = item->session;
  if (RTItemOutputBuffer(item) == nullptr || RTItemScratchBuffer(item) == nullptr) {
    logOutOfMemory(__LINE__);
    return ERR_MEMORY;
  }
  DHANDLE handle = NULLHANDLE;
  if (OSMemAlloc(0, kSaveBufferSize, &handle) != NOERROR) {
    logOutOfMemory(__LINE__);
    return ERR_MEMORY;
  }
  char* buffer = static_cast<char*>(OSLockObject(handle));
  if (buffer == nullptr) {
    OSMemFree(handle);
    return ERR_MEMORY;
  }
  const WORD nameLength = (WORD)strlen(name);
  // The block holds the value as the item keeps it: type word first.
  auto append = [&](DWORD used) {
    return NSFItemAppendByBLOCKID(note, 0, name, nameLength, BLOCKID{handle, 0}, used, nullptr);
  };
  qxbytes::putU16(buffer, 0, TYPE_COMPOSITE);
  DWORD used = 2;
  STATUS status = NOERROR;
  for (record_storage* node = context->first_record; node != nullptr; node = node->next) {
    DWORD length = node->length;
    // An opaque node holds its stored bytes already, and most records read
    // the same in both forms.
    const char* canonical = node->data;
    if (canonical != nullptr && !(node->flags & RECORD_FLAG_OPAQUE) &&
        !RecordKeepsItsBytes(node->data, node->signature, length))
      canonical = item->ConvertToCanonicalData(node->data, node->signature, &length);
    const DWORD stored = canonical != nullptr ? storedLength(node, canonical, length) : 0;
    if (canonical == nullptr) {
      // Never drop a record silently: the whole save is refused.
      AddInLogMessageText("%s: Rich text record #%ld of type %ld and length %ld cannot be stored; %s not saved",
                          ERR_CD_STRUCTURE, ProductLabel(session), (long)node->record_number, (long)node->signature,
                          (long)node->length, name);
      status = ERR_CD_STRUCTURE;
      break;
    }
    const DWORD padded = length + (length & 1);
    if (used > 2 && used + padded > QX_SAVE_ITEM_LIMIT) {
      status = append(used);
      if (status != NOERROR) break;
      used = 2;
    }
    if (used + padded > kSaveBufferSize) {
      status = ERR_TOO_BIG;
      break;
    }
    memcpy(buffer + used, canonical, length);
    if (length & 1) buffer[used + length] = 0;
    if (stored != 0) {
      // Back as it was stored: short of its fixed part, which the load
      // filled with zeros.
      qxbytes::putU16(buffer + used, CD_WORD_LENGTH, (WORD)stored);
      if (stored & 1) buffer[used + stored] = 0;
      used += stored + (stored & 1);
      continue;
    }
    used += padded;
  }
  if (status == NOERROR && used > 2) status = append(used);
  OSUnlockObject(handle);
  OSMemFree(handle);
  return status;
}

/* The first place of word in text (any case); npos. */
size_t findTextNoCase(const std::string& text, const char* word) {
  const size_t n = strlen(word);
  for (size_t i = 0; i + n <= text.size(); ++i)
    if (strncasecmp(text.data() + i, word, n) == 0) return i;
  return std::string::npos;
}

bool containsNoCase(const char* text, DWORD length, const char* word) {
  const size_t n = strlen(word);
  for (DWORD at = 0; at + n <= length; ++at)
    if (strncasecmp(text + at, word, n) == 0) return true;
  return false;
}

/* Prints an HTML part again from the context's parsed trees into a new
 * platform block: the value with its type word, *retLength bytes. */
STATUS reprintHtmlPart(bodycontext_info* context, OmbryRTItem* item, NOTEHANDLE note, const char* value,
                       MIME_PART header, DWORD fixedPart, DHANDLE* retHandle, DWORD* retLength,
                       const std::string* newHeaders = nullptr) {
  // A part whose header text changes keeps its boundary and takes the new
  // text in place of the old.
  std::string texts(value + 2 + ODS_MIME_PART_SIZE, header.wBoundaryLen + header.wHeadersLen);
  if (newHeaders != nullptr && newHeaders->size() <= 0xFFFF) {
    texts.replace(header.wBoundaryLen, header.wHeadersLen, *newHeaders);
    header.wHeadersLen = (WORD)newHeaders->size();
    fixedPart = 2 + ODS_MIME_PART_SIZE + (DWORD)texts.size();
  }
  LSXLsiSession* session = item->session;
  if (fixedPart >= kMimePrintBufferSize) return ERR_TOO_BIG;
  DHANDLE handle = NULLHANDLE;
  if (OSMemAlloc(0, kMimePrintBufferSize, &handle) != NOERROR) {
    logOutOfMemory(__LINE__);
    return ERR_MEMORY;
  }
  char* out = static_cast<char*>(OSLockObject(handle));
  if (out == nullptr) {
    OSMemFree(handle);
    return ERR_MEMORY;
  }
  _outstream stream{};
  stream.after_body = session->scratch_text[0] != '\0' ? session->scratch_text : nullptr;
  stream.note = note;
  OpenOutputForText(&stream, out + fixedPart, kMimePrintBufferSize - fixedPart);
  STATUS status = PrintParsedMIMETrees(&stream, context->lexer, context->first_root);
  STATUS closed = CloseOutputFile(&stream);
  if (status == NOERROR) status = stream.error != NOERROR ? stream.error : closed;

  const bool spilled = stream.path[0] != '\0';
  if (status == NOERROR && spilled) {
    // The part's body becomes the attachment named by the printed text.
    status = NSFNoteAttachFile(note, ITEM_NAME_ATTACHMENT, (WORD)strlen(ITEM_NAME_ATTACHMENT), stream.path, stream.name,
                               ATTACH_STREAM_SPILL);
  }
  if (spilled) unlink(stream.path);
  if (status != NOERROR) {
    OSUnlockObject(handle);
    OSMemFree(handle);
    return status;
  }
  if (spilled) {
    header.dwFlags |= kMimeFlagsBodyInFile;
  } else {
    header.dwFlags &= ~kMimeFlagsBodyInFile;
  }
  const DWORD printed = stream.length;
  header.wByteCount = (WORD)(printed + header.wBoundaryLen + header.wHeadersLen);
  qxbytes::putU16(out, 0, TYPE_MIME_PART);
  void* at = out + 2;
  ODSWriteMemory(&at, _MIME_PART, &header, 1);
  memcpy(out + 2 + ODS_MIME_PART_SIZE, texts.data(), texts.size());
  DWORD total = fixedPart + printed;
  if (total & 1) out[total++] = 0;
  OSUnlockObject(handle);
  *retHandle = handle;
  *retLength = total;
  return NOERROR;
}

STATUS saveMime(bodycontext_info* context, OmbryRTItem* item, NOTEHANDLE note, const char* name) {
  LSXLsiSession* session = item->session;
  const WORD nameLength = (WORD)strlen(name);
  STATUS status = NOERROR;
  bool plainDone = false;
  for (bodyitem_info* part = context->first_bodyitem; part != nullptr && status == NOERROR; part = part->next) {
    const char* value = part->start;
    const DWORD length = part->length;
    if (value == nullptr || length < 2 + ODS_MIME_PART_SIZE) {
      status = ERR_GENERAL;  // not a MIME part value: storing it would corrupt the body
      break;
    }
    MIME_PART header{};
    void* at = const_cast<char*>(value) + 2;
    ODSReadMemory(&at, _MIME_PART, &header, 1);
    const DWORD fixedPart = 2 + ODS_MIME_PART_SIZE + header.wBoundaryLen + header.wHeadersLen;
    bool html =
        fixedPart <= length &&
        (containsNoCase(value + 2 + ODS_MIME_PART_SIZE + header.wBoundaryLen, header.wHeadersLen, "text/html") ||
         containsNoCase(value + 2 + ODS_MIME_PART_SIZE + header.wBoundaryLen, header.wHeadersLen, "text/xhtml"));
    // The HTML form of a plain text part goes in its place, as text/html.
    std::string relabelled;
    const std::string* newHeaders = nullptr;
    if (!html && context->plain_as_html && context->first_root != nullptr && fixedPart <= length &&
        header.cPartType == 2 && !plainDone) {
      const char* h = value + 2 + ODS_MIME_PART_SIZE + header.wBoundaryLen;
      relabelled.assign(h, header.wHeadersLen);
      const size_t at = findTextNoCase(relabelled, "text/plain");
      if (at != std::string::npos) {
        relabelled.replace(at, 10, "text/html");
        newHeaders = &relabelled;
        html = plainDone = true;
      }
    }
    // Without parsed trees there is nothing newer than the part as loaded.
    if (html && context->first_root != nullptr) {
      DHANDLE handle = NULLHANDLE;
      DWORD total = 0;
      status = reprintHtmlPart(context, item, note, value, header, fixedPart, &handle, &total, newHeaders);
      if (status == NOERROR) {
        const char* printed = static_cast<const char*>(OSLockObject(handle));
        status = NSFItemAppend(note, 0, name, nameLength, TYPE_MIME_PART, printed + 2, total - 2);
        OSUnlockObject(handle);
        OSMemFree(handle);
      }
    } else {
      status = NSFItemAppend(note, 0, name, nameLength, TYPE_MIME_PART, value + 2, length - 2);
    }
  }
  if (status != NOERROR) {
    OSLoadString(0, status, session->message1, sizeof session->message1);
    OmbryPostMessage(session->message1);
  }
  return status;
}

void freeBodyItems(LSXLsiSession* session, bodycontext_info* context, bodyitem_info* item) {
  while (item != nullptr) {
    bodyitem_info* next = item->next;
    char* buffer = item->start ? item->start : item->position;
    if (buffer != nullptr) {
      if (context->segment == buffer) context->segment = nullptr;
      if (context->read_position >= buffer && context->read_position <= buffer + item->length)
        context->read_position = nullptr;
      if (session != nullptr) OmbryDeallocatePtr(session, buffer);
    }
    if (session != nullptr) OmbryDeallocatePtr(session, item);
    item = next;
  }
}

}  // namespace

/* ---- record_storage ---- */

record_storage::~record_storage() = default;

void record_storage::InsertRecordAfter(record_storage* node) {
  if (node == nullptr) return;
  node->next = next;
  node->previous = this;
  if (next != nullptr) next->previous = node;
  next = node;
}

void record_storage::InsertRecordBefore(record_storage* node) {
  if (node == nullptr) return;
  node->previous = previous;
  node->next = this;
  if (previous != nullptr) previous->next = node;
  previous = node;
}

void ReleaseRecordNode(record_storage* node) {
  if (node == nullptr) return;
  const WORD flags = (WORD)node->flags;
  // An arena node's extra is the arena's, text and all.
  void* extra = RecordExtra(node);
  if (extra != nullptr && !(flags & RECORD_FLAG_ARENA_NODE)) {
    switch (node->signature) {
      case SIG_CDTEXT: {
        auto* text = static_cast<recordextra_text*>(extra);
        if (flags & RECORD_FLAG_OWNS_TEXT) delete[] text->text;
        delete text;
        break;
      }
      case SIG_CDTABLEBEGIN:
      case SIG_CDNESTEDTABLEBEGIN:
        delete static_cast<recordextra_table*>(extra);
        break;
      case SIG_CDTABLECELL:
      case SIG_CDNESTEDTABLECELL:
        delete static_cast<recordextra_cell*>(extra);
        break;
      case SIG_CDGRAPHIC:
      case SIG_CDBITMAPHEADER:
        delete static_cast<recordextra_image*>(extra);
        break;
      default:
        // Extra blocks of other makers are plain blocks made with new.
        ::operator delete(extra);
        break;
    }
  }
  SetRecordExtra(node, nullptr);
  if (flags & RECORD_FLAG_OWNS_DATA) delete[] node->data;
  // The room made with the node, unless the node was given other data.
  const bool ownPiece = (flags & RECORD_FLAG_OWN_PIECE) && !(flags & RECORD_FLAG_OWNS_DATA);
  // Where the node's memory begins: at its extra slot when it has one.
  const size_t slot = (flags & RECORD_FLAG_EXTRA_SLOT) ? QX_RECORD_EXTRA_SLOT : 0;
  char* start = reinterpret_cast<char*>(node) - slot;
  if (flags & RECORD_FLAG_ARENA_NODE) {
    // Its memory goes back with its chain; until then it reads as freed.
    if (ownPiece) ArenaGiveBack(node->data, node->length + (node->length & 1));
    ArenaGiveBack(start, slot + sizeof(record_storage));
    return;
  }
  node->data = nullptr;
  if (flags & RECORD_FLAG_OWN_PIECE) {
    node->~record_storage();
    ::operator delete(static_cast<void*>(start));
    return;
  }
  delete node;
}

record_storage* NewRecordNode(DWORD length) {
  const size_t slot = QX_RECORD_EXTRA_SLOT;
  auto* block =
      static_cast<char*>(::operator new(slot + sizeof(record_storage) + length + (length & 1), std::nothrow));
  if (block == nullptr) return nullptr;
  auto* node = new (block + slot) record_storage;
  node->data = reinterpret_cast<char*>(node + 1);
  node->flags = RECORD_FLAG_OWN_PIECE | RECORD_FLAG_EXTRA_SLOT;
  SetRecordExtra(node, nullptr);
  return node;
}

/* ---- walking ---- */

STATUS GetBodyRecord(const char* record, DWORD* retLength, WORD* retSignature) {
  if (record == nullptr || retLength == nullptr || retSignature == nullptr) return ERR_BAD_ARGUMENT;
  return readRecordHeader(record, retLength, retSignature);
}


/* ---- loading ---- */

bodycontext_info* StoreItemsAndRecords(OmbryRTItem* item, int dropTextColor, DWORD passThrough,
                                       bodycontext_info* context, int textPointer, int entity, NOTEHANDLE note,
                                       const char* itemName) {
  if (item == nullptr) return nullptr;
  trace(3, "SIAR - IN");
  if (note == NULLHANDLE) note = item->note;
  if (itemName == nullptr) itemName = item->item_name;
  trace(3, "SIAR - Step 1");
  if (note == NULLHANDLE) return nullptr;
  trace(3, "SIAR - Step 2");
  if (itemName == nullptr || itemName[0] == '\0' || strlen(itemName) > ITEM_NAME_MAX) return nullptr;
  LSXLsiSession* session = item->session;
  if (session == nullptr || item->internal == nullptr) return nullptr;
  trace(3, "SIAR - Step 3");
  if (context == nullptr) {
    context =
        static_cast<bodycontext_info*>(OmbryAllocatePtr(session, __LINE__, kFileTag, sizeof(bodycontext_info), TRUE));
    if (context == nullptr) return nullptr;
  }
  trace(3, "SIAR - Step 4");
  context->note = note;
  if (itemName != context->name_copy) snprintf(context->name_copy, sizeof context->name_copy, "%s", itemName);
  context->item_name = context->name_copy;
  StoreBodyRecords(item, dropTextColor, passThrough, textPointer, entity, context);
  trace(3, "SIAR - OUT");
  return context;
}

STATUS StoreBodyRecords(OmbryRTItem* item, int dropTextColor, DWORD passThrough, int textPointer, int entity,
                        bodycontext_info* context) {
  if (item == nullptr || context == nullptr || item->session == nullptr || item->internal == nullptr ||
      context->item_name == nullptr)
    return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = item->session;
  const char* name = context->item_name;
  const WORD nameLength = (WORD)strlen(name);

  WORD type = 0;
  if (NSFItemInfo(context->note, name, nameLength, &context->item_block, &type, &context->value_block,
                  &context->value_length) != NOERROR) {
    trace(3, "SBR - Out");
    return NOERROR;  // no item: an empty context
  }
  context->data_type = type;
  if (debug_level >= 3)
    AddInLogMessageText("SBR - Step 2: dwBodyValueLength=%ld", NOERROR, (long)context->value_length);

  const bool mimeParts = type == TYPE_MIME_PART && item->GetContainerType() == 3;
  if (!mimeParts && type != TYPE_COMPOSITE) return storeAsText(item, context);
  trace(3, mimeParts ? "SBR - Step 2a - Mime part in Mime field" : "SBR - Step 5 - rich text");

  storerecords_info walk{};
  walk.session = session;
  walk.item = item;
  walk.drop_text_color = dropTextColor;
  walk.text_pointer = textPointer;
  walk.entity = entity;
  walk.context = context;
  walk.current = tailOf(context->first_record);

  STATUS result = NOERROR;
  for (;;) {
    bodyitem_info* segment = nullptr;
    STATUS st = copySegment(session, context, &segment);
    if (st != NOERROR) return st;
    if (!mimeParts) {
      st = readSegmentRecords(&walk, segment);
      if (st == ERR_MEMORY) return st;
      // Damage ends its own segment only: the segments after it are kept,
      // and the context says where the load lost bytes.
    }
    context->previous_item_block = context->item_block;
    BLOCKID nextItem{};
    if (NSFItemInfoNext(context->note, context->previous_item_block, name, nameLength, &nextItem, &type,
                        &context->value_block, &context->value_length) != NOERROR)
      break;
    context->item_block = nextItem;
  }
  trace(3, "SBR - Out 2");
  return result;
}

STATUS StoreBodyRecords_OneCDRecord(const char* record, WORD signature, DWORD length, storerecords_info* walk) {
  if (record == nullptr || walk == nullptr || walk->context == nullptr || walk->item == nullptr)
    return ERR_BAD_ARGUMENT;
  bodycontext_info* context = walk->context;
  OmbryRTItem* item = walk->item;
  bodyitem_info* segment = context->current_bodyitem;
  ++walk->records_met;

  // Past this record and its pad byte, whether or not it is stored.
  const char* segmentEnd = walk->segment_start ? walk->segment_start + walk->segment_length : nullptr;
  const char* after = record + length;
  if ((length & 1) && (segmentEnd == nullptr || after < segmentEnd)) ++after;
  const bool endsSegment = segmentEnd != nullptr && after >= segmentEnd;
  walk->read_position = after;
  context->read_position = const_cast<char*>(after);

  // Most records read the same in both forms and are not converted.
  DWORD hostLength = length;
  // A record of type 0 means nothing to any reader: it is kept as stored,
  // and the records after it are read on.
  const bool typeless = signature == 0;
  const bool sameBytes = !typeless && RecordKeepsItsBytes(record, signature, length);
  const char* host = sameBytes ? record
                     : typeless ? nullptr
                                : item->ConvertFromCanonicalData(record, signature, &hostLength);
  const bool opaque = host == nullptr;
  if (opaque) {
    // Kept as stored, so that a load and a save never lose it.
    host = record;
    hostLength = length;
  }

  if (!opaque && walk->drop_text_color &&
      (signature == SIG_CDCOLOR ||
       ((signature == SIG_CDBEGIN || signature == SIG_CDEND) && enclosesText(host, hostLength)))) {
    trace(3, "SBR_1 - Step 3");
    return NOERROR;
  }

  // Most records read the same in both forms. Such a record, inside the
  // context's own segment copy (which lives as long as the chain) and
  // followed there by its zero pad byte when its length is odd, keeps its
  // data where it is; any other gets a copy behind its node in the arena.
  const bool inSegment = segment != nullptr && segment->start != nullptr && record >= segment->start &&
                         after <= segment->start + segment->length;
  const bool asStored = inSegment && hostLength == length && ((length & 1) == 0 || (after > record + length &&
                        record[length] == 0)) && (sameBytes || memcmp(host, record, length) == 0);
  // The chain's tail: where the walk stands, or the context's last record.
  record_storage* tail = walk->current != nullptr ? walk->current : tailOf(context->first_record);
  // A record stored short of its fixed part is read whole; its node keeps
  // the stored length, so that a save writes it back as it was.
  const bool storedShort = !opaque && hostLength != length && length == CdStoredShortLength(signature);
  const bool extraSlot = !opaque && (storedShort || mayGetExtra(signature, walk));
  record_storage* node = newLoadedNode(context, tail, asStored ? 0 : hostLength, signature, hostLength, extraSlot);
  if (node == nullptr) {
    AddInLogMessageText(context->first_record == nullptr ? "Out of memory at CDR4150" : "Out of memory at CDR4164",
                        ERR_MEMORY);
    return ERR_MEMORY;
  }
  char* data = node->data;
  if (asStored) {
    data = node->data = const_cast<char*>(record);
  } else {
    memcpy(data, host, hostLength);
    if (hostLength & 1) data[hostLength] = 0;
  }
  walk->current = node;
  if (segment != nullptr) {
    segment->last_record = node->record_number;
    if (segment->first_record == 0) segment->first_record = node->record_number;
  }
  if (debug_level >= 4) {
    AddInLogMessageText("SBR_1 - Step 8 #%ld Ctx_->record_->record_length=%ld record_length=%ld", NOERROR,
                        (long)node->record_number, (long)node->length, (long)length);
  }
  if (opaque) {
    node->signature = QX_SIG_OPAQUE;
    node->flags |= RECORD_FLAG_OPAQUE;
    return QX_RECORD_KEPT_OPAQUE;
  }
  if (storedShort && !attachExtra(context, node, recordextra_stored{length}, "CDR4150")) return ERR_MEMORY;
  return storeTypeState(walk, node, record, hostLength, endsSegment);
}

WORD CalculateImageOffsetWord(OmbryRTItem* item, bodyitem_info* bodyItem, record_storage* node,
                              image_offset_memo* memo) {
  DWORD sum = ODSLength(_WORD);
  const DWORD first = bodyItem ? bodyItem->first_record : 0;
  const bool known = memo != nullptr && memo->node != nullptr && memo->first == first;
  for (record_storage* r = node; r != nullptr; r = r->previous) {
    if (known && r == memo->node) {
      // memo->sum holds the type word and everything from r back.
      sum += memo->sum - ODSLength(_WORD);
      break;
    }
    sum += (r->length + 1) & ~1u;
    if (r->record_number <= first) break;
  }
  if (memo != nullptr) *memo = image_offset_memo{node, first, sum};
  return (WORD)sum;
}

/* ---- the writer's segments ---- */

STATUS CreateBodyItem(cdoutput_info* output) {
  if (output == nullptr || output->item == nullptr || output->item->internal == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = output->session ? output->session : output->item->session;
  if (session == nullptr) return ERR_BAD_ARGUMENT;
  OmbryRTItem* item = output->item;
  output->segment_capacity = QX_WRITER_SEGMENT_SIZE;

  bodycontext_info* context = *RTItemRecordsBeingWritten(item);
  if (context == nullptr) {
    context =
        static_cast<bodycontext_info*>(OmbryAllocatePtr(session, __LINE__, kFileTag, sizeof(bodycontext_info), TRUE));
    if (context == nullptr) {
      logOutOfMemory(__LINE__);
      return ERR_MEMORY;
    }
    context->note = item->note;
    snprintf(context->name_copy, sizeof context->name_copy, "%s", item->item_name ? item->item_name : "");
    context->item_name = context->name_copy;
    context->made_by_writer = 1;
    *RTItemRecordsBeingWritten(item) = context;
  }

  char* buffer = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, kFileTag, QX_WRITER_SEGMENT_SIZE, FALSE));
  if (buffer == nullptr) {
    logOutOfMemory(__LINE__);
    return ERR_MEMORY;
  }
  bodyitem_info* previous = context->current_bodyitem;
  bodyitem_info* segment = newBodyItem(session, context);
  if (segment == nullptr) {
    OmbryDeallocatePtr(session, buffer);
    logOutOfMemory(__LINE__);
    return ERR_MEMORY;
  }
  segment->first_record = segment->last_record = previous ? previous->last_record + 1 : 1;
  segment->length = output->segment_capacity;
  segment->position = segment->start = buffer;

  context->read_position = buffer;
  context->segment = buffer;
  context->value_length = output->segment_capacity;
  output->segment_start = output->segment_cursor = buffer;
  output->merge_position = nullptr;
  return NOERROR;
}

STATUS StoreBodyItem(cdoutput_info* output) {
  if (output == nullptr || output->item == nullptr || output->item->internal == nullptr) return NOERROR;
  bodycontext_info* context = *RTItemRecordsBeingWritten(output->item);
  if (context == nullptr || context->current_bodyitem == nullptr) return NOERROR;
  bodyitem_info* segment = context->current_bodyitem;
  segment->length = (DWORD)(output->segment_cursor - output->segment_start);
  if (context->last_written != nullptr) segment->last_record = context->last_written->record_number;
  return NOERROR;
}

STATUS CleanupBodyItems(cdoutput_info* output, WORD firstIndex) {
  if (output == nullptr) return NOERROR;
  for (WORD i = firstIndex; i < output->handle_count && i < QX_WRITER_HANDLES; ++i) {
    if (output->handles[i].handle != NULLHANDLE) OSMemFree(output->handles[i].handle);
    output->handles[i] = cdoutput_handle{};
  }
  output->handle_count = 0;
  if (output->memory_handle != NULLHANDLE) {
    OSUnlockObject(output->memory_handle);
    OSMemFree(output->memory_handle);
    output->memory_handle = NULLHANDLE;
  }
  return NOERROR;
}

/* ---- saving ---- */

STATUS SaveBodyItems(bodycontext_info* context, OmbryRTItem* item) {
  if (context == nullptr || item == nullptr || item->session == nullptr || item->internal == nullptr)
    return ERR_BAD_ARGUMENT;
  const NOTEHANDLE note = context->note != NULLHANDLE ? context->note : item->note;
  const char* name = context->item_name != nullptr ? context->item_name : item->item_name;
  if (note == NULLHANDLE || name == nullptr || name[0] == '\0') return ERR_BAD_ARGUMENT;

  if (context->lost_bytes != 0) {
    // The bytes behind a damaged header were never framed as records: a save
    // would drop them, so the stored item stays as it is.
    AddInLogMessageText("%s: %ld bytes of item %s follow a damaged rich text record; the item is not saved",
                        ERR_CD_STRUCTURE, ProductLabel(item->session), (long)context->lost_bytes, name);
    return ERR_CD_STRUCTURE;
  }
  const bool mime = item->GetContainerType() == 3;
  const size_t itemsBefore = itemsNamed(note, name).size();
  const size_t attachmentsBefore = mime ? itemsNamed(note, ITEM_NAME_ATTACHMENT).size() : 0;
  STATUS status = mime ? saveMime(context, item, note, name) : saveRichText(context, item, note, name);
  // A failed save leaves nothing of itself in the note: no cut body.
  if (status != NOERROR) removeAppended(note, name, itemsBefore, attachmentsBefore, mime);
  return status;
}

/* ---- releasing ---- */

STATUS ReleaseItemsRecords(LSXLsiSession* session, bodycontext_info* context) {
  if (context == nullptr) return NOERROR;
  record_storage* node = context->first_record;
  while (node != nullptr) {
    record_storage* next = node->next;
    // A node that holds nothing but arena memory goes with the arena.
    const WORD flags = node->flags;
    if (!(flags & RECORD_FLAG_ARENA_NODE) || (flags & RECORD_FLAG_OWNS_DATA)) {
      node->next = node->previous = nullptr;
      ReleaseRecordNode(node);
    }
    node = next;
  }
  context->first_record = nullptr;
  context->last_written = nullptr;
  ReleaseArena(&context->arena);
  context->lost_bytes = 0;
  context->damaged_record = 0;
  context->damaged_offset = 0;

  bodyitem_info* current = context->current_bodyitem;
  bool currentListed = false;
  for (bodyitem_info* b = context->first_bodyitem; b != nullptr; b = b->next)
    if (b == current) currentListed = true;
  freeBodyItems(session, context, context->first_bodyitem);
  if (!currentListed) freeBodyItems(session, context, current);
  context->first_bodyitem = nullptr;
  context->current_bodyitem = nullptr;
  return NOERROR;
}

STATUS CleanupBodyContext(LSXLsiSession* session, bodycontext_info* context) {
  if (context == nullptr) return NOERROR;
  STATUS status = ReleaseItemsRecords(session, context);
  if (context->segment != nullptr && session != nullptr) OmbryDeallocatePtr(session, context->segment);
  context->segment = nullptr;
  context->read_position = nullptr;
  return status;
}

bool ChainDamage(const bodycontext_info* context, DWORD* retRecord, DWORD* retOffset) {
  const bool damaged = context != nullptr && context->lost_bytes != 0;
  if (retRecord != nullptr) *retRecord = damaged ? context->damaged_record : 0;
  if (retOffset != nullptr) *retOffset = damaged ? context->damaged_offset : 0;
  return damaged;
}

ChainWholeness ChainWholenessOf(const bodycontext_info* context, ChainRoad road) {
  ChainWholeness w;
  if (context == nullptr) return w;
  if (ChainDamage(context, &w.record, &w.offset)) {
    w.whole = false;
    return w;
  }
  if (road == ChainRoad::kEdit) return w;
  // Most bodies balance (most hold no table at all): a pass over the
  // signatures alone says so, and the place of a fault is only counted
  // when there is one.
  long depth = 0;
  for (const record_storage* node = context->first_record; node != nullptr && depth >= 0; node = node->next) {
    const WORD signature = (WORD)node->signature;
    depth += isTableBegin(signature) ? 1 : isTableEnd(signature) ? -1 : 0;
  }
  if (depth == 0) return w;
  // The first table left open is the outermost one: the begins still open
  // are kept in order, and an end closes the innermost.
  std::vector<std::pair<DWORD, DWORD>> open;
  DWORD record = 0, offset = 0;
  for (const record_storage* node = context->first_record; node != nullptr; node = node->next) {
    ++record;
    const WORD signature = (WORD)node->signature;
    if (isTableBegin(signature)) {
      open.emplace_back(record, offset);
    } else if (isTableEnd(signature)) {
      if (open.empty()) {
        w = {false, record, offset, "a table end there closes no table"};
        return w;
      }
      open.pop_back();
    }
    offset += (DWORD)node->length + (DWORD)(node->length & 1);
  }
  if (!open.empty()) w = {false, open.front().first, open.front().second, "a table begun there is never ended"};
  return w;
}

bool ChainReadsAsLoaded(const bodycontext_info* context) {
  if (context == nullptr || context->lost_bytes != 0) return false;
  for (const record_storage* node = context->first_record; node != nullptr; node = node->next) {
    const WORD signature = (WORD)node->signature;
    if ((node->flags & RECORD_FLAG_OPAQUE) || RecordExtra(node) != nullptr || signature == SIG_CDGRAPHIC ||
        signature == SIG_CDBITMAPHEADER || signature == SIG_CDPRETABLEBEGIN || isTableBegin(signature) ||
        isTableCell(signature) || isTableEnd(signature))
      return false;
  }
  return true;
}
