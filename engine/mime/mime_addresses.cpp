/*
 * Directory lookups and address formatting: names of the platform's
 * directory (hierarchical, abbreviated, flat, group names and internet
 * addresses) resolved through the name-lookup service, groups expanded
 * member by member, and the results written as header text ("To: a,b"),
 * as envelope lines (one labelled line per address, group members with an
 * expansion note) or as bare addresses; and the small name-text helpers
 * the header writer, the memo header and the calendar export share.
 *
 * Every text that goes into an output buffer is converted to UTF-8 and has
 * its CR, LF and NUL turned into blanks: directory values and note items
 * come from users and senders, and a line break inside one would start a
 * header of its own. Nothing is written past a buffer's capacity.
 */
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mime/address_form.h"
#include "engine/mime/mime_headers.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/qxtext.h"
#include "platform/names.h"
#include "platform/nls.h"
#include "platform/nsf.h"
#include "platform/osenv.h"
#include "platform/osmem.h"

namespace {

constexpr WORD kUtf8 = 171;
constexpr size_t kNameRoom = 256;  // working buffers of names and texts
constexpr size_t kEntryRoom = 65001;  // a list entry read whole (an item holds at most 65000 bytes)
constexpr size_t kWorkRoom = 0xFFFF;  // a working buffer for the longest entry, quoted
constexpr size_t kAliasPairs = 25;
constexpr size_t kAliasSize = 64;
constexpr size_t kAliasReplacement = 1600;  // offset of the replacement texts
/* Groups nested deeper than this are not expanded further (a directory
 * whose groups contain each other through different names). */
constexpr int kMaxGroupDepth = 16;

bool beginsCn(std::string_view s) { return s.size() >= 3 && strncasecmp(s.data(), "cn=", 3) == 0; }

void copyCut(char* out, size_t size, const char* text) {
  if (size == 0) return;
  size_t n = strnlen(text, size - 1);
  memmove(out, text, n);
  out[n] = '\0';
}

/* A name in a fixed slot of size bytes (NUL included): the longest prefix
 * of whole characters that fits. */
void putCut(char* out, size_t size, std::string_view text) {
  if (size == 0) return;
  const size_t n = qxtext::CutBytes(text, size - 1);
  memmove(out, text.data(), n);
  out[n] = '\0';
}

/* A name kept to the working room of a name, cut at a whole character. */
std::string nameText(std::string_view text) { return std::string(text.substr(0, qxtext::CutBytes(text, kNameRoom - 1))); }

/* A text holding a NUL byte (a character's zero trail byte) cannot pass
 * through the platform's C-string name calls or the alias table. */
bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

/* CR, LF and NUL (inside the given length) become blanks. */
void blankControls(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') text[i] = ' ';
}

/* ASCII letters lowered, character by character: a trail byte keeps its
 * value (the directory compares names without regard to case). */
void lowerCase(std::string& s) {
  for (size_t at = 0; at < s.size(); at += qxtext::CharBytes(s.data() + at, s.size() - at))
    if (s[at] >= 'A' && s[at] <= 'Z') s[at] = (char)(s[at] - 'A' + 'a');
}

/* The abbreviated form of a hierarchical name. A name the platform's call
 * cannot take (it holds a zero trail byte) drops each component's key by
 * character. */
std::string abbreviatedName(std::string_view name) {
  if (!holdsNul(name)) {
    std::string text(name);
    char out[kNameRoom];
    return AbbreviateName(text.data(), out, sizeof out) > 0 ? std::string(out) : text;
  }
  std::string out;
  size_t from = 0;
  while (from <= name.size()) {
    size_t slash = qxtext::FindAscii(name, '/', from);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view part = name.substr(from, slash - from);
    const size_t equals = qxtext::FindAscii(part, '=');
    if (equals != std::string_view::npos) part.remove_prefix(equals + 1);
    if (!out.empty()) out += '/';
    out.append(part);
    from = slash + 1;
  }
  return out.size() < kNameRoom ? out : std::string(name);
}

/* Appends text at the end of buffer (capacity bytes, NUL included); what
 * does not fit is cut. */
void appendCut(char* buffer, size_t capacity, const char* text) {
  size_t used = strnlen(buffer, capacity);
  if (used + 1 >= capacity) return;
  size_t n = strnlen(text, capacity - used - 1);
  memcpy(buffer + used, text, n);
  buffer[used + n] = '\0';
}

/* The session's name space, when an outside caller bound one. */
struct NameSpace {
  _internal_SESS* internal = nullptr;
  char* table() const { return internal ? internal->namespace_table : nullptr; }
  char* bcc() const { return internal ? internal->bcc_text : nullptr; }
  const char* domain() const { return internal && internal->internet_domain[0] ? internal->internet_domain : "xxx"; }
  size_t count() const {
    if (internal == nullptr || internal->namespace_count < 0) return 0;
    return (size_t)internal->namespace_count < kAliasPairs ? (size_t)internal->namespace_count : kAliasPairs;
  }
  const char* aliasName(size_t i) const { return table() + i * kAliasSize; }
  const char* aliasReplacement(size_t i) const { return table() + kAliasReplacement + i * kAliasSize; }
  /* The replacement of a name as given (any case), or NULL. */
  const char* find(std::string_view name) const {
    if (table() == nullptr || holdsNul(name)) return nullptr;
    for (size_t i = 0; i < count(); ++i)
      if (qxtext::EqualNoCase(std::string_view(aliasName(i), strnlen(aliasName(i), kAliasSize)), name))
        return aliasReplacement(i);
    return nullptr;
  }
  /* Appends (name as given, address) unless the name is listed, the table
   * is full or the address is the name itself. */
  void add(std::string_view name, std::string_view address) {
    if (table() == nullptr || holdsNul(name) || holdsNul(address)) return;
    if (find(name) != nullptr || count() >= kAliasPairs) return;
    if (qxtext::EqualNoCase(address, name)) return;
    size_t i = count();
    putCut(table() + i * kAliasSize, kAliasSize, name);
    putCut(table() + kAliasReplacement + i * kAliasSize, kAliasSize, address);
    internal->namespace_count = (SWORD)(i + 1);
  }
};

/* One call of the lookup (its arguments) and the groups being expanded
 * above it. */
struct Lookup {
  LSXLsiSession* session;
  const char* server;
  const char* nameSpace;
  const char* handOn;
  int defaultDirectory;
  int noSeparator;
  int addressMode;
  WORD envelope;
  const char* label;
  LONG handOnNumber;
  int* written;
  FILE* file;
  std::vector<std::string>* groups;  // addresses of the groups being expanded, lower case
  NameSpace names;
};

bool writtenSet(const Lookup& l) { return l.written != nullptr && *l.written != 0; }
void setWritten(const Lookup& l) {
  if (l.written) *l.written = 1;
}
const char* lineEnd(FILE* file) { return file ? "\n" : "\r\n"; }

/* Writes the entry converted, blanked and with its display name quoted
 * where a reader would split it, at out (room bytes). */
void putText(LSXLsiSession* session, std::string_view text, char* out, size_t room) {
  if (room == 0) return;
  WORD size = room > 0xFFFF ? 0xFFFF : (WORD)room;
  WORD n = ConvertFromLMBCS(session, text.data(), (WORD)qxtext::CutBytes(text, 0xFFFE), out, size, kUtf8);
  blankControls(out, n);
  const std::string quoted = QuoteAddressEntry(std::string(out, strnlen(out, n)));
  if (quoted.size() < room) memcpy(out, quoted.c_str(), quoted.size() + 1);
}

/* The entry rule: writes text as the entry at buffer+position (capacity of
 * the whole buffer). 257 when it does not fit with 15 characters to spare. */
STATUS writeEntry(const Lookup& l, char* buffer, size_t capacity, size_t position, std::string_view given,
                  const char* groupAddress) {
  std::string text = nameText(given);
  if (l.envelope || l.addressMode) StripToAddress(text, l.addressMode);
  if (text.size() + position + 15 > capacity) return 257;
  char* out = buffer + position;
  size_t room = capacity - position;
  bool labelled = l.label != nullptr && !(l.envelope == 0 && writtenSet(l));
  if (!labelled) {
    size_t prefix = 0;
    if (!l.noSeparator) {
      out[0] = writtenSet(l) ? ',' : ' ';
      prefix = 1;
    }
    putText(l.session, text, out + prefix, room - prefix);
    return NOERROR;
  }
  size_t labelLength = strnlen(l.label, room > 3 ? room - 3 : 0);
  if (labelLength + 3 > room) return 257;
  memcpy(out, l.label, labelLength);
  memcpy(out + labelLength, ": ", 3);
  putText(l.session, text, out + labelLength + 2, room - labelLength - 2);
  if (l.envelope) {
    if (groupAddress != nullptr) {
      appendCut(out, room, ", Expanded: ");
      char address[kNameRoom];
      copyCut(address, sizeof address, groupAddress);
      blankControls(address, strlen(address));
      appendCut(out, room, address);
      if (strchr(groupAddress, '@') == nullptr) {
        appendCut(out, room, "@");
        appendCut(out, room, l.names.domain());
      }
    }
    appendCut(out, room, lineEnd(l.file));
  }
  return NOERROR;
}

/* With an output file the buffer's text goes there and the buffer is
 * emptied. */
void flushToFile(const Lookup& l, char* buffer) {
  if (l.file == nullptr || buffer[0] == '\0') return;
  fputs(buffer, l.file);
  buffer[0] = '\0';
}

/* In envelope form an entry that has a label or a separator ends its line. */
void endEnvelopeLine(const Lookup& l, char* buffer, size_t capacity, size_t position) {
  if (!l.envelope) return;
  if (l.label == nullptr && l.noSeparator) return;
  size_t n = strlen(buffer + position);
  if (n > 0 && buffer[position + n - 1] == '\n') return;
  appendCut(buffer, capacity, lineEnd(l.file));
}

STATUS lookupUser(Lookup& l, std::string_view nameIn, char* buffer, WORD capacityIn, const char* groupAddress,
                  int depth);

/* Group expansion: every member of the match, each as its own entry. */
bool expandGroup(Lookup& l, const void* match, char* buffer, size_t capacity, size_t* position,
                 const char* address, int depth) {
  bool expanded = false;
  for (WORD index = 0;; ++index) {
    if (*position >= capacity || capacity - *position < 64) break;
    char member[kNameRoom + 1];
    if (NAMEGetTextItem2(match, 2, index, member, sizeof member) != NOERROR) break;
    if (member[0] == '\0') continue;
    if (!beginsCn(member) && qxtext::FindAscii(member, '.') != std::string_view::npos) {
      if (writeEntry(l, buffer, capacity, *position, member, address) == NOERROR) {
        setWritten(l);
        flushToFile(l, buffer);
      }
    } else {
      const char* replacement = l.names.find(member);
      const std::string text = nameText(replacement ? replacement : member);
      bool sentToFile = false;
      if (replacement != nullptr && writeEntry(l, buffer, capacity, *position, text, address) == NOERROR) {
        setWritten(l);
        sentToFile = l.file != nullptr;
        flushToFile(l, buffer);
      }
      if (!sentToFile) lookupUser(l, text, buffer + *position, (WORD)(capacity - *position), address, depth + 1);
    }
    *position = strlen(buffer);
    expanded = true;
  }
  return expanded;
}

STATUS lookupUser(Lookup& l, std::string_view nameIn, char* buffer, WORD capacityIn, const char* groupAddress,
                  int depth) {
  const size_t capacity = capacityIn;
  if (buffer == nullptr || capacity == 0) return 257;
  buffer[0] = '\0';
  std::string name(nameIn);
  if (l.envelope || l.addressMode) StripToAddress(name, l.addressMode);
  // A name longer than the room of a directory name is looked up nowhere:
  // cut, it could be another user's.
  const bool whole = name.size() < kNameRoom;
  name = nameText(name);
  const std::string given = name;  // the name as given (stripped like every entry)
  if (name.size() + 15 > capacity) return 257;
  size_t position = 0;
  STATUS st = writeEntry(l, buffer, capacity, position, given, groupAddress);
  if (st != NOERROR) return st;
  if (!whole) return 1028;

  if (beginsCn(name) || qxtext::FindAscii(name, '@') == std::string::npos) {
    if (beginsCn(name)) {
      name = abbreviatedName(name);
      if (l.addressMode) name.resize(std::min(name.size(), qxtext::FindAscii(name, '/')));
    }
    if (const char* replacement = l.names.find(name)) {
      st = writeEntry(l, buffer, capacity, position, nameText(replacement), groupAddress);
      if (st != NOERROR) return st;
      setWritten(l);
      flushToFile(l, buffer);
      return NOERROR;
    }
  } else if (l.envelope || l.addressMode) {
    StripToAddress(name, l.addressMode);
  }
  lowerCase(name);
  // The directory takes names as C strings: one holding a zero trail byte
  // has no entry there, and stays as given.
  if (holdsNul(name)) return 1028;

  std::string names = name + '\0';
  std::string items = l.defaultDirectory
                          ? std::string("Form") + '\0' + "InternetAddress" + '\0' + "Members" + '\0' + "$Revisions" + '\0'
                          : std::string("Form") + '\0' + "InternetAddress" + '\0';
  std::string spaces = std::string(l.defaultDirectory ? "$Users" : (l.nameSpace ? l.nameSpace : "$Users")) + '\0';
  DHANDLE result = NULLHANDLE;
  st = NAMELookup2(l.defaultDirectory ? nullptr : l.server, 0, 1, spaces.c_str(), 1, names.c_str(),
                   l.defaultDirectory ? 4 : 2, items.c_str(), &result);
  if (st != NOERROR) return 1028;
  const void* lookup = OSLockObject(result);
  auto release = [&]() {
    OSUnlockObject(result);
    OSMemFree(result);
  };
  WORD matches = 0;
  const void* entry = NAMELocateNextName2(lookup, nullptr, &matches);
  const void* match = entry && matches ? NAMELocateNextMatch2(lookup, entry, nullptr) : nullptr;
  if (match == nullptr) {
    release();
    return 1028;
  }
  char form[kNameRoom + 1];
  st = NAMEGetTextItem2(match, 0, 0, form, sizeof form);
  bool person = st == NOERROR && strcasecmp(form, "Person") == 0;
  bool group = st == NOERROR && strcasecmp(form, "Group") == 0;
  bool anyMember = false;
  if (!person && !group) {
    st = writeEntry(l, buffer, capacity, position, given, groupAddress);
    if (st != NOERROR) {
      release();
      return st;
    }
    position = strlen(buffer);
    setWritten(l);
    st = NOERROR;
  } else if (l.defaultDirectory && person) {
    char address[kNameRoom];
    st = NAMEGetTextItem2(match, 1, 0, address, sizeof address);
    if (st == NOERROR && address[0] != '\0') {
      std::string stripped = address;
      StripToAddress(stripped, l.addressMode);
      l.names.add(nameIn, stripped);
      STATUS w = writeEntry(l, buffer, capacity, position, address, groupAddress);
      if (w != NOERROR) {
        release();
        return w;
      }
      setWritten(l);
      endEnvelopeLine(l, buffer, capacity, position);
      flushToFile(l, buffer);
    } else {
      STATUS w = writeEntry(l, buffer, capacity, position, given, groupAddress);
      if (w != NOERROR) {
        release();
        return w;
      }
      setWritten(l);
    }
  } else if (l.defaultDirectory && group) {
    char raw[kNameRoom];
    char address[kNameRoom] = "";
    if (NAMEGetTextItem2(match, 1, 0, raw, sizeof raw) == NOERROR && raw[0] != '\0') {
      putText(l.session, raw, address, sizeof address);
    } else {
      char compressed[kNameRoom];
      putCut(compressed, sizeof compressed, nameIn);
      CompressGroupName(compressed);
      char converted[kNameRoom];
      putText(l.session, compressed, converted, sizeof converted);
      if (strlen(converted) + 1 + strlen(l.names.domain()) <= 255) {
        copyCut(address, sizeof address, (std::string(converted) + "@" + l.names.domain()).c_str());
      }
    }
    // A group met again inside its own expansion yields nothing more.
    std::string key = address;
    for (auto& c : key) c = (char)tolower((unsigned char)c);
    bool repeated = depth >= kMaxGroupDepth;
    for (const auto& g : *l.groups)
      if (!key.empty() && g == key) repeated = true;
    if (repeated) {
      buffer[position] = '\0';
      release();
      return NOERROR;
    }
    l.groups->push_back(key);
    anyMember = expandGroup(l, match, buffer, capacity, &position, address, depth);
    l.groups->pop_back();
    buffer[position < capacity ? position : capacity - 1] = '\0';
    setWritten(l);
    st = NOERROR;
  } else {
    // Name-space lookup of a person or group.
    char address[kNameRoom];
    st = NAMEGetTextItem2(match, 1, 0, address, sizeof address);
    if (st == NOERROR && address[0] != '\0') {
      l.names.add(nameIn, address);
      // An outside caller's blind-copy text collects the provisional entry.
      char* bcc = l.names.bcc();
      if (bcc != nullptr && !beginsCn(given) && strcasecmp(given.c_str(), buffer + position) != 0) {
        char item[kNameRoom + 2];
        snprintf(item, sizeof item, ",%s", buffer + position);
        appendCut(bcc, QX_NAMESPACE_BCC_SIZE, item);
      }
      // The address is the entry, also in file output.
      STATUS w = writeEntry(l, buffer, capacity, position, address, groupAddress);
      if (w != NOERROR) {
        release();
        return w;
      }
      flushToFile(l, buffer);
      setWritten(l);
    }
  }
  if (l.written != nullptr && *l.written == 0)
    buffer[0] = '\0';
  else
    flushToFile(l, buffer);
  release();
  return anyMember ? 725 : st;
}

}  // namespace

