/*
 * Column definitions of the iterator export: reading them from a definition
 * note or an inline list, discovering them from a sample document, and
 * marking rich-text columns. The source text of a column decides what it
 * is: a literal, a special name, a formula (compiled once here and run per
 * document by the column values), or an item reference with an optional
 * bracket part naming a chunk, a property or a count.
 */
#include "engine/collections/iter_fields.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/session/charsets.h"
#include "engine/session/name_tables.h"
#include "engine/session/bytes.h"
#include "platform/nsfitem.h"
#include "platform/osmem.h"

namespace {

// Together with at most ten digits of an int and the suffix "Formula", a prefix of this length
// makes a 25-character item name, which fits the 32-byte buffer in ParseIterFieldDefinitions.
constexpr size_t kDefinitionPrefixMax = 8;
// The four read limits count the characters kept. itemText hands out a buffer one byte larger, so
// a limit of 63 reads into 64 bytes.
constexpr WORD kNameRead = 63;
constexpr WORD kTypeRead = 255;
constexpr WORD kLengthRead = 10;
constexpr WORD kFormulaRead = 2047;

// Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
bool isTrimmed(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isKeyCharacter(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '$' || c == '_'; }

std::string trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isTrimmed(text[begin])) ++begin;
  while (end > begin && isTrimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Strips blanks alone and leaves tabs and line breaks, unlike trimmed. The inline parser uses it,
// having already passed the leading blanks.
std::string trimmedRight(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

/* A new[] copy; NULL when it cannot be allocated. */
char* ownedCopy(const std::string& text) {
  char* copy = new (std::nothrow) char[text.size() + 1];
  if (copy == nullptr) return nullptr;
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

/* Sets *slot to a copy of text; false when out of memory. */
bool setText(char** slot, const std::string& text) {
  // The old text goes before the copy is made. If the copy fails, the slot is left NULL, so a
  // later clearRow can still run over the row.
  delete[] *slot;
  *slot = ownedCopy(text);
  return *slot != nullptr;
}

// Frees what the row owns, its texts and the running formula, and zeroes it, so a second call does
// nothing more. The row must have been zeroed or properly filled before, because each non-NULL
// pointer is deleted.
void clearRow(_ITER_ITEM* row) {
  delete[] row->name;
  delete[] row->key;
  delete[] row->chunkdef;
  delete[] row->property;
  delete[] row->text;
  delete[] row->endmarker;
  delete[] row->startmarker;
  if (row->formula != 0) NSFComputeStop(row->formula);
  memset(row, 0, sizeof *row);
}

void resetRow(_ITER_ITEM* row) {
  clearRow(row);
  // After the zeroing both bounds would be 0, which describes a range of one value. The widest
  // range stands until a type or an option letter narrows it.
  row->minimum = ITER_MIN_NUMBER;
  row->maximum = ITER_MAX_NUMBER;
}

/* Scan state over a source text: quoted strings are passed whole, and the
 * depths of brackets, braces and parentheses are kept. */
struct SourceScan {
  int brackets = 0;
  int braces = 0;
  int parentheses = 0;
  bool outsideAll() const { return brackets == 0 && braces == 0 && parentheses == 0; }
};

/* Advances over text[*at]: a quoted string is skipped whole (returns true
 * when one was); brackets, braces and parentheses change the depths. */
bool stepScan(const std::string& text, size_t* at, SourceScan* scan) {
  const char c = text[*at];
  // A quote inside brackets is an ordinary character, so a bracket part may hold a single '"'
  // without swallowing the text behind it.
  if (c == '"' && scan->brackets == 0) {
    size_t close = text.find('"', *at + 1);
    *at = close == std::string::npos ? text.size() : close + 1;
    return true;
  }
  // Brackets win over the other two kinds: while one is open, braces and parentheses are not
  // counted. A closing mark without its opening one is ignored, so no depth drops below zero.
  if (c == '[') ++scan->brackets;
  else if (c == ']' && scan->brackets > 0) --scan->brackets;
  else if (scan->brackets == 0) {
    if (c == '{') ++scan->braces;
    else if (c == '}' && scan->braces > 0) --scan->braces;
    else if (c == '(') ++scan->parentheses;
    else if (c == ')' && scan->parentheses > 0) --scan->parentheses;
  }
  ++*at;
  return false;
}

/* A formula: outside brackets, braces and parentheses a double quote or
 * '@', an opening parenthesis, or one of + * / -. */
bool isFormulaText(const std::string& text) {
  SourceScan scan;
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    // The test comes before the step, so an opening mark is judged at the depth outside it.
    // "Price*2" and "my-item" are formulas; "Body[a-b]{N-1}" is not, since both hyphens lie inside
    // brackets or braces.
    if (scan.outsideAll() && (c == '"' || c == '@' || c == '(' || c == '+' || c == '*' || c == '/' || c == '-'))
      return true;
    stepScan(text, &at, &scan);
  }
  return false;
}

// A lone '#' or '!' does not count as special; at least one more character must follow.
bool isSpecialText(const std::string& text) { return text.size() > 1 && (text[0] == '#' || text[0] == '!'); }

/* Index of the first '{' outside brackets; npos when none. */
size_t optionBrace(const std::string& text) {
  int brackets = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '[') ++brackets;
    else if (c == ']' && brackets > 0) --brackets;
    else if (c == '{' && brackets == 0) return at;
  }
  return std::string::npos;
}

/* Compiles and starts a formula; 0 when it does not compile. */
HCOMPUTE startFormula(const std::string& text) {
  // The caller owns the returned handle. Stored in a row's formula field, it is stopped by
  // clearRow. An empty or overlong text gives 0 just like one that does not compile, so callers
  // cannot tell these cases apart.
  if (text.empty() || text.size() > FORMULA_MAX_TEXT) return 0;
  FORMULAHANDLE compiled = NULLHANDLE;
  WORD compiledLength = 0;
  if (NSFFormulaCompile(nullptr, 0, text.c_str(), static_cast<WORD>(text.size()), &compiled, &compiledLength, nullptr,
                        nullptr, nullptr, nullptr, nullptr) != NOERROR)
    return 0;
  HCOMPUTE compute = 0;
  STATUS st = NSFComputeStart(0, OSLockObject(compiled), &compute);
  OSUnlockObject(compiled);
  OSMemFree(compiled);
  return st == NOERROR ? compute : 0;
}

/* Fills chunk definition, property, default text and markers from the bracket
 * part of an item reference and sets the rich-text flags; the source is cut
 * at its '['. False when out of memory. */
bool parseBracketPart(std::string* source, _ITER_ITEM* row, bool inlineList) {
  const size_t open = source->find('[');
  if (open == std::string::npos) return true;
  const std::string rest = source->substr(open + 1);
  *source = trimmedRight(source->substr(0, open));

  /* The bracket text ends at the first ']' followed by '{', the end or (in
   * an inline list) ','. */
  size_t close = std::string::npos;
  // A ']' followed by anything else belongs to the bracket text: "Body[a]b]" gives "a]b". When no
  // ']' qualifies, the whole rest is taken.
  for (size_t at = rest.find(']'); at != std::string::npos; at = rest.find(']', at + 1)) {
    const char next = at + 1 < rest.size() ? rest[at + 1] : '\0';
    if (next == '\0' || next == '{' || (inlineList && next == ',')) {
      close = at;
      break;
    }
  }
  const std::string bracket = close == std::string::npos ? rest : rest.substr(0, close);

  std::string definition;
  const size_t colon = bracket.find(':');
  const size_t angle = bracket.find('>');
  // Whichever of ':' and '>' comes first decides how the part is read. "Body:none" gives the
  // definition "Body" and the default text "none"; a '>' after that colon is simply part of the
  // default text.
  if (colon != std::string::npos && (angle == std::string::npos || angle > colon)) {
    definition = bracket.substr(0, colon);
    const std::string fallback = bracket.substr(colon + 1);
    if (!fallback.empty() && !setText(&row->text, fallback)) return false;
  } else if (angle != std::string::npos) {
    definition = bracket.substr(0, angle);
    const size_t startBegin = angle + 1;
    if (startBegin < bracket.size()) {
      // The '<' that separates the markers is looked for behind the second '>', so that a start
      // marker such as "<b>" keeps its own '<'. In "Body><b><end" the start marker is "<b>" and
      // the end marker is "end".
      const size_t second = bracket.find('>', startBegin);
      std::string start;
      std::string end;
      if (second == std::string::npos) {
        start = bracket.substr(startBegin);
      } else {
        const size_t less = bracket.find('<', second + 1);
        if (less == std::string::npos) {
          start = bracket.substr(startBegin);
        } else {
          start = bracket.substr(startBegin, less - startBegin);
          if (less + 1 < bracket.size()) {
            const size_t endClose = bracket.find('<', less + 1);
            end = bracket.substr(less + 1, endClose == std::string::npos ? std::string::npos : endClose - less - 1);
          }
        }
      }
      if (!start.empty() && !setText(&row->startmarker, start)) return false;
      if (!end.empty() && !setText(&row->endmarker, end)) return false;
    }
  } else {
    definition = bracket;
  }

  /* The first '#', else '$', else '%' starts the property name. */
  char selector = '\0';
  std::string property;
  // The candidates are tried in this order, whatever their position in the text: "a$b#c" splits at
  // '#' into the definition "a$b" and the property "c".
  for (char candidate : {'#', '$', '%'}) {
    const size_t at = definition.find(candidate);
    if (at == std::string::npos) continue;
    selector = candidate;
    property = definition.substr(at + 1);
    definition.resize(at);
    const size_t cut = property.find(':');
    if (cut != std::string::npos) property.resize(cut);
    break;
  }
  definition = trimmed(definition);
  property = trimmed(property);
  // Empty brackets leave the flags alone, so CheckItemsForTypes still looks up the item's type. A
  // default text or marker stored above stays in the row.
  if (definition.empty() && property.empty()) return true;

  if (!definition.empty() && !setText(&row->chunkdef, definition)) return false;
  if (!property.empty() && !setText(&row->property, property)) return false;
  // A bracket part with content settles the column as rich text. With ITER_TYPECHECKED set,
  // CheckItemsForTypes no longer asks a document about it.
  row->flags |= ITER_TYPECHECKED | ITER_RICHTEXT;
  if (selector == '\0') {
    if (!definition.empty()) row->flags |= ITER_RENDER;
  } else if (selector == '#') {
    row->flags |= ITER_COUNT;
  } else if (selector == '%') {
    // After '%' the name is first looked up as a target type. A known one makes the column a
    // count, and any other name is taken as a numeric property.
    if (LookupTargetTypeExact(property.c_str()) != 0) row->flags |= ITER_COUNT;
    else row->flags |= ITER_PROPERTY | ITER_NUMERICPROP;
  } else {
    row->flags |= ITER_PROPERTY;
    row->flags &= ~static_cast<DWORD>(ITER_NUMERICPROP);
  }
  return true;
}

/* Stores the normalised key when it differs from the name. */
bool setKey(_ITER_ITEM* row, const std::string& keyText, WORD format) {
  delete[] row->key;
  row->key = nullptr;
  if (keyText.empty()) return true;
  // Two bytes more than the text: one for the terminator and one for the '_' that NormaliseIterKey
  // may put in front in JSON format. Normalising does not otherwise lengthen the text.
  std::string key(keyText.size() + 2, '\0');
  NormaliseIterKey(keyText.c_str(), format, key.data(), key.size());
  key.resize(strlen(key.c_str()));
  if (row->name != nullptr && key == row->name) return true;
  return setText(&row->key, key);
}

/* The option letters of a definition's Type or an inline list's braces:
 * the first three characters, upper-cased. */
void applyOptionLetters(_ITER_ITEM* row, const char* letters, bool inlineList) {
  const size_t length = strlen(letters);
  // Three characters are examined, digits included, and unknown ones pass without effect. In
  // "N5;10}" the loop sees 'N', '5' and ';', while the numbers are read by the 'N' case itself.
  for (size_t at = 0; at < 3 && at < length; ++at) {
    const char letter = static_cast<char>(letters[at] >= 'a' && letters[at] <= 'z' ? letters[at] - 32 : letters[at]);
    if (letter == '}') break;
    switch (letter) {
      case 'B':
        row->flags |= ITER_BOOLEAN;
        break;
      case 'H':
        row->flags |= ITER_HTML;
        // In a definition note this takes back the flag that fillDefinitionRow set for a "$$"
        // name. The inline parser does not set that flag.
        if (!inlineList) row->flags &= ~static_cast<DWORD>(ITER_TEMPLATEVAR);
        break;
      case 'M':
        row->flags |= ITER_MIME;
        if (!inlineList) row->flags &= ~static_cast<DWORD>(ITER_TEMPLATEVAR);
        break;
      case 'N':
        row->flags |= ITER_NUMBER;
        if (inlineList) {
          const char* number = letters + at + 1;
          // "N5;10}" gives the range 5 to 10, and "N5}" leaves the maximum as it was. Without a
          // number atof yields 0, so a bare "N" sets the minimum to 0.
          row->minimum = atof(number);
          const char* semicolon = strchr(number, ';');
          const char* closing = strchr(number, '}');
          if (semicolon != nullptr && (closing == nullptr || semicolon < closing)) row->maximum = atof(semicolon + 1);
          // Bounds given in reverse are swapped, so that "N10;5" also means 5 to 10 and the
          // minimum does not exceed the maximum.
          if (row->minimum > row->maximum) {
            const double low = row->maximum;
            row->maximum = row->minimum;
            row->minimum = low;
          }
        }
        break;
      case 'S':
      case 'T':
        if (letter == 'S') row->flags |= ITER_OPTS;
        row->flags |= ITER_QUOTED;
        if (inlineList) {
          // "T20" limits the text to 20; larger values are capped at ITER_MAX_TEXT. A missing,
          // zero or negative number leaves maxlength as it is.
          const long value = atol(letters + at + 1);
          if (value > 0) row->maxlength = value > ITER_MAX_TEXT ? ITER_MAX_TEXT : static_cast<DWORD>(value);
        }
        break;
      case 'X':
        row->flags |= ITER_OPTX;
        break;
      default:
        break;
    }
  }
}

/* The Type word of a definition note. */
void applyTypeWord(_ITER_ITEM* row, const std::string& type) {
  const char* word = type.c_str();
  if (strcasecmp(word, "Boolean") == 0) row->flags |= ITER_BOOLEAN;
  else if (strcasecmp(word, "Date") == 0) row->flags |= ITER_DATE;
  else if (strcasecmp(word, "Time") == 0) row->flags |= ITER_TIME;
  else if (strcasecmp(word, "Integer") == 0) {
    row->flags |= ITER_NUMBER;
    row->minimum = 0;
    row->maximum = ITER_MAX_NUMBER;
  } else if (strcasecmp(word, "Salary") == 0) row->flags |= ITER_NUMBER;
  else if (strcasecmp(word, "Trimmed") == 0) row->flags |= ITER_QUOTED;
  else if (strcasecmp(word, "Literal") == 0) row->flags |= ITER_LITERAL;
  else applyOptionLetters(row, word, false);
}

// Reads an item as text of at most the given number of characters; longer text is cut. The size
// passed on includes the byte for the terminator, which the resize then removes.
std::string itemText(NOTEHANDLE note, const std::string& name, WORD most) {
  std::string text(static_cast<size_t>(most) + 1, '\0');
  const WORD length = NSFItemGetText(note, name.c_str(), text.data(), static_cast<WORD>(most + 1));
  text.resize(length < most ? length : most);
  return text;
}

/* Fills one definition-note row; false on an allocation failure. *kept is
 * false when the definition is dropped (a formula that does not compile). */
bool fillDefinitionRow(_ITER_ITEM* row, WORD format, const std::string& name, const std::string& type,
                       DWORD maxLength, const std::string& formulaText, bool* kept) {
  *kept = true;
  resetRow(row);
  row->maxlength = maxLength;
  // The order of the cases matters. A literal is recognised by its type first, so a text such as
  // "#1" or "a+b" is kept as it stands and is not taken for a special name or a formula.
  if (strcasecmp(type.c_str(), "Literal") == 0) {
    if (!setText(&row->name, name)) return false;
    if (!formulaText.empty() && !setText(&row->text, formulaText)) return false;
    row->flags |= ITER_LITERAL;
    if (!setKey(row, name, format)) return false;
  } else if (isSpecialText(formulaText)) {
    if (!setText(&row->name, formulaText)) return false;
    row->flags |= ITER_SPECIAL;
    if (!setKey(row, name, format)) return false;
  } else if (isFormulaText(formulaText)) {
    row->formula = startFormula(formulaText);
    if (row->formula == 0) {
      *kept = false;
      // The slot is emptied because the caller does not advance past a dropped definition; the
      // next one is written into the same row.
      resetRow(row);
      return true;
    }
    if (!setText(&row->name, name)) return false;
    if (!setKey(row, name, format)) return false;
  } else {
    std::string source = formulaText;
    // Option braces after an item reference are cut off and not read here, since a definition note
    // gives its options in the Type item.
    const size_t brace = optionBrace(source);
    if (brace != std::string::npos) source.resize(brace);
    if (!parseBracketPart(&source, row, false)) return false;
    source = trimmed(source);
    const bool templateName = name.compare(0, 2, "$$") == 0;
    if (!setText(&row->name, templateName && !source.empty() ? source : name)) return false;
    if (!setKey(row, source.empty() ? name : source, format)) return false;
  }
  // Set before the type is applied, because the option letters H and M clear this flag again.
  if (name.compare(0, 2, "$$") == 0) row->flags |= ITER_TEMPLATEVAR;
  applyTypeWord(row, type);
  return true;
}

/* Reads the number text of a "Len" item: 0, negative or too long gives the
 * longest property text. */
DWORD lengthOf(const std::string& text) {
  const long value = atol(text.c_str());
  if (value <= 0 || value > ITER_MAX_TEXT) return ITER_MAX_TEXT;
  return static_cast<DWORD>(value);
}

/* The end of one inline definition: the index of the ',' or '=' that ends
 * its source (text.size() at the end); a special ends at ',' only, with a
 * '=' outside brackets marking the key. */
size_t sourceEnd(const std::string& text, size_t begin, bool special, size_t* equals) {
  *equals = std::string::npos;
  SourceScan scan;
  size_t at = begin;
  while (at < text.size()) {
    const char c = text[at];
    if (special) {
      // For a special name brackets alone hide a comma; quotes, braces and parentheses do not. In
      // "#x=k,Next" the result is index 4, the comma, and equals is 2.
      if (scan.brackets == 0 && c == ',') return at;
      if (scan.brackets == 0 && c == '=' && *equals == std::string::npos) *equals = at;
      if (c == '[') ++scan.brackets;
      else if (c == ']' && scan.brackets > 0) --scan.brackets;
      ++at;
      continue;
    }
    // A comma or '=' within quotes, brackets, braces or parentheses belongs to the source.
    // "@If(a=b;c;d),Next" therefore ends at the comma behind the closing parenthesis, and no key
    // is marked.
    if (scan.outsideAll() && (c == ',' || c == '=')) {
      if (c == '=') *equals = at;
      return at;
    }
    stepScan(text, &at, &scan);
  }
  return text.size();
}

}  // namespace

