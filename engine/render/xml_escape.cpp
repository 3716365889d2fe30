/*
 * Escaping LMBCS text into markup: the renderer's escaping (with the
 * evaluated result of a compiled formula), its variant at the write
 * position, and the session-level variant that the mail header and the
 * collection exporters use. Also the character helpers the text runs share.
 */
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "engine/render/xml_chars.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "html/cleaner/markweave.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/formula.h"
#include "platform/nls.h"
#include "platform/nsfitem.h"
#include "platform/osmem.h"
#include "platform/timedate.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getF64;
using qxbytes::getU16;
using qxbytes::getU32;

BYTE XMLSymbolFontCode(const BYTE* p, WORD n) {
  if (p == nullptr || n == 0) return 0;
  if (n == 1 && p[0] < 0x80) return p[0];
  BYTE unit[8];
  WORD size = sizeof unit;
  if (NLS_translate(p, n, unit, &size, NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE | NLS_NONULLTERMINATE, 0) !=
          NLS_SUCCESS ||
      size != 2)
    return 0;
  const unsigned u = unit[0] | (unsigned)unit[1] << 8;
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return (BYTE)u;
  // The Windows-1252 codes 0x80 to 0x9F.
  static const unsigned short kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                           0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  for (unsigned i = 0; i < 32; ++i)
    if (kHigh[i] != 0 && kHigh[i] == u) return (BYTE)(0x80 + i);
  return 0;
}

namespace {

bool within(const char* p, const char* start, size_t size) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const uintptr_t b = reinterpret_cast<uintptr_t>(start);
  return start != nullptr && a >= b && a < b + size;
}

/* Appends whole pieces to a NUL-terminated text and never past its area. */
struct appender {
  char* tail;   /* the text's NUL */
  char* limit;  /* one past the area's last byte */

  bool fits(size_t n) const { return (size_t)(limit - tail) > n; }
  bool put(const char* s, size_t n) {
    if (!fits(n)) return false;
    memcpy(tail, s, n);
    tail += n;
    *tail = '\0';
    return true;
  }
  bool put(const char* s) { return put(s, strlen(s)); }
};

/* The symbol-font bytes that have HTML names of their own. */
const char* symbolSpecial(BYTE b, bool extendedOff) {
  switch (b) {
    case 0x9C: return "&pound;";
    case 0xBE: return "&yen;";
    case 0xBD: return "&cent;";
    case 0xB8: return "&copy;";
    case 0xA9: return extendedOff ? nullptr : "&reg;";
    case 0xA8: return "&iquest;";
    case 0xAD: return "&iexcl;";
    default: return nullptr;
  }
}

/* "&#code;" at out (room for XML_CHAR_REF_ROOM bytes): its length. Written
 * by hand, as it is once for each character of a text beyond Latin. */
int decimalReference(char* out, unsigned code) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + code % 10);
    code /= 10;
  } while (code != 0);
  int w = 0;
  out[w++] = '&';
  out[w++] = '#';
  while (n > 0) out[w++] = digits[--n];
  out[w++] = ';';
  out[w] = '\0';
  return w;
}

}  // namespace

/* ---- character helpers ---- */

namespace {

/* A small table of answers a thread already had, each kept in the slot its
 * key picks (a newer key takes the slot over). Keys are never 0. */
template <typename Value, size_t Slots>
struct recentAnswers {
  uint64_t keys[Slots] = {};
  Value values[Slots];
  static size_t slot(uint64_t key) { return (size_t)((key * 0x9E3779B97F4A7C15ull) >> 40) % Slots; }
  const Value* find(uint64_t key) const {
    const size_t s = slot(key);
    return keys[s] == key ? &values[s] : nullptr;
  }
  void keep(uint64_t key, const Value& value) {
    const size_t s = slot(key);
    keys[s] = key;
    values[s] = value;
  }
};

/* A thread's own table of a kind, made on its first use. Kept off the
 * thread's static storage: the host process starts threads with small
 * stacks, which must hold that storage too. NULL when memory ran out (the
 * answer is then worked out afresh). */
template <typename Table>
Table* threadTable() {
  thread_local std::unique_ptr<Table> table;
  if (table == nullptr) table.reset(new (std::nothrow) Table());
  return table.get();
}

}  // namespace

