/*
 * The cleaner's shared services: its heap layer, string functions,
 * character classes, UTF-8 coding and the character input and output
 * streams.
 */
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "html/cleaner/markweave.h"

int markweave_out_of_memory = 0;
long markweave_fail_allocation = 0;

/* ---- Heap ---- */

namespace {

/* The test hook: true when this allocation is the one to fail. */
bool failThisAllocation() {
  if (markweave_fail_allocation <= 0) return false;
  return --markweave_fail_allocation == 0;
}

}  // namespace

/* Reports the failure and marks the parse; it releases nothing, since the
 * running load still holds the tables and the input. */
void FatalError(const char* message) {
  fprintf(stderr, "Fatal error: %s\n", message);
  markweave_out_of_memory = 1;
}

void* MemAlloc(size_t size) {
  void* p = failThisAllocation() ? nullptr : malloc(size == 0 ? 1 : size);
  if (p == nullptr) FatalError("Out of memory!");
  return p;
}

void* MemRealloc(void* block, size_t size) {
  if (block == nullptr) return MemAlloc(size);
  void* p = failThisAllocation() ? nullptr : realloc(block, size == 0 ? 1 : size);
  if (p == nullptr) FatalError("Out of memory!");
  return p;
}

int MemFree(void* block) {
  free(block);
  return 0;
}

void ClearMemory(void* block, size_t size) {
  if (block != nullptr) memset(block, 0, size);
}

char* wstrdup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text);
  char* p = static_cast<char*>(MemAlloc(n + 1));
  if (p != nullptr) memcpy(p, text, n + 1);
  return p;
}

char* wstrndup(const char* text, int count) {
  if (text == nullptr || count < 0) return nullptr;
  char* p = static_cast<char*>(MemAlloc((size_t)count + 1));
  if (p == nullptr) return nullptr;
  int i = 0;
  for (; i < count && text[i] != '\0'; ++i) p[i] = text[i];
  p[i] = '\0';
  return p;
}

void wstrcpy(char* dest, const char* src) { strcpy(dest, src); }

void wstrncpy(char* dest, const char* src, int count) {
  if (dest == nullptr || src == nullptr) return;
  if (count < 0) {
    strcpy(dest, src);
    return;
  }
  for (int i = 0; i < count; ++i) {
    dest[i] = src[i];
    if (src[i] == '\0') break;
  }
}

void wstrcat(char* dest, const char* src) { strcat(dest, src); }

int wstrlen(const char* text) { return text == nullptr ? 0 : (int)strlen(text); }

