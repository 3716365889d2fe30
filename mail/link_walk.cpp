/*
 * The doclink record walk (link_walk.h): the pre-scan of a rich-text field,
 * the record-by-record rewrite of its items, the rules by which the records
 * of a link construct are held back, and the handling of one link.
 */
#include "mail/link_walk.h"

#include <cstring>
#include <string>
#include <string_view>

#include "mail/link_replace.h"
#include "mail/message_context.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "engine/session/qxtext.h"
#include "platform/cdrecords.h"
#include "platform/names.h"
#include "platform/nsf.h"
#include "platform/osmem.h"

namespace {

/* On-disk offsets the walk reads. */
#define BEGIN_ENCLOSED 4          /* CDBEGIN, CDEND: WORD */
#define BEGIN_SIZE 6
#define HOTSPOT_TYPE 4            /* hotspot begin records: WORD type, DWORD flags */
#define HOTSPOT_FLAGS 6
#define HOTSPOT_SIZE 12
#define BITMAP_SEGMENTS 32        /* CDBITMAPHEADER: WORD */
#define BITMAP_SIZE 34
#define STORAGE_TYPE 4            /* CDSTORAGELINK: WORD */
#define STORAGE_SIZE 6
#define LINK2_INDEX 4             /* CDLINK2: WORD link index, then the texts */
#define LINK2_SIZE 6
#define LINKEXPORT2_LINK 4        /* CDLINKEXPORT2: NOTELINK, then the texts */
#define LINKEXPORT2_SIZE 44
#define RESOURCE_FLAGS 4          /* CDRESOURCE */
#define RESOURCE_TYPE 8
#define RESOURCE_LENGTH1 12
#define RESOURCE_SERVERHINT 14
#define RESOURCE_FILEHINT 16
#define RESOURCE_SIZE 26
#define RESOURCE_NOTELINK_INLINE 0x0002
#define RESOURCE_NOTE_LINK 2
#define LINKS_COUNT 2             /* $Links value: type word, WORD count, NOTELINKs */
#define LINKS_FIRST 4

/* A record held back while a construct is collected, for the whole run of
 * the link text: records longer than this leave the link text empty. */
#define LINK_TEXT_RECORD_MAX 127

int level(const linkwalk_info* walk) { return walk->context != nullptr ? walk->context->log_level : 0; }
const PreloadContext* settings(const linkwalk_info* walk) { return walk->context->preload; }

/* The signature a CDBEGIN or CDEND encloses, in the walk's form. */
WORD enclosed(const BYTE* record, DWORD length) {
  if (length < BEGIN_SIZE) return 0;
  const WORD word = qxbytes::getU16(record, BEGIN_ENCLOSED);
  return word >= 0xFF00 ? word : static_cast<WORD>(word & 0xFF);
}

bool is_hotspot_begin(WORD signature) {
  return signature == SIG_CDHOTSPOTBEGIN || signature == SIG_CDV4HOTSPOTBEGIN || signature == SIG_CDV5HOTSPOTBEGIN;
}

bool is_hotspot_end(WORD signature) {
  return signature == SIG_CDHOTSPOTEND || signature == SIG_CDV5HOTSPOTEND || signature == SIG_CDV4HOTSPOTEND;
}

/* A CDEND closes the construct its CDBEGIN opened. */
bool closes(WORD beginSignature, WORD endSignature) {
  if (beginSignature == SIG_CDV4HOTSPOTBEGIN || beginSignature == SIG_CDV5HOTSPOTBEGIN ||
      beginSignature == SIG_CDHOTSPOTBEGIN)
    return is_hotspot_end(endSignature) || is_hotspot_begin(endSignature);
  return (beginSignature == SIG_CDLINK2 || beginSignature == SIG_CDLINKEXPORT2) && endSignature == beginSignature;
}

/* A text of the record of available bytes at at, up to its NUL character
 * (a zero trail byte belongs to its character), in the form a C string
 * carries whole, cut to the whole characters that fit in size - 1 bytes.
 * Returns the bytes the text took, its NUL included. */
size_t take_whole(const BYTE* at, size_t available, char* out, size_t size) {
  const std::string_view field(reinterpret_cast<const char*>(at), available);
  const size_t length = qxtext::BytesBeforeNul(field);
  const std::string text = qxtext::CStringForm(field.substr(0, length));
  const size_t n = qxtext::CutBytes(text, size - 1);
  memcpy(out, text.data(), n);
  out[n] = '\0';
  return length < available ? length + 1 : available;
}

/* A text of the record between at and end, up to its NUL or the record's
 * end. Returns where the next text starts. */
const BYTE* take_text(const BYTE* at, const BYTE* end, char* out, size_t size) {
  const size_t available = at < end ? static_cast<size_t>(end - at) : 0;
  return at + take_whole(at, available, out, size);
}

/* A text of a stated length, bounded by the record, cut likewise. */
const BYTE* take_counted(const BYTE* at, const BYTE* end, DWORD count, char* out, size_t size) {
  const DWORD available = at < end ? static_cast<DWORD>(end - at) : 0;
  if (count > available) count = available;
  take_whole(at, count, out, size);
  return at + count;
}

void log_mail_identity(NOTEHANDLE note) {
  char text[256] = "";
  qxtext::ItemTextWhole(note, "Subject", text, sizeof text);
  AddInLogMessageText("Mail subject: '%s'", 0, text);
  qxtext::ItemTextWhole(note, "SendTo", text, sizeof text);
  AddInLogMessageText("Mail send to: '%s'", 0, text);
}

void log_damage(const linkwalk_info* walk, const char* message, STATUS status) {
  if (level(walk) <= 1) return;
  AddInLogMessageText("%s", status, message);
  log_mail_identity(walk->note);
}

/* An item value without records: empty, or only its type word. */
void log_too_short(const linkwalk_info* walk, bool typeWordOnly) {
  if (level(walk) <= 1) return;
  char subject[256] = "";
  qxtext::ItemTextWhole(walk->note, "Subject", subject, sizeof subject);
  if (typeWordOnly)
    AddInLogMessageText("Length too short Subject: %s", 0, subject);
  else
    AddInLogMessageText("Length too short subject: %s", 0, subject);
  log_mail_identity(walk->note);
}

STATUS hold_or_write(const BYTE* record, WORD signature, DWORD length, linkwalk_info* walk) {
  // A record that cannot be held fails the walk: written now, it would
  // stand before the records held ahead of it.
  if (walk->collecting) return StoreCDInReserve(record, length, signature, walk);
  return CopyCDUpdatedQX(record, length, walk);
}

/* Before the first text of a body with links, for the notice settings 1
 * and 3. */
STATUS notice_before_text(linkwalk_info* walk) {
  const SWORD when = settings(walk)->prepend_doclink;
  if ((when != 1 && when != 3) || !walk->links_present) return NOERROR;
  walk->links_present = 0;
  return PrependMessageText(walk, 1);
}

void note_bitmap(const BYTE* record, DWORD length, linkwalk_info* walk, bool prescan) {
  if (length < BITMAP_SIZE || walk->in_file_or_url_hotspot || qxbytes::getU16(record, BITMAP_SEGMENTS) == 0) return;
  walk->context->has_notes_bitmaps = 1;
  if (settings(walk)->skip_notes_bitmaps) {
    walk->context->skip_conversion = 1;
    if (prescan) walk->stop = 1;
  }
}

void note_storage_link(const BYTE* record, DWORD length, linkwalk_info* walk) {
  if (length >= STORAGE_SIZE && qxbytes::getU16(record, STORAGE_TYPE) == 1) walk->context->has_storage_links = 1;
}

void start_collecting(linkwalk_info* walk, WORD beginSignature) {
  walk->collecting = 1;
  walk->link_seen = 0;
  walk->link_resolved = 0;
  walk->begin_signature = beginSignature;
}

/* The NOTELINK at index of the note's $Links: 0, 970 beyond its real
 * entries, the lookup's status, or 263. */
STATUS lookup_link(linkwalk_info* walk, WORD index) {
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(walk->note, "$Links", 6, &item, &type, &value, &length);
  if (st != NOERROR) return st;
  const BYTE* base = static_cast<const BYTE*>(OSLockObject(value.pool));
  if (base == nullptr) {
    AddInLogMessageText("Quillonex: Memory could not be locked at CDR347", ERR_MEMORY);
    return ERR_MEMORY;
  }
  const BYTE* links = base + value.block;
  // Only the entries the value really holds count, whatever its count says.
  const DWORD count = length >= LINKS_FIRST ? qxbytes::getU16(links, LINKS_COUNT) : 0;
  const DWORD real = length >= LINKS_FIRST ? (length - LINKS_FIRST) / QX_NOTELINK_SIZE : 0;
  if (index < count && index < real) {
    memcpy(walk->notelink, links + LINKS_FIRST + static_cast<DWORD>(index) * QX_NOTELINK_SIZE, QX_NOTELINK_SIZE);
    walk->link_resolved = 1;
  } else {
    st = ERR_LINK_INDEX;
  }
  OSUnlockObject(value.pool);
  return st;
}

/* Reads the link data and texts of a link record. 0, or the status that
 * ends the walk. */
STATUS read_link(const BYTE* record, WORD signature, DWORD length, linkwalk_info* walk) {
  const BYTE* end = record + length;
  const BYTE* texts = nullptr;
  char hint[QX_LINK_SERVER_SIZE] = "";
  if (signature == SIG_CDLINK2) {
    if (length < LINK2_SIZE) return ERR_GENERAL;
    const STATUS st = lookup_link(walk, qxbytes::getU16(record, LINK2_INDEX));
    if (st != NOERROR) return st;
    texts = record + LINK2_SIZE;
  } else if (signature == SIG_CDLINKEXPORT2) {
    if (length < LINKEXPORT2_SIZE) return ERR_GENERAL;
    memcpy(walk->notelink, record + LINKEXPORT2_LINK, QX_NOTELINK_SIZE);
    walk->link_resolved = 1;
    texts = record + LINKEXPORT2_SIZE;
  }
  if (texts != nullptr) {
    texts = take_text(texts, end, walk->comment, sizeof walk->comment);
    texts = take_text(texts, end, hint, sizeof hint);
    take_text(texts, end, walk->anchor, sizeof walk->anchor);
  } else {
    // CDRESOURCE: server hint, file hint, the link, then the name.
    const BYTE* at = record + RESOURCE_SIZE;
    at = take_counted(at, end, qxbytes::getU16(record, RESOURCE_SERVERHINT), hint, sizeof hint);
    at = take_counted(at, end, qxbytes::getU16(record, RESOURCE_FILEHINT), walk->comment, sizeof walk->comment);
    if (qxbytes::getU32(record, RESOURCE_FLAGS) & RESOURCE_NOTELINK_INLINE) {
      if (end - at < QX_NOTELINK_SIZE) return ERR_GENERAL;
      memcpy(walk->notelink, at, QX_NOTELINK_SIZE);
      walk->link_resolved = 1;
      at += QX_NOTELINK_SIZE;
    } else {
      if (end - at < 2) return ERR_GENERAL;
      const STATUS st = lookup_link(walk, qxbytes::getU16(at, 0));
      if (st != NOERROR) return st;
      at += 2;
    }
    take_counted(at, end, qxbytes::getU16(record, RESOURCE_LENGTH1), walk->anchor, sizeof walk->anchor);
  }
  walk->server[0] = '\0';
  if (hint[0] != '\0') {
    DN_COMPONENTS parts;
    if (DNParse(0, nullptr, hint, &parts, sizeof parts) == NOERROR) strdncpy(walk->server, parts.CN, sizeof walk->server);
  }
  return NOERROR;
}

/* Writes the replacement of the current link and forgets it. */
STATUS handle_one_link(linkwalk_info* walk) {
  const PreloadContext* preload = settings(walk);
  STATUS st = NOERROR;
  if (preload->doclink_preserve) {
    st = RestoreCDFromReserve(walk);
    if (st == NOERROR) st = GenerateCDTextQX(" ", walk, 0, 0, 0);
  }
  if (st == NOERROR) st = handle_link(walk, walk->server, walk->comment, walk->anchor, walk->notelink);
  if (st == NOERROR && !preload->doclink_preserve && preload->excluded_doclink_preserve &&
      walk->context->link_excluded) {
    st = RestoreCDFromReserve(walk);
    if (st == NOERROR) st = GenerateCDTextQX(" ", walk, 0, 0, 0);
  }
  DiscardReserve(walk);
  walk->server[0] = walk->comment[0] = walk->anchor[0] = '\0';
  memset(walk->notelink, 0, sizeof walk->notelink);
  walk->link_seen = walk->link_resolved = walk->collecting = 0;
  walk->first_held_signature = 0;
  return st;
}

STATUS link_rule(const BYTE* record, WORD signature, DWORD length, linkwalk_info* walk) {
  if (signature == SIG_CDRESOURCE &&
      (length < RESOURCE_SIZE || qxbytes::getU16(record, RESOURCE_TYPE) != RESOURCE_NOTE_LINK))
    return hold_or_write(record, signature, length, walk);
  walk->link_seen = 1;
  if (!walk->link_resolved) {
    const STATUS st = read_link(record, signature, length, walk);
    if (st == ERR_GENERAL)
      log_damage(walk, "Quillonex: Invalid length on composite data record encountered at CDR934", st);
    if (st != NOERROR) return st;
  }
  const STATUS st = StoreCDInReserve(record, length, signature, walk);
  if (st != NOERROR) return st;
  if (walk->link_resolved && walk->collecting) return NOERROR;
  return handle_one_link(walk);
}

STATUS end_rule(const BYTE* record, WORD signature, DWORD length, linkwalk_info* walk) {
  if (!walk->collecting) return CopyCDUpdatedQX(record, length, walk);
  STATUS st = StoreCDInReserve(record, length, signature, walk);
  if (st != NOERROR) return st;
  if (walk->first_held_signature != SIG_CDBEGIN || !closes(walk->begin_signature, enclosed(record, length)))
    return NOERROR;
  st = walk->link_seen ? handle_one_link(walk) : RestoreCDFromReserve(walk);
  walk->collecting = 0;
  return st;
}

STATUS hotspot_end_rule(const BYTE* record, WORD signature, DWORD length, linkwalk_info* walk) {
  walk->in_file_or_url_hotspot = 0;
  STATUS st = NOERROR;
  if (!walk->collecting) {
    st = CopyCDUpdatedQX(record, length, walk);
  } else {
    st = StoreCDInReserve(record, length, signature, walk);
    if (st != NOERROR) return st;
    if (walk->begin_signature != 0) {
      // With a link, a CDEND will close the construct.
      if (!walk->link_seen) {
        st = RestoreCDFromReserve(walk);
        walk->collecting = 0;
      }
    } else {
      st = walk->link_seen ? handle_one_link(walk) : RestoreCDFromReserve(walk);
      walk->collecting = 0;
    }
  }
  walk->link_resolved = 0;
  return st;
}

STATUS hotspot_begin_rule(const BYTE* record, WORD signature, DWORD length, linkwalk_info* walk) {
  if (length >= HOTSPOT_SIZE) {
    const WORD type = qxbytes::getU16(record, HOTSPOT_TYPE);
    const DWORD flags = qxbytes::getU32(record, HOTSPOT_FLAGS);
    if (type == 4 || type == 10) walk->in_file_or_url_hotspot = 1;
    if (signature == SIG_CDV4HOTSPOTBEGIN) {
      const bool linkHotspot = type == 32 || (type == 11 && (flags & (0x1000 | 0x4000 | 0x40000)) == 0);
      if (linkHotspot && !walk->collecting) {
        // Not started by a CDBEGIN: the hotspot's own end closes it.
        start_collecting(walk, 0);
      } else if (!linkHotspot && walk->collecting) {
        const STATUS st = RestoreCDFromReserve(walk);
        walk->collecting = 0;
        if (st != NOERROR) return st;
      }
    }
  }
  return hold_or_write(record, signature, length, walk);
}

/* The records of one value after its type word, checked by the pre-scan
 * (which ends early once it knows enough) or rewritten. */
STATUS walk_records(const BYTE* data, DWORD length, linkwalk_info* walk, bool prescan) {
  const LONG limit = settings(walk)->doclink_limit;
  STATUS st = NOERROR;
  for (DWORD at = 2; st == NOERROR && at < length;) {
    if (prescan && (walk->stop || (walk->links_present && limit == 0))) break;
    WORD signature = 0;
    DWORD recordLength = 0;
    if (!read_cd_header(data + at, length - at, &signature, &recordLength)) {
      log_damage(walk, "Quillonex: Invalid length on composite data record encountered at CDR934", ERR_GENERAL);
      return ERR_GENERAL;
    }
    st = prescan ? CheckOneCDRecordQX(data + at, signature, recordLength, walk)
                 : ProcessOneCDRecordQX(data + at, signature, recordLength, walk);
    at += recordLength + (recordLength & 1);
  }
  return st;
}

/* What the rewrite of a value without any link would note, and whether it
 * would give the value back byte for byte: every record reads, none is a
 * link, each odd record is padded with a zero byte, and the padded records
 * end exactly at the value's end, inside one output buffer. The hotspot and
 * bitmap rules are those of the rewrite (ProcessOneCDRecordQX). */
struct plain_value {
  bool same = false;
  bool notes_bitmaps = false;
  bool storage_links = false;
};

/* The signatures scan_plain_value looks into, by their table index: 256 and
 * the low byte for a word signature (0xFFnn), the low byte for the others. */
constexpr DWORD scan_index(WORD signature) { return (signature >> 8 ? 256u : 0u) + (signature & 0xFFu); }
struct scanned_signatures {
  bool at[512] = {};
  constexpr scanned_signatures() {
    for (WORD s : {SIG_CDLINK2, SIG_CDLINKEXPORT2, SIG_CDRESOURCE, SIG_CDV5HOTSPOTBEGIN, SIG_CDV4HOTSPOTBEGIN,
                   SIG_CDHOTSPOTBEGIN, SIG_CDHOTSPOTEND, SIG_CDV5HOTSPOTEND, SIG_CDV4HOTSPOTEND, SIG_CDBITMAPHEADER,
                   SIG_CDSTORAGELINK})
      at[scan_index(s)] = true;
  }
};
constexpr scanned_signatures kScanned;

/* The length of the record at record, of the available bytes (at least
 * two), with its header read as read_cd_header reads it, or 0 when it does
 * not read; index gets its index in kScanned. A record that fits in the
 * rest of a value is never longer than QX_CD_LENGTH_MAX. */
inline size_t scan_header(const BYTE* record, size_t available, size_t* index) {
  const BYTE high = record[1];
  size_t n = high;
  *index = record[0];
  if (high == 0xFF) {
    if (available < CD_WSIG_SIZE) return 0;
    *index += 256;
    n = qxbytes::getU16(record, 2);
    if (n < CD_WSIG_SIZE) return 0;
  } else if (high == 0) {
    if (available < CD_LSIG_SIZE) return 0;
    n = qxbytes::getU32(record, 2);
    if (n < CD_LSIG_SIZE) return 0;
  } else if (n < CD_BSIG_SIZE) {
    return 0;
  }
  return n <= available ? n : 0;
}

plain_value scan_plain_value(const BYTE* data, DWORD length) {
  plain_value result;
  if (length <= 2 || length - 2 < CD_BSIG_SIZE || length > QX_CD_LENGTH_MAX || length > QX_BODY_BUFFER_CAPACITY ||
      qxbytes::getU16(data, 0) != TYPE_COMPOSITE)
    return result;
  bool inFileOrUrlHotspot = false;
  const BYTE* record = data + 2;
  size_t available = length - 2;
  while (available >= CD_BSIG_SIZE) {
    size_t index;
    size_t recordLength = scan_header(record, available, &index);
    if (recordLength == 0) return result;
    if (kScanned.at[index]) {
      const WORD signature = index >= 256 ? qxbytes::getU16(record, 0) : record[0];
      switch (signature) {
        case SIG_CDLINK2:
        case SIG_CDLINKEXPORT2:
          return result;
        case SIG_CDRESOURCE:
          if (recordLength >= RESOURCE_SIZE && qxbytes::getU16(record, RESOURCE_TYPE) == RESOURCE_NOTE_LINK) return result;
          break;
        case SIG_CDV5HOTSPOTBEGIN:
        case SIG_CDV4HOTSPOTBEGIN:
        case SIG_CDHOTSPOTBEGIN:
          if (recordLength >= HOTSPOT_SIZE) {
            const WORD type = qxbytes::getU16(record, HOTSPOT_TYPE);
            if (type == 4 || type == 10) inFileOrUrlHotspot = true;
          }
          break;
        case SIG_CDHOTSPOTEND:
        case SIG_CDV5HOTSPOTEND:
        case SIG_CDV4HOTSPOTEND:
          inFileOrUrlHotspot = false;
          break;
        case SIG_CDBITMAPHEADER:
          if (recordLength >= BITMAP_SIZE && !inFileOrUrlHotspot && qxbytes::getU16(record, BITMAP_SEGMENTS) != 0)
            result.notes_bitmaps = true;
          break;
        case SIG_CDSTORAGELINK:
          if (recordLength >= STORAGE_SIZE && qxbytes::getU16(record, STORAGE_TYPE) == 1) result.storage_links = true;
          break;
        default:
          break;
      }
    }
    if (recordLength & 1) {
      // The rewrite pads with a zero byte, which must stand in the value.
      if (recordLength >= available || record[recordLength] != 0) return result;
      ++recordLength;
    }
    record += recordLength;
    available -= recordLength;
  }
  result.same = available == 0;
  return result;
}

/* The rewrite of a field deletes its items and appends the new ones at the
 * end of the note. For a field of one item, the note's last, whose value
 * the rewrite would give back byte for byte (no notice to add), that is
 * the note as it stands: the item is left in place and only what the walk
 * notes (bitmaps, storage links) is noted. true when so. */
bool field_stays_as_it_is(linkwalk_info* walk, const char* itemName, WORD nameLength) {
  const PreloadContext* preload = settings(walk);
  if (preload->prepend_doclink == 4 || walk->links_present) return false;
  BLOCKID item{}, value{}, next{}, nextValue{};
  WORD type = 0, nextType = 0;
  DWORD length = 0, nextLength = 0;
  if (NSFItemInfo(walk->note, itemName, nameLength, &item, &type, &value, &length) != NOERROR ||
      type != TYPE_COMPOSITE)
    return false;
  if (NSFItemInfoNext(walk->note, item, itemName, nameLength, &next, &nextType, &nextValue, &nextLength) !=
          ERR_ITEM_NOT_FOUND ||
      NSFItemInfoNext(walk->note, item, nullptr, 0, &next, &nextType, &nextValue, &nextLength) != ERR_ITEM_NOT_FOUND)
    return false;
  const BYTE* base = static_cast<const BYTE*>(OSLockObject(value.pool));
  if (base == nullptr) return false;
  const plain_value plain = scan_plain_value(base + value.block, length);
  OSUnlockObject(value.pool);
  if (!plain.same) return false;
  MessageContext* context = walk->context;
  if (plain.notes_bitmaps) {
    context->has_notes_bitmaps = 1;
    if (preload->skip_notes_bitmaps) context->skip_conversion = 1;
  }
  if (plain.storage_links) context->has_storage_links = 1;
  return true;
}

}  // namespace

