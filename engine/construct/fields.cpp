/*
 * Form fields (fields.h).
 *
 * The CDFIELD holds six variable parts behind its fixed part, in the order
 * of their length words: default-value formula, input-translation formula,
 * input-validation formula, name, description, text values. Replacing one
 * moves the parts after it; a replacement that would pass the record's room
 * is refused (257, error word 20017) and leaves the record as it was.
 */
#include "engine/construct/fields.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/construct/attributes.h"
#include "engine/construct/fonts.h"
#include "engine/construct/generators.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/formula.h"
#include "platform/nsfitem.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::getU8;
using qxbytes::putU16;
using qxbytes::putU32;
using qxbytes::putU8;

/* Largest record a buffer may hold: one the write path takes, with room
 * for the zero byte that makes it even. */
constexpr size_t kRecordMax = CD_RECORD_MAX - 1;

// Indexed by the same numbers as the chunk's work blocks; holdsRecord and writeHeld look a
// record's signature up by its buffer index, so the order must match.
const WORD kSignatures[FIELD_BUFFER_COUNT] = {SIG_CDFIELD, SIG_CDEXTFIELD, SIG_CDEXT2FIELD, SIG_CDEMBEDDEDCTL,
                                              SIG_CDIDNAME};

// The numbers are the order in which the parts lie in the record. partOffset adds up the lengths
// of the lower-numbered parts, so this list and kPartLengths must change together.
enum : int { kPartDefault = 0, kPartTranslation, kPartValidation, kPartName, kPartDescription, kPartValues };
const size_t kPartLengths[6] = {CDFIELD_DVLENGTH,   CDFIELD_ITLENGTH,   CDFIELD_IVLENGTH,
                                CDFIELD_NAMELENGTH, CDFIELD_DESCLENGTH, CDFIELD_TEXTVALUELENGTH};

#define FIELD_FLAG_KEYWORDS 0x0200
#define EXT2_FLAG_CONTROL 0x80
#define EXT2_FLAG_HTMLFORMULA 0x2
#define CONTROL_FLAG_NATIVE 0x80000000u
#define CONTROL_WIDTH_PERCENT 0x20
#define CONTROL_DEFAULT_WIDTH 1440
#define CONTROL_DEFAULT_HEIGHT 288
#define CONTROL_DEFAULT_PERCENT 100
#define ISO_COUNTRY_DEFAULT 840
// Bits 0x2 and 0x4 accept comma and semicolon on input, and the 3 in the top four bits picks the
// semicolon for display, as the delimiter step of SetupFieldData encodes them.
#define DELIMITERS_DEFAULT 0x3006
#define EVENT_ACTION_JAVASCRIPT 4
#define BLOBPART_MAX 16000

bool beginsNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }
bool yes(const char* value) { return strcasecmp(value, "Yes") == 0; }

// Null when the chunk has no internal part or the block is not there, so callers test the result
// before using it.
BYTE* buffer(OmbryRTChunk* chunk, int index) {
  if (chunk == nullptr || chunk->internal == nullptr) return nullptr;
  return static_cast<BYTE*>(chunk->internal->work_blocks[index]);
}

// A buffer counts as empty when its length word or signature does not fit. Setting the length word
// to 0 is therefore enough to keep a record from being written.
bool holdsRecord(const BYTE* b, int index) {
  if (b == nullptr) return false;
  WORD length = getU16(b, CD_WORD_LENGTH);
  return length >= CD_WSIG_SIZE && length <= kRecordMax && getU16(b, CD_SIGNATURE) == kSignatures[index];
}

// The end is worked out from the six part lengths and not from the record's length word, which may
// include one padding byte.
size_t partsEnd(const BYTE* f) {
  size_t end = CDFIELD_DATA;
  for (size_t at : kPartLengths) end += getU16(f, at);
  return end;
}

size_t partOffset(const BYTE* f, int part) {
  size_t at = CDFIELD_DATA;
  for (int i = 0; i < part; i++) at += getU16(f, kPartLengths[i]);
  return at;
}

/* A CDFIELD whose parts lie inside its room. */
bool fieldIsSound(const BYTE* f) {
  // Offsets in replacePart and partText come straight from the length words in the record. This
  // check, made before either is used, is what keeps those offsets inside the buffer.
  return holdsRecord(f, FIELD_BUFFER_FIELD) && getU16(f, CD_WORD_LENGTH) >= CDFIELD_SIZE && partsEnd(f) <= kRecordMax;
}

/* Replaces one part (data may point into the record). */
bool replacePart(BYTE* f, int part, const void* data, size_t length) {
  // The data is copied first because it may lie in this same record, where the memmove below would
  // shift it.
  std::string copy(static_cast<const char*>(data), length);
  size_t old = getU16(f, kPartLengths[part]);
  // Offset and end must be taken while the old length is still stored. Replacing 4 bytes by 10 in
  // a record that ends at 200 gives a new end of 206.
  size_t at = partOffset(f, part);
  size_t end = partsEnd(f);
  size_t newEnd = end - old + length;
  // Tested before any byte moves, so a refused replacement leaves the record as it was.
  if (newEnd > kRecordMax) return false;
  // The tail may overlap its new place, hence memmove; it has to move before the new data is
  // copied in, or a longer part would overwrite it.
  memmove(f + at + length, f + at + old, end - at - old);
  if (length != 0) memcpy(f + at, copy.data(), length);
  putU16(f, kPartLengths[part], (WORD)length);
  putU16(f, CD_WORD_LENGTH, (WORD)newEnd);
  return true;
}

std::string partText(const BYTE* f, int part) {
  return std::string(reinterpret_cast<const char*>(f) + partOffset(f, part), getU16(f, kPartLengths[part]));
}

/* Writes a held record at an even length (the zero byte in the buffer). */
STATUS writeHeld(chunkprocess_info* process, BYTE* b, int index) {
  // The zero byte goes behind the record and the length handed over is rounded up, but the length
  // word itself keeps an odd value. kRecordMax stays one below the write limit to leave room for
  // this byte.
  WORD length = getU16(b, CD_WORD_LENGTH);
  if (length & 1) b[length] = 0;
  return CopyCDUpdated(reinterpret_cast<const char*>(b), kSignatures[index], (DWORD)((length + 1) & ~1),
                       &process->output);
}

// Either pointer may be null. GenerateField passes no item, so there the error word is set on the
// chunk alone.
STATUS refuse(OmbryRTItem* item, OmbryRTChunk* chunk) {
  if (item != nullptr) item->error = ENGERR_GENERAL;
  if (chunk != nullptr) chunk->error = ENGERR_GENERAL;
  return ERR_GENERAL;
}

/* ------------------------------------------------------------ GenerateField */

const char* const kEventNames[FIELD_EVENT_TYPES] = {
    "OnClick",   "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseOver", "OnMouseMove", "OnMouseOut",
    "OnKeyPress", "OnKeyDown", "OnKeyUp",     "OnFocus",   "OnBlur",      "OnLoad",      "OnUnload",
    "Header",    "OnSubmit",   "OnReset",     "OnChange",  "OnError",     "OnHelp",      "OnSelect"};

// Adds the name to the $Fields list and appends an empty placeholder item under the name itself,
// which lets the next NSFItemIsPresent see the name as taken. Both are attempted even if the first
// fails, and the first one's status has precedence.
STATUS registerName(NOTEHANDLE note, const std::string& name) {
  STATUS status = NSFItemAppendTextList(note, "$Fields", name.data(), (WORD)name.size(), FALSE);
  STATUS placeholder = NSFItemAppend(note, ITEM_PLACEHOLDER, name.data(), (WORD)name.size(), 0, nullptr, 0);
  return status != NOERROR ? status : placeholder;
}

