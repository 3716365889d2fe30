/*
 * qxdb's description-file reader: turns the plain-text description of a
 * note into items ready to append. The whole file, and every file it names,
 * is read and checked first, so a mistake anywhere stores nothing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "qxdb.h"

namespace qxdb {

namespace {

namespace fs = std::filesystem;

// The limit counts the whole stored value: the entry count, the table of lengths and the texts. A
// list with one entry therefore has 65535 - 4 = 65531 bytes left for its text.
constexpr size_t kTextListMax = 0xFFFF;  // a text list value, as the platform's lists allow
// Entry::value leaves out the type word, so its two bytes come off the platform's item limit here.
constexpr size_t kValueMax = ITEM_VALUE_MAX - 2;  // type word excluded

// The 49000 in this text is typed out by hand and has to follow kRichTextSegmentMax, just as the
// keywords have to follow the comparisons in Reader::statement.
const char kHelp[] =
    "Description file (UTF-8 text, one statement per line):\n"
    "  NAME text VALUE              a text item (summary)\n"
    "  NAME textlist V1;V2;...      a text list (summary); repeated lines of one\n"
    "                               name add entries to the same list\n"
    "  NAME number VALUE            a number item (summary), e.g. 42 or -1.5e3\n"
    "  NAME time VALUE              a time item (summary): \"YYYY-MM-DD HH:MM:SS\",\n"
    "                               optionally .hh (hundredths) and a zone\n"
    "                               +HH:MM, -HH:MM or Z; no zone means UTC\n"
    "  NAME richtext-file PATH      rich text from a file of canonical CD records\n"
    "                               (it may begin with the item type word 1);\n"
    "                               records past 49000 bytes go into further items\n"
    "                               of the same name, cut between records\n"
    "  NAME raw TYPEWORD HEX...     an item of any type: TYPEWORD in decimal or\n"
    "                               0x hex, the value as hex bytes (spaces allowed)\n"
    "  NAME raw TYPEWORD @PATH      ... or the value's canonical bytes from a file\n"
    "  attach PATH [NAME]           attach a file (compressed), stored as NAME\n"
    "                               (default: the file name of PATH)\n"
    "  class N                      the note class: a number (decimal or 0x hex)\n"
    "                               or names joined by |, e.g. form|private;\n"
    "                               default document (1)\n"
    "  # ...                        a comment; blank lines are ignored\n"
    "NAME is any run of characters but white space; \"attach\" and \"class\" in\n"
    "lower case start those statements (item names compare without regard to\n"
    "case, so write Class or Attach for items of those names). A VALUE runs to\n"
    "the end of the line (trailing blanks dropped) or is quoted: \"...\" with\n"
    "\\\" \\\\ \\n \\r \\t and \\xNN escapes; in a text list each entry may be\n"
    "quoted. Relative paths are taken from the description file's directory.\n"
    "Text is stored in the platform's character set (LMBCS).\n";

// Space and tab are the two separators of the format. A carriage return is not one of them, which
// is why Reader::run strips it from the line end first.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

void skipBlanks(const std::string& line, size_t* at) {
  while (*at < line.size() && isBlank(line[*at])) ++*at;
}

// Gives 0 to 15, or -1 for a character that is no hex digit, so callers test for a negative result
// before they combine digits: 'b' gives 11.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* A quoted value starting at line[*at] == '"'; *at ends behind the quote. */
bool readQuoted(const std::string& line, size_t* at, std::string* out, std::string* error) {
  // The text is gathered in a local string; *at and *out change only on success, so a failed call
  // leaves the caller's position and value as they were.
  std::string text;
  size_t i = *at + 1;
  while (i < line.size() && line[i] != '"') {
    char c = line[i];
    if (c != '\\') {
      text += c;
      ++i;
      continue;
    }
    if (i + 1 >= line.size()) break;
    char e = line[i + 1];
    // Moves past the backslash and the escape letter together, so for \x the index already stands
    // on the first hex digit.
    i += 2;
    switch (e) {
      case '"': text += '"'; break;
      case '\\': text += '\\'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      // Takes exactly two digits: \x41 gives 4 * 16 + 1 = 65, the letter A, and in \x414 the last
      // 4 is ordinary text. The byte goes in before the LMBCS conversion, so bytes above 0x7F have
      // to form valid UTF-8 together with their neighbours.
      case 'x': {
        int hi = i < line.size() ? hexDigit(line[i]) : -1;
        int lo = i + 1 < line.size() ? hexDigit(line[i + 1]) : -1;
        if (hi < 0 || lo < 0) {
          *error = "\\x needs two hex digits";
          return false;
        }
        text += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        *error = std::string("unknown escape \\") + e + " in a quoted value (write \\\\ for a backslash)";
        return false;
    }
  }
  if (i >= line.size()) {
    *error = "quoted value has no closing quote";
    return false;
  }
  *at = i + 1;
  *out = text;
  return true;
}

/* The next word: a quoted value or a run of non-blank characters. */
bool readWord(const std::string& line, size_t* at, std::string* out, std::string* error) {
  skipBlanks(line, at);
  if (*at < line.size() && line[*at] == '"') return readQuoted(line, at, out, error);
  // At the end of the line this gives an empty word and still returns true, so a missing word is
  // for the caller to notice; statement, attachLine and rawLine each test for it.
  size_t start = *at;
  while (*at < line.size() && !isBlank(line[*at])) ++*at;
  *out = line.substr(start, *at - start);
  return true;
}

/* The rest of the line as one value: quoted, or bare with trailing blanks
 * dropped. */
bool readRest(const std::string& line, size_t at, std::string* out, std::string* error) {
  // The position is passed by value here, unlike in readWord, because nothing on the line is left
  // to read afterwards.
  skipBlanks(line, &at);
  if (at < line.size() && line[at] == '"') {
    if (!readQuoted(line, &at, out, error)) return false;
    skipBlanks(line, &at);
    // Blanks may follow the closing quote, but anything else is refused, so a stray quote in the
    // middle of a value does not silently cut it short.
    if (at != line.size()) {
      *error = "text after the closing quote";
      return false;
    }
    return true;
  }
  // A quote mark that is not the first character is plain text in a bare value, and backslashes
  // stay as they are. Trailing blanks survive only in the quoted form.
  size_t end = line.size();
  while (end > at && isBlank(line[end - 1])) --end;
  *out = line.substr(at, end - at);
  return true;
}

/* Text-list entries separated by ';', each bare (blanks around it dropped)
 * or quoted. */
bool readList(const std::string& line, size_t at, std::vector<std::string>* out, std::string* error) {
  // The loop runs once more after a separator, so empty entries count: "a;;b" gives three entries,
  // "a;" gives two with the second empty, and a line with nothing after the type gives one empty
  // entry.
  for (;;) {
    skipBlanks(line, &at);
    std::string entry;
    if (at < line.size() && line[at] == '"') {
      if (!readQuoted(line, &at, &entry, error)) return false;
      skipBlanks(line, &at);
      if (at < line.size() && line[at] != ';') {
        *error = "text after the closing quote of a list entry";
        return false;
      }
    } else {
      // A bare entry runs to the next ';' with no escapes, so an entry that holds a ';' or needs
      // blanks at its ends has to be quoted.
      size_t start = at;
      while (at < line.size() && line[at] != ';') ++at;
      size_t end = at;
      while (end > start && isBlank(line[end - 1])) --end;
      entry = line.substr(start, end - start);
    }
    out->push_back(entry);
    if (at >= line.size()) return true;
    ++at;  // the ';'
  }
}

/* Opens a file named in a description for reading. It is looked at with
 * stat before it is opened, opened without blocking and looked at again on
 * the open descriptor, so a FIFO or a device is refused with a message
 * instead of waited on. Returns the descriptor, or -1 with *reason set. */
int openRegular(const fs::path& path, std::string* reason) {
  struct stat info;
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (stat(path.c_str(), &info) != 0) {
    *reason = strerror(errno);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    *reason = "not a regular file";
    return -1;
  }
  // If the path turns into a FIFO after the stat, O_NONBLOCK keeps open from waiting for a writer.
  // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
  // descriptor out of programs started later.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *reason = strerror(errno);
    return -1;
  }
  // The path may name something else by the time it is opened; this check is about the object the
  // descriptor really holds.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *reason = "not a regular file";
    return -1;
  }
  // The descriptor now belongs to the caller, which has to close it on its own success and failure
  // paths.
  return fd;
}

