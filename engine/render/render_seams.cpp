/*
 * What the renderer needs of subsystems that are not built yet: reading a
 * style sheet's file resource (the item's file-resource backend). It says
 * in the log what is missing and returns 1103, so a run that needs it reports
 * the gap instead of pretending to have done the work.
 */
#include <cstring>

#include "engine/render/xmlproperties.h"
#include "engine/render/xmlhotspot.h"
#include "engine/render/xmltablecells.h"
#include "engine/render/xmlwalk.h"
#include "html/import/css_rules.h"
#include "platform/addin.h"
#include "qxplenimar/rtitem.h"

namespace {

STATUS notBuilt(LSXLsiSession* session, const char* what) {
  AddInLogMessageText("%s: %s is not supported by this build", ERR_NOT_SUPPORTED,
                      ProductLabel(session),
                      what);
  return ERR_NOT_SUPPORTED;
}

}  // namespace

STATUS ReadXMLStyleSheetResource(LSXLsiSession* session, OmbryRTItem*, const char*, const char*, char** text,
                                 DWORD* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  return notBuilt(session, "Reading a style-sheet file resource (OmbryRTItem::ConnectFileResource)");
}

void DeleteXMLStyleRules(xmlproperties_info* record) {
  if (record == nullptr) return;
  delete record->style_rules;
  record->style_rules = nullptr;
}
