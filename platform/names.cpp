/*
 * The directory, name conversions, the current user and profile documents
 * (see names.h).
 */
#include "platform/standin/names.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nls.h"
#include "platform/nsf_internal.h"
#include "platform/standin/bytes.h"
#include "platform/standin/note_events.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osenv.h"
#include "platform/standin/osmem.h"

namespace {

constexpr DWORD kMagic = 0x424D414E;
constexpr size_t kHeader = 12;

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

/* Where c stands as a character of its own in LMBCS text, from from (a
 * character's start) on; npos when it does not. A trail byte of a
 * double-byte character may be '/', '=' or '@' (U+1F600 is stored with
 * a '=' trail byte), which is no separator there. */
size_t findChar(const std::string& text, char c, size_t from = 0) {
  const std::string padded = text + std::string(3, '\0');  // a cut group reads no further
  const NLS_PINFO lmbcs = OSGetLMBCSCLS();
  for (size_t at = 0; at < text.size();) {
    WORD n = 1;
    if (NLS_string_bytes(reinterpret_cast<const BYTE*>(padded.data() + at), 1, &n, lmbcs) != NLS_SUCCESS || n == 0)
      n = 1;
    if (n == 1 && at >= from && text[at] == c) return at;
    at += n;
  }
  return std::string::npos;
}

std::vector<std::string> splitSlash(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = findChar(name, '/', start);
    parts.push_back(trim(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start)));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

/* "XX=value" -> key (upper case) and value; no '=' -> empty key. */
void splitKey(const std::string& part, std::string* key, std::string* value) {
  size_t eq = findChar(part, '=');
  if (eq == std::string::npos) {
    key->clear();
    *value = part;
    return;
  }
  *key = trim(part.substr(0, eq));
  for (auto& c : *key) c = (char)toupper((unsigned char)c);
  *value = trim(part.substr(eq + 1));
}

bool isFlat(const std::string& name) {
  return findChar(name, '/') == std::string::npos && findChar(name, '=') == std::string::npos;
}

bool isAddress(const std::string& name) { return findChar(name, '@') != std::string::npos; }

std::string canonical(const std::string& in) {
  std::string name = trim(in);
  if (name.empty() || isFlat(name) || isAddress(name)) return name;
  auto parts = splitSlash(name);
  std::string out;
  bool typed = findChar(name, '=') != std::string::npos;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string key, value;
    splitKey(parts[i], &key, &value);
    if (!typed || key.empty()) {
      size_t n = parts.size();
      if (i == 0)
        key = "CN";
      else if (i == n - 1 && n >= 3 && value.size() == 2)
        key = "C";
      else if (i == n - 1 || (i == n - 2 && n >= 3 && parts[n - 1].size() == 2))
        key = "O";
      else
        key = "OU";
    }
    if (!out.empty()) out += '/';
    out += key + "=" + value;
  }
  return out;
}

std::string abbreviated(const std::string& in) {
  std::string name = trim(in);
  if (isFlat(name) || isAddress(name)) return name;
  std::string out;
  for (const auto& part : splitSlash(name)) {
    std::string key, value;
    splitKey(part, &key, &value);
    if (!out.empty()) out += '/';
    out += value;
  }
  return out;
}

STATUS putName(const std::string& text, char* out, WORD outSize, WORD* retLength) {
  if (retLength) *retLength = 0;
  if (out == nullptr || outSize == 0) return ERR_BAD_ARGUMENT;
  if (text.size() > (size_t)outSize - 1) {
    out[0] = '\0';
    return ERR_TOO_BIG;
  }
  memcpy(out, text.c_str(), text.size() + 1);
  if (retLength) *retLength = (WORD)text.size();
  return NOERROR;
}

std::vector<std::string> packedList(WORD count, const char* packed) {
  std::vector<std::string> out;
  const char* p = packed;
  for (WORD i = 0; p && i < count; ++i) {
    out.emplace_back(p);
    p += strlen(p) + 1;
  }
  return out;
}