std::string AbbreviatedName(std::string_view name) { return abbreviatedName(name); }

STATUS LookupItemForUser(LSXLsiSession* session, const char* server, const char* nameSpace, const char* name,
                         const char* handOn, char* buffer, WORD capacity, int defaultDirectory, int noSeparator,
                         int addressMode, WORD envelope, const char* label, const char* groupAddress,
                         LONG handOnNumber, int* written, FILE* file) {
  std::vector<std::string> groups;
  Lookup l{session,  server, nameSpace, handOn, defaultDirectory, noSeparator, addressMode, envelope, label,
           handOnNumber, written, file, &groups, NameSpace{session ? session->internal : nullptr}};
  return lookupUser(l, name != nullptr ? name : "", buffer, capacity, groupAddress, 0);
}

namespace {

/* Writes an entry of the item by step 2.4 (or without the address-mode
 * forms) at buffer+position. */
void writeItemEntry(const Lookup& l, char* buffer, size_t capacity, size_t position, std::string_view text,
                    bool addressForms) {
  char* out = buffer + position;
  size_t room = capacity - position;
  if (addressForms && l.addressMode && l.written != nullptr) {
    size_t prefix = 0;
    if (*l.written) {
      memcpy(out, ", ", 2);
      prefix = 2;
    }
    putText(l.session, text, out + prefix, room - prefix);
    return;
  }
  bool labelled = l.label != nullptr && !(l.envelope == 0 && writtenSet(l));
  if (!labelled) {
    size_t prefix = 0;
    if (!l.noSeparator) {
      out[0] = writtenSet(l) ? ',' : ' ';
      prefix = 1;
    }
    putText(l.session, text, out + prefix, room - prefix);
    return;
  }
  size_t labelLength = strnlen(l.label, room - 3);
  memcpy(out, l.label, labelLength);
  memcpy(out + labelLength, ": ", 3);
  putText(l.session, text, out + labelLength + 2, room - labelLength - 2);
  if (l.envelope) appendCut(out, room, lineEnd(l.file));
}

}  // namespace

