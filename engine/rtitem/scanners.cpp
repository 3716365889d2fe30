/*
 * Item scanners: all text or file data, a size-and-checksum text, forbidden
 * content, named image resources, file-resource export, and copying items
 * between notes. Records are read straight from the stored item values (or
 * one copy of a value) without building a record chain; fields are read at
 * their place in the stored form, through the platform's on-disk
 * conversion of the record's fixed part.
 */
#include "engine/rtitem/scanners.h"
#include "engine/session/cd_record_table.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/bytes.h"
#include "engine/session/output_files.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/cdrecords.h"
#include "platform/formula.h"
#include "platform/nsf.h"
#include "platform/osmem.h"
#include "platform/timedate.h"

namespace {

// A step's return value steers the walk: NOERROR goes on to the next record, ERR_ITEM_NOT_FOUND
// quietly ends the current value, and any other status ends the value and is reported. The record
// pointer is valid only during the call, since the value is unlocked or its copy freed afterwards.
typedef STATUS (*RecordStep)(const char* record, WORD signature, DWORD length, void* context);

/* Host form of the largest fixed part a step reads. */
const size_t kHostFixedRoom = 64;

/* The fixed part of a canonical record in host form; false when the table
 * does not know the signature or the record is shorter than its fixed part.
 * *retCanonical receives the fixed part's stored size. */
bool hostFixedPart(const char* record, WORD signature, DWORD length, BYTE* host, DWORD* retCanonical) {
  const cd_record_kind* info = CdRecordKind(signature);
  if (info == nullptr || info->odsType == 0 || info->hostSize == 0) return false;
  const WORD canonical = ODSLength(info->odsType);
  const WORD hostSize = info->hostSize;
  // Checked before the conversion, which reads canonical bytes from the record and fills the host
  // buffer. Callers rely on length being at least the stored size when they subtract it to get the
  // length of the data behind the fixed part.
  if (canonical == 0 || length < canonical || hostSize > kHostFixedRoom) return false;
  memset(host, 0, kHostFixedRoom);
  // ODSReadMemory moves the pointer it is given, so it works on a local one and the caller's
  // record pointer stays put.
  void* from = const_cast<char*>(record);
  ODSReadMemory(&from, info->odsType, host, 1);
  if (retCanonical != nullptr) *retCanonical = canonical;
  return true;
}

/* Walks the records of one stored value (type word first). A header that
 * does not fit, or a record that runs past the value, ends the walk; a
 * framed record of type 0 is passed over. The first step status
 * other than 0 and 546 is returned; any non-zero one ends the walk. */
STATUS walkValue(const char* value, DWORD valueLength, RecordStep step, void* context, const int* stop) {
  // Offset 0 holds the value's type word, so the first record starts at 2. Stored records begin on
  // even offsets.
  DWORD at = 2;
  while (at < valueLength && valueLength - at >= 2) {
    WORD signature = 0;
    DWORD length = 0;
    BYTE kind = 0;
    if (!ReadCanonicalCdHeader(value + at, valueLength - at, &signature, &length, &kind)) break;
    if (GetBodyRecord(value + at, &length, &signature) != NOERROR) {
      // A framed record of type 0 is passed over, as the load keeps it.
      if (length < 2) break;
      // An odd record is followed by a pad byte its length does not count: length 7 moves on by 8,
      // length 8 by 8.
      at += length + (length & 1);
      continue;
    }
    STATUS status = step(value + at, signature, length, context);
    if (status != NOERROR) return status == ERR_ITEM_NOT_FOUND ? NOERROR : status;
    // Tested after the step, so the record that sets the flag is the last one seen in this value.
    // walkItems tests the same flag to leave out the remaining items.
    if (stop != nullptr && *stop) break;
    at += length + (length & 1);
  }
  return NOERROR;
}

// The default options walk the locked value itself, with no stop flag and no byte count. A copy
// comes from the session's pool when the item has a session, otherwise from the heap.
struct WalkOptions {
  OmbryRTItem* item = nullptr; /* for the error word 20026 and the pool */
  bool copy = false;           /* walk a pool copy of each value */
  const int* stop = nullptr;   /* ends the walk when set */
  DWORD* storedBytes = nullptr; /* sum of the value lengths walked */
};

/* Walks every item of the name. 257 (error 20026 with an item) when one is
 * not rich text, 263 when a copy cannot be had; statuses of the item walk
 * other than 546 and 1540 are returned; else the first step failure, or 0. */
STATUS walkItems(NOTEHANDLE note, const char* name, RecordStep step, void* context, const WalkOptions& options) {
  const WORD nameLength = (WORD)strlen(name);
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS stepFailure = NOERROR;
  STATUS status = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
  while (status == NOERROR) {
    if (type != TYPE_COMPOSITE) {
      if (options.item != nullptr) options.item->error = ENGERR_NOT_RICHTEXT;
      return ERR_GENERAL;
    }
    if (options.storedBytes != nullptr) *options.storedBytes += length;
    const char* base = static_cast<const char*>(OSLockObject(value.pool));
    if (base == nullptr) return ERR_BAD_HANDLE;
    base += value.block;
    STATUS walked;
    // With a copy the value is unlocked before any step runs, so a step may work on the note, as
    // the image list does when it evaluates a formula, without a lock held on the value.
    if (options.copy) {
      LSXLsiSession* session = options.item != nullptr ? options.item->session : nullptr;
      char* copy = session != nullptr
                       ? static_cast<char*>(OmbryAllocatePtr(session, __LINE__, "rtproc4", length ? length : 1, FALSE))
                       : new (std::nothrow) char[length ? length : 1];
      if (copy == nullptr) {
        // Each way out after a successful lock has to unlock the pool; here the copy failed and
        // nothing else is held.
        OSUnlockObject(value.pool);
        return ERR_MEMORY;
      }
      memcpy(copy, base, length);
      OSUnlockObject(value.pool);
      walked = walkValue(copy, length, step, context, options.stop);
      // Must test the same condition as the allocation, as pool memory and new[] memory are
      // released differently.
      if (session != nullptr) {
        OmbryDeallocatePtr(session, copy);
      } else {
        delete[] copy;
      }
    } else {
      walked = walkValue(base, length, step, context, options.stop);
      OSUnlockObject(value.pool);
    }
    // A failed step ends only its own value. The later items are still walked, and the first
    // failure is kept for the end.
    if (stepFailure == NOERROR) stepFailure = walked;
    if (options.stop != nullptr && *options.stop) break;
    status = NSFItemInfoNext(note, item, name, nameLength, &item, &type, &value, &length);
  }
  // Running out of items is the normal end. Any other status from the item lookup takes precedence
  // over a step failure noted earlier.
  if (status != NOERROR && status != ERR_ITEM_NOT_FOUND && status != ERR_ITEMS_END) return status;
  return stepFailure;
}

// Only the status of the lookup matters, so no output is requested. The item may be of any type.
bool itemPresent(NOTEHANDLE note, const char* name) {
  return NSFItemInfo(note, name, (WORD)strlen(name), nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

/* Removes closed comments; the character right after a removed comment is
 * not taken as the start of another. Returns the new length. */
DWORD removeComments(char* text, DWORD n) {
  DWORD i = 0;
  while (i < n) {
    if (text[i] == '/' && i + 2 < n && text[i + 1] == '*') {
      DWORD close = i + 1;  // "/*/" closes at its own star
      while (close + 1 < n && !(text[close] == '*' && text[close + 1] == '/')) ++close;
      // False when the search reached the end of the text without a closing mark. The unclosed
      // comment then stays as it is, and the scan goes on with the next character.
      if (close + 1 < n) {
        DWORD end = close + 2;
        memmove(text + i, text + end, n - end);
        n -= end - i;
        ++i;
        continue;
      }
    }
    ++i;
  }
  return n;
}

// Stops at one character, so a text of blanks alone becomes a single blank, not an empty text.
// Length 0 is returned unchanged.
DWORD trimTrailingBlanks(const char* text, DWORD n) {
  while (n > 1 && text[n - 1] == ' ') --n;
  return n;
}

/* ---- forbidden content ---- */

bool selects(const char* selector, char kind, bool withPlus) {
  // "*" and "+" count only as the first character, while a digit counts anywhere. "+7" thus
  // selects the kinds asked with withPlus (buttons, action hotspots, OLE objects) and also popups;
  // "7+" selects popups only.
  if (selector[0] == '*') return true;
  if (withPlus && selector[0] == '+') return true;
  return strchr(selector, kind) != nullptr;
}

// Gives the name of the selected kind, or null when the record is of no such kind, is not selected
// or cannot be converted. The names are string literals, so nobody frees them.
const char* forbiddenKind(const char* record, WORD signature, DWORD length, const char* selector) {
  BYTE host[kHostFixedRoom];
  switch (signature) {
    case SIG_CDHOTSPOTBEGIN:
    case SIG_CDV4HOTSPOTBEGIN:
    case SIG_CDV5HOTSPOTBEGIN: {
      if (!hostFixedPart(record, signature, length, host, nullptr)) return nullptr;
      const WORD type = qxbytes::getU16(host, HOTSPOTBEGIN_TYPE);
      const DWORD flags = qxbytes::getU32(host, HOTSPOTBEGIN_FLAGS);
      // This flag splits type 1 in two: without it the hotspot is a popup under digit 7, with it
      // computed text under digit 8. A computed one tested with selector "7" therefore gives null.
      const bool computed = (flags & 0x00040000u) != 0;
      if (type == 3 && selects(selector, '3', true)) return "Button";
      if (type == 2 && selects(selector, '3', true)) return "Action Hotspot";
      if ((type == 12 || type == 7 || type == 13) && selects(selector, '6', false)) return "Section";
      if (((type == 1 && !computed) || type == 22) && selects(selector, '7', false)) return "Popup";
      if (type == 1 && computed && selects(selector, '8', false)) return "Computed Text";
      return nullptr;
    }
    case SIG_CDOLEBEGIN:
      return selects(selector, '4', true) ? "OLE object" : nullptr;
    case SIG_CDPRETABLEBEGIN:
      // The selector is tested first, so an unselected table costs no conversion.
      if (!selects(selector, '2', false) || !hostFixedPart(record, signature, length, host, nullptr)) return nullptr;
      return host[CDPRETABLEBEGIN_VIEWERTYPE] != 0 ? "Tabbed or Animated table" : nullptr;
    case SIG_CDLAYOUT:
      return selects(selector, '9', false) ? "Layout region" : nullptr;
    default:
      return nullptr;
  }
}

/* ---- image names ---- */

void appendText(std::string& out, const BYTE* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); }

// Reads 8 bytes at p as two 32-bit words; the caller must have checked that they are there.
std::string timeText(const BYTE* p) {
  TIMEDATE td;
  td.Innards[0] = qxbytes::getU32(p, 0);
  td.Innards[1] = qxbytes::getU32(p, 4);
  char text[96];
  ConvertTIMEDATEToText(nullptr, nullptr, &td, text, sizeof text, nullptr);
  return text;
}

// "%g" keeps six significant digits and drops trailing zeros: 2.50 gives "2.5", and 1234567 gives
// "1.23457e+06".
std::string numberText(double value) {
  char text[64];
  snprintf(text, sizeof text, "%g", value);
  return text;
}

/* A computed value (type word first, length bytes in all) as a name. */
std::string valueText(const BYTE* result, DWORD length) {
  std::string out;
  if (length < 2) return out;
  const WORD type = qxbytes::getU16(result, 0);
  const BYTE* v = result + 2;
  const DWORD n = length - 2;
  switch (type) {
    case TYPE_TEXT:
      appendText(out, v, n);
      break;
    case TYPE_TEXT_LIST: {
      if (n < 2) break;
      const WORD count = qxbytes::getU16(v, 0);
      // The texts follow the count and a table with one 16-bit length per entry. With count 2 and
      // lengths 3 and 2 they start at 6, and "abcde" there becomes "abc;de".
      DWORD at = 2 + 2u * count;
      if (at > n) break;
      for (WORD i = 0; i < count; ++i) {
        const WORD entry = qxbytes::getU16(v, 2 + 2u * i);
        // An entry that would run past the value ends the list; the entries before it are kept,
        // with no separator left at the end.
        if (at + entry > n) break;
        if (i > 0) out += ';';
        appendText(out, v + at, entry);
        at += entry;
      }
      break;
    }
    case TYPE_NUMBER:
      if (n >= 8) out = numberText(qxbytes::getF64(v, 0));
      break;
    case TYPE_NUMBER_RANGE: {
      // The first number: of the list, else the lower end of the first pair;
      // either way it follows the header.
      if (n < RANGE_HEADER_SIZE + 8) break;
      if (qxbytes::getU16(v, 0) > 0 || qxbytes::getU16(v, 2) > 0) out = numberText(qxbytes::getF64(v, RANGE_HEADER_SIZE));
      break;
    }
    case TYPE_TIME:
      if (n >= 8) out = timeText(v);
      break;
    case TYPE_TIME_RANGE: {
      if (n < RANGE_HEADER_SIZE) break;
      const WORD list = qxbytes::getU16(v, 0), ranges = qxbytes::getU16(v, 2);
      // A pair counts as two times, so a list of 1 with 1 pair gives three texts, all joined by
      // ";". At most 65535 + 2 * 65535 times are possible, so the size computed below cannot
      // overflow 32 bits.
      const DWORD times = (DWORD)list + 2u * ranges;
      if (RANGE_HEADER_SIZE + 8u * times > n) break;
      for (DWORD i = 0; i < times; ++i) {
        if (i > 0) out += ';';
        out += timeText(v + RANGE_HEADER_SIZE + 8u * i);
      }
      break;
    }
    default:
      break;
  }
  return out;
}

/* Evaluates a formula text on the note. NOERROR and the name; the compile
 * status (empty name) when it does not compile; when the evaluation fails
 * the formula text stands as the name. */
STATUS formulaName(NOTEHANDLE note, const char* text, WORD length, std::string& name) {
  name.clear();
  FORMULAHANDLE formula = NULLHANDLE;
  WORD formulaLength = 0;
  STATUS status = NSFFormulaCompile(nullptr, 0, text, length, &formula, &formulaLength, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
  if (status != NOERROR) return status;
  HCOMPUTE compute = 0;
  DHANDLE result = NULLHANDLE;
  WORD resultLength = 0;
  // The formula stays locked until the computation has been stopped, and only then is it unlocked
  // and freed. Keep this order, as the computation runs on the locked memory.
  STATUS evaluated = NSFComputeStart(0, OSLockObject(formula), &compute);
  if (evaluated == NOERROR) {
    evaluated = NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr);
    NSFComputeStop(compute);
  }
  OSUnlockObject(formula);
  OSMemFree(formula);
  if (evaluated != NOERROR || result == NULLHANDLE) {
    name.assign(text, length);
    return NOERROR;
  }
  const BYTE* value = static_cast<const BYTE*>(OSLockObject(result));
  // A result type that valueText does not render leaves the name empty, and the status is still
  // NOERROR.
  if (value != nullptr) name = valueText(value, resultLength);
  OSUnlockObject(result);
  OSMemFree(result);
  return NOERROR;
}

}  // namespace

/* ---- all text ---- */

STATUS RetrieveAllText_OneCDRecord(const char* record, WORD signature, DWORD length, textcollect_info* context) {
  // Called in two passes with the same context: with output null it only adds up length, and with
  // output set it copies. For text, both passes count the same records the same way, so a change
  // to one branch must keep the two in step.
  if (!context->file_data) {
    if (signature == SIG_CDTEXT && length >= CDTEXT_TEXT) {
      DWORD n = length - CDTEXT_TEXT;
      if (context->output != nullptr) {
        // A full buffer is no error: the rest is dropped and the walk goes on. The test also keeps
        // the subtraction below from wrapping.
        if (context->length >= context->capacity) return NOERROR;
        if (n > context->capacity - context->length) n = context->capacity - context->length;
        memcpy(context->output + context->length, record + CDTEXT_TEXT, n);
      }
      context->length += n;
    } else if (signature == SIG_CDPARAGRAPH && context->paragraphs) {
      // With paragraphs on, each paragraph record becomes one blank, so the words on both sides of
      // a break do not run together.
      if (context->output != nullptr) {
        if (context->length >= context->capacity) return NOERROR;
        context->output[context->length] = ' ';
      }
      context->length += 1;
    }
    return NOERROR;
  }

  BYTE host[kHostFixedRoom];
  DWORD fixed = 0;
  if (context->output == nullptr) {
    // Sizing: the first file header announces the size; it ends the pass.
    if (signature != SIG_CDFILEHEADER || !hostFixedPart(record, signature, length, host, nullptr)) return NOERROR;
    context->length = qxbytes::getU32(host, CDFILEHEADER_DATASIZE);
    context->header_found = 1;
    // This status ends only the current value, and walkValue turns it into NOERROR. It is
    // header_found, passed as the stop flag by RetrieveAllText, that ends the walk over the items.
    return ERR_ITEM_NOT_FOUND;
  }
  if (signature != SIG_CDFILESEGMENT || !hostFixedPart(record, signature, length, host, &fixed)) return NOERROR;
  DWORD n = qxbytes::getU16(host, CDFILESEGMENT_DATASIZE);
  if (n > length - fixed) n = length - fixed;  // never past the record
  if (context->length >= context->capacity) return NOERROR;
  if (n > context->capacity - context->length) n = context->capacity - context->length;
  memcpy(context->output + context->length, record + fixed, n);
  context->length += n;
  return NOERROR;
}

STATUS RetrieveAllText(NOTEHANDLE note, const char* itemName, char** buffer, DWORD* length, int paragraphs,
                       int fileData, int whitespace, int comments) {
  if (buffer == nullptr || length == nullptr) return ERR_MEMORY;
  // Without the item the call succeeds and leaves *buffer and *length as they were, so the caller
  // should set them beforehand.
  if (itemName == nullptr || !itemPresent(note, itemName)) return NOERROR;

  RecordStep step = [](const char* r, WORD s, DWORD l, void* c) {
    return RetrieveAllText_OneCDRecord(r, s, l, static_cast<textcollect_info*>(c));
  };
  textcollect_info context{fileData != 0, paragraphs != 0, 0, nullptr, 0, 0};
  DWORD stored = 0;
  WalkOptions sizing;
  sizing.storedBytes = &stored;
  sizing.stop = &context.header_found;
  STATUS status = walkItems(note, itemName, step, &context, sizing);
  if (status != NOERROR) return status;
  DWORD size = context.length;
  // A damaged header cannot announce more data than the items hold.
  if (fileData && size > stored) size = stored;

  // A buffer passed in is reused when *length covers the size. It must come from new[], since it
  // may be deleted here, and must hold *length + 1 bytes, because the code below writes one byte
  // beyond the size for the terminator.
  if (*buffer == nullptr || *length < size) {
    delete[] *buffer;
    *buffer = new (std::nothrow) char[(size_t)size + 1];
    if (*buffer == nullptr) {
      *length = 0;
      return ERR_MEMORY;
    }
  }
  char* text = *buffer;
  // The second pass may write fewer bytes than were announced, for instance when file segments
  // hold less than the file header states; the remainder then reads as zeros.
  memset(text, 0, (size_t)size + 1);
  *length = size;

  context.length = 0;
  context.output = text;
  context.capacity = size;
  status = walkItems(note, itemName, step, &context, WalkOptions());
  if (status != NOERROR) return status;

  // n follows the shortening below, while *length keeps the size set above. The comments go first,
  // so blanks that stood before a removed comment at the end are trimmed as well.
  DWORD n = size;
  if (comments) n = trimTrailingBlanks(text, removeComments(text, n));
  if (whitespace) {
    for (DWORD i = 0; i < n; ++i) {
      char c = text[i];
      // Zero bytes count as whitespace too, so an unfilled tail turns into blanks and is trimmed
      // off with the others.
      if (c == '\0' || c == '\r' || c == '\n' || c == '\t') text[i] = ' ';
    }
    n = trimTrailingBlanks(text, n);
  }
  text[n] = '\0';
  return NOERROR;
}

/* ---- size and checksum ---- */

STATUS CalculateCRC(NOTEHANDLE note, const char* itemName, char* retText, WORD sizeDigits, WORD checksumDigits) {
  if (retText == nullptr) return ERR_BAD_ARGUMENT;
  // The text is the size followed by two checksums of equal width, so retText needs width + 1
  // bytes. It is filled with "0" first, and a failure further down leaves those zeros in place.
  const size_t width = (size_t)sizeDigits + 2u * checksumDigits;
  memset(retText, '0', width);
  retText[width] = '\0';
  if (width == 0) return NOERROR;
  if (itemName == nullptr) return ERR_BAD_ARGUMENT;

  const WORD nameLength = (WORD)strlen(itemName);
  DWORD total = 0, sum = 0, weighted = 0;  // 32-bit sums, as stored
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS status = NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &length);
  if (status != NOERROR) return status;
  // Unlike walkItems this accepts items of any type and sums the raw value bytes, type word
  // included. The value is locked only when a checksum is wanted.
  while (status == NOERROR) {
    if (sizeDigits > 0) total += length;
    if (checksumDigits > 0) {
      const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.pool));
      if (bytes == nullptr) return ERR_BAD_HANDLE;
      bytes += value.block;
      for (DWORD i = 0; i < length; ++i) {
        sum += bytes[i];
        // The weight is the offset within the value modulo 128, starting again with each item, so
        // reordered bytes change this sum but not the plain one. Bytes 1, 2, 3 give sum 6 and
        // weighted 0*1 + 1*2 + 2*3 = 8.
        weighted += (i % 128) * bytes[i];
      }
      OSUnlockObject(value.pool);
    }
    status = NSFItemInfoNext(note, item, itemName, nameLength, &item, &type, &value, &length);
  }
  if (status != ERR_ITEM_NOT_FOUND && status != ERR_ITEMS_END) return status;

  auto place = [](char* at, WORD digits, DWORD number) {
    if (digits == 0) return;
    std::string text(digits + 16, '\0');
    // The precision pads with zeros to at least digits characters, and the copy takes the last
    // ones: with 3 digits, 8 gives "008" and 12345 gives "345". The 16 extra bytes leave room for
    // a full 32-bit number and its terminator.
    int n = snprintf(&text[0], text.size(), "%.*lu", (int)digits, (unsigned long)number);
    memcpy(at, text.data() + (n - digits), digits);
  };
  place(retText, sizeDigits, total);
  place(retText + sizeDigits, checksumDigits, sum);
  place(retText + sizeDigits + checksumDigits, checksumDigits, weighted);
  return NOERROR;
}

