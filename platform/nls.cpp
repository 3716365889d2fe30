/*
 * Character sets of the platform stand-in (see nls.h): character-set ids and
 * their ICU converters, translation through UTF-16, measuring LMBCS text, case
 * mapping and collation.
 *
 * ICU converters are not thread-safe and the hook library calls in from many
 * threads, so each thread keeps its own converters (opened on first use,
 * closed when the thread ends). The character-set information handles only
 * name a converter.
 */
#include "platform/standin/nls.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/standin/handles.h"

namespace {

constexpr const char* kLmbcs = "LMBCS-1";
constexpr const char* kUtf16 = "UTF-16LE";
constexpr const char* kUtf8 = "UTF-8";

// Character-set id -> ICU converter; null where ICU has none. Ids that occur
// under several names in the engine's name table occur once here.
struct CsidConverter {
  WORD csid;
  const char* converter;
};

constexpr CsidConverter kCsidConverters[] = {
    {0x00AB, "UTF-8"},
    {0x0020, "ISO-8859-1"},
    {0x001F, "US-ASCII"},
    {0x00AA, "UTF-7"},
    {0x0CE3, nullptr},          // BASE64: a transfer encoding, not a character set
    {0x0CE7, "EUC-KR"},
    {0x0017, "EUC-JP"},         // plain "EUC": the Japanese one
    {0x0019, nullptr},          // TCA: no ICU converter, and Big5 is a different code
    {0x001A, "Big5"},
    {0x001B, "GB18030"},        // also named GBK and GB2312: GB18030 reads all three
    {0x001C, "windows-31j"},    // Shift-JIS with the NEC rows
    {0x0021, "ISO-8859-2"},
    {0x0022, "ISO-8859-3"},
    {0x0023, "ISO-8859-4"},
    {0x0024, "ISO-8859-5"},
    {0x0025, "ISO-8859-6"},
    {0x0026, "ISO-8859-7"},     // also named IBM code page 813, the same set
    {0x0027, "ISO-8859-8"},
    {0x0028, "ISO-8859-9"},
    {0x0040, "ibm-37"},
    {0x0050, "windows-1250"},   // reached through names containing "1250"
    {0x0051, "windows-1251"},
    {0x0052, "windows-1252"},
    {0x0055, "windows-1255"},
    {0x0090, "windows-874"},    // Thai: TIS-620 plus the Windows punctuation
    {0x00A0, "UTF-16LE"},
    {0x0100, "LMBCS-1"},
    {0x0101, "LMBCS-1"},        // LMBCS11 and LMBCS12 are read and written as LMBCS
    {0x0102, "LMBCS-1"},
    {0x0B00, nullptr},          // T61
    {0x0B01, "US-ASCII"},       // T50 is the international reference version of ASCII
    {0x0B10, nullptr},          // ASN1
    {0x0C00, "ibm-856"},
    {0x0CCB, nullptr},          // EACC
    {0x0CCC, "ISO-2022-JP"},
    {0x0CCD, "ISO-2022-JP"},    // JIS: the 7-bit mail form
    {0x0CCE, nullptr},          // CCCII
    {0x0CE4, "ISO-2022-JP-2"},
    {0x0CE5, "EUC-JP"},
    {0x0CE6, "EUC-TW"},
    {0x0CE8, "EUC-CN"},
    {0x0CE9, "ISO-2022-JP"},    // IA5JIS: ASCII with JIS escapes
    {0x0CEA, "ibm-921"},
    {0x0CEB, "ibm-922"},
    {0x0CEC, "KOI8-R"},
    {0x0CED, "ibm-720"},
    {0x0CEE, "ibm-1258"},
    {0x0CEF, "ISO-8859-10"},
    {0x0CF0, nullptr},          // JP1TEXT: no known definition; guessing would corrupt text
    {0x0CF1, nullptr},          // VIQRI
    {0x0CF2, nullptr},          // VISCII
    {0x0CF3, nullptr},          // VISCII1
    {0x0CF4, nullptr},          // VISCII2
    {0x0D0A, nullptr},          // VISCII3 / TCVN3
    {0x0D1C, "ISO-8859-8-I"},
    {0x0D1D, "ISO-8859-8-E"},
    {0x0D1E, "ISCII,version=0"},
};

struct CharSetInfo {
  WORD csid;
  const char* converter;
  bool lmbcs;
};

// ---- per-thread converters -------------------------------------------------

// Invalid or unassigned source bytes become U+FFFD; ICU's own choice is U+001A
// for some single-byte sets, a control character nobody wants in a mail.
void toUnicodeReplace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                      UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *err = U_ZERO_ERROR;
  static const UChar kReplacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

class ConverterCache {
 public:
  ~ConverterCache() {
    for (Slot& s : slots_) ucnv_close(s.cnv);
  }

