/*
 * A form field's value as text (ComputeFieldValueToFormulaString): the
 * note's item of the field's name, or the result of the field's default
 * formula, shown with the field's number, date/time and list formats; and
 * the rendered-note source of an append, which puts each field's value
 * ahead of the field.
 *
 * The CDFIELD comes with the form, and forms come with mail: its formula
 * and name lengths are checked against the record before anything is read.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/construct/generators.h"
#include "engine/records/append_internal.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/records/table_field_actions.h"
#include "engine/render/xmltext.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/formula.h"
#include "platform/intl.h"
#include "platform/nsfitem.h"
#include "platform/osmem.h"
#include "platform/timedate.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::getU8;
using qxbytes::putU16;

namespace {

// An item's value may fill the whole scratch size, since this limit is checked without the type
// word; text put in the session is one byte shorter to leave room for its NUL.
constexpr DWORD kValueMax = QX_SCRATCH_TEXT_SIZE;     /* longest usable item value */
constexpr DWORD kTextMax = QX_SCRATCH_TEXT_SIZE - 1;  /* text with its NUL */
constexpr WORD kFlagReadWriters = 0x0001;
constexpr WORD kFlagEditable = 0x0002;
constexpr WORD kFlagNames = 0x0004;
constexpr WORD kFlagReaders = 0x0010;
constexpr WORD kFlagComputed = 0x0100;
constexpr WORD kFlagProtected = 0x0400;
// Tested as a mask in RenderedNoteField: one of its three bits is enough to have the field written
// as a keyword control.
constexpr WORD kKeywordControl = 0xC200;
constexpr WORD kItemProtected = 0x0200;
constexpr WORD kItemReaders = 0x0400;
// With this bit set dateFormatter makes no formatter, and times are shown by the format bytes of
// the CDFIELD itself.
constexpr DWORD kExt2UseField = 0x1;
constexpr DWORD kExt2DateTimeFlags = CDEXT2FIELD_DTINPUTFLAGS;
/* Date displays of a CDEXT2FIELD. */
constexpr BYTE kDisplayYM = 2, kDisplayMD = 6, kDisplayMDY = 7, kDisplayD = 8, kDisplayY = 9;
/* Time displays. */
constexpr BYTE kTimeH = 1, kTimeHM = 2;

}  // namespace

/* The list separator of the field's display bits; "" joins with NULs. */
const char* FieldListSeparator(WORD listDelim) {
  // Only the top four bits choose: 0x2100 gives 0x2000 and so a comma. A value without a case of
  // its own gets the semicolon, the same as 0x3000.
  switch (listDelim & 0xF000) {
    case 0x1000:
      return " ";
    case 0x2000:
      return ",";
    case 0x3000:
      return ";";
    case 0x4000:
    case 0x5000:
      return "";
    default:
      return ";";
  }
}