/* Every value of an item as text ("" list when absent). */
std::vector<std::string> itemValues(NOTEHANDLE note, const char* item) {
  std::vector<std::string> values;
  WORD type = 0;
  if (NSFItemInfo(note, item, (WORD)strlen(item), nullptr, &type, nullptr, nullptr) != NOERROR) return values;
  // The text's room is on the heap: a lookup runs on the host's threads,
  // some of which have small stacks.
  std::vector<char> buf(MAXWORD);
  if (type == TYPE_TEXT || type == TYPE_TEXT_LIST) {
    WORD n = NSFItemGetTextListEntries(note, item);
    for (WORD i = 0; i < n; ++i) {
      WORD len = NSFItemGetTextListEntry(note, item, i, buf.data(), MAXWORD);
      values.emplace_back(buf.data(), len);
    }
  } else {
    WORD len = NSFItemConvertToText(note, item, buf.data(), MAXWORD, ';');
    values.emplace_back(buf.data(), len);
  }
  return values;
}

std::string lower(std::string s) {
  for (auto& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

void addKeys(std::vector<std::string>* keys, const std::vector<std::string>& values, bool names) {
  for (const auto& v : values) {
    if (v.empty()) continue;
    keys->push_back(lower(trim(v)));
    if (names) keys->push_back(lower(abbreviated(v)));
  }
}

/* What one directory document answers to, as of one save of it. */
struct Entry {
  UNID unid;
  DWORD sequence;
  std::vector<std::string> userKeys, serverKeys;  // lower case
};

/* The directory's documents by note id, kept per process and brought up to
 * date at each lookup: only documents whose UNID or sequence changed are
 * read again, so a lookup costs one pass over the note list. */
struct DirectoryIndex {
  std::map<NOTEID, Entry> entries;
};

/* What tells one state of names.nsf from another without opening it: a
 * file put in its place, or one changed outside the write-ahead log (a
 * checkpoint, a copy over it), differs in one of these. */
struct FileState {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const FileState& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

/* names.nsf of the data directory, kept open between lookups: opening it
 * (the connection, its schema and its log) cost more than the lookup.
 *
 * A server asks the same question for every message (its own host domain,
 * the same recipients): while nothing was committed to the directory since
 * the index was brought up to date (its commit stamp is the same), the
 * index stands and an answer given in that state is given again. */
struct Directory {
  std::string dataDirectory;
  DirectoryIndex index;
  DBHANDLE db = NULLHANDLE;
  FileState state;
  pid_t pid = 0;  // the process that opened db
  bool stamped = false;  // the index is as of stamp
  qxp::nsf::CommitStamp stamp;
  std::map<std::string, std::string> answers;  // lookup buffers of that state, by request
};

// Answers kept for one state of the directory; beyond it they start anew.
constexpr size_t kAnswersMax = 256;

std::mutex gIndexMutex;
Directory gDirectory;

/* Forgets the kept directory (gIndexMutex held). A process made by fork
 * leaves its parent's connection alone, as SQLite requires. */
void forgetDirectory(Directory* d) {
  if (d->db != NULLHANDLE && d->pid == getpid()) NSFDbClose(d->db);
  d->db = NULLHANDLE;
  d->index.entries.clear();
  d->stamped = false;
  d->answers.clear();
}

/* The commit stamp of the kept directory; false when it has none. */
bool directoryStamp(DBHANDLE db, qxp::nsf::CommitStamp* stamp) {
  qxp::nsf::DbRef file;
  return qxp::nsf::dbOfHandle(db, &file) == NOERROR && qxp::nsf::commitStampOf(*file, stamp);
}

/* The request as a key of the answers: each list with its count. */
std::string requestKey(const std::vector<std::string>& spaces, const std::vector<std::string>& names,
                       const std::vector<std::string>& items) {
  std::string key;
  for (const auto* list : {&spaces, &names, &items}) {
    key += std::to_string(list->size());
    key += '\n';
    for (const auto& entry : *list) {
      key += entry;
      key += '\0';
    }
  }
  return key;
}

/* The kept handle of names.nsf in the data directory, opened again when
 * the file or the data directory changed since it was opened (gIndexMutex
 * held). */
STATUS directoryDb(Directory* d, DBHANDLE* db) {
  const std::string dataDirectory = qxp::dataDirectory();
  struct stat info;
  FileState now;
  const bool present = stat((dataDirectory + "/" + qxp::kDirectoryPath).c_str(), &info) == 0;
  if (present) now = FileState{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  if (d->dataDirectory != dataDirectory || d->pid != getpid() || !present || !(now == d->state)) forgetDirectory(d);
  d->dataDirectory = dataDirectory;
  if (d->db == NULLHANDLE) {
    STATUS st = NSFDbOpen(qxp::kDirectoryPath, &d->db);
    if (st != NOERROR) {
      d->db = NULLHANDLE;
      return st;
    }
    d->state = now;
    d->pid = getpid();
  }
  *db = d->db;
  return NOERROR;
}

struct Listing {
  std::vector<std::pair<NOTEID, ORIGINATORID>> notes;
};

STATUS listDocument(void* param, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FDELETED))
    static_cast<Listing*>(param)->notes.emplace_back(match->ID.NoteID, match->OriginatorID);
  return NOERROR;
}

/* Brings the index up to date (gIndexMutex held, opens quiet). */
STATUS refreshIndex(DBHANDLE db, DirectoryIndex* index) {
  Listing listing;
  STATUS st = NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, listDocument, &listing, nullptr);
  if (st != NOERROR) return st;
  std::map<NOTEID, Entry> fresh;
  for (const auto& [id, oid] : listing.notes) {
    UNID unid{oid.File, oid.Note};
    auto old = index->entries.find(id);
    if (old != index->entries.end() && old->second.sequence == oid.Sequence &&
        memcmp(&old->second.unid, &unid, sizeof unid) == 0) {
      fresh.emplace(id, std::move(old->second));
      continue;
    }
    NOTEHANDLE note;
    if (NSFNoteOpen(db, id, 0, &note) != NOERROR) continue;  // gone since the list was taken
    Entry e{unid, oid.Sequence, {}, {}};
    const std::vector<std::string> servers = itemValues(note, "ServerName");
    addKeys(&e.serverKeys, servers, true);
    // "$Users" lists server documents too, by their names and their common
    // names.
    addKeys(&e.userKeys, servers, true);
    for (const auto& v : servers) {
      const std::string shortName = abbreviated(v);
      addKeys(&e.userKeys, {shortName.substr(0, shortName.find('/'))}, false);
    }
    addKeys(&e.userKeys, itemValues(note, "FullName"), true);
    addKeys(&e.userKeys, itemValues(note, "ListName"), true);
    addKeys(&e.userKeys, itemValues(note, "ShortName"), false);
    addKeys(&e.userKeys, itemValues(note, "InternetAddress"), false);
    NSFNoteClose(note);
    fresh.emplace(id, std::move(e));
  }
  index->entries = std::move(fresh);
  return NOERROR;
}

void putU16(std::string* out, WORD v) {
  char b[2];
  qxp::putU16(reinterpret_cast<BYTE*>(b), 0, v);
  out->append(b, 2);
}
void putU32(std::string* out, DWORD v) {
  char b[4];
  qxp::putU32(reinterpret_cast<BYTE*>(b), 0, v);
  out->append(b, 4);
}
void patchU32(std::string* out, size_t at, DWORD v) { qxp::putU32(reinterpret_cast<BYTE*>(&(*out)[0]), at, v); }

}  // namespace