DWORD notelink_word(const BYTE* notelink, int index) { return qxbytes::getU32(notelink, static_cast<size_t>(index) * 4); }

bool notelink_view_zero(const BYTE* notelink) {
  for (int i = 2; i < 6; ++i)
    if (notelink_word(notelink, i) != 0) return false;
  return true;
}

bool notelink_note_zero(const BYTE* notelink) {
  for (int i = 6; i < 10; ++i)
    if (notelink_word(notelink, i) != 0) return false;
  return true;
}

bool read_cd_header(const BYTE* p, DWORD available, WORD* signature, DWORD* length) {
  if (available < 2) return false;
  const WORD word = qxbytes::getU16(p, 0);
  DWORD header = 0, stated = 0;
  if (word < 0x100) {
    header = CD_LSIG_SIZE;
    if (available < header) return false;
    stated = qxbytes::getU32(p, 2);
    *signature = word;
  } else if (word > 0xFEFF) {
    header = CD_WSIG_SIZE;
    if (available < header) return false;
    stated = qxbytes::getU16(p, 2);
    *signature = word;
  } else {
    header = CD_BSIG_SIZE;
    stated = word >> 8;
    *signature = static_cast<WORD>(word & 0xFF);
  }
  if (stated < 2 || stated < header || stated > QX_CD_LENGTH_MAX || stated > available) return false;
  *length = stated;
  return true;
}

