/*
 * Character-set conversion, the CSID name table and text-list joining (see
 * charsets.h).
 */
#include "engine/session/charsets.h"

#include <strings.h>

#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "engine/session/lsxsessi.h"
#include "engine/session/qxtext.h"
#include "platform/nls.h"
#include "platform/osmem.h"

namespace {

/* Translation flags: into LMBCS; out of LMBCS into the loaded set. */
const WORD kToLmbcs = NLS_TARGETISLMBCS;
const WORD kFromLmbcs = NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM;

NLS_PINFO sessionLmbcs(LSXLsiSession* session) {
  if (session != nullptr && session->internal != nullptr && session->internal->lmbcs != NULLHANDLE)
    return session->internal->lmbcs;
  return OSGetLMBCSCLS();
}

bool translated(NLS_STATUS st) { return st == NLS_SUCCESS || st == NLS_BUFFERTOOSMALL; }

/* The fallback of every conversion: the bytes unchanged, cut to size - 1. */
WORD copyUnchanged(const char* text, WORD n, char* destination, WORD size) {
  size_t bytes = n == NLS_NULLTERM ? strlen(text) : n;
  if (bytes > static_cast<size_t>(size - 1)) bytes = size - 1;
  memmove(destination, text, bytes);
  destination[bytes] = '\0';
  return static_cast<WORD>(bytes);
}

}  // namespace

DWORD WholeCharacterBytes(LSXLsiSession* session, const char* text, DWORD length, DWORD room) {
  return WholeCharacterBytesIn(sessionLmbcs(session), text, length, room);
}

DWORD WholeCharacterBytesIn(NLS_PINFO charset, const char* text, DWORD length, DWORD room) {
  if (length <= room) return length;
  if (room == 0 || text == nullptr) return 0;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
  const WORD limit = (WORD)(room > 0xFFFE ? 0xFFFE : room);
  WORD chars = 0, taken = 0;
  if (NLS_string_chars(bytes, limit, &chars, charset) != NLS_SUCCESS) return limit;
  // A character that the limit cuts counts as one: step back over it.
  while (chars > 0 && (NLS_string_bytes(bytes, chars, &taken, charset) != NLS_SUCCESS || taken > limit)) --chars;
  return chars > 0 ? taken : 0;
}

namespace {

/* The translation of exactly bytes bytes of text in the set of info into
 * LMBCS; false when the platform cannot translate them. */
bool bytesToLmbcs(const char* text, WORD bytes, NLS_PINFO info, char* destination, WORD size, WORD* written) {
  // The source is not cut: the bounded target keeps whole characters only.
  WORD room = size - 1;
  if (!translated(NLS_translate(reinterpret_cast<const BYTE*>(text), bytes, reinterpret_cast<BYTE*>(destination),
                                &room, kToLmbcs, info)))
    return false;
  destination[room] = '\0';
  *written = room;
  return true;
}

}  // namespace

WORD ConvertToLMBCS(LSXLsiSession* session, const char* text, WORD n, char* destination, WORD size, WORD csid) {
  if (destination == nullptr || size == 0) return 0;
  destination[0] = '\0';
  if (text == nullptr) return 0;
  NLS_PINFO info = NULLHANDLE;
  const bool loaded = NLS_load_charset(csid, &info) == NLS_SUCCESS && info != NULLHANDLE;
  WORD written = 0;
  bool done = false;
  WORD bytes = 0;
  if (loaded && NLS_string_bytes(reinterpret_cast<const BYTE*>(text), n, &bytes, info) == NLS_SUCCESS && bytes > 0)
    done = bytesToLmbcs(text, bytes, info, destination, size, &written);
  if (!done) written = copyUnchanged(text, n, destination, size);
  if (loaded) NLS_unload_charset(info);
  return written;
}

WORD ConvertBytesToLMBCS(LSXLsiSession* session, const char* text, size_t bytes, char* destination, WORD size,
                         WORD csid) {
  if (destination == nullptr || size == 0) return 0;
  destination[0] = '\0';
  if (text == nullptr || bytes == 0) return 0;
  // The platform measures at most 65,534 bytes: a longer text is cut between
  // whole characters of its set.
  NLS_PINFO info = NULLHANDLE;
  const bool loaded = NLS_load_charset(csid, &info) == NLS_SUCCESS && info != NULLHANDLE;
  WORD count = (WORD)(bytes > 0xFFFE ? 0xFFFE : bytes);
  if (loaded && bytes > count) count = (WORD)WholeCharacterBytesIn(info, text, (DWORD)bytes, count);
  WORD written = 0;
  const bool done = loaded && count > 0 && bytesToLmbcs(text, count, info, destination, size, &written);
  if (!done) written = copyUnchanged(text, count, destination, size);
  if (loaded) NLS_unload_charset(info);
  return written;
}

