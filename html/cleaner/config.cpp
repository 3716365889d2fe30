/*
 * The cleaner's switches with their defaults, the option table and the
 * reader of configuration files that sets them, and the derivation of
 * dependent switches.
 */
#include <climits>
#include <cstring>
#include <initializer_list>

#include "html/cleaner/markweave.h"

// Holds the cleaner's live settings as globals and keeps two more sets beside them: the defaults
// and a base configuration. ParseConfigFile reads one key at a time, finds it in a hash table
// filled by InitConfig, and hands the rest to the parser stored with that key. The parsers share
// one current character, c, and each must leave it at the start of the next key. After a file is
// read, the live settings become the base, which RestoreBaseConfig copies back. Keys read before
// InitConfig has filled the table are skipped as unknown.
int spaces = 2;
// A width of 0 means no wrapping: AdjustConfig replaces it with INT_MAX.
int wraplen = 68;
int WrapAttVals = 0;
int WrapScriptlets = 0;
int WrapSection = 1;
int WrapAsp = 1;
int WrapJste = 1;
int WrapPhp = 1;
int LiteralAttribs = 0;
int tabsize = 4;
// Set through the option "markup" with the sense reversed, so "markup: no" stores 1 here.
int OnlyErrors = 0;
int Quiet = 1;
int CleanedUpMark = 1;
int IndentContent = 0;
int IndentAttributes = 0;
int HideEndTags = 0;
int XmlTags = 0;
int XmlOut = 0;
int xHTML = 0;
int XmlPi = 0;
int XmlPIs = 0;
int RawOut = 0;
int UpperCaseTags = 0;
int UpperCaseAttrs = 0;
int MakeClean = 0;
int LogicalEmphasis = 0;
int Word2000 = 0;
int DropEmptyParas = 1;
int DropFontTags = 0;
int EncloseBodyText = 0;
int EncloseBlockText = 0;
char* alt_text = nullptr;
int XmlSpace = 0;
int FixComments = 1;
int BurstSlides = 0;
int BreakBeforeBR = 0;
int NumEntities = 0;
int QuoteMarks = 0;
int QuoteNbsp = 1;
int QuoteAmpersand = 1;
int writeback = 0;
int KeepFileTimes = 1;
int ShowWarnings = 0;
char* errfile = nullptr;
char* slide_style = nullptr;
// For the option reader only the addresses of these four matter: defineTag compares them to tell
// which kind of tag a list declares.
int inline_tags, block_tags, empty_tags, pre_tags;
int CharEncoding = ENC_UTF8;
char* doctype_str = nullptr;
// "omit" sets 0, "strict" 2, "loose" or "transitional" 3, and a quoted string 4 with its text in
// doctype_str. Other words give 1.
int doctype_mode = 1;
int FixBackslash = 1;
int Emacs = 0;
int SmartIndent = 0;
long totalwarnings = 0;
long totalerrors = 0;
int optionerrors = 0;
FILE* errout = nullptr;
FILE* input = nullptr;
const char* release_date = "4th August 2000";
const char* currentFile = nullptr;

