/*
 * The record step of the reading properties and methods that count and
 * digest a target: sizes and counts of text and records (77, 82, 83, 86),
 * MD5 digests of its text, of its records, of an image or an attachment
 * (78-81), an attachment's compression (85), a resource or subform name
 * (87), and the probes contains-something and contains-text (2304, 2305).
 * None writes anything into the item; the answers go to the session's
 * first position counter, found counter or first message buffer, or to the
 * operation's digest, which the walk finishes.
 *
 * Names and references are read within their record by their own length
 * words and cut to what a message buffer holds.
 */
#include <cstring>

#include "engine/records/operation_codes.h"
#include "engine/records/record_edits.h"
#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/formula.h"
#include "platform/nls.h"
#include "platform/osmem.h"
#include "qxplenimar/md5.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU32;

/* The status that ends the walk as a success. */
constexpr STATUS kStopWalk = ERR_ITEM_NOT_FOUND;
// One byte is held back for the NUL that putText writes at buffer[n].
constexpr DWORD kBufferMost = QX_MESSAGE_BUFFER_SIZE - 1;
constexpr DWORD kNamedElementFixed = CDRESOURCE_SIZE + 8; /* the fixed part and the replica id */
constexpr DWORD kResourceNameShift = 0x1000;               /* a further 16 bytes precede the name */
// The only resource class that graphicDigest accepts as naming a shared image; a resource of
// another class ends its search.
constexpr WORD kSharedImageClass = 19;
constexpr DWORD kComputedMost = 132;
constexpr DWORD kFormulaData = 0x10;
constexpr WORD kSubformHotspot = 14;
// With this value in number1, elementName takes names only from hotspots of type 14; with other
// values a hotspot of any type that has data will do.
constexpr DWORD kSubformName = 2657;
// With this value in number1, compression looks the file up by the second string of the hotspot's
// data instead of the first.
constexpr DWORD kShownFileName = 2621;
constexpr WORD kPabFormulaRef = SIG_CDPABFORMULAREF;
constexpr WORD kHotspotEnd = SIG_CDHOTSPOTEND;

bool isText(WORD s) { return s == SIG_CDTEXT || s == SIG_CDTEXT_FFE4; }
bool isHotspotBegin(WORD s) { return s == SIG_CDHOTSPOTBEGIN || s == SIG_CDV4HOTSPOTBEGIN; }

/* Copies n bytes (cut to what a message buffer holds) with a NUL. */
void putText(char* buffer, const char* text, DWORD n) {
  // The cut assumes that buffer is the start of a whole message buffer; a caller that writes
  // further in must shorten n itself, as formulaName does.
  if (n > kBufferMost) n = kBufferMost;
  memcpy(buffer, text, n);
  buffer[n] = '\0';
}

/* The hotspot's data part within the record. */
DWORD hotspotData(const char* record, DWORD length) {
  // Without this test the unsigned subtraction below would wrap to a huge length for a short
  // record.
  if (length < HOTSPOTBEGIN_SIZE) return 0;
  const DWORD n = getU16(record, HOTSPOTBEGIN_DATALENGTH);
  // The stated length is believed only as far as the record reaches: 40 stated with 10 bytes left
  // after the fixed part gives 10.
  return n < length - HOTSPOTBEGIN_SIZE ? n : length - HOTSPOTBEGIN_SIZE;
}

/* The string at `at` of the data, up to its NUL or the data's end. */
DWORD stringLength(const char* data, DWORD at, DWORD dataLength) {
  // at must not exceed dataLength, since the difference is unsigned. For the five bytes "ab", NUL,
  // "cd", at 0 gives 2 by the NUL and at 3 gives 2 by the end of the data.
  const char* s = data + at;
  const void* nul = memchr(s, '\0', dataLength - at);
  return nul != nullptr ? (DWORD)(static_cast<const char*>(nul) - s) : dataLength - at;
}

/* ---- 77 ---- */

DWORD words(const char* text, DWORD n) {
  DWORD count = 0;
  bool inWord = false;
  for (DWORD i = 0; i < n; ++i) {
    const unsigned char c = (unsigned char)text[i];
    // Only ASCII letters and digits make up words and any other byte ends one, so "don't go"
    // counts as 3: don, t, go.
    const bool part = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (part && !inWord) ++count;
    inWord = part;
  }
  return count;
}