  UConverter* get(const char* name) {
    for (Slot& s : slots_)
      if (s.name == name || std::strcmp(s.name, name) == 0) return s.cnv;
    UErrorCode e = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &e);
    if (U_FAILURE(e) || !c) return nullptr;
    // ICU's default substitute is 0x1A; the platform writes '?'. The string form
    // gives the right byte in every set (EBCDIC included).
    static const UChar kQuestion = u'?';
    UErrorCode se = U_ZERO_ERROR;
    ucnv_setSubstString(c, &kQuestion, 1, &se);
    if (U_FAILURE(se)) {
      se = U_ZERO_ERROR;
      ucnv_setSubstChars(c, "?", 1, &se);
    }
    slots_.push_back({name, c});
    return c;
  }

 private:
  struct Slot {
    const char* name;
    UConverter* cnv;
  };
  std::vector<Slot> slots_;
};

thread_local ConverterCache tlsConverters;
thread_local ConverterCache tlsCheckConverters;  // a second LMBCS converter for the decoder's check

// A converter of this thread, reset and set up for one call.
UConverter* converterFor(const char* name, bool strip) {
  UConverter* c = tlsConverters.get(name);
  if (!c) return nullptr;
  ucnv_reset(c);
  UErrorCode e = U_ZERO_ERROR;
  ucnv_setFromUCallBack(c, strip ? UCNV_FROM_U_CALLBACK_SKIP : UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                        &e);
  ucnv_setToUCallBack(c, strip ? UCNV_TO_U_CALLBACK_SKIP : toUnicodeReplace, nullptr, nullptr, nullptr, &e);
  return c;
}

struct Side {
  const char* converter;
  bool lmbcs;
};

constexpr Side kLmbcsSide{kLmbcs, true};
constexpr Side kUtf16Side{kUtf16, false};
constexpr Side kUtf8Side{kUtf8, false};

// ---- conversion through UTF-16 --------------------------------------------

// Decodes len bytes into units; returns the unit count or -1.
int32_t decodeUnits(UConverter* cnv, const BYTE* src, size_t len, std::vector<UChar>& units) {
  if (units.size() < len + 16) units.resize(len + 16);
  const char* s = reinterpret_cast<const char*>(src);
  const char* const sEnd = s + len;
  size_t used = 0;
  for (;;) {
    UChar* t = units.data() + used;
    UErrorCode e = U_ZERO_ERROR;
    ucnv_toUnicode(cnv, &t, units.data() + units.size(), &s, sEnd, nullptr, TRUE, &e);
    used = static_cast<size_t>(t - units.data());
    if (e == U_BUFFER_OVERFLOW_ERROR) {
      units.resize(units.size() * 2);
      continue;
    }
    return U_FAILURE(e) ? -1 : static_cast<int32_t>(used);
  }
}

// Encodes n units into out, which must hold the worst case; offsets (optional)
// receives the source unit of each byte. LMBCS takes the platform's bytes for
// the characters where they differ from ICU's. Returns the byte count or -1.
int32_t encodeUnits(UConverter* cnv, bool lmbcs, const UChar* u, int32_t n, char* out, int32_t cap, int32_t* offsets) {
  char* t = out;
  char* const tEnd = out + cap;
  UErrorCode e = U_ZERO_ERROR;
  if (!lmbcs) {
    const UChar* s = u;
    ucnv_fromUnicode(cnv, &t, tEnd, &s, u + n, offsets, TRUE, &e);
    return U_FAILURE(e) ? -1 : static_cast<int32_t>(t - out);
  }
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    BYTE preferred[3];
    int preferredLen = 0;
    while (i < n && (preferredLen = qxp::lmbcsPreferredBytes(u[i], preferred)) == 0) ++i;
    if (i > start) {  // LMBCS has no shift state, so runs convert independently
      const UChar* s = u + start;
      const int32_t at = static_cast<int32_t>(t - out);
      ucnv_fromUnicode(cnv, &t, tEnd, &s, u + i, offsets ? offsets + at : nullptr, TRUE, &e);
      if (U_FAILURE(e)) return -1;
      if (offsets)
        for (int32_t k = at; k < t - out; ++k)
          if (offsets[k] >= 0) offsets[k] += start;
    }
    if (i < n) {
      if (tEnd - t < preferredLen) return -1;
      for (int k = 0; k < preferredLen; ++k) {
        if (offsets) offsets[t - out] = i;
        *t++ = static_cast<char>(preferred[k]);
      }
      ++i;
    }
  }
  return static_cast<int32_t>(t - out);
}