WORD XMLCharLength(NLS_PINFO lmbcs, const BYTE* p, DWORD remaining) {
  if (remaining == 0) return 0;
  WORD n = 1;
  if (*p >= 0x20 && *p < 0x80) return 1;
  // The length of a character follows from its first bytes in its set: a
  // thread asks the platform once for each different start, not for each
  // character of a text beyond Latin. Four bytes and the set make the key,
  // so only a character whose four bytes are all there is kept.
  uint64_t key = 0;
  if (remaining >= 4) {
    key = ((uint64_t)lmbcs << 32) | ((uint64_t)p[0] | (uint64_t)p[1] << 8 | (uint64_t)p[2] << 16 |
                                     (uint64_t)p[3] << 24);
  }
  recentAnswers<WORD, 1024>* known = key != 0 ? threadTable<recentAnswers<WORD, 1024>>() : nullptr;
  if (known != nullptr) {
    if (const WORD* found = known->find(key)) return *found;
  }
  if (NLS_string_bytes(p, 1, &n, lmbcs) != NLS_SUCCESS || n == 0) n = 1;
  if (n > remaining) n = (WORD)remaining;
  if (known != nullptr && n < 4) known->keep(key, n);
  return n;
}

bool XMLCharCutShort(NLS_PINFO lmbcs, const BYTE* p, DWORD remaining) {
  if (remaining != 1 || p[0] == 0 || p[0] >= 0x20) return false;
  const BYTE probe[4] = {p[0], 'A', 'A', 'A'};
  return XMLCharLength(lmbcs, probe, sizeof probe) > 1;
}

bool XMLCharCutShort(xmlproperties_info* r, const BYTE* p, DWORD remaining) {
  LSXLsiSession* s = r != nullptr ? r->session : nullptr;
  return XMLCharCutShort(s != nullptr && s->internal != nullptr ? s->internal->lmbcs : OSGetLMBCSCLS(), p, remaining);
}

WORD XMLSurrogateUnit(const BYTE* p, WORD n) {
  if (n != 3 || p[0] != 0x14) return 0;
  // A zero low byte is written 0xF6 followed by the high byte.
  const WORD unit = p[1] == 0xF6 ? (WORD)(p[2] << 8) : (WORD)((p[1] << 8) | p[2]);
  return unit >= 0xD800 && unit <= 0xDFFF ? unit : 0;
}

void XMLCharsets::release() {
  if (set32_ != 0) NLS_unload_charset(set32_);
  if (set160_ != 0) NLS_unload_charset(set160_);
  set32_ = set160_ = 0;
}

namespace {

/* A translated character as the platform gave it. */
struct translatedCharacter {
  NLS_STATUS status;
  BYTE length;
  BYTE bytes[8];
};

}  // namespace

NLS_STATUS XMLCharsets::Translate(WORD csid, const BYTE* p, WORD n, BYTE* out, WORD* outLength) {
  // A character's translation depends on its bytes and the target set only:
  // each thread keeps what it translated, so that a text beyond Latin pays
  // the converter once per different character, not once per character.
  if (n == 0 || n > 3 || *outLength < 8) return translateCharacter(csid, p, n, out, outLength);
  uint64_t key = ((uint64_t)csid << 32) | ((uint64_t)n << 24);
  for (WORD i = 0; i < n; ++i) key |= (uint64_t)p[i] << (8 * i);
  recentAnswers<translatedCharacter, 4096>* known = threadTable<recentAnswers<translatedCharacter, 4096>>();
  if (known == nullptr) return translateCharacter(csid, p, n, out, outLength);
  const translatedCharacter* found = known->find(key);
  translatedCharacter t{};
  if (found == nullptr) {
    WORD length = sizeof t.bytes;
    t.status = translateCharacter(csid, p, n, t.bytes, &length);
    t.length = (BYTE)(length > sizeof t.bytes ? sizeof t.bytes : length);
    known->keep(key, t);
    found = &t;
  }
  memcpy(out, found->bytes, found->length);
  *outLength = found->length;
  return found->status;
}

NLS_STATUS XMLCharsets::translateCharacter(WORD csid, const BYTE* p, WORD n, BYTE* out, WORD* outLength) {
  NLS_PINFO* info = csid == NLS_CS_UNICODE ? &set160_ : &set32_;
  bool* tried = csid == NLS_CS_UNICODE ? &tried160_ : &tried32_;
  if (!*tried) {
    *tried = true;
    if (NLS_load_charset(csid, info) != NLS_SUCCESS) *info = 0;
  }
  if (*info == 0) return NLS_CHARSETNOTFOUND;
  return NLS_translate(p, n, out, outLength, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, *info);
}