// Adds one text record's share to a running total, so the counter has to be reset before the walk
// and not here. number1 chooses the unit: 1 for bytes, 2 for characters, 3 for words; other values
// add nothing.
void statistic(chunkprocess_info* p, const char* record, WORD signature, DWORD length) {
  if (!isText(signature) || length < CDTEXT_SIZE) return;
  _internal_SESS* s = p->session->internal;
  const char* text = record + CDTEXT_TEXT;
  const DWORD n = length - CDTEXT_SIZE;
  switch (p->number1) {
    case 1:
      s->target_first_record += n;
      break;
    case 2: {
      WORD characters = 0;
      // The length goes in as a WORD, so it is capped rather than left to wrap. A run that cannot
      // be counted adds nothing and does not end the walk.
      if (n != 0 && NLS_string_chars(reinterpret_cast<const BYTE*>(text), (WORD)(n < 0xFFFF ? n : 0xFFFF),
                                     &characters, s->lmbcs) == NLS_SUCCESS)
        s->target_first_record += characters;
      break;
    }
    case 3:
      s->target_first_record += words(text, n);
      break;
    default:
      break;
  }
}

/* ---- 78 ---- */

/* The named element's name of a CDRESOURCE into the buffer; false when it
 * does not lie within the record. shift: the 16 bytes of flag 0x1000. */
bool resourceName(const record_storage* n, char* buffer, bool shift) {
  // A false return here or below leaves the buffer as it was, so callers that need an empty answer
  // must clear it beforehand.
  if (n->length < kNamedElementFixed) return false;
  const char* d = n->data;
  // Both hints stand between the fixed part and the name. Hints of 5 and 7 bytes put the name at
  // kNamedElementFixed + 12, or + 28 with the shift.
  DWORD at = kNamedElementFixed + getU16(d, CDRESOURCE_SERVERHINT) + getU16(d, CDRESOURCE_FILEHINT);
  if (shift) at += 16;
  const DWORD nameLength = getU16(d, CDRESOURCE_LENGTH1);
  // The offset is tested first so that n->length - at cannot wrap when the name length is compared
  // with what remains.
  if (at > n->length || nameLength > n->length - at) return false;
  putText(buffer, d + at, nameLength);
  return true;
}

// The first graphic that can be judged gives the answer: done is set for it, and later records are
// then passed over. The caller must make sure that current_record is set, because the digest and
// the search for a shared image both start from that node.
STATUS graphicDigest(chunkprocess_info* p, WORD signature, DWORD length) {
  if (p->done) return NOERROR;
  LSXLsiSession* session = p->session;
  OmbryRTItem* item = p->output.item;
  record_storage* node = p->current_record;
  const char* record = node->data;
  // A bitmap gets an empty digest, and done keeps a later image from replacing it.
  if (signature == SIG_CDBITMAPHEADER) {
    session->message1[0] = '\0';
    p->done = 1;
    return NOERROR;
  }
  if (signature == SIG_CDIMAGEHEADER && length >= CDIMAGEHEADER_SIZE) {
    p->done = 1;
    if (getU32(record, CDIMAGEHEADER_SEGCOUNT) == 0) {
      // An image of no segments of its own may name a shared image.
      for (record_storage* n = node->next; n != nullptr; n = n->next) {
        // Text or the end of the hotspot closes the search; the image is then digested from its
        // own records below, as one with segments is.
        if (n->signature == SIG_CDTEXT || n->signature == kHotspotEnd) break;
        if (!IsResourceRecord(n->signature)) continue;
        // The first resource record met decides. If it is too short, no named element or of
        // another class, the search ends and the image's own records are digested.
        if (n->length < kNamedElementFixed || getU16(n->data, CDRESOURCE_TYPE) != CDRESOURCE_TYPE_NAMEDELEMENT ||
            getU16(n->data, CDRESOURCE_CLASS) != kSharedImageClass)
          break;
        // Cleared before the two early returns, so a name given by formula or one that overruns
        // its record yields an empty digest.
        session->message1[0] = '\0';
        if (getU32(n->data, CDRESOURCE_FLAGS) & CDRESOURCE_FLAG_FORMULA) return NOERROR;
        if (!resourceName(n, session->message2, false)) return NOERROR;
        return MD5HashFromImageResource(session, item->database, session->message2, session->message1);
      }
    }
    return MD5HashFromCDRecords(node, session->message1);
  }
  if (signature == SIG_CDSTORAGELINK && length >= CDSTORAGELINK_SIZE && getU16(record, CDSTORAGELINK_TYPE) == 1) {
    DWORD n = getU16(record, CDSTORAGELINK_LENGTH);
    if (n > length - CDSTORAGELINK_SIZE) n = length - CDSTORAGELINK_SIZE;
    // done is still unset here, so a link without a name leaves the answer to a later record.
    if (n == 0) return NOERROR;
    p->done = 1;
    // message2 carries the name to the lookup, while message1 receives the digest.
    putText(session->message2, record + CDSTORAGELINK_SIZE, n);
    return MD5HashFromCDStorage(item->note, session->message1, session->message2);
  }
  return NOERROR;
}