WORD LookupItemForMultipleUsersInField(LSXLsiSession* session, const char* server, const char*, NOTEHANDLE note,
                                       const char* itemName, const char* handOn, char* callerBuffer, WORD capacityIn,
                                       WORD lookupLevel, WORD groupExpansion, int noSeparator, int addressMode,
                                       WORD envelope, const char* label, FILE* file, int* written) {
  if (note == NULLHANDLE || itemName == nullptr || callerBuffer == nullptr || capacityIn == 0) return 0;
  callerBuffer[0] = '\0';
  WORD count = NSFItemGetTextListEntries(note, itemName);
  if (count == 0) return 0;
  // Entries are read whole: a received message's recipients are one entry
  // of any length, and a display name is never cut. With a stream to write
  // to, they go through a working buffer that holds the longest entry; what
  // is left in it at the end goes back to the caller's.
  std::vector<char> work;
  char* buffer = callerBuffer;
  size_t capacity = capacityIn;
  if (file != nullptr && capacity < kWorkRoom) {
    work.assign(kWorkRoom, '\0');
    buffer = work.data();
    capacity = work.size();
  }
  std::vector<char> entryRoom(kEntryRoom);
  size_t position = 0;
  if (written) *written = 0;
  std::vector<std::string> groups;
  Lookup l{session, server, "$Users", handOn, groupExpansion, noSeparator, addressMode, envelope, label, 0,
           written, file, &groups, NameSpace{session ? session->internal : nullptr}};

  // Reads entry i as step 2.2 prepares it (abbreviated at level 0 when
  // asked), by its length: a zero trail byte is part of its character.
  auto readEntry = [&](WORD i, bool abbreviate) {
    const WORD n = NSFItemGetTextListEntry(note, itemName, i, entryRoom.data(), (WORD)kEntryRoom);
    std::string entry(entryRoom.data(), n < kEntryRoom ? n : 0);
    if (abbreviate && lookupLevel == 0 && beginsCn(entry)) entry = abbreviatedName(entry);
    if (envelope || addressMode) StripToAddress(entry, addressMode);
    return entry;
  };

  for (WORD i = 0; i < count && position + 10 <= capacity; ++i) {
    const std::string entry = readEntry(i, true);
    if (entry.empty()) {
      buffer[position] = '\0';
      continue;
    }
    if (entry.size() + position + 15 > capacity) break;
    writeItemEntry(l, buffer, capacity, position, entry, true);
    bool hierarchical = false, internet = false;
    if (lookupLevel >= 1) {
      hierarchical = qxtext::FindAscii(entry, '=') != std::string::npos;
      const size_t at = qxtext::FindAscii(entry, '@');
      internet = at != std::string::npos && qxtext::FindAscii(entry, '.', at) != std::string::npos;
    }
    // Looks the entry up and, when it stays unresolved, writes it again as
    // it stands in the note. false: no room left.
    auto resolve = [&](const std::string& copy) -> bool {
      STATUS st = lookupUser(l, copy, buffer + position, (WORD)(capacity - position), nullptr, 0);
      if (st == NOERROR || st == 725) {
        position = strlen(buffer);
        if (buffer[0] != '\0') setWritten(l);
        return true;
      }
      buffer[position] = '\0';
      const std::string again = readEntry(i, false);
      if (!again.empty()) {
        if (again.size() + position + 15 > capacity) return false;
        writeItemEntry(l, buffer, capacity, position, again, false);
        setWritten(l);
      }
      position = strlen(buffer);
      flushToFile(l, buffer);
      position = strlen(buffer);
      return true;
    };
    if ((lookupLevel >= 1 && hierarchical) || (lookupLevel >= 2 && internet)) {
      std::string copy = entry;  // whole: the lookup compares it whole
      if (beginsCn(copy)) copy.resize(std::min(copy.size(), qxtext::FindAscii(copy, '@')));
      if (!resolve(copy)) break;
    } else if (!groupExpansion || hierarchical || internet) {
      if (envelope) {
        size_t n = strlen(buffer);
        if (n == 0 || buffer[n - 1] != '\n') appendCut(buffer, capacity, lineEnd(file));
      }
      setWritten(l);
      flushToFile(l, buffer);
      position = strlen(buffer);
    } else {
      std::string copy = entry;  // whole: the lookup compares it whole
      if (qxtext::FindAscii(copy, '.') == std::string::npos)
        copy.resize(std::min(copy.size(), qxtext::FindAscii(copy, '@')));
      if (!resolve(copy)) break;
      flushToFile(l, buffer);
      position = strlen(buffer);
    }
  }
  if (written != nullptr && *written && file != nullptr) {
    // Envelope lines end themselves; a second line end would end the header.
    size_t n = strlen(buffer);
    fputs(buffer, file);
    if (!envelope || (n > 0 && buffer[n - 1] != '\n')) fputs(lineEnd(file), file);
    buffer[0] = '\0';
  }
  if (buffer != callerBuffer) copyCut(callerBuffer, capacityIn, buffer);
  return (WORD)strlen(callerBuffer);
}