// Writes the key in the form the output format allows and returns out. The result is terminated
// whenever capacity is above zero, a key too long for the buffer is cut, and a NULL key gives an
// empty string.
char* NormaliseIterKey(const char* key, WORD format, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return out;
  out[0] = '\0';
  if (key == nullptr) return out;
  const bool json = (format & ITER_FORMAT_JSON) != 0;
  const bool reservedRoom = json;
  size_t used = 0;
  /* Room for a leading '_' in front of a reserved word. */
  const size_t most = capacity - 1 - (reservedRoom && capacity > 1 ? 1 : 0);
  const size_t keyLength = strlen(key);
  for (size_t at = 0; key[at] != '\0' && used < most; ++at) {
    const char c = key[at];
    const BYTE b = (BYTE)c;
    // Control bytes other than tab, line feed and carriage return are handled here too, because in
    // LMBCS they can introduce a character of several bytes.
    if (b >= 0x80 || (b < 0x20 && b != '\t' && b != '\n' && b != '\r')) {
      // A character beyond ASCII: a letter or digit of any script is kept
      // whole (the key leaves in the output's set, as values do); any other
      // is replaced as an ASCII mark is.
      WORD n = 1;
      const bool letter = LmbcsLetterOrDigit(key + at, keyLength - at, &n);
      // A character that no longer fits ends the key; copying part of its bytes would leave a
      // broken character.
      if (letter && used + n > most) break;
      if (letter) {
        memcpy(out + used, key + at, n);
        used += n;
      } else {
        out[used++] = at == 0 ? '$' : '_';
      }
      // The loop itself adds one, so together they move past the n bytes of this character.
      at += n - 1;
      continue;
    }
    if (at == 0) {
      // JSON keeps a leading digit at this point, and the check after the loop may put '_' before
      // it. Other formats replace the digit, so "1st" becomes "$st", but they keep a leading '!'.
      if (json) out[used++] = isKeyCharacter(c) ? c : '$';
      else out[used++] = (c == '!' || isAsciiLetter(c) || c == '$' || c == '_') ? c : '$';
      continue;
    }
    // A bracket or option part does not belong to the key: "Total Price[x]" gives "Total_Price".
    if (c == '[' || c == '{') break;
    out[used++] = isKeyCharacter(c) ? c : '_';
  }
  out[used] = '\0';
  if (json && used > 0 && used + 1 < capacity && !ValidJSVarname(out)) {
    // The move covers used + 1 bytes, so the terminator travels along.
    memmove(out + 1, out, used + 1);
    out[0] = '_';
  }
  return out;
}

