/*
 * Typed item helpers (see nsfitem.h): values as text, text lists, and
 * setting text, number and time items.
 */
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "platform/nsf_internal.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/ods.h"
#include "platform/standin/osmem.h"
#include "platform/standin/timedate.h"

using namespace qxp::nsf;

namespace {

// Reads item values as text, numbers, times and list entries, and writes typed values back. The
// readers go through firstValue, which copies the first item of a name under the note's mutex; the
// copy is then decoded without the lock, with lengths checked so that a damaged value yields less
// rather than a read past its end. The writers build the type word and value as one string and
// pass it to replaceItems, which leaves a single item of the name. A failure prepared with
// failNextItemWrite has its own mutex and is handed out once, by hookedWriteFailure, to a write of
// the matching name.
constexpr size_t kRfc822HeaderSize = ODS_RFC822ITEMDESC_SIZE;

// A time that cannot be converted gives empty text; in a joined range its separator still appears.
std::string timeText(const BYTE* p) {
  TIMEDATE t = getTimeDate(p, 0);
  char buf[81];
  WORD len = 0;
  if (ConvertTIMEDATEToText(nullptr, nullptr, &t, buf, sizeof buf, &len) != NOERROR) return std::string();
  return std::string(buf, len);
}

// "%g" keeps six significant digits, so 1234567 becomes 1.23457e+06.
std::string numberText(double d) {
  char buf[64];
  snprintf(buf, sizeof buf, "%g", d);
  return buf;
}

// The flag is needed because an empty out does not mean that nothing was joined: the entries ""
// and "b" must give ";b" with the separator ';'.
void join(std::string& out, const std::string& piece, char sep, bool& first) {
  if (!first) out += sep;
  out += piece;
  first = false;
}

/* Entries of a text list value (after the type word); bounds are checked so
 * that a damaged list gives the entries that lie inside it. */
std::vector<std::string> listEntries(const BYTE* p, size_t n) {
  std::vector<std::string> entries;
  if (n < 2) return entries;
  size_t count = qxp::getU16(p, 0);
  // The texts start behind the count and the table of lengths. With two entries of lengths 3 and 1
  // they start at 6, the second lies at 9, and the value needs 10 bytes.
  size_t at = 2 + 2 * count;
  if (at > n) return entries;
  for (size_t i = 0; i < count; ++i) {
    size_t len = qxp::getU16(p, 2 + 2 * i);
    // Stops rather than skips, since the place of each later text depends on this length.
    if (at + len > n) break;
    entries.emplace_back(reinterpret_cast<const char*>(p + at), len);
    at += len;
  }
  return entries;
}

/* Entry i of a text list (the bytes after its type word), without copying
 * the others: callers ask for the entries of a long list one by one. */
bool listEntry(const BYTE* p, size_t n, size_t i, std::string* out) {
  if (n < 2) return false;
  size_t count = qxp::getU16(p, 0);
  size_t at = 2 + 2 * count;
  if (i >= count || at > n) return false;
  // The lengths read here lie in the table, which was found to be inside the value. The sum needs
  // no check at each step: if the wanted entry ends within n, so do those before it.
  for (size_t k = 0; k < i; ++k) at += qxp::getU16(p, 2 + 2 * k);
  size_t len = qxp::getU16(p, 2 + 2 * i);
  if (at + len > n) return false;
  out->assign(reinterpret_cast<const char*>(p + at), len);
  return true;
}

/* Range values: list entries of size entrySize, then range entries of twice it. */
template <typename Fn>
void walkRange(const BYTE* p, size_t n, size_t entrySize, char sep, std::string& out, bool firstOnly, Fn text) {
  if (n < RANGE_HEADER_SIZE) return;
  size_t listCount = qxp::getU16(p, 0), rangeCount = qxp::getU16(p, 2);
  size_t at = RANGE_HEADER_SIZE;
  bool first = true;
  // Both the stored count and the bytes present limit the loop. Two numbers and one pair of size 8
  // take 4 + 16 + 16 = 36 bytes.
  for (size_t i = 0; i < listCount && at + entrySize <= n; ++i, at += entrySize) {
    join(out, text(p + at), sep, first);
    if (firstOnly) return;
  }
  // If the list was cut short, less than one entry of room is left, so no pair is read from the
  // wrong place.
  for (size_t i = 0; i < rangeCount && at + 2 * entrySize <= n; ++i, at += 2 * entrySize) {
    join(out, text(p + at) + " - " + text(p + at + entrySize), sep, first);
    if (firstOnly) return;
  }
}

/* A value (type word first) as text. */
std::string valueText(const std::string& bytes, char sep, bool firstOnly) {
  std::string out;
  if (bytes.size() < 2) return out;
  const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data()) + 2;
  size_t n = bytes.size() - 2;
  bool first = true;
  switch (qxp::getU16(bytes.data(), 0)) {
    case TYPE_TEXT:
      out.assign(reinterpret_cast<const char*>(p), n);
      break;
    case TYPE_TEXT_LIST:
      for (const auto& e : listEntries(p, n)) {
        join(out, e, sep, first);
        // Leaves the loop only; the break after it leaves the switch.
        if (firstOnly) break;
      }
      break;
    case TYPE_NUMBER:
      if (n >= 8) out = numberText(qxp::getF64(p, 0));
      break;
    case TYPE_NUMBER_RANGE:
      walkRange(p, n, 8, sep, out, firstOnly, [](const BYTE* q) { return numberText(qxp::getF64(q, 0)); });
      break;
    case TYPE_TIME:
      if (n >= 8) out = timeText(p);
      break;
    case TYPE_TIME_RANGE:
      walkRange(p, n, 8, sep, out, firstOnly, timeText);
      break;
    case TYPE_RFC822_TEXT:
      // Descriptor (its size first, the native length at 6), then the
      // native value.
      if (n >= kRfc822HeaderSize && qxp::getU16(p, 0) == kRfc822HeaderSize) {
        size_t native = qxp::getU16(p, 6);
        // A native length that runs past the value gives no text at all rather than a cut one.
        if (kRfc822HeaderSize + native <= n) out.assign(reinterpret_cast<const char*>(p + kRfc822HeaderSize), native);
      }
      break;
    case TYPE_COMPOSITE:
      qxp::cdCompositeText(p, n, '\n', out);
      break;
    default:
      break;
  }
  return out;
}