// ---- LMBCS decoding --------------------------------------------------------

// A character whose bytes are not the ones the encoder writes for it (0F 20
// for NUL, 0F 5C for '<', 14 00 26 for '&', a lone surrogate) would put NUL
// or markup into text that a scan of its bytes finds free of them. Such a
// form becomes U+FFFD (or is dropped when unknown characters are stripped):
// any form of a character below U+00A0, or of one the encoder writes as a
// single byte, other than the encoder's own; a lone surrogate; bytes that do
// not decode. Other characters keep every group form that decodes to them:
// the platform and ICU already pick different groups for some of them (see
// lmbcs_overrides.cpp), and stored text of either kind must read back.

// Bytes that are a whole character in the encoder's form on their own,
// learnt from the converter itself once.
struct LmbcsSingleBytes {
  bool canonical[256] = {};
};

const LmbcsSingleBytes& lmbcsSingleBytes();

// The LMBCS bytes the encoder writes for the character c; -1 when none fit.
int32_t encodeOneLmbcs(UConverter* enc, UChar32 c, char* out, int32_t cap) {
  UChar u[2];
  int32_t k = 0;
  U16_APPEND_UNSAFE(u, k, c);
  ucnv_reset(enc);
  return encodeUnits(enc, true, u, k, out, cap, nullptr);
}

const LmbcsSingleBytes& lmbcsSingleBytes() {
  static const LmbcsSingleBytes table = [] {
    LmbcsSingleBytes t;
    UErrorCode e = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(kLmbcs, &e);
    if (U_FAILURE(e) || !cnv) return t;  // nothing is trusted: every text takes the careful path
    for (int b = 0; b < 256; ++b) {
      const char in = static_cast<char>(b);
      const char* p = &in;
      e = U_ZERO_ERROR;
      ucnv_reset(cnv);
      const UChar32 c = ucnv_getNextUChar(cnv, &p, &in + 1, &e);
      if (U_FAILURE(e) || p != &in + 1) continue;
      char out[8];
      e = U_ZERO_ERROR;
      t.canonical[b] = encodeOneLmbcs(cnv, c, out, sizeof out) == 1 && out[0] == in;
    }
    ucnv_close(cnv);
    return t;
  }();
  return table;
}

