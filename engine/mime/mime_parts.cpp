/*
 * A note's existing MIME parts written out again as one MIME stream.
 *
 * Each MIME part item holds a MIME_PART record and its boundary, header
 * and body texts. The counts of the record come from the stored item
 * (possibly from another system), so they are checked against the value's
 * length before any text is read. Bodies kept in $FILE attachments are
 * streamed from there (to a file) or left as references in the cache for
 * its consumer to stream.
 */
#include "engine/mime/mime_parts.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/mime/mime_output.h"
#include "engine/mime/mime_sections.h"
#include "engine/session/attachments.h"
#include "engine/session/caches.h"
#include "engine/session/charsets.h"
#include "engine/session/qxtext.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"

using qxbytes::getF64;
using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::putU16;
using qxbytes::putU32;
#include "platform/nsf.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/timedate.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/lsxsessi.h"

namespace {

// Writes stored MIME part items out as one stream and, separately, turns field values into text.
// exportParts walks the items of one name and hands each to ProcessOneMimePartItem with a shared
// counter; that locks the value, checks its counts and sends boundary, headers and body in this
// order, mostly through partSink, which writes to the file if there is one and else to the
// session's cache. A bad part is reported but does not stop the walk. GenerateBufferFromFieldValue
// has its own walk, in which appendValue formats each value by type into a buffer that boundedText
// keeps within its capacity.
const char* label(LSXLsiSession* session) { return session != nullptr ? session->product_label : ""; }

/* NUL bytes become blanks; with a file CR LF pairs become LF. */
std::string normalised(const char* text, size_t length, bool toFile) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    // Only a CR directly before an LF is dropped, so "a\r\nb" becomes "a\nb"; a lone CR, or one
    // that is the last byte, stays.
    if (toFile && c == '\r' && i + 1 < length && text[i + 1] == '\n') continue;
    out += c == '\0' ? ' ' : c;
  }
  return out;
}

/* Position of the first case-insensitive occurrence of word in text at or
 * after from, or npos. */
size_t findNoCase(const std::string& text, const char* word, size_t from = 0) {
  const size_t n = strlen(word);
  // The bound is written as a sum because text.size() - n would wrap to a huge unsigned value when
  // the text is shorter than the word.
  for (size_t i = from; i + n <= text.size(); ++i)
    if (strncasecmp(text.data() + i, word, n) == 0) return i;
  return std::string::npos;
}

struct partSink {
  LSXLsiSession* session;
  FILE* file;
  int mbox;
  // Holds the first failure: later ones do not replace it, and writing goes on after it. The
  // caller reads it once the whole part is done.
  STATUS status;
  void text(const char* data, size_t length, bool body = false) {
    if (length == 0) return;
    if (file != nullptr) {
      std::string quoted;
      // Quoting applies to body text only; boundary and header lines pass unchanged even for an
      // mbox. The quoted string is declared outside this block because data points into it until
      // the write below.
      if (mbox && body) {
        quoted = MimeQuoteFromLines(data, length);
        data = quoted.data();
        length = quoted.size();
      }
      if (fwrite(data, 1, length, file) != length && status == NOERROR) status = ERR_GENERAL;
    } else if (session != nullptr) {
      if (session->CopyToCachedStuff((DWORD)length, QX_ACTONTEXT_CACHE, data, 0) != length && status == NOERROR)
        status = ERR_MEMORY;
    }
  }
  void text(const std::string& s, bool body = false) { text(s.data(), s.size(), body); }
};

/* An attachment's bytes to the file, in base64 lines of 76 characters
 * ended by LF. */