namespace {

// Called with c just past the colon. A parser must consume its value, the line end and any
// continuation lines, so that c ends on the first character of the next key or on EOF.
typedef void (*value_parser)(void* location, const char* key);

// An entry owns its key, a copy made by installOption, but not the location, which is one of the
// globals above.
struct option_entry {
  option_entry* next;
  char* key;
  void* location;
  value_parser parser;
};

const unsigned kOptionBuckets = 137;
option_entry* gOptions[kOptionBuckets];

/* The reader's source and current character. */
FILE* gConfigFile = nullptr;
// One character of lookahead shared by the reading functions. EOF is sticky, because AdvanceChar
// stops reading once it is reached, so opening another file must assign c directly from GetC.
int c = 0;

// These limits leave out the terminator, so each buffer is declared one larger.
const int kKeyMax = 60;
const int kNameMax = 254;
const int kStringMax = 8190;
const int kTagNameMax = 1022;
const int kWordMax = 62;

// Letters are folded to upper case and the sum wraps as unsigned. "wrap" gives 87, 2779, 86214,
// then 2672714, which modulo 137 is bucket 118.
unsigned hashKey(const char* key) {
  unsigned h = 0;
  for (; *key != '\0'; ++key) h = 31 * h + (unsigned)ToUpper((unsigned char)*key);
  return h % kOptionBuckets;
}

option_entry* lookupOption(const char* key) {
  for (option_entry* e = gOptions[hashKey(key)]; e != nullptr; e = e->next) {
    if (wstrcmp(e->key, key) == 0) return e;
  }
  return nullptr;
}

void installOption(const char* key, void* location, value_parser parser) {
  // Installing a key a second time replaces its location and parser instead of adding another
  // entry.
  option_entry* e = lookupOption(key);
  if (e == nullptr) {
    e = static_cast<option_entry*>(MemAlloc(sizeof(option_entry)));
    if (e == nullptr) return;
    e->key = wstrdup(key);
    // The entry is linked only once its key exists, so a failure here has just the entry to
    // release and no chain ever holds a null key.
    if (e->key == nullptr) {
      MemFree(e);
      return;
    }
    unsigned h = hashKey(key);
    e->next = gOptions[h];
    gOptions[h] = e;
  }
  e->location = location;
  e->parser = parser;
}

int GetC() {
  if (gConfigFile == nullptr) return EOF;
  return getc(gConfigFile);
}

int AdvanceChar() {
  if (c != EOF) c = GetC();
  return c;
}

void SkipWhite() {
  while (IsWhite(c)) AdvanceChar();
}

bool isLineEnd(int ch) { return ch == '\r' || ch == '\n'; }

/* Consumes one line end (CR, LF or CR LF). */
void takeLineEnd() {
  // Testing CR first and LF second takes CR LF as one line end, while two LFs still count as two
  // lines.
  if (c == '\r') AdvanceChar();
  if (c == '\n') AdvanceChar();
}

/* Skips to the next line that does not continue the current one. */
void NextProperty() {
  // A line that begins with white space belongs to the value before it, so the loop runs on past
  // such lines. The body runs at least once, which guarantees progress even when c is already at a
  // line end.
  do {
    while (!isLineEnd(c) && c != EOF) AdvanceChar();
    takeLineEnd();
  } while (c != EOF && IsWhite(c));
}

/* A word up to white space, at most max characters. */
void readWord(char* buffer, int max) {
  int i = 0;
  while (c != EOF && !IsWhite(c)) {
    // Characters beyond max are still read but dropped, so the tail of an overlong word is not
    // left behind as input. The buffer needs max + 1 bytes.
    if (i < max) buffer[i++] = (char)c;
    AdvanceChar();
  }
  buffer[i] = '\0';
}

// Only the first character decides, so "yes", "Y" and "1" all store 1, and the rest of the line is
// skipped. An unrecognised value is reported and stored as 0.
void ParseBool(void* location, const char* key) {
  int* flag = static_cast<int*>(location);
  SkipWhite();
  if (c == 't' || c == 'T' || c == 'y' || c == 'Y' || c == '1') {
    *flag = 1;
  } else if (c == 'f' || c == 'F' || c == 'n' || c == 'N' || c == '0') {
    *flag = 0;
  } else {
    *flag = 0;
    ReportBadArgument(key);
  }
  NextProperty();
}

// Stores the opposite of the word read. An unrecognised value is reported and stored as 1, the
// same result as "no".
void ParseInvBool(void* location, const char* key) {
  int* flag = static_cast<int*>(location);
  SkipWhite();
  if (c == 't' || c == 'T' || c == 'y' || c == 'Y') {
    *flag = 0;
  } else if (c == 'f' || c == 'F' || c == 'n' || c == 'N') {
    *flag = 1;
  } else {
    *flag = 1;
    ReportBadArgument(key);
  }
  NextProperty();
}

void ParseInt(void* location, const char* key) {
  int* number = static_cast<int*>(location);
  SkipWhite();
  long long value = 0;
  bool digits = false;
  while (c >= '0' && c <= '9') {
    digits = true;
    // Once value passes INT_MAX no more digits are added, so it cannot overflow long long. For
    // 21474836480 it stops at 2147483648, the last 0 is read and ignored, and INT_MAX is stored.
    if (value <= INT_MAX) value = value * 10 + (c - '0');
    AdvanceChar();
  }
  // Without digits value is still 0, so the error is reported and 0 is stored all the same.
  if (!digits) ReportBadArgument(key);
  *number = value > INT_MAX ? INT_MAX : (int)value;
  NextProperty();
}

void ParseName(void* location, const char* key) {
  char** text = static_cast<char**>(location);
  char buffer[kNameMax + 1];
  SkipWhite();
  readWord(buffer, kNameMax);
  if (buffer[0] == '\0') ReportBadArgument(key);
  // The copy is made before the old text is freed, so the old setting survives when memory runs
  // out.
  char* copy = wstrdup(buffer);
  if (copy != nullptr) {
    MemFree(*text);
    *text = copy;
  }
  NextProperty();
}

/* Reads a string value; false when it ended at a line end that it already
 * consumed (the next line must not be skipped). */
bool readString(char* buffer) {
  SkipWhite();
  int delim = 0;
  // Only the mark that opened the string closes it, so the other kind of quote may stand inside.
  // Without an opening quote, delim stays 0 and the value runs to the end of its last line.
  if (c == '"' || c == '\'') {
    delim = c;
    AdvanceChar();
  }
  int i = 0;
  while (c != EOF) {
    if (isLineEnd(c)) {
      takeLineEnd();
      if (c == EOF || !IsWhite(c)) {
        buffer[i] = '\0';
        return false;
      }
      // The line end becomes one space, and the white space that opens the next line is then
      // copied as well. An "a", a line end, two spaces and "b" give "a", three spaces and "b".
      if (i < kStringMax) buffer[i++] = ' ';
      continue;
    }
    if (delim != 0 && c == delim) break;
    if (i < kStringMax) buffer[i++] = IsWhite(c) ? ' ' : (char)c;
    AdvanceChar();
  }
  buffer[i] = '\0';
  // Reached at the closing quote, which is not yet consumed, or at EOF. The caller still has to
  // skip the rest of the line.
  return true;
}

void storeString(char** text, const char* value) {
  char* copy = wstrdup(value);
  if (copy == nullptr) return;
  MemFree(*text);
  *text = copy;
}

void ParseString(void* location, const char* key) {
  // Static to keep about 8 KB off the stack. The next call overwrites it, which is why storeString
  // keeps a copy.
  static char buffer[kStringMax + 1];
  bool skipRest = readString(buffer);
  storeString(static_cast<char**>(location), buffer);
  // After a false result c already stands on the next key, and another NextProperty would lose
  // that option.
  if (skipRest) NextProperty();
}

// Sets IndentContent and SmartIndent as a pair and leaves location unused. "auto" turns both on,
// and an unknown word is reported and changes neither.
void ParseIndent(void* location, const char* key) {
  char word[kWordMax + 1];
  SkipWhite();
  readWord(word, kWordMax);
  if (wstrcasecmp(word, "yes") == 0 || wstrcasecmp(word, "true") == 0) {
    IndentContent = 1;
    SmartIndent = 0;
  } else if (wstrcasecmp(word, "no") == 0 || wstrcasecmp(word, "false") == 0) {
    IndentContent = 0;
    SmartIndent = 0;
  } else if (wstrcasecmp(word, "auto") == 0) {
    IndentContent = 1;
    SmartIndent = 1;
  } else {
    ReportBadArgument(key);
  }
  NextProperty();
}

void ParseCharEncoding(void* location, const char* key) {
  char word[kWordMax + 1];
  SkipWhite();
  readWord(word, kWordMax);
  static const struct {
    const char* word;
    int encoding;
  } words[] = {{"raw", ENC_RAW},     {"ascii", ENC_ASCII},     {"latin1", ENC_LATIN1}, {"utf8", ENC_UTF8},
               {"utf-8", ENC_UTF8}, {"iso2022", ENC_ISO2022}, {"mac", ENC_MAC}};
  bool known = false;
  for (const auto& w : words) {
    if (wstrcasecmp(word, w.word) == 0) {
      *static_cast<int*>(location) = w.encoding;
      known = true;
      break;
    }
  }
  // An unknown name is reported and leaves the previous encoding in force.
  if (!known) ReportBadArgument(key);
  NextProperty();
}

void ParseDocType(void* location, const char* key) {
  SkipWhite();
  if (c == '"') {
    static char buffer[kStringMax + 1];
    bool skipRest = readString(buffer);
    storeString(&doctype_str, buffer);
    doctype_mode = 4;
    if (skipRest) NextProperty();
    return;
  }
  char word[kWordMax + 1];
  readWord(word, kWordMax);
  if (wstrcasecmp(word, "omit") == 0) {
    doctype_mode = 0;
  } else if (wstrcasecmp(word, "strict") == 0) {
    doctype_mode = 2;
  } else if (wstrcasecmp(word, "loose") == 0 || wstrcasecmp(word, "transitional") == 0) {
    doctype_mode = 3;
  } else {
    // Any other word selects this mode without a report; only a missing word is reported.
    doctype_mode = 1;
    if (word[0] == '\0') ReportBadArgument(key);
  }
  NextProperty();
}

void defineTag(void* location, const char* name) {
  if (location == &inline_tags) DefineInlineTag(name);
  else if (location == &block_tags) DefineBlockTag(name);
  else if (location == &empty_tags) DefineEmptyTag(name);
  else if (location == &pre_tags) DefinePreTag(name);
}

// Names are split at spaces, tabs, commas and line ends and put in lower case. In "Foo, bar" the
// comma defines "foo", the space finds nothing collected, and the line end defines "bar".
void ParseTagNames(void* location, const char* key) {
  char name[kTagNameMax + 1];
  int i = 0;
  auto flush = [&]() {
    if (i > 0) {
      name[i] = '\0';
      defineTag(location, name);
    }
    i = 0;
  };
  while (c != EOF) {
    if (isLineEnd(c)) {
      flush();
      takeLineEnd();
      if (c == EOF || !IsWhite(c)) break;  // the next key starts here
      continue;
    }
    if (c == ' ' || c == '\t' || c == ',') {
      flush();
      AdvanceChar();
      continue;
    }
    if (i < kTagNameMax) name[i++] = (char)ToLower(c);
    AdvanceChar();
  }
  // Needed when EOF directly follows the last name. After the break above, i is already 0 and this
  // does nothing.
  flush();
}

}  // namespace

