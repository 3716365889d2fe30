/*
 * Conversion at the engine's edges (qxtext.h). LMBCS meets Unicode only in
 * the platform's NLS_translate; every other set meets Unicode in ICU. The
 * platform counts in 16-bit lengths, so long texts cross in pieces cut
 * between whole characters.
 */
#include <cstring>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "engine/session/qxtext.h"
#include "platform/nls.h"

namespace {

/* Source bytes per platform call: small enough that the result, at most
 * three times as long, fits the platform's 16-bit count. */
constexpr size_t kPiece = 20000;

/* The process's UTF-8 information, loaded once and kept (an information
 * only names a set, so every thread can use it). */
NLS_PINFO utf8Info() {
  static const NLS_PINFO info = [] {
    NLS_PINFO loaded = NULLHANDLE;
    return NLS_load_charset(NLS_CS_UTF8, &loaded) == NLS_SUCCESS ? loaded : NULLHANDLE;
  }();
  return info;
}

/* Translates bytes piece by piece; cut(text, avail, limit) gives the bytes
 * of a piece within limit that end at a whole character. */
template <typename Cut>
std::string translatePieces(std::string_view text, WORD flags, NLS_PINFO info, Cut cut) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  std::vector<BYTE> piece(0xFFFF);
  size_t at = 0;
  while (at < text.size()) {
    size_t take = text.size() - at;
    if (take > kPiece) take = cut(text.data() + at, text.size() - at, kPiece);
    if (take == 0) take = 1;
    WORD room = (WORD)piece.size();
    const NLS_STATUS st = NLS_translate(reinterpret_cast<const BYTE*>(text.data() + at), (WORD)take, piece.data(),
                                        &room, flags, info);
    if (st == NLS_SUCCESS || st == NLS_BUFFERTOOSMALL) out.append(reinterpret_cast<const char*>(piece.data()), room);
    at += take;
  }
  return out;
}

