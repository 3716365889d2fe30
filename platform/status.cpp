/*
 * Status texts. The platform's own texts are not available here; these are
 * ours, one per status word the system tests or reports.
 */
#include "platform/status.h"

#include "platform/ftsearch.h"
#include "platform/standin/formula.h"
#include "platform/standin/osmem.h"
#include "platform/standin/viewformat.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

struct StatusText {
  // Compared with the status after qxStatusText has reduced it, so a platform entry must hold a
  // value that ERR leaves unchanged; otherwise no lookup reaches it.
  STATUS code;
  const char* text;
};

// Searched from the top and the first match wins, so the order is free, but a second entry for the
// same code would never be found.
const StatusText kTexts[] = {
    {NOERROR, "No error"},
    {ERR_GENERAL, "General failure"},
    {ERR_NOEXIST, "File does not exist"},
    {ERR_EXISTS, "Item already exists"},
    {ERR_MEMORY, "Insufficient memory"},
    {ERR_CREATE, "File cannot be created"},
    {ERR_BAD_HANDLE, "Invalid or freed handle"},
    {ERR_IO, "File write, close or delete failed"},
    {ERR_ITEM_NOT_FOUND, "Note item not found"},
    {ERR_BAD_ARGUMENT, "Invalid argument"},
    {ERR_TERMINATE, "Operation stopped at the server's request"},
    {ERR_EM_CONTINUE, "Extension handler passed the event on"},
    {ERR_ITEM_WALK, "More items follow"},
    {ERR_LINK_INDEX, "Link index is outside the link table"},
    {ERR_SORT_ROWS, "Sorting needs at least two rows"},
    {ERR_CD_STRUCTURE, "Rich text record structure is damaged"},
    {ERR_NOT_FOUND, "Entry not found in index"},
    {ERR_TOO_BIG, "Value does not fit in the buffer"},
    {ERR_TRANSPARENT, "Bitmap transparency table is not supported"},
    {ERR_SAME_REPLICA, "Source and target are replicas"},
    {ERR_NO_CHANGE, "Nothing was changed"},
    {ERR_PATH_OUTSIDE, "Path lies outside the data directory"},
    {ERR_NOT_DATABASE, "File is not a database"},
    {ERR_NOT_SUPPORTED, "Not supported by this platform"},
    {ERR_NOTE_DELETED, "Note has been deleted"},
    {ERR_CONFLICT, "Note was changed by someone else since it was opened"},
    {ERR_FILE_EXISTS, "File already exists"},
    {ERR_NO_DATA_DIRECTORY, "The data directory does not exist"},
    {ERR_NO_ACCESS, "Permission denied: the file's permissions do not let this process open it"},
    {ERR_LIST_FULL, "List is full"},
    {ERR_FORMULA_SYNTAX, "Formula syntax error"},
    {ERR_FORMULA_UNKNOWN_FUNC, "Unknown @function"},
    {ERR_FORMULA_ARGUMENTS, "Wrong arguments for an @function"},
    {ERR_FORMULA_TOO_COMPLEX, "Formula is nested too deeply or too long"},
    {ERR_FORMULA_TYPE, "Incorrect data type for an operator or @function"},
    {ERR_FORMULA_TOO_BIG, "Formula value is too large"},
    {ERR_FORMULA_DAMAGED, "Compiled formula is damaged or of an unknown version"},
    {ERR_FORMULA_EVAL, "Formula evaluation failed"},
    {ERR_VIEW_FORMAT, "View format is damaged"},
    {ERR_FT_QUERY, "Full-text query is not understood"},
    {ERR_ITEMS_END, "No more items"},
    {ERR_RENDER_REFUSED, "Rendering was refused"},
    {ENGERR_BAD_NAME, "Database path or item name is empty or too long"},
    {ENGERR_OPERATION, "The requested operation failed"},
    {ENGERR_GENERAL, "The engine operation failed"},
    {ENGERR_WRITER, "Record writer structure check failed"},
    {ENGERR_NOT_RICHTEXT, "Item is not rich text"},
    {ENGERR_IMPORT_FILE, "File to import could not be opened"},
    {ENGERR_LIMIT, "Gathering limit reached"},
    {ENGERR_RENDER_CONTEXT, "Render context could not be created"},
    {ENGERR_CSV_CUT, "CSV field was cut"},
};

}  // namespace

// Looks in the fixed table first and falls back to a text built on demand. A word at or above
// STS_DISPLAYED goes through ERR even when what remains is 20000 or more.
const char* qxStatusText(STATUS status) {
  // Engine words (20000 and up) are whole; platform statuses keep only their error part.
  STATUS code = (status >= 20000 && status < STS_DISPLAYED) ? status : ERR(status);
  // The table is constant, so known codes are answered without taking the mutex.
  for (const auto& t : kTexts)
    if (t.code == code) return t.text;
  // Unknown codes: one stable text per code, kept for the life of the process.
  static std::mutex mutex;
  // References to elements of an unordered_map survive a rehash, and no entry is erased or changed
  // here, so pointers handed out earlier stay valid as the map grows. A container that moves its
  // strings would break that.
  static std::unordered_map<STATUS, std::string> unknown;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = unknown.find(code);
  // The key is the reduced code, so statuses that differ only in bits ERR drops share one entry,
  // and the number shown is the reduced one.
  if (it == unknown.end())
    it = unknown.emplace(code, "Platform error " + std::to_string(code)).first;
  return it->second.c_str();
}

// The module plays no part in the lookup. With no buffer or a zero length nothing is written, not
// even the NUL.
WORD OSLoadString(DWORD module, STATUS status, char* buf, WORD len) {
  if (buf == nullptr || len == 0) return 0;
  const char* text = qxStatusText(status);
  size_t n = strlen(text);
  // The zero check above keeps len - 1 from wrapping. With len 5, "No error" (8 bytes) is cut to
  // "No e", the NUL goes to buf[4] and 4 is returned. A text that fits exactly also returns len -
  // 1, so the result alone does not reveal a cut.
  if (n > (size_t)len - 1) n = (size_t)len - 1;
  memcpy(buf, text, n);
  buf[n] = '\0';
  return (WORD)n;
}