STATUS NAMELookup2(const char* serverName, DWORD flags, WORD numNameSpaces, const char* nameSpaces, WORD numNames,
                   const char* names, WORD numItems, const char* items, DHANDLE* rethBuffer) {
  if (rethBuffer == nullptr) return ERR_BAD_ARGUMENT;
  *rethBuffer = NULLHANDLE;
  if ((numNames && names == nullptr) || (numItems && items == nullptr) || (numNameSpaces && nameSpaces == nullptr))
    return ERR_BAD_ARGUMENT;
  auto spaces = packedList(numNameSpaces, nameSpaces);
  auto wanted = packedList(numNames, names);
  auto itemNames = packedList(numItems, items);

  qxp::QuietNoteOpens quiet;
  std::unique_lock<std::mutex> lock(gIndexMutex);
  DBHANDLE db;
  STATUS st = directoryDb(&gDirectory, &db);
  if (st != NOERROR) return st;
  DirectoryIndex& index = gDirectory.index;
  // Taken before the index is read: a commit while it is read changes the
  // stamp, and the next lookup reads again.
  qxp::nsf::CommitStamp stamp;
  const bool stamped = directoryStamp(db, &stamp);
  const std::string key = requestKey(spaces, wanted, itemNames);
  if (stamped && gDirectory.stamped && stamp == gDirectory.stamp) {
    auto known = gDirectory.answers.find(key);
    if (known != gDirectory.answers.end())
      return qxp::memAllocCopy(known->second.data(), (DWORD)known->second.size(), rethBuffer);
  } else {
    gDirectory.stamped = false;
    gDirectory.answers.clear();
    st = refreshIndex(db, &index);
    if (st != NOERROR) {
      forgetDirectory(&gDirectory);  // the next lookup starts from a fresh connection
    } else if (stamped) {
      gDirectory.stamp = stamp;
      gDirectory.stamped = true;
    }
  }

  std::string buffer;
  putU32(&buffer, kMagic);
  putU16(&buffer, (WORD)wanted.size());
  putU16(&buffer, (WORD)itemNames.size());
  putU32(&buffer, 0);
  for (size_t n = 0; st == NOERROR && n < wanted.size(); ++n) {
    std::string key = lower(trim(wanted[n])), keyCanonical = lower(canonical(wanted[n]));
    std::vector<NOTEID> found;
    for (const auto& space : spaces) {
      bool servers = strcasecmp(space.c_str(), "($ServersLookup)") == 0;
      if (!servers && strcasecmp(space.c_str(), "$Users") != 0) continue;  // an unknown name space is empty
      for (const auto& [id, e] : index.entries) {
        bool hit = false;
        for (const auto& k : servers ? e.serverKeys : e.userKeys)
          if (!key.empty() && (k == key || k == keyCanonical)) hit = true;
        if (hit && std::find(found.begin(), found.end(), id) == found.end()) found.push_back(id);
      }
    }
    size_t nameStart = buffer.size();
    putU32(&buffer, 0);
    putU16(&buffer, 0);
    putU16(&buffer, 0);
    WORD matches = 0;
    for (NOTEID id : found) {
      NOTEHANDLE note;
      if (matches == MAXWORD || NSFNoteOpen(db, id, 0, &note) != NOERROR) continue;
      ++matches;
      size_t matchStart = buffer.size();
      putU32(&buffer, 0);
      for (const auto& item : itemNames) {
        auto values = itemValues(note, item.c_str());
        putU16(&buffer, (WORD)values.size());
        for (const auto& v : values) {
          putU16(&buffer, (WORD)v.size());
          buffer += v;
        }
      }
      NSFNoteClose(note);
      patchU32(&buffer, matchStart, (DWORD)(buffer.size() - matchStart));
    }
    patchU32(&buffer, nameStart, (DWORD)(buffer.size() - nameStart));
    qxp::putU16(&buffer[0], nameStart + 4, matches);
  }
  if (st != NOERROR) return st;
  patchU32(&buffer, 8, (DWORD)buffer.size());
  if (gDirectory.stamped) {
    if (gDirectory.answers.size() >= kAnswersMax) gDirectory.answers.clear();
    gDirectory.answers[key] = buffer;
  }
  return qxp::memAllocCopy(buffer.data(), (DWORD)buffer.size(), rethBuffer);
}