WORD ConvertFromLMBCS(LSXLsiSession* session, const char* text, WORD n, char* destination, WORD size, WORD csid) {
  if (destination == nullptr || size == 0) return 0;
  destination[0] = '\0';
  if (text == nullptr) return 0;
  NLS_PINFO info = NULLHANDLE;
  const bool loaded = NLS_load_charset(csid, &info) == NLS_SUCCESS && info != NULLHANDLE;
  const BYTE* src = reinterpret_cast<const BYTE*>(text);
  const NLS_PINFO lmbcs = sessionLmbcs(session);
  // n counts bytes: check that they are LMBCS by counting characters over
  // exactly those bytes, never measuring n characters past the text.
  WORD count = 0;
  bool measured;
  if (n == NLS_NULLTERM) {
    measured = NLS_string_bytes(src, NLS_NULLTERM, &count, lmbcs) == NLS_SUCCESS;
  } else {
    WORD chars = 0;
    measured = NLS_string_chars(src, n, &chars, lmbcs) == NLS_SUCCESS;
    count = n;
  }
  WORD written = 0;
  bool done = false;
  if (loaded && measured) {
    // Trailing NUL characters end the text; a zero trail byte (一 is
    // 14 4E 00) is part of its character.
    count = (WORD)qxtext::BytesBeforeTrailingNuls(std::string_view(text, count));
    WORD room = size - 1;
    if (count == 0 ||
        translated(NLS_translate(src, count, reinterpret_cast<BYTE*>(destination), &room, kFromLmbcs, info))) {
      if (count == 0) room = 0;
      destination[room] = '\0';
      written = room;
      done = true;
    }
  }
  if (!done) written = copyUnchanged(text, n, destination, size);
  if (loaded) NLS_unload_charset(info);
  return written;
}

char* CopyTranslatedTextToBufferCSID(LSXLsiSession* session, const char* text, WORD length, char* destination,
                                     WORD* size) {
  const WORD room = size != nullptr ? *size : QX_TRANSLATED_TEXT_SIZE;
  if (size != nullptr) *size = 0;
  if (destination == nullptr || room == 0) return destination;
  memset(destination, 0, room);
  if (text == nullptr) return destination;
  const NLS_PINFO target =
      session != nullptr && session->internal != nullptr ? session->internal->translate_charset : NULLHANDLE;
  WORD written = room - 1;
  // Without a translation set the platform refuses; the text then leaves as it is.
  if (target != NULLHANDLE && translated(NLS_translate(reinterpret_cast<const BYTE*>(text), length,
                                                       reinterpret_cast<BYTE*>(destination), &written, kFromLmbcs,
                                                       target))) {
    if (written > 1 && destination[written - 1] == '\0') --written;
  } else {
    written = copyUnchanged(text, length, destination, room);
  }
  if (size != nullptr) *size = written;
  return destination;
}

std::string TranslatedTextToLMBCS(LSXLsiSession* session, const char* text, size_t length) {
  if (text == nullptr || length == 0) return std::string();
  const NLS_PINFO source =
      session != nullptr && session->internal != nullptr ? session->internal->translate_charset : NULLHANDLE;
  if (source == NULLHANDLE) return std::string(text, length);
  const WORD bytes = (WORD)(length > 0xFFFE ? WholeCharacterBytesIn(source, text, (DWORD)length, 0xFFFE) : length);
  // Three LMBCS bytes at most per byte of the source.
  std::string out((size_t)bytes * 3 + 4, '\0');
  WORD room = (WORD)(out.size() > 0xFFFF ? 0xFFFF : out.size());
  if (bytes == 0 || !translated(NLS_translate(reinterpret_cast<const BYTE*>(text), bytes,
                                              reinterpret_cast<BYTE*>(out.data()), &room, kToLmbcs, source)))
    return std::string(text, length);
  // A NUL the platform ends the text with is no character of it.
  out.resize(qxtext::BytesBeforeNul(std::string_view(out.data(), room)));
  return out;
}

