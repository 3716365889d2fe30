/*
 * External files around attachments (attachments.h): named caches written
 * to a file (raw, base64 and text entries; optionally translated), the
 * directories that exports write into, a rich-text item written as a raw
 * CD file, a text file read as rich text, and the lookup of the platform's
 * import and export filters in notes.ini, whose calls this build does not
 * offer.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/construct/generators.h"
#include "engine/records/chunkprocess.h"
#include "engine/session/attachments.h"
#include "engine/session/attachments_internal.h"
#include "engine/session/caches.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "engine/session/record_writer.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "platform/nsfitem.h"
#include "platform/osenv.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* The attachment name a kind 1 or 2 entry holds (up to a NUL). */
std::string entryName(const cachedstuff_info* e) { return std::string(e->data, strnlen(e->data, e->used)); }

/* Removes the CR bytes of a text entry in the cache itself. */
void dropCarriageReturns(cachedstuff_info* e) {
  DWORD kept = 0;
  for (DWORD i = 0; i < e->used; ++i)
    if (e->data[i] != '\r') e->data[kept++] = e->data[i];
  e->used = kept;
}

/* Writes a raw (kind 1) or base64 (kind 2) entry; the status. */
STATUS exportAttachmentEntry(LSXLsiSession* session, NOTEHANDLE note, FILE* file, const cachedstuff_info* e) {
  const std::string name = entryName(e);
  if (e->kind == 1) return ExportStreamFromAttachment(note, name.c_str(), nullptr, file);
  const int result = GenerateBase64StreamFromAttachment(session, note, nullptr, name.c_str(), nullptr, file, 1);
  return result == ERR_NOT_FOUND ? ERR_NOT_FOUND : NOERROR;
}

/* Longest piece of LMBCS text translated at once: whatever the target set,
 * its translation fits the scratch text buffer. */
const DWORD kTranslatePiece = 8192;

/* Bytes of the whole LMBCS characters of text (n bytes) within limit. */
DWORD wholeCharacters(const BYTE* text, DWORD n, DWORD limit, NLS_PINFO lmbcs) {
  if (n <= limit) return n;
  DWORD at = 0;
  while (at < limit) {
    WORD width = 0;
    if (NLS_string_bytes(text + at, 1, &width, lmbcs) != NLS_SUCCESS || width == 0) width = 1;
    if (at + width > limit) break;
    at += width;
  }
  return at > 0 ? at : limit;
}

}  // namespace

STATUS ExportFromCache(LSXLsiSession* session, NOTEHANDLE note, FILE* file, const char* cacheName) {
  if (session == nullptr || file == nullptr || cacheName == nullptr) return NOERROR;
  STATUS st = NOERROR;
  for (cachedstuff_info* e = session->GetNextCache(cacheName, nullptr); e != nullptr;
       e = session->GetNextCache(cacheName, e)) {
    if (e->kind == 1 || e->kind == 2) {
      st = exportAttachmentEntry(session, note, file, e);
    } else if (e->used > 0) {
      dropCarriageReturns(e);
      if (fwrite(e->data, 1, e->used, file) != e->used) st = ERR_GENERAL;
    }
  }
  return st & ERR_MASK;
}

STATUS ExportFromCacheTranslated(LSXLsiSession* session, NOTEHANDLE note, FILE* file, const char* cacheName,
                                 WORD csid) {
  if (session == nullptr || file == nullptr || cacheName == nullptr) return NOERROR;
  NLS_PINFO charset = NULLHANDLE;
  if (NLS_load_charset(csid, &charset) != NLS_SUCCESS) return ERR_GENERAL;
  const NLS_PINFO lmbcs = session->internal != nullptr ? session->internal->lmbcs : OSGetLMBCSCLS();
  STATUS st = NOERROR;
  for (cachedstuff_info* e = session->GetNextCache(cacheName, nullptr); e != nullptr;
       e = session->GetNextCache(cacheName, e)) {
    if (e->kind == 1 || e->kind == 2) {
      st = exportAttachmentEntry(session, note, file, e);
      continue;
    }
    if (e->used == 0) continue;
    st = NOERROR;
    // In pieces cut between characters, each translated into the scratch
    // text; CR characters are dropped, wider characters kept whole.
    const BYTE* text = reinterpret_cast<const BYTE*>(e->data);
    for (DWORD at = 0; at < e->used;) {
      const DWORD piece = wholeCharacters(text + at, e->used - at, kTranslatePiece, lmbcs);
      BYTE* out = reinterpret_cast<BYTE*>(session->scratch_text);
      WORD size = sizeof session->scratch_text - 1;
      NLS_translate(text + at, static_cast<WORD>(piece), out, &size, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM,
                    charset);
      out[size] = '\0';
      at += piece;
      DWORD kept = 0;
      for (DWORD i = 0; i < size;) {
        WORD width = 0;
        if (NLS_string_bytes(out + i, 1, &width, charset) != NLS_SUCCESS || width == 0) width = 1;
        if (i + width > size) width = static_cast<WORD>(size - i);
        if (!(width == 1 && out[i] == '\r')) {
          memmove(out + kept, out + i, width);
          kept += width;
        }
        i += width;
      }
      if (fwrite(out, 1, kept, file) != kept) st = ERR_GENERAL;
    }
  }
  NLS_unload_charset(charset);
  return st & ERR_MASK;
}