const void* NAMELocateNextName2(const void* lookup, const void* prevName, WORD* retNumMatches) {
  if (retNumMatches) *retNumMatches = 0;
  const BYTE* base = static_cast<const BYTE*>(lookup);
  if (base == nullptr || qxp::getU32(base, 0) != kMagic) return nullptr;
  DWORD total = qxp::getU32(base, 8);
  WORD count = qxp::getU16(base, 4);
  const BYTE* p = base + kHeader;
  WORD index = 0;
  if (prevName) {
    const BYTE* prev = static_cast<const BYTE*>(prevName);
    while (index < count && p != prev) {
      p += qxp::getU32(p, 0);
      ++index;
    }
    if (p != prev) return nullptr;
    p += qxp::getU32(p, 0);
    ++index;
  }
  if (index >= count || (size_t)(p - base) >= total) return nullptr;
  if (retNumMatches) *retNumMatches = qxp::getU16(p, 4);
  return p;
}

const void* NAMELocateNextMatch2(const void* lookup, const void* name, const void* prevMatch) {
  const BYTE* n = static_cast<const BYTE*>(name);
  if (lookup == nullptr || n == nullptr) return nullptr;
  const BYTE* end = n + qxp::getU32(n, 0);
  const BYTE* p = prevMatch ? static_cast<const BYTE*>(prevMatch) + qxp::getU32(static_cast<const BYTE*>(prevMatch), 0)
                            : n + 8;
  return p < end ? p : nullptr;
}