// Decodes LMBCS as decodeUnits does, replacing every character that is not
// in the encoder's form. Returns the unit count or -1.
int32_t decodeLmbcs(UConverter* cnv, bool strip, const BYTE* src, size_t len, std::vector<UChar>& units) {
  const LmbcsSingleBytes& singles = lmbcsSingleBytes();
  size_t i = 0;
  while (i < len && singles.canonical[src[i]]) ++i;
  const int32_t n = decodeUnits(cnv, src, len, units);
  if (i == len || n < 0) return n;  // the common case: plain bytes only

  // Equal bytes after a round trip mean every character came in the
  // encoder's form.
  UConverter* enc = tlsCheckConverters.get(kLmbcs);
  if (!enc) return -1;
  thread_local std::vector<char> again;
  const size_t worst = UCNV_GET_MAX_BYTES_FOR_STRING(n, ucnv_getMaxCharSize(enc));
  if (again.size() < worst) again.resize(worst);
  ucnv_reset(enc);
  const int32_t w = encodeUnits(enc, true, units.data(), n, again.data(), static_cast<int32_t>(worst), nullptr);
  if (w >= 0 && static_cast<size_t>(w) == len && std::memcmp(again.data(), src, len) == 0) return n;

  // Character by character, as the converter reads them.
  UConverter* dec = converterFor(kLmbcs, false);
  if (!dec) return -1;
  units.clear();
  const char* p = reinterpret_cast<const char*>(src);
  const char* const end = p + len;
  while (p < end) {
    const char* before = p;
    UErrorCode e = U_ZERO_ERROR;
    const UChar32 c = ucnv_getNextUChar(dec, &p, end, &e);
    if (p == before) ++p;  // never stall
    char form[8];
    const int32_t f = U_SUCCESS(e) ? encodeOneLmbcs(enc, c, form, sizeof form) : -1;
    const bool own = f == p - before && std::memcmp(form, before, static_cast<size_t>(f)) == 0;
    const bool otherGroup = U_SUCCESS(e) && f > 1 && c >= 0xA0 && !U_IS_SURROGATE(c);
    if (own || otherGroup) {
      UChar u[2];
      int32_t k = 0;
      U16_APPEND_UNSAFE(u, k, c);
      units.insert(units.end(), u, u + k);
    } else if (!strip) {
      units.push_back(0xFFFD);
    }
  }
  const int32_t count = static_cast<int32_t>(units.size());
  units.resize(units.size() + 16);  // callers may expect room behind the units
  return count;
}

// True when output byte b (0 < b < total) begins a new character.
bool startsCharacter(const std::vector<int32_t>& offsets, const UChar* u, size_t b) {
  const int32_t at = offsets[b];
  if (at < 0 || at == offsets[b - 1]) return false;
  return !(at > 0 && U16_IS_TRAIL(u[at]) && U16_IS_LEAD(u[at - 1]));  // never split a surrogate pair
}

// Encodes n units into dst with room bytes; writes whole characters only.
NLS_STATUS encodeFitting(Side to, bool strip, const UChar* u, int32_t n, BYTE* dst, size_t room, size_t* written) {
  thread_local std::vector<char> spill;
  thread_local std::vector<int32_t> offsets;
  *written = 0;
  UConverter* enc = converterFor(to.converter, strip);
  if (!enc) return NLS_CHARSETNOTFOUND;
  const size_t worst = UCNV_GET_MAX_BYTES_FOR_STRING(n, ucnv_getMaxCharSize(enc));
  if (room >= worst) {  // the usual case: straight into the caller's buffer
    const int32_t w = encodeUnits(enc, to.lmbcs, u, n, reinterpret_cast<char*>(dst), static_cast<int32_t>(worst), nullptr);
    if (w < 0) return NLS_INVALIDDATA;
    *written = static_cast<size_t>(w);
    return NLS_SUCCESS;
  }
  if (spill.size() < worst) {
    spill.resize(worst);
    offsets.resize(worst);
  }
  const int32_t w = encodeUnits(enc, to.lmbcs, u, n, spill.data(), static_cast<int32_t>(worst), offsets.data());
  if (w < 0) return NLS_INVALIDDATA;
  size_t keep = static_cast<size_t>(w);
  NLS_STATUS st = NLS_SUCCESS;
  if (keep > room) {
    keep = room;
    while (keep > 0 && !startsCharacter(offsets, u, keep)) --keep;
    st = NLS_BUFFERTOOSMALL;
  }
  std::memcpy(dst, spill.data(), keep);
  *written = keep;
  return st;
}

NLS_STATUS translateBytes(Side from, Side to, bool strip, const BYTE* src, size_t srcLen, BYTE* dst, size_t room,
                          size_t* written) {
  thread_local std::vector<UChar> units;
  *written = 0;
  UConverter* dec = converterFor(from.converter, strip);
  if (!dec) return NLS_CHARSETNOTFOUND;
  const int32_t n = from.lmbcs ? decodeLmbcs(dec, strip, src, srcLen, units) : decodeUnits(dec, src, srcLen, units);
  if (n < 0) return NLS_INVALIDDATA;
  return encodeFitting(to, strip, units.data(), n, dst, room, written);
}

// ---- handles ------------------------------------------------------------------