WORD XMLCharacterReference(XMLCharsets& sets, const BYTE* p, WORD n, const BYTE* next, WORD nextLength,
                           const xmlcharref_style& style, char* out, size_t* outLength) {
  int written = 0;
  WORD consumed = n;
  const WORD unit = XMLSurrogateUnit(p, n);
  if (unit != 0) {
    // The platform's LMBCS writes a character past the first plane as two
    // UCS-2 halves; they make one reference together.
    const WORD low = next != nullptr ? XMLSurrogateUnit(next, nextLength) : 0;
    if (unit < 0xDC00 && low >= 0xDC00) {
      const uint32_t code = 0x10000u + ((uint32_t)(unit - 0xD800) << 10) + (uint32_t)(low - 0xDC00);
      written = snprintf(out, XML_CHAR_REF_ROOM, "&#%u;", code);
      consumed = (WORD)(n + nextLength);
    } else {
      written = snprintf(out, XML_CHAR_REF_ROOM, "&#65533;");
    }
    *outLength = (size_t)written;
    return consumed;
  }
  // The code a character's reference carries follows from its bytes: a
  // thread keeps the codes it wrote, so that a character met again costs
  // one look-up rather than two translations.
  uint64_t key = 0;
  if (n <= 3) {
    key = (uint64_t)n << 24;
    for (WORD i = 0; i < n; ++i) key |= (uint64_t)p[i] << (8 * i);
  }
  recentAnswers<unsigned, 4096>* codes = key != 0 ? threadTable<recentAnswers<unsigned, 4096>>() : nullptr;
  if (codes != nullptr) {
    if (const unsigned* code = codes->find(key)) {
      *outLength = (size_t)decimalReference(out, *code);
      return consumed;
    }
  }
  BYTE t[8];
  WORD tl = sizeof t;
  if (sets.Translate(NLS_CS_ISO8859_1, p, n, t, &tl) == NLS_SUCCESS && tl == 1) {
    if (t[0] == '?') {
      BYTE u[8];
      WORD ul = sizeof u;
      if (sets.Translate(NLS_CS_UNICODE, p, n, u, &ul) == NLS_SUCCESS && ul == 2) {
        written = decimalReference(out, (unsigned)(u[1] * 256 + u[0]));
        if (codes != nullptr) codes->keep(key, (unsigned)(u[1] * 256 + u[0]));
      } else {
        memcpy(out, p, n);
        written = n;
        out[written] = '\0';
      }
    } else if (t[0] == 0xA0 && style.nbsp != nullptr) {
      written = snprintf(out, XML_CHAR_REF_ROOM, "%s", style.nbsp);
    } else {
      written = decimalReference(out, (unsigned)t[0]);
      // A non-breaking space is written as the run asks: never kept.
      if (codes != nullptr && t[0] != 0xA0) codes->keep(key, (unsigned)t[0]);
    }
  } else if (n == 3 && p[0] == 0x14 && p[1] == 0x20 && p[2] == 0xAC) {
    written = snprintf(out, XML_CHAR_REF_ROOM, "&euro;");
  } else if (n == 2 && p[0] == 0x01 && p[1] == 0x76) {
    // Without the extended names the sign is its numeric reference: its
    // platform bytes are no character of any output set.
    written = snprintf(out, XML_CHAR_REF_ROOM, style.trade_numeric ? "&#8482;" : "&trade;");
  } else {
    // What the character is cannot be told: the replacement character.
    written = snprintf(out, XML_CHAR_REF_ROOM, "&#65533;");
  }
  *outLength = (size_t)written;
  return consumed;
}