// Does not return NULL. A key taken from the row still belongs to it and is valid until that row
// is reset or released.
const char* IterColumnKey(const _ITER_ITEM* column) {
  if (column == nullptr) return "";
  if (column->key != nullptr) return column->key;
  return column->name != nullptr ? column->name : "";
}

// Reads definitions numbered from first up to, but not including, limit into the table from row 0
// on, replacing what those rows held. The counts are set on success; after ERR_MEMORY they are
// unchanged, though rows may already be filled.
STATUS ParseIterFieldDefinitions(LSXLsiSession* session, NOTEHANDLE note, const char* prefix, WORD first, WORD limit,
                                 WORD format, WORD* count, ITER_ITEM* table) {
  (void)session;
  if (count == nullptr || table == nullptr) return ERR_NOT_FOUND;
  if (note == NULLHANDLE) {
    *count = 0;
    return NOERROR;
  }
  if (prefix == nullptr || prefix[0] == '\0' || strlen(prefix) > kDefinitionPrefixMax) return ERR_NOT_FOUND;

  WORD rows = 0;
  // Rows and numbers can drift apart: if definition 2 of 1 to 3 does not compile, 1 and 3 land in
  // rows 0 and 1.
  for (int number = first; number <= ITER_MAX_COLUMNS - 1 && number < static_cast<int>(limit); ++number) {
    char itemName[32];
    snprintf(itemName, sizeof itemName, "%s%dName", prefix, number);
    const std::string name = trimmed(itemText(note, itemName, kNameRead));
    // The first number without a name ends the list, so definitions after a gap in the numbering
    // are not read.
    if (name.empty()) break;
    snprintf(itemName, sizeof itemName, "%s%dType", prefix, number);
    const std::string type = trimmed(itemText(note, itemName, kTypeRead));
    snprintf(itemName, sizeof itemName, "%s%dLen", prefix, number);
    const DWORD maxLength = lengthOf(itemText(note, itemName, kLengthRead));
    snprintf(itemName, sizeof itemName, "%s%dFormula", prefix, number);
    std::string formula = itemText(note, itemName, kFormulaRead);
    // A zero byte inside the text would end it early for code that reads the stored copy as a C
    // string.
    for (char& c : formula)
      if (c == '\0') c = ' ';
    formula = trimmed(formula);
    // Without a Formula item the name doubles as the source. A Literal without one thus has its
    // own name as text.
    if (formula.empty()) formula = name;

    bool kept = false;
    if (!fillDefinitionRow(&table->items[rows], format, name, type, maxLength, formula, &kept)) return ERR_MEMORY;
    if (kept) ++rows;
  }
  table->count = rows;
  *count = rows;
  return NOERROR;
}