/* ---- forbidden content ---- */

STATUS IncludesForbiddenContent_OneCDRecord(const char* record, WORD signature, DWORD length,
                                            forbiddencontent_info* context) {
  const char* kind = forbiddenKind(record, signature, length, context->selector);
  if (kind == nullptr) return NOERROR;
  if (context->name != nullptr) snprintf(context->name, QX_FORBIDDEN_NAME_SIZE, "%s", kind);
  // found is also the stop flag of the walk, so the first match ends it and the name written is
  // that of the first match.
  context->found = 1;
  return NOERROR;
}

// The result mixes two kinds of value: 1 or 0 for found or not, and ERR_GENERAL or ERR_MEMORY for
// a failure. A caller must compare with 1, not just test for non-zero. retName may be null;
// otherwise it needs QX_FORBIDDEN_NAME_SIZE bytes.
int IncludesForbiddenContent(OmbryRTItem* item, const char* selector, char* retName) {
  if (selector == nullptr || selector[0] == '\0' || item == nullptr) return ERR_GENERAL;
  if (item->note == NULLHANDLE || item->item_name == nullptr) return 0;
  forbiddencontent_info context{item, selector, retName, 0};
  WalkOptions options;
  options.item = item;
  options.copy = true;
  options.stop = &context.found;
  RecordStep step = [](const char* r, WORD s, DWORD l, void* c) {
    return IncludesForbiddenContent_OneCDRecord(r, s, l, static_cast<forbiddencontent_info*>(c));
  };
  STATUS status = walkItems(item->note, item->item_name, step, &context, options);
  if (status == ERR_MEMORY) return ERR_MEMORY;
  // Other walk failures are not returned. An item that is not rich text shows only in item->error,
  // which walkItems sets.
  return context.found;
}