int MakeDirectoryIfNecessary(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  if (access(path, F_OK) == 0 || mkdir(path, 0777) == 0) return 1;
  const size_t n = strlen(path);
  if (n > 256) {
    AddInLogMessageText("Failed to create directory '%s' as it exceeded length allowed", NOERROR, path);
    return 0;
  }
  char prefix[258];
  for (size_t i = 1; i < n; ++i) {
    if (path[i] != '/') continue;
    memcpy(prefix, path, i);
    prefix[i] = '\0';
    if (access(prefix, F_OK) == 0) continue;
    const int rc = mkdir(prefix, 0777);
    if (rc != 0 && errno != EEXIST) {
      AddInLogMessageText("Failed to create directory '%s' with error code %d", NOERROR, prefix, rc);
      return 0;
    }
  }
  if (access(path, F_OK) == 0 || mkdir(path, 0777) == 0) return 1;
  AddInLogMessageText("Directory '%s' inaccessible", NOERROR, path);
  return 0;
}

int DetermineImportExportDLL(LSXLsiSession* session, const char* fileName, char* module, char* entry, int import,
                             int nameIsExtension, WORD moduleRoom, WORD entryRoom) {
  (void)session;
  if (fileName == nullptr) return 0;
  // Work on a copy: the caller's name may be a constant.
  std::string search;
  if (nameIsExtension) {
    search = fileName;
  } else {
    const char* dot = strrchr(fileName, '.');
    if (dot == nullptr) return 0;
    search = dot;
    for (char& c : search) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  if (search.empty()) return 0;
  char value[QX_MESSAGE_BUFFER_SIZE];
  for (int n = 1; n <= 99; ++n) {
    char key[16];
    snprintf(key, sizeof key, import ? "EDITIMP%d" : "EDITEXP%d", n);
    if (!OSGetEnvironmentString(key, value, sizeof value)) continue;
    if (stristr(value, search.c_str()) == nullptr) continue;
    // Title, number, module, entry, extensions...: four commas at least.
    const char* comma[4] = {};
    const char* p = value;
    int found = 0;
    for (; found < 4 && (p = strchr(p, ',')) != nullptr; ++p) comma[found++] = p;
    if (found < 4) continue;
    qxattach::copyCut(module, moduleRoom, comma[1] + 1, static_cast<size_t>(comma[2] - comma[1] - 1));
    qxattach::copyCut(entry, entryRoom, comma[2] + 1, static_cast<size_t>(comma[3] - comma[2] - 1));
    return 1;
  }
  return 0;
}

STATUS ExportFile(LSXLsiSession* session, const char*, const char*, const char*, ...) {
  AddInLogMessageText("%s: Export functionality unavailable in Linux version", NOERROR,
                      ProductLabel(session));
  return ERR_GENERAL;
}

STATUS ImportFile(chunkprocess_info* process, const char*, const char*, const char*, const char*, ...) {
  AddInLogMessageText("%s: Import functionality unavailable in Linux version", NOERROR,
                      ProductLabel(process != nullptr ? process->session : nullptr));
  return ERR_GENERAL;
}

namespace {

/* Appends an item's value (without its type word) to the file. */
STATUS writeValue(FILE* f, BLOCKID value, DWORD length) {
  if (length <= 2) return NOERROR;
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool));
  if (p == nullptr) return ERR_BAD_HANDLE;
  const size_t n = length - 2;
  const bool ok = fwrite(p + value.block + 2, 1, n, f) == n;
  OSUnlockObject(value.pool);
  return ok ? NOERROR : ERR_IO;
}

}  // namespace