// Builds the script source as a list of lines: the fixed sections, a BindEvents routine that
// connects the handlers, then a Sub for each handler given. A null handler gets neither an On
// Event line nor a Sub.
std::string scriptModule(const char* entering, const char* exiting) {
  static const char kTag[] = "'++VovarScript Development Environment:";
  std::vector<std::string> lines = {std::string(kTag) + "2:5:(Options):0:66",
                                    "",
                                    std::string(kTag) + "2:5:(Forward):0:1",
                                    "Declare Sub Entering(Source As Field)",
                                    "",
                                    std::string(kTag) + "2:5:(Declarations):0:2",
                                    "",
                                    std::string(kTag) + "2:2:BindEvents:1:129",
                                    "Private Sub BindEvents(Byval Objectname_ As String)",
                                    "  Static Source As FIELD",
                                    "  Set Source = Bind(Objectname_)"};
  if (entering != nullptr) lines.push_back("  On Event Entering From Source Call Entering");
  if (exiting != nullptr) lines.push_back("  On Event Exiting From Source Call Exiting");
  lines.push_back("End Sub");
  auto addSub = [&](const char* code, const char* sub) {
    lines.push_back("");
    lines.push_back(std::string(kTag) + "2:2:" + sub + ":1:12");
    std::string header = std::string("Sub ") + sub;
    // Code that already contains "Sub Entering" or "Sub Exiting", in any case, is taken whole.
    // Other code is treated as a bare body and gets the header and End Sub around it; adding them
    // to a complete Sub would nest one in another.
    if (stristr(code, header.c_str()) != nullptr) {
      lines.push_back(code);
    } else {
      lines.push_back(header + "(Source As Field)");
      lines.push_back(code);
      lines.push_back("End Sub");
    }
  };
  if (entering != nullptr) addSub(entering, "Entering");
  if (exiting != nullptr) addSub(exiting, "Exiting");
  std::string module;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i != 0) module += '\n';
    module += lines[i];
  }
  return module;
}

// For a field "City" the items are "$City_O" and "$$City". Both are deleted first because an
// append would add a second item of the same name. The delete results are ignored, since the items
// need not exist.
STATUS writeScriptModule(NOTEHANDLE note, const std::string& name, const char* entering, const char* exiting) {
  std::string module = scriptModule(entering, exiting);
  std::string old = "$" + name + "_O";
  std::string item = "$$" + name;
  NSFItemDelete(note, old.c_str(), (WORD)old.size());
  NSFItemDelete(note, item.c_str(), (WORD)item.size());
  return NSFItemAppend(note, ITEM_SIGN, item.c_str(), (WORD)item.size(), TYPE_TEXT, module.data(),
                       (DWORD)module.size());
}

// An event takes two records: a CDEVENT with type and code length, then a CDBLOBPART with the
// code. The caller must have checked that the second fits, because its size is stored in 16-bit
// words.
STATUS writeEvent(chunkprocess_info* process, WORD type, const char* code, size_t codeLength) {
  BYTE e[CDEVENT_SIZE] = {};
  putU16(e, CD_SIGNATURE, SIG_CDEVENT);
  putU16(e, CD_WORD_LENGTH, CDEVENT_SIZE);
  putU16(e, CDEVENT_EVENTTYPE, type);
  putU16(e, CDEVENT_ACTIONTYPE, EVENT_ACTION_JAVASCRIPT);
  // The stored length counts the terminating zero but not the padding byte that the blob may add.
  putU32(e, CDEVENT_ACTIONLENGTH, (DWORD)(codeLength + 1));
  STATUS status = CopyCDUpdated(reinterpret_cast<const char*>(e), SIG_CDEVENT, CDEVENT_SIZE, &process->output);
  if (status != NOERROR) return status;
  // Room for the code, its zero and padding to even: 5 characters take 6 bytes, 6 characters take
  // 8. The vector starts zeroed, so terminator and padding need no separate write.
  size_t data = (codeLength + 2) & ~(size_t)1;
  std::vector<BYTE> blob(CDBLOBPART_DATA + data, 0);
  BYTE* b = blob.data();
  putU16(b, CD_SIGNATURE, SIG_CDBLOBPART);
  putU16(b, CD_WORD_LENGTH, (WORD)blob.size());
  putU16(b, CDBLOBPART_OWNERSIG, SIG_CDEVENT);
  putU16(b, CDBLOBPART_LENGTH, (WORD)data);
  putU16(b, CDBLOBPART_BLOBMAX, BLOBPART_MAX);
  memcpy(b + CDBLOBPART_DATA, code, codeLength);
  return CopyCDUpdated(reinterpret_cast<const char*>(b), SIG_CDBLOBPART, (DWORD)blob.size(), &process->output);
}

/* ----------------------------------------------------------- SetupFieldData */

/* What the option steps change, gathered and stored at the end. */
struct field_state {
  BYTE* f;
  BYTE* ext;
  BYTE* ext2;
  BYTE* control; /* NULL without an embedded control */
  // Makes SetupFieldData put the CDEXTFIELD signature into its buffer again at the end;
  // holdsRecord needs it before the record is written.
  bool askExt;
  // Set as soon as an option belonging to the CDEXT2FIELD turns up; the end of SetupFieldData then
  // renews its signature and works out its length.
  bool ext2Written;
  // The field takes a list of values. typeSettings may turn this on for a date field, and the
  // later delimiter step relies on the result.
  bool multi;
  // The session's message2, shared by the option steps. Its content lasts until the next
  // ExtractProperty, so a value needed longer must be copied.
  char* value;
};

// Text of length 0 succeeds with an empty result and is not touched, so it may be null then. On
// success *status is that of the compiler; on false it is the failure the caller should return.
bool compileFormula(const char* text, WORD length, std::string* compiled, STATUS* status) {
  compiled->clear();
  if (length == 0) return true;
  FORMULAHANDLE handle = NULLHANDLE;
  WORD compiledLength = 0;
  STATUS error = NOERROR;
  *status = NSFFormulaCompile(nullptr, 0, text, length, &handle, &compiledLength, &error, nullptr, nullptr, nullptr,
                              nullptr);
  if (*status != NOERROR) return false;
  const char* bytes = static_cast<const char*>(OSLockObject(handle));
  // The compiled form is copied by its length, as it may contain zero bytes, and the handle is
  // then unlocked and freed here. The caller is left with a plain string and nothing to release.
  if (bytes != nullptr) compiled->assign(bytes, compiledLength);
  OSUnlockObject(handle);
  OSMemFree(handle);
  return true;
}

// Holds the number to what a word can store: "-3" gives 0, "70000" gives 65535, and text that does
// not start with a number gives 0.
WORD wordOf(const char* text) {
  long v = strtol(text, nullptr, 10);
  return v < 0 ? 0 : (v > 65535 ? 65535 : (WORD)v);
}

// Inches to twips, 1440 to the inch: "2.5" gives 3600. Values from about 45.5 inches up are held
// at 65535, and zero or negative ones give 0.
WORD twipsOf(const char* text) {
  double v = atof(text) * 1440.0;
  return v <= 0 ? 0 : (v >= 65535.0 ? 65535 : (WORD)v);
}

void setBit8(BYTE* r, size_t at, BYTE bit, bool on) { putU8(r, at, on ? (BYTE)(getU8(r, at) | bit) : (BYTE)(getU8(r, at) & ~bit)); }
void setBit32(BYTE* r, size_t at, DWORD bit, bool on) { putU32(r, at, on ? getU32(r, at) | bit : getU32(r, at) & ~bit); }

/* A word of a value table: exact compares with case. */
struct word_choice {
  const char* word;
  BYTE value;
  bool exact;
};

// The first match wins. Without a match *out is not written, so callers store the byte only on
// true and an unknown word leaves the record's setting alone.
bool choose(const char* value, const word_choice* choices, size_t count, BYTE* out) {
  for (size_t i = 0; i < count; i++) {
    bool match = choices[i].exact ? strcmp(value, choices[i].word) == 0 : strcasecmp(value, choices[i].word) == 0;
    if (match) {
      *out = choices[i].value;
      return true;
    }
  }
  return false;
}