bool StripToAddress(std::string& text, int mode) {
  constexpr size_t npos = std::string::npos;
  if (text.empty() || text.size() >= 256) return false;
  // Every mark is looked for at a character's start: a trail byte '<' or
  // '"' is part of its character.
  const size_t lt = qxtext::FindAscii(text, '<');
  if (mode != 0 && lt != npos && lt != 0) {
    const std::string phrase = text.substr(0, lt);
    std::string part = phrase;
    const size_t q1 = qxtext::FindAscii(phrase, '"');
    if (q1 != npos) {
      const size_t q2 = qxtext::FindAscii(phrase, '"', q1 + 1);
      part = q2 == npos ? phrase.substr(q1 + 1) : phrase.substr(q1 + 1, q2 - q1 - 1);
    }
    while (qxtext::FindAscii(part, ',') != npos) {
      const size_t semicolon = qxtext::FindAscii(part, ';');
      if (semicolon == npos) break;
      part[semicolon] = ' ';
    }
    part = std::string(qxtext::TrimBlanks(part));
    if (part.empty()) return false;
    text = part;
    return true;
  }
  // Scan: quoted sections are passed over; "<" opens the address, ">" ends it.
  size_t start = npos;
  size_t end = npos;
  bool quoted = false;
  for (size_t at = 0; at < text.size(); at += qxtext::CharBytes(text.data() + at, text.size() - at)) {
    const char c = text[at];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == '<' && start == npos) {
      start = at + 1;
    } else if (c == '>' && start != npos && end == npos) {
      end = at;
    }
  }
  std::string address;
  if (start != npos) {
    address = text.substr(start, end != npos ? end - start : npos);
  } else if (mode != 0) {
    address = text;
  } else {
    return false;
  }
  if (mode != 0) {
    const size_t at = qxtext::FindAscii(address, '@');
    if (at != npos && at != 0) address.resize(at);
  }
  text = address;
  return true;
}