namespace {

// The record pointer goes into the chain node's data and is not a copy, so a FieldInfo must not
// outlive that node's data. The name is copied.
struct FieldInfo {
  const char* record;
  DWORD length;
  WORD flags;
  WORD type;
  WORD listDelim;
  WORD dvLength;
  std::string name;
};

/* The field's fixed part and name; false when its lengths pass its end. */
bool readField(const record_storage* node, FieldInfo* f) {
  // The fixed part must be there in full before its length words can be read. A false return makes
  // ComputeFieldValueToFormulaString end with ERR_GENERAL.
  if (node == nullptr || node->data == nullptr || node->length < CDFIELD_SIZE) return false;
  f->record = node->data;
  f->length = node->length;
  f->flags = getU16(f->record, CDFIELD_FLAGS);
  f->type = getU16(f->record, CDFIELD_DATATYPE);
  f->listDelim = getU16(f->record, CDFIELD_LISTDELIM);
  f->dvLength = getU16(f->record, CDFIELD_DVLENGTH);
  // The name follows the three formulas: with lengths 10, 20 and 0 it starts 30 bytes after
  // CDFIELD_DATA. The sum is taken in 32 bits, so word-sized lengths cannot wrap it and slip past
  // the check below.
  const DWORD nameAt = CDFIELD_DATA + (DWORD)f->dvLength + getU16(f->record, CDFIELD_ITLENGTH) +
                       getU16(f->record, CDFIELD_IVLENGTH);
  const DWORD nameLength = getU16(f->record, CDFIELD_NAMELENGTH);
  if (nameAt + nameLength > f->length) return false;
  f->name.assign(f->record + nameAt, nameLength);
  return true;
}

/* A value (type word first) held for the formatting below. */
struct Value {
  // Holds the type word and then the data, the layout in which items and formula results arrive.
  // Fewer than two bytes count as no value at all.
  std::vector<char> bytes;
  bool present() const { return bytes.size() >= 2; }
  WORD type() const { return present() ? getU16(bytes.data(), 0) : 0; }
  // Call this only when present() is true: on an empty vector the pointer would lie outside the
  // buffer.
  const char* data() const { return bytes.data() + 2; }
  DWORD size() const { return present() ? (DWORD)bytes.size() - 2 : 0; }
};

// Copies the note's item into the Value, so nothing points into the pool once it is unlocked.
// False covers a missing item, an empty name, a failed lock and a value over kValueMax; the caller
// then tries the formula.
bool itemValue(NOTEHANDLE note, const std::string& name, Value* v) {
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  if (note == NULLHANDLE || name.empty() ||
      NSFItemInfo(note, name.c_str(), (WORD)name.size(), &item, &type, &value, &length) != NOERROR)
    return false;
  // The length counts the type word. The test for less than 2 has to come first, because the
  // unsigned subtraction after it would otherwise wrap to a huge number.
  if (length < 2 || length - 2 > kValueMax) return false;
  const char* bytes = static_cast<const char*>(OSLockObject(value.pool));
  if (bytes == nullptr) return false;
  v->bytes.assign(bytes + value.block, bytes + value.block + length);
  OSUnlockObject(value.pool);
  return true;
}

// Asks only for presence, whatever the size or type. An item can therefore exist here although
// itemValue refused it, for example for its length.
bool itemExists(NOTEHANDLE note, const std::string& name) {
  return note != NULLHANDLE && !name.empty() && NSFItemIsPresent(note, name.c_str(), (WORD)name.size());
}

/* Runs the default formula; false when it gives nothing. */
bool runFormula(chunkprocess_info* p, NOTEHANDLE note, const FieldInfo& f, Value* out) {
  // The formula is copied into a zeroed buffer of its own because ReviseCompiledFormula may change
  // it; the form's record stays as it was.
  std::vector<char> formula(QX_SCRATCH_TEXT_SIZE, 0);
  const DWORD at = CDFIELD_DATA;
  // The formula must lie inside the record and fit the buffer before it is copied.
  if (at + f.dvLength > f.length || f.dvLength > formula.size()) return false;
  memcpy(formula.data(), f.record + at, f.dvLength);
  WORD length = f.dvLength;
  // The returned length replaces the old one and is the one passed on to the evaluation. This
  // happens only when bit 0 of number3 is set.
  if (p->number3 & 0x1) length = ReviseCompiledFormula(f.name.c_str(), (DWORD)p->number3, 0, formula.data(), length);
  HCOMPUTE compute = NULLHANDLE;
  if (NSFComputeStart(0, formula.data(), &compute) != NOERROR) return false;
  DHANDLE result = NULLHANDLE;
  WORD resultLength = 0;
  const STATUS st = NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr);
  // The compute handle is released before the status is looked at, so a failed evaluation does not
  // leak it.
  NSFComputeStop(compute);
  if (st != NOERROR || result == NULLHANDLE) return false;
  const char* bytes = static_cast<const char*>(OSLockObject(result));
  if (bytes != nullptr && resultLength >= 2) out->bytes.assign(bytes, bytes + resultLength);
  if (bytes != nullptr) OSUnlockObject(result);
  // The result's memory is freed on success and on a failed lock alike; only the copy in the Value
  // goes on. A result shorter than a type word is not copied, and false is returned.
  OSMemFree(result);
  return out->present();
}