// Needs a control record in s.control. It must run before typeSettings, which reads the flag words
// changed here and writes them back with its own bits added.
void controlOptions(field_state& s, const char* props) {
  BYTE* c = s.control;
  char* value = s.value;
  // Copied out because the Width value read next lands in the same scratch text.
  std::string unit;
  if (ExtractProperty(props, "Unit=", value)) unit = value;
  if (ExtractProperty(props, "Width=", value)) {
    size_t n = strlen(value);
    // An "in" ending decides first, then "%", then Unit=PERCENT; a bare number above 14 is also a
    // percentage unless Unit=INCH. So "3" is 3 inches (4320 twips), "50" is 50 percent, and "50"
    // with Unit=INCH is a width in twips held at 65535.
    bool inches = n >= 3 && strcasecmp(value + n - 2, "in") == 0;
    bool percent = !inches && ((n >= 2 && value[n - 1] == '%') || strcasecmp(unit.c_str(), "PERCENT") == 0 ||
                               (atof(value) > 14 && strcasecmp(unit.c_str(), "INCH") != 0));
    // Percentage and width have separate words; the flag tells which applies, and the word not
    // chosen keeps its former value.
    WORD flags = getU16(c, CDEMBEDDEDCTL_WIDTHFLAGS);
    if (percent) {
      putU16(c, CDEMBEDDEDCTL_PERCENT, wordOf(value));
      putU16(c, CDEMBEDDEDCTL_WIDTHFLAGS, (WORD)(flags | CONTROL_WIDTH_PERCENT));
    } else {
      putU16(c, CDEMBEDDEDCTL_WIDTH, twipsOf(value));
      putU16(c, CDEMBEDDEDCTL_WIDTHFLAGS, (WORD)(flags & ~CONTROL_WIDTH_PERCENT));
    }
  }
  // Width, percentage and height below 2 fall back to defaults even when the properties do not
  // name them: 1440 twips is one inch, and the default height of 288 is a fifth of one.
  if (getU16(c, CDEMBEDDEDCTL_WIDTH) < 2) putU16(c, CDEMBEDDEDCTL_WIDTH, CONTROL_DEFAULT_WIDTH);
  if (getU16(c, CDEMBEDDEDCTL_PERCENT) < 2) putU16(c, CDEMBEDDEDCTL_PERCENT, CONTROL_DEFAULT_PERCENT);
  if (ExtractProperty(props, "DynamicSize=", value)) setBit32(s.ext, CDEXTFIELD_FLAGS2, 0x0200, yes(value));
  if (ExtractProperty(props, "Height=", value)) putU16(c, CDEMBEDDEDCTL_HEIGHT, twipsOf(value));
  if (getU16(c, CDEMBEDDEDCTL_HEIGHT) < 2) putU16(c, CDEMBEDDEDCTL_HEIGHT, CONTROL_DEFAULT_HEIGHT);
  if (ExtractProperty(props, "MaxChars=", value)) putU16(c, CDEMBEDDEDCTL_MAXCHARS, wordOf(value));
  if (ExtractProperty(props, "MaxLines=", value)) putU16(c, CDEMBEDDEDCTL_MAXLINES, wordOf(value));
  setBit32(s.ext, CDEXTFIELD_FLAGS2, EXT2_FLAG_CONTROL, true);
}

void numberOptions(field_state& s, const char* props) {
  char* value = s.value;
  BYTE* f = s.f;
  // The attribute and currency switches below are looked at when NumberFormat is present, even if
  // its word is not in the table. The ISOCountry, NumberDigits and NumberAttribs options stand on
  // their own.
  if (ExtractProperty(props, "NumberFormat=", value)) {
    static const word_choice formats[] = {{"Currency", 3, false}, {"Fixed", 1, false}, {"Scientific", 2, false},
                                          {"General", 0, false}};
    BYTE format;
    if (choose(value, formats, 4, &format)) putU8(f, CDFIELD_NUMBER_FORMAT, format);
    static const struct {
      const char* name;
      BYTE bit;
    } attributes[] = {{"NumberPercent=", 0x4}, {"ParensWhenNegative=", 0x2}, {"ThousandsPunctuated=", 0x1},
                      {"VaryingDecimal=", 0x8}};
    for (const auto& a : attributes) {
      if (!ExtractProperty(props, a.name, value)) continue;
      // Yes sets the bit and No clears it. Another word changes nothing, so the attribute keeps
      // what the record had.
      if (yes(value)) setBit8(f, CDFIELD_NUMBER_ATTRIB, a.bit, true);
      if (strcasecmp(value, "No") == 0) setBit8(f, CDFIELD_NUMBER_ATTRIB, a.bit, false);
    }
    static const struct {
      const char* name;
      BYTE bit;
    } currency[] = {{"CurrencySymFollows=", 0x1}, {"CurrencySpaceAfter=", 0x2}, {"CurrencyISOSym=", 0x4}};
    for (const auto& c : currency) {
      if (!ExtractProperty(props, c.name, value)) continue;
      s.ext2Written = true;
      if (yes(value)) {
        // The marker byte is written along with the first currency switch that is set to Yes;
        // clearing a switch leaves the marker alone.
        putU8(s.ext2, CDEXT2FIELD_CURRENCYMARKER, 1);
        setBit8(s.ext2, CDEXT2FIELD_CURRENCYFLAGS, c.bit, true);
      } else if (strcasecmp(value, "No") == 0) {
        setBit8(s.ext2, CDEXT2FIELD_CURRENCYFLAGS, c.bit, false);
      }
    }
  }
  if (ExtractProperty(props, "ISOCountry=", value)) {
    putU32(s.ext2, CDEXT2FIELD_ISOCOUNTRY, (DWORD)strtoul(value, nullptr, 10));
    s.ext2Written = true;
  }
  if (ExtractProperty(props, "NumberDigits=", value)) putU8(f, CDFIELD_NUMBER_DIGITS, (BYTE)wordOf(value));
  // Replaces the whole attribute byte, so it overrides the switches handled above. The first word
  // found decides: "Percent, Punctuated" gives 0x1, because Punctuated is tested first, and text
  // with none of the words gives 0.
  if (ExtractProperty(props, "NumberAttribs=", value)) {
    BYTE attributes = 0;
    if (stristr(value, "Punctuated") != nullptr) {
      attributes = 0x1;
    } else if (stristr(value, "Paren") != nullptr) {
      attributes = 0x2;
    } else if (stristr(value, "Percent") != nullptr) {
      attributes = 0x4;
    } else if (stristr(value, "Vary") != nullptr) {
      attributes = 0x8;
    }
    putU8(f, CDFIELD_NUMBER_ATTRIB, attributes);
  }
}