// Returns the number of bytes copied, not the full length of the text: 10 bytes into a buffer of 5
// return 4. Without a buffer the result is 0.
WORD copyText(const std::string& text, char* buf, WORD bufLen) {
  if (buf == nullptr || bufLen == 0) return 0;
  size_t n = text.size() < static_cast<size_t>(bufLen - 1) ? text.size() : static_cast<size_t>(bufLen - 1);
  memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return static_cast<WORD>(n);
}

// The caller holds the note's mutex; the index is good only as long as it does.
int findFirst(const NoteRec& note, const char* name, size_t nameLen) {
  for (size_t i = 0; i < note.items.size(); ++i)
    if (nameMatches(note.items[i].name, name, nameLen)) return static_cast<int>(i);
  return -1;
}

/* Bytes of the first item of a name (empty when absent), and for rich text
 * the text of every item of that name. */
bool firstValue(NOTEHANDLE h, const char* name, std::string* bytes, std::string* allComposite) {
  if (name == nullptr) return false;
  size_t nameLen = strlen(name);
  if (checkName(name, nameLen) != NOERROR) return false;
  NoteRef note = noteOfHandle(h);
  if (!note) return false;
  std::lock_guard<std::mutex> lock(note->mutex);
  int at = findFirst(*note, name, nameLen);
  if (at < 0) return false;
  *bytes = itemBytes(note->items[at]);
  if (allComposite && note->items[at].type == TYPE_COMPOSITE) {
    // Starts at the first item itself, so its text comes first; items of the same name but another
    // type are passed over.
    for (size_t i = at; i < note->items.size(); ++i) {
      const ItemRec& it = note->items[i];
      if (it.type != TYPE_COMPOSITE || !nameMatches(it.name, name, nameLen)) continue;
      std::string b = itemBytes(it);
      if (b.size() >= 2) qxp::cdCompositeText(b.data() + 2, b.size() - 2, '\n', *allComposite);
    }
  }
  return true;
}

// Guards the name and the status below as a pair. An empty name means that no failure is prepared.
std::mutex gFailWriteMutex;
std::string gFailWriteName;
STATUS gFailWriteStatus = NOERROR;


