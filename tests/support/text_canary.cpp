#include "support/text_canary.h"

#include "platform/global.h"
#include "platform/nls.h"

namespace qxtest {

namespace {

NLS_PINFO utf8Info() {
  static const NLS_PINFO info = [] {
    NLS_PINFO loaded = NULLHANDLE;
    return NLS_load_charset(NLS_CS_UTF8, &loaded) == NLS_SUCCESS ? loaded : NULLHANDLE;
  }();
  return info;
}

std::string translate(const std::string& in, WORD flags, NLS_PINFO info) {
  if (in.empty()) return {};
  std::string out(in.size() * 4 + 16, '\0');
  WORD room = (WORD)out.size();
  NLS_translate(reinterpret_cast<const BYTE*>(in.data()), (WORD)in.size(), reinterpret_cast<BYTE*>(out.data()), &room,
                flags | NLS_NONULLTERMINATE, info);
  out.resize(room);
  return out;
}

std::string utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += (char)c;
  } else if (c < 0x800) {
    s += (char)(0xC0 | (c >> 6));
    s += (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += (char)(0xE0 | (c >> 12));
    s += (char)(0x80 | ((c >> 6) & 0x3F));
    s += (char)(0x80 | (c & 0x3F));
  } else {
    s += (char)(0xF0 | (c >> 18));
    s += (char)(0x80 | ((c >> 12) & 0x3F));
    s += (char)(0x80 | ((c >> 6) & 0x3F));
    s += (char)(0x80 | (c & 0x3F));
  }
  return s;
}

/* Bytes of the UTF-8 character at at. */
size_t utf8Length(const std::string& s, size_t at) {
  const unsigned char c = (unsigned char)s[at];
  size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return at + n <= s.size() ? n : s.size() - at;
}

}  // namespace

std::string PlatformLmbcs(const std::string& utf8) { return translate(utf8, NLS_TARGETISLMBCS, utf8Info()); }

std::string PlatformUtf8(const std::string& lmbcs) {
  return translate(lmbcs, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, utf8Info());
}

const std::vector<unsigned char>& CanaryTrailBytes() {
  static const std::vector<unsigned char> bytes = {'{', '}', '\\', '<', '"', 0};
  return bytes;
}

/* The canary before its trail-byte characters. */
const std::string& canaryBase() {
  static const std::string text =
      // Accented Latin, the euro sign, curly quotes.
      "Gr\xC3\xBC\xC3\x9F" "e S\xC3\xB8ren caf\xC3\xA9 \xC5\x81\xC3\xB3" "d\xC5\xBA \xE2\x82\xAC" "5 "
      "\xE2\x80\x9CZitat\xE2\x80\x9D \xE2\x80\x98" "eins\xE2\x80\x99 "
      // Greek, Cyrillic, Hebrew.
      "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80 "
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "
      // CJK, and a character outside the BMP.
      "\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4 \xF0\x9F\x98\x80 ";
  return text;
}

/* The character whose stored form behind a UCS-2 group byte has a zero
 * low byte: the platform's own translation never writes one, but reads
 * one, and stored text from elsewhere holds them. */
TrailCharacter zeroTrail() {
  TrailCharacter t;
  for (unsigned high = 0x4E; high <= 0x9F && t.code == 0; ++high) {
    const std::string stored = {'\x14', (char)high, '\0'};
    const std::string back = PlatformUtf8(stored);
    if (back != utf8Of((char32_t)(high << 8))) continue;
    t.code = (char32_t)(high << 8);
    t.utf8 = back;
    t.lmbcs = stored;
  }
  return t;
}