std::shared_ptr<CharSetInfo> charSetOf(NLS_PINFO info) {
  if (info == NULLHANDLE) return nullptr;
  return qxp::lookupHandleAs<CharSetInfo>(info, qxp::HandleKind::CharSet);
}

Side sideOf(const CharSetInfo& cs) { return Side{cs.converter, cs.lmbcs}; }

bool isUtf16(Side s) { return std::strcmp(s.converter, kUtf16) == 0; }

// ---- measuring --------------------------------------------------------------

// Bytes of an LMBCS character by its first byte, as ICU's LMBCS-1 reads them.
struct LmbcsLengths {
  BYTE len[256];
  constexpr LmbcsLengths() : len{} {
    for (int b = 0; b < 256; ++b) len[b] = 1;
    for (int b : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0B, 0x0F}) len[b] = 2;
    for (int b = 0x10; b <= 0x14; ++b) len[b] = 3;
  }
};
constexpr LmbcsLengths kLmbcsLengths;

// Bytes of the LMBCS character at p, avail bytes being left; a character cut
// by the end takes what is left (the converter gives one U+FFFD for it).
size_t lmbcsCharLength(const BYTE* p, size_t avail) {
  const size_t len = kLmbcsLengths.len[p[0]];
  return len < avail ? len : avail;
}

// Bytes before the terminating NUL (a 16-bit NUL for UTF-16), at most limit;
// found is false when there is none within the limit.
size_t lengthToNul(const BYTE* s, bool wide, size_t limit, bool* found) {
  size_t i = 0;
  if (wide) {
    for (; i + 1 < limit; i += 2)
      if (s[i] == 0 && s[i + 1] == 0) break;
    *found = i + 1 < limit;
    return *found ? i : (limit & ~size_t{1});
  }
  const void* nul = std::memchr(s, 0, limit);
  *found = nul != nullptr;
  return nul ? static_cast<size_t>(static_cast<const BYTE*>(nul) - s) : limit;
}

// Counts characters (UTF-16 units) from s within limit bytes, stopping after
// maxChars of them, and before a character the limit cuts when wholeOnly;
// returns the bytes they take and sets *chars.
size_t walkCharacters(const CharSetInfo& cs, const BYTE* s, size_t limit, size_t maxChars, bool wholeOnly,
                      size_t* chars) {
  size_t at = 0, count = 0;
  if (cs.lmbcs) {
    while (at < limit && count < maxChars) {
      if (wholeOnly && kLmbcsLengths.len[s[at]] > limit - at) break;
      at += lmbcsCharLength(s + at, limit - at);
      ++count;
    }
    *chars = count;
    return at;
  }
  UConverter* cnv = converterFor(cs.converter, false);
  if (!cnv) {
    *chars = 0;
    return 0;
  }
  const char* p = reinterpret_cast<const char*>(s);
  const char* const end = p + limit;
  while (p < end && count < maxChars) {
    const char* before = p;
    UErrorCode e = U_ZERO_ERROR;
    const UChar32 c = ucnv_getNextUChar(cnv, &p, end, &e);
    if (e == U_INDEX_OUTOFBOUNDS_ERROR) break;  // only shift sequences were left
    if (wholeOnly && e == U_TRUNCATED_CHAR_FOUND) {
      p = before;
      break;
    }
    if (p == before) ++p;  // never stall on a byte ICU refuses
    count += U_SUCCESS(e) ? U16_LENGTH(c) : 1;
  }
  *chars = count;
  return static_cast<size_t>(p - reinterpret_cast<const char*>(s));
}

// Upper bound of the bytes n characters may take in a set (shift sequences included).
size_t probeLimit(const CharSetInfo& cs, size_t n) {
  size_t per = 3;
  if (!cs.lmbcs) {
    UConverter* cnv = converterFor(cs.converter, false);
    per = cnv ? static_cast<size_t>(ucnv_getMaxCharSize(cnv)) + 4 : 4;
  }
  const size_t limit = n * per;
  return limit < 0xFFFF ? limit : 0xFFFF;
}

// ---- collation ---------------------------------------------------------------