/* Replaces every item of the name with one value (type word first), at the
 * place of the first of them. */
STATUS replaceItems(NOTEHANDLE h, const char* name, WORD flags, const std::string& bytes) {
  if (name == nullptr) return ERR_BAD_ARGUMENT;
  if (STATUS failed = qxp::nsf::hookedWriteFailure(name, strlen(name))) return failed;
  size_t nameLen = strlen(name);
  STATUS st = checkName(name, nameLen);
  if (st != NOERROR) return st;
  NoteRef note = noteOfHandle(h);
  if (!note) return ERR_BAD_HANDLE;
  DHANDLE block;
  // Made before any old item is touched, so a value that is refused or finds no memory leaves the
  // note as it was.
  st = makeRawValueBlock(bytes.data(), static_cast<DWORD>(bytes.size()), &block);
  if (st != NOERROR) return st;
  std::lock_guard<std::mutex> lock(note->mutex);
  WORD type = qxp::getU16(bytes.data(), 0);
  int first = findFirst(*note, name, nameLen);
  if (first < 0) {
    addItem(*note, std::string(name, nameLen), flags, type, block, static_cast<DWORD>(bytes.size()), DbRef());
    return NOERROR;
  }
  // The record is reused, so the item keeps its place and serial and its item BLOCKID stays valid.
  // A value BLOCKID taken earlier does not, as its block is freed next.
  ItemRec& it = note->items[first];
  freeItem(it);
  it.value = block;
  it.length = static_cast<DWORD>(bytes.size());
  it.type = type;
  it.flags = flags;
  // The old item may have been an attachment; the values written through here refer to no object.
  it.objectDb.reset();
  // Runs from the end so that an erase shifts only items already looked at. With first at 1 and
  // four items, it visits 3 and then 2.
  for (size_t i = note->items.size(); i-- > static_cast<size_t>(first) + 1;) {
    if (nameMatches(note->items[i].name, name, nameLen)) {
      freeItem(note->items[i]);
      note->items.erase(note->items.begin() + static_cast<long>(i));
    }
  }
  return NOERROR;
}

// Puts the type word in front of the value, the form replaceItems expects.
std::string typed(WORD type, const void* value, size_t len) {
  std::string b(2, '\0');
  qxp::putU16(b.data(), 0, type);
  b.append(static_cast<const char*>(value), len);
  return b;
}

std::string buildList(const std::vector<std::string>& entries) {
  // Type word, count and one length per entry: "ab" and "c" take 8 bytes here, and their texts
  // bring the value to 11.
  std::string b(2 + 2 + 2 * entries.size(), '\0');
  qxp::putU16(b.data(), 0, TYPE_TEXT_LIST);
  qxp::putU16(b.data(), 2, static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    qxp::putU16(b.data(), 4 + 2 * i, static_cast<uint16_t>(entries[i].size()));
  }
  for (const auto& e : entries) b += e;
  return b;
}

}  // namespace

WORD NSFItemConvertToText(NOTEHANDLE hNote, const char* name, char* retBuffer, WORD bufferLen, char separator) {
  if (retBuffer && bufferLen) retBuffer[0] = '\0';
  std::string bytes, composite;
  if (!firstValue(hNote, name, &bytes, &composite)) return 0;
  // Rich text was gathered by firstValue from every item of the name; bytes holds just the first
  // of them.
  if (bytes.size() >= 2 && qxp::getU16(bytes.data(), 0) == TYPE_COMPOSITE) return copyText(composite, retBuffer, bufferLen);
  return copyText(valueText(bytes, separator, false), retBuffer, bufferLen);
}

WORD NSFItemGetText(NOTEHANDLE hNote, const char* name, char* retBuffer, WORD bufferLen) {
  if (retBuffer && bufferLen) retBuffer[0] = '\0';
  std::string bytes, composite;
  if (!firstValue(hNote, name, &bytes, &composite)) return 0;
  if (bytes.size() >= 2 && qxp::getU16(bytes.data(), 0) == TYPE_COMPOSITE) return copyText(composite, retBuffer, bufferLen);
  // At most one piece is joined when only the first is asked for, so the separator does not show
  // in the result.
  return copyText(valueText(bytes, ';', true), retBuffer, bufferLen);
}