namespace {

int sign(int d) { return d == 0 ? 0 : (d > 0 ? 1 : -1); }

int lowerAscii(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

}  // namespace

int wstrcmp(const char* a, const char* b) {
  const signed char* x = reinterpret_cast<const signed char*>(a);
  const signed char* y = reinterpret_cast<const signed char*>(b);
  while (*x == *y) {
    if (*x == 0) return 0;
    ++x, ++y;
  }
  return *x > *y ? 1 : -1;
}

int wstrncmp(const char* a, const char* b, int count) {
  const signed char* x = reinterpret_cast<const signed char*>(a);
  const signed char* y = reinterpret_cast<const signed char*>(b);
  for (int i = 0; i < count; ++i) {
    if (x[i] != y[i]) return x[i] > y[i] ? 1 : -1;
    if (x[i] == 0) return 0;
  }
  return 0;
}

int wstrcasecmp(const char* a, const char* b) {
  const signed char* x = reinterpret_cast<const signed char*>(a);
  const signed char* y = reinterpret_cast<const signed char*>(b);
  for (;; ++x, ++y) {
    if (ToLower(*x) != ToLower(*y)) return sign(*x - *y);
    if (*x == 0) return 0;
  }
}

int wstrncasecmp(const char* a, const char* b, int count) {
  const signed char* x = reinterpret_cast<const signed char*>(a);
  const signed char* y = reinterpret_cast<const signed char*>(b);
  for (int i = 0; i < count; ++i) {
    if (lowerAscii(x[i]) != lowerAscii(y[i])) return x[i] > y[i] ? 1 : -1;
    if (x[i] == 0) return 0;
  }
  return 0;
}

int wsubstr(const char* text, const char* part) {
  if (text == nullptr || part == nullptr) return 0;
  int n = wstrlen(part);
  for (int i = wstrlen(text) - n; i >= 0; --i) {
    if (wstrncasecmp(text + i, part, n) == 0) return 1;
  }
  return 0;
}

/* ---- Character classes ---- */

unsigned markweave_char_classes[128];

void MapStr(const char* set, unsigned bits) {
  for (; *set != '\0'; ++set) {
    unsigned char c = (unsigned char)*set;
    if (c < 128) markweave_char_classes[c] |= bits;
  }
}

void InitMap() {
  MapStr("\r\n\f", cls_newline | cls_white);
  MapStr(" \t", cls_white);
  MapStr("-.:_", cls_namechar);
  MapStr("0123456789", cls_digit | cls_namechar);
  MapStr("abcdefghijklmnopqrstuvwxyz", cls_lowercase | cls_letter | cls_namechar);
  MapStr("ABCDEFGHIJKLMNOPQRSTUVWXYZ", cls_uppercase | cls_letter | cls_namechar);
}


/* ---- UTF-8 ---- */

namespace {

const unsigned kReplacement = 0xFFFD;

/* The length a lead byte announces (1 for a byte that starts nothing). */
int leadLength(unsigned b) {
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  if ((b & 0xFC) == 0xF8) return 5;
  if ((b & 0xFE) == 0xFC) return 6;
  return 1;
}

unsigned leadPayload(unsigned b, int length) {
  static const unsigned masks[] = {0, 0xFF, 0x1F, 0x0F, 0x07, 0x03, 0x01};
  return b & masks[length];
}

/* A decoded sequence stands for a character when it is the shortest form of
 * a scalar value. */
bool acceptable(unsigned c, int length) {
  static const unsigned minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (length > 4) return false;
  if (c < minimum[length] || c > 0x10FFFF) return false;
  return !(c >= 0xD800 && c <= 0xDFFF);
}

unsigned writable(unsigned c) { return (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ? kReplacement : c; }

}  // namespace

int GetUTF8(const unsigned char* p, const unsigned char* end, unsigned* out) {
  if (p >= end) {
    *out = 0;
    return 0;
  }
  unsigned b = p[0];
  int length = leadLength(b);
  if (length == 1) {
    *out = b;
    return 0;
  }
  unsigned c = leadPayload(b, length);
  int taken = 1;
  while (taken < length && p + taken < end && (p[taken] & 0xC0) == 0x80) {
    c = (c << 6) | (p[taken] & 0x3F);
    ++taken;
  }
  *out = (taken == length && acceptable(c, length)) ? c : kReplacement;
  return taken - 1;
}

char* PutUTF8(char* p, unsigned c) {
  c = writable(c);
  if (c <= 0x7F) {
    *p++ = (char)c;
  } else if (c <= 0x7FF) {
    *p++ = (char)(0xC0 | (c >> 6));
    *p++ = (char)(0x80 | (c & 0x3F));
  } else if (c <= 0xFFFF) {
    *p++ = (char)(0xE0 | (c >> 12));
    *p++ = (char)(0x80 | ((c >> 6) & 0x3F));
    *p++ = (char)(0x80 | (c & 0x3F));
  } else {
    *p++ = (char)(0xF0 | (c >> 18));
    *p++ = (char)(0x80 | ((c >> 12) & 0x3F));
    *p++ = (char)(0x80 | ((c >> 6) & 0x3F));
    *p++ = (char)(0x80 | (c & 0x3F));
  }
  return p;
}

const unsigned Win2Unicode[32] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,
};

const unsigned Mac2Unicode[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,
    0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,
    0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F,
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

/* ---- Input streams ---- */

namespace {

const int kNoByte = -2;
const int kFileEnd = -3; /* getc met the end just now (-1: it had been met before) */

_instream* newStream() {
  _instream* s = static_cast<_instream*>(MemAlloc(sizeof(_instream)));
  if (s == nullptr) return nullptr;
  ClearMemory(s, sizeof *s);
  s->curline = 1;
  s->curcol = 1;
  s->encoding = CharEncoding;
  s->held = kNoByte;
  return s;
}

const WORD kSigText = 0xFF85;
const WORD kSigTextRun = 0xFFE4;
const WORD kSigFileSegment = 0x0060;
const WORD kSigParagraph = 0x0081;
const DWORD kTextHeader = 8;
const DWORD kSegmentHeader = 20;

/* The text of a record, when it carries any that lies inside the record
 * (or in a block the node owns). */
bool recordText(const record_storage* r, char** begin, char** end) {
  if (r == nullptr || r->data == nullptr) return false;
  if (r->signature == kSigText || r->signature == kSigTextRun) {
    if (r->length <= kTextHeader) return false;
    if (const void* extra = RecordExtra(r); extra != nullptr) {
      const recordextra_text* x = static_cast<const recordextra_text*>(extra);
      if (x->text == nullptr) return false;
      if (!(r->flags & RECORD_FLAG_OWNS_TEXT)) {
        // A block that points into the record must end inside it.
        if (x->text < r->data || x->text > r->data + r->length ||
            x->length > (DWORD)(r->data + r->length - x->text))
          return false;
      }
      *begin = x->text;
      *end = x->text + x->length;
      return true;
    }
    *begin = r->data + kTextHeader;
    *end = r->data + r->length;
    return true;
  }
  if (r->signature == kSigFileSegment) {
    if (r->length < kSegmentHeader) return false;
    *begin = r->data + kSegmentHeader;
    *end = r->data + r->length;
    return true;
  }
  return false;
}

/* Walks from r to the next paragraph or text record; true for a paragraph. */
bool walkTo(bodycontext_info* b, record_storage* r) {
  for (; r != nullptr; r = r->next) {
    if (r->signature == kSigParagraph) {
      b->current_record = r;
      b->text_cursor = nullptr;
      return true;
    }
    char *begin, *end;
    if (recordText(r, &begin, &end)) {
      b->current_record = r;
      b->text_cursor = begin;
      return false;
    }
  }
  b->current_record = nullptr;
  b->text_cursor = nullptr;
  return false;
}

int bodyByte(bodycontext_info* b) {
  for (;;) {
    if (b->current_record == nullptr) return -1;
    char *begin, *end;
    if (b->text_cursor != nullptr && recordText(b->current_record, &begin, &end) && b->text_cursor >= begin &&
        b->text_cursor < end)
      return (unsigned char)*b->text_cursor++;
    b->text_cursor = nullptr;
    if (walkTo(b, b->current_record->next)) return ' ';
  }
}

/* One character of the body, -1 at its end: a text record's text is LMBCS
 * and gives its characters' code points (a group byte and its trail bytes
 * are one character, and a trail byte is never taken for markup); a file
 * segment's bytes, and 0xFF (read as a kept space), come one by one. */
int bodyChar(bodycontext_info* b) {
  if (b->current_record == nullptr || b->current_record->signature == kSigFileSegment) return bodyByte(b);
  char *begin, *end;
  if (b->text_cursor == nullptr || !recordText(b->current_record, &begin, &end) || b->text_cursor < begin ||
      b->text_cursor >= end)
    return bodyByte(b);
  const unsigned char c = (unsigned char)*b->text_cursor;
  if ((c >= 0x20 && c < 0x80) || c == 0xFF || c == '\t' || c == '\n' || c == '\r') return bodyByte(b);
  size_t n = 0;
  const char32_t code = qxtext::CodePointAt(std::string_view(b->text_cursor, (size_t)(end - b->text_cursor)), 0, &n);
  b->text_cursor += n != 0 ? n : 1;
  return (int)code;
}

/* One byte of the source, -1 at its end. */
int sourceByte(_instream* s) {
  if (s->file != nullptr) {
    // Unlocked: a load reads its file on one thread, a byte at a time.
    if (feof_unlocked(s->file)) return -1;
    int c = getc_unlocked(s->file);
    return c == EOF ? kFileEnd : c;
  }
  if (s->body != nullptr) return bodyByte(s->body);
  if (s->text == nullptr || s->position >= s->length) return -1;
  return (unsigned char)s->text[s->position++];
}

/* The ISO-2022 state after character c. */
int nextState(int state, int c) {
  if (c == 27) return 1;
  switch (state) {
    case 1: return c == '$' ? 2 : (c == '(' ? 4 : 0);
    case 2: return c == '(' ? 3 : 5;
    case 3: return 5;
    case 5: return 5;
    default: return 0;
  }
}

int readUTF8(_instream* s) {
  int b = s->held != kNoByte ? s->held : sourceByte(s);
  s->held = kNoByte;
  if (b < 0) return -1;
  int length = leadLength((unsigned)b);
  if (length == 1) return b;
  unsigned c = leadPayload((unsigned)b, length);
  for (int taken = 1; taken < length; ++taken) {
    int next = sourceByte(s);
    if (next < 0) return -1;
    if ((next & 0xC0) != 0x80) {
      // The sequence ends early; the byte that ended it is read next.
      s->held = next;
      return (int)kReplacement;
    }
    c = (c << 6) | ((unsigned)next & 0x3F);
  }
  return acceptable(c, length) ? (int)c : (int)kReplacement;
}

int readRaw(_instream* s) {
  if (s->body != nullptr) {
    const int c = bodyChar(s->body);
    s->space_entity_seen = c == 0xFF;
    return c == 0xFF ? ' ' : c;
  }
  if (s->encoding == ENC_UTF8) {
    s->space_entity_seen = 0;
    return readUTF8(s);
  }
  int c = sourceByte(s);
  if (s->encoding == ENC_ISO2022) {
    if (c < 0) return -1;
    int arrivedIn = s->state;
    s->state = nextState(s->state, c);
    if (c != 27 && arrivedIn == 5) c |= 0x80;
    return c;
  }
  // A file's end and a 0xFF byte of memory or a body read as a kept space.
  if (c == kFileEnd || (c == 0xFF && s->file == nullptr)) {
    s->space_entity_seen = 1;
    return ' ';
  }
  s->space_entity_seen = 0;
  return c < 0 ? -1 : c;
}

}  // namespace

_instream* OpenInput(FILE* file) {
  _instream* s = newStream();
  if (s != nullptr) s->file = file;
  return s;
}

_instream* OpenInputFromText(const char* text, uint32_t length) {
  _instream* s = newStream();
  if (s == nullptr) return nullptr;
  s->text = text;
  s->length = (length == 0 && text != nullptr) ? (uint32_t)strlen(text) : length;
  s->utf8_text = s->encoding == ENC_UTF8 && text != nullptr;
  return s;
}

_instream* OpenInputFromBodyContext(bodycontext_info* body, int argument) {
  _instream* s = newStream();
  if (s == nullptr) return nullptr;
  s->body = body;
  s->argument = argument;
  if (body != nullptr) {
    record_storage* r = body->current_record != nullptr ? body->current_record->next : body->first_record;
    if (r != nullptr && r->signature == kSigParagraph) {
      body->current_record = r;
      body->text_cursor = nullptr;
    } else {
      walkTo(body, r);
    }
  }
  return s;
}

int ReadCharFromSource(_instream* s) {
  if (s->pushed) {
    s->pushed = 0;
    int c = s->pushed_char;
    if (c == '\n') {
      s->curcol = 1;
      ++s->curline;
    } else {
      ++s->curcol;
    }
    return c;
  }
  s->lastcol = s->curcol;
  if (s->tabs > 0) {
    --s->tabs;
    ++s->curcol;
    return ' ';
  }
  // A line feed of text in memory, as the reading below would take it.
  if (s->utf8_text && s->held < 0 && s->position < s->length && s->text[s->position] == '\n') {
    ++s->position;
    s->space_entity_seen = 0;
    ++s->chars_read;
    s->curcol = 1;
    ++s->curline;
    return '\n';
  }
  for (;;) {
    int c = readRaw(s);
    if (c < 0) return -1;
    ++s->chars_read;
    if (c == '\n') {
      s->curcol = 1;
      ++s->curline;
      return c;
    }
    if (c == '\t') {
      int size = tabsize < 1 ? 1 : tabsize;
      s->tabs = size - ((s->curcol - 1) % size) - 1;
      ++s->curcol;
      return ' ';
    }
    if (c == 0) continue;
    if (c == 27) return c;
    if (c < 32) {
      if (s->encoding != ENC_RAW) continue;
    }
    if (s->encoding == ENC_RAW || s->encoding == ENC_ISO2022) {
      ++s->curcol;
      return c;
    }
    if (s->encoding == ENC_MAC && c < 256) c = (int)Mac2Unicode[c];
    if (c >= 128 && c <= 159) {
      ReportEncodingError(s->lexer, 1, c);
      c = (int)Win2Unicode[c - 128];
      if (c == 0) continue;
    }
    ++s->curcol;
    return c;
  }
}

void UngetChar(int c, _instream* s) {
  s->pushed = 1;
  s->pushed_char = c;
  if (c == '\n') --s->curline;
  s->curcol = s->lastcol;
}

/* ---- Output ---- */

/* A character that is no byte of the ISO-2022 text read (one a reference
 * gave, or the cleaner made) has no byte in it: it leaves as a numeric
 * reference, in ASCII. */
void iso2022Reference(unsigned c, _outstream* s) {
  const bool twoByte = s->state == 5;
  if (twoByte)
    for (const char b : {'\x1b', '(', 'B'}) outc((unsigned char)b, s);
  char reference[16];
  snprintf(reference, sizeof reference, "&#%u;", c);
  for (const char* p = reference; *p != '\0'; ++p) outc((unsigned char)*p, s);
  if (twoByte)
    for (const char b : {'\x1b', '$', 'B'}) outc((unsigned char)b, s);
}

void outc(unsigned c, _outstream* s) {
  // ASCII is itself in every output encoding but ISO-2022's, whose state
  // follows each byte.
  if (c < 0x80 && s->encoding != ENC_ISO2022) {
    Ombry_putc((int)c, s);
    return;
  }
  // Of text read as ISO-2022, the bytes of a two-byte set come back as
  // 0xA1-0xFE; any other character beyond ASCII has no byte. (Text read
  // otherwise goes out byte for byte.)
  if (s->encoding == ENC_ISO2022 && CharEncoding == ENC_ISO2022 && c != 27 &&
      (s->state == 5 ? c > 0xFF : c >= 0x80)) {
    iso2022Reference(c, s);
    return;
  }
  if (s->encoding == ENC_UTF8) {
    char bytes[4];
    char* end = PutUTF8(bytes, c);
    for (char* p = bytes; p < end; ++p) Ombry_putc((unsigned char)*p, s);
    return;
  }
  if (s->encoding == ENC_ISO2022) {
    int arrivedIn = s->state;
    s->state = nextState(s->state, (int)c);
    if (c != 27 && arrivedIn == 5) c &= ~0x80u;
  }
  Ombry_putc((int)(c & 0xFF), s);
}