STATUS attachmentBase64ToFile(LSXLsiSession* session, NOTEHANDLE note, const char* name, FILE* file) {
  // The stream answers with the characters written or a status, which
  // cannot be told apart, so a missing attachment is asked first.
  char copy[256];
  strncpy(copy, name, sizeof(copy) - 1);
  // strncpy leaves no NUL when the name has 255 bytes or more, so the end is set by hand.
  copy[sizeof(copy) - 1] = '\0';
  if (!FileAttachmentExistsFromInternal(note, copy, 0, 0)) return ERR_NOT_FOUND;
  GenerateBase64StreamFromAttachment(session, note, nullptr, name, nullptr, file, 1);
  return NOERROR;
}

/* The page of an HTML part written alone declares the character set its
 * header names, when the page does not declare one itself: a browser
 * would otherwise guess. The name comes from the mail: only a plain
 * charset name is written. */
void declareCharset(std::string& page, const std::string& headers) {
  // The first "charset=" anywhere in the headers is taken, and the name starts 8 characters on,
  // after an optional quote. For charset="utf-8" the opening quote is skipped and the closing one,
  // not being a permitted character, ends the name as utf-8.
  const size_t at = findNoCase(headers, "charset=");
  if (at == std::string::npos) return;
  size_t from = at + 8;
  if (from < headers.size() && (headers[from] == '"' || headers[from] == '\'')) ++from;
  std::string name;
  for (size_t i = from; i < headers.size(); ++i) {
    const char c = headers[i];
    if (!isalnum((unsigned char)c) && c != '-' && c != '_' && c != '.' && c != ':') break;
    name += c;
  }
  if (name.empty() || name.size() > 40) return;
  const size_t headEnd = findNoCase(page, "</head");
  const size_t bodyStart = findNoCase(page, "<body");
  // npos is the largest size_t, so the minimum is whichever of the two tags was found, or the
  // earlier of both. It stays npos only when the page has neither.
  const size_t limit = std::min(headEnd, bodyStart);
  const size_t declared = findNoCase(page, "charset");
  // A mention of "charset" counts as a declaration only before the head ends or the body starts;
  // the same word in the body text does not keep the tag out. Without either limit, a mention at
  // any place counts.
  if (declared != std::string::npos && (limit == std::string::npos || declared < limit)) return;
  const std::string meta = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + name + "\">";
  const size_t head = findNoCase(page, "<head");
  if (head != std::string::npos && (limit == std::string::npos || head < limit)) {
    const size_t close = page.find('>', head);
    if (close != std::string::npos) {
      page.insert(close + 1, meta);
      return;
    }
  }
  // With no usable head tag, a new head is put right after the html tag; if that is missing too,
  // the declaration goes to the very front of the page.
  const size_t html = findNoCase(page, "<html");
  const size_t close = html != std::string::npos ? page.find('>', html) : std::string::npos;
  if (close != std::string::npos && (limit == std::string::npos || close < limit)) {
    page.insert(close + 1, "<head>" + meta + "</head>");
    return;
  }
  page.insert(0, meta);
}

/* An attachment's bytes to the file as they are, CR LF made LF. */
STATUS attachmentCopyToFile(LSXLsiSession*, NOTEHANDLE note, const char* name, FILE* file) {
  return ExportStreamFromAttachment(note, name, nullptr, file);
}

}  // namespace