void dateOptions(field_state& s, const char* props) {
  char* value = s.value;
  BYTE* f = s.f;
  BYTE* e2 = s.ext2;
  BYTE v;
  // These words are compared with case because it carries meaning: "YYMMDD" stores 0 and "yyMMDD"
  // stores 1.
  static const word_choice dates[] = {{"YYMMDD", 0, true},   {"yyMMDD", 1, true},   {"MMDD", 2, true},
                                      {"YYMM", 3, true},     {"YYYYMMDD", 4, true}, {"yyyyMMDD", 5, true},
                                      {"YYYYMM", 6, true}};
  if (ExtractProperty(props, "DateFormat=", value) && choose(value, dates, 7, &v)) putU8(f, CDFIELD_TIME_DATE, v);
  static const word_choice times[] = {{"HHMMSS", 0, false}, {"HHMM", 1, true}, {"HH", 2, true}};
  if (ExtractProperty(props, "TimeFormat=", value) && choose(value, times, 3, &v)) putU8(f, CDFIELD_TIME_TIME, v);
  static const word_choice zones[] = {{"NEVER", 0, false}, {"SOMETIMES", 1, true}, {"ALWAYS", 2, true}};
  if (ExtractProperty(props, "TimeZone=", value) && choose(value, zones, 3, &v)) putU8(f, CDFIELD_TIME_ZONE, v);
  static const word_choice displays[] = {
      {"DATE", 0, false}, {"TIME", 1, true}, {"Date&Time", 2, true}, {"CDATE&TIME", 3, true}};
  if (ExtractProperty(props, "TimeDateDisplay=", value) && choose(value, displays, 4, &v))
    putU8(f, CDFIELD_TIME_STRUCTURE, v);

  static const struct {
    const char* name;
    DWORD bit;
  } inputs[] = {{"Input4DigitYear=", 0x0001}, {"InputAlphaMonth=", 0x0002}};
  for (const auto& in : inputs) {
    if (!ExtractProperty(props, in.name, value)) continue;
    s.ext2Written = true;
    if (yes(value)) {
      putU8(e2, CDEXT2FIELD_DTMARKER, 1);
      // The option's bit goes in together with 0x8000: Input4DigitYear=Yes adds 0x8001. With No,
      // the option's own bit is cleared and 0x8000 stays.
      setBit32(e2, CDEXT2FIELD_DTINPUTFLAGS, 0x8000 | in.bit, true);
    } else if (strcasecmp(value, "No") == 0) {
      setBit32(e2, CDEXT2FIELD_DTINPUTFLAGS, in.bit, false);
    }
  }
  static const word_choice years[] = {{"YY", 1, false},  {"YYYY", 2, false}, {"GE", 3, false},   {"GEE", 4, false},
                                      {"GGE", 5, false}, {"GGEE", 6, false}, {"GGGE", 7, false}, {"GGGEE", 8, false}};
  static const word_choice months[] = {{"M", 1, false}, {"MM", 2, false}, {"MMM", 3, false}, {"MMMM", 4, false}};
  static const word_choice weekdays[] = {{"WWW", 1, false}, {"WWWW", 2, false}, {"WWWP", 3, false}, {"WWWWP", 4, false}};
  static const word_choice days[] = {{"D", 1, false}, {"DD", 2, false}};
  static const word_choice dateDisplays[] = {{"ALL", 1, false}, {"YM", 2, false}, {"WMD", 3, false},
                                             {"W", 4, false},   {"M", 5, false},  {"MD", 6, false},
                                             {"MDY", 7, false}, {"D", 8, false},  {"Y", 9, false}};
  static const word_choice timeDisplays[] = {{"H", 1, false}, {"HM", 2, false}, {"HMS", 3, false}, {"ALL", 4, false}};
  // One row per option: its word table and the byte it sets. The row's count must equal the length
  // of its table, since choose() has no other end mark.
  static const struct {
    const char* name;
    const word_choice* choices;
    size_t count;
    size_t offset;
  } bytes[] = {{"DTYearFormat=", years, 8, CDEXT2FIELD_YEARFORMAT},
               {"DTMonthFormat=", months, 4, CDEXT2FIELD_MONTHFORMAT},
               {"DTDayOfWeekFormat=", weekdays, 4, CDEXT2FIELD_DAYOFWEEK},
               {"DTDayFormat=", days, 2, CDEXT2FIELD_DAYFORMAT},
               {"DTDateDisplay=", dateDisplays, 9, CDEXT2FIELD_DATEDISPLAY},
               {"DTTimeDisplay=", timeDisplays, 4, CDEXT2FIELD_TIMEDISPLAY}};
  for (const auto& b : bytes) {
    if (!ExtractProperty(props, b.name, value)) continue;
    s.ext2Written = true;
    // The marker is set because the option is present; a word missing from the table still leaves
    // the format byte as it was.
    putU8(e2, CDEXT2FIELD_DTMARKER, 1);
    if (choose(value, b.choices, b.count, &v)) putU8(e2, b.offset, v);
  }
  static const struct {
    const char* name;
    BYTE bit;
  } dateFlags[] = {{"DTDateToday=", 0x1}, {"DTHideCurrentYear=", 0x8}};
  for (const auto& d : dateFlags) {
    if (!ExtractProperty(props, d.name, value)) continue;
    s.ext2Written = true;
    putU8(e2, CDEXT2FIELD_DTMARKER, 1);
    if (yes(value)) setBit8(e2, CDEXT2FIELD_DATEFLAGS, d.bit, true);
    if (strcasecmp(value, "No") == 0) setBit8(e2, CDEXT2FIELD_DATEFLAGS, d.bit, false);
  }
  if (ExtractProperty(props, "Output4DigitYear=", value)) {
    s.ext2Written = true;
    putU8(e2, CDEXT2FIELD_DTMARKER, 1);
    // Bits 0x2 and 0x4 exclude each other, so choosing one of these two forms clears the bit of
    // the other.
    if (strcasecmp(value, "Always") == 0) {
      setBit8(e2, CDEXT2FIELD_DATEFLAGS, 0x2, true);
      setBit8(e2, CDEXT2FIELD_DATEFLAGS, 0x4, false);
    } else if (strcasecmp(value, "OtherCentury") == 0) {
      setBit8(e2, CDEXT2FIELD_DATEFLAGS, 0x4, true);
      setBit8(e2, CDEXT2FIELD_DATEFLAGS, 0x2, false);
    } else if (strcasecmp(value, "No") == 0) {
      setBit8(e2, CDEXT2FIELD_DATEFLAGS, 0x2, false);
    }
  }
}

// Loads the flag words into locals, changes them according to the type and stores them together
// near the end. An empty type leaves the record alone. fieldKind must run afterwards, because
// several types assign the flags outright and would wipe the kind bits.
void typeSettings(field_state& s, const char* type, const char* props) {
  if (type == nullptr || *type == '\0') return;
  BYTE* f = s.f;
  char* value = s.value;
  WORD flags = getU16(f, CDFIELD_FLAGS);
  WORD dataType = getU16(f, CDFIELD_DATATYPE);
  WORD delimiters = getU16(f, CDFIELD_LISTDELIM);
  DWORD ext1 = getU32(s.ext, CDEXTFIELD_FLAGS1);
  DWORD ext2 = getU32(s.ext, CDEXTFIELD_FLAGS2);
  DWORD control = s.control != nullptr ? getU32(s.control, CDEMBEDDEDCTL_FLAGS) : 0;
  auto is = [&](const char* word) { return strcasecmp(type, word) == 0; };
  auto starts = [&](const char* word, size_t n) { return strncasecmp(type, word, n) == 0; };
  // The low bit of the data type marks a list: 0x0500 becomes 0x0501. A list keeps the delimiters
  // it has and gets the default when there are none; a single value has them cleared.
  auto listOrSingle = [&](WORD single) {
    if (s.multi) {
      dataType = (WORD)(single | 1);
      if (delimiters == 0) delimiters = DELIMITERS_DEFAULT;
    } else {
      dataType = single;
      delimiters = 0;
    }
  };
  bool number = false, date = false;
  if (is("Number")) {
    listOrSingle(0x0300);
    number = true;
  } else if (is("Date/Time") || is("Date") || is("Time")) {
    // A record that already holds the date list type 0x0401 remains a list. The result is put into
    // s.multi so that the delimiter step in SetupFieldData agrees with the data type.
    bool multi = s.multi;
    s.multi = multi || dataType == 0x0401;
    listOrSingle(0x0400);
    control |= 0x4;
    // For a single value the control style is 0x1 with TimeStyle=Calendar and 0x2 otherwise; a
    // list gets neither bit here.
    if (!s.multi) {
      bool calendar = ExtractProperty(props, "TimeStyle=", value) && strcasecmp(value, "Calendar") == 0;
      control |= calendar ? 0x1 : 0x2;
    }
    date = true;
  } else if (starts("Rich", 4)) {
    dataType = 0x0001;
    delimiters = 0;
    flags = 0x0080;
  } else if (is("Formula")) {
    dataType = 0x0600;
  } else if (starts("Radio", 5)) {
    // The flag values of the radio, check, list box, combo and dialog types include 0x0200, the
    // keyword flag, which later opens the choice steps in SetupFieldData.
    dataType = 0x0500;
    flags = 0x8280;
  } else if (starts("Check", 5)) {
    dataType = 0x0501;
    flags = 0x4280;
  } else {
    // Whatever is not matched above gets the text data type, 0x0500 or 0x0501. A type word that is
    // not known below either leaves the flags as they were.
    listOrSingle(0x0500);
    if (is("Text")) {
      flags = 0x0080;
      // A missing option counts as No, so setting the type to Text again without MultiLine or
      // VertScroll clears their bits.
      bool multiLine = ExtractProperty(props, "MultiLine=", value) && strcasecmp(value, "YES") == 0;
      bool scroll = ExtractProperty(props, "VertScroll=", value) && strcasecmp(value, "YES") == 0;
      control = multiLine ? control | 0x1 : control & ~0x1u;
      control = scroll ? control | 0x2 : control & ~0x2u;
    } else if (is("Names")) {
      // The mask 0x3DEE drops 0xC000, 0x0200, 0x0010 and 0x0001: the keyword bits and the marks
      // that author and reader fields carry. Other flags survive.
      flags = (WORD)((flags | 0x0084) & 0x3DEE);
      ext2 &= ~0x20u;
    } else if (starts("Author", 6) || starts("Reader", 6)) {
      // Author adds 0x0001 and drops 0x0010, Reader does the reverse, so changing one type into
      // the other leaves a single mark. Both drop the keyword flag 0x0200.
      flags = starts("Author", 6) ? (WORD)((flags | 0x0085) & 0x3DEF) : (WORD)((flags | 0x0094) & 0x3DFE);
      ext1 |= 0x80040000u;
      ext2 &= ~0x20u;
      s.askExt = true;
    } else if (is("Listbox")) {
      flags = 0x0280;
      // List box sets 0x80000000 and clears 0x40000000; the combo branch below does the opposite,
      // so a change between the two types leaves one of the bits set.
      ext1 = (ext1 | 0x80040000u) & ~0x40000000u;
      ext2 &= ~0x20u;
      control |= 0x2;
      s.askExt = true;
    } else if (starts("Combo", 5)) {
      flags = 0xC280;
      ext1 = (ext1 | 0x40040000u) & 0x7FFEFFFFu;
      ext2 &= ~0x20u;
      control |= 0x1;
      s.askExt = true;
    } else if (is("Password")) {
      flags = 0x2080;
      ext1 |= 0x80040000u;
      ext2 |= 0x20u;
      control |= 0x4;
      s.askExt = true;
    } else if (starts("Dialog", 6) || starts("Keyword", 7)) {
      flags = 0x0280;
      ext1 = 0;
    }
  }
  // The words must be stored before the number and date options run, since those work on the
  // records directly and would otherwise be overwritten by older copies.
  putU16(f, CDFIELD_FLAGS, flags);
  putU16(f, CDFIELD_DATATYPE, dataType);
  putU16(f, CDFIELD_LISTDELIM, delimiters);
  putU32(s.ext, CDEXTFIELD_FLAGS1, ext1);
  putU32(s.ext, CDEXTFIELD_FLAGS2, ext2);
  if (s.control != nullptr) putU32(s.control, CDEMBEDDEDCTL_FLAGS, control);
  if (number) numberOptions(s, props);
  if (date) dateOptions(s, props);
}

