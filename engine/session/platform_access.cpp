/*
 * Platform access helpers (see platform_access.h): database and note opening,
 * design-note creation, formula values as text, note links by index, stored
 * forms removed from documents, databases by replica id, item probes and the
 * sort comparators.
 */
#include "engine/session/platform_access.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/session/charsets.h"
#include "engine/session/dates.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "platform/osmodule.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/formula.h"
#include "platform/nif.h"
#include "platform/nls.h"
#include "platform/nsf.h"
#include "platform/osenv.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "qxplenimar/lsxsessi.h"

// Opens databases and notes for a session and works on the open handles: it creates design notes,
// evaluates formulas into text buffers, resolves note links by index, strips stored forms from
// documents and orders sort rows. OpenNote and OpenNoteByUNID first call OpenDB and then their
// InDB counterpart, and they close the database again when the second step fails, so a caller gets
// both handles or neither. Outcomes travel as STATUS values with handles in out parameters. User
// messages go out separately, and some of them are held back while GlobalSuppressMessages is set.
// The sort comparators share global_IntlFlags.
const design_kind_info design_kind_table[] = {
    {"Form", "-U-W", "$Body"},   {"Image Resource", "+i", "$ImageData"},
    {"Page", "(+-*W", "$Body"},  {"Shared Field", "*", "$Body"},
    {"Subform", "+U", "$Body"},  {"File Resource", "(+g=-/*", "$FileData"},
    {nullptr, nullptr, nullptr},
};

// Read by the comparators on each call, because a qsort-style callback has no argument for
// settings. It must keep one value for the whole of a sort, or the order becomes inconsistent.
DWORD global_IntlFlags;