STATUS ProcessOneMimePartItem(LSXLsiSession* session, NOTEHANDLE note, BLOCKID, BLOCKID value, DWORD valueLength,
                              WORD* counter, FILE* file, int htmlOnly, int mboxQuoting) {
  const char* base = static_cast<const char*>(OSLockObject(value.pool));
  if (base == nullptr) return ERR_BAD_HANDLE;
  // The lock gives the start of the pool, and value.block is the offset of this value in it. From
  // here on each return has to unlock the pool first.
  base += value.block;
  const bool toFile = file != nullptr;
  const char* lineEnd = toFile ? "\n" : "\r\n";
  partSink out{session, file, mboxQuoting, NOERROR};

  // The record and its three texts must lie inside the value.
  const DWORD recordEnd = 2 + ODS_MIME_PART_SIZE;
  if (valueLength < recordEnd) {
    OSUnlockObject(value.pool);
    AddInLogMessageText("%s: A MIME part item of %u bytes is too short for its part record; part not written",
                        ERR_GENERAL, label(session), (unsigned)valueLength);
    return ERR_GENERAL;
  }
  MIME_PART part{};
  // ODSReadMemory moves the pointer it is given, so it gets one of its own and base stays at the
  // start of the value.
  void* at = const_cast<char*>(base + 2);
  ODSReadMemory(&at, _MIME_PART, &part, 1);
  const DWORD textRoom = valueLength - recordEnd;
  // The first test keeps the subtraction for bodyLength from wrapping below zero, the second keeps
  // all three texts inside the value. With 100 bytes of room, counts of 20 boundary, 30 header and
  // 90 in all pass and leave a body of 40.
  if ((DWORD)part.wBoundaryLen + part.wHeadersLen > part.wByteCount || part.wByteCount > textRoom) {
    OSUnlockObject(value.pool);
    AddInLogMessageText("%s: A MIME part item's counts (%u boundary, %u header, %u in all) exceed its %u bytes; "
                        "part not written",
                        ERR_GENERAL, label(session), (unsigned)part.wBoundaryLen, (unsigned)part.wHeadersLen,
                        (unsigned)part.wByteCount, (unsigned)textRoom);
    return ERR_GENERAL;
  }
  // The three texts lie directly behind one another with no NUL between them, so each must be used
  // with its length.
  const char* boundary = base + recordEnd;
  const char* headers = boundary + part.wBoundaryLen;
  const char* body = headers + part.wHeadersLen;
  const DWORD bodyLength = part.wByteCount - part.wBoundaryLen - part.wHeadersLen;
  const std::string headerText = normalised(headers, part.wHeadersLen, toFile);

  if (htmlOnly) {
    const size_t html = part.cPartType == MIME_PART_BODY && (part.dwFlags & MIME_PART_HAS_HEADERS)
                            ? findNoCase(headerText, "/html")
                            : std::string::npos;
    // Parts that are not HTML are passed over as a success. The type must also be followed by at
    // least one more character, so headers that end right at "/html" do not qualify.
    if (html == std::string::npos || html + 5 >= headerText.size()) {
      OSUnlockObject(value.pool);
      return NOERROR;
    }
  }

  // A lone body part gets a multipart/alternative wrapper.
  std::string wrapper;
  // Only the first item written can meet a counter of 0, so a stream gets at most one wrapper, and
  // a part that brings its own boundary gets none.
  if (counter != nullptr && *counter == 0 && part.cPartType == MIME_PART_BODY &&
      !((part.dwFlags & MIME_PART_HAS_BOUNDARY) && part.wBoundaryLen != 0) && !htmlOnly) {
    ++*counter;
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char digits[40];
    // Built from the note's originator ID, so the same ID gives the same boundary on each run. The
    // text is 6 + 8 + 8 + 1 = 23 characters, well within the 40 bytes.
    snprintf(digits, sizeof digits, "_alt1 %.8lX%.8lX_", (unsigned long)oid.Note.Innards[1],
             (unsigned long)oid.Note.Innards[0]);
    // A non-empty wrapper is also the sign, after the body, that the closing boundary line is
    // still due.
    wrapper = digits;
    out.text(std::string("Content-type: multipart/alternative; ") + lineEnd + "\tBoundary=\"" + wrapper + "\"" +
             lineEnd + lineEnd + "--" + wrapper + lineEnd);
  }
  if (counter != nullptr) ++*counter;

  if ((part.dwFlags & MIME_PART_HAS_BOUNDARY) && part.wBoundaryLen != 0 && !htmlOnly)
    out.text(normalised(boundary, part.wBoundaryLen, toFile));

  bool converted = false, image = false;
  if (part.dwFlags & MIME_PART_HAS_HEADERS) {
    // Changes go into a copy, so headerText keeps the stored wording for declareCharset further
    // down.
    std::string h = headerText;
    const size_t cte = findNoCase(h, "Content-Transfer-Encoding:");
    if (cte != std::string::npos) {
      if (findNoCase(h, "base64", cte) == std::string::npos) {
        const size_t binary = findNoCase(h, "binary", cte);
        if (binary != std::string::npos) {
          // A body announced as binary is sent as base64, so the header has to say so; converted
          // makes the body branches below do the encoding. Setting one without the other would
          // leave a header that does not match its body.
          h.replace(binary, 6, "base64");
          converted = true;
        }
      }
    }
    if (!htmlOnly) out.text(h);
    image = findNoCase(h, "image/gif") != std::string::npos || findNoCase(h, "image/jpeg") != std::string::npos ||
            findNoCase(h, "image/png") != std::string::npos;
  }

  // For such a part the body text is not the content but the name of the attachment that holds it.
  if (part.dwFlags & MIME_PART_BODY_IN_DBOBJECT) {
    char name[256];
    // A longer body gives its first 131 bytes, cut between whole characters.
    const DWORD n = bodyLength > 255 ? (DWORD)qxtext::CutBytes(std::string_view(body, bodyLength), 131) : bodyLength;
    memcpy(name, body, n);
    name[n] = '\0';
    char* held = nullptr;
    DWORD heldSize = 0;
    // If the attachment cannot be read whole, control falls to the next branch, which streams it
    // without adding a charset declaration.
    if (toFile && htmlOnly && !converted && ExtractFileToBuffer(note, name, &held, &heldSize, 0) == NOERROR &&
        held != nullptr) {
      // A page written alone: read whole, so that it can declare its set.
      std::string page = normalised(held, heldSize, true);
      declareCharset(page, headerText);
      out.text(page, true);
    } else if (toFile) {
      // The text written so far goes first.
      fflush(file);
      // The object holds the body as the part would hold it inline: only a
      // binary body, whose header now says base64, is encoded here.
      const STATUS st = converted ? attachmentBase64ToFile(session, note, name, file)
                                  : attachmentCopyToFile(session, note, name, file);
      if (st != NOERROR && out.status == NOERROR) out.status = st;
    } else if (session != nullptr) {
      // The cache receives just the attachment's name, marked 2 when the header was changed to
      // base64 and 1 otherwise.
      session->CopyToCachedStuff((DWORD)strlen(name), QX_ACTONTEXT_CACHE, name, converted ? 2 : 1);
    }
    // The buffer filled by ExtractFileToBuffer is released here for all branches; deleting a null
    // pointer does nothing.
    delete[] held;
  } else if (converted) {
    if (bodyLength > 0) {
      if (toFile)
        GenerateBase64StreamFromBuffer(session, nullptr, body, (int)bodyLength, file, 1, 1);
      else
        GenerateBase64StreamFromBufferToCache(session, body, bodyLength, QX_ACTONTEXT_CACHE, 0, 1);
    }
  } else if (image) {
    const std::string b = normalised(body, bodyLength, toFile);
    // A body of 130 bytes goes out as pieces of 60, 60 and 10, with no line end put between them.
    for (size_t i = 0; i < b.size(); i += 60) out.text(b.data() + i, std::min<size_t>(60, b.size() - i), true);
  } else {
    std::string page = normalised(body, bodyLength, toFile);
    if (htmlOnly && toFile) declareCharset(page, headerText);
    out.text(page, true);
  }
  // boundary, headers and body point into the locked value, so the unlock has to wait until the
  // last of them has been written.
  OSUnlockObject(value.pool);

  if (!wrapper.empty()) {
    if (counter != nullptr) ++*counter;
    out.text("--" + wrapper + "--");
  }
  return out.status;
}