namespace {

/* A character of a text run and what it is written as: 32 bytes, two to
 * a cache line. */
struct alignas(32) runCharacter {
  uint64_t key;  /* runKey() of its bytes; 0: empty */
  BYTE length;   /* its bytes */
  BYTE size;     /* bytes of text */
  char text[22];
};

constexpr size_t kRunSlots = 4096;
struct runCharacters {
  runCharacter slots[kRunSlots];
};

/* A character's key: the set it was read with, its first three bytes and
 * the two style bits, with a bit that no empty slot has. */
__attribute__((always_inline)) inline uint64_t runKey(NLS_PINFO lmbcs, uint32_t bytes, uint32_t style) {
  return (uint64_t)lmbcs << 32 | 1u << 31 | style << 24 | bytes;
}

__attribute__((always_inline)) inline runCharacter& runSlot(runCharacters* known, uint64_t key) {
  return known->slots[(size_t)((key * 0x9E3779B97F4A7C15ull) >> 52) % kRunSlots];
}

/* The entry for the character at p (remaining bytes left, at least
 * three) whose key was not in the table, made; NULL for a character that
 * takes the general way. Out of line: a text asks it once per different
 * character. */
__attribute__((noinline)) const runCharacter* keepRunCharacter(runCharacters* known, uint64_t key,
                                                               NLS_PINFO lmbcs, XMLCharsets& sets, const BYTE* p,
                                                               DWORD remaining, bool xmlEntities, bool tradeRaw) {
  const WORD n = XMLCharLength(lmbcs, p, remaining);
  if (n > 3 || (n == 1 && p[0] < 0x80) || XMLSurrogateUnit(p, n) != 0) return nullptr;
  char unit[XML_CHAR_REF_ROOM + 8];
  size_t ul = 0;
  const char* name = xmlEntities ? nullptr : lookupExtended(lmbcs, reinterpret_cast<const char*>(p), n);
  if (name != nullptr) {
    snprintf(unit, sizeof unit, "&%s;", name);
    ul = strlen(unit);
  } else {
    const xmlcharref_style style{nullptr, tradeRaw};
    XMLCharacterReference(sets, p, n, nullptr, 0, style, unit, &ul);
  }
  runCharacter& e = runSlot(known, key);
  if (ul > sizeof e.text) {
    // Too long to keep: written the general way.
    return nullptr;
  }
  e.key = key;
  e.length = (BYTE)n;
  e.size = (BYTE)ul;
  memcpy(e.text, unit, ul);
  return &e;
}

/* Copies the size bytes of text to out: a reference is mostly 6 to 9
 * bytes, which two overlapping word moves write without a call. */
__attribute__((always_inline)) inline void copyReference(char* out, const char* text, size_t size) {
  if (size >= 8 && size <= 16) {
    uint64_t head, tail;
    memcpy(&head, text, 8);
    memcpy(&tail, text + size - 8, 8);
    memcpy(out, &head, 8);
    memcpy(out + size - 8, &tail, 8);
  } else if (size >= 4 && size < 8) {
    uint32_t head, tail;
    memcpy(&head, text, 4);
    memcpy(&tail, text + size - 4, 4);
    memcpy(out, &head, 4);
    memcpy(out + size - 4, &tail, 4);
  } else {
    memcpy(out, text, size);
  }
}

}  // namespace

DWORD XMLRunCharacters(NLS_PINFO lmbcs, XMLCharsets& sets, const BYTE* s, DWORD n, bool xmlEntities,
                       bool tradeRaw, char* out, const char* end, const char* stopAfter, char** written,
                       DWORD* count) {
  *written = out;
  *count = 0;
  if (n < 3 || (s[0] >= 0x20 && s[0] < 0x80)) return 0;
  runCharacters* known = threadTable<runCharacters>();
  if (known == nullptr) return 0;
  // A character's length follows from its own bytes, at most three, and
  // what it becomes from them and the style: a text beyond Latin asks one
  // table once per character instead of the platform's measure, the entity
  // names and the translations each time.
  const uint32_t style = (xmlEntities ? 1u : 0u) | (tradeRaw ? 2u : 0u);
  // The characters of a text mostly share one length. The step to the
  // next one is taken by a branch on the length, not by adding the length
  // read from the table: the next character's bytes are then read without
  // waiting for that read. The values are hidden from the compiler, which
  // would otherwise fold the branches into the addition.
  DWORD two = 2, three = 3;
  __asm__("" : "+r"(two), "+r"(three));
  // Past watch only with a stop point (the room check keeps p below end).
  const char* const watch = stopAfter != nullptr ? stopAfter : end;
  char* p = out;
  DWORD used = 0, characters = 0;
  while (used < n) {
    const BYTE* c = s + used;
    const DWORD remaining = n - used;
    if (remaining < 3 || (c[0] >= 0x20 && c[0] < 0x80)) break;
    uint32_t bytes;
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && remaining >= 4) {
      memcpy(&bytes, c, 4);  // one load; the fourth byte is dropped
      bytes &= 0xFFFFFFu;
    } else {
      bytes = (uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16;
    }
    const uint64_t key = runKey(lmbcs, bytes, style);
    const runCharacter* e = &runSlot(known, key);
    if (__builtin_expect(e->key != key, 0)) {
      e = keepRunCharacter(known, key, lmbcs, sets, c, remaining, xmlEntities, tradeRaw);
      if (e == nullptr) break;
    }
    if ((size_t)(end - p) <= e->size) break;
    copyReference(p, e->text, e->size);
    p += e->size;
    ++characters;
    const DWORD length = e->length;
    if (__builtin_expect(length == 3, 1)) {
      used += three;
    } else if (length == 2) {
      used += two;
    } else {
      used += length;
    }
    if (p > watch) break;
  }
  if (p != out) *p = '\0';
  *written = p;
  *count = characters;
  return used;
}