STATUS CheckOneCDRecordQX(const BYTE* record, WORD signature, DWORD length, linkwalk_info* walk) {
  MessageContext* context = walk->context;
  switch (signature) {
    case SIG_CDSTORAGELINK:
      note_storage_link(record, length, walk);
      break;
    case SIG_CDRESOURCE:
      if (length < RESOURCE_SIZE || qxbytes::getU16(record, RESOURCE_TYPE) != RESOURCE_NOTE_LINK) break;
      [[fallthrough]];
    case SIG_CDLINK2:
    case SIG_CDLINKEXPORT2:
      walk->links_present = 1;
      ++context->links_found;
      break;
    case SIG_CDHOTSPOTEND:
    case SIG_CDV5HOTSPOTEND:
    case SIG_CDV4HOTSPOTEND:
      walk->in_file_or_url_hotspot = 0;
      break;
    case SIG_CDBITMAPHEADER:
      note_bitmap(record, length, walk, true);
      break;
    case SIG_CDV5HOTSPOTBEGIN:
    case SIG_CDV4HOTSPOTBEGIN:
    case SIG_CDHOTSPOTBEGIN: {
      if (length < HOTSPOT_SIZE) break;
      const WORD type = qxbytes::getU16(record, HOTSPOT_TYPE);
      const DWORD flags = qxbytes::getU32(record, HOTSPOT_FLAGS);
      if (type == 19 || type == 24 || type == 34 || ((type == 2 || type == 3) && (flags & (0x10 | 0x100)) != 0))
        walk->stop = 1;
      else if (type == 4 || type == 10)
        walk->in_file_or_url_hotspot = 1;
      break;
    }
    default:
      break;
  }
  return NOERROR;
}