static STATUS exportParts(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, FILE* file, int htmlOnly,
                          int mboxQuoting) {
  if (itemName == nullptr) return NOERROR;
  const WORD nameLength = (WORD)strlen(itemName);
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &length);
  // A note without the item is no error: nothing is written.
  if (st != NOERROR) return NOERROR;
  // One counter serves all items of the walk; starting it anew for each would make every lone body
  // part look like the first.
  WORD counter = 0;
  STATUS last = NOERROR;
  while (st == NOERROR) {
    const STATUS one =
        ProcessOneMimePartItem(session, note, item, value, length, &counter, file, htmlOnly, mboxQuoting);
    // The walk goes on after a failed part, and the status of the last failure is what the caller
    // gets.
    if (one != NOERROR) last = one;
    st = NSFItemInfoNext(note, item, itemName, nameLength, &item, &type, &value, &length);
  }
  return last;
}

STATUS ExportMimePartsToCache(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, int htmlOnly) {
  // The null file is what selects the cache as the target.
  return exportParts(session, note, itemName, nullptr, htmlOnly, 0);
}

STATUS ExportMimePartsToFile(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, FILE* file, int htmlOnly,
                             int mboxQuoting) {
  // exportParts would take a null file to mean the cache, so it is refused here.
  if (file == nullptr) return ERR_BAD_ARGUMENT;
  return exportParts(session, note, itemName, file, htmlOnly, mboxQuoting);
}