namespace {

/* Longest status text quoted in the second message buffer. */
constexpr size_t kStatusTextMax = 1024;

/* The platform's text of a status into the session's error text. */
void loadErrorText(LSXLsiSession* session, STATUS status) {
  // Without a session there is nowhere to keep the text, so it is dropped; the caller still has
  // the status.
  if (session != nullptr) OSLoadString(0, status, session->error_text, QX_ERROR_TEXT_SIZE);
}

bool suppressed() { return GlobalSuppressMessages != 0; }

/* Shared fields live in the field class; every other design lookup of these
 * helpers is in the form class. */
WORD lookupClass(const char* pattern) {
  // A null pattern means the form class. The pattern is compared exactly, so a variant spelling of
  // the shared field pattern would search the form class instead.
  return pattern != nullptr && strcmp(pattern, QX_SHARED_FIELD_PATTERN) == 0 ? NOTE_CLASS_FIELD : NOTE_CLASS_FORM;
}

bool endsWithNoCase(const char* text, const char* tail) {
  // The length test comes first because text + n - m would point before the text when the tail is
  // the longer one.
  const size_t n = strlen(text), m = strlen(tail);
  return n >= m && strcasecmp(text + n - m, tail) == 0;
}

/* The file-name part of a title: after its last '/', else after its last
 * '\\'; the whole title when neither is there or nothing follows. */
const char* fileNamePart(const char* title) {
  // A '/' wins over any '\\', even a later one: "a/b\\c.gif" gives "b\\c.gif", while "a\\c.gif"
  // gives "c.gif". For "img/" nothing follows the slash, so the whole "img/" comes back.
  const char* slash = strrchr(title, '/');
  if (slash == nullptr) slash = strrchr(title, '\\');
  if (slash == nullptr || slash[1] == '\0') return title;
  return slash + 1;
}

// Only a sealed note is decrypted; one that is merely signed is left as it is. The outcome of the
// decryption is not passed on, so the callers hand out the note either way.
void decryptIfSealed(NOTEHANDLE note, BOOL decrypt, const ENCRYPTION_KEY* key) {
  BOOL isSigned = FALSE, isSealed = FALSE;
  if (decrypt && NSFNoteIsSignedOrSealed(note, &isSigned, &isSealed) && isSealed) NSFNoteDecrypt(note, 0, key);
}

/* Turns the open note into an unsaved copy titled with the first free name
 * of copyName, copyName1 ... copyName9998; the opened note stays open. */
STATUS copyUnderNewTitle(DBHANDLE db, NOTEHANDLE note, const char* copyName, const char* pattern, NOTEHANDLE* retCopy) {
  NOTEHANDLE copy = NULLHANDLE;
  // From here on the copy is owned by this function, so each later failure has to close it before
  // returning.
  STATUS st = NSFNoteCopy(note, &copy);
  if (st != NOERROR) return st;
  ORIGINATORID oid;
  // The copy still carries the identity of the note it came from. A fresh originator id and a note
  // id of 0 make a later update add a new note instead of writing over the original.
  st = NSFDbGenerateOID(db, &oid);
  if (st != NOERROR) {
    NSFNoteClose(copy);
    return st;
  }
  NSFNoteSetInfo(copy, _NOTE_OID, &oid);
  const NOTEID none = 0;
  NSFNoteSetInfo(copy, _NOTE_ID, &none);

  const WORD noteClass = lookupClass(pattern);
  std::string title;
  // Stays in force if the loop runs through all 9999 candidates without finding a free one.
  st = ERR_EXISTS;
  // With copyName "Memo" the candidates are "Memo", "Memo1", "Memo2" and so on. Only a not-found
  // answer frees a name: NOERROR means it is taken and the loop goes on, and any other status ends
  // the search and is returned.
  for (int n = 0; n <= 9998; ++n) {
    title = copyName;
    if (n > 0) title += std::to_string(n);
    NOTEID existing = 0;
    STATUS found = NIFFindDesignNoteExt(db, title.c_str(), noteClass, pattern, &existing, 0);
    if (ERR(found) == ERR_NOT_FOUND) {
      st = NOERROR;
      break;
    }
    if (found != NOERROR) {
      st = found;
      break;
    }
  }
  if (st == NOERROR) st = NSFItemSetText(copy, "$TITLE", title.c_str(), MAXWORD);
  // Both items get the same title, so the copy does not keep the original's name in either of
  // them.
  if (st == NOERROR) st = NSFItemSetText(copy, "$$ScriptName", title.c_str(), MAXWORD);
  if (st != NOERROR) {
    NSFNoteClose(copy);
    return st;
  }
  *retCopy = copy;
  return NOERROR;
}

/* The $Info item of a new design note: one CDDOCUMENT record on disk. */
STATUS appendDocumentInfo(NOTEHANDLE note) {
  BYTE host[CDDOCUMENT_SIZE] = {};
  BYTE disk[CDDOCUMENT_SIZE] = {};
  // The record is built in host layout and converted to disk layout, whose length can differ from
  // the host's. The length is checked against the buffer before anything is written to it.
  const WORD diskLength = ODSLength(_CDDOCUMENT);
  if (diskLength == 0 || diskLength > sizeof disk) return ERR_CD_STRUCTURE;
  qxbytes::putU8(host, CD_SIGNATURE, static_cast<uint8_t>(SIG_CDDOCUMENT));
  qxbytes::putU8(host, CD_BYTE_LENGTH, static_cast<uint8_t>(diskLength));
  qxbytes::putU16(host, CDDOCUMENT_PAPERCOLOR, 1);
  qxbytes::putU16(host, CDDOCUMENT_FORMFLAGS, 0x0080);
  qxbytes::putU16(host, CDDOCUMENT_PAPERCOLOREXT, 1);
  // ODSWriteMemory advances the pointer it is given, so a separate variable is passed and disk
  // still marks the start for NSFItemAppend.
  void* out = disk;
  ODSWriteMemory(&out, _CDDOCUMENT, host, 1);
  return NSFItemAppend(note, 0, "$Info", 5, TYPE_COMPOSITE, disk, diskLength);
}

/* Fills a new design note of a known kind. */
STATUS fillDesignNote(NOTEHANDLE note, const char* kind, const char* title) {
  const bool image = strcasecmp(kind, "Image Resource") == 0;
  const bool file = strcasecmp(kind, "File Resource") == 0;
  STATUS st = NSFItemSetText(note, "$TITLE", title, MAXWORD);
  // Image and file resources carry no document body, so they get no $Info record.
  if (st == NOERROR && !image && !file) st = appendDocumentInfo(note);
  if (st == NOERROR) st = NSFItemSetText(note, "$DesignerVersion", "5", MAXWORD);
  if (st != NOERROR) return st;

  if (strcasecmp(kind, "Form") == 0 || strcasecmp(kind, "Shared Field") == 0)
    return NSFItemSetText(note, "$Flags", "", 0);
  if (strcasecmp(kind, "Page") == 0) return NSFItemSetText(note, "$Flags", "C34WQ", MAXWORD);
  if (strcasecmp(kind, "Subform") == 0) return NSFItemSetText(note, "$Flags", "CUA3", MAXWORD);
  // The title may hold a path, but the name items take only its last part: "css/site.css" is
  // stored as "site.css".
  const char* name = fileNamePart(title);
  if (image) {
    const NUMBER one = 1, zero = 0;
    st = NSFItemSetText(note, "$Flags", "34CiQ", MAXWORD);
    if (st == NOERROR) st = NSFItemSetText(note, "$ImageNames", name, MAXWORD);
    if (st == NOERROR) st = NSFItemSetNumber(note, "$ImagesWide", &one);
    if (st == NOERROR) st = NSFItemSetNumber(note, "$ImagesHigh", &one);
    if (st == NOERROR) st = NSFItemSetNumber(note, "$ImagesColorize", &zero);
    return st;
  }
  // File resource.
  const bool html = endsWithNoCase(title, ".htm") || endsWithNoCase(title, ".html");
  // The ending of the title picks the flags without regard to case: "site.CSS" gives "D34C=Q",
  // "index.htm" gives "345Cg>Q", and "data.bin" gives "345CgQ".
  const char* flags = endsWithNoCase(title, ".css") ? "D34C=Q" : html ? "345Cg>Q" : "345CgQ";
  st = NSFItemSetText(note, "$Flags", flags, MAXWORD);
  if (st == NOERROR) st = NSFItemSetText(note, "$FlagsExt", "D", MAXWORD);
  if (st == NOERROR) st = NSFItemSetText(note, "$FileNames", name, MAXWORD);
  // Replaces the "5" set above for the other kinds, so this line must stay after that one.
  if (st == NOERROR) st = NSFItemSetText(note, "$DesignerVersion", "6", MAXWORD);
  if (st == NOERROR && html) st = NSFItemSetText(note, "$MimeType", "text/html", MAXWORD);
  if (st == NOERROR && endsWithNoCase(title, ".txt")) st = NSFItemSetText(note, "$MimeType", "text/plain", MAXWORD);
  if (st == NOERROR) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    st = NSFItemSetTime(note, "$FileModDT", &now);
  }
  return st;
}

/* --- Computed values -------------------------------------------------- */

TIMEDATE readTime(const BYTE* p) {
  TIMEDATE t;
  t.Innards[0] = qxbytes::getU32(p, 0);
  t.Innards[1] = qxbytes::getU32(p, 4);
  return t;
}

/* A time as ISO text by the layout, else as the platform's text. */
std::string timeText(const TIMEDATE& time, WORD isoLayout) {
  char iso[QX_DATE_TEXT_SIZE];
  WORD length = 0;
  if (ConvertTIMEDATEToISODate(&time, iso, &length, isoLayout)) return std::string(iso, length);
  char text[81];
  if (ConvertTIMEDATEToText(nullptr, nullptr, &time, text, sizeof text, &length) != NOERROR) return std::string();
  return std::string(text, length);
}

