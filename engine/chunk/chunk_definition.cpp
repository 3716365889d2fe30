/*
 * Chunk definitions: the parser of definition texts (ParseDefinition), its
 * older form that takes bare match texts (ParseHTMLDefinition), and the
 * release of a parsed chain.
 *
 * A definition is a path of levels separated by ';', each
 * "relation-word? type-word match? numbers?", such as "Table 1; Row 2-3",
 * "Inside Section 2" or "Text Starts 'Dear' 1". Keywords are compared without
 * regard to case over the keyword's length, on an upper-cased copy of the
 * text in the session's scratch text; match texts are taken from the
 * caller's own text, so they keep their case.
 *
 * Every normalised text (OmbryRTChunk::CalculateDefinition) parses back to
 * the same chain: the parser also knows the display name "HR" of the
 * horizontal rule, and a match text may be delimited by ', " or |.
 */
#include <cstring>
#include <new>
#include <string>

#include "qxplenimar/rtchunk.h"

namespace {

/* Internal status of a definition that does not parse. */
constexpr int kFails = 1;

bool isSpace(char c) { return c == ' '; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isQuote(char c) { return c == '\'' || c == '"' || c == '|'; }

/* True when text begins with keyword (both upper case). */
bool startsWith(const char* text, const char* keyword) { return strncmp(text, keyword, strlen(keyword)) == 0; }

struct TypeKeyword {
  const char* keyword;
  WORD type;
};

/* The type keywords, longest first, so that a keyword that begins with
 * another (TEXTPARAGRAPH and TEXT, PARAGRAPHLIST and PARAGRAPH,
 * GRAPHICHOTSPOT and GRAPHIC) is tried before it. "HR" is the display name of
 * the horizontal rule, accepted so that a normalised text parses back. */
const TypeKeyword kTypeKeywords[] = {
    {"PRERTFIELDPARAGRAPH", 45}, {"PRESECTIONPARAGRAPH", 43}, {"PRETABLEPARAGRAPH", 44}, {"HORIZONTALRULE", 27},
    {"GRAPHICHOTSPOT", 33},      {"TEXTPARAGRAPH", 40},       {"ACTIONHOTSPOT", 17},     {"DELIMITEDHTML", 37},
    {"PARAGRAPHLIST", 36},       {"STYLIZEDTEXT", 10},        {"PASSTHRUHTML", 28},      {"NONBLANKTEXT", 35},
    {"COMPUTEDTEXT", 24},        {"IMAGEHOTSPOT", 33},        {"BULLETLIST", 41},        {"NUMBERLIST", 42},
    {"EVERYTHING", 0},           {"TAGGEDTEXT", 39},          {"OLEOBJECT", 13},         {"HYPERLINK", 16},
    {"PARAGRAPH", 21},           {"PAGEBREAK", 38},           {"IMAGEMAP", 32},          {"URLLINK", 31},
    {"HOTSPOT", 2},              {"SECTION", 4},              {"DOCLINK", 8},            {"RAWTEXT", 11},
    {"GRAPHIC", 15},             {"SUBFORM", 23},             {"RTFIELD", 46},           {"COLUMN", 6},
    {"BUTTON", 3},               {"RECORD", 12},              {"ANCHOR", 14},            {"LAYOUT", 30},
    {"IGNORE", 34},              {"TABLE", 1},                {"POPUP", 18},             {"FIELD", 19},
    {"EVENT", 20},               {"XHTML", 26},               {"LAYER", 29},             {"FILE", 7},
    {"TEXT", 9},                 {"HTML", 25},                {"ROW", 5},                {"XML", 22},
    {"HR", 27},
};

constexpr WORD kTypeTable = 1;
constexpr WORD kTypeRow = 5;
constexpr WORD kTypeColumn = 6;
constexpr WORD kTypeText = 9;
constexpr WORD kTypeTaggedText = 39;

/* The target type a type word begins with, or -1. */
int typeOfWord(const char* word) {
  for (const TypeKeyword& k : kTypeKeywords)
    if (startsWith(word, k.keyword)) return k.type;
  return -1;
}

/* A decimal value as atol reads it, without a sign: blanks skipped, digits
 * up to the first other character; kept within 32 bits. */
DWORD readNumber(const char* p, const char* end) {
  while (p < end && (isSpace(*p) || *p == '\t')) ++p;
  unsigned long long value = 0;
  while (p < end && isDigit(*p)) {
    value = value * 10 + (unsigned)(*p - '0');
    if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
    ++p;
  }
  return (DWORD)value;
}

/* The ranges of a number text [p, end) into level; kFails for more ranges
 * than a level holds. */
int parseNumbers(chunkdef_info* level, const char* p, const char* end) {
  if (p >= end) {
    level->number_count = 1;
    level->starts[0] = 1;
    level->ends[0] = 0;
    return 0;
  }
  if (memchr(p, '*', (size_t)(end - p)) != nullptr) {
    level->number_count = 0;
    return 0;
  }
  DWORD count = 0;
  const char* item = p;
  while (item <= end) {
    const char* comma = static_cast<const char*>(memchr(item, ',', (size_t)(end - item)));
    const char* itemEnd = comma != nullptr ? comma : end;
    if (count >= CHUNK_RANGES_MAX) return kFails;
    level->starts[count] = readNumber(item, itemEnd);
    level->ends[count] = 0;
    if (itemEnd - item > 1) {
      const char* dash = static_cast<const char*>(memchr(item + 1, '-', (size_t)(itemEnd - item - 1)));
      if (dash != nullptr && dash + 1 < itemEnd) level->ends[count] = readNumber(dash + 1, itemEnd);
    }
    ++count;
    if (comma == nullptr) break;
    item = comma + 1;
  }
  level->number_count = count;
  return 0;
}

char* copyText(const char* p, size_t n) {
  char* text = new (std::nothrow) char[n + 1];
  if (text == nullptr) return nullptr;
  memcpy(text, p, n);
  text[n] = '\0';
  return text;
}

/* The match part of ParseDefinition, from p (the text after the type word
 * and its blanks) to end; upper is the upper-cased copy, original the
 * caller's text at the same offsets. Returns where the number text starts. */
const char* parseMatch(chunkdef_info* level, const char* upper, const char* original, const char* p,
                       const char* end, bool* failed) {
  if (p >= end || isDigit(*p) || *p == '*') return p;
  const char* quote = nullptr;
  if (isQuote(*p)) {
    level->match_kind = CHUNK_MATCH_EXACT;
    quote = p;
  } else {
    static const struct {
      const char* word;
      WORD kind;
    } kKinds[] = {{"STARTS", CHUNK_MATCH_STARTS}, {"ENDS", CHUNK_MATCH_ENDS},  {"SUBSTR", CHUNK_MATCH_SUBSTRING},
                  {"ID", CHUNK_MATCH_ID},         {"NAME", CHUNK_MATCH_NAME},  {"FONT", CHUNK_MATCH_FONT},
                  {"NOTFONT", CHUNK_MATCH_NOTFONT}};
    level->match_kind = CHUNK_MATCH_EXACT;
    for (const auto& k : kKinds) {
      if (startsWith(p, k.word)) {
        level->match_kind = k.kind;
        break;
      }
    }
    const char* scan = p;
    while (scan < end && !isQuote(*scan) && !isDigit(*scan) && *scan != '*') ++scan;
    if (scan >= end || !isQuote(*scan)) {
      level->match_kind = CHUNK_MATCH_NONE;
      return scan;
    }
    quote = scan;
  }
  const char* textStart = quote + 1;
  const char* textEnd = textStart;
  while (textEnd < end && *textEnd != *quote) ++textEnd;
  level->match_text = copyText(original + (textStart - upper), (size_t)(textEnd - textStart));
  if (level->match_text == nullptr) {
    *failed = true;
    return end;
  }
  const char* rest = textEnd < end ? textEnd + 1 : end;
  while (rest < end && isSpace(*rest)) ++rest;
  return rest;
}

/* The match part of ParseHTMLDefinition for a Text level: the number text
 * [*numbers, *numbersEnd) and the match text, copied from the upper-cased
 * copy. */
bool parseHTMLMatch(chunkdef_info* level, const char* p, const char* end, const char** numbers,
                    const char** numbersEnd) {
  const char* text = nullptr;
  if (p < end && (*p == '\'' || *p == '{')) {
    text = p;
    static const char kAll[] = "*";
    *numbers = kAll;
    *numbersEnd = kAll + 1;
  } else {
    const char* word = p;
    while (word < end && !isSpace(*word)) ++word;
    *numbers = p;
    *numbersEnd = word;
    while (word < end && isSpace(*word)) ++word;
    if (word < end) text = word;
  }
  if (text == nullptr) return true;
  const bool braced = *text == '{';
  const char* from = text + 1;
  const char* to = end;
  while (to > from && isSpace(to[-1])) --to;
  if (to > from && to[-1] == '\'') --to;
  if (braced && to > from && to[-1] == '}') --to;
  level->match_text = copyText(from, (size_t)(to - from));
  return level->match_text != nullptr;
}

/* One level [p, end) of the upper-cased copy, appended behind last (the
 * previous level of this text, or the one handed in for the first). */
chunkdef_info* parseLevel(const char* upper, const char* original, const char* p, const char* end,
                          const chunkdef_info* previous, bool html, bool* failed) {
  while (p < end && isSpace(*p)) ++p;
  auto* level = new (std::nothrow) chunkdef_info();
  if (level == nullptr) {
    *failed = true;
    return nullptr;
  }
  if (startsWith(p, "EVERYTHING")) {
    level->relation = CHUNK_RELATION_EVERYTHING;
    level->target_type = 0;
    level->number_count = 0;
    return level;
  }
  const char* space = p;
  while (space < end && !isSpace(*space)) ++space;
  if (space >= end) {
    *failed = true;
    return level;
  }
  const char* second = space;
  while (second < end && isSpace(*second)) ++second;

  static const struct {
    const char* word;
    WORD relation;
  } kRelations[] = {{"CONTAINS", CHUNK_RELATION_PLAIN},  {"INSIDE", CHUNK_RELATION_INSIDE},
                    {"OUTSIDE", CHUNK_RELATION_OUTSIDE}, {"BEFORE", CHUNK_RELATION_BEFORE},
                    {"AFTER", CHUNK_RELATION_AFTER},     {"START", CHUNK_RELATION_STARTS_WITH},
                    {"END", CHUNK_RELATION_ENDS_WITH}};
  const char* typeWord = p;
  level->relation = CHUNK_RELATION_PLAIN;
  for (const auto& r : kRelations) {
    if (startsWith(p, r.word)) {
      level->relation = r.relation;
      typeWord = second;
      break;
    }
  }
  if ((level->relation == CHUNK_RELATION_STARTS_WITH || level->relation == CHUNK_RELATION_ENDS_WITH) &&
      typeWord < end && startsWith(typeWord, "WITH")) {
    typeWord += 4;
    if (typeWord < end) ++typeWord;
    while (typeWord < end && isSpace(*typeWord)) ++typeWord;
  }

  // The type word ends at the level's end: compare on a terminated copy.
  const char* typeEnd = typeWord;
  while (typeEnd < end && !isSpace(*typeEnd)) ++typeEnd;
  std::string word(typeWord, (size_t)(typeEnd - typeWord));
  int type = typeOfWord(word.c_str());
  if (type < 0 || (html && type == kTypeTaggedText)) {
    *failed = true;
    return level;
  }
  level->target_type = (WORD)type;
  if (type == kTypeRow || type == kTypeColumn) {
    const WORD partner = type == kTypeRow ? kTypeColumn : kTypeRow;
    if (previous == nullptr || previous->relation != CHUNK_RELATION_PLAIN ||
        (previous->target_type != kTypeTable && previous->target_type != partner)) {
      *failed = true;
      return level;
    }
  }

  const char* rest = typeEnd;
  while (rest < end && isSpace(*rest)) ++rest;
  const char* numbers = rest;
  const char* numbersEnd = end;
  if (rest >= end) {
    static const char kOne[] = "1";
    numbers = kOne;
    numbersEnd = kOne + 1;
  } else if (html) {
    if (type == kTypeText) {
      if (!parseHTMLMatch(level, rest, end, &numbers, &numbersEnd)) *failed = true;
    }
  } else {
    numbers = parseMatch(level, upper, original, rest, end, failed);
  }
  if (*failed) return level;
  if (parseNumbers(level, numbers, numbersEnd) != 0) *failed = true;
  return level;
}

bool isSimple(const chunkdef_info* level) {
  return level->relation == CHUNK_RELATION_PLAIN && level->number_count == 1 && level->ends[0] <= level->starts[0];
}

chunkdef_info* parse(LSXLsiSession* session, chunkdef_info* previous, const char* definition, DWORD* retSimple,
                     bool html) {
  if (retSimple != nullptr) *retSimple = 1;
  if (definition == nullptr) return nullptr;
  const size_t length = strlen(definition);
  // The upper-cased copy lives in the session's scratch text.
  if (length >= QX_SCRATCH_TEXT_SIZE) return nullptr;
  std::string local;
  char* upper;
  if (session != nullptr) {
    upper = session->scratch_text;
  } else {
    local.resize(length + 1);
    upper = local.data();
  }
  memcpy(upper, definition, length + 1);
  for (size_t i = 0; i < length; ++i)
    if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = (char)(upper[i] - 'a' + 'A');

  chunkdef_info* first = nullptr;
  chunkdef_info* last = nullptr;
  bool failed = false;
  const char* p = upper;
  const char* textEnd = upper + length;
  while (p < textEnd && !failed) {
    const char* semi = static_cast<const char*>(memchr(p, ';', (size_t)(textEnd - p)));
    const char* end = semi != nullptr ? semi : textEnd;
    const char* q = p;
    while (q < end && (isSpace(*q) || *q == '\t')) ++q;
    if (q < end) {
      chunkdef_info* level = parseLevel(upper, definition, p, end, last != nullptr ? last : previous, html, &failed);
      if (level != nullptr) {
        if (last == nullptr) {
          first = level;
        } else {
          last->next = level;
        }
        last = level;
        if (retSimple != nullptr && !isSimple(level)) *retSimple = 0;
      }
    }
    p = semi != nullptr ? semi + 1 : textEnd;
  }
  if (failed || first == nullptr) {
    ReleaseChunkDefinition(first);
    return nullptr;
  }
  return first;
}

}  // namespace

chunkdef_info* ParseDefinition(LSXLsiSession* session, WORD, chunkdef_info* previous, const char* definition,
                               DWORD* retSimple) {
  return parse(session, previous, definition, retSimple, false);
}

chunkdef_info* ParseHTMLDefinition(LSXLsiSession* session, WORD, chunkdef_info* previous, const char* definition,
                                   DWORD* retSimple) {
  return parse(session, previous, definition, retSimple, true);
}

void ReleaseChunkDefinition(chunkdef_info* chain) {
  while (chain != nullptr) {
    chunkdef_info* next = chain->next;
    delete[] chain->match_text;
    delete chain;
    chain = next;
  }
}

chunkdef_info* InnermostChunkDefinition(chunkdef_info* chain) {
  if (chain == nullptr) return nullptr;
  while (chain->next != nullptr) chain = chain->next;
  return chain;
}