namespace {

/* Appends within the capacity (one byte stays for the NUL). */
struct boundedText {
  char* out;
  size_t capacity;
  // Stays at most capacity - 1 whenever capacity is not 0, so the room computed in add cannot
  // wrap.
  size_t used;
  void add(const char* text, size_t length) {
    if (capacity == 0) return;
    const size_t room = capacity - 1 - used;
    // Text that does not fit is cut without any report: with capacity 10 and 7 bytes used, room is
    // 2, and a text of 5 bytes adds its first 2.
    if (length > room) length = room;
    memcpy(out + used, text, length);
    used += length;
    out[used] = '\0';
  }
  void add(const char* text) {
    if (text != nullptr) add(text, strlen(text));
  }
};

// Expects a locked value of at least 2 bytes, since the type word is read before any length test.
// The type that selects the format comes from the value itself, and data that is too short for its
// type adds nothing.
void appendValue(boundedText* b, const char* value, DWORD length, const char* listSeparator,
                 const char* otherText) {
  const WORD type = getU16(value, 0);
  const char* data = value + 2;
  const DWORD dataLength = length >= 2 ? length - 2 : 0;
  char text[200];
  switch (type) {
    case TYPE_TEXT:
      b->add(data, dataLength);
      break;
    case TYPE_TEXT_LIST: {
      const size_t room = b->capacity - 1 - b->used;
      if (room < 2) break;
      // The list is joined in a scratch string and copied only if the returned count fits the room
      // left, so this case does not rely on add to cut it.
      std::string joined(room + 1, '\0');
      const WORD n = ExtractTextList(data, joined.data(), listSeparator, (WORD)std::min<size_t>(room + 1, 0xFFFF));
      if (n <= room) b->add(joined.data(), n);
      break;
    }
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE: {
      const size_t at = type == TYPE_NUMBER ? 0 : RANGE_HEADER_SIZE;
      // The length is tested first, so the entry count is read only when its bytes are there. Of a
      // range just the first number is written, and nothing when that count is 0.
      if (dataLength < at + 8 || (type == TYPE_NUMBER_RANGE && getU16(data, 0) == 0)) break;
      // %g keeps six significant digits: 0.5 gives "0.5", but 1234567 gives "1.23457e+06".
      snprintf(text, sizeof text, "%g", getF64(data, at));
      b->add(text);
      break;
    }
    case TYPE_TIME: {
      if (dataLength < 8) break;
      TIMEDATE td{{getU32(data, 0), getU32(data, 4)}};
      WORD n = 0;
      if (ConvertTIMEDATEToText(nullptr, nullptr, &td, text, 80, &n) == NOERROR) b->add(text, n);
      break;
    }
    case TYPE_TIME_RANGE: {
      if (dataLength < RANGE_HEADER_SIZE) break;
      const WORD times = getU16(data, 0);
      const WORD ranges = getU16(data, 2);
      // Each time takes 8 bytes and each pair 16, so 2 times and 1 pair need 32 bytes after the
      // header. The two counts are 16-bit, so the 32-bit sum cannot overflow.
      if (RANGE_HEADER_SIZE + (DWORD)times * 8 + (DWORD)ranges * 16 > dataLength) break;
      bool first = true;
      const char* at = data + RANGE_HEADER_SIZE;
      for (WORD i = 0; i < times; ++i, at += 8) {
        TIMEDATE td{{getU32(at, 0), getU32(at, 4)}};
        WORD n = 0;
        // An entry that cannot be converted leaves first unchanged and adds no separator, so no
        // empty place appears in the list; the loop header still moves on to the next entry.
        if (ConvertTIMEDATEToText(nullptr, nullptr, &td, text, 80, &n) != NOERROR) continue;
        if (!first) b->add(listSeparator);
        b->add(text, n);
        first = false;
      }
      // The pairs follow the single times directly, so at simply carries on from the loop above,
      // and first is shared to put a separator between both groups.
      for (WORD i = 0; i < ranges; ++i, at += 16) {
        TIMEDATE_PAIR pair{{{getU32(at, 0), getU32(at, 4)}}, {{getU32(at, 8), getU32(at, 12)}}};
        WORD n = 0;
        if (ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, 164, &n) != NOERROR) continue;
        if (!first) b->add(listSeparator);
        b->add(text, n);
        first = false;
      }
      break;
    }
    case TYPE_RFC822_TEXT: {
      // The native text's length stands at byte 8 of the value (type word
      // included), the text from byte 16.
      if (length < 16) break;
      const WORD n = getU16(value, 8);
      // The stored length is capped by the bytes present: a value of 40 bytes that claims a text
      // of 30 gives 24.
      b->add(value + 16, std::min<DWORD>(n, length - 16));
      break;
    }
    default:
      b->add(otherText);
      break;
  }
}

}  // namespace