// %g keeps six significant digits and drops trailing zeros: 0.5 gives "0.5", 3.0 gives "3" and
// 1234567 gives "1.23457e+06".
std::string numberText(double value) {
  char text[64];
  snprintf(text, sizeof text, "%g", value);
  return text;
}

/* The text of an evaluation result (type word first, length bytes). FALSE
 * when the value is laid out wrongly. */
bool resultText(LSXLsiSession* session, WORD type, const BYTE* value, DWORD length, WORD isoLayout, std::string* out) {
  out->clear();
  switch (type) {
    case TYPE_TIME:
      if (length < 8) return false;
      *out = timeText(readTime(value), isoLayout);
      return true;
    case TYPE_NUMBER:
      if (length < 8) return false;
      *out = numberText(qxbytes::getF64(value, 0));
      return true;
    case TYPE_NUMBER_RANGE: {
      if (length < RANGE_HEADER_SIZE) return false;
      const WORD listEntries = qxbytes::getU16(value, 0), rangeEntries = qxbytes::getU16(value, 2);
      // Listed numbers take 8 bytes each and ranges 16: three numbers and one range need the
      // header plus 24 + 16 = 40 bytes.
      if (RANGE_HEADER_SIZE + 8ul * listEntries + 16ul * rangeEntries > length) return false;
      // Only the first number becomes text, unlike text and time lists, which are joined with ';'.
      // With no list entries that is the first number of the first range; with neither kind of
      // entry the text stays empty.
      if (listEntries > 0 || rangeEntries > 0) *out = numberText(qxbytes::getF64(value, RANGE_HEADER_SIZE));
      return true;
    }
    case TYPE_TEXT: {
      // With no session data or no target character set the bytes are taken as they are, without
      // translation.
      if (session == nullptr || session->internal == nullptr || session->internal->translate_charset == 0) {
        out->assign(reinterpret_cast<const char*>(value), length);
        return true;
      }
      // 0xFFFF is the largest size the WORD length can express. The call sets size to the
      // translated length, and the string is then cut to it.
      std::string translated(0xFFFF, '\0');
      WORD size = 0xFFFF;
      CopyTranslatedTextToBufferCSID(session, reinterpret_cast<const char*>(value), static_cast<WORD>(length),
                                     translated.data(), &size);
      translated.resize(size);
      *out = std::move(translated);
      return true;
    }
    case TYPE_TEXT_LIST: {
      // The order of the tests matters: the count can be read only when 2 bytes exist, and
      // ListGetSize reads the length table, so that table must fit first. A list of 3 entries
      // needs at least 2 + 6 = 8 bytes before its texts are considered.
      if (length < 2 || 2ul + 2ul * qxbytes::getU16(value, 0) > length || ListGetSize(value, FALSE) > length) return false;
      NLS_PINFO target = 0, lmbcs = 0;
      if (session != nullptr && session->internal != nullptr) {
        target = session->internal->translate_charset;
        lmbcs = session->internal->lmbcs;
      }
      std::string joined(0xFFFF, '\0');
      WORD n = ExtractTextListCSID(value, joined.data(), ";", 0xFFFF, target, lmbcs);
      joined.resize(strnlen(joined.data(), n));
      *out = std::move(joined);
      return true;
    }
    case TYPE_TIME_RANGE: {
      if (length < RANGE_HEADER_SIZE) return false;
      const WORD listEntries = qxbytes::getU16(value, 0), rangeEntries = qxbytes::getU16(value, 2);
      if (RANGE_HEADER_SIZE + 8ul * listEntries + 16ul * rangeEntries > length) return false;
      // The single times lie directly behind the header and the pairs behind them, so p runs on
      // from the first loop into the second.
      const BYTE* p = value + RANGE_HEADER_SIZE;
      for (WORD i = 0; i < listEntries; ++i, p += 8) {
        if (!out->empty()) *out += ';';
        *out += timeText(readTime(p), isoLayout);
      }
      for (WORD i = 0; i < rangeEntries; ++i, p += 16) {
        TIMEDATE_PAIR pair{readTime(p), readTime(p + 8)};
        char text[164];
        WORD n = 0;
        // A pair that cannot be converted adds no text of its own; the other entries are still
        // written.
        if (ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, sizeof text, &n) != NOERROR) n = 0;
        if (!out->empty()) *out += ';';
        out->append(text, n);
      }
      return true;
    }
    default:
      return true;
  }
}

/* Writes the result behind the write position, or gives 1033 when it does
 * not fit (the destination then ends at the write position). */
STATUS writeResult(LSXLsiSession* session, DHANDLE hResult, WORD resultLength, WORD* retType, char* destination,
                   DWORD capacity, BOOL append, WORD isoLayout) {
  // Appending begins at the existing terminator. The search stops at capacity, so a destination
  // without a terminator is not read past its end.
  const size_t pos = append ? strnlen(destination, capacity) : 0;
  if (pos >= capacity) return ERR_TOO_BIG;  // an unterminated text leaves no room
  destination[pos] = '\0';
  if (resultLength < 2) return ERR_CD_STRUCTURE;
  const DWORD valueLength = resultLength - 2u;
  // The raw size must fit as well as the text. With capacity 100 and pos 10 a value of 89 bytes
  // passes and one of 90 does not, since the terminator needs a byte. A number therefore needs
  // room for its 8 raw bytes even when it prints as "5".
  if (pos + valueLength >= capacity) return ERR_TOO_BIG;

  const BYTE* result = static_cast<const BYTE*>(OSLockObject(hResult));
  if (result == nullptr) return ERR_BAD_HANDLE;
  const WORD type = qxbytes::getU16(result, 0);
  // Set before the value is converted, so the caller learns the type even when the layout or the
  // room then fails.
  if (retType != nullptr) *retType = type;
  std::string text;
  const bool laidOut = resultText(session, type, result + 2, valueLength, isoLayout, &text);
  // The text has its own copy by now, so the result is unlocked before the checks that can return
  // early. Freeing it is left to the caller.
  OSUnlockObject(hResult);
  if (!laidOut) return ERR_CD_STRUCTURE;
  // Converted times can be longer than their raw bytes.
  if (pos + text.size() >= capacity) return ERR_TOO_BIG;
  memcpy(destination + pos, text.data(), text.size());
  destination[pos + text.size()] = '\0';
  return NOERROR;
}