/* ---- image list ---- */

STATUS ListRTImages_OneCDRecord(const char* record, WORD signature, DWORD length, imagelist_info* context) {
  if (signature != SIG_CDRESOURCE && signature != SIG_CDRESOURCE_FF71 && signature != SIG_CDRESOURCE_FF78 &&
      signature != SIG_CDRESOURCE_FF5A)
    return NOERROR;
  BYTE host[kHostFixedRoom];
  DWORD fixed = 0;
  if (!hostFixedPart(record, signature, length, host, &fixed)) return NOERROR;
  if (qxbytes::getU16(host, CDRESOURCE_TYPE) != CDRESOURCE_TYPE_NAMEDELEMENT) return NOERROR;
  if (qxbytes::getU16(host, CDRESOURCE_CLASS) != 19) return NOERROR;  // shared image

  const WORD nameLength = qxbytes::getU16(host, CDRESOURCE_LENGTH1);
  // The name lies behind the fixed part, the two hint texts and 8 more bytes. All the lengths come
  // from the record, so the sum is checked against its length before anything is read.
  const DWORD at = fixed + qxbytes::getU16(host, CDRESOURCE_SERVERHINT) + qxbytes::getU16(host, CDRESOURCE_FILEHINT) + 8;
  if (at > length || nameLength > length - at) return NOERROR;  // damaged: not read
  const char* text = record + at;

  OmbryRTItem* item = context->item;
  STATUS status = NOERROR;
  std::string name;
  if (qxbytes::getU32(host, CDRESOURCE_FLAGS) & CDRESOURCE_FLAG_FORMULA) {
    // When the formula does not compile, the name is empty and the status is kept: the entry still
    // passes through the list below, and the status is returned afterwards, which ends the walk of
    // this value.
    status = formulaName(item->note, text, nameLength, name);
  } else {
    name.assign(text, nameLength);
  }
  // The name is built in the session's scratch text, cut at the first "|".
  char local[QX_IMAGE_NAME_SIZE];
  char* scratch = item->session != nullptr ? item->session->scratch_text : local;
  size_t room = item->session != nullptr ? sizeof item->session->scratch_text : sizeof local;
  snprintf(scratch, room, "%s", name.c_str());
  // "logo.gif|other" becomes "logo.gif". Cutting before the comparison makes names that differ
  // only behind the bar count as one.
  char* bar = strchr(scratch, '|');
  if (bar != nullptr) *bar = '\0';
  char cut[QX_IMAGE_NAME_SIZE];  // as a node keeps it
  const size_t kept = strnlen(scratch, sizeof cut - 1);
  memcpy(cut, scratch, kept);
  cut[kept] = '\0';

  _Image_Offset_Info** tail = context->list;
  // tail points at the link, not the node, so on leaving the loop it is the null link to fill.
  // This keeps the order in which the images were found and needs no special case for an empty
  // list.
  for (; *tail != nullptr; tail = &(*tail)->next) {
    const _Image_Offset_Info* node = *tail;
    // A name is listed once per document number, ignoring case. The same name under another
    // document gets its own node.
    if (node->in_use && node->document == context->document && strcasecmp(node->name, cut) == 0) return status;
  }
  _Image_Offset_Info* node = new (std::nothrow) _Image_Offset_Info();
  if (node == nullptr) return ERR_MEMORY;
  node->in_use = 1;
  memcpy(node->name, cut, sizeof cut);
  node->document = context->document;
  *tail = node;
  return status;
}