STATUS CheckOneRichTextItemQX(BLOCKID value, DWORD offset, DWORD length, linkwalk_info* walk) {
  if (length <= 2) return NOERROR;
  if (length > QX_CD_LENGTH_MAX) {
    AddInLogMessageText("Quillonex: Invalid length on rich text item encountered at CDR740", ERR_GENERAL);
    return ERR_GENERAL;
  }
  const BYTE* base = static_cast<const BYTE*>(OSLockObject(value.pool));
  if (base == nullptr) {
    AddInLogMessageText("Quillonex: Memory could not be locked at CDR748", ERR_MEMORY);
    return ERR_MEMORY;
  }
  const BYTE* data = base + value.block + offset;
  STATUS st = qxbytes::getU16(data, 0) == TYPE_COMPOSITE ? walk_records(data, length, walk, true) : (STATUS)ERR_GENERAL;
  OSUnlockObject(value.pool);
  return st;
}

STATUS ProcessOneCDRecordQX(const BYTE* record, WORD signature, DWORD length, linkwalk_info* walk) {
  MessageContext* context = walk->context;
  switch (signature) {
    case SIG_CDTEXT: {
      const STATUS st = notice_before_text(walk);
      if (st != NOERROR) return st;
      if (walk->collecting && length >= CDTEXT_SIZE && length <= LINK_TEXT_RECORD_MAX)
        take_counted(record + CDTEXT_SIZE, record + length, length - CDTEXT_SIZE, context->link_text,
                     sizeof context->link_text);
      else
        context->link_text[0] = '\0';
      return hold_or_write(record, signature, length, walk);
    }
    case SIG_CDBEGIN: {
      const WORD inside = enclosed(record, length);
      if (inside == SIG_CDTEXT) {
        const STATUS st = notice_before_text(walk);
        if (st != NOERROR) return st;
      } else if (inside == SIG_CDV4HOTSPOTBEGIN || inside == SIG_CDLINK2 || inside == SIG_CDLINKEXPORT2) {
        start_collecting(walk, inside);
      }
      return hold_or_write(record, signature, length, walk);
    }
    case SIG_CDEND:
      return end_rule(record, signature, length, walk);
    case SIG_CDV5HOTSPOTBEGIN:
    case SIG_CDV4HOTSPOTBEGIN:
    case SIG_CDHOTSPOTBEGIN:
      return hotspot_begin_rule(record, signature, length, walk);
    case SIG_CDHOTSPOTEND:
    case SIG_CDV5HOTSPOTEND:
    case SIG_CDV4HOTSPOTEND:
      return hotspot_end_rule(record, signature, length, walk);
    case SIG_CDBITMAPHEADER:
      note_bitmap(record, length, walk, false);
      return hold_or_write(record, signature, length, walk);
    case SIG_CDSTORAGELINK:
      note_storage_link(record, length, walk);
      return hold_or_write(record, signature, length, walk);
    case SIG_CDLINK2:
    case SIG_CDLINKEXPORT2:
    case SIG_CDRESOURCE:
      return link_rule(record, signature, length, walk);
    default:
      return hold_or_write(record, signature, length, walk);
  }
}