/* --- Note links ------------------------------------------------------- */

enum class LinkLookup { Found, Beyond, Absent };

/* Walks the items of the name for the index'th link; *status receives the
 * platform status of the first lookup when the name is absent. */
LinkLookup findLink(NOTEHANDLE note, const char* name, DWORD index, NOTELINK* out, STATUS* status) {
  const WORD nameLength = static_cast<WORD>(strlen(name));
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  *status = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
  if (*status != NOERROR) return LinkLookup::Absent;
  DWORD remaining = index;
  for (;;) {
    // Items of another type, or cut short, hold no readable links.
    if (type == TYPE_NOTELINK_LIST && length >= 4) {
      BYTE* p = static_cast<BYTE*>(OSLockObject(value.pool));
      if (p != nullptr) {
        p += value.block;
        // The stored count is limited to the links that really fit behind the 4-byte header, so a
        // count too large for the item cannot lead the read past its end.
        DWORD count = qxbytes::getU16(p, 2);
        const DWORD room = (length - 4) / ODS_NOTELINK_SIZE;
        if (count > room) count = room;
        // If the first item holds 40 links and the second 30, index 50 leaves 10 after the first,
        // and the link at position 10 of the second is returned.
        if (remaining < count) {
          // ODSReadMemory moves the pointer it is given, hence the separate variable.
          void* link = p + 4 + ODS_NOTELINK_SIZE * remaining;
          ODSReadMemory(&link, _NOTELINK, out, 1);
          OSUnlockObject(value.pool);
          return LinkLookup::Found;
        }
        remaining -= count;
        OSUnlockObject(value.pool);
      }
    }
    if (NSFItemInfoNext(note, item, name, nameLength, &item, &type, &value, &length) != NOERROR)
      return LinkLookup::Beyond;
  }
}

/* --- Stored forms ----------------------------------------------------- */

const char* const kMailFields[] = {"Body",        "Subject",          "From",        "PostedDate",
                                   "SendTo",      "CopyTo",           "BlindCopyTo", "EnterSendTo",
                                   "EnterCopyTo", "EnterBlindCopyTo", "Principal"};

bool isMailField(const char* name) {
  for (const char* field : kMailFields)
    if (strcasecmp(field, name) == 0) return true;
  return false;
}

/* Deletes every item of the name; an absent item counts as done. */
STATUS deleteItem(NOTEHANDLE note, const std::string& name) {
  // The platform call takes the length as a WORD, so an overlong name is refused before the cast
  // could shorten it.
  if (name.size() > ITEM_NAME_MAX) return ERR_BAD_ARGUMENT;
  STATUS st = NSFItemDelete(note, name.c_str(), static_cast<WORD>(name.size()));
  return ERR(st) == ERR_ITEM_NOT_FOUND ? NOERROR : st;
}

bool itemPresent(NOTEHANDLE note, const std::string& name) {
  return name.size() <= ITEM_NAME_MAX && NSFItemIsPresent(note, name.c_str(), static_cast<WORD>(name.size()));
}

/* Deletes the fields named in a text list and their "$name_O" items. Returns
 * the number of entries the list has. */
WORD deleteListedFields(NOTEHANDLE note, const std::string& listName, BOOL keepMailFields, STATUS* last) {
  const WORD entries = NSFItemGetTextListEntries(note, listName.c_str());
  char field[QX_PROPERTY_VALUE_MAX + 1];
  for (WORD i = 0; i < entries; ++i) {
    // An entry read with length 0 gives no field name, so there is nothing to delete for it.
    if (NSFItemGetTextListEntry(note, listName.c_str(), i, field, sizeof field) == 0) continue;
    if (keepMailFields && isMailField(field)) continue;
    *last = deleteItem(note, field);
    *last = deleteItem(note, std::string("$") + field + "_O");
  }
  return entries;
}

/* Deletes base + "_StoredSubform" + n for n = 1..24 up to the first absent. */
void deleteSubformSeries(NOTEHANDLE note, const char* base, STATUS* last) {
  for (int n = 1; n <= 24; ++n) {
    const std::string name = std::string(base) + "_StoredSubform" + std::to_string(n);
    if (!itemPresent(note, name)) break;
    *last = deleteItem(note, name);
  }
}

/* --- Sorting ---------------------------------------------------------- */

const sortitem_info& row(const void* p) { return *static_cast<const sortitem_info*>(p); }

int byRecord(const sortitem_info& a, const sortitem_info& b) {
  return a.first_record < b.first_record ? -1 : a.first_record > b.first_record ? 1 : 0;
}