/* ---- 79 and 85 ---- */

STATUS attachmentDigest(chunkprocess_info* p, const char* record, WORD signature, DWORD length) {
  if (p->done || !isHotspotBegin(signature) || length < HOTSPOTBEGIN_SIZE) return NOERROR;
  const WORD type = getU16(record, HOTSPOTBEGIN_TYPE);
  if (type != 4 && type != 10) return NOERROR;
  LSXLsiSession* session = p->session;
  const DWORD dataLength = hotspotData(record, length);
  // The answer is emptied but done stays unset, so a later attachment hotspot can still supply a
  // digest.
  if (dataLength == 0) {
    session->message1[0] = '\0';
    return NOERROR;
  }
  const char* data = record + HOTSPOTBEGIN_SIZE;
  // The first string of the hotspot's data is the name by which the attachment is looked up in the
  // note.
  putText(session->message2, data, stringLength(data, 0, dataLength));
  p->done = 1;
  return MD5HashFromAttachment(p->output.item->note, session->message1, session->message2, nullptr);
}

STATUS compression(chunkprocess_info* p, const char* record, WORD signature, DWORD length) {
  if (!isHotspotBegin(signature)) return NOERROR;
  LSXLsiSession* session = p->session;
  // Written first so that it stands for every way out below: a short record, another hotspot type,
  // no data, a failed lookup or a method outside the table.
  strcpy(session->message1, "Unknown");
  if (length < HOTSPOTBEGIN_SIZE) return NOERROR;
  const WORD type = getU16(record, HOTSPOTBEGIN_TYPE);
  const DWORD dataLength = hotspotData(record, length);
  if ((type != 4 && type != 10) || dataLength == 0) return NOERROR;
  const char* data = record + HOTSPOTBEGIN_SIZE;
  DWORD at = 0;
  DWORD n = stringLength(data, 0, dataLength);
  // The second string starts after the first one's NUL. With "a.tmp", NUL, "b.txt" the data is 11
  // bytes and n is 5, so at becomes 6 and n is 5 again. If nothing follows the NUL, the first
  // string is kept.
  if ((DWORD)p->number1 == kShownFileName && n + 1 < dataLength) {
    at = n + 1;
    n = stringLength(data, at, dataLength);
  }
  putText(session->message2, data + at, n);
  // This start value lies outside kMethods, so a method that is never filled in leaves "Unknown"
  // in place.
  WORD method = 0xFFFF;
  const STATUS st = FileCompressionFromInternal(nullptr, p->output.item->note, session->message2, &method);
  static const char* const kMethods[] = {"None", "Huffman", "LZ1", "Huffman recompressed"};
  // method indexes kMethods directly, so the bound must change together with the table.
  if (st == NOERROR && method < 4) strcpy(session->message1, kMethods[method]);
  return st;
}

/* ---- 80 and 81 ---- */

void textDigest(chunkprocess_info* p, const char* record, WORD signature, DWORD length) {
  // Only the text bytes are fed to the running digest, without record headers, so the same text
  // gives the same digest however it is split into records.
  if (p->digest == nullptr || !isText(signature) || length <= CDTEXT_SIZE) return;
  MD5HashProcessPartial(p->digest, record + CDTEXT_TEXT, length - CDTEXT_SIZE);
}

/* Each record whole, with its paragraph-definition ids read as 0: the
 * header, zero words in place of the ids, then the rest of the record in
 * place (a hide-when formula can be most of 64 KB). */
