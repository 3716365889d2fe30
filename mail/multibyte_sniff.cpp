/*
 * Multi-byte sniffing: the conversion asks whether a body's text needs a
 * multi-byte output character set. The test is bounded (50 text records,
 * bytes 8 to 199 of each), so its cost does not grow with the body.
 *
 * A hit is an LMBCS character of two or more bytes whose group byte is 4 or
 * above (Arabic, Cyrillic, Central European, Thai, the CJK groups ...) and
 * not 0x14. Latin-1 (group 1), Greek and Hebrew (groups 2 and 3) and the
 * UCS-2 group 0x14 (where emoji live) never count.
 */
#include "mail/multibyte_sniff.h"

#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/session/block_scan.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_chain.h"
#include "engine/session/vector_path.h"
#include "platform/cdrecords.h"
#include "platform/nls.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr int kTextRecordsMax = 50;
constexpr DWORD kSampleEnd = 199; /* last byte position looked at */
constexpr int kHitsWithoutStrict = 5;
constexpr BYTE kUnicodeGroup = 0x14;
constexpr BYTE kFirstCountedGroup = 4;

/* Bytes of the one character at data[position], read from a zero-padded
 * copy so that a group byte at the record's end reads nothing past it. A
 * character that would run past the end counts as one byte. */
WORD characterBytes(const char* data, DWORD position, DWORD length, NLS_PINFO lmbcs) {
  BYTE piece[4] = {0, 0, 0, 0};
  const DWORD available = length - position < 3 ? length - position : 3;
  memcpy(piece, data + position, available);
  WORD bytes = 1;
  if (NLS_string_bytes(piece, 1, &bytes, lmbcs) != NLS_SUCCESS || bytes == 0 || bytes > available) return 1;
  return bytes;
}

/* Whether one of the eight bytes at data is below 0x20. */
bool anyByteBelowSpace(const char* data) {
  uint64_t word;
  memcpy(&word, data, sizeof word);
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  return ((word - kOnes * 0x20) & ~word & (kOnes * 0x80)) != 0;
}

#if defined(__SSE2__)
/* A bit for each of the sixteen bytes at data that is below 0x20. */
unsigned belowSpaceIn16(const char* data) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  // A byte is below 0x20 when the smaller of it and 0x1F is itself.
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  return (unsigned)_mm_movemask_epi8(low);
}
#endif

/* FirstByteBelowSpaceOn on the process's path. */
DWORD firstByteBelowSpace(const char* data, DWORD position, DWORD end) {
  static const VectorPath path = ProcessVectorPath();
  return FirstByteBelowSpaceOn(path, data, position, end);
}

}  // namespace

DWORD FirstByteBelowSpaceOn(VectorPath path, const char* data, DWORD position, DWORD end) {
  if (position >= end) return end;
#if defined(__SSE2__)
  if (path >= kVectorSse2 && end - position >= 16)
    return (DWORD)FirstMarkedIn16s(position, end, [data](size_t at) { return belowSpaceIn16(data + at); });
#else
  (void)path;
#endif
  while (end - position >= 8 && !anyByteBelowSpace(data + position)) position += 8;
  for (; position < end; ++position)
    if ((unsigned char)data[position] < 0x20) return position;
  return end;
}

int DetectedMultibyteCharactersFromCDRecords(OmbryRTItem* item, LONG strict) {
  if (item == nullptr || item->everything_chunk == nullptr || !item->IsConnected) return 0;
  bodycontext_info** loaded = RTItemLoadedRecords(item);
  if (loaded == nullptr) return 0;
  if (*loaded == nullptr && item->GetContainerType() != 3)
    *loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
  if (*loaded == nullptr) return 0;
  const NLS_PINFO lmbcs = (item->session && item->session->internal) ? item->session->internal->lmbcs : 0;

  int textRecords = 0;
  int hits = 0;
  for (record_storage* node = GetNextCDRecord(*loaded, nullptr); node != nullptr && textRecords < kTextRecordsMax;
       node = GetNextCDRecord(*loaded, node)) {
    if ((node->signature != SIG_CDTEXT && node->signature != SIG_CDTEXT_FFE4) || node->length <= CDTEXT_TEXT ||
        node->data == nullptr)
      continue;
    ++textRecords;
    const DWORD length = node->length;
    const DWORD end = length < kSampleEnd + 1 ? length : kSampleEnd + 1;
    DWORD position = CDTEXT_TEXT;
    while (position < end) {
      // Bytes from 0x20 up (most text is plain) are characters of their
      // own, never hits: only a group byte below them needs the character
      // set's word.
      position = firstByteBelowSpace(node->data, position, end);
      if (position >= end) break;
      const BYTE lead = static_cast<BYTE>(node->data[position]);
      const WORD bytes = characterBytes(node->data, position, length, lmbcs);
      if (bytes >= 2 && lead >= kFirstCountedGroup && lead != kUnicodeGroup) {
        ++hits;
        if (strict || hits >= kHitsWithoutStrict) return 1;
      }
      // Past the whole character: a trail byte read as a lead (the low
      // byte 0x04 of a UCS-2 emoji half, say) would count a false hit.
      position += bytes;
    }
  }
  return 0;
}

int TextBeyondLatin1FromCDRecords(OmbryRTItem* item) {
  if (item == nullptr || item->everything_chunk == nullptr || !item->IsConnected) return 0;
  bodycontext_info** loaded = RTItemLoadedRecords(item);
  if (loaded == nullptr) return 0;
  if (*loaded == nullptr && item->GetContainerType() != 3)
    *loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
  if (*loaded == nullptr) return 0;
  NLS_PINFO unicode = 0;
  if (NLS_load_charset(NLS_CS_UNICODE, &unicode) != NLS_SUCCESS) return 0;
  int beyond = 0;
  std::vector<BYTE> units;
  for (record_storage* node = GetNextCDRecord(*loaded, nullptr); node != nullptr && !beyond;
       node = GetNextCDRecord(*loaded, node)) {
    if ((node->signature != SIG_CDTEXT && node->signature != SIG_CDTEXT_FFE4) || node->length <= CDTEXT_TEXT ||
        node->data == nullptr)
      continue;
    const BYTE* text = reinterpret_cast<const BYTE*>(node->data) + CDTEXT_TEXT;
    const DWORD length = node->length - CDTEXT_TEXT;
    // Plain ASCII (with the control bytes that stay single) says nothing.
    bool plain = true;
    for (DWORD i = 0; i < length && plain; ++i)
      plain = text[i] < 0x80 && (text[i] >= 0x20 || text[i] == 0 || text[i] == '\t' || text[i] == '\n' ||
                                 text[i] == '\r');
    if (plain) continue;
    const WORD n = (WORD)(length > 0xFFFE ? 0xFFFE : length);
    units.resize((size_t)n * 2 + 8);
    WORD size = (WORD)(units.size() > 0xFFFE ? 0xFFFE : units.size());
    const NLS_STATUS st = NLS_translate(text, n, units.data(), &size, NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE, unicode);
    if (st != NLS_SUCCESS && st != NLS_BUFFERTOOSMALL) continue;
    // UTF-16LE: a unit with a high byte is no Latin-1 character.
    for (WORD i = 1; i < size && !beyond; i += 2) beyond = units[i] != 0;
  }
  NLS_unload_charset(unicode);
  return beyond;
}