// Appends to the list passed in, so several items can be collected into one list under different
// document numbers. *list must be null or a valid list; the caller releases it with
// FreeRTImageList.
STATUS ListRTImages(OmbryRTItem* item, _Image_Offset_Info** list, WORD document) {
  if (item == nullptr || list == nullptr) return ERR_GENERAL;
  if (item->note == NULLHANDLE || item->item_name == nullptr) return NOERROR;
  imagelist_info context{item, list, document};
  WalkOptions options;
  options.item = item;
  options.copy = true;
  RecordStep step = [](const char* r, WORD s, DWORD l, void* c) {
    return ListRTImages_OneCDRecord(r, s, l, static_cast<imagelist_info*>(c));
  };
  return walkItems(item->note, item->item_name, step, &context, options);
}

void FreeRTImageList(_Image_Offset_Info* list) {
  while (list != nullptr) {
    _Image_Offset_Info* next = list->next;
    // A node may refer to a buffer it does not own, which is left alone here.
    if (list->owns_buffer) delete[] list->buffer;
    delete list;
    list = next;
  }
}

/* ---- file resources ---- */

STATUS ExportFileResource_OneCDRecord(const char* record, WORD signature, DWORD length, fileexport_info* context) {
  BYTE host[kHostFixedRoom];
  DWORD fixed = 0;
  if (signature != SIG_CDFILESEGMENT || !hostFixedPart(record, signature, length, host, &fixed)) return NOERROR;
  DWORD n = qxbytes::getU16(host, CDFILESEGMENT_DATASIZE);
  if (n > length - fixed) n = length - fixed;
  // A short write is noted in the context and not returned, so the walk continues with the later
  // segments and ExportFileResource reports the failure after closing the file.
  if (n > 0 && fwrite(record + fixed, 1, n, static_cast<FILE*>(context->file)) != n && context->status == NOERROR)
    context->status = ERR_IO;
  return NOERROR;
}