void richTextDigest(chunkprocess_info* p, const char* record, WORD signature, DWORD length) {
  md5hash_info* digest = p->digest;
  // Definitions and style names are left out whole; references to them stay in, with their ids
  // blanked below.
  if (digest == nullptr || signature == SIG_CDPABDEFINITION || signature == SIG_CDSTYLENAME) return;
  static const BYTE kZeros[4] = {};
  DWORD header = 0;
  DWORD zeros = 0;
  if (signature == SIG_CDPABREFERENCE) {
    header = CD_BSIG_SIZE;
    zeros = 2;
  } else if (signature == SIG_CDPABHIDE) {
    header = CD_WSIG_SIZE;
    zeros = 2;
  } else if (signature == kPabFormulaRef) {
    header = CD_BSIG_SIZE;
    zeros = 4;
  }
  // A record without ids, or one too short to hold them, is digested as it stands; this also keeps
  // the last subtraction below from wrapping.
  if (zeros == 0 || length < header + zeros) {
    MD5HashProcessPartial(digest, record, length);
    return;
  }
  // The three pieces add up to exactly length bytes, so two records that differ only in their ids
  // digest alike. A CDPABREFERENCE goes in as its header, two zero bytes and the remainder.
  MD5HashProcessPartial(digest, record, header);
  MD5HashProcessPartial(digest, kZeros, zeros);
  MD5HashProcessPartial(digest, record + header + zeros, length - header - zeros);
}

/* ---- 86 ---- */

void graphicLength(chunkprocess_info* p, const char* record, WORD signature, DWORD length) {
  _internal_SESS* s = p->session->internal;
  if (signature == SIG_CDIMAGEHEADER && length >= CDIMAGEHEADER_SIZE) {
    // A CDIMAGEHEADER2 right after the header gives the size in its place.
    const record_storage* next = p->current_record != nullptr ? p->current_record->next : nullptr;
    // Adding both headers would count the image twice, so the first one is skipped when the second
    // follows it directly.
    if (next == nullptr || next->signature != SIG_CDIMAGEHEADER2) s->target_first_record += getU32(record, CDIMAGEHEADER_DATASIZE);
  } else if (signature == SIG_CDIMAGEHEADER2 && length >= CDIMAGEHEADER2_SIZE) {
    s->target_first_record += getU32(record, CDIMAGEHEADER2_DATASIZE);
  } else if (signature == SIG_CDBITMAPSEGMENT && length >= CDBITMAPSEGMENT_SIZE) {
    // A bitmap's size is the sum of its segments, each adding its own part as the walk reaches it.
    s->target_first_record += getU16(record, CDBITMAPSEGMENT_DATASIZE);
  }
}

/* ---- 87 ---- */

STATUS formulaName(chunkprocess_info* p, const char* data, DWORD dataLength) {
  LSXLsiSession* session = p->session;
  OmbryRTItem* item = p->output.item;
  if (item->evaluation_note != NULLHANDLE)
    return CopyComputedValueToBuffer(session, item->evaluation_note, data, (WORD)dataLength, 0, nullptr,
                                     session->message1, kComputedMost, FALSE, 0, TRUE);
  if (dataLength > QX_SCRATCH_TEXT_SIZE) dataLength = QX_SCRATCH_TEXT_SIZE;
  memcpy(session->scratch_text, data, dataLength);
  DHANDLE text = NULLHANDLE;
  WORD textLength = 0;
  const STATUS st = NSFFormulaDecompile(session->scratch_text, FALSE, &text, &textLength);
  const char* source = st == NOERROR ? static_cast<const char*>(OSLockObject(text)) : nullptr;
  if (source == nullptr) {
    // The placeholder is not empty, so elementName sets done for it even though the failing status
    // is still returned.
    strcpy(session->message1, "[Formula]");
  } else {
    static const char kPrefix[] = "Formula: ";
    // Copied without its NUL, since putText writes the text directly behind these 9 bytes and ends
    // the whole.
    memcpy(session->message1, kPrefix, sizeof kPrefix - 1);
    // putText's own limit counts from the start of a buffer, so the prefix is taken off here; at
    // the longest the NUL lands on index kBufferMost, the last byte.
    putText(session->message1 + sizeof kPrefix - 1, source, textLength < kBufferMost - (sizeof kPrefix - 1)
                                                                ? textLength
                                                                : kBufferMost - (DWORD)(sizeof kPrefix - 1));
    OSUnlockObject(text);
  }
  // Freed on every path that received a handle, and only after the unlock above.
  if (text != NULLHANDLE) OSMemFree(text);
  return st;
}