char* XMLAreaEnd(xmlproperties_info* r, LSXLsiSession* s, const char* p) {
  if (r != nullptr) {
    if (within(p, r->buffer, r->capacity)) return r->buffer + r->capacity;
    if (within(p, r->side_buffer1, sizeof r->side_buffer1)) return r->side_buffer1 + sizeof r->side_buffer1;
    if (within(p, r->side_buffer2, sizeof r->side_buffer2)) return r->side_buffer2 + sizeof r->side_buffer2;
  }
  if (s != nullptr) {
    char* const texts[] = {s->scratch_text, s->error_text, s->message1, s->message2, s->message3};
    const size_t sizes[] = {sizeof s->scratch_text, sizeof s->error_text, sizeof s->message1, sizeof s->message2,
                            sizeof s->message3};
    for (int i = 0; i < 5; ++i)
      if (within(p, texts[i], sizes[i])) return texts[i] + sizes[i];
  }
  return nullptr;
}

/* ---- formula results ---- */

STATUS EvaluateXMLFormula(xmlproperties_info* r, const char* formula, WORD length, NOTEHANDLE note,
                          WORD* textLength) {
  if (textLength != nullptr) *textLength = 0;
  if (r == nullptr || r->session == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* s = r->session;
  char* scratch = s->scratch_text;
  const WORD room = (WORD)(sizeof s->scratch_text - 1);
  s->scratch_text_length = 0;
  if (length == 0 || formula == nullptr) {
    scratch[0] = '\0';
    return NOERROR;
  }
  WORD n = length > room ? room : length;
  memmove(scratch, formula, n);
  scratch[n] = '\0';
  if (r->formula_true & XML_FORMULA_GATE) {
    const char* name = r->item != nullptr ? r->item->item_name : nullptr;
    n = ReviseCompiledFormula(name, r->formula_true, 0, scratch, n);
  }
  HCOMPUTE compute = 0;
  DHANDLE result = NULLHANDLE;
  WORD resultLength = 0;
  STATUS st = NSFComputeStart(0, scratch, &compute);
  if (st == NOERROR) {
    st = NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr);
    NSFComputeStop(compute);
  }
  memset(scratch, 0, n < room ? n + 1u : sizeof s->scratch_text);
  if (st != NOERROR || result == NULLHANDLE) {
    if (result != NULLHANDLE) OSMemFree(result);
    s->scratch_text_length = 0;
    return st != NOERROR ? st : ERR_BAD_ARGUMENT;
  }
  const BYTE* value = static_cast<const BYTE*>(OSLockObject(result));
  DWORD out = 0;
  if (value != nullptr && resultLength >= 2) {
    const WORD type = getU16(value, 0);
    const BYTE* v = value + 2;
    const DWORD vl = resultLength - 2u;
    auto append = [&](const char* text, size_t len) {
      if (out + len > room) len = room - out;  // cut to fit with the NUL
      memcpy(scratch + out, text, len);
      out += (DWORD)len;
      scratch[out] = '\0';
    };
    char piece[200];
    WORD pieceLength = 0;
    switch (type) {
      case TYPE_TEXT: append(reinterpret_cast<const char*>(v), vl); break;
      case TYPE_TEXT_LIST: {
        const WORD joined = ExtractTextList(v, scratch, ";", (WORD)(room + 1));
        out = joined > room ? 0 : joined;  // a failing entry gives a status, not a length
        scratch[out] = '\0';
        break;
      }
      case TYPE_NUMBER:
        if (vl >= 8) append(piece, (size_t)snprintf(piece, sizeof piece, "%g", getF64(v, 0)));
        break;
      case TYPE_NUMBER_RANGE:
        if (vl >= 12 && getU16(v, 0) > 0) append(piece, (size_t)snprintf(piece, sizeof piece, "%g", getF64(v, 4)));
        break;
      case TYPE_TIME:
        if (vl >= 8) {
          TIMEDATE td{{getU32(v, 0), getU32(v, 4)}};
          if (ConvertTIMEDATEToText(nullptr, nullptr, &td, piece, 81, &pieceLength) == NOERROR)
            append(piece, pieceLength);
        }
        break;
      case TYPE_TIME_RANGE:
        if (vl >= 4) {
          const WORD times = getU16(v, 0);
          const WORD pairs = getU16(v, 2);
          DWORD at = 4;
          bool first = true;
          for (DWORD i = 0; i < (DWORD)times + pairs && at < vl; ++i) {
            const bool pair = i >= times;
            const DWORD size = pair ? 16u : 8u;
            if (at + size > vl) break;
            pieceLength = 0;
            STATUS cs;
            if (pair) {
              TIMEDATE_PAIR tp{{{getU32(v, at), getU32(v, at + 4)}}, {{getU32(v, at + 8), getU32(v, at + 12)}}};
              cs = ConvertTIMEDATEPAIRToText(nullptr, nullptr, &tp, piece, 164, &pieceLength);
            } else {
              TIMEDATE td{{getU32(v, at), getU32(v, at + 4)}};
              cs = ConvertTIMEDATEToText(nullptr, nullptr, &td, piece, 81, &pieceLength);
            }
            at += size;
            if (cs != NOERROR) continue;
            if (!first) append(";", 1);
            append(piece, pieceLength);
            first = false;
          }
        }
        break;
      default: break;
    }
  }
  OSUnlockObject(result);
  OSMemFree(result);
  s->scratch_text_length = (WORD)out;
  if (textLength != nullptr) *textLength = (WORD)out;
  return NOERROR;
}