namespace {

/* The joining shared by both list readers; put writes one entry at out
 * within room bytes (never fewer than the entry's LMBCS length) and returns
 * the bytes written. */
template <typename Put>
WORD joinList(const void* list, char* destination, const char* separator, WORD capacity, Put put) {
  if (destination == nullptr || capacity == 0) return 0;
  destination[0] = '\0';
  if (list == nullptr) return 0;
  const WORD entries = ListGetNumEntries(list, FALSE);
  if (entries == 0) return 0;
  if (separator == nullptr) separator = ";";
  // An empty separator is one NUL byte.
  const long sepLen = separator[0] == '\0' ? 1 : static_cast<long>(strlen(separator));
  long pos = 0;
  for (WORD i = 0; i < entries; ++i) {
    char* entry = nullptr;
    WORD entryLen = 0;
    STATUS st = ListGetText(list, FALSE, i, &entry, &entryLen);
    if (st != NOERROR) return ERR(st);
    if (pos + entryLen > capacity - sepLen) break;
    pos += put(entry, entryLen, destination + pos, static_cast<WORD>(capacity - sepLen - pos));
    memcpy(destination + pos, separator, sepLen);
    pos += sepLen;
  }
  pos = pos > sepLen ? pos - sepLen : 0;
  destination[pos] = '\0';
  return static_cast<WORD>(pos);
}

}  // namespace

WORD ExtractTextList(const void* list, char* destination, const char* separator, WORD capacity) {
  return joinList(list, destination, separator, capacity, [](const char* entry, WORD len, char* out, WORD) {
    memcpy(out, entry, len);
    return len;
  });
}

WORD ExtractTextListCSID(const void* list, char* destination, const char* separator, WORD capacity,
                         NLS_PINFO targetInfo, NLS_PINFO lmbcsInfo) {
  if (targetInfo == NULLHANDLE || lmbcsInfo == NULLHANDLE)
    return ExtractTextList(list, destination, separator, capacity);
  return joinList(list, destination, separator, capacity,
                  [targetInfo](const char* entry, WORD len, char* out, WORD room) -> WORD {
                    if (len == 0) return 0;
                    WORD written = room;
                    if (translated(NLS_translate(reinterpret_cast<const BYTE*>(entry), len,
                                                 reinterpret_cast<BYTE*>(out), &written, kFromLmbcs, targetInfo)))
                      return written;
                    memcpy(out, entry, len);  // fits: the caller checked the LMBCS length
                    return len;
                  });
}

namespace {

/* The UTF-16 unit of the one LMBCS character of n bytes at p, or -1. */
int32_t unitOf(const BYTE* p, WORD n) {
  BYTE units[8];
  WORD size = sizeof units;
  if (NLS_translate(p, n, units, &size, NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE, OSGetLMBCSCLS()) != NLS_SUCCESS ||
      size < 2)
    return -1;
  if (size >= 4) {
    const UChar lead = (UChar)(units[0] | (units[1] << 8)), trail = (UChar)(units[2] | (units[3] << 8));
    return U16_IS_LEAD(lead) && U16_IS_TRAIL(trail) ? (int32_t)U16_GET_SUPPLEMENTARY(lead, trail) : -1;
  }
  return (int32_t)(units[0] | (units[1] << 8));
}

}  // namespace

int LmbcsCodePoint(const char* text, size_t length, WORD* bytes) {
  *bytes = length > 0 ? 1 : 0;
  if (text == nullptr || length == 0) return -1;
  const BYTE* p = reinterpret_cast<const BYTE*>(text);
  if (p[0] < 0x80 && (p[0] >= 0x20 || p[0] == 0 || p[0] == '\t' || p[0] == '\n' || p[0] == '\r')) return p[0];
  const WORD rest = (WORD)(length > 0xFFFE ? 0xFFFE : length);
  WORD n = 0;
  if (NLS_string_bytes(p, 1, &n, OSGetLMBCSCLS()) != NLS_SUCCESS || n == 0 || n > rest) return -1;
  *bytes = n;
  const int32_t unit = unitOf(p, n);
  if (unit < 0 || !U16_IS_SURROGATE(unit)) return unit;
  // A high half: the low half is the next character.
  WORD next = 0;
  if (!U16_IS_SURROGATE_LEAD(unit) || n >= rest || NLS_string_bytes(p + n, 1, &next, OSGetLMBCSCLS()) != NLS_SUCCESS ||
      next == 0 || next > rest - n)
    return -1;
  const int32_t low = unitOf(p + n, next);
  if (low < 0 || !U16_IS_TRAIL(low)) return -1;
  *bytes = (WORD)(n + next);
  return (int32_t)U16_GET_SUPPLEMENTARY(unit, low);
}

bool LmbcsLetterOrDigit(const char* text, size_t length, WORD* bytes) {
  const int32_t code = LmbcsCodePoint(text, length, bytes);
  return code >= 0 && (u_isalpha(code) || u_isdigit(code));
}