STATUS NSFItemSetTextSummary(NOTEHANDLE hNote, const char* name, const char* text, WORD textLen, BOOL summary) {
  if (text == nullptr && textLen != 0) return ERR_BAD_ARGUMENT;
  // A text of exactly 65535 bytes cannot be given by its length, as that number means MAXWORD; it
  // has to end in a NUL. A null text with MAXWORD was refused above.
  size_t len = textLen == MAXWORD ? (text ? strlen(text) : 0) : textLen;
  if (len > ITEM_VALUE_MAX - 2) return ERR_TOO_BIG;
  return replaceItems(hNote, name, summary ? ITEM_SUMMARY : 0, typed(TYPE_TEXT, text, len));
}

STATUS NSFItemSetText(NOTEHANDLE hNote, const char* name, const char* text, WORD textLen) {
  return NSFItemSetTextSummary(hNote, name, text, textLen, TRUE);
}

STATUS NSFItemSetNumber(NOTEHANDLE hNote, const char* name, const NUMBER* number) {
  if (number == nullptr) return ERR_BAD_ARGUMENT;
  BYTE v[8];
  qxp::putF64(v, 0, *number);
  return replaceItems(hNote, name, ITEM_SUMMARY, typed(TYPE_NUMBER, v, sizeof v));
}

STATUS NSFItemSetTime(NOTEHANDLE hNote, const char* name, const TIMEDATE* time) {
  if (time == nullptr) return ERR_BAD_ARGUMENT;
  BYTE v[8];
  putTimeDate(v, 0, *time);
  return replaceItems(hNote, name, ITEM_SUMMARY, typed(TYPE_TIME, v, sizeof v));
}

BOOL NSFItemGetNumber(NOTEHANDLE hNote, const char* name, NUMBER* retNumber) {
  std::string b;
  if (!firstValue(hNote, name, &b, nullptr) || b.size() < 2) return FALSE;
  WORD type = qxp::getU16(b.data(), 0);
  // The first number lies at 2 behind the type word, or at 6 behind the range header as well; 0
  // marks a type without a number. For a range that holds only pairs, byte 6 is the lower end of
  // the first pair.
  size_t at = type == TYPE_NUMBER ? 2 : type == TYPE_NUMBER_RANGE ? 2 + RANGE_HEADER_SIZE : 0;
  if (at == 0 || b.size() < at + 8) return FALSE;
  // With both counts 0 the range is empty, whatever bytes follow the header.
  if (type == TYPE_NUMBER_RANGE && qxp::getU16(b.data(), 2) == 0 && qxp::getU16(b.data(), 4) == 0) return FALSE;
  if (retNumber) *retNumber = qxp::getF64(b.data(), at);
  return TRUE;
}

BOOL NSFItemGetTime(NOTEHANDLE hNote, const char* name, TIMEDATE* retTime) {
  std::string b;
  if (!firstValue(hNote, name, &b, nullptr) || b.size() < 2) return FALSE;
  WORD type = qxp::getU16(b.data(), 0);
  // The same offsets as for numbers, since a TIMEDATE also takes 8 bytes.
  size_t at = type == TYPE_TIME ? 2 : type == TYPE_TIME_RANGE ? 2 + RANGE_HEADER_SIZE : 0;
  if (at == 0 || b.size() < at + 8) return FALSE;
  if (type == TYPE_TIME_RANGE && qxp::getU16(b.data(), 2) == 0 && qxp::getU16(b.data(), 4) == 0) return FALSE;
  if (retTime) *retTime = getTimeDate(b.data(), at);
  return TRUE;
}

WORD NSFItemGetTextListEntries(NOTEHANDLE hNote, const char* name) {
  std::string b;
  if (!firstValue(hNote, name, &b, nullptr) || b.size() < 2) return 0;
  switch (qxp::getU16(b.data(), 0)) {
    case TYPE_TEXT_LIST:
      // Counts the entries that can be read, not the stored count, so the result agrees with what
      // NSFItemGetTextListEntry can return for a damaged list.
      return static_cast<WORD>(listEntries(reinterpret_cast<const BYTE*>(b.data()) + 2, b.size() - 2).size());
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE:
      // Pairs are not counted: a range made up of pairs alone gives 0.
      return b.size() >= 2 + RANGE_HEADER_SIZE ? qxp::getU16(b.data(), 2) : 0;
    case TYPE_TEXT:
    case TYPE_NUMBER:
    case TYPE_TIME:
      return 1;
    default:
      return 0;
  }
}