namespace {

/* Evaluates the compiled formula into the session's scratch text; returns
 * the text's length, 0 when it does not evaluate (nothing is rendered). */
WORD evaluateFormula(xmlproperties_info* r, const char* formula, WORD length) {
  WORD n = 0;
  STATUS st = EvaluateXMLFormula(r, formula, length, r->item != nullptr ? r->item->note : NULLHANDLE, &n);
  if (st != NOERROR) {
    AddInLogMessageText("%s: A computed text formula does not evaluate; it renders nothing", st,
                        ProductLabel(r->session));
    return 0;
  }
  return n;
}

}  // namespace

/* ---- the renderer's escaping ---- */

STATUS CopyTranslatedTextToBuffer(xmlproperties_info* r, const char* text, WORD length, stylemapping_info*,
                                  char* destination, int singleLine, int allSpaces, int formula, int raw,
                                  int streaming) {
  if (r == nullptr || r->session == nullptr || destination == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* s = r->session;
  if (text == nullptr) length = 0;
  if (formula) {
    length = evaluateFormula(r, text, length);
    text = s->scratch_text;
  }
  if (length == 0) return NOERROR;
  char* limit = XMLAreaEnd(r, s, destination);
  if (limit == nullptr) {
    AddInLogMessageText("%s: Escaped text has no known place to go; nothing is written", ERR_BAD_ARGUMENT,
                        ProductLabel(s));
    return ERR_BAD_ARGUMENT;
  }
  const bool inOutput = within(destination, r->buffer, r->capacity);
  const bool canFlush = inOutput && streaming && r->flush_size != 0;
  if (r->collection != nullptr && (r->encoder_bits & (XMLENC_CSV | XMLENC_JSON))) singleLine = 1;
  const bool xmlEntities = (r->flags_c & XMLC_XML_ENTITIES) != 0;
  const bool extendedOff = (r->flags_b & 0x400) != 0;
  const bool preserve = (r->flags_a & XMLA_PRESERVE_SPACES) != 0;
  const char* nbsp = r->nbsp != nullptr ? r->nbsp : "&nbsp;";
  const NLS_PINFO lmbcs = s->internal != nullptr ? s->internal->lmbcs : OSGetLMBCSCLS();
  const xmlcharref_style style{nbsp, extendedOff};
  XMLCharsets sets;

  appender out{destination + strnlen(destination, (size_t)(limit - destination)), limit};
  if (out.tail >= limit) return ERR_MEMORY;
  const BYTE* t = reinterpret_cast<const BYTE*>(text);
  char unit[XML_CHAR_REF_ROOM + 8];
  // Writes one whole escape; flushes to make room when the run may.
  auto emit = [&](const char* piece, size_t n) -> STATUS {
    if (out.put(piece, n)) return NOERROR;
    if (!canFlush) return ERR_MEMORY;
    STATUS st = FlushXMLPending(r);
    if (st != NOERROR) return st;
    out.tail = r->buffer + MeasureXMLText(r);
    return out.put(piece, n) ? NOERROR : ERR_MEMORY;
  };

  DWORD i = 0;
  STATUS st = NOERROR;
  while (i < length && st == NOERROR) {
    if (canFlush && i % 100 == 0 && MeasureXMLText(r) > XMLFlushPoint(r)) {
      st = FlushXMLPending(r);
      if (st != NOERROR) break;
      out.tail = r->buffer + MeasureXMLText(r);
    }
    const BYTE b = t[i];
    const WORD n = XMLCharLength(lmbcs, t + i, length - i);
    const bool symbol = r->symbol_kind != 0 && n == 1;
    // A symbol font shows the glyph of the character's code in the font.
    const BYTE code = r->symbol_kind != 0 ? XMLSymbolFontCode(t + i, n) : 0;
    const char* glyph = code != 0 ? lookupSymbolReplacement(code, r->symbol_kind, !xmlEntities) : nullptr;
    if (glyph != nullptr) {
      st = emit(glyph, strlen(glyph));
      i += n;
      continue;
    }
    if (n >= 2 || (b >= 0x80 && !symbol)) {
      const char* name = xmlEntities ? nullptr : lookupExtended(lmbcs, text + i, n);
      if (name != nullptr) {
        st = emit(unit, (size_t)snprintf(unit, sizeof unit, "&%s;", name));
        i += n;
        continue;
      }
      const DWORD after = i + n;
      const WORD nextLength = after < length ? XMLCharLength(lmbcs, t + after, length - after) : 0;
      size_t ul = 0;
      const WORD used = XMLCharacterReference(sets, t + i, n, nextLength ? t + after : nullptr, nextLength, style,
                                              unit, &ul);
      st = emit(unit, ul);
      i += used;
      continue;
    }
    if (!symbol && XMLCharCutShort(lmbcs, t + i, length - i)) {
      st = emit(XML_CUT_CHARACTER, sizeof XML_CUT_CHARACTER - 1);
      ++i;
      continue;
    }
    if (symbol) {
      if (xmlEntities && b >= 0x80) {
        st = emit(unit, (size_t)snprintf(unit, sizeof unit, "&#%u;", (unsigned)(code != 0 ? code : b)));
        ++i;
        continue;
      }
    }
    ++i;
    switch (b) {
      case 0x00:
        if (!singleLine) st = emit("&#10;", 5);
        continue;
      case '"': st = emit("&quot;", 6); continue;
      case '<': st = emit("&lt;", 4); continue;
      case '>': st = emit("&gt;", 4); continue;
      case '&': st = raw ? emit("&", 1) : emit("&amp;", 5); continue;
      case '\t':
        if (r->tab_width == 0) {
          st = emit(" ", 1);
        } else {
          for (WORD k = 0; k < r->tab_width && st == NOERROR; ++k) st = emit(nbsp, strlen(nbsp));
        }
        continue;
      case ' ':
        if (raw) {
          st = emit(" ", 1);
        } else if (allSpaces || (preserve && (i >= length || t[i] == ' '))) {
          st = emit(nbsp, strlen(nbsp));
          while (st == NOERROR && i < length && t[i] == ' ') {
            st = emit(nbsp, strlen(nbsp));
            ++i;
          }
        } else {
          st = emit(" ", 1);
        }
        continue;
      case '\r':
      case '\n':
        if (singleLine) continue;
        break;
      default: break;
    }
    if (symbol && b == 0xFF) {
      st = emit(nbsp, strlen(nbsp));
      continue;
    }
    if (symbol && symbolSpecial(b, extendedOff) != nullptr) {
      const char* special = symbolSpecial(b, extendedOff);
      st = emit(special, strlen(special));
      continue;
    }
    if (symbol && b == 0xA9) {
      // Without the extended names: the numeric reference, as the byte is
      // no character of the output set.
      st = emit("&#174;", 6);
      continue;
    }
    if (b >= 0x21 && b <= 0x7E) {
      st = emit(reinterpret_cast<const char*>(&b), 1);
      continue;
    }
    const char* name = lookupExtended(lmbcs, text + i - 1, 1);
    if (name != nullptr) {
      st = emit(unit, (size_t)snprintf(unit, sizeof unit, "&%s;", name));
      continue;
    }
    BYTE tr[8];
    WORD tl = sizeof tr;
    if (sets.Translate(NLS_CS_ISO8859_1, &b, 1, tr, &tl) != NLS_SUCCESS) {
      st = emit(reinterpret_cast<const char*>(&b), 1);
    } else if (tl == 0) {
      st = emit("?", 1);
    } else if (tr[0] == '?') {
      BYTE u[8];
      WORD ul = sizeof u;
      if (sets.Translate(NLS_CS_UNICODE, &b, 1, u, &ul) == NLS_SUCCESS && ul == 2) {
        st = emit(unit, (size_t)snprintf(unit, sizeof unit, "&#%u;", (unsigned)(u[1] * 256 + u[0])));
      } else {
        st = emit("?", 1);
      }
    } else {
      st = emit(unit, (size_t)snprintf(unit, sizeof unit, "&#%u;", (unsigned)tr[0]));
    }
  }
  return st;
}

xmlproperties_info* CopyTranslatedText(xmlproperties_info* r, const char* text, WORD length,
                                       stylemapping_info* mapping, int singleLine, int allSpaces, int formula) {
  if (r == nullptr || r->buffer == nullptr) return r;
  if (r->write_position == nullptr) r->write_position = r->buffer + MeasureXMLText(r);
  if (CopyTranslatedTextToBuffer(r, text, length, mapping, r->write_position, singleLine, allSpaces, formula, 0, 1) ==
      ERR_MEMORY)
    AddInLogMessageText("%s: The output buffer is full; a text was cut", ERR_MEMORY, ProductLabel(r->session));
  r->write_position = r->buffer + MeasureXMLText(r);
  return r;
}

/* ---- the session-level escaping ---- */

STATUS CopyTranslatedTextToBufferXML(LSXLsiSession* s, const char* text, WORD length, char* destination, DWORD room,
                                     int newline, int space, int, int) {
  if (destination == nullptr || room == 0) return ERR_BAD_ARGUMENT;
  appender out{destination + strnlen(destination, room), destination + room};
  if (out.tail >= out.limit) {
    destination[room - 1] = '\0';
    return ERR_MEMORY;
  }
  if (text == nullptr || length == 0) return NOERROR;
  const NLS_PINFO lmbcs = s != nullptr && s->internal != nullptr ? s->internal->lmbcs : OSGetLMBCSCLS();
  const xmlcharref_style style{nullptr, false};
  XMLCharsets sets;
  const BYTE* t = reinterpret_cast<const BYTE*>(text);
  char unit[XML_CHAR_REF_ROOM + 8];
  DWORD i = 0;
  bool ok = true;
  while (i < length && ok) {
    const BYTE b = t[i];
    const WORD n = XMLCharLength(lmbcs, t + i, length - i);
    if (n >= 2 || b >= 0x80) {
      const DWORD after = i + n;
      const WORD nextLength = after < length ? XMLCharLength(lmbcs, t + after, length - after) : 0;
      size_t ul = 0;
      i += XMLCharacterReference(sets, t + i, n, nextLength ? t + after : nullptr, nextLength, style, unit, &ul);
      ok = out.put(unit, ul);
      continue;
    }
    if (XMLCharCutShort(lmbcs, t + i, length - i)) {
      ok = out.put(XML_CUT_CHARACTER);
      ++i;
      continue;
    }
    ++i;
    switch (b) {
      case '&': ok = out.put("&amp;"); continue;
      case '<': ok = out.put("&lt;"); continue;
      case '>': ok = out.put("&gt;"); continue;
      case '"': ok = out.put("&quot;"); continue;
      case '\t': ok = out.put(" "); continue;
      case ' ':
        if (!space) {
          ok = out.put(" ");
          continue;
        }
        ok = out.put("&#160;");
        while (ok && i < length && t[i] == ' ') {
          ok = out.put("&#160;");
          ++i;
        }
        continue;
      case '\r':
      case '\n':
        if (newline) continue;
        break;
      default: break;
    }
    if (b >= 0x21 && b <= 0x7E) {
      ok = out.put(reinterpret_cast<const char*>(&b), 1);
      continue;
    }
    const char* name = lookupExtended(lmbcs, text + i - 1, 1);
    if (name != nullptr) {
      ok = out.put(unit, (size_t)snprintf(unit, sizeof unit, "&%s;", name));
      continue;
    }
    BYTE tr[8];
    WORD tl = sizeof tr;
    if (sets.Translate(NLS_CS_ISO8859_1, &b, 1, tr, &tl) == NLS_SUCCESS && tl == 1) {
      ok = out.put(unit, (size_t)snprintf(unit, sizeof unit, "&#%u;", (unsigned)tr[0]));
    } else {
      ok = out.put(reinterpret_cast<const char*>(&b), 1);
    }
  }
  return ok ? NOERROR : ERR_MEMORY;
}

int XMLTabEms(const xmlproperties_info* r, const char* text, size_t length, WORD column) {
  const WORD width = r->tab_width;
  if (width <= 2) return width;
  if (r->mail_header_section) {
    if (length > 5 && (strncmp(text, "From:", 5) == 0 || strncmp(text, "Date:", 5) == 0)) return 5;
    if (length > 3 && strncmp(text, "To:", 3) == 0) return 6;
    if (length > 7 && strncmp(text, "Subject:", 8) == 0) return 4;
  }
  return width - column > 1 ? width - column : 2 * width - column;
}

const char* XMLHyphenText(const BYTE* t, size_t next, size_t length) {
  const bool digitAfter = next < length && isdigit(t[next]);
  if (next >= 2 && isdigit(t[next - 2]) && digitAfter) return "&#8210;";
  return digitAfter ? "&#8722;" : "-";
}

size_t XMLNbspCount(const BYTE* t, size_t next, size_t length, bool preserve, BYTE face) {
  if (!preserve || !(next >= length || t[next] == ' ' || face == 4)) return 0;
  size_t count = 1;
  while (next < length && t[next] == ' ') ++count, ++next;
  return count;
}