/* Bytes of a UTF-8 piece within limit that end at a character. */
size_t utf8Piece(const char* text, size_t, size_t limit) {
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

/* Bytes of an LMBCS piece within limit that end at a character. */
size_t lmbcsPiece(const char* text, size_t avail, size_t limit) {
  return qxtext::CutBytes(std::string_view(text, avail), limit);
}

/* Invalid or unassigned source bytes become U+FFFD; ICU's own choice for
 * some single-byte sets is U+001A, a control character. A context, when
 * given, counts the bytes replaced. */
void toUnicodeReplace(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t length,
                      UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  if (context != nullptr) *static_cast<size_t*>(const_cast<void*>(context)) += (size_t)(length > 0 ? length : 1);
  static const UChar kReplacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

/* An ICU converter of its own for one conversion (converters are not to
 * be shared between threads). */
class Converter {
 public:
  explicit Converter(const std::string& name) {
    UErrorCode e = U_ZERO_ERROR;
    cnv_ = ucnv_open(name.c_str(), &e);
    if (U_FAILURE(e)) cnv_ = nullptr;
  }
  ~Converter() {
    if (cnv_ != nullptr) ucnv_close(cnv_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  UConverter* get() const { return cnv_; }

 private:
  UConverter* cnv_;
};

std::u16string decode(UConverter* cnv, std::string_view bytes, size_t* replaced = nullptr) {
  UErrorCode e = U_ZERO_ERROR;
  ucnv_setToUCallBack(cnv, toUnicodeReplace, replaced, nullptr, nullptr, &e);
  std::u16string units(bytes.size() + 16, u'\0');
  const char* s = bytes.data();
  const char* const end = s + bytes.size();
  size_t used = 0;
  for (;;) {
    UChar* t = reinterpret_cast<UChar*>(units.data()) + used;
    e = U_ZERO_ERROR;
    ucnv_toUnicode(cnv, &t, reinterpret_cast<UChar*>(units.data()) + units.size(), &s, end, nullptr, TRUE, &e);
    used = (size_t)(t - reinterpret_cast<UChar*>(units.data()));
    if (e == U_BUFFER_OVERFLOW_ERROR) {
      units.resize(units.size() * 2);
      continue;
    }
    break;
  }
  units.resize(used);
  return units;
}

std::string encode(UConverter* cnv, std::u16string_view units, qxtext::Unmappable how) {
  UErrorCode e = U_ZERO_ERROR;
  if (how == qxtext::Unmappable::NumericReference) {
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC, nullptr, nullptr, &e);
  } else {
    static const UChar kQuestion = u'?';
    ucnv_setSubstString(cnv, &kQuestion, 1, &e);
    e = U_ZERO_ERROR;
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &e);
  }
  std::string out(units.size() * 2 + 16, '\0');
  const UChar* s = reinterpret_cast<const UChar*>(units.data());
  const UChar* const end = s + units.size();
  size_t used = 0;
  for (;;) {
    char* t = out.data() + used;
    e = U_ZERO_ERROR;
    ucnv_fromUnicode(cnv, &t, out.data() + out.size(), &s, end, nullptr, TRUE, &e);
    used = (size_t)(t - out.data());
    if (e == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  out.resize(used);
  return out;
}

/* ISO-8859-16 (Romanian and its neighbours), bytes 0xA0-0xFF: the ICU data
 * at hand may lack its table, so it is read and written from here then. */
constexpr const char* kIso885916 = "iso-8859_16-2001";
constexpr char16_t kIso885916High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD,
    0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB,
    0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9,
    0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107,
    0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

std::u16string decodeIso885916(std::string_view bytes) {
  std::u16string units(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = (unsigned char)bytes[i];
    units[i] = c < 0xA0 ? (char16_t)c : kIso885916High[c - 0xA0];
  }
  return units;
}

std::string encodeIso885916(std::u16string_view units, qxtext::Unmappable how) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size();) {
    UChar32 c;
    U16_NEXT(units.data(), i, units.size(), c);
    int byte = c < 0xA0 ? c : -1;
    for (int k = 0; k < 96 && byte < 0; ++k)
      if (kIso885916High[k] == c) byte = 0xA0 + k;
    if (byte >= 0)
      out += (char)byte;
    else if (how == qxtext::Unmappable::NumericReference)
      out += "&#" + std::to_string(c) + ";";
    else
      out += '?';
  }
  return out;
}

/* The text of bytes in the set, as UTF-16; false when nothing reads it. */
bool decodeSet(const std::string& canonical, std::string_view bytes, std::u16string* units,
               size_t* replaced = nullptr) {
  Converter cnv(canonical);
  if (cnv.get() != nullptr) {
    *units = decode(cnv.get(), bytes, replaced);
    return true;
  }
  if (canonical != kIso885916) return false;
  *units = decodeIso885916(bytes);
  return true;
}

bool encodeSet(const std::string& canonical, std::u16string_view units, qxtext::Unmappable how, std::string* out) {
  Converter cnv(canonical);
  if (cnv.get() != nullptr) {
    *out = encode(cnv.get(), units, how);
    return true;
  }
  if (canonical != kIso885916) return false;
  *out = encodeIso885916(units, how);
  return true;
}

std::string utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 3);
  for (size_t i = 0; i < units.size();) {
    UChar32 c;
    U16_NEXT(units.data(), i, units.size(), c);
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(buf, (size_t)n);
  }
  return out;
}

}  // namespace