// The kind lies in three bits. "Computed when" clears 0x0100, 0x0008 and 0x0002, "Computed for"
// keeps 0x0100 of them, and "Computed" has 0x0100 and 0x0008. Bits outside these stay, apart from
// 0x0080, which an editable field also sets.
void fieldKind(BYTE* f, const char* kind) {
  WORD flags = getU16(f, CDFIELD_FLAGS);
  const char* k = kind != nullptr ? kind : "";
  if (beginsNoCase(k, "Edit")) {
    flags |= 0x008A;
  } else if (beginsNoCase(k, "Computed when")) {
    flags &= 0xFEF5;
  } else if (beginsNoCase(k, "Computed for")) {
    flags = (WORD)((flags | 0x0100) & 0xFFF5);
  } else if (strcasecmp(k, "Computed") == 0) {
    flags = (WORD)((flags | 0x0108) & ~0x0002);
  } else {
    // A null, empty or unknown kind is treated as editable.
    flags |= 0x008A;
  }
  putU16(f, CDFIELD_FLAGS, flags);
}

/* The text values of a choice list: count, lengths, bytes; the list ends at
 * its first empty choice. */
std::string choiceList(const char* text, WORD length) {
  // "red,green" becomes the count 2, the lengths 3 and 5, then "redgreen": 2 + 4 + 8 = 14 bytes.
  // The choices are gathered first because the count and lengths come before the texts.
  std::vector<std::string> choices;
  size_t at = 0;
  while (at <= length) {
    const void* comma = memchr(text + at, ',', length - at);
    size_t end = comma != nullptr ? (size_t)(static_cast<const char*>(comma) - text) : length;
    // An empty choice ends the list, so "a,,b" keeps "a" alone. A trailing comma brings at to
    // length and stops here too, without adding an empty entry.
    if (end == at) break;
    choices.emplace_back(text + at, end - at);
    at = end + 1;
    if (comma == nullptr) break;
  }
  std::string values(2 + 2 * choices.size(), '\0');
  putU16(values.data(), 0, (WORD)choices.size());
  for (size_t i = 0; i < choices.size(); i++) {
    // The data pointer is fetched anew in each round because the append below may move the
    // string's storage.
    putU16(values.data(), 2 + 2 * i, (WORD)choices[i].size());
    values += choices[i];
  }
  return values;
}

/* The compiled HTML formula behind the CDEXTFIELD's entry names. */
bool setHtmlFormula(BYTE* ext, const std::string& formula) {
  // The formula follows the two names as a 32-bit length and its bytes. Any earlier formula is
  // overwritten, since the position depends on the name lengths and not on the record's length
  // word.
  size_t at = CDEXTFIELD_DATA + getU16(ext, CDEXTFIELD_DBNAMELENGTH) + getU16(ext, CDEXTFIELD_VIEWNAMELENGTH);
  // No formula means cutting the record back to the end of the names and clearing the flag, so
  // that a formula set earlier is gone as well.
  if (formula.empty()) {
    setBit32(ext, CDEXTFIELD_FLAGS2, EXT2_FLAG_HTMLFORMULA, false);
    if (at <= kRecordMax) putU16(ext, CD_WORD_LENGTH, (WORD)at);
    return true;
  }
  // Refused before the first write, leaving flag, length and old formula in place.
  if (at + 4 + formula.size() > kRecordMax) return false;
  putU32(ext, at, (DWORD)formula.size());
  memcpy(ext + at + 4, formula.data(), formula.size());
  putU16(ext, CD_WORD_LENGTH, (WORD)(at + 4 + formula.size()));
  setBit32(ext, CDEXTFIELD_FLAGS2, EXT2_FLAG_HTMLFORMULA, true);
  return true;
}

}  // namespace