void InitConfig() {
  c = 0;
  for (unsigned i = 0; i < kOptionBuckets; ++i) {
    // One entry anywhere means the table has been filled, so repeated calls only reset c.
    if (gOptions[i] != nullptr) return;
  }
  // Keys may share a location: "add-xml-pi" and "add-xml-decl" both set XmlPi, so whichever comes
  // later in a file wins.
  static const struct {
    const char* key;
    void* location;
    value_parser parser;
  } flags[] = {
      {"indent-spaces", &spaces, ParseInt},
      {"wrap", &wraplen, ParseInt},
      {"wrap-attributes", &WrapAttVals, ParseBool},
      {"wrap-script-literals", &WrapScriptlets, ParseBool},
      {"wrap-sections", &WrapSection, ParseBool},
      {"wrap-asp", &WrapAsp, ParseBool},
      {"wrap-jste", &WrapJste, ParseBool},
      {"wrap-php", &WrapPhp, ParseBool},
      {"literal-attributes", &LiteralAttribs, ParseBool},
      {"tab-size", &tabsize, ParseInt},
      {"markup", &OnlyErrors, ParseInvBool},
      {"quiet", &Quiet, ParseBool},
      {"cleaned-up-mark", &CleanedUpMark, ParseBool},
      {"indent", &IndentContent, ParseIndent},
      {"indent-attributes", &IndentAttributes, ParseBool},
      {"hide-endtags", &HideEndTags, ParseBool},
      {"input-xml", &XmlTags, ParseBool},
      {"output-xml", &XmlOut, ParseBool},
      {"output-xhtml", &xHTML, ParseBool},
      {"add-xml-pi", &XmlPi, ParseBool},
      {"add-xml-decl", &XmlPi, ParseBool},
      {"assume-xml-procins", &XmlPIs, ParseBool},
      {"raw", &RawOut, ParseBool},
      {"uppercase-tags", &UpperCaseTags, ParseBool},
      {"uppercase-attributes", &UpperCaseAttrs, ParseBool},
      {"clean", &MakeClean, ParseBool},
      {"logical-emphasis", &LogicalEmphasis, ParseBool},
      {"word-2000", &Word2000, ParseBool},
      {"drop-empty-paras", &DropEmptyParas, ParseBool},
      {"drop-font-tags", &DropFontTags, ParseBool},
      {"enclose-text", &EncloseBodyText, ParseBool},
      {"enclose-block-text", &EncloseBlockText, ParseBool},
      {"alt-text", &alt_text, ParseString},
      {"add-xml-space", &XmlSpace, ParseBool},
      {"fix-bad-comments", &FixComments, ParseBool},
      {"split", &BurstSlides, ParseBool},
      {"break-before-br", &BreakBeforeBR, ParseBool},
      {"numeric-entities", &NumEntities, ParseBool},
      {"quote-marks", &QuoteMarks, ParseBool},
      {"quote-nbsp", &QuoteNbsp, ParseBool},
      {"quote-ampersand", &QuoteAmpersand, ParseBool},
      {"write-back", &writeback, ParseBool},
      {"keep-time", &KeepFileTimes, ParseBool},
      {"show-warnings", &ShowWarnings, ParseBool},
      {"error-file", &errfile, ParseString},
      {"slide-style", &slide_style, ParseName},
      {"new-inline-tags", &inline_tags, ParseTagNames},
      {"new-blocklevel-tags", &block_tags, ParseTagNames},
      {"new-empty-tags", &empty_tags, ParseTagNames},
      {"new-pre-tags", &pre_tags, ParseTagNames},
      {"char-encoding", &CharEncoding, ParseCharEncoding},
      {"doctype", &doctype_str, ParseDocType},
      {"fix-backslash", &FixBackslash, ParseBool},
      {"gnu-emacs", &Emacs, ParseBool},
  };
  for (const auto& f : flags) installOption(f.key, f.location, f.parser);
}

