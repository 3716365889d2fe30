/*
 * Doclinks made and rewritten at the record:
 *   2362  a link property set on the target (replica id, view or note UNID,
 *         popup, hint server, anchor) is written into every doclink of it:
 *         CDLINK2 and CDLINKEXPORT2 records become a CDLINKEXPORT2 that
 *         carries its NOTELINK, and note-link resources of hotspots are
 *         rebuilt with the NOTELINK inline;
 *   2385  each occurrence of the search text (text 2) in a text run becomes
 *         a doclink from the chunk's link strings;
 *   2387, 2388  inside a target wrapped in one link the text envelopes and
 *         their colours go, so the link's own font shows.
 *
 * A property names exactly one field; the others of each link stay as they
 * are. Ids are read as the property readers print them (upper-case
 * hexadecimal, the replica id's high word first), with ':' allowed between
 * the groups.
 */
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

#include "engine/construct/generators.h"
#include "engine/construct/links.h"
#include "engine/records/link_actions.h"
#include "engine/records/operation_codes.h"
#include "engine/records/text_search.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/ods.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* Property ids of the link setters (number 1 of code 2362). */
constexpr LONG kNoteUnid = 2322;
constexpr LONG kReplicaId = 2323;
constexpr LONG kViewUnid = 2324;
constexpr LONG kAnchor = 2338;
constexpr LONG kHint = 2339;
constexpr LONG kPopup = 2340;

/* Resource classes of a note link. */
constexpr WORD kClassDocument = 1;
constexpr WORD kClassView = 2;
constexpr WORD kClassDatabase = 5;

enum Field { kFieldReplica, kFieldView, kFieldNote, kFieldPopup, kFieldHint, kFieldAnchor, kFieldNone };