class CollatorCache {
 public:
  ~CollatorCache() {
    for (UCollator* c : collators_)
      if (c) ucol_close(c);
  }
  // By the accent and case flags; null when ICU has no collation data.
  UCollator* get(DWORD flags) {
    const int i = static_cast<int>(flags & (INTL_ACCENT_SENSITIVE | INTL_CASE_SENSITIVE));
    if (!collators_[i] && !failed_[i]) {
      UErrorCode e = U_ZERO_ERROR;
      UCollator* c = ucol_open("", &e);
      if (U_FAILURE(e) || !c) {
        failed_[i] = true;
        return nullptr;
      }
      const bool accents = flags & INTL_ACCENT_SENSITIVE, cases = flags & INTL_CASE_SENSITIVE;
      ucol_setStrength(c, accents ? (cases ? UCOL_TERTIARY : UCOL_SECONDARY) : UCOL_PRIMARY);
      // Case without accents: primary strength plus the case level.
      if (cases && !accents) ucol_setAttribute(c, UCOL_CASE_LEVEL, UCOL_ON, &e);
      collators_[i] = c;
    }
    return collators_[i];
  }

 private:
  UCollator* collators_[4] = {};
  bool failed_[4] = {};
};

thread_local CollatorCache tlsCollators;

}  // namespace

// ---- character-set information -----------------------------------------------

const char* qxp::nlsConverterName(WORD csid) {
  for (const CsidConverter& row : kCsidConverters)
    if (row.csid == csid) return row.converter;
  return nullptr;
}

NLS_PINFO OSGetLMBCSCLS(void) {
  static const NLS_PINFO id =
      qxp::registerHandle(qxp::HandleKind::CharSet, std::make_shared<CharSetInfo>(CharSetInfo{NLS_CS_LMBCS, kLmbcs, true}));
  return id;
}

NLS_STATUS NLS_load_charset(WORD csid, NLS_PINFO* retInfo) {
  if (!retInfo) return NLS_BADPARM;
  *retInfo = NULLHANDLE;
  const char* name = qxp::nlsConverterName(csid);
  if (!name || !converterFor(name, false)) return NLS_CHARSETNOTFOUND;
  const bool lmbcs = std::strcmp(name, kLmbcs) == 0;
  *retInfo = qxp::registerHandle(qxp::HandleKind::CharSet, std::make_shared<CharSetInfo>(CharSetInfo{csid, name, lmbcs}));
  return NLS_SUCCESS;
}

NLS_STATUS NLS_unload_charset(NLS_PINFO info) {
  if (info == NULLHANDLE || info == OSGetLMBCSCLS()) return NLS_BADPARM;  // the process's own set stays
  return qxp::releaseHandle(info, qxp::HandleKind::CharSet) == NOERROR ? NLS_SUCCESS : NLS_BADPARM;
}

// ---- translation --------------------------------------------------------------

NLS_STATUS NLS_translate(const BYTE* src, WORD srcLen, BYTE* dst, WORD* dstSize, WORD flags, NLS_PINFO info) {
  if (!dstSize) return NLS_BADPARM;
  const size_t room = *dstSize;
  *dstSize = 0;
  if (!dst || (!src && srcLen != 0)) return NLS_BADPARM;

  std::shared_ptr<CharSetInfo> cs;
  if (info != NULLHANDLE && !(cs = charSetOf(info))) return NLS_BADPARM;

  const WORD sourceFlags = flags & (NLS_SOURCEISLMBCS | NLS_SOURCEISUNICODE | NLS_SOURCEISPLATFORM);
  const WORD targetFlags = flags & (NLS_TARGETISLMBCS | NLS_TARGETISUNICODE | NLS_TARGETISPLATFORM);
  if ((sourceFlags & (sourceFlags - 1)) || (targetFlags & (targetFlags - 1))) return NLS_BADPARM;  // two of a kind
  if (!sourceFlags && !targetFlags) return NLS_BADPARM;  // no direction
  Side from, to;
  if (sourceFlags == NLS_SOURCEISLMBCS) {
    from = kLmbcsSide;
  } else if (sourceFlags == NLS_SOURCEISUNICODE) {
    from = kUtf16Side;
  } else {
    if (!cs) return NLS_BADPARM;
    from = sideOf(*cs);
  }
  if (targetFlags == NLS_TARGETISLMBCS) {
    to = kLmbcsSide;
  } else if (targetFlags == NLS_TARGETISUNICODE) {
    to = kUtf16Side;
  } else {
    if (!cs) return NLS_BADPARM;
    to = sideOf(*cs);
  }

  size_t length = srcLen;
  if (srcLen == NLS_NULLTERM) {
    bool found;
    length = lengthToNul(src, isUtf16(from), 0xFFFF, &found);
  }
  size_t nulSize = 0;
  if (flags & NLS_NULLTERMINATE) {
    nulSize = isUtf16(to) ? 2 : 1;
    if (room < nulSize) return NLS_BUFFERTOOSMALL;
  }
  size_t written = 0;
  NLS_STATUS st = NLS_SUCCESS;
  if (length > 0)
    st = translateBytes(from, to, (flags & NLS_STRIPUNKNOWN) != 0, src, length, dst, room - nulSize, &written);
  if (st != NLS_SUCCESS && st != NLS_BUFFERTOOSMALL) return st;
  if (nulSize) std::memset(dst + written, 0, nulSize);
  *dstSize = static_cast<WORD>(written);
  return st;
}