/* Reads a regular file whole, at most limit bytes. The size is what was
 * read: stat says 0 for files under /proc. */
bool readFile(const fs::path& path, size_t limit, std::string* out, std::string* error,
              const std::string& what = "") {
  std::string reason;
  int fd = openRegular(path, &reason);
  if (fd < 0) {
    *error = "cannot read " + what + path.string() + ": " + reason;
    return false;
  }
  struct stat info;
  // Refuses an oversized file before reading a byte of it. It cannot replace the check in the
  // loop, since the reported size may be 0 or the file may grow meanwhile. A limit of SIZE_MAX in
  // effect means no limit.
  if (fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) > limit) {
    close(fd);
    *error = what + path.string() + " is too large (" + std::to_string(info.st_size) + " bytes, at most " +
             std::to_string(limit) + ")";
    return false;
  }
  std::string bytes;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no error; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + what + path.string() + ": " + strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    // Tested before the append, so the string does not grow past the limit.
    if (bytes.size() + static_cast<size_t>(n) > limit) {
      *error = what + path.string() + " is too large (more than " + std::to_string(limit) + " bytes)";
      ok = false;
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  // The result is handed over only after a complete read; on failure *out keeps its old content.
  if (ok) *out = std::move(bytes);
  return ok;
}

// The same read for binary values. Limits and messages come from the string version, and the bytes
// are then copied into the vector.
bool readFile(const fs::path& path, size_t limit, std::vector<BYTE>* out, std::string* error) {
  std::string bytes;
  if (!readFile(path, limit, &bytes, error)) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

/* A name a note may carry: no NUL, which would end it early for every reader
 * that takes it as a C string. */
bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

/* Walks canonical records from start to the end; *ends gets the offset
 * behind each record (its pad byte included). A last record of odd length
 * may lack its pad byte. */
bool walkRecords(const std::vector<BYTE>& bytes, size_t start, std::vector<size_t>* ends, size_t* badAt) {
  // richTextLine may walk the same bytes twice with one vector, so offsets from a failed first
  // walk have to go.
  ends->clear();
  size_t at = start;
  while (at < bytes.size()) {
    WORD signature = 0;
    DWORD length = 0;
    BYTE kind = 0;
    if (!qxp::cdReadCanonicalHeader(bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &signature, &length,
                                    &kind)) {
      *badAt = at;
      return false;
    }
    // Records start at even distances from the start: a record of 7 bytes is followed by one pad
    // byte, and the next one begins 8 bytes further on.
    at += length + (length & 1);
    // If the final record has an odd length and no pad byte, the step lands one past the end.
    // Pulling it back keeps the last offset usable as the end of a copy range.
    if (at > bytes.size()) at = bytes.size();
    ends->push_back(at);
  }
  return true;
}

// Compares two names byte by byte without regard to case, on their LMBCS form. The casts to
// unsigned char are needed because tolower is undefined for negative values other than EOF.
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Parses one description file into the caller's NoteDescription. Most statements append a finished
// entry at once, but text lists are collected in lists_ and get their value bytes only in
// finishLists, so the entries are complete only once run has returned true. One object serves one
// file, as its line counter and lists are not reset.
class Reader {
 public:
  Reader(const std::string& path, NoteDescription* out) : path_(path), out_(out) {
    base_ = fs::path(path).parent_path();
  }

  bool run(std::string* error) {
    std::string text;
    if (!readFile(path_, SIZE_MAX, &text, error, "description file ")) return false;
    std::istringstream in(text);
    std::string line;
    // Lines are split before quotes are looked at, so a quoted value cannot span two lines; a line
    // break inside a value is written as \n.
    while (std::getline(in, line)) {
      ++lineNo_;
      if (lineNo_ == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string why;
      if (!statement(line, &why)) {
        *error = path_ + ":" + std::to_string(lineNo_) + ": " + why;
        return false;
      }
    }
    std::string why;
    // Has to come after the last line, because a later textlist line may still add to an earlier
    // list.
    if (!finishLists(&why)) {
      *error = path_ + ": " + why;
      return false;
    }
    return true;
  }

 private:
  fs::path resolve(const std::string& p) const {
    fs::path path(p);
    // For a description in the current directory, such as "note.txt", base_ is empty and a
    // relative path is used as it stands.
    return path.is_relative() && !base_.empty() ? base_ / path : path;
  }

  bool statement(const std::string& line, std::string* error) {
    size_t at = 0;
    skipBlanks(line, &at);
    // '#' starts a comment only as the first non-blank character of a line; further on it is part
    // of a name or value.
    if (at == line.size() || line[at] == '#') return true;
    size_t start = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    std::string first = line.substr(start, at - start);
    // These two keywords are matched with exact case and before the item syntax, so "Class" falls
    // through and becomes an item name.
    if (first == "class") return classLine(line, at, error);
    if (first == "attach") return attachLine(line, at, error);

    std::string name = toLmbcs(first);
    if (hasNul(first)) {
      *error = "item name " + quote(first) + " holds a NUL byte";
      return false;
    }
    // The length is measured after conversion, since the limit applies to the stored LMBCS bytes
    // and not to the UTF-8 ones.
    if (name.empty() || name.size() > ITEM_NAME_MAX) {
      *error = "item name " + first + " is longer than " + std::to_string(ITEM_NAME_MAX) + " bytes";
      return false;
    }
    std::string type;
    if (!readWord(line, &at, &type, error)) return false;
    // Type words are matched in lower case, so "Text" and "TEXT" work too, unlike the class and
    // attach keywords.
    for (char& c : type) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (type.empty()) {
      *error = "item " + first + " has no type (text, textlist, number, time, richtext-file or raw)";
      return false;
    }
    // These three types read the rest of the line by their own rules and have to branch off before
    // readRest takes it as a single value.
    if (type == "textlist") return listLine(name, line, at, error);
    if (type == "richtext-file") return richTextLine(name, line, at, error);
    if (type == "raw") return rawLine(name, line, at, error);

    std::string value;
    if (!readRest(line, at, &value, error)) return false;
    Entry e = item(name, ITEM_SUMMARY);
    if (type == "text") {
      std::string text = toLmbcs(value);
      if (text.size() > kValueMax) {
        *error = "text is too long for one item";
        return false;
      }
      e.type = TYPE_TEXT;
      e.value.assign(text.begin(), text.end());
    } else if (type == "number") {
      // strtod reports overflow through errno but does not clear it on success, so an old ERANGE
      // would otherwise make a good number fail.
      errno = 0;
      char* end = nullptr;
      double v = strtod(value.c_str(), &end);
      // The end pointer catches trailing text, as in "12 kg"; ERANGE catches 1e999; and isfinite
      // catches "inf" and "nan", which strtod accepts.
      if (value.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
        *error = "not a number: " + value;
        return false;
      }
      e.type = TYPE_NUMBER;
      e.value.resize(8);
      qxp::putF64(e.value.data(), 0, v);
    } else if (type == "time") {
      TIMEDATE td;
      if (!parseTime(value, &td)) {
        *error = "not a time (want \"YYYY-MM-DD HH:MM:SS\" with an optional zone like +01:00): " + value;
        return false;
      }
      e.type = TYPE_TIME;
      e.value.resize(8);
      // The value is the two words of the TIMEDATE in order, four bytes each, written with putU32
      // instead of copying the struct so that it comes out in canonical form.
      qxp::putU32(e.value.data(), 0, td.Innards[0]);
      qxp::putU32(e.value.data(), 4, td.Innards[1]);
    } else {
      *error = "unknown item type " + type + " (text, textlist, number, time, richtext-file or raw)";
      return false;
    }
    // Reached only when the value has passed its checks, so a refused line adds no entry.
    out_->entries.push_back(std::move(e));
    return true;
  }

  Entry item(const std::string& name, WORD flags) const {
    Entry e;
    e.kind = Entry::kItem;
    e.line = lineNo_;
    e.name = name;
    e.flags = flags;
    return e;
  }

  // The class goes straight into the description, so the statement may stand anywhere in the file,
  // before or after the items.
  bool classLine(const std::string& line, size_t at, std::string* error) {
    std::string value;
    if (!readRest(line, at, &value, error)) return false;
    // A second class line is an error even if it repeats the same value.
    if (classSeen_) {
      *error = "the note class is given twice";
      return false;
    }
    if (!parseClass(value, &out_->noteClass)) {
      *error = "not a note class: " + value + " (a number, or names like document or form|private)";
      return false;
    }
    classSeen_ = true;
    return true;
  }

  bool attachLine(const std::string& line, size_t at, std::string* error) {
    std::string path, name;
    // The path is one word, so a path with blanks has to be quoted. The name is the rest of the
    // line and may hold blanks without quotes.
    if (!readWord(line, &at, &path, error) || !readRest(line, at, &name, error)) return false;
    if (path.empty()) {
      *error = "attach needs a file path";
      return false;
    }
    fs::path file = resolve(path);
    // Only looked at here: the platform reads the file when it attaches it.
    std::string reason;
    int fd = openRegular(file, &reason);
    if (fd < 0) {
      *error = "cannot attach " + file.string() + ": " + reason;
      return false;
    }
    struct stat info;
    bool tooBig = fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) > OBJECT_SIZE_MAX;
    close(fd);
    if (tooBig) {
      *error = "cannot attach " + file.string() + ": larger than " + std::to_string(OBJECT_SIZE_MAX) + " bytes";
      return false;
    }
    if (name.empty()) name = file.filename().string();
    std::string stored = toLmbcs(name);
    // "." and ".." would name a directory to whoever writes the file out.
    // Separators are looked for in the UTF-8 name: in the stored form a
    // trail byte of a CJK character may be 0x5C.
    if (stored.empty() || stored.size() > MAXPATH || name.find_first_of("/\\") != std::string::npos ||
        hasNul(name) || stored == "." || stored == "..") {
      *error = "attachment name " + quote(name) + " must be 1 to " + std::to_string(MAXPATH) +
               " bytes without / or \\ or a NUL, and not . or ..";
      return false;
    }
    Entry e;
    e.kind = Entry::kAttachment;
    e.line = lineNo_;
    // The path stays in the form the file system takes; only the stored name is converted to
    // LMBCS.
    e.path = file.string();
    e.storedName = stored;
    out_->entries.push_back(std::move(e));
    return true;
  }

  bool listLine(const std::string& name, const std::string& line, size_t at, std::string* error) {
    std::vector<std::string> entries;
    if (!readList(line, at, &entries, error)) return false;
    // Repeated lines of one name add to the first list of that name.
    size_t index = lists_.size();
    // A new list is added only when no name matches, so names in lists_ are unique and at most one
    // index can be found here.
    for (size_t i = 0; i < lists_.size(); ++i)
      if (sameName(out_->entries[lists_[i].entry].name, name)) index = i;
    if (index == lists_.size()) {
      // The entry is placed now, without a value, so the list keeps the position, spelling and
      // line number of its first line however many lines add to it.
      Entry e = item(name, ITEM_SUMMARY);
      e.type = TYPE_TEXT_LIST;
      out_->entries.push_back(std::move(e));
      lists_.push_back({out_->entries.size() - 1, {}});
    }
    for (const std::string& entry : entries) lists_[index].texts.push_back(toLmbcs(entry));
    return true;
  }

  bool finishLists(std::string* error) {
    for (const List& list : lists_) {
      Entry& e = out_->entries[list.entry];
      // The layout is a count word, one length word per entry, then the texts end to end with no
      // terminators. For "ab" and "c" the size is 2 + 2 * 2 + 3 = 9 bytes: count 2, lengths 2 and
      // 1, then "abc" from offset 6.
      size_t size = 2 + 2 * list.texts.size();
      for (const std::string& t : list.texts) size += t.size();
      // This bound is also what makes the casts to WORD below lossless, as neither the count nor a
      // single length can exceed the total size.
      if (list.texts.size() > 0xFFFF || size > kTextListMax) {
        *error = "line " + std::to_string(e.line) + ": text list " + fromLmbcs(e.name) + " is larger than " +
                 std::to_string(kTextListMax) + " bytes";
        return false;
      }
      e.value.assign(size, 0);
      qxp::putU16(e.value.data(), 0, static_cast<WORD>(list.texts.size()));
      size_t textAt = 2 + 2 * list.texts.size();
      for (size_t i = 0; i < list.texts.size(); ++i) {
        qxp::putU16(e.value.data(), 2 + 2 * i, static_cast<WORD>(list.texts[i].size()));
        memcpy(e.value.data() + textAt, list.texts[i].data(), list.texts[i].size());
        textAt += list.texts[i].size();
      }
    }
    return true;
  }

  bool richTextLine(const std::string& name, const std::string& line, size_t at, std::string* error) {
    std::string path;
    if (!readRest(line, at, &path, error)) return false;
    if (path.empty()) {
      *error = "richtext-file needs a file path";
      return false;
    }
    std::vector<BYTE> bytes;
    fs::path file = resolve(path);
    if (!readFile(file, SIZE_MAX, &bytes, error)) return false;
    // A file may start with the item's type word (TYPE_COMPOSITE); as a
    // record header those bytes would be a long record 0x0001, which no
    // record uses, so the type word reading wins when both walk.
    std::vector<size_t> ends;
    size_t badAt = 0, start = 0;
    // A file of just the type word walks without error from offset 2 but yields no records, so it
    // is refused further down like an empty file.
    bool typeWord = bytes.size() >= 2 && qxp::getU16(bytes.data(), 0) == TYPE_COMPOSITE;
    if (typeWord && walkRecords(bytes, 2, &ends, &badAt)) {
      // The type word is left out of the items, because Entry carries it in its type field and not
      // in the value.
      start = 2;
    } else if (!walkRecords(bytes, 0, &ends, &badAt)) {
      *error = file.string() + " is not a chain of CD records (no record header fits at byte " +
               std::to_string(badAt) + "; use raw 1 @FILE to store damaged rich text as it is)";
      return false;
    }
    if (ends.empty()) {
      *error = file.string() + " holds no records";
      return false;
    }
    size_t segmentStart = start;
    size_t previous = start;
    for (size_t end : ends) {
      // Closes the open segment before the record that would overflow it. With records ending at
      // 30000, 45000 and 60000, the third makes 60000 > 49000, so bytes 0 to 45000 become one item
      // and the next starts at 45000. The second condition prevents an empty segment when a single
      // record is over the limit by itself.
      if (end - segmentStart > kRichTextSegmentMax && previous > segmentStart) {
        addSegment(name, bytes, segmentStart, previous);
        segmentStart = previous;
      }
      // After the cut above, a segment this large can only be a single record if the platform
      // limit is above 49000, and a record cannot be divided between items.
      if (end - segmentStart > kValueMax) {
        *error = file.string() + " holds a record too large for an item at byte " + std::to_string(segmentStart);
        return false;
      }
      previous = end;
    }
    // The loop writes a segment only when a later record overflows it, so the last one is still
    // open here.
    addSegment(name, bytes, segmentStart, previous);
    return true;
  }

  // Copies the bytes from "from" up to but not including "to". The pieces share one name and are
  // added in file order, which keeps the record order across items. No summary flag is set, unlike
  // for the text, number and time types.
  void addSegment(const std::string& name, const std::vector<BYTE>& bytes, size_t from, size_t to) {
    Entry e = item(name, 0);
    e.type = TYPE_COMPOSITE;
    e.value.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
    out_->entries.push_back(std::move(e));
  }

  bool rawLine(const std::string& name, const std::string& line, size_t at, std::string* error) {
    std::string typeText;
    if (!readWord(line, &at, &typeText, error)) return false;
    char* end = nullptr;
    unsigned long type = strtoul(typeText.c_str(), &end, 0);
    // strtoul accepts a leading minus and wraps the result around, which could land in range, so
    // the sign is checked on the text itself.
    if (typeText.empty() || *end != '\0' || type > 0xFFFF || typeText[0] == '-') {
      *error = "raw needs a type word (decimal or 0x hex, at most 0xFFFF): " + typeText;
      return false;
    }
    Entry e = item(name, 0);
    e.type = static_cast<WORD>(type);
    skipBlanks(line, &at);
    if (at < line.size() && line[at] == '@') {
      std::string path;
      if (!readRest(line, at + 1, &path, error)) return false;
      if (path.empty()) {
        *error = "@ needs a file path";
        return false;
      }
      // The limit is handed to readFile, so a file that is too large is refused there and needs no
      // size check afterwards.
      if (!readFile(resolve(path), kValueMax, &e.value, error)) return false;
    } else {
      // Holds the first digit of a byte until its second arrives, with -1 meaning none is pending.
      // Blanks are skipped even between the two digits, so "0 1 ff" gives the bytes 01 and FF. No
      // digits at all give an empty value, which is accepted.
      int high = -1;
      for (; at < line.size(); ++at) {
        if (isBlank(line[at])) continue;
        int d = hexDigit(line[at]);
        if (d < 0) {
          *error = std::string("not a hex digit: ") + line[at] + " (raw values are hex bytes or @FILE)";
          return false;
        }
        if (high < 0) {
          high = d;
        } else {
          e.value.push_back(static_cast<BYTE>(high * 16 + d));
          high = -1;
        }
      }
      if (high >= 0) {
        *error = "odd number of hex digits";
        return false;
      }
      if (e.value.size() > kValueMax) {
        *error = "raw value is too long for one item";
        return false;
      }
    }
    out_->entries.push_back(std::move(e));
    return true;
  }

  // A text list still being collected. It refers to its entry by index, because a pointer would
  // dangle when out_->entries grows; the index holds since entries are only appended.
  struct List {
    size_t entry;
    std::vector<std::string> texts;
  };

  std::string path_;
  fs::path base_;
  NoteDescription* out_;
  // Counted up before a line is parsed, so messages and Entry::line start from 1.
  int lineNo_ = 0;
  bool classSeen_ = false;
  std::vector<List> lists_;
};

}  // namespace

bool readDescription(const std::string& path, NoteDescription* out, std::string* error) {
  *out = NoteDescription();
  // On failure *out may already hold the entries of earlier lines, with text lists still empty, so
  // callers may use it only when this returns true.
  return Reader(path, out).run(error);
}

// The text has static storage, so the caller does not free it.
const char* descriptionHelp() { return kHelp; }

}  // namespace qxdb