// Translates the field's flags into those of the stored item. Field flags 0x0014, names and
// readers, give ITEM_SUMMARY with ITEM_NAMES and 0x0400.
WORD storeFlags(WORD fieldFlags) {
  WORD flags = ITEM_SUMMARY;
  if (fieldFlags & kFlagProtected) flags |= kItemProtected;
  if (fieldFlags & kFlagNames) flags |= ITEM_NAMES;
  if (fieldFlags & kFlagReaders) flags |= kItemReaders;
  if (fieldFlags & kFlagReadWriters) flags |= ITEM_READWRITERS;
  return flags;
}

/* The formatter of a CDEXT2FIELD's date and time choices and separators. */
DHANDLE dateFormatter(const record_storage* ext2, const FieldInfo& f) {
  // NULLHANDLE is a normal answer and sends timeText to the field's own format. A real handle
  // belongs to the caller, who must delete it.
  if (ext2 == nullptr || ext2->data == nullptr || ext2->length < CDEXT2FIELD_SIZE) return NULLHANDLE;
  const char* e = ext2->data;
  if (getU32(e, kExt2DateTimeFlags) & kExt2UseField) return NULLHANDLE;
  INTLTIMEDATEFMT s{};
  switch (getU8(e, CDEXT2FIELD_DATEDISPLAY)) {
    case kDisplayYM:
      s.DateOrder = INTL_DATE_YM;
      break;
    case kDisplayMD:
      s.DateOrder = INTL_DATE_MD;
      break;
    case kDisplayMDY:
      s.DateOrder = INTL_DATE_MDY;
      break;
    case kDisplayD:
      s.DateOrder = INTL_DATE_D;
      break;
    case kDisplayY:
      s.DateOrder = INTL_DATE_Y;
      break;
    default:
      s.DateOrder = INTL_DATE_YMD;
      break;
  }
  const BYTE time = getU8(e, CDEXT2FIELD_TIMEDISPLAY);
  s.TimeParts = time == kTimeH ? INTL_TIME_H : (time == kTimeHM ? INTL_TIME_HM : INTL_TIME_HMS);
  // Whether date, time or both are shown comes from the CDFIELD, not from the extended record; a
  // structure other than date-only or time-only shows both.
  const BYTE structure = getU8(f.record, CDFIELD_TIME_STRUCTURE);
  s.Show = structure == TSFMT_DATE ? INTL_SHOW_DATE : (structure == TSFMT_TIME ? INTL_SHOW_TIME : INTL_SHOW_BOTH);
  // The separators follow the four variable parts: date separators 1 to 3,
  // then the time separator, each of its byte length.
  DWORD at = CDEXT2FIELD_SIZE;
  const DWORD parts[] = {CDEXT2FIELD_VARLENGTH1, CDEXT2FIELD_VARLENGTH2, CDEXT2FIELD_VARLENGTH3,
                         CDEXT2FIELD_VARLENGTH4};
  for (DWORD part : parts) at += getU32(e, part);
  BYTE lengths[4];
  for (int i = 0; i < 4; ++i) lengths[i] = getU8(e, CDEXT2FIELD_VARLENGTH5 + i);
  DWORD sepAt = at;
  // If the four variable parts take 12 bytes and each separator 1, the separators lie at 12, 13,
  // 14 and 15 after the fixed part. Only the first and fourth are kept, the others just move the
  // position on. One of 4 bytes or more is stepped over and its place stays zero; one that passes
  // the record ends the loop.
  for (int i = 0; i < 4; ++i) {
    if (at >= ext2->length || sepAt + lengths[i] > ext2->length) break;
    char* into = i == 0 ? s.DateSep : (i == 3 ? s.TimeSep : nullptr);
    if (into != nullptr && lengths[i] < 4) memcpy(into, e + sepAt, lengths[i]);
    sepAt += lengths[i];
  }
  DHANDLE handle = NULLHANDLE;
  return IntlTIMEDATECreateHandle(&s, &handle) == NOERROR ? handle : NULLHANDLE;
}