// ---- measuring ----------------------------------------------------------------

NLS_STATUS NLS_string_bytes(const BYTE* s, WORD numChars, WORD* retNumBytes, NLS_PINFO info) {
  if (retNumBytes) *retNumBytes = 0;
  std::shared_ptr<CharSetInfo> cs = charSetOf(info);
  if (!s || !retNumBytes || !cs) return NLS_BADPARM;
  size_t chars = 0, bytes;
  if (numChars == NLS_NULLTERM) {
    bool found;
    const size_t limit = lengthToNul(s, isUtf16(sideOf(*cs)), 0xFFFF, &found);
    // Without a NUL within what a WORD can count, keep the whole characters.
    bytes = walkCharacters(*cs, s, limit, SIZE_MAX, !found, &chars);
    if (!found) {
      *retNumBytes = static_cast<WORD>(bytes);
      return NLS_BUFFERTOOSMALL;
    }
  } else {
    // The caller vouches for numChars characters; read no further than they can take.
    bytes = walkCharacters(*cs, s, probeLimit(*cs, numChars), numChars, true, &chars);
    if (chars < numChars) {  // more bytes than a WORD counts
      *retNumBytes = static_cast<WORD>(bytes);
      return NLS_BUFFERTOOSMALL;
    }
  }
  *retNumBytes = static_cast<WORD>(bytes);
  return NLS_SUCCESS;
}

NLS_STATUS NLS_string_chars(const BYTE* s, WORD numBytes, WORD* retNumChars, NLS_PINFO info) {
  if (retNumChars) *retNumChars = 0;
  std::shared_ptr<CharSetInfo> cs = charSetOf(info);
  if ((!s && numBytes != 0) || !retNumChars || !cs) return NLS_BADPARM;
  size_t limit = numBytes;
  if (numBytes == NLS_NULLTERM) {
    bool found;
    limit = lengthToNul(s, isUtf16(sideOf(*cs)), 0xFFFF, &found);
  }
  size_t chars = 0;
  walkCharacters(*cs, s, limit, SIZE_MAX, false, &chars);
  *retNumChars = static_cast<WORD>(chars);
  return NLS_SUCCESS;
}

BOOL NLS_isleadbyte(BYTE c, NLS_PINFO info) {
  std::shared_ptr<CharSetInfo> cs = charSetOf(info);
  if (!cs) return FALSE;
  if (cs->lmbcs) return kLmbcsLengths.len[c] > 1;
  // Ask the converter: a lead byte leaves a character pending.
  UConverter* cnv = converterFor(cs->converter, false);
  if (!cnv) return FALSE;
  const char byte = static_cast<char>(c);
  const char* p = &byte;
  UChar out[4];
  UChar* t = out;
  UErrorCode e = U_ZERO_ERROR;
  ucnv_toUnicode(cnv, &t, out + 4, &p, &byte + 1, nullptr, FALSE, &e);
  UErrorCode pe = U_ZERO_ERROR;
  return U_SUCCESS(e) && ucnv_toUCountPending(cnv, &pe) > 0;
}