// Appends the definitions of a comma-separated list to the rows the table already has. Once the
// table is full, the rest of the list is ignored and the call still succeeds.
STATUS ParseIterItemDefinitions(LSXLsiSession* session, WORD format, const char* list, WORD* count, ITER_ITEM* table,
                                int* includeDollar) {
  (void)session;
  if (list == nullptr || list[0] == '\0' || count == nullptr || table == nullptr) return ERR_NOT_FOUND;
  const std::string text(list);
  size_t at = 0;
  WORD rows = table->count;
  while (at < text.size() && rows < ITER_MAX_COLUMNS) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) break;

    // Two characters are enough for this test. It has to come before the search for the end, as
    // special names end by other rules.
    const bool special = isSpecialText(text.substr(at, 2));
    size_t equals = std::string::npos;
    const size_t end = sourceEnd(text, at, special, &equals);
    std::string source;
    std::string givenKey;
    size_t next;
    if (equals != std::string::npos) {
      source = trimmedRight(text.substr(at, equals - at));
      size_t keyBegin = equals + 1;
      while (keyBegin < text.size() && text[keyBegin] == ' ') ++keyBegin;
      // For a special, sourceEnd has already found the comma. Otherwise it stopped at the '=', so
      // the end of the key must still be found. "Amount=Total{N0;9},Next" gives the source
      // "Amount", the key text "Total{N0;9}" and goes on at "Next".
      size_t keyEnd = special ? end : text.find(',', keyBegin);
      if (keyEnd == std::string::npos) keyEnd = text.size();
      givenKey = trimmedRight(text.substr(keyBegin, keyEnd - keyBegin));
      next = keyEnd < text.size() ? keyEnd + 1 : text.size();
    } else {
      source = trimmedRight(text.substr(at, end - at));
      next = end < text.size() ? end + 1 : text.size();
    }
    at = next;

    _ITER_ITEM* row = &table->items[rows];
    resetRow(row);
    const int position = rows + 1;
    /* Option letters follow a '{' of the source (item references and
     * specials) or of the given key. */
    std::string letters;
    // Braces in a formula enclose strings, so they must not be cut off as options; a formula
    // column takes its letters from the given key.
    const bool formula = !special && isFormulaText(source);
    if (!formula) {
      const size_t brace = optionBrace(source);
      if (brace != std::string::npos) {
        letters = source.substr(brace + 1);
        source = trimmedRight(source.substr(0, brace));
      }
    }
    const size_t keyBrace = givenKey.find('{');
    if (keyBrace != std::string::npos) {
      // Letters on the source take precedence. Those on the key are cut off in either case, so
      // they do not end up in the key.
      if (letters.empty()) letters = givenKey.substr(keyBrace + 1);
      givenKey = trimmedRight(givenKey.substr(0, keyBrace));
    }

    if (special) {
      if (!setText(&row->name, source)) return ERR_MEMORY;
      row->flags |= ITER_SPECIAL;
      if (!setKey(row, givenKey.empty() ? source : givenKey, format)) return ERR_MEMORY;
    } else if (formula) {
      char formulaName[24];
      snprintf(formulaName, sizeof formulaName, "Formula%d", position);
      if (!setText(&row->name, formulaName)) return ERR_MEMORY;
      // Unlike in a definition note, a formula that does not compile keeps its row here. Its
      // source text then becomes the key if none was given, while a working one falls back to its
      // name, such as "Formula3" for the third row.
      row->formula = startFormula(source);
      const std::string key = !givenKey.empty() ? givenKey : row->formula == 0 ? source : std::string();
      if (!setKey(row, key, format)) return ERR_MEMORY;
    } else {
      // Asking for an item whose name begins with '$' is reported to the caller; the flag is set
      // here but not cleared.
      if (!source.empty() && source[0] == '$' && includeDollar != nullptr) *includeDollar = 1;
      const std::string keySource = givenKey.empty() ? source : givenKey;
      if (!parseBracketPart(&source, row, true)) return ERR_MEMORY;
      if (!setText(&row->name, source)) return ERR_MEMORY;
      if (!setKey(row, keySource, format)) return ERR_MEMORY;
    }
    if (!letters.empty()) applyOptionLetters(row, letters.c_str(), true);
    ++rows;
    // Counted after each row, so if a later one runs out of memory, the finished rows stay visible
    // in the table.
    table->count = rows;
  }
  table->count = rows;
  *count = rows;
  return NOERROR;
}