void FreeConfig() {
  for (unsigned i = 0; i < kOptionBuckets; ++i) {
    for (option_entry* e = gOptions[i]; e != nullptr;) {
      option_entry* next = e->next;
      MemFree(e->key);
      MemFree(e);
      e = next;
    }
    // Clearing the head lets a later InitConfig see an empty table and fill it again.
    gOptions[i] = nullptr;
  }
  FreeConfigTexts();
}

// The pointers are nulled after freeing, so a later replacement does not free the same text twice.
void FreeConfigTexts() {
  MemFree(slide_style);
  slide_style = nullptr;
  MemFree(doctype_str);
  doctype_str = nullptr;
  MemFree(errfile);
  errfile = nullptr;
}

// XHTML is XML with lower-case element and attribute names, so end tags must be written and
// ampersands escaped whatever the file asked for.
void AdjustXHTMLOutput() {
  XmlOut = 1;
  UpperCaseTags = 0;
  UpperCaseAttrs = 0;
  QuoteAmpersand = 1;
  HideEndTags = 0;
}

// Run after the options are set, as it overrides contradictory ones. The order matters: XmlTags
// turns XmlOut on before XmlOut is tested, so XML input also forces quoted ampersands and visible
// end tags.
void AdjustConfig() {
  if (EncloseBlockText) EncloseBodyText = 1;
  if (SmartIndent) IndentContent = 1;
  if (wraplen == 0) wraplen = INT_MAX;
  if (Word2000) DefineInlineTag("o:p");
  if (xHTML) AdjustXHTMLOutput();
  if (XmlTags) {
    XmlOut = 1;
    XmlPIs = 1;
  }
  if (XmlOut) {
    QuoteAmpersand = 1;
    HideEndTags = 0;
  }
}