int byText(const sortitem_info& a, const sortitem_info& b) {
  // The order is reduced to -1, 0 or 1, so compareRows can multiply it by the direction without
  // overflow.
  int order = IntlTextCompare(a.key, a.key_length, b.key, b.key_length, global_IntlFlags);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

/* A key's value as atof reads it, from a copy (keys are not NUL-terminated). */
double keyNumber(const sortitem_info& r) {
  if (r.key == nullptr) return 0;
  // atof reads as far as the text is a number: "12 kg" counts as 12 and "abc" as 0. The copy
  // supplies the terminator atof needs.
  return atof(std::string(r.key, r.key_length).c_str());
}

int byNumber(const sortitem_info& a, const sortitem_info& b) {
  const double x = keyNumber(a), y = keyNumber(b);
  if (x < y) return -1;
  if (x > y) return 1;
  // Keys equal in value but written differently, such as "1" and "1.0", are told apart by their
  // text only when the flag is set. Otherwise they tie and fall to record order.
  return (global_IntlFlags & QX_SORT_NUMBERS_AS_TEXT) ? byText(a, b) : 0;
}

/* Pinned rows first in record order; the others by key in the direction,
 * equal keys in record order. */
int compareRows(const void* pa, const void* pb, int (*byKey)(const sortitem_info&, const sortitem_info&),
                int direction) {
  const sortitem_info& a = row(pa);
  const sortitem_info& b = row(pb);
  if (a.pinned && b.pinned) return byRecord(a, b);
  if (a.pinned) return -1;
  if (b.pinned) return 1;
  // Direction applies to the key alone. Pinned rows and ties keep ascending record order in a
  // descending sort too, and the tie rule makes the result independent of whether the sort
  // algorithm is stable.
  int order = direction * byKey(a, b);
  return order != 0 ? order : byRecord(a, b);
}

}  // namespace