STATUS GenerateBufferFromFieldValue(NOTEHANDLE note, const char* itemName, const char* prefix,
                                    const char* listSeparator, const char* itemSeparator, const char* otherText,
                                    char* output, WORD capacity, void*) {
  if (itemName == nullptr || output == nullptr) return ERR_BAD_ARGUMENT;
  const WORD nameLength = (WORD)strlen(itemName);
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &length);
  // A missing item counts as success and returns before output is touched.
  if (st != NOERROR) return st == ERR_ITEM_NOT_FOUND ? (STATUS)NOERROR : st;
  boundedText b{output, capacity, 0};
  if (capacity > 0) output[0] = '\0';
  bool first = true;
  while (st == NOERROR || st == ERR_ITEM_WALK) {
    if (!first) b.add(itemSeparator);
    first = false;
    b.add(prefix);
    const char* bytes = static_cast<const char*>(OSLockObject(value.pool));
    if (bytes != nullptr) {
      // A value that cannot be locked or has no full type word still leaves its separator and
      // prefix in the output.
      if (length >= 2) appendValue(&b, bytes + value.block, length, listSeparator, otherText);
      OSUnlockObject(value.pool);
    }
    st = NSFItemInfoNext(note, item, itemName, nameLength, &item, &type, &value, &length);
  }
  // Running out of items ends the walk with ERR_ITEM_NOT_FOUND, which is the normal end and
  // becomes NOERROR; another status is passed on.
  return st == ERR_ITEM_NOT_FOUND ? (STATUS)NOERROR : st;
}