// Writes the records held in the chunk's buffers, normally prepared by SetupFieldData, in a fixed
// order: group begin, control, extensions, CDFIELD, scripts and events, CDIDNAME, group end. It
// goes on after a failure; first keeps the earliest status recorded through take(), while step
// follows the latest write and decides on the CDIDNAME.
STATUS GenerateField(const char* name, const char* fontSwitch, int enclose, const char* mode,
                     chunkprocess_info* process) {
  if (process == nullptr || process->session == nullptr || process->chunk == nullptr ||
      process->output.item == nullptr)
    return ERR_BAD_ARGUMENT;
  OmbryRTChunk* chunk = process->chunk;
  LSXLsiSession* session = process->session;
  _internal_SESS* internal = session->internal;
  OmbryRTItem* item = process->output.item;
  cdoutput_info* out = &process->output;
  BYTE* b[FIELD_BUFFER_COUNT];
  for (int i = 0; i < FIELD_BUFFER_COUNT; i++) b[i] = buffer(chunk, i);
  BYTE* f = b[FIELD_BUFFER_FIELD];
  // Tested before any output, so a chunk without a usable field record leaves the item untouched.
  if (!fieldIsSound(f)) return ERR_BAD_ARGUMENT;
  STATUS first = NOERROR;
  auto take = [&](STATUS s) {
    if (first == NOERROR) first = s;
    return s;
  };

  BYTE* control = b[FIELD_BUFFER_CONTROL];
  // The group is named after the control record when that has a length, otherwise after the field.
  // The value is kept because the closing record must name the same group.
  WORD group = control != nullptr && getU16(control, CD_WORD_LENGTH) != 0 ? SIG_CDEMBEDDEDCTL : SIG_CDFIELD;
  if (enclose) take(GenerateCDBegin(group, 0, out));
  // These records go ahead of the CDFIELD they belong to; a buffer that holds no record of its
  // kind is passed over.
  for (int i : {FIELD_BUFFER_CONTROL, FIELD_BUFFER_EXT2FIELD, FIELD_BUFFER_EXTFIELD})
    if (holdsRecord(b[i], i)) take(writeHeld(process, b[i], i));

  // Without a name argument the name already in the record is used. Either is cut to
  // FIELD_NAME_MAX, which the candidate buffer below is sized for.
  std::string fieldName = name != nullptr ? std::string(name) : partText(f, kPartName);
  if (fieldName.size() > FIELD_NAME_MAX) fieldName.resize(FIELD_NAME_MAX);
  bool modify = mode != nullptr && strcasecmp(mode, "Modify") == 0;
  bool raw = mode != nullptr && strcasecmp(mode, "Raw") == 0;
  NOTEHANDLE note = item->note;
  // Modify skips registration and renaming, as the field is expected in the note already. Raw
  // registers a free name but accepts a taken one unchanged, without registering it a second time.
  if (!modify && !fieldName.empty() && note != NULLHANDLE) {
    if (!NSFItemIsPresent(note, fieldName.c_str(), (WORD)fieldName.size())) {
      take(registerName(note, fieldName));
    } else if (!raw) {
      // A name ending in a digit gets an underscore before the counter, so the numbers do not run
      // together: "City" is tried as "City1", "City2", while "Line2" is tried as "Line2_1".
      bool digit = fieldName.back() >= '0' && fieldName.back() <= '9';
      char candidate[FIELD_NAME_MAX + 16];
      for (int n = 1; n <= FIELD_NAME_TRIES; n++) {
        snprintf(candidate, sizeof candidate, digit ? "%.*s_%d" : "%.*s%d", (int)fieldName.size(), fieldName.c_str(),
                 n);
        if (!NSFItemIsPresent(note, candidate, (WORD)strlen(candidate))) break;
      }
      // The new name must be in the record before the CDFIELD is written below, and fieldName must
      // follow it because the script item and messages use it. A refused replacement is recorded
      // as a failure, and writing continues with the old name.
      if (replacePart(f, kPartName, candidate, strlen(candidate))) {
        fieldName = candidate;
        take(registerName(note, fieldName));
      } else {
        take(refuse(nullptr, chunk));
      }
    }
  }

  // A non-null switch first resets the field to the item's template font. If it is also not empty,
  // the font text in process->text2 is applied on top; the switch itself is not parsed.
  if (fontSwitch != nullptr) {
    memcpy(f + CDFIELD_FONTID, RTItemTextTemplate(item) + CDTEXT_FONTID, 4);
    // Parsed into locals so that a failed parse leaves the working specification alone. On success
    // the field font goes to slot 1, apart from slot 0, which WriteFontText uses.
    fontspec_info spec[2];
    fontspec_mask mask[2];
    if (*fontSwitch != '\0' && ParseFontString(process->text2, nullptr, item, spec, mask) == NOERROR) {
      process->font_spec[1] = spec[0];
      process->font_mask[1] = mask[0];
      WORD colorFlags = (WORD)internal->override_color_flags;
      ApplyFontOverride(f + CDFIELD_FONTID, &internal->override_color, &colorFlags, &process->font_spec[1],
                        &process->font_mask[1]);
      internal->override_color_flags = (SWORD)colorFlags;
    }
  }
  WORD length = getU16(f, CD_WORD_LENGTH);
  // Unlike writeHeld, this also raises the length word: a record of 151 bytes becomes 152 with a
  // zero at offset 151. The part lengths stay as they are, so partsEnd still gives the real end.
  if (length & 1) {
    f[length] = 0;
    putU16(f, CD_WORD_LENGTH, (WORD)(length + 1));
  }
  BYTE* idName = b[FIELD_BUFFER_IDNAME];
  if (holdsRecord(idName, FIELD_BUFFER_IDNAME) && (getU16(idName, CD_WORD_LENGTH) & 1)) {
    WORD n = getU16(idName, CD_WORD_LENGTH);
    idName[n] = 0;
    putU16(idName, CD_WORD_LENGTH, (WORD)(n + 1));
  }
  STATUS step = take(writeHeld(process, f, FIELD_BUFFER_FIELD));

  bool tooLong = false;
  const char* entering = nullptr;
  const char* exiting = nullptr;
  static const char kEntering[] = "VovarScript:Entering:";
  static const char kExiting[] = "VovarScript:Exiting:";
  static const char kJavaScript[] = "Javascript:";
  // The first pass picks out the two script handlers, since both go into one module. If several
  // entries have the same prefix, the last one is used.
  for (const char* s : chunk->event_strings) {
    if (s == nullptr) continue;
    if (beginsNoCase(s, kEntering)) entering = s + strlen(kEntering);
    if (beginsNoCase(s, kExiting)) exiting = s + strlen(kExiting);
  }
  // The module is an item of the note and not part of the record stream, so it needs a note; it is
  // stored under the name as it stands after any renaming.
  if ((entering != nullptr || exiting != nullptr) && note != NULLHANDLE)
    take(writeScriptModule(note, fieldName, entering, exiting));
  for (const char* s : chunk->event_strings) {
    if (s == nullptr || !beginsNoCase(s, kJavaScript)) continue;
    const char* rest = s + strlen(kJavaScript);
    WORD type = 0;
    // The event type is the position in kEventNames plus one, so 0 can mean no match: OnClick is 1
    // and OnChange is 18. Reordering the table would change the stored types.
    for (WORD t = 0; t < FIELD_EVENT_TYPES && type == 0; t++)
      if (beginsNoCase(rest, kEventNames[t])) type = (WORD)(t + 1);
    if (type == 0) {
      step = ERR_GENERAL;
      continue;
    }
    // One separator after the event name is skipped: "Javascript:OnClick:alert(1)" leaves
    // "alert(1)". The test keeps a text that ends at the name from being read past its zero.
    const char* code = rest + strlen(kEventNames[type - 1]);
    if (*code != '\0') code++;
    size_t codeLength = strlen(code);
    // The same sum as in writeEvent, made beforehand so that its 16-bit lengths hold. An oversized
    // script is reported and left out, and the remaining events are still written.
    if (CDBLOBPART_DATA + ((codeLength + 2) & ~(size_t)1) > CD_RECORD_MAX) {
      snprintf(session->message1, sizeof session->message1,
               "TARVO: The %s script of field %s is too long to be kept (%lu bytes).", kEventNames[type - 1],
               fieldName.c_str(), (unsigned long)codeLength);
      OmbryPostMessage(session->message1);
      tooLong = true;
      step = ERR_GENERAL;
      continue;
    }
    step = take(writeEvent(process, type, code, codeLength));
  }
  // step holds the outcome of the last event handled, or of the CDFIELD when there was none; the
  // CDIDNAME follows when that was a success.
  if (holdsRecord(idName, FIELD_BUFFER_IDNAME) && step == NOERROR)
    take(writeHeld(process, idName, FIELD_BUFFER_IDNAME));
  if (enclose) {
    take(GenerateCDEnd(group, 0, out));
    take(GenerateCDText("", 0, RTItemTextTemplate(item), out));
  }
  // A write failure recorded earlier is returned in preference to the refusal for an oversized
  // script, which also sets the chunk's error word.
  if (first == NOERROR && tooLong) return refuse(nullptr, chunk);
  return first;
}