namespace {

/* The numeric switches in the order of markweave_switches. */
int* const kSwitchSlots[] = {
    &spaces,        &wraplen,          &WrapAttVals,     &WrapScriptlets,  &WrapSection,     &WrapAsp,
    &WrapJste,      &WrapPhp,          &LiteralAttribs,  &tabsize,         &OnlyErrors,      &Quiet,
    &CleanedUpMark, &IndentContent,    &IndentAttributes, &HideEndTags,    &XmlTags,         &XmlOut,
    &xHTML,         &XmlPi,            &XmlPIs,          &RawOut,          &UpperCaseTags,   &UpperCaseAttrs,
    &MakeClean,     &LogicalEmphasis,  &Word2000,        &DropEmptyParas,  &DropFontTags,    &EncloseBodyText,
    &EncloseBlockText, &XmlSpace,      &FixComments,     &BurstSlides,     &BreakBeforeBR,   &NumEntities,
    &QuoteMarks,    &QuoteNbsp,        &QuoteAmpersand,  &writeback,       &KeepFileTimes,   &ShowWarnings,
    &FixBackslash,  &Emacs,            &SmartIndent,     &doctype_mode,    &CharEncoding,
};
// The copy loops run to this count, so the table must match it exactly. Only the length is checked
// here; the order has to be kept by hand.
static_assert(sizeof kSwitchSlots / sizeof kSwitchSlots[0] == QX_CLEANER_SWITCH_COUNT);

markweave_switches switchesNow() {
  markweave_switches now;
  for (int i = 0; i < QX_CLEANER_SWITCH_COUNT; ++i) now.values[i] = *kSwitchSlots[i];
  return now;
}

/* The defaults (the switches are constant-initialised before this runs),
 * and the base configuration, with its own copies of the texts. */
const markweave_switches gDefaults = switchesNow();
// The settings RestoreBaseConfig returns to. They equal the defaults until SetBaseConfig stores
// others.
markweave_switches gBase = gDefaults;
char* gBaseAltText = nullptr;
char* gBaseDoctype = nullptr;
char* gBaseSlideStyle = nullptr;
char* gBaseErrFile = nullptr;

// Frees the old text before copying, so value must not point into the text that the slot holds.
void replaceText(char** slot, const char* value) {
  MemFree(*slot);
  *slot = wstrdup(value);
}

}  // namespace

