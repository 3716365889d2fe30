/*
 * Image files and image resources of ImageHandling= DISK and RESOURCE:
 * their names, the caller's renaming, the save and the source attribute.
 */
#include "engine/render/xmlimages.h"

#include <cstring>

#include "platform/addin.h"

namespace {

STATUS notYet(const char* what) {
  AddInLogMessageText("%s is not supported by this build", ERR_NOT_SUPPORTED, what);
  return ERR_NOT_SUPPORTED;
}

}  // namespace

STATUS ProcessXMLImageFile(xmlproperties_info*, const xmlimage_info*) { return notYet("Writing an image file"); }

STATUS ProcessXMLImageResource(xmlproperties_info*, const xmlimage_info*) {
  return notYet("Storing an image resource");
}

STATUS ProcessXMLResourceToDisk(xmlproperties_info*, const xmlimage_info*, const char*, const char*) {
  return notYet("Writing an image resource to disk");
}

int XMLImageDirectoryReady(xmlproperties_info*) { return 0; }

STATUS RaiseXMLQueryExportNames(xmlproperties_info*, const char*, char*, char*, size_t) {
  return notYet("The QueryExportNames event");
}

size_t XMLSafeFileName(const char*, size_t, const char*, char* out, size_t room) {
  if (out != nullptr && room > 0) out[0] = '\0';
  return 0;
}