STATUS NAMEGetTextItem2(const void* match, WORD itemIndex, WORD valueIndex, char* retBuffer, WORD bufferLength) {
  if (retBuffer == nullptr || bufferLength == 0) return ERR_BAD_ARGUMENT;
  retBuffer[0] = '\0';
  const BYTE* m = static_cast<const BYTE*>(match);
  if (m == nullptr) return ERR_BAD_ARGUMENT;
  const BYTE* end = m + qxp::getU32(m, 0);
  const BYTE* p = m + 4;
  for (WORD i = 0; p < end; ++i) {
    WORD values = qxp::getU16(p, 0);
    p += 2;
    for (WORD v = 0; v < values; ++v) {
      WORD len = qxp::getU16(p, 0);
      if (i == itemIndex && v == valueIndex) {
        WORD n = len < bufferLength - 1 ? len : (WORD)(bufferLength - 1);
        memcpy(retBuffer, p + 2, n);
        retBuffer[n] = '\0';
        return NOERROR;
      }
      p += 2 + len;
    }
    if (i == itemIndex) break;
  }
  return ERR_ITEM_NOT_FOUND;
}

STATUS DNCanonicalize(DWORD, const char*, const char* inName, char* outName, WORD outSize, WORD* retLength) {
  if (inName == nullptr) return ERR_BAD_ARGUMENT;
  return putName(canonical(inName), outName, outSize, retLength);
}

STATUS DNAbbreviate(DWORD, const char*, const char* inName, char* outName, WORD outSize, WORD* retLength) {
  if (inName == nullptr) return ERR_BAD_ARGUMENT;
  return putName(abbreviated(inName), outName, outSize, retLength);
}

STATUS DNParse(DWORD, const char*, const char* inName, DN_COMPONENTS* comp, WORD compSize) {
  if (comp == nullptr || compSize != sizeof(DN_COMPONENTS) || inName == nullptr) return ERR_BAD_ARGUMENT;
  memset(comp, 0, sizeof *comp);
  std::string name = canonical(inName);
  if (name.empty()) return ERR_BAD_ARGUMENT;
  if (isFlat(name) || isAddress(name)) {
    if (name.size() >= MAXUSERNAME) return ERR_BAD_ARGUMENT;
    strcpy(comp->CN, name.c_str());
    return NOERROR;
  }
  for (const auto& part : splitSlash(name)) {
    std::string key, value;
    splitKey(part, &key, &value);
    if (value.size() >= MAXUSERNAME) return ERR_BAD_ARGUMENT;
    char* target = nullptr;
    if (key == "CN")
      target = comp->CN;
    else if (key == "O")
      target = comp->O;
    else if (key == "C")
      target = comp->C;
    else if (key == "OU" && comp->OUCount < DN_MAX_OU)
      target = comp->OU[comp->OUCount++];
    if (target == nullptr) {
      memset(comp, 0, sizeof *comp);
      return ERR_BAD_ARGUMENT;
    }
    strcpy(target, value.c_str());
  }
  return NOERROR;
}

