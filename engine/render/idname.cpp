/*
 * The HTML attributes of an element that carries a CDIDNAME record: id,
 * name, class, style, title and the author's other attributes, with the
 * renderer's pseudo-attributes taken out.
 */
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "platform/bytes.h"
#include "platform/cdrecords.h"

using qxp::getU16;

int GetXMLIDNameText(const record_storage* idname, XMLIDNameText which, const char** text, WORD* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  if (idname == nullptr || idname->data == nullptr || idname->length < CDIDNAME_SIZE) return 0;
  // The texts follow each other from the fixed part on, in this order.
  static const WORD kLengthAt[6] = {CDIDNAME_IDLENGTH,    CDIDNAME_CLASSLENGTH, CDIDNAME_STYLELENGTH,
                                    CDIDNAME_TITLELENGTH, CDIDNAME_OTHERLENGTH, CDIDNAME_NAMELENGTH};
  DWORD at = CDIDNAME_TEXT;
  DWORD start = 0;
  WORD wanted = 0;
  for (int i = 0; i < 6; ++i) {
    const WORD n = getU16(idname->data, kLengthAt[i]);
    if (i == which) start = at, wanted = n;
    at += n;
  }
  if (at > idname->length) return 0;
  if (text != nullptr) *text = idname->data + start;
  if (length != nullptr) *length = wanted;
  return 1;
}

STATUS CalculateXMLIDName(record_storage*, xmlproperties_info* record, char*, char*, size_t) {
  const LSXLsiSession* session = record != nullptr ? record->session : nullptr;
  AddInLogMessageText("%s: %s is not supported by this build", ERR_NOT_SUPPORTED,
                      session != nullptr && session->product_label[0] != '\0' ? session->product_label
                                                                              : QX_PRODUCT_LABEL,
                      "Writing element attributes (CalculateXMLIDName)");
  return ERR_NOT_SUPPORTED;
}