int StripToAddress(char* text, int mode) {
  if (text == nullptr) return 0;
  std::string work(text, strnlen(text, 256));
  if (!StripToAddress(work, mode)) return 0;
  memcpy(text, work.c_str(), work.size() + 1);
  return 1;
}

WORD AbbreviateName(char* name, char* output, WORD size) {
  if (name == nullptr || size == 0) return 0;
  char work[kNameRoom];
  WORD room = size < kNameRoom ? size : (WORD)kNameRoom;
  WORD length = 0;
  if (DNAbbreviate(0, nullptr, name, work, room, &length) != NOERROR) return 0;
  char* out = output ? output : name;
  copyCut(out, size, work);
  return (WORD)strlen(out);
}

WORD CommonName(char* name, char* output, WORD size) {
  if (AbbreviateName(name, output, size) == 0) return 0;
  char* out = output ? output : name;
  const size_t slash = qxtext::FindAscii(out, '/');
  if (slash != std::string_view::npos) out[slash] = '\0';
  return (WORD)strlen(out);
}

char* CompressGroupName(char* text) {
  if (text == nullptr) return nullptr;
  size_t length = strnlen(text, 256);
  size_t out = 0;
  // By whole character: a character beyond ASCII has no place in an
  // address's local part, and its trail bytes are no letters of it.
  for (size_t i = 0, n = 0; i < length; i += n) {
    n = qxtext::CharBytes(text + i, length - i);
    const unsigned char c = (unsigned char)text[i];
    if (n != 1) continue;
    if ((c < 0x80 && isalnum(c)) || c == '_' || c == '-')
      text[out++] = (char)c;
    else if (c == ' ')
      text[out++] = '_';
  }
  text[out] = '\0';
  return text;
}

