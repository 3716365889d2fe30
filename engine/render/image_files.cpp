/*
 * The renderer's image files: bytes it holds and image resources of a
 * database, written through the graphics import's file writers.
 */
#include "engine/construct/graphics.h"
#include "engine/render/xmlproperties.h"
#include "engine/render/xmltablecells.h"
#include "engine/render/xmlwalk.h"

STATUS WriteXMLGraphicFile(xmlproperties_info*, const char* path, const char* data, WORD length) {
  return GenerateGraphicFileFromData(path, data, length);
}

STATUS GenerateXMLImageResourceFile(xmlproperties_info* record, const char* server, const char* dbPath,
                                    const char* name, const char* filePath) {
  return GenerateGraphicFileFromImageResource(record != nullptr ? record->session : nullptr, server, dbPath, name,
                                              filePath);
}