// A name comes either from a named-element resource or from a hotspot's data, and the first one
// found wins through done. A record that yields no name leaves done unset, so the walk goes on
// looking.
STATUS elementName(chunkprocess_info* p, const char* record, WORD signature, DWORD length) {
  if (p->done) return NOERROR;
  LSXLsiSession* session = p->session;
  STATUS st = NOERROR;
  if (signature == SIG_CDRESOURCE_FF71) {
    const record_storage* node = p->current_record;
    if (length < kNamedElementFixed || getU16(record, CDRESOURCE_TYPE) != CDRESOURCE_TYPE_NAMEDELEMENT) return NOERROR;
    if (resourceName(node, session->message1, (getU32(record, CDRESOURCE_FLAGS) & kResourceNameShift) != 0))
      p->done = 1;
    return NOERROR;
  }
  if (signature != SIG_CDV4HOTSPOTBEGIN || length < HOTSPOTBEGIN_SIZE) return NOERROR;
  const DWORD dataLength = hotspotData(record, length);
  const WORD type = getU16(record, HOTSPOTBEGIN_TYPE);
  // When a subform name is asked for, hotspots of other types are passed over here, before
  // anything is written to message1.
  if (dataLength == 0 || (type != kSubformHotspot && (DWORD)p->number1 == kSubformName)) return NOERROR;
  const char* data = record + HOTSPOTBEGIN_SIZE;
  // This flag says that the data is a compiled formula, which must not be read as a NUL-ended
  // string.
  if (getU32(record, HOTSPOTBEGIN_FLAGS) & kFormulaData) {
    st = formulaName(p, data, dataLength);
  } else {
    putText(session->message1, data, stringLength(data, 0, dataLength));
  }
  // An empty name does not settle the question, so the next record gets its turn.
  if (session->message1[0] != '\0') p->done = 1;
  return st;
}

/* ---- 2304 ---- */

bool somethingThere(WORD signature, DWORD length) {
  // Text counts only if bytes follow its fixed part. The records listed below carry formatting
  // alone and do not count, while a signature not named here is taken as content, so a new
  // formatting record has to be added to the list.
  switch (signature) {
    case SIG_CDTEXT:
      return length != CDTEXT_SIZE;
    case SIG_CDPARAGRAPH:
    case SIG_CDBEGIN:
    case SIG_CDEND:
    case SIG_CDCOLOR:
    case SIG_CDPABREFERENCE:
    case SIG_CDPABDEFINITION:
    case SIG_CDPABHIDE:
    case kPabFormulaRef:
      return false;
    default:
      return true;
  }
}

}  // namespace

// Called once per record, with process->action choosing the step. Most steps return NOERROR and
// let the walk go on; the two probes return kStopWalk on a hit, and the digest, compression and
// name steps pass on the status of their lookups. An action not listed does nothing.
STATUS ContentFactRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  _internal_SESS* s = process->session->internal;
  switch (process->action) {
    case QX_OP_STATISTIC:
      statistic(process, record, signature, length);
      return NOERROR;
    case QX_OP_GRAPHIC_MD5:
      // graphicDigest reads the record through its node and looks at those after it, so without a
      // node there is nothing it can do.
      return process->current_record != nullptr ? graphicDigest(process, signature, length) : (STATUS)NOERROR;
    case QX_OP_ATTACHMENT_MD5:
      return attachmentDigest(process, record, signature, length);
    case QX_OP_TEXT_MD5:
      textDigest(process, record, signature, length);
      return NOERROR;
    case QX_OP_RICHTEXT_MD5:
      richTextDigest(process, record, signature, length);
      return NOERROR;
    case QX_OP_TEXT_LENGTH:
      // The strict comparison skips empty text and keeps the subtraction from wrapping on a short
      // record.
      if (isText(signature) && length > CDTEXT_SIZE) s->target_first_record += length - CDTEXT_SIZE;
      return NOERROR;
    case QX_OP_RICHTEXT_LENGTH:
      // A nonzero number2 leaves out the same two record types that richTextDigest skips;
      // otherwise every record counts with its full length, header included.
      if (process->number2 == 0 || (signature != SIG_CDPABDEFINITION && signature != SIG_CDSTYLENAME))
        s->target_first_record += length;
      return NOERROR;
    case QX_OP_COMPRESSION:
      return compression(process, record, signature, length);
    case QX_OP_GRAPHIC_LENGTH:
      graphicLength(process, record, signature, length);
      return NOERROR;
    case QX_OP_RESOURCE_NAME:
      return elementName(process, record, signature, length);
    case QX_OP_CONTAINS_SOMETHING:
      if (!somethingThere(signature, length)) return NOERROR;
      // One hit answers the probe, so the count is raised and the walk is ended at once.
      ++s->found_count;
      return kStopWalk;
    case QX_OP_CONTAINS_TEXT:
      // Unlike the counting and digesting steps, which use isText, this probe accepts SIG_CDTEXT
      // alone.
      if (signature != SIG_CDTEXT || length <= CDTEXT_SIZE) return NOERROR;
      ++s->found_count;
      return kStopWalk;
    default:
      return NOERROR;
  }
}
