/*
 * The export of an item to a file (OmbryRTItem::Export): a file
 * resource's data as the file itself, the rich text as a raw CD file, or
 * the rich text handed through a platform export filter named in notes.ini
 * (EDITEXPn entries). The filters themselves are not available on this
 * platform: such an export writes its intermediate CD file and reports 257.
 */
#include <strings.h>

#include <cstring>

#include "engine/rtitem/scanners.h"
#include "engine/session/attachments.h"
#include "qxplenimar/rtitem.h"

namespace {

/* Whether the text's extension (from its last ".") is ".CD", any case. */
bool cdExtension(const char* text) {
  if (text == nullptr) return false;
  const char* dot = strrchr(text, '.');
  return dot != nullptr && strcasecmp(dot, ".CD") == 0;
}

}  // namespace

STATUS OmbryRTItem::Export(const char* path, const char* fileType) {
  const bool havePath = path != nullptr && path[0] != '\0';
  // 1. A file resource is its own file.
  if (havePath && item_name != nullptr && strcasecmp(item_name, "$FileData") == 0)
    return ExportFileResource(note, path);

  // 2. An export filter for the type, else for the path's extension.
  error = 0;
  char module[256] = "";
  char entry[256] = "";
  bool filter = false;
  if (fileType != nullptr && fileType[0] != '\0')
    filter = DetermineImportExportDLL(session, fileType, module, entry, 0, 1, sizeof module, sizeof entry) != 0;
  if (!filter && havePath)
    filter = DetermineImportExportDLL(session, path, module, entry, 0, 0, sizeof module, sizeof entry) != 0;

  const char* cdFile = ImportExportFile != nullptr && ImportExportFile[0] != '\0' ? ImportExportFile : "default.cd";
  auto written = [&](const char* file) -> STATUS {
    const STATUS st = CopyRTItemToFile(this, file);
    if (st == NOERROR) return NOERROR;
    return error != 0 ? (STATUS)error : st;
  };

  // 3. Through the filter.
  if (filter) {
    const STATUS st = written(cdFile);
    if (st != NOERROR) return st;
    return ExportFile(session, havePath ? path : "", module, entry, cdFile, cdFile);
  }

  // 4. A raw CD file, by the type's extension or the path's.
  if (havePath && (cdExtension(fileType) || cdExtension(path))) return written(path);
  return NOERROR;
}
