/*
 * qxdb, the database command-line tool: what its source files share. The
 * description-file reader (qxdb_describe.cpp), the text helpers
 * (qxdb_text.cpp), the item printer (qxdb_show.cpp) and the commands
 * (qxdb.cpp) meet here.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/standin/nsf.h"

namespace qxdb {

/* Exit codes. */
constexpr int kExitOk = 0;
constexpr int kExitPlatform = 1;
constexpr int kExitUsage = 2;

/* The largest rich-text item a description file's record file is cut into:
 * the records are split at record boundaries into items of this many bytes
 * at most (one record larger than that gets an item of its own). */
constexpr size_t kRichTextSegmentMax = 49000;

/* One line of a description file, ready to be stored. */
struct Entry {
  enum Kind { kItem, kAttachment };
  Kind kind = kItem;
  int line = 0;
  /* kItem: the name (LMBCS), flags, type word and canonical value (no type
   * word). */
  std::string name;
  WORD flags = 0;
  WORD type = 0;
  std::vector<BYTE> value;
  /* kAttachment: the file on disk and the stored name (LMBCS). */
  std::string path;
  std::string storedName;
};

struct NoteDescription {
  WORD noteClass = NOTE_CLASS_DOCUMENT;
  std::vector<Entry> entries;
};

/* Reads and checks a whole description file, with the files it names, before
 * anything is stored. On failure *error says where and why. */
bool readDescription(const std::string& path, NoteDescription* out, std::string* error);

/* The description-file format, for --help. */
const char* descriptionHelp();

/* Text helpers (qxdb_text.cpp). */
/* UTF-8 to LMBCS and back through the platform's character sets. */
std::string toLmbcs(const std::string& utf8);
std::string fromLmbcs(const char* lmbcs, size_t length);
inline std::string fromLmbcs(const std::string& lmbcs) { return fromLmbcs(lmbcs.data(), lmbcs.size()); }
/* A text in double quotes with \" \\ \n \r \t and \xNN escapes, as the
 * description file reads it back. */
std::string quote(const std::string& text);
/* "YYYY-MM-DD HH:MM:SS[.hh] [+HH:MM|-HH:MM|Z]" (UTC when no zone is given). */
bool parseTime(const std::string& text, TIMEDATE* out);
/* Date, time and zone, or the reason the platform refused it. */
std::string formatTime(const TIMEDATE& td);
/* 32 hex digits: the file part then the note part, high DWORD first. */
std::string formatUnid(const UNID& unid);
bool parseUnid(const std::string& text, UNID* out);
/* A note id in hex, with or without 0x. */
bool parseNoteId(const std::string& text, NOTEID* out);
std::string formatNoteId(NOTEID id);
/* A class word as names ("document", "form|private", ...). */
std::string className(WORD noteClass);
/* A class by number (decimal or 0x hex) or by name. */
bool parseClass(const std::string& text, WORD* out);
const char* typeName(WORD type);
std::string flagNames(WORD flags);
/* The text of a status word through OSLoadString, with its number. */
std::string statusText(STATUS status);
std::string hexBytes(const BYTE* bytes, size_t length);

/* Item printing (qxdb_show.cpp): the value of one item as the lines that
 * follow its header line, each indented. */
std::vector<std::string> describeValue(NOTEHANDLE note, BLOCKID item, WORD type, const BYTE* value,
                                       size_t length);

}  // namespace qxdb