WORD NSFItemGetTextListEntry(NOTEHANDLE hNote, const char* name, WORD entry, char* retBuffer, WORD bufferLen) {
  if (retBuffer && bufferLen) retBuffer[0] = '\0';
  std::string b;
  if (!firstValue(hNote, name, &b, nullptr) || b.size() < 2) return 0;
  WORD type = qxp::getU16(b.data(), 0);
  if (type == TYPE_TEXT_LIST) {
    std::string text;
    if (!listEntry(reinterpret_cast<const BYTE*>(b.data()) + 2, b.size() - 2, entry, &text)) return 0;
    return copyText(text, retBuffer, bufferLen);
  }
  // A plain text item acts as a list with one entry.
  if (type == TYPE_TEXT && entry == 0) return copyText(b.substr(2), retBuffer, bufferLen);
  return 0;
}

STATUS NSFItemAppendTextList(NOTEHANDLE hNote, const char* name, const char* text, WORD textLen,
                             BOOL allowDuplicates) {
  if (name == nullptr || (text == nullptr && textLen != 0)) return ERR_BAD_ARGUMENT;
  size_t nameLen = strlen(name);
  STATUS st = checkName(name, nameLen);
  if (st != NOERROR) return st;
  NoteRef note = noteOfHandle(hNote);
  if (!note) return ERR_BAD_HANDLE;
  // textLen is a plain length here; MAXWORD has no special meaning in this call.
  std::string entry = textLen ? std::string(text, textLen) : std::string();
  std::vector<std::string> entries;
  WORD flags = ITEM_SUMMARY;
  {
    // The lock has to end with this block, because replaceItems takes the same mutex again.
    std::lock_guard<std::mutex> lock(note->mutex);
    int at = findFirst(*note, name, nameLen);
    if (at >= 0) {
      const ItemRec& it = note->items[at];
      std::string b = itemBytes(it);
      if (it.type == TYPE_TEXT)
        entries.push_back(b.substr(2));
      else if (it.type == TYPE_TEXT_LIST)
        entries = listEntries(reinterpret_cast<const BYTE*>(b.data()) + 2, b.size() - 2);
      else
        return ERR_BAD_ARGUMENT;
      // An item that exists keeps its flags; the summary flag is only for a new one.
      flags = it.flags;
    }
  }
  if (!allowDuplicates) {
    // Nothing is written in this case, so a text item equal to the new entry stays a text item and
    // does not become a list.
    for (const auto& e : entries)
      if (e == entry) return NOERROR;
  }
  // The count is stored in 16 bits: 65534 entries may take one more, 65535 may not.
  if (entries.size() >= 0xFFFF) return ERR_LIST_FULL;
  entries.push_back(entry);
  std::string list = buildList(entries);
  // Checked on the finished list, so the type word, the count and the table of lengths use up part
  // of the limit too.
  if (list.size() > MAX_LIST_BYTES) return ERR_LIST_FULL;
  return replaceItems(hNote, name, flags, list);
}

namespace qxp::nsf {
// Tells a writer whether it should fail. The name is compared without regard to case, and name
// must point to nameLen readable bytes.
STATUS hookedWriteFailure(const char* name, size_t nameLen) {
  std::lock_guard<std::mutex> lock(gFailWriteMutex);
  if (gFailWriteName.empty() || gFailWriteName.size() != nameLen ||
      strncasecmp(gFailWriteName.c_str(), name, nameLen) != 0)
    return NOERROR;
  // Cleared on the first match, so the next write of the same name goes through.
  gFailWriteName.clear();
  return gFailWriteStatus;
}
}  // namespace qxp::nsf

namespace qxp {
// Prepares one failure at a time: a second call replaces the first, and a null or empty name
// cancels it.
void failNextItemWrite(const char* name, STATUS status) {
  std::lock_guard<std::mutex> lock(gFailWriteMutex);
  gFailWriteName = name != nullptr ? name : "";
  gFailWriteStatus = status;
}
}  // namespace qxp
