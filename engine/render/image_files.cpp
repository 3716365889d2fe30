/*
 * The renderer's image files: bytes it holds and image resources of a
 * database, written through the graphics import's file writers. A file
 * below the image folder is written only when no folder on its way there
 * is a symbolic link. And whether a collection's book holds an image
 * resource a page would cite.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine/collections/collections.h"
#include "engine/construct/graphics.h"
#include "engine/render/xmlimages.h"
#include "engine/render/xmlproperties.h"
#include "engine/render/xmltablecells.h"
#include "engine/render/xmlwalk.h"
#include "engine/rtitem/scanners.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/output_files.h"
#include "engine/session/scratch_names.h"
#include "platform/addin.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/collection.h"

namespace {

/* The folder the renderer's files go under: ImageDirectory= (the output
 * file's folder when not given), else the base path. */
const char* imageRoot(const xmlproperties_info* r) {
  if (r == nullptr) return nullptr;
  if (r->image_directory != nullptr && r->image_directory[0] != '\0') return r->image_directory;
  return r->base_path;
}

}  // namespace

const char* XMLTemporaryDirectory(xmlproperties_info* r) {
  if (r == nullptr || r->mime_part == 0) return temp_directory;
  if (r->scratch_directory[0] == '\0' && !r->scratch_refused) {
    // Named by this process, as the spill files are, so that a start-up
    // after a kill can tell whose it was.
    char made[XML_PATH_SIZE];
    if (!ScratchPattern(made, sizeof made, temp_directory, "mimedir") || mkdtemp(made) == nullptr) {
      r->scratch_refused = 1;
      AddInLogMessageText("%s: MIME conversion: no temporary folder can be made in %s", ERR_CREATE,
                          ProductLabel(r->session), temp_directory);
      return temp_directory;
    }
    snprintf(r->scratch_directory, sizeof r->scratch_directory, "%s/", made);
  }
  return r->scratch_directory[0] != '\0' ? r->scratch_directory : temp_directory;
}

void RemoveXMLTemporaryDirectory(xmlproperties_info* r) {
  if (r == nullptr || r->scratch_directory[0] == '\0') return;
  RemoveFolderTree(r->scratch_directory);
  r->scratch_directory[0] = '\0';
}

STATUS WriteXMLGraphicFile(xmlproperties_info* r, const char* path, const char* data, WORD length) {
  if (!OutputFoldersSafe(imageRoot(r), path)) return ERR_NOT_FOUND;
  return GenerateGraphicFileFromData(path, data, length);
}

STATUS GenerateXMLImageResourceFile(xmlproperties_info* record, const char* server, const char* dbPath,
                                    const char* name, const char* filePath) {
  if (!OutputFoldersSafe(imageRoot(record), filePath)) return ERR_NOT_FOUND;
  return GenerateGraphicFileFromImageResource(record != nullptr ? record->session : nullptr, server, dbPath, name,
                                              filePath);
}

int XMLCollectionBookHoldsResource(xmlproperties_info* record, const char* name) {
  if (record == nullptr || name == nullptr || name[0] == '\0') return 0;
  const OmbryCollection* c = record->collection;
  const WORD n = record->database_number;
  if (c == nullptr || n == 0 || n > QX_COLLECTION_DATABASES || c->DatabasePath[n - 1] == nullptr ||
      c->DatabaseHandle[n - 1] == NULLHANDLE)
    return 0;
  // The book's list keeps a name cut to its room: a longer one would be
  // looked up, and stored, under another name.
  if (strlen(name) >= QX_IMAGE_NAME_SIZE) return 0;
  return Base64StreamLengthFromImageResource(record->session, c->DatabaseHandle[n - 1], name, 0, 1) > 0;
}

std::string XMLCollectionBookResourceName(const char* name) {
  char entry[QX_IMAGE_NAME_SIZE];
  snprintf(entry, sizeof entry, "%s", name != nullptr ? name : "");
  return CollectionSafeNameComponent(entry);
}