int GetServerHostName(char* output, WORD size) {
  if (output == nullptr || size == 0) return 0;
  // The name as a list of one: itself and a second NUL.
  char server[257];
  const char* key = OSGetEnvironmentLong("KitType") == 1 ? "MailServer" : "ServerName";
  if (!OSGetEnvironmentString(key, server, sizeof server - 1) || server[0] == '\0') return 0;
  server[strnlen(server, sizeof server - 1) + 1] = '\0';
  DHANDLE result = NULLHANDLE;
  if (NAMELookup2(nullptr, 0, 1, "($ServersLookup)\0", 1, server, 1, "SMTPFullHostDomain\0", &result) != NOERROR)
    return 0;
  const void* lookup = OSLockObject(result);
  WORD matches = 0;
  const void* entry = NAMELocateNextName2(lookup, nullptr, &matches);
  const void* match = entry && matches ? NAMELocateNextMatch2(lookup, entry, nullptr) : nullptr;
  int answer = 1028;
  if (match != nullptr) {
    char value[kNameRoom + 1];
    answer = 0;
    if (NAMEGetTextItem2(match, 0, 0, value, sizeof value) == NOERROR && value[0] != '\0') {
      copyCut(output, size, value);
      answer = 1;
    }
  }
  OSUnlockObject(result);
  OSMemFree(result);
  return answer;
}

char* FixUpLtGt(char* text, size_t capacity) {
  if (text == nullptr || text[0] == '\0' || capacity == 0) return text;
  std::string out;
  size_t length = strnlen(text, capacity - 1);
  for (size_t i = 0; i < length; ++i) {
    const char* escape = nullptr;
    switch (text[i]) {
      case '<': escape = "&lt;"; break;
      case '>': escape = "&gt;"; break;
      case '"': escape = "&quot;"; break;
      default: break;
    }
    std::string piece = escape ? escape : std::string(1, text[i]);
    if (out.size() + piece.size() > capacity - 1) break;
    out += piece;
  }
  memcpy(text, out.c_str(), out.size() + 1);
  return text;
}