// Callback for an item scan: adds one column per distinct item name, compared without case. Any
// status but NOERROR ends the scan, so skipped names and a full table return NOERROR. The name
// comes with a length and need not be terminated.
STATUS ListOfFieldsRoutine(WORD spare, WORD itemFlags, char* name, WORD nameLength, void* value,
                           DWORD valueLength, void* param) {
  (void)spare;
  (void)itemFlags;
  auto* fields = static_cast<ITER_TABLES*>(param);
  if (fields == nullptr || name == nullptr || nameLength == 0) return NOERROR;
  ITER_ITEM* table = &fields->Main;
  if (table->count >= ITER_MAX_COLUMNS) return NOERROR;
  if (name[0] == '$' && !fields->IncludeDollar) return NOERROR;

  /* Sorted by a comparison over the new name's length: a longer name that
   * begins with it sorts first; an equal name is there already. */
  WORD at = 0;
  for (; at < table->count; ++at) {
    const char* rowName = table->items[at].name != nullptr ? table->items[at].name : "";
    const int order = strncasecmp(rowName, name, nameLength);
    if (order == 0) {
      // The row's name merely begins with the new one if it is longer, so the search goes on. With
      // "Body" and "Subject" present, "Sub" is placed after "Subject".
      if (strlen(rowName) == nameLength) return NOERROR;
      continue;
    }
    if (order > 0) break;
  }
  // The copy is made before any row is shifted, so a failure here leaves the table as it was.
  char* copy = ownedCopy(std::string(name, nameLength));
  if (copy == nullptr) return ERR_MEMORY;
  memmove(&table->items[at + 1], &table->items[at], (table->count - at) * sizeof(_ITER_ITEM));
  _ITER_ITEM* row = &table->items[at];
  // A plain memset and not resetRow: after the shift this slot still holds the pointers now owned
  // by the row behind it, and clearing it would free them.
  memset(row, 0, sizeof *row);
  row->name = copy;
  row->minimum = ITER_MIN_NUMBER;
  row->maximum = ITER_MAX_NUMBER;
  // The type is known from the value at hand, so CheckItemsForTypes has no need to look it up
  // again.
  row->flags = ITER_TYPECHECKED;
  if (value != nullptr && valueLength > 2) {
    // An item value starts with its type word, and the data follows it.
    const WORD type = qxbytes::getU16(value, 0);
    if (type == TYPE_COMPOSITE || type == TYPE_MIME_PART) row->flags |= ITER_RICHTEXT;
  }
  ++table->count;
  return NOERROR;
}