STATUS ExportFileResource(NOTEHANDLE note, const char* filePath) {
  if (filePath == nullptr || filePath[0] == '\0') return ERR_GENERAL;
  FILE* file = CreateOutputStream(nullptr, filePath, 0666);
  if (file == nullptr) return ERR_GENERAL;
  fileexport_info context{file, NOERROR};
  RecordStep step = [](const char* r, WORD s, DWORD l, void* c) {
    return ExportFileResource_OneCDRecord(r, s, l, static_cast<fileexport_info*>(c));
  };
  // A note without $FileData is no failure: the walk gives NOERROR and nothing is written to the
  // file opened above.
  STATUS status = walkItems(note, "$FileData", step, &context, WalkOptions());
  // Closing writes out what is still buffered, so a full disk may show up only here. An earlier
  // write failure keeps its place.
  if (fclose(file) != 0 && context.status == NOERROR) context.status = ERR_IO;
  return status != NOERROR ? status : context.status;
}

/* ---- copying items ---- */

STATUS CopyItemToNote(NOTEHANDLE source, NOTEHANDLE target, const char* itemName, const char* targetName) {
  if (itemName == nullptr) return ERR_BAD_ARGUMENT;
  if (targetName == nullptr) targetName = itemName;
  const WORD nameLength = (WORD)strlen(itemName);
  const WORD targetLength = (WORD)strlen(targetName);
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS status = NSFItemInfo(source, itemName, nameLength, &item, &type, &value, &length);
  // Looked up before the target is touched: if the source lacks the item, the target's items of
  // that name survive and the call succeeds.
  if (status == ERR_ITEM_NOT_FOUND) return NOERROR;
  if (status != NOERROR) return status;
  // Copying items onto themselves would only delete them.
  if (source == target && strcasecmp(itemName, targetName) == 0) return NOERROR;

  status = NSFItemDelete(target, targetName, targetLength);
  if (status != NOERROR && status != ERR_ITEM_NOT_FOUND) return status;
  // Looked up again, since source and target may be the same note with different names, and the
  // block ids from before the delete are not relied on.
  status = NSFItemInfo(source, itemName, nameLength, &item, &type, &value, &length);
  while (status == NOERROR) {
    const char* bytes = static_cast<const char*>(OSLockObject(value.pool));
    if (bytes == nullptr) return ERR_BAD_HANDLE;
    bytes += value.block;
    // The stored value begins with its type word, which NSFItemAppend takes as a separate
    // argument, so a value of 10 bytes is appended as 8. The target item gets ITEM_SIGN whatever
    // flags the source item has.
    STATUS appended = length >= 2 ? NSFItemAppend(target, ITEM_SIGN, targetName, targetLength, type, bytes + 2,
                                                  length - 2)
                                  : NSFItemAppend(target, ITEM_SIGN, targetName, targetLength, type, nullptr, 0);
    OSUnlockObject(value.pool);
    // The delete is not undone: the target keeps the items appended so far, and its former ones
    // are gone.
    if (appended != NOERROR) return appended;
    status = NSFItemInfoNext(source, item, itemName, nameLength, &item, &type, &value, &length);
  }
  return status == ERR_ITEM_NOT_FOUND || status == ERR_ITEMS_END ? NOERROR : status;
}