STATUS SECKFMGetUserName(char* retUserName) {
  if (retUserName == nullptr) return ERR_BAD_ARGUMENT;
  char name[MAXUSERNAME];
  if (!OSGetEnvironmentString("ServerName", name, sizeof name) || name[0] == '\0')
    OSGetEnvironmentString("UserName", name, sizeof name);
  if (name[0] == '\0') {
    retUserName[0] = '\0';
    return ERR_NOT_FOUND;
  }
  return putName(canonical(name), retUserName, MAXUSERNAME, nullptr);
}

namespace {

struct ProfileSearch {
  DBHANDLE db;
  std::string name, user;
  NOTEID found = 0;
};

STATUS findProfile(void* param, SEARCH_MATCH* match, ITEM_TABLE*) {
  auto* s = static_cast<ProfileSearch*>(param);
  if ((match->SERetFlags & SE_FDELETED) || s->found) return NOERROR;
  NOTEHANDLE note;
  if (NSFNoteOpen(s->db, match->ID.NoteID, 0, &note) != NOERROR) return NOERROR;
  char name[MAXUSERNAME], user[MAXUSERNAME];
  NSFItemGetText(note, "$ProfileName", name, sizeof name);
  NSFItemGetText(note, "$ProfileUser", user, sizeof user);
  NSFNoteClose(note);
  if (strcasecmp(name, s->name.c_str()) == 0 && strcasecmp(canonical(user).c_str(), s->user.c_str()) == 0)
    s->found = match->ID.NoteID;
  return NOERROR;
}

/* The note id of the profile of that name and user (none: the shared
 * one), quietly; 1028 when the database holds none. */
STATUS profileId(DBHANDLE hDB, const char* profileName, WORD profileNameLength, const char* userName,
                 WORD userNameLength, NOTEID* id) {
  qxp::QuietNoteOpens quiet;
  ProfileSearch s{hDB, std::string(profileName, profileNameLength),
                  canonical(userName ? std::string(userName, userNameLength) : std::string()), 0};
  STATUS st = NSFSearch(hDB, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, findProfile, &s, nullptr);
  if (st != NOERROR) return st;
  if (s.found == 0) return ERR_NOT_FOUND;
  *id = s.found;
  return NOERROR;
}

}  // namespace

STATUS NSFProfileOpen(DBHANDLE hDB, const char* profileName, WORD profileNameLength, const char* userName,
                      WORD userNameLength, BOOL, NOTEHANDLE* rethNote) {
  if (rethNote == nullptr || profileName == nullptr || profileNameLength == 0) return ERR_BAD_ARGUMENT;
  *rethNote = NULLHANDLE;
  NOTEID id = 0;
  const STATUS st = profileId(hDB, profileName, profileNameLength, userName, userNameLength, &id);
  if (st != NOERROR) return st;
  qxp::QuietNoteOpens quiet;
  return NSFNoteOpen(hDB, id, 0, rethNote);
}

STATUS NSFProfileDelete(DBHANDLE hDB, const char* profileName, WORD profileNameLength, const char* userName,
                        WORD userNameLength) {
  if (profileName == nullptr || profileNameLength == 0) return ERR_BAD_ARGUMENT;
  NOTEID id = 0;
  const STATUS st = profileId(hDB, profileName, profileNameLength, userName, userNameLength, &id);
  return st != NOERROR ? st : NSFNoteDelete(hDB, id, 0);
}

namespace qxp {

void closeDirectory() {
  std::lock_guard<std::mutex> lock(gIndexMutex);
  forgetDirectory(&gDirectory);
}

}  // namespace qxp