STATUS CopyRTItemToFile(OmbryRTItem* item, const char* path) {
  if (item == nullptr || path == nullptr || item->item_name == nullptr) return ERR_GENERAL;
  NOTEHANDLE note = item->note;
  const WORD nameLength = static_cast<WORD>(strlen(item->item_name));
  BLOCKID block{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, item->item_name, nameLength, &block, &type, &value, &length);
  if (st == NOERROR && type != TYPE_COMPOSITE) {
    item->error = ENGERR_NOT_RICHTEXT;
    return ERR_GENERAL;
  }
  FILE* f = fopen(path, "w+b");
  if (f == nullptr) return ERR_NOEXIST;
  const WORD one = 1;
  STATUS result = fwrite(&one, sizeof one, 1, f) == 1 ? NOERROR : ERR_IO;
  BLOCKID fontItem{}, fontValue{};
  DWORD fontLength = 0;
  if (result == NOERROR && NSFItemInfo(note, "$Fonts", 6, &fontItem, nullptr, &fontValue, &fontLength) == NOERROR)
    result = writeValue(f, fontValue, fontLength);
  while (result == NOERROR && st == NOERROR) {
    if (type != TYPE_COMPOSITE) {
      item->error = ENGERR_NOT_RICHTEXT;
      result = ERR_GENERAL;
      break;
    }
    result = writeValue(f, value, length);
    st = NSFItemInfoNext(note, block, item->item_name, nameLength, &block, &type, &value, &length);
  }
  if (fclose(f) != 0 && result == NOERROR) result = ERR_IO;
  return result;
}

STATUS GenerateCDRecordsFromTextFile(const char* path, int lineSize, chunkprocess_info* process) {
  if (process == nullptr || process->session == nullptr) return ERR_GENERAL;
  FILE* f = path != nullptr ? fopen(path, "rb") : nullptr;
  if (f == nullptr) {
    if (process->chunk != nullptr) process->chunk->error = ENGERR_IMPORT_FILE;
    return ERR_NOEXIST;
  }
  // The file is read whole and its text made LMBCS once: UTF-8, UTF-16 by
  // its byte-order mark, windows-1252 when it is not UTF-8.
  std::string bytes;
  char block[8192];
  for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
  fclose(f);
  const std::string text = qxtext::FileTextToLmbcs(bytes);
  // A line takes at most the scratch text, less its NUL; a longer one goes
  // on in the next paragraph, cut after a whole character.
  const int room = static_cast<int>(sizeof process->session->scratch_text);
  if (lineSize > room) lineSize = room;
  if (lineSize < 2) lineSize = 2;
  const size_t most = (size_t)lineSize - 1;
  BYTE prefix[CDTEXT_SIZE];
  memcpy(prefix, RTItemTextTemplate(process->output.item), CDTEXT_SIZE);
  STATUS st = NOERROR;
  size_t at = 0;
  while (st == NOERROR && at < text.size()) {
    const size_t newline = text.find('\n', at);
    const size_t lineEnd = newline == std::string::npos ? text.size() : newline + 1;
    size_t take = qxtext::CutBytes(std::string_view(text).substr(at, lineEnd - at), most);
    if (take == 0) take = qxtext::CharBytes(text.data() + at, text.size() - at);
    std::string_view piece = std::string_view(text).substr(at, take);
    at += take;
    // The text of the piece ends at its first line-end character.
    piece = piece.substr(0, piece.find_first_of("\r\n"));
    st = GenerateCDText(piece.data(), static_cast<DWORD>(piece.size()), prefix, &process->output);
    // The last piece of a file without a final line end takes no paragraph.
    if (st != NOERROR || (at == text.size() && newline == std::string::npos && take < most)) break;
    st = CopyCDUpdated(reinterpret_cast<const char*>(process->paragraph_template), SIG_CDPARAGRAPH,
                       CDPARAGRAPH_SIZE, &process->output);
    if (st == NOERROR)
      st = CopyCDUpdated(reinterpret_cast<const char*>(process->pabreference_template), SIG_CDPABREFERENCE,
                         CDPABREFERENCE_SIZE, &process->output);
  }
  return st;
}