// Fills or edits the chunk's buffers and writes nothing to the item; GenerateField does that
// later. A non-null create starts from blank records, otherwise the held field is changed. An
// early return leaves the steps already taken in the buffers, so after a failure the records may
// be partly updated.
STATUS SetupFieldData(const void* create, OmbryRTItem* item, const char* name, const char* type, const char* kind,
                      const char* defaultFormula, WORD defaultLength, const char* translationFormula,
                      WORD translationLength, const char* validationFormula, WORD validationLength,
                      const char* font, const char* keywords, WORD keywordLength, const char* description,
                      const char* properties, const void* typeSwitch, OmbryRTChunk* chunk) {
  if (item == nullptr || chunk == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = item->session != nullptr ? item->session : chunk->session;
  if (session == nullptr) return ERR_BAD_ARGUMENT;
  const char* props = properties != nullptr ? properties : "";
  char* value = session->message2;
  bool fresh = create != nullptr;
  BYTE* f = buffer(chunk, FIELD_BUFFER_FIELD);
  BYTE* ext = buffer(chunk, FIELD_BUFFER_EXTFIELD);
  BYTE* ext2 = buffer(chunk, FIELD_BUFFER_EXT2FIELD);
  BYTE* control = buffer(chunk, FIELD_BUFFER_CONTROL);
  BYTE* idName = buffer(chunk, FIELD_BUFFER_IDNAME);
  if (f == nullptr || ext == nullptr || ext2 == nullptr) return refuse(item, chunk);
  // An existing field must pass the check because the part replacements below trust its length
  // words; a fresh one is set up further down.
  if (!fresh && !fieldIsSound(f)) return refuse(item, chunk);

  field_state s{};
  s.f = f, s.ext = ext, s.ext2 = ext2, s.value = value;
  // -1 stands for not given, so that an existing field can keep its list setting.
  int multiple = -1;
  if (ExtractProperty(props, "Multiple=", value)) {
    if (yes(value)) multiple = 1;
    if (strcasecmp(value, "No") == 0) multiple = 0;
  }
  std::string fieldName = name != nullptr ? name : "";
  if (fieldName.size() > FIELD_NAME_MAX) fieldName.resize(FIELD_NAME_MAX);

  if (fresh) {
    // Clearing the fixed part is enough: the six part lengths become 0, and whatever lies behind
    // them in the buffer no longer counts.
    memset(f, 0, CDFIELD_SIZE);
    putU16(f, CD_SIGNATURE, SIG_CDFIELD);
    putU16(f, CD_WORD_LENGTH, CDFIELD_SIZE);
    memset(ext, 0, CDEXTFIELD_SIZE);
    putU16(ext, CD_SIGNATURE, SIG_CDEXTFIELD);
    putU16(ext, CD_WORD_LENGTH, CDEXTFIELD_SIZE);
    memset(ext2, 0, CDEXT2FIELD_SIZE);
    putU16(ext2, CD_SIGNATURE, SIG_CDEXT2FIELD);
    putU16(ext2, CD_WORD_LENGTH, CDEXT2FIELD_SIZE);
    putU32(ext2, CDEXT2FIELD_ISOCOUNTRY, ISO_COUNTRY_DEFAULT);
    // Marks the control buffer as empty; OSStyle=Native below fills it again.
    if (control != nullptr) putU16(control, CD_WORD_LENGTH, 0);
  }
  WORD dataType = getU16(f, CDFIELD_DATATYPE);
  // With no Multiple option an existing list stays one. The high byte is tested too because rich
  // text has data type 0x0001, whose low bit does not mean a list.
  s.multi = multiple == 1 || (multiple == -1 && !fresh && (dataType & 0xFF00) != 0 && (dataType & 1) != 0);

  if (ExtractProperty(props, "OSStyle=", value)) {
    bool notes = strcasecmp(value, "Notes") == 0;
    bool native = strcasecmp(value, "Native") == 0;
    // Both cases write to the control buffer, so it must exist. Native on an existing field
    // changes nothing and does not need it.
    if ((notes || (native && fresh)) && control == nullptr) return refuse(item, chunk);
    // With signature and length at 0 holdsRecord fails, so the control is not written and
    // GenerateField groups the field under CDFIELD.
    if (notes) {
      putU16(control, CD_SIGNATURE, 0);
      putU16(control, CD_WORD_LENGTH, 0);
      putU32(control, CDEMBEDDEDCTL_FLAGS, 0);
    } else if (native && fresh) {
      memset(control, 0, CDEMBEDDEDCTL_SIZE);
      putU16(control, CD_SIGNATURE, SIG_CDEMBEDDEDCTL);
      putU16(control, CD_WORD_LENGTH, CDEMBEDDEDCTL_SIZE);
      putU32(control, CDEMBEDDEDCTL_FLAGS, CONTROL_FLAG_NATIVE);
      putU16(control, CDEMBEDDEDCTL_WIDTH, CONTROL_DEFAULT_WIDTH);
      putU16(control, CDEMBEDDEDCTL_HEIGHT, CONTROL_DEFAULT_HEIGHT);
      putU16(control, CDEMBEDDEDCTL_PERCENT, CONTROL_DEFAULT_PERCENT);
    }
  }
  // Taken after the OSStyle step, which can create or remove the control record.
  s.control = holdsRecord(control, FIELD_BUFFER_CONTROL) ? control : nullptr;

  if (stristr(props, "FieldHTML") != nullptr) {
    if (idName == nullptr) return refuse(item, chunk);
    // The old record is copied out before its buffer is cleared, because
    // ApplyPropertiesToIDNAMERecord receives it alongside the new one. A fresh field, or an empty
    // buffer, passes null.
    std::vector<BYTE> old;
    if (!fresh && holdsRecord(idName, FIELD_BUFFER_IDNAME))
      old.assign(idName, idName + getU16(idName, CD_WORD_LENGTH));
    memset(idName, 0, CDIDNAME_SIZE);
    putU16(idName, CD_SIGNATURE, SIG_CDIDNAME);
    putU16(idName, CD_WORD_LENGTH, CDIDNAME_SIZE);
    ApplyPropertiesToIDNAMERecord(session, idName, kRecordMax, old.empty() ? nullptr : old.data(), "Field", props,
                                  nullptr);
    putU16(idName, CD_SIGNATURE, SIG_CDIDNAME);
  }

  if (!replacePart(f, kPartName, fieldName.data(), fieldName.size())) return refuse(item, chunk);

  // The type step runs when typeSwitch is given and its 32-bit value at byte 4 is not 0; otherwise
  // the field keeps its data type and settings.
  if (typeSwitch != nullptr && getU32(typeSwitch, 4) != 0) {
    if (s.control != nullptr) controlOptions(s, props);
    typeSettings(s, type, props);
  }
  fieldKind(f, kind);

  STATUS status = NOERROR;
  // The three parts are replaced on each call, so a null or empty formula removes the one an
  // existing field had. A compile error returns at once, with the formulas before it already
  // stored.
  const struct {
    const char* text;
    WORD length;
    int part;
  } formulas[] = {{defaultFormula, defaultLength, kPartDefault},
                  {translationFormula, translationLength, kPartTranslation},
                  {validationFormula, validationLength, kPartValidation}};
  for (const auto& formula : formulas) {
    std::string compiled;
    WORD length = formula.text != nullptr ? formula.length : 0;
    if (!compileFormula(formula.text, length, &compiled, &status)) return status;
    if (!replacePart(f, formula.part, compiled.data(), compiled.size())) return refuse(item, chunk);
  }

  // Applies to existing fields; a fresh one can get its font in GenerateField. The colour results
  // go to locals and are dropped, leaving the session's override colour untouched. A font that
  // cannot be parsed sets status, but the remaining steps still run.
  if (!fresh && font != nullptr && *font != '\0') {
    fontspec_info spec[2];
    fontspec_mask mask[2];
    STATUS parsed = ParseFontString(font, nullptr, item, spec, mask);
    if (parsed == NOERROR) {
      DWORD rgb = 0;
      WORD colorFlags = 0;
      ApplyFontOverride(f + CDFIELD_FONTID, &rgb, &colorFlags, &spec[0], &mask[0]);
    } else {
      status = parsed;
    }
  }

  std::string describe = description != nullptr ? description : "";
  if (!replacePart(f, kPartDescription, describe.data(), describe.size())) return refuse(item, chunk);

  // The flag is read as the type step left it, so the choice options have no effect on fields that
  // are not keyword fields.
  if (getU16(f, CDFIELD_FLAGS) & FIELD_FLAG_KEYWORDS) {
    if (ExtractProperty(props, "ChoiceStyle=", value)) {
      std::string values;
      bool given = false;
      if (strcasecmp(value, "LIST") == 0) {
        values = choiceList(keywords != nullptr ? keywords : "", keywords != nullptr ? keywordLength : 0);
        given = true;
      } else if (strcasecmp(value, "FORMULA") == 0) {
        std::string compiled;
        if (!compileFormula(keywords, keywords != nullptr ? keywordLength : 0, &compiled, &status)) return status;
        // Two zero bytes, a choice count of 0, stand before a compiled formula and so set it apart
        // from a list, whose count is at least 1 when it has choices.
        if (!compiled.empty()) values = std::string(2, '\0') + compiled;
        given = true;
      }
      // An unknown style leaves the stored choices alone, whereas an empty formula was given and
      // clears them.
      if (given && !replacePart(f, kPartValues, values.data(), values.size())) return refuse(item, chunk);
    }
    if (ExtractProperty(props, "NumberKeywordColumns=", value)) {
      // The column count less one goes into bits 25 to 27: "3" stores 2, which is 0x04000000, and
      // "12" gives 11, held to 7. The old bits are cleared first, because an OR alone would mix
      // both numbers.
      long n = strtol(value, nullptr, 10);
      DWORD columns = n != 0 ? (DWORD)(n - 1) : 0;
      if (columns > 7) columns = 7;
      putU32(ext, CDEXTFIELD_FLAGS1, (getU32(ext, CDEXTFIELD_FLAGS1) & ~0x0E000000u) | (columns << 25));
    }
    if (ExtractProperty(props, "KeywordBorder=", value)) {
      // Both border bits are cleared before the choice is made, so a word other than Single or
      // None leaves neither set.
      DWORD ext1 = getU32(ext, CDEXTFIELD_FLAGS1) & ~0x30000000u;
      if (strcasecmp(value, "Single") == 0) ext1 |= 0x10000000u;
      if (strcasecmp(value, "None") == 0) ext1 |= 0x20000000u;
      putU32(ext, CDEXTFIELD_FLAGS1, ext1);
    }
  }

  /* General options. */
  static const struct {
    const char* name;
    size_t offset;
    DWORD bit;
  } extSwitches[] = {{"HideDelimiters=", CDEXTFIELD_FLAGS2, 0x4},     {"RefreshChoices=", CDEXTFIELD_FLAGS2, 0x1},
                     {"RefreshFields=", CDEXTFIELD_FLAGS1, 0x20000},   {"DisplayEntryHelper=", CDEXTFIELD_FLAGS1, 0x40000},
                     {"LookupNamesByChar=", CDEXTFIELD_FLAGS1, 0x10000}};
  for (const auto& e : extSwitches) {
    if (!ExtractProperty(props, e.name, value)) continue;
    // Anything but YES clears the bit, unlike the number and date switches, where an unknown word
    // changes nothing.
    setBit32(ext, e.offset, e.bit, strcasecmp(value, "YES") == 0);
    s.askExt = true;
  }
  // From here the flags are changed in this local and stored once, after the editor, signing and
  // encryption switches.
  WORD flags = getU16(f, CDFIELD_FLAGS);
  if (ExtractProperty(props, "ChoicesNotInList=", value))
    flags = strcasecmp(value, "YES") == 0 ? (WORD)(flags | 0xC000) : (WORD)(flags & 0x3FFF);
  WORD delimiters = getU16(f, CDFIELD_LISTDELIM);
  bool inputGiven = ExtractProperty(props, "InputDelimiters=", value) != 0;
  // Both texts are copied, since the second ExtractProperty overwrites the scratch text of the
  // first.
  std::string inputWords = inputGiven ? value : "";
  bool displayGiven = ExtractProperty(props, "DisplayDelimiter=", value) != 0;
  std::string displayWords = displayGiven ? value : "";
  // Giving either option discards the stored delimiters for both uses; for a list the defaults
  // below fill in the one not given. For a single value the word ends as 0.
  if (inputGiven || displayGiven) delimiters = 0;
  static const char* const kDelimiterWords[5] = {"SPACE", "COMMA", "SEMICOLON", "NEWLINE", "BLANKLINE"};
  if (s.multi) {
    // Input delimiters are bits by position in the word table. InputDelimiters=Comma alone gives
    // 0x0002; with no display part the default 0x3004 is added, making 0x3006.
    for (int i = 0; i < 5 && inputGiven; i++)
      if (stristr(inputWords.c_str(), kDelimiterWords[i]) != nullptr) delimiters |= (WORD)(1 << i);
    if ((delimiters & 0x001F) == 0) delimiters |= 0x0006;
    // The display delimiter is a number from 1 to 5 in the top four bits, and its input bit is set
    // as well. DisplayDelimiter=Newline alone starts from the default 0x0006 and adds 0x4008,
    // giving 0x400E.
    for (int i = 0; i < 5 && displayGiven; i++)
      if (stristr(displayWords.c_str(), kDelimiterWords[i]) != nullptr)
        delimiters |= (WORD)(((i + 1) << 12) | (1 << i));
    if ((delimiters & 0xF000) == 0) delimiters |= 0x3004;
  }
  putU16(f, CDFIELD_LISTDELIM, delimiters);
  if (ExtractProperty(props, "ComputedHTML=", value)) {
    std::string text = value;
    std::string compiled;
    // An empty ComputedHTML skips the compiler and leaves compiled empty, which makes
    // setHtmlFormula remove the stored formula.
    if (!text.empty() && !compileFormula(text.c_str(), (WORD)text.size(), &compiled, &status)) return status;
    if (!setHtmlFormula(ext, compiled)) return refuse(item, chunk);
  }
  if (ExtractProperty(props, "UseApplet=", value))
    setBit32(ext, CDEXTFIELD_FLAGS2, 0x40, strcasecmp(value, "YES") == 0);
  if (ExtractProperty(props, "DefaultField=", value))
    setBit32(ext, CDEXTFIELD_FLAGS1, 0x100000, strcasecmp(value, "YES") == 0);
  if (ExtractProperty(props, "TabOrder=", value)) putU16(f, CDFIELD_TABORDER, wordOf(value));
  static const struct {
    const char* name;
    WORD bit;
  } fieldSwitches[] = {{"RestrictToEditor=", 0x0400}, {"SignField=", 0x1000}, {"EncryptField=", 0x2000}};
  for (const auto& w : fieldSwitches) {
    if (!ExtractProperty(props, w.name, value)) continue;
    flags = strcasecmp(value, "YES") == 0 ? (WORD)(flags | w.bit) : (WORD)(flags & ~w.bit);
  }
  putU16(f, CDFIELD_FLAGS, flags);

  // Sets the length from the parts again, which drops a padding byte that GenerateField may have
  // counted in when the field was written before.
  putU16(f, CD_WORD_LENGTH, (WORD)partsEnd(f));
  if (s.askExt) putU16(ext, CD_SIGNATURE, SIG_CDEXTFIELD);
  if (s.ext2Written) {
    putU16(ext2, CD_SIGNATURE, SIG_CDEXT2FIELD);
    // The record's length is its fixed part plus eight variable lengths, four held as 32-bit
    // values and four as bytes. A sum beyond the buffer's room leaves the length word as it was.
    if (getU16(ext2, CD_WORD_LENGTH) >= 2) {
      DWORD variable = getU32(ext2, CDEXT2FIELD_VARLENGTH1) + getU32(ext2, CDEXT2FIELD_VARLENGTH2) +
                       getU32(ext2, CDEXT2FIELD_VARLENGTH3) + getU32(ext2, CDEXT2FIELD_VARLENGTH4);
      for (int i = 0; i < 4; i++) variable += getU8(ext2, CDEXT2FIELD_VARLENGTH5 + i);
      if (CDEXT2FIELD_SIZE + variable <= kRecordMax) putU16(ext2, CD_WORD_LENGTH, (WORD)(CDEXT2FIELD_SIZE + variable));
    }
  }
  return status;
}