// Settles whether columns are rich text by looking at one document. A column whose item is missing
// there stays unmarked, so a call with another document can still settle it.
STATUS CheckItemsForTypes(NOTEHANDLE note, ITER_ITEM* table) {
  if (table == nullptr) return NOERROR;
  for (WORD at = 0; at < table->count && at < ITER_MAX_COLUMNS; ++at) {
    _ITER_ITEM* row = &table->items[at];
    if ((row->flags & (ITER_TYPECHECKED | ITER_RICHTEXT)) != 0) continue;
    /* Formulas, literals and special names read no item of their name. */
    if (row->formula != 0 || (row->flags & (ITER_LITERAL | ITER_SPECIAL)) != 0) continue;
    // Two commas in a row in an inline list produce a row with an empty name.
    if (row->name == nullptr || row->name[0] == '\0') continue;
    const size_t length = strlen(row->name);
    // The length is passed as a WORD; a longer name would be cut by the cast and could match
    // another item.
    if (length > 0xFFFE) continue;
    WORD type = 0;
    if (NSFItemInfo(note, row->name, static_cast<WORD>(length), nullptr, &type, nullptr, nullptr) != NOERROR) continue;
    if (type == 0) continue;
    if (type == TYPE_COMPOSITE || type == TYPE_MIME_PART) row->flags |= ITER_RICHTEXT;
    row->flags |= ITER_TYPECHECKED;
  }
  return NOERROR;
}

void ReleaseIterItems(ITER_ITEM* table) {
  if (table == nullptr) return;
  // Goes over the whole array and not just the counted rows, since a parse that failed midway can
  // leave texts in a row beyond the count. Rows not used must therefore be zeroed.
  for (_ITER_ITEM& row : table->items) clearRow(&row);
  table->count = 0;
}
