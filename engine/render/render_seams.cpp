/*
 * What the renderer needs of subsystems that are not built yet: loading
 * style sheets (the item's file-resource backend and the CSS parser), the
 * memo header of a mail body, and the
 * renderers of constructs that the stream walker hands on. Each says in
 * the log what is missing and returns 1103, so a run that needs it reports
 * the gap instead of pretending to have done the work.
 * A paragraph's border is left out of its block. The two table questions
 * of the paragraph start (a useless first cell paragraph, a tabbed table)
 * answer no: the paragraph is written as any other.
 */
#include <cstring>

#include "engine/render/xmlproperties.h"
#include "engine/render/xmlwalk.h"
#include "platform/addin.h"
#include "qxplenimar/rtitem.h"

namespace {

STATUS notBuilt(LSXLsiSession* session, const char* what) {
  AddInLogMessageText("%s: %s is not supported by this build", ERR_NOT_SUPPORTED,
                      session != nullptr && session->product_label[0] != '\0' ? session->product_label
                                                                              : QX_PRODUCT_LABEL,
                      what);
  return ERR_NOT_SUPPORTED;
}

}  // namespace

STATUS LoadXMLStyleSheet(xmlproperties_info* record, const char*, WORD) {
  return notBuilt(record != nullptr ? record->session : nullptr, "Parsing a style sheet (ParseAndLoadCSS)");
}

STATUS ReadXMLStyleSheetResource(LSXLsiSession* session, OmbryRTItem*, const char*, const char*, char** text,
                                 DWORD* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  return notBuilt(session, "Reading a style-sheet file resource (OmbryRTItem::ConnectFileResource)");
}

STATUS WriteXMLMailHeader(OmbryRTItem*, const char*, char*, DWORD, int) {
  return notBuilt(nullptr, "The memo header of WrapMailFields= (OmbryRTItem::WrapMailFields)");
}

void DeleteXMLStyleRules(xmlproperties_info* record) {
  // No rule set can be loaded yet (LoadXMLStyleSheet), so there is none to
  // delete; the reference is cleared all the same.
  if (record != nullptr) record->style_rules = nullptr;
}

/* ---- renderers of later subsystems, called by the stream walker ---- */

namespace {

STATUS constructNotBuilt(xmlproperties_info* record, const char* what) {
  return notBuilt(record != nullptr ? record->session : nullptr, what);
}

}  // namespace

STATUS ProcessXMLTable(xmlproperties_info* record, WORD, WORD) {
  return constructNotBuilt(record, "Rendering a table (ProcessXMLTable)");
}

STATUS ProcessXMLLayer(xmlproperties_info* record, WORD, WORD) {
  return constructNotBuilt(record, "Rendering a layer (ProcessXMLLayer)");
}

STATUS ProcessXMLLayout(xmlproperties_info* record, WORD) {
  return constructNotBuilt(record, "Rendering a layout region (ProcessXMLLayout)");
}

STATUS ProcessXMLHotspot(xmlproperties_info* record, WORD, WORD) {
  return constructNotBuilt(record, "Rendering a hotspot (ProcessXMLHotspot)");
}

STATUS ProcessXMLGraphic(xmlproperties_info* record, WORD, WORD) {
  return constructNotBuilt(record, "Rendering a graphic (ProcessXMLGraphic)");
}

STATUS ProcessXMLDoclink(xmlproperties_info* record, WORD, WORD, int, char*) {
  return constructNotBuilt(record, "Rendering a doclink (ProcessXMLDoclink)");
}

STATUS ProcessXMLField(xmlproperties_info* record, WORD) {
  return constructNotBuilt(record, "Rendering a field (ProcessXMLField)");
}

STATUS ProcessXMLKeyword(xmlproperties_info* record, char*, int) {
  return constructNotBuilt(record, "Rendering a keyword field (ProcessXMLKeyword)");
}

STATUS ProcessXMLSectionStart(xmlproperties_info* record, WORD, WORD) {
  return constructNotBuilt(record, "Rendering a section bar (CDBAR)");
}

STATUS ProcessXMLSectionEnd(xmlproperties_info* record, WORD, WORD) {
  return constructNotBuilt(record, "Rendering a section end");
}

STATUS ProcessXMLHorizontalRule(xmlproperties_info* record) {
  return constructNotBuilt(record, "Rendering a horizontal rule (CDHORIZONTALRULE)");
}

int FirstTablecellParagraphUseless(xmlproperties_info*, record_storage*) { return 0; }

int XMLCurrentTableIsTabbed(xmlproperties_info*) { return 0; }

STATUS CalculateXMLBorderString(record_storage*, xmlproperties_info* record, int) {
  return constructNotBuilt(record, "The border of a paragraph (CalculateXMLBorderString)");
}

STATUS PreLoadCSSFromXMLStream(xmlproperties_info* record) {
  const LSXLsiSession* session = record != nullptr ? record->session : nullptr;
  AddInLogMessageText("%s: The named styles of RestoreCSSRefs= are not loaded by this build", NOERROR,
                      session != nullptr && session->product_label[0] != '\0' ? session->product_label
                                                                              : QX_PRODUCT_LABEL);
  return NOERROR;
}

STATUS WriteXMLGraphicFile(xmlproperties_info* record, const char*, const char*, WORD) {
  return constructNotBuilt(record, "Writing an image file (GenerateGraphicFileFromData)");
}