// Three attempts in falling order of detail: the formatter, the field's format bytes, then the
// platform's default format. A failure moves on to the next, and empty text is returned if none
// works.
std::string timeText(const TIMEDATE& td, DHANDLE formatter, const FieldInfo& f) {
  char text[256] = {};
  WORD n = 0;
  if (formatter != NULLHANDLE && IntlTIMEDATEConvertToText(formatter, &td, text, sizeof text, &n) == NOERROR)
    return std::string(text, n);
  TFMT format{getU8(f.record, CDFIELD_TIME_DATE), getU8(f.record, CDFIELD_TIME_TIME),
              getU8(f.record, CDFIELD_TIME_ZONE), getU8(f.record, CDFIELD_TIME_STRUCTURE)};
  if (ConvertTIMEDATEToText(nullptr, &format, &td, text, sizeof text, &n) == NOERROR) return std::string(text, n);
  if (ConvertTIMEDATEToText(nullptr, nullptr, &td, text, sizeof text, &n) == NOERROR) return std::string(text, n);
  return std::string();
}

std::string numberText(double number, const FieldInfo& f) {
  const NFMT format{getU8(f.record, CDFIELD_NUMBER_DIGITS), getU8(f.record, CDFIELD_NUMBER_FORMAT),
                    getU8(f.record, CDFIELD_NUMBER_ATTRIB), 0};
  char text[512] = {};
  WORD n = 0;
  if (ConvertFLOATToText(nullptr, &format, &number, text, sizeof text, &n) == NOERROR) return std::string(text, n);
  // Reached only when the platform cannot convert the number: 2.5 becomes "2.5", but 1234567
  // becomes "1.23457e+06".
  snprintf(text, sizeof text, "%g", number);
  return text;
}

TIMEDATE readTime(const char* at) { return TIMEDATE{{getU32(at, 0), getU32(at, 4)}}; }
double readNumber(const char* at) {
  double d;
  // Copied bytewise because the number can sit at an address not aligned for a double: data()
  // itself starts two bytes into the buffer.
  memcpy(&d, at, sizeof d);
  return d;
}

/* A number or time range: the single values, then the pairs. */
std::string rangeText(const Value& v, bool time, DHANDLE formatter, const FieldInfo& f, const std::string& sep) {
  // The data is two count words, then entries of 8 bytes, the size of both a TIMEDATE and a
  // double. One single and one pair make 28 bytes: the single at 4, the pair at 12 and 20, shown
  // as "a;b-c" with a semicolon separator.
  const DWORD size = v.size();
  if (size < 4) return std::string();
  const char* d = v.data();
  const DWORD entry = 8;
  const DWORD listCount = getU16(d, 0), rangeCount = getU16(d, 2);
  std::string out;
  DWORD at = 4;
  auto one = [&](const char* p) { return time ? timeText(readTime(p), formatter, f) : numberText(readNumber(p), f); };
  // The size limits the loop as well as the count: with 20 bytes and a count of 3, the entries at
  // 4 and 12 are shown and the third is not read.
  for (DWORD i = 0; i < listCount && at + entry <= size; ++i, at += entry) {
    if (!out.empty()) out += sep;
    out += one(d + at);
  }
  for (DWORD i = 0; i < rangeCount && at + 2 * entry <= size; ++i, at += 2 * entry) {
    if (!out.empty()) out += sep;
    out += one(d + at) + "-" + one(d + at + entry);
  }
  return out;
}

void putText(LSXLsiSession* session, const char* text, DWORD length) {
  // Longer text is cut to kTextMax, which keeps the NUL inside the buffer. The stored length
  // matters too, since joined values may contain NULs.
  if (length > kTextMax) length = kTextMax;
  memcpy(session->scratch_text, text, length);
  session->scratch_text[length] = '\0';
  session->scratch_text_length = (WORD)length;
}

}  // namespace