const std::vector<TrailCharacter>& CanaryTrailCharacters() {
  // A character's stored bytes depend on the ones before it (the platform
  // keeps the group it is in while the next character has a form there),
  // so each is sought where it stands: after the canary so far. A form in
  // a national double-byte group is preferred to a UCS-2 one.
  static const std::vector<TrailCharacter> found = [] {
    std::vector<TrailCharacter> all;
    std::string before = canaryBase();
    for (unsigned char trail : CanaryTrailBytes()) {
      TrailCharacter t;
      if (trail == 0) {
        t = zeroTrail();
        t.trail = 0;
        all.push_back(t);
        continue;
      }
      t.trail = trail;
      const std::string storedBefore = PlatformLmbcs(before);
      for (bool ucs2 : {false, true}) {
        // Kana and CJK first, then Hangul: letters every reader shows.
        for (const auto& [from, to] : {std::pair<char32_t, char32_t>{0x3041, 0x9FFF}, {0xAC00, 0xD7A3}}) {
          for (char32_t c = from; c <= to && t.code == 0; ++c) {
            const std::string u = utf8Of(c);
            const std::string stored = PlatformLmbcs(before + u);
            if (stored.compare(0, storedBefore.size(), storedBefore) != 0) continue;
            const std::string l = stored.substr(storedBefore.size());
            if (l.size() < 2 || (unsigned char)l[0] < 0x01 || (unsigned char)l[0] > 0x1F) continue;
            if (((unsigned char)l[0] == 0x14) != ucs2) continue;
            if (l.find((char)trail, 1) == std::string::npos) continue;
            if (PlatformUtf8(stored) != before + u) continue;  // kept whole by the platform
            t.code = c;
            t.utf8 = u;
            t.lmbcs = l;
          }
        }
        if (t.code != 0) break;
      }
      before += t.utf8;
      all.push_back(t);
    }
    return all;
  }();
  return found;
}

std::string CanaryLmbcs(const std::string& utf8) {
  // The platform writes no zero byte: the character that has one is put in
  // in its stored form.
  const TrailCharacter& zero = CanaryTrailCharacters().back();
  if (zero.code == 0) return PlatformLmbcs(utf8);
  std::string out;
  size_t from = 0;
  for (size_t at = utf8.find(zero.utf8); at != std::string::npos; at = utf8.find(zero.utf8, from)) {
    out += PlatformLmbcs(utf8.substr(from, at - from)) + zero.lmbcs;
    from = at + zero.utf8.size();
  }
  return out + PlatformLmbcs(utf8.substr(from));
}

const std::string& CanaryUtf8() {
  static const std::string text = [] {
    std::string s = canaryBase();
    for (const TrailCharacter& t : CanaryTrailCharacters()) s += t.utf8;
    s += " end";
    return s;
  }();
  return text;
}

std::string CanaryTag(int field) { return "\xC2\xAB" "F" + std::to_string(field) + "\xC2\xBB"; }

std::string TaggedCanary(int field) { return CanaryTag(field) + CanaryUtf8(); }

std::string LmbcsTrailBytes(const std::string& lmbcs) {
  std::string trails;
  const NLS_PINFO info = OSGetLMBCSCLS();
  for (size_t at = 0; at < lmbcs.size();) {
    const unsigned char c = (unsigned char)lmbcs[at];
    WORD n = 1;
    if (c >= 0x01 && c <= 0x1F) {
      if (NLS_string_bytes(reinterpret_cast<const BYTE*>(lmbcs.data() + at), 1, &n, info) != NLS_SUCCESS || n == 0) n = 1;
      for (size_t k = 1; k < n && at + k < lmbcs.size(); ++k)
        if (trails.find(lmbcs[at + k]) == std::string::npos) trails += lmbcs[at + k];
    }
    at += n;
  }
  return trails;
}

std::string Utf8PrefixWithinLmbcsBytes(const std::string& utf8, size_t room) {
  // Stored bytes depend on the characters before (a group stays selected),
  // so each prefix is measured as the platform stores it.
  size_t best = 0;
  for (size_t at = 0; at < utf8.size();) {
    const size_t next = at + utf8Length(utf8, at);
    if (CanaryLmbcs(utf8.substr(0, next)).size() > room) break;
    best = at = next;
  }
  return utf8.substr(0, best);
}

std::string Utf8PrefixChars(const std::string& utf8, size_t n) {
  size_t at = 0;
  for (size_t k = 0; k < n && at < utf8.size(); ++k) at += utf8Length(utf8, at);
  return utf8.substr(0, at);
}

}  // namespace qxtest