NLS_STATUS NLS_isalpha(const BYTE* c, NLS_PINFO info) {
  std::shared_ptr<CharSetInfo> cs = charSetOf(info);
  if (!c || !cs) return NLS_BADPARM;
  WORD len = 0;
  if (NLS_string_bytes(c, 1, &len, info) != NLS_SUCCESS || len == 0) return 1;
  UConverter* cnv = converterFor(cs->converter, false);
  if (!cnv) return NLS_BADPARM;
  UChar u[4];
  UErrorCode e = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(cnv, u, 4, reinterpret_cast<const char*>(c), len, &e);
  if (U_FAILURE(e) || n <= 0) return 1;
  UChar32 cp;
  int32_t i = 0;
  U16_NEXT(u, i, n, cp);
  return u_isalpha(cp) ? 0 : 1;
}

// ---- native translation and case mapping ---------------------------------------------

WORD OSTranslate(WORD mode, const char* in, WORD inLen, char* out, WORD outLen) {
  if (!out || outLen == 0) return 0;
  out[0] = 0;
  if (!in && inLen != 0) return 0;
  BYTE* dst = reinterpret_cast<BYTE*>(out);
  const BYTE* src = reinterpret_cast<const BYTE*>(in);
  size_t written = 0;
  switch (mode) {
    case OS_TRANSLATE_LMBCS_TO_NATIVE:
      translateBytes(kLmbcsSide, kUtf8Side, false, src, inLen, dst, outLen, &written);
      break;
    case OS_TRANSLATE_NATIVE_TO_LMBCS:
      translateBytes(kUtf8Side, kLmbcsSide, false, src, inLen, dst, outLen, &written);
      break;
    case OS_TRANSLATE_LOWER_TO_UPPER:
    case OS_TRANSLATE_UPPER_TO_LOWER: {
      thread_local std::vector<UChar> units, mapped;
      UConverter* dec = converterFor(kLmbcs, false);
      if (!dec) return 0;
      const int32_t n = decodeLmbcs(dec, false, src, inLen, units);
      if (n < 0) return 0;
      // Case mapping can lengthen text (German sharp s upper-cases to "SS").
      for (int attempt = 0; attempt < 2; ++attempt) {
        if (mapped.size() < static_cast<size_t>(n) * 3 + 16) mapped.resize(static_cast<size_t>(n) * 3 + 16);
        UErrorCode e = U_ZERO_ERROR;
        const int32_t cap = static_cast<int32_t>(mapped.size());
        const int32_t m = mode == OS_TRANSLATE_LOWER_TO_UPPER ? u_strToUpper(mapped.data(), cap, units.data(), n, "", &e)
                                                              : u_strToLower(mapped.data(), cap, units.data(), n, "", &e);
        if (e == U_BUFFER_OVERFLOW_ERROR) {
          mapped.resize(static_cast<size_t>(m) + 16);
          continue;
        }
        if (U_FAILURE(e)) return 0;
        encodeFitting(kLmbcsSide, false, mapped.data(), m, dst, outLen, &written);
        break;
      }
      break;
    }
    default:
      return 0;
  }
  if (written < outLen) out[written] = 0;
  return static_cast<WORD>(written);
}

// ---- collation ------------------------------------------------------------------

int IntlTextCompare(const void* s1, WORD len1, const void* s2, WORD len2, DWORD flags) {
  thread_local std::vector<UChar> a, b;
  UConverter* dec = converterFor(kLmbcs, false);
  int32_t na = 0, nb = 0;
  if (dec) {
    if (s1 && len1) na = decodeUnits(dec, static_cast<const BYTE*>(s1), len1, a);
    ucnv_reset(dec);
    if (s2 && len2) nb = decodeUnits(dec, static_cast<const BYTE*>(s2), len2, b);
  }
  if (na < 0) na = 0;
  if (nb < 0) nb = 0;
  if (a.empty()) a.resize(1);
  if (b.empty()) b.resize(1);
  if (UCollator* coll = tlsCollators.get(flags)) {
    const UCollationResult r = ucol_strcoll(coll, a.data(), na, b.data(), nb);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
  }
  // Without collation data: code point order, folding case unless asked not to.
  if (flags & INTL_CASE_SENSITIVE) return u_strCompare(a.data(), na, b.data(), nb, TRUE);
  UErrorCode e = U_ZERO_ERROR;
  const int32_t r = u_strCaseCompare(a.data(), na, b.data(), nb, U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER, &e);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