void TakeSwitches(markweave_switches* out) { *out = switchesNow(); }

void PutSwitches(const markweave_switches* in) {
  for (int i = 0; i < QX_CLEANER_SWITCH_COUNT; ++i) *kSwitchSlots[i] = in->values[i];
}

// Copies the live switches and texts into the base. The texts are duplicated, so freeing a live
// one does not touch the base.
void SetBaseConfig() {
  TakeSwitches(&gBase);
  replaceText(&gBaseAltText, alt_text);
  replaceText(&gBaseDoctype, doctype_str);
  replaceText(&gBaseSlideStyle, slide_style);
  replaceText(&gBaseErrFile, errfile);
}

// Changes only the base. The live settings keep their values until RestoreBaseConfig is called.
void ResetBaseConfig() {
  gBase = gDefaults;
  for (char** text : {&gBaseAltText, &gBaseDoctype, &gBaseSlideStyle, &gBaseErrFile}) {
    MemFree(*text);
    *text = nullptr;
  }
}

void RestoreBaseConfig() {
  PutSwitches(&gBase);
  replaceText(&alt_text, gBaseAltText);
  replaceText(&doctype_str, gBaseDoctype);
  replaceText(&slide_style, gBaseSlideStyle);
  replaceText(&errfile, gBaseErrFile);
}

void ParseConfigFile(const char* path) {
  MarkweaveHold hold;
  // New tags go into the dictionaries, which must exist first.
  InitMarkweave(1);
  gConfigFile = fopen(path, "r");
  // The live settings and the base are left as they were when the file cannot be opened.
  if (gConfigFile == nullptr) {
    FileError(stderr, path);
    return;
  }
  c = GetC();
  char key[kKeyMax + 1];
  while (c != EOF) {
    // A slash in the first column marks a comment, which also covers any indented lines after it.
    if (c == '/') {
      NextProperty();
      continue;
    }
    int i = 0;
    // A key is cut off at kKeyMax characters. If c is not the colon by then, the lookup is skipped
    // and the whole property is passed over.
    while (c != ':' && c != EOF && !isLineEnd(c) && i < kKeyMax) {
      key[i++] = (char)c;
      AdvanceChar();
    }
    key[i] = '\0';
    option_entry* entry = c == ':' ? lookupOption(key) : nullptr;
    if (entry != nullptr) {
      AdvanceChar();
      entry->parser(entry->location, key);
    } else {
      NextProperty();
    }
  }
  fclose(gConfigFile);
  gConfigFile = nullptr;
  // Every later load starts from what the file set.
  SetBaseConfig();
}