/* The new value the operation carries. */
struct LinkTarget {
  Field field = kFieldNone;
  BYTE id[16] = {};  /* in NOTELINK byte order */
  std::string text;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* digits hexadecimal digits, ':' allowed between them, into DWORDs printed
 * high word first: for a replica id the second then the first DWORD; for a
 * UNID the file part's second and first, then the note part's. */
bool parseId(const std::string& value, size_t digits, BYTE* out) {
  std::string hex;
  for (char c : value) {
    if (c == ':') continue;
    if (hexDigit(c) < 0) return false;
    hex += c;
  }
  if (hex.size() != digits) return false;
  for (size_t word = 0; word < digits / 8; ++word) {
    DWORD v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 4 | (DWORD)hexDigit(hex[word * 8 + i]);
    // Words 0, 1, 2, 3 of the text go to DWORD slots 1, 0, 3, 2.
    qxbytes::putU32(out, (word ^ 1) * 4, v);
  }
  return true;
}

/* The operation's property and value; 1028 and error 20017 for an id that
 * is not one. Properties that name no link field give kFieldNone. */
STATUS linkTarget(chunkprocess_info* process, LinkTarget* target) {
  const char* value = process->text1 != nullptr ? process->text1 : "";
  const size_t n = process->number2 > 0 ? strnlen(value, (size_t)(DWORD)process->number2) : strlen(value);
  const std::string text(value, n);
  bool ok = true;
  switch (process->number1) {
    case kReplicaId:
      target->field = kFieldReplica;
      ok = parseId(text, 16, target->id);
      break;
    case kViewUnid:
      target->field = kFieldView;
      ok = parseId(text, 32, target->id);
      break;
    case kNoteUnid:
      target->field = kFieldNote;
      ok = parseId(text, 32, target->id);
      break;
    case kPopup:
      target->field = kFieldPopup;
      break;
    case kHint:
      target->field = kFieldHint;
      break;
    case kAnchor:
      target->field = kFieldAnchor;
      break;
    default:
      target->field = kFieldNone;
      break;
  }
  target->text = text;
  if (ok) return NOERROR;
  if (process->chunk != nullptr) process->chunk->error = ENGERR_GENERAL;
  return ERR_NOT_FOUND;
}

/* One doclink as read from its record. */
struct Doclink {
  BYTE notelink[NOTELINK_SIZE] = {};
  std::string popup, hint, anchor;
};

void putNotelink(const NOTELINK& link, BYTE* out) {
  qxbytes::putU32(out, 0, link.File.Innards[0]);
  qxbytes::putU32(out, 4, link.File.Innards[1]);
  qxbytes::putU32(out, 8, link.View.File.Innards[0]);
  qxbytes::putU32(out, 12, link.View.File.Innards[1]);
  qxbytes::putU32(out, 16, link.View.Note.Innards[0]);
  qxbytes::putU32(out, 20, link.View.Note.Innards[1]);
  qxbytes::putU32(out, 24, link.Note.File.Innards[0]);
  qxbytes::putU32(out, 28, link.Note.File.Innards[1]);
  qxbytes::putU32(out, 32, link.Note.Note.Innards[0]);
  qxbytes::putU32(out, 36, link.Note.Note.Innards[1]);
}

bool linkByIndex(chunkprocess_info* process, WORD index, BYTE* out) {
  NOTELINK link{};
  if (GetNotelinkUsingLinkID(process->output.note, &link, index, TRUE, TRUE) != NOERROR) return false;
  putNotelink(link, out);
  return true;
}

/* A text up to its NUL within [at, end); at moves past the NUL. */
std::string takeText(const char* record, DWORD* at, DWORD end) {
  if (*at >= end) return std::string();
  const char* start = record + *at;
  const char* nul = static_cast<const char*>(memchr(start, '\0', end - *at));
  const DWORD n = nul != nullptr ? (DWORD)(nul - start) : end - *at;
  *at += n + (nul != nullptr ? 1 : 0);
  return std::string(start, n);
}

/* The link meets the stored criteria (none are set in this system, so
 * every link does). */
bool meetsCriteria(const Doclink& link, LSXLsiSession* session) {
  const BYTE* stored = session->internal->link_event;
  const size_t offsets[3] = {NOTELINK_REPLICA, NOTELINK_VIEW, NOTELINK_NOTE};
  const size_t sizes[3] = {8, 16, 16};
  for (int i = 0; i < 3; ++i)
    if (from_doclink[i] == 'Y' && memcmp(stored + offsets[i], link.notelink + offsets[i], sizes[i]) != 0) return false;
  if (from_doclink[3] == 'Y' && link.popup != (from_popup != nullptr ? from_popup : "")) return false;
  if (from_doclink[4] == 'Y' && link.hint != (from_hint != nullptr ? from_hint : "")) return false;
  if (from_doclink[5] == 'Y') {
    const std::string anchor = from_anchor != nullptr ? from_anchor : "";
    if (anchor.size() != link.anchor.size() || strncasecmp(anchor.c_str(), link.anchor.c_str(), anchor.size()) != 0)
      return false;
  }
  return true;
}

void applyTarget(const LinkTarget& target, Doclink* link) {
  switch (target.field) {
    case kFieldReplica:
      memcpy(link->notelink + NOTELINK_REPLICA, target.id, 8);
      break;
    case kFieldView:
      memcpy(link->notelink + NOTELINK_VIEW, target.id, 16);
      break;
    case kFieldNote:
      memcpy(link->notelink + NOTELINK_NOTE, target.id, 16);
      break;
    case kFieldPopup:
      link->popup = target.text;
      break;
    case kFieldHint:
      link->hint = target.text;
      break;
    case kFieldAnchor:
      link->anchor = target.text;
      break;
    case kFieldNone:
      break;
  }
}

/* Reads a CDLINK2 or CDLINKEXPORT2; false when it is cut short or its
 * $Links entry cannot be had. */
bool readLinkRecord(const char* record, WORD signature, DWORD length, chunkprocess_info* process, Doclink* link) {
  DWORD at;
  if (signature == SIG_CDLINK2) {
    if (length < CDLINK2_SIZE) return false;
    if (!linkByIndex(process, qxbytes::getU16(record, CDLINK2_LINKID), link->notelink)) return false;
    at = CDLINK2_SIZE;
  } else {
    if (length < CDLINKEXPORT2_SIZE) return false;
    memcpy(link->notelink, record + CDLINKEXPORT2_NOTELINK, NOTELINK_SIZE);
    at = CDLINKEXPORT2_TEXT;
  }
  link->popup = takeText(record, &at, length);
  link->hint = takeText(record, &at, length);
  link->anchor = takeText(record, &at, length);
  return true;
}

/* Whether the link record at the node would be rebuilt. */
bool rebuilds(const record_storage* node, chunkprocess_info* process) {
  Doclink link;
  return node != nullptr && readLinkRecord(node->data, node->signature, node->length, process, &link) &&
         meetsCriteria(link, process->session);
}

/* The CDLINK2 that a CDBEGIN or CDEND naming it encloses. */
const record_storage* enclosedLink(const record_storage* node, bool forward) {
  for (const record_storage* n = node != nullptr ? (forward ? node->next : node->previous) : nullptr; n != nullptr;
       n = forward ? n->next : n->previous) {
    if (n->signature == SIG_CDLINK2) return n;
    if (n->signature == SIG_CDBEGIN || n->signature == SIG_CDEND) return nullptr;
  }
  return nullptr;
}

STATUS writeBuilt(chunkprocess_info* process, const std::string& bytes, WORD signature, DWORD* toCopy) {
  LSXLsiSession* session = process->session;
  BYTE* block = static_cast<BYTE*>(OmbryAllocatePtr(session, __LINE__, __FILE__, (DWORD)bytes.size(), FALSE));
  if (block == nullptr) return ERR_MEMORY;
  memcpy(block, bytes.data(), bytes.size());
  const STATUS status = CopyCDUpdated(reinterpret_cast<const char*>(block), signature, (DWORD)bytes.size(),
                                      &process->output);
  OmbryDeallocatePtr(session, block);
  *toCopy = 0;
  if (process->output.item != nullptr) process->output.item->Modified = 1;
  return status;
}

std::string u16Bytes(WORD v) { return std::string{(char)(v & 0xFF), (char)(v >> 8)}; }

STATUS rewriteLinkRecord(const char* record, WORD signature, DWORD length, chunkprocess_info* process,
                         const LinkTarget& target, DWORD* toCopy) {
  Doclink link;
  if (!readLinkRecord(record, signature, length, process, &link)) return NOERROR;
  if (!meetsCriteria(link, process->session)) return NOERROR;
  applyTarget(target, &link);
  std::string tail = link.popup + '\0' + link.hint + '\0';
  if (!link.anchor.empty()) tail += link.anchor + '\0';
  const size_t total = CDLINKEXPORT2_TEXT + tail.size();
  if (total > CD_RECORD_MAX) return NOERROR;
  std::string bytes = u16Bytes(SIG_CDLINKEXPORT2) + u16Bytes((WORD)total);
  bytes.append(reinterpret_cast<const char*>(link.notelink), NOTELINK_SIZE);
  bytes += tail;
  return writeBuilt(process, bytes, SIG_CDLINKEXPORT2, toCopy);
}

bool isResource(WORD signature) {
  return signature == SIG_CDRESOURCE || signature == SIG_CDRESOURCE_FF71 || signature == SIG_CDRESOURCE_FF78 ||
         signature == SIG_CDRESOURCE_FF5A;
}

/* A note-link resource: server hint, file hint, the NOTELINK (inline, or
 * by its $Links index) and the anchor, each in its own place. */
STATUS rewriteResource(const char* record, WORD signature, DWORD length, chunkprocess_info* process,
                       const LinkTarget& target, DWORD* toCopy) {
  if (length < CDRESOURCE_SIZE || qxbytes::getU16(record, CDRESOURCE_TYPE) != CDRESOURCE_TYPE_NOTELINK) return NOERROR;
  const DWORD flags = qxbytes::getU32(record, CDRESOURCE_FLAGS);
  const DWORD anchorLength = qxbytes::getU16(record, CDRESOURCE_LENGTH1);
  const DWORD serverLength = qxbytes::getU16(record, CDRESOURCE_SERVERHINT);
  const DWORD fileLength = qxbytes::getU16(record, CDRESOURCE_FILEHINT);
  const bool inline_ = (flags & CDRESOURCE_FLAG_NOTELINKINLINE) != 0;
  const DWORD linkSize = inline_ ? NOTELINK_SIZE : 2;
  const DWORD needed = CDRESOURCE_SIZE + serverLength + fileLength + linkSize + anchorLength;
  if (needed > length) return NOERROR;  // damaged: left as it is

  DWORD at = CDRESOURCE_SIZE;
  Doclink link;
  DWORD end = at + serverLength;
  link.hint = takeText(record, &at, end);
  at = end, end = at + fileLength;
  link.popup = takeText(record, &at, end);
  at = end;
  if (inline_) {
    memcpy(link.notelink, record + at, NOTELINK_SIZE);
  } else if (!linkByIndex(process, qxbytes::getU16(record, at), link.notelink)) {
    return NOERROR;
  }
  at += linkSize;
  link.anchor.assign(record + at, anchorLength);
  if (!meetsCriteria(link, process->session)) return NOERROR;
  applyTarget(target, &link);

  WORD klass = qxbytes::getU16(record, CDRESOURCE_CLASS);
  static const BYTE zero[16] = {};
  if (target.field == kFieldView) {
    const bool set = memcmp(target.id, zero, 16) != 0;
    if (set && klass == kClassDatabase) klass = kClassView;
    if (!set && (klass == kClassDocument || klass == kClassView)) klass = kClassDatabase;
  } else if (target.field == kFieldNote) {
    const bool set = memcmp(target.id, zero, 16) != 0;
    if (set && klass == kClassView) klass = kClassDocument;
    if (!set && klass == kClassDocument) klass = kClassView;
  }

  const size_t total = CDRESOURCE_SIZE + link.hint.size() + link.popup.size() + NOTELINK_SIZE + link.anchor.size();
  if (total > CD_RECORD_MAX || link.hint.size() > 0xFFFF || link.popup.size() > 0xFFFF) return NOERROR;
  std::string bytes(record, CDRESOURCE_SIZE);
  BYTE* head = reinterpret_cast<BYTE*>(&bytes[0]);
  qxbytes::putU16(head, CD_WORD_LENGTH, (WORD)total);
  qxbytes::putU32(head, CDRESOURCE_FLAGS, flags | CDRESOURCE_FLAG_NOTELINKINLINE);
  qxbytes::putU16(head, CDRESOURCE_CLASS, klass);
  qxbytes::putU16(head, CDRESOURCE_LENGTH1, (WORD)link.anchor.size());
  qxbytes::putU16(head, CDRESOURCE_SERVERHINT, (WORD)link.hint.size());
  qxbytes::putU16(head, CDRESOURCE_FILEHINT, (WORD)link.popup.size());
  bytes += link.hint;
  bytes += link.popup;
  bytes.append(reinterpret_cast<const char*>(link.notelink), NOTELINK_SIZE);
  bytes += link.anchor;
  return writeBuilt(process, bytes, signature, toCopy);
}

}  // namespace