void PostSessionMessage(LSXLsiSession* session, const char* format, ...) {
  // The text is formatted into a local buffer first, so an argument may point into the session's
  // own message1. Longer messages are cut to the buffer size, and message1 must have room for all
  // QX_MESSAGE_BUFFER_SIZE bytes.
  char text[QX_MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (session == nullptr) {
    OmbryPostMessage(text);
    return;
  }
  memcpy(session->message1, text, sizeof text);
  OmbryPostMessage(session->message1);
}

// Matches without regard to case and returns the table's own row, which the caller must not free.
// Callers should go on with the row's spelling: CreateDesignNote compares it exactly afterwards.
// The row of null pointers ends the search, so it must stay last in the table.
const design_kind_info* LookupDesignKind(const char* kind) {
  if (kind == nullptr) return nullptr;
  for (const design_kind_info* row = design_kind_table; row->kind != nullptr; ++row)
    if (strcasecmp(row->kind, kind) == 0) return row;
  return nullptr;
}

STATUS OpenDB(LSXLsiSession* session, const char* server, const char* path, DBHANDLE* rethDB) {
  // Cleared before any check, so the caller finds no stale handle on an early return.
  if (rethDB != nullptr) *rethDB = NULLHANDLE;
  if (path == nullptr || *path == '\0') {
    PostSessionMessage(session, "TARVO: Invalid database name");
    return ERR_NOT_FOUND;
  }
  if (rethDB == nullptr) return ERR_NOT_FOUND;
  // Declared outside the branch because openPath may point into it until NSFDbOpen has run.
  char networkPath[MAXPATH + 1];
  const char* openPath = path;
  // A server name that begins with a blank stands for the local machine.
  if (server != nullptr && server[0] != '\0' && server[0] != ' ') {
    STATUS st = OSPathNetConstruct(nullptr, server, path, networkPath);
    if (st != NOERROR) {
      loadErrorText(session, st);
      PostSessionMessage(session, "TARVO: Invalid server-database name");
      return st;
    }
    openPath = networkPath;
  }
  STATUS st = NSFDbOpen(openPath, rethDB);
  if (st != NOERROR) {
    *rethDB = NULLHANDLE;
    PostSessionMessage(session, "TARVO: Unable to open database.");
    loadErrorText(session, st);
    return st;
  }
  return NOERROR;
}

STATUS OpenNoteInDB(LSXLsiSession* session, DBHANDLE db, NOTEID noteID, const char* designName, const char* pattern,
                    const char* copyName, NOTEHANDLE* rethNote, DWORD openFlags, BOOL decrypt,
                    const ENCRYPTION_KEY* key) {
  if (rethNote == nullptr) return ERR_NOT_FOUND;
  *rethNote = NULLHANDLE;
  // A design name takes precedence: when one is given, the lookup replaces noteID, and a failed
  // lookup does not fall back to it.
  NOTEID id = noteID;
  if (designName != nullptr && designName[0] != '\0') {
    STATUS st = NIFFindDesignNoteExt(db, designName, lookupClass(pattern), pattern, &id, 0);
    if (st != NOERROR) {
      if (!suppressed()) PostSessionMessage(session, "TARVO: Unable to find design element '%s'.", designName);
      return st;
    }
  }
  NOTEHANDLE note = NULLHANDLE;
  // Both ways mark the note as read. The extended open is used only when the caller passes flags.
  STATUS st = openFlags != 0 ? NSFNoteOpenExt(db, id, openFlags | OPEN_MARK_READ, &note)
                             : NSFNoteOpen(db, id, OPEN_MARK_READ, &note);
  if (st != NOERROR) {
    // This message is posted even while messages are suppressed; only the one for a missing design
    // element is held back.
    PostSessionMessage(session, "TARVO: Unable to find note using NoteID.");
    if (session != nullptr) {
      OSLoadString(0, st, session->message2, kStatusTextMax);
      OmbryPostMessage(session->message2);
    }
    return st;
  }
  // Decryption comes before copying, so the copy is made from the decrypted items.
  decryptIfSealed(note, decrypt, key);
  if (copyName != nullptr && copyName[0] != '\0') {
    NOTEHANDLE copy = NULLHANDLE;
    st = copyUnderNewTitle(db, note, copyName, pattern, &copy);
    // The opened note is closed whether or not the copy worked, since the caller gets only the
    // copy. That copy is not saved here; it exists only in memory until the caller updates it.
    NSFNoteClose(note);
    if (st != NOERROR) return st;
    note = copy;
  }
  *rethNote = note;
  return NOERROR;
}

STATUS OpenNote(LSXLsiSession* session, const char* server, const char* path, NOTEID noteID, const char* designName,
                const char* pattern, const char* copyName, DBHANDLE* rethDB, NOTEHANDLE* rethNote, DWORD openFlags,
                BOOL decrypt, const ENCRYPTION_KEY* key) {
  if (rethDB == nullptr || rethNote == nullptr) return ERR_NOT_FOUND;
  *rethNote = NULLHANDLE;
  STATUS st = OpenDB(session, server, path, rethDB);
  if (st != NOERROR) return st;
  // On success the caller owns both handles and can give them back through CloseNote.
  st = OpenNoteInDB(session, *rethDB, noteID, designName, pattern, copyName, rethNote, openFlags, decrypt, key);
  if (st != NOERROR) {
    NSFDbClose(*rethDB);
    *rethDB = NULLHANDLE;
    *rethNote = NULLHANDLE;
  }
  return st;
}

STATUS OpenNoteByUNIDInDB(LSXLsiSession* session, DBHANDLE db, const UNID* unid, NOTEHANDLE* rethNote, DWORD openFlags,
                          BOOL decrypt, const ENCRYPTION_KEY* key) {
  if (rethNote == nullptr || unid == nullptr) return ERR_NOT_FOUND;
  *rethNote = NULLHANDLE;
  // The call takes a WORD, so only the low 16 bits of openFlags reach it. Unlike OpenNoteInDB,
  // nothing is added to mark the note as read.
  STATUS st = NSFNoteOpenByUNID(db, unid, static_cast<WORD>(openFlags), rethNote);
  if (st != NOERROR) {
    *rethNote = NULLHANDLE;
    PostSessionMessage(session, "TARVO: Unable to find note using Universal ID.");
    return st;
  }
  decryptIfSealed(*rethNote, decrypt, key);
  return NOERROR;
}

STATUS OpenNoteByUNID(LSXLsiSession* session, const char* server, const char* path, const UNID* unid, DBHANDLE* rethDB,
                      NOTEHANDLE* rethNote, DWORD openFlags, BOOL decrypt, const ENCRYPTION_KEY* key) {
  if (rethDB == nullptr || rethNote == nullptr) return ERR_NOT_FOUND;
  *rethNote = NULLHANDLE;
  STATUS st = OpenDB(session, server, path, rethDB);
  if (st != NOERROR) return st;
  st = OpenNoteByUNIDInDB(session, *rethDB, unid, rethNote, openFlags, decrypt, key);
  if (st != NOERROR) {
    NSFDbClose(*rethDB);
    *rethDB = NULLHANDLE;
    *rethNote = NULLHANDLE;
  }
  return st;
}

STATUS CloseNote(DBHANDLE db, NOTEHANDLE note) {
  // The note goes first because it belongs to the database. Null handles are skipped, so a caller
  // may pass just one of the two.
  if (note != NULLHANDLE) NSFNoteClose(note);
  if (db != NULLHANDLE) NSFDbClose(db);
  return NOERROR;
}

// Finds the title first and then takes one of three ways: an existing note is left alone or
// reopened, a missing one is created, and any other lookup failure falls through to the cleanup.
// All ways past the opened database close it before returning.
STATUS CreateDesignNote(LSXLsiSession* session, const char* kind, const char* server, const char* path,
                        const char* title, const char* pattern, const char* itemToClear, BOOL replace) {
  if (kind == nullptr || title == nullptr || title[0] == '\0') return ERR_NOT_FOUND;
  DBHANDLE db = NULLHANDLE;
  STATUS st = OpenDB(session, server, path, &db);
  if (st != NOERROR) {
    if (!suppressed())
      PostSessionMessage(session, "TARVO: Database '%s' on server '%s' could not be accessed.", path ? path : "",
                         server ? server : "");
    return st;
  }
  NOTEHANDLE note = NULLHANDLE;
  NOTEID existing = 0;
  st = NIFFindDesignNoteExt(db, title, lookupClass(pattern), pattern, &existing, 0);
  if (st == NOERROR) {
    if (!replace) {
      // An existing element without replace is no failure: the note stays untouched, a message is
      // posted unless suppressed, and NOERROR is returned.
      if (!suppressed()) PostSessionMessage(session, "TARVO: %s '%s' already exists.", kind, title);
      NSFDbClose(db);
      return NOERROR;
    }
    st = NSFNoteOpen(db, existing, 0, &note);
    if (st == NOERROR && itemToClear != nullptr && itemToClear[0] != '\0') {
      // Replacing removes only this one item; the note keeps its other items and is saved again.
      // An item that is already absent counts as cleared.
      STATUS cleared = deleteItem(note, itemToClear);
      if (cleared != NOERROR) st = cleared;
    }
  } else if (ERR(st) == ERR_NOT_FOUND) {
    const design_kind_info* known = LookupDesignKind(kind);
    if (known == nullptr) {
      // A kind outside the table is refused before a note is created, because fillDesignNote would
      // not know its flags.
      st = ERR_NOEXIST;
    } else {
      st = NSFNoteCreate(db, &note);
      if (st == NOERROR) st = fillDesignNote(note, known->kind, title);
      if (st == NOERROR) {
        // Created where the lookups of its kind search for it.
        const WORD noteClass = strcmp(known->kind, "Shared Field") == 0 ? NOTE_CLASS_FIELD : NOTE_CLASS_FORM;
        NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
      }
    }
  }
  // Reached only with every step done, so a partly filled note is closed without being saved.
  if (st == NOERROR) st = NSFNoteUpdate(note, 0);
  if (note != NULLHANDLE) NSFNoteClose(note);
  NSFDbClose(db);
  return st;
}

STATUS CopyComputedValueToBuffer(LSXLsiSession* session, NOTEHANDLE note, const char* formula, WORD formulaLength,
                                 DWORD hCompute, WORD* retType, char* destination, DWORD capacity, BOOL append,
                                 WORD isoLayout, BOOL precompiled) {
  if (note == NULLHANDLE || destination == nullptr || capacity == 0) return ERR_NOT_FOUND;
  HCOMPUTE compute = hCompute;
  // A compute handle passed in belongs to the caller: formula is then ignored and the handle is
  // not stopped here, so it can serve for many notes. One started here is stopped after the
  // evaluation, even when that fails.
  const bool startedHere = compute == NULLHANDLE;
  if (startedHere) {
    if (formula == nullptr) return ERR_NOT_FOUND;
    STATUS st;
    if (precompiled) {
      // A precompiled formula is passed on as it stands, and formulaLength is not used for it.
      st = NSFComputeStart(0, formula, &compute);
    } else {
      // A length of 0 means the formula is terminated by NUL. The limit is checked on the full
      // size_t, before the cast to WORD.
      const size_t length = formulaLength != 0 ? formulaLength : strlen(formula);
      if (length > FORMULA_MAX_TEXT) return ERR_FORMULA_TOO_COMPLEX;
      FORMULAHANDLE compiled = NULLHANDLE;
      WORD compiledLength = 0;
      st = NSFFormulaCompile(nullptr, 0, formula, static_cast<WORD>(length), &compiled, &compiledLength, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
      if (st != NOERROR) return st;
      st = NSFComputeStart(0, OSLockObject(compiled), &compute);
      OSUnlockObject(compiled);
      OSMemFree(compiled);
    }
    if (st != NOERROR) return st;
  }
  DHANDLE result = NULLHANDLE;
  WORD resultLength = 0;
  STATUS st = NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr);
  if (st == NOERROR) {
    st = writeResult(session, result, resultLength, retType, destination, capacity, append, isoLayout);
    // The result belongs to this function after a successful evaluation, so it is freed whether or
    // not it fitted into the destination.
    OSMemFree(result);
  }
  if (startedHere) NSFComputeStop(compute);
  return st;
}

STATUS GetNotelinkUsingLinkID(NOTEHANDLE note, NOTELINK* retLink, WORD linkIndex, BOOL useLinks, BOOL useFormLinks) {
  if (retLink == nullptr || note == NULLHANDLE || (!useLinks && !useFormLinks)) {
    if (!suppressed()) OmbryPostMessage("TARVO: Inaccessible $Links reference");
    return ERR_GENERAL;
  }
  STATUS st = ERR_ITEM_NOT_FOUND;
  LinkLookup found = LinkLookup::Absent;
  if (useLinks) found = findLink(note, "$Links", linkIndex, retLink, &st);
  // $FormLinks is tried only when no $Links item exists or $Links was not asked for. An index too
  // large for an existing $Links is a broken reference and does not go on to the second name.
  if (found == LinkLookup::Absent && useFormLinks) found = findLink(note, "$FormLinks", linkIndex, retLink, &st);
  switch (found) {
    case LinkLookup::Found:
      return NOERROR;
    case LinkLookup::Beyond:
      if (!suppressed()) OmbryPostMessage("TARVO: Broken $Links reference");
      return ERR_GENERAL;
    case LinkLookup::Absent:
      break;
  }
  if (!suppressed()) {
    OmbryPostMessage(useLinks && useFormLinks ? "TARVO: Inaccessible $Links and $FormLinks to reference"
                     : useFormLinks           ? "TARVO: Inaccessible $FormLinks to reference"
                                              : "TARVO: Inaccessible $Links to reference");
  }
  // The status of the last name looked up, which tells the caller why no item was found.
  return st;
}

// Works in three steps: the fields the form brought along, if asked for, then the form's own
// items, then a Form item if the document has none. The note is changed only in memory, so the
// caller must save it. The status returned is that of the last deletion or write, not a summary of
// all of them.
STATUS UnstoreFormInternal(LSXLsiSession* session, NOTEHANDLE note, const char* options, BOOL keepMailFields) {
  if (note == NULLHANDLE) return ERR_NOT_FOUND;
  STATUS last = NOERROR;
  char value[QX_PROPERTY_VALUE_MAX + 1];
  if (ExtractPropertyBOOL(options, "RemoveFields=", value, FALSE)) {
    // The lists must be read before "$Fields" itself is deleted further down, or the names of the
    // fields would be lost.
    deleteListedFields(note, "$Fields", keepMailFields, &last);
    deleteListedFields(note, "$Fields_StoredForm", keepMailFields, &last);
    // Every field of every stored subform goes, not only those up to the
    // first one without a "$name_O" item.
    for (int j = 1; j <= 24; ++j)
      if (deleteListedFields(note, "$Fields_StoredSubform" + std::to_string(j), keepMailFields, &last) == 0) break;
  }

  last = deleteItem(note, "$Body");
  // Covers "$Body_StoredSubform1", "$Body_StoredSubform2" and so on. The series stops at the first
  // number that is absent, so items behind a gap in the numbering stay.
  deleteSubformSeries(note, "$Body", &last);
  for (const char* name : {"$Body_StoredForm", "$StoredFormCRC", "$Info"}) last = deleteItem(note, name);
  for (const char* base : {"$Info", "$Comment", "$DesignerVersion", "$HTMLCode", "$$ScriptName"}) {
    const std::string stored = std::string(base) + "_StoredForm";
    if (itemPresent(note, stored)) last = deleteItem(note, stored);
    deleteSubformSeries(note, base, &last);
  }
  for (const char* name : {"$Flags", "$TITLE", "$Fields", "$$FormScript", "$Script", "$$Script_O", "$$FormAction",
                           "$ACTIONS", "$V5ACTIONS", "$$ScriptName"})
    last = deleteItem(note, name);

  // A document that already has a Form item keeps it. Otherwise "Form=Memo" in the options makes
  // it "Memo", and an empty value adds nothing.
  if (!NSFItemIsPresent(note, "Form", 4) && ExtractProperty(options, "Form=", value) && value[0] != '\0')
    last = NSFItemSetText(note, "Form", value, MAXWORD);
  return last;
}

STATUS FindFilepathFromReplica(LSXLsiSession* session, TIMEDATE replicaID, char* path) {
  if (session == nullptr || path == nullptr) return ERR_GENERAL;
  char directory[MAXPATH + 1];
  OSGetDataDirectory(directory);
  DBHANDLE dir = NULLHANDLE;
  // Opening a directory instead of a database file gives a handle that the replica search can
  // walk.
  STATUS st = NSFDbOpen(directory, &dir);
  if (st == NOERROR) {
    st = NSFDbLocateByReplicaID(dir, &replicaID, path, QX_REPLICA_PATH_SIZE);
    NSFDbClose(dir);
  }
  // The path is filled on failure too, with a made-up name, so check the status before using it.
  // Innards[1] 0x85256A1B and Innards[0] 0x0012ABCD give "__85256A1B0012ABCD.nsf", each half
  // padded to 8 digits.
  if (st != NOERROR)
    snprintf(path, QX_REPLICA_PATH_SIZE, "__%.8lX%.8lX.nsf", static_cast<unsigned long>(replicaID.Innards[1]),
             static_cast<unsigned long>(replicaID.Innards[0]));
  return st;
}

// 0 stands for a missing or overlong name and for an item that is not there. When several items
// share the name, the type of the first one is returned.
WORD GetFieldDatatype(NOTEHANDLE note, const char* itemName) {
  if (itemName == nullptr || itemName[0] == '\0') return 0;
  const size_t length = strlen(itemName);
  if (length > ITEM_NAME_MAX) return 0;
  WORD type = 0;
  if (NSFItemInfo(note, itemName, static_cast<WORD>(length), nullptr, &type, nullptr, nullptr) != NOERROR) return 0;
  return type;
}

// A null name with length 0 makes the platform walk every item of the note. The walk stops at the
// first match.
int IncludesFieldOfType(NOTEHANDLE note, WORD dataType) {
  BLOCKID item;
  WORD type = 0;
  // The walk ends with 546 after the last item; any other status ends it too.
  for (STATUS st = NSFItemInfo(note, nullptr, 0, &item, &type, nullptr, nullptr); st == NOERROR;
       st = NSFItemInfoNext(note, item, nullptr, 0, &item, &type, nullptr, nullptr)) {
    if (type == dataType) return 1;
  }
  return 0;
}

int IsAllHex(const char* text, DWORD length) {
  if (text == nullptr) return 0;
  // The NUL ends the check even when length is larger, and length 0 means up to the NUL. "12G4"
  // passes with length 2 and fails with length 0; an empty text passes.
  for (DWORD i = 0; text[i] != '\0' && (length == 0 || i < length); ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return 0;
  }
  return 1;
}

STATUS LoadModuleForLibrary(const char* libraryName, DHANDLE* rethModule) {
  if (rethModule == nullptr || libraryName == nullptr || libraryName[0] == '\0') return ERR_NOT_FOUND;
  return OSLoadLibrary(libraryName, 0, rethModule, nullptr);
}

int cmpsort(const void* a, const void* b) { return compareRows(a, b, byText, 1); }
int cmpsortr(const void* a, const void* b) { return compareRows(a, b, byText, -1); }
int cmpsortn(const void* a, const void* b) { return compareRows(a, b, byNumber, 1); }
int cmpsortnr(const void* a, const void* b) { return compareRows(a, b, byNumber, -1); }

// Only the low 16 bits count: 70000 is cut to 4464 and gives 8928, and -1 becomes 65535 and gives
// 131070.
LONG SampleForVOvarScript(LONG number) { return 2 * static_cast<LONG>(number & 0xFFFF); }

int ActOnIterText(void*) {
  OmbryPostMessage("Inside ActOnIterText");
  return 0;
}

// Turns a file path into a URL path that starts at the data directory. With data directory
// "/local/data/", the path "/local/data/mail\\a.nsf" becomes "/mail/a.nsf", and "mail/a.nsf",
// already relative, gives the same.
std::string DataRelativeURLPath(const std::string& path) {
  char data[MAXPATH + 1] = "";
  OSGetDataDirectory(data);
  std::string_view dir = data;
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
  std::string_view p = path;
  // The directory is also tried without its leading '/', so "local/data/mail/a.nsf" is recognized
  // as well.
  std::string_view bare = dir;
  if (!bare.empty() && bare.front() == '/') bare.remove_prefix(1);
  for (std::string_view d : {dir, bare}) {
    // A separator must follow the directory name, so "/local/database/a.nsf" is not taken as lying
    // below "/local/data". The size test ensures that this character exists, and case is ignored.
    if (!d.empty() && p.size() > d.size() && strncasecmp(p.data(), d.data(), d.size()) == 0 &&
        (p[d.size()] == '/' || p[d.size()] == '\\')) {
      p.remove_prefix(d.size() + 1);
      break;
    }
  }
  std::string out = "/";
  out += p;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}
