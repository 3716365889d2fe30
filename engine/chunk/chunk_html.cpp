/*
 * HTML imported at a chunk's target (OmbryRTChunk::AppendHTML): the source
 * kind picks what the record engine's HTML action imports; a Package=
 * archive, kept in the session, supplies the files of a FILE source.
 */
#include <strings.h>

#include <new>

#include "engine/records/operation_codes.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/ombryzip.h"
#include "engine/session/property_strings.h"
#include "qxplenimar/rtchunk.h"

namespace {

/* Source kinds, the HTML action's first number. */
constexpr LONG kNone = 0;
constexpr LONG kFile = 1;
constexpr LONG kURL = 2;
constexpr LONG kText = 3;
constexpr LONG kBody = 4;
constexpr LONG kUnknown = -1;

LONG sourceKind(const char* kind) {
  if (kind == nullptr || kind[0] == '\0' || strcasecmp(kind, "FILE") == 0) return kFile;
  if (strcasecmp(kind, "URL") == 0) return kURL;
  if (strcasecmp(kind, "BodyContext") == 0) return kBody;
  if (strncasecmp(kind, "IN", 2) == 0) return kText;
  if (strcasecmp(kind, "NONE") == 0) return kNone;
  return kUnknown;
}

/* The session's package archive follows Package=: the one named is loaded
 * once and kept; none named drops it. */
void usePackage(LSXLsiSession* session, const char* options) {
  _internal_SESS* s = session->internal;
  char* path = session->message2;
  const bool named = options != nullptr && ExtractProperty(options, "Package=", path) == 1 && path[0] != '\0';
  if (s->zip != nullptr) {
    const char* held = s->zip->GetZipFilepath();
    if (!named || held == nullptr || strncasecmp(held, path, 256) != 0) SetPackageZipStorage(session, nullptr);
  }
  if (!named || s->zip != nullptr) return;
  auto* zip = new (std::nothrow) zipstorage(session);
  if (zip == nullptr) return;
  SetPackageZipStorage(session, zip);
  // An archive that cannot be read stays empty: its entries are not found.
  if (ReadZipFileFromDisk(zip, path) == NOERROR && OmbryStartUnzip(zip) == 0)
    zip->items = OmbryCreateZipItemStorage(zip, nullptr);
}

}  // namespace

WORD OmbryRTChunk::AppendHTML(const char* kind, const char* source, const char* options) {
  const LONG number = sourceKind(kind);
  if (number == kUnknown || session == nullptr || session->internal == nullptr) return status = ERR_NOT_FOUND;
  status = NOERROR;
  usePackage(session, options);
  if (number == kNone || number == kURL) return status;
  session->internal->last_pab_id = 0;
  AlterRichText(QX_OP_APPEND_HTML, (DWORD)number, 0, 0, 0, const_cast<char*>(source), const_cast<char*>(options),
                nullptr, nullptr);
  return status;
}