STATUS DoclinkRewriteRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy) {
  LinkTarget target;
  const STATUS status = linkTarget(process, &target);
  if (status != NOERROR) return status;
  if (target.field == kFieldNone) return NOERROR;
  if (signature == SIG_CDLINK2 || signature == SIG_CDLINKEXPORT2)
    return rewriteLinkRecord(record, signature, length, process, target, toCopy);
  if ((signature == SIG_CDBEGIN || signature == SIG_CDEND) && length >= CDBEGIN_SIZE &&
      qxbytes::getU16(record, CDBEGIN_SIGNATURE) == SIG_CDLINK2) {
    // The bracket follows its link, which becomes a CDLINKEXPORT2 when it
    // is rebuilt.
    if (rebuilds(enclosedLink(process->current_record, signature == SIG_CDBEGIN), process))
      qxbytes::putU16(record, CDBEGIN_SIGNATURE, SIG_CDLINKEXPORT2);
    return NOERROR;
  }
  if (isResource(signature)) return rewriteResource(record, signature, length, process, target, toCopy);
  return NOERROR;
}

/* ---------------------------------------------------------------- 2385 */

STATUS TextToDoclinksRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy) {
  if (signature != SIG_CDTEXT || length <= CDTEXT_SIZE || process->output.link_inside) return NOERROR;
  if (process->text2 == nullptr || process->number2 <= 0) return NOERROR;
  OmbryRTChunk* chunk = process->chunk;
  LSXLsiSession* session = process->session;
  const char* pattern = process->text2;
  DWORD patternLength = (DWORD)strnlen(pattern, (size_t)(DWORD)process->number2);
  if (patternLength > 0xFFFF) patternLength = 0xFFFF;
  if (patternLength == 0) return NOERROR;
  const int caseSensitive = chunk != nullptr ? chunk->CaseSensitive : 0;
  const int accentSensitive = chunk != nullptr ? chunk->AccentSensitive : 0;
  const int wholeWords = chunk != nullptr ? chunk->SearchWordBoundaries : 0;
  const int regularExpression = chunk != nullptr ? chunk->RegularExpression : 0;
  const NLS_PINFO charset = session->internal->lmbcs;
  const char* t = record + CDTEXT_TEXT;
  const DWORD n = length - CDTEXT_SIZE > 0xFFFF ? 0xFFFF : length - CDTEXT_SIZE;
  auto find = [&](DWORD from, WORD* matchLength) {
    return SearchBuffer(t + from, (WORD)(n - from), pattern, (WORD)patternLength, (int)process->text_wildcards,
                        caseSensitive, accentSensitive, wholeWords, regularExpression, matchLength, charset);
  };
  WORD matchLength = 0;
  int hit = find(0, &matchLength);
  if (hit < 0 || matchLength == 0) return NOERROR;
  const DWORD kept = matchLength < sizeof session->message1 ? matchLength : (DWORD)sizeof session->message1 - 1;
  memcpy(session->message1, t + hit, kept);
  session->message1[kept] = '\0';
  if (process->output.item != nullptr) process->output.item->Modified = 1;

  const BYTE* prefix = reinterpret_cast<const BYTE*>(record);
  cdoutput_info* out = &process->output;
  // The link generator takes numbers 2 to 4 as the lengths of its texts:
  // here they are the search's, so the link texts are taken whole.
  const LONG saved[3] = {process->number2, process->number3, process->number4};
  DWORD at = 0;
  STATUS status = NOERROR;
  while (hit >= 0 && matchLength > 0 && at < n) {
    const DWORD start = at + (DWORD)hit;
    if (start > at) status = GenerateCDText(t + at, start - at, prefix, out);
    if (status != NOERROR) break;
    const std::string shown(t + start, matchLength);
    process->number2 = process->number3 = process->number4 = 0;
    status = GenerateLinkFromEventData(shown.c_str(), (DWORD)shown.size(), process, 0);
    process->number2 = saved[0], process->number3 = saved[1], process->number4 = saved[2];
    // A link that cannot be written fails the operation: its text is not
    // lost in a rebuilt item.
    if (status != NOERROR) break;
    at = start + matchLength;
    if (at >= n || n - at < matchLength) break;
    hit = find(at, &matchLength);
  }
  if (status == NOERROR && at < n) status = GenerateCDText(t + at, n - at, prefix, out);
  *toCopy = 0;
  return status;
}

/* ----------------------------------------------------------- 2387, 2388 */

STATUS WrappedLinkRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy) {
  const bool envelope = length >= CDBEGIN_SIZE && qxbytes::getU16(record, CDBEGIN_SIGNATURE) == SIG_CDTEXT;
  if (signature == SIG_CDBEGIN && envelope) {
    *toCopy = 0;
    process->done = 1;
  } else if (signature == SIG_CDEND && envelope) {
    *toCopy = 0;
  } else if (signature == SIG_CDCOLOR && process->done) {
    *toCopy = 0;
  }
  return NOERROR;
}
