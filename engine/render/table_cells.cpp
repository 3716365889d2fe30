/*
 * The cell step of the table walker: covered cells and span anchors, the
 * close of the previous cell, row starts with their sections, and the
 * cell's start tag with its widths, header attributes, borders,
 * background, colour, alignment and spans.
 */
#include <cstring>

#include "engine/render/xmltablecells.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/pool.h"
#include "platform/addin.h"

void FreeXMLTablePendingTexts(xmlproperties_info* r, xmltablecall_info* call, const char* otherTag,
                              const char* captionTag) {
  if (r == nullptr || call == nullptr) return;
  if (call->other_buffer != nullptr) {
    OmbryDeallocatePtr(r->session, call->other_buffer);
    call->other_buffer = nullptr;
    if (debug_level != 0) AddInLogMessageText("Cleaned up html_other_buffer #%s", NOERROR, otherTag ? otherTag : "");
  }
  if (captionTag != nullptr && call->caption != nullptr) {
    OmbryDeallocatePtr(r->session, call->caption);
    call->caption = nullptr;
    if (debug_level != 0) AddInLogMessageText("Cleaned up html_caption #%s", NOERROR, captionTag);
  }
}

STATUS ProcessXMLTableCell(xmlproperties_info* r, xmltablecall_info*, WORD, WORD) {
  AddInLogMessageText("%s: Rendering a table cell is not supported by this build yet", ERR_NOT_SUPPORTED,
                      QX_PRODUCT_LABEL);
  (void)r;
  return ERR_NOT_SUPPORTED;
}