STATUS ProcessOneRichTextItemQX(NOTEHANDLE note, BLOCKID value, DWORD offset, DWORD length, linkwalk_info* walk) {
  (void)note;
  if (length <= 2) {
    log_too_short(walk, false);
    return NOERROR;
  }
  if (length > QX_CD_LENGTH_MAX) {
    log_damage(walk, "Quillonex: Length too long on rich text item encountered at CDR875", ERR_GENERAL);
    return ERR_GENERAL;
  }
  const BYTE* base = static_cast<const BYTE*>(OSLockObject(value.pool));
  if (base == nullptr) {
    log_damage(walk, "Quillonex: Memory could not be locked at CDR887", ERR_MEMORY);
    return ERR_MEMORY;
  }
  const BYTE* data = base + value.block + offset;
  STATUS st = NOERROR;
  if (qxbytes::getU16(data, 0) != TYPE_COMPOSITE) {
    log_damage(walk, "Quillonex: Non-rich text item encountered at CDR899", ERR_GENERAL);
    st = ERR_GENERAL;
  } else if (length - 2 < CD_BSIG_SIZE) {
    log_too_short(walk, true);
  } else {
    st = walk_records(data, length, walk, false);
  }
  OSUnlockObject(value.pool);
  return st;
}

STATUS ProcessRichTextFieldQX(MessageContext* context, NOTEHANDLE note, const char* itemName) {
  if (context == nullptr || context->preload == nullptr || itemName == nullptr) return ERR_GENERAL;
  const PreloadContext* preload = context->preload;
  const WORD nameLength = static_cast<WORD>(strlen(itemName));
  const WORD logLevel = context->log_level;
  linkwalk_info walk{};
  walk.link_type = static_cast<WORD>(preload->doclink_type);
  walk.note = note;
  walk.context = context;

  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NOERROR;
  if (preload->prepend_doclink != 0 || preload->doclink_limit != 0) {
    walk.links_present = 0;
    if (logLevel > 3) AddInLogMessageText("About to check the rich text item", 0);
    st = NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &length);
    if (logLevel > 3) AddInLogMessageText("NSFItemInfo the first rich text item", st);
    if (st != NOERROR || type != TYPE_COMPOSITE) return NOERROR;
    st = CheckOneRichTextItemQX(value, 0, length, &walk);
    if (logLevel > 3) AddInLogMessageText("Checked the first rich text item", st);
    if (st != NOERROR) return st;
    while (!walk.stop && (!walk.links_present || preload->doclink_limit != 0)) {
      st = NSFItemInfoNext(note, item, itemName, nameLength, &item, &type, &value, &length);
      if (logLevel > 3) AddInLogMessageText("NSFItemInfoNext the next rich text item", st);
      if (st != NOERROR) break;
      if (CheckOneRichTextItemQX(value, 0, length, &walk) != NOERROR) break;
    }
    if (!walk.links_present) return NOERROR;
    // The rewrite starts outside every hotspot, whatever the scan stopped in.
    walk.in_file_or_url_hotspot = 0;
    walk.stop = 0;
  }

  if (logLevel > 3) AddInLogMessageText("About to check the doclink limit", 0);
  if (check_doc_link_limit(context, note, context->links_found)) return NOERROR;

  if (logLevel > 3) AddInLogMessageText("About to actually process", 0);
  if (field_stays_as_it_is(&walk, itemName, nameLength)) {
    if (logLevel > 1) AddInLogMessageText("Got to the end", NOERROR);
    return NOERROR;
  }
  st = CreateBodyItemQX(&walk);
  if (st != NOERROR) {
    if (logLevel > 1) AddInLogMessageText("Failed CreateBodyItemQX", st);
    ReleaseBodyItemsQX(&walk);
    return st;
  }
  STATUS result = NOERROR;
  bool whole = false;
  st = NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &length);
  if (st != NOERROR) {
    if (logLevel > 1) AddInLogMessageText("Failed NsfItemInfo", st);
  } else if (type != TYPE_COMPOSITE) {
    if (logLevel > 1) AddInLogMessageText("Not Type_composite", 0);
  } else {
    WORD flags = 0;
    NSFItemQuery(note, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
    walk.item_flags = flags;
    st = ProcessOneRichTextItemQX(note, value, 0, length, &walk);
    if (st != NOERROR) {
      if (logLevel > 1) AddInLogMessageText("Failed ProcessOneRichTextItemQX", st);
      result = st;
    } else {
      whole = true;
      for (;;) {
        st = NSFItemInfoNext(note, item, itemName, nameLength, &item, &type, &value, &length);
        if (st == ERR_ITEM_NOT_FOUND) {
          st = NOERROR;
          break;
        }
        if (st == NOERROR) st = ProcessOneRichTextItemQX(note, value, 0, length, &walk);
        if (st != NOERROR) {
          // A later item's failure leaves the field as it was.
          if (logLevel > 1) AddInLogMessageText("Failed ProcessOneRichTextItemQX", st);
          whole = false;
          break;
        }
      }
    }
  }
  if (whole) {
    // A construct that never closed keeps its records, in order.
    st = RestoreCDFromReserve(&walk);
    const SWORD when = preload->prepend_doclink;
    if (st == NOERROR && ((when == 2 && walk.links_present) || when == 4)) {
      st = PrependMessageText(&walk, 1);
      walk.links_present = 0;
    }
    if (st == NOERROR) st = AppendBodyItemsQX(&walk, itemName);
    result = st;
  }
  ReleaseBodyItemsQX(&walk);
  ReleaseReserve(&walk);
  if (logLevel > 1) AddInLogMessageText("Got to the end", st);
  return result;
}