namespace qxtext {

std::string LmbcsToUtf8(std::string_view lmbcs) {
  const NLS_PINFO info = utf8Info();
  if (info == NULLHANDLE) return std::string(lmbcs);
  return translatePieces(lmbcs, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, info, lmbcsPiece);
}

std::string Utf8ToLmbcs(std::string_view utf8) {
  const NLS_PINFO info = utf8Info();
  if (info == NULLHANDLE) return std::string(utf8);
  return translatePieces(utf8, NLS_TARGETISLMBCS, info, utf8Piece);
}

std::u16string LmbcsToUtf16(std::string_view lmbcs) {
  const std::string bytes = translatePieces(lmbcs, NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE, NULLHANDLE, lmbcsPiece);
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = (char16_t)((unsigned char)bytes[2 * i] | ((unsigned char)bytes[2 * i + 1] << 8));
  return units;
}

std::string Utf16ToLmbcs(std::u16string_view text) {
  // The platform reads UTF-16 as little-endian bytes.
  std::string bytes(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = (char)(text[i] & 0xFF);
    bytes[2 * i + 1] = (char)(text[i] >> 8);
  }
  return translatePieces(bytes, NLS_SOURCEISUNICODE | NLS_TARGETISLMBCS, NULLHANDLE,
                         [](const char* piece, size_t, size_t limit) {
                           size_t n = limit & ~size_t{1};
                           // Never part a surrogate pair.
                           const char16_t last = (char16_t)((unsigned char)piece[n - 2] | ((unsigned char)piece[n - 1] << 8));
                           if (U16_IS_LEAD(last)) n -= 2;
                           return n;
                         });
}

std::string ToLmbcs(std::string_view bytes, const Charset& set) {
  if (!set.convertible() || set.lmbcs()) return std::string(bytes);
  if (set.utf8()) return Utf8ToLmbcs(bytes);
  std::u16string units;
  if (!decodeSet(set.canonical, bytes, &units)) return std::string(bytes);
  return Utf16ToLmbcs(units);
}

std::string FromLmbcs(std::string_view lmbcs, const Charset& set, Unmappable how) {
  if (!set.convertible() || set.lmbcs()) return std::string(lmbcs);
  if (set.utf8()) return LmbcsToUtf8(lmbcs);
  std::string out;
  if (!encodeSet(set.canonical, LmbcsToUtf16(lmbcs), how, &out)) return std::string(lmbcs);
  return out;
}

std::string ToUtf8(std::string_view bytes, const Charset& set) {
  size_t replaced = 0;
  return ToUtf8(bytes, set, &replaced);
}

std::string ToUtf8(std::string_view bytes, const Charset& set, size_t* replaced) {
  *replaced = 0;
  if (set.utf8())
    return IsUtf8(bytes) ? std::string(bytes) : utf16ToUtf8(decode(Converter("UTF-8").get(), bytes, replaced));
  if (set.lmbcs()) return LmbcsToUtf8(bytes);
  if (!set.convertible()) return std::string(bytes);
  std::u16string units;
  if (!decodeSet(set.canonical, bytes, &units, replaced)) return std::string(bytes);
  return utf16ToUtf8(units);
}

bool IsUtf8(std::string_view bytes) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = (int32_t)bytes.size();
  int32_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string FileTextToLmbcs(std::string_view bytes, std::string* setName) {
  const auto starts = [&](const char* mark, size_t n) { return bytes.size() >= n && memcmp(bytes.data(), mark, n) == 0; };
  std::string name = "UTF-8";
  std::string text;
  if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2)) {
    name = starts("\xFF\xFE", 2) ? "UTF-16LE" : "UTF-16BE";
    text = ToLmbcs(bytes.substr(2), FindCharset(name));
  } else {
    if (starts("\xEF\xBB\xBF", 3)) bytes.remove_prefix(3);
    if (!IsUtf8(bytes)) name = "windows-1252";
    text = ToLmbcs(bytes, FindCharset(name));
  }
  if (setName != nullptr) *setName = name;
  return text;
}

std::string SettingToLmbcs(std::string_view bytes, size_t room) {
  if (!IsUtf8(bytes) && bytes.size() >= room) {
    // The last lead byte and the trail bytes after it, when they are fewer
    // than the lead calls for: the reader's room ended inside a character.
    size_t lead = bytes.size();
    while (lead > 0 && bytes.size() - lead < 4 && ((unsigned char)bytes[lead - 1] & 0xC0) == 0x80) --lead;
    if (lead > 0) {
      const unsigned char c = (unsigned char)bytes[lead - 1];
      const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      const std::string_view whole = bytes.substr(0, lead - 1);
      if (need > bytes.size() - lead + 1 && IsUtf8(whole)) return ToLmbcs(whole, FindCharset("UTF-8"));
    }
  }
  return ToLmbcs(bytes, FindCharset(IsUtf8(bytes) ? "UTF-8" : "windows-1252"));
}

}  // namespace qxtext
