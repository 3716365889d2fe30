/*
 * File attachment hotspots, until they are built: says what is missing and
 * returns 1103, which ends the hotspot.
 */
#include "engine/render/xmlhotspot.h"
#include "platform/addin.h"
#include "qxplenimar/lsxsessi.h"

STATUS ProcessXMLAttachmentHotspot(xmlproperties_info*, hotspotcall_info*) {
  AddInLogMessageText("%s: Rendering a file attachment hotspot is not supported by this build", ERR_NOT_SUPPORTED,
                      QX_PRODUCT_LABEL);
  return ERR_NOT_SUPPORTED;
}