// The value is tried in order: the note's item, the default formula, the platform's own
// conversion. The result goes into the session's scratch text, so callers must use it before the
// next call. A nonzero store also appends a computed value to the note. The extended field and the
// control are not used.
STATUS ComputeFieldValueToFormulaString(chunkprocess_info* p, NOTEHANDLE note, record_storage* field,
                                        record_storage*, record_storage* ext2Field, record_storage*, int store) {
  if (p == nullptr || p->session == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = p->session;
  // Emptied before the field is read, so a failing call does not leave the previous field's text
  // behind.
  session->scratch_text[0] = '\0';
  session->scratch_text_length = 0;
  FieldInfo f{};
  if (field == nullptr || !readField(field, &f)) return ERR_GENERAL;

  // Taking the value.
  Value value;
  const bool usable = itemValue(note, f.name, &value);
  bool computed = false;
  if (!usable && f.dvLength != 0) {
    Value result;
    if (runFormula(p, note, f, &result)) {
      // A text list holds a count word, a length word per entry and then the text. One empty entry
      // takes 4 bytes, one entry of a single letter 5, hence the limit.
      const bool empty = (result.type() == TYPE_TEXT && result.size() == 0) ||
                         (result.type() == TYPE_TEXT_LIST && result.size() < 5);
      if (empty && itemExists(note, f.name)) {
        // An empty result leaves the item's own text.
      } else {
        // An empty result is accepted too when the note has no such item, and is then stored like
        // another computed value.
        value = result;
        computed = true;
      }
    }
  }
  (void)kFlagEditable;
  (void)kFlagComputed;
  // Only a formula's result is appended; a value that came from the note's item is already there.
  if (computed && store && note != NULLHANDLE)
    NSFItemAppend(note, storeFlags(f.flags), f.name.c_str(), (WORD)f.name.size(), value.type(), value.data(),
                  value.size());

  const std::string sep = FieldListSeparator(f.listDelim);
  if (!value.present()) {
    // No value taken or computed: the item as the platform shows it.
    std::vector<char> text(QX_SCRATCH_TEXT_SIZE, 0);
    WORD n = 0;
    if (itemExists(note, f.name)) {
      // The conversion takes a single separator character, so "" is passed as a NUL. Without an
      // item n stays 0, and the empty text still counts as success.
      n = f.type == TYPE_TEXT ? NSFItemGetText(note, f.name.c_str(), text.data(), (WORD)kTextMax)
                              : NSFItemConvertToText(note, f.name.c_str(), text.data(), (WORD)kTextMax,
                                                     sep.empty() ? '\0' : sep[0]);
    }
    putText(session, text.data(), n);
    return NOERROR;
  }

  // The value's own type decides the formatting, as an item need not have the type that the field
  // declares.
  const WORD type = value.type();
  DHANDLE formatter = NULLHANDLE;
  if (f.type == TYPE_TIME || f.type == TYPE_TIME_RANGE || type == TYPE_TIME || type == TYPE_TIME_RANGE)
    formatter = dateFormatter(ext2Field, f);
  std::string text;
  switch (type) {
    case TYPE_TIME:
      if (value.size() >= 8) text = timeText(readTime(value.data()), formatter, f);
      break;
    case TYPE_TEXT:
      text.assign(value.data(), value.size());
      break;
    case TYPE_TEXT_LIST: {
      std::vector<char> joined(QX_SCRATCH_TEXT_SIZE, 0);
      const WORD n = ExtractTextList(value.data(), joined.data(), sep.c_str(), (WORD)kTextMax);
      // A returned length above kTextMax is not used as a length into the buffer; the text then
      // stays empty.
      if (n <= kTextMax) text.assign(joined.data(), n);
      break;
    }
    case TYPE_NUMBER:
      if (value.size() >= 8) text = numberText(readNumber(value.data()), f);
      break;
    case TYPE_TIME_RANGE:
    case TYPE_NUMBER_RANGE:
      // Here "" must become a string of one NUL, or neighbouring values would run together without
      // a mark between them.
      text = rangeText(value, type == TYPE_TIME_RANGE, formatter, f, sep.empty() ? std::string(1, '\0') : sep);
      break;
    default:
      break;
  }
  // The cases above leave the switch by break and not by return, so the formatter is always
  // deleted here. A new case must do the same.
  if (formatter != NULLHANDLE) IntlTIMEDATEDeleteHandle(formatter);
  putText(session, text.data(), (DWORD)text.size());
  return NOERROR;
}

// Returns 1 on an error, or when a title field is left out and the current record has moved to the
// group's end; otherwise 0 with the current record unchanged. The status must be checked after 0
// as well, because the last text generation reports its failure that way.
int RenderedNoteField(chunkprocess_info* p, STATUS* st) {
  *st = NOERROR;
  record_storage* node = p->current_record;
  if (node == nullptr || node->data == nullptr) return 0;
  const WORD signature = node->signature;
  const bool opensField =
      signature == SIG_CDFIELD ||
      (signature == SIG_CDBEGIN && node->length >= CDBEGIN_SIZE && getU16(node->data, CDBEGIN_SIGNATURE) == SIG_CDFIELD);
  if (!opensField) return 0;
  // A field already met at its CDBEGIN is not shown twice.
  if (signature == SIG_CDFIELD && node->previous != nullptr && node->previous->signature != SIG_CDPARAGRAPH) {
    // For CDBEGIN, CDEXTFIELD, CDFIELD the value is written at the CDBEGIN; at the CDFIELD this
    // walk passes the CDEXTFIELD, finds the CDBEGIN and writes nothing. A CDEND, paragraph or text
    // shows that an earlier construct is over and ends the walk.
    for (record_storage* n = node->previous; n != nullptr; n = n->previous) {
      if (n->signature == SIG_CDBEGIN && n->length >= CDBEGIN_SIZE && getU16(n->data, CDBEGIN_SIGNATURE) == SIG_CDFIELD)
        return 0;
      if (n->signature == SIG_CDEND || n->signature == SIG_CDPARAGRAPH || n->signature == SIG_CDTEXT) break;
    }
  }
  // The group: up to its closing CDEND or the next paragraph break.
  record_storage* fieldNode = nullptr;
  record_storage* ext2 = nullptr;
  record_storage* extField = nullptr;
  record_storage* last = node;
  for (record_storage* n = node; n != nullptr; n = n->next) {
    last = n;
    if (n->signature == SIG_CDFIELD && fieldNode == nullptr) fieldNode = n;
    if (n->signature == SIG_CDEXT2FIELD && ext2 == nullptr) ext2 = n;
    if (n->signature == SIG_CDEXTFIELD && extField == nullptr) extField = n;
    if (n != node && n->signature == SIG_CDPARAGRAPH) {
      // The paragraph is not part of the group, so the last record is the one before it. With
      // neither a paragraph nor a closing CDEND the group runs to the end of the chain.
      last = n->previous;
      break;
    }
    if (n->signature == SIG_CDEND && n->length >= CDBEGIN_SIZE && getU16(n->data, CDBEGIN_SIGNATURE) == SIG_CDFIELD)
      break;
  }
  if (fieldNode == nullptr) return 0;
  // A field in a section's title is left out whole.
  const record_storage* before = node->previous;
  if (before != nullptr && before->signature == SIG_CDEND && before->length >= CDBEGIN_SIZE &&
      getU16(before->data, CDBEGIN_SIGNATURE) == SIG_CDBAR) {
    // The group is left by its last record, so its remaining records do not come up as fields of
    // their own.
    p->current_record = last;
    return 1;
  }
  *st = ComputeFieldValueToFormulaString(p, p->session->internal->append_note, fieldNode, nullptr, ext2, nullptr, 1);
  if (*st != NOERROR) return 1;
  if (fieldNode->length >= CDFIELD_SIZE && (getU16(fieldNode->data, CDFIELD_FLAGS) & kKeywordControl)) {
    // A keyword field is shown as a control with its choice ticked.
    *st = WriteKeywordControl(p, fieldNode, extField);
    if (*st != NOERROR) return 1;
    // WriteKeywordControl empties the scratch text when the control already shows the value;
    // writing on would repeat it. A keyword field without choices keeps its text, which is written
    // below as well.
    if (p->session->scratch_text_length == 0) return 0;
  }
  BYTE font[CDTEXT_SIZE];
  // The text run's template is copied to serve as the prefix, so the value takes the item's
  // current font and the template itself is not handed over.
  memcpy(font, RTItemTextTemplate(p->output.item), CDTEXT_SIZE);
  *st = GenerateCDText(p->session->scratch_text, p->session->scratch_text_length, font, &p->output);
  return 0;
}
