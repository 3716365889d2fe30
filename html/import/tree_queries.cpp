/*
 * Attribute lookup over the cleaner's parsed tree, and the pass-through
 * marking that the body loader asks for, which waits for the rest of the
 * import.
 */
#include "html/import/html_import.h"

#include "engine/session/import_output.h"
#include "html/cleaner/markweave.h"
#include "platform/addin.h"
#include "qxplenimar/lsxsessi.h"

char* FindAttrValuePtr(_node* node, const char* name) {
  if (node == nullptr || name == nullptr) return nullptr;
  static char empty[1] = {'\0'};
  for (_attval* a = node->attributes; a != nullptr; a = a->next) {
    if (a->name == nullptr || wstrcasecmp(a->name, name) != 0) continue;
    return a->value != nullptr ? a->value : empty;
  }
  return nullptr;
}

STATUS EncodePassthruHTML(bodycontext_info*, htmlimport_info* import) {
  const LSXLsiSession* session = import != nullptr ? import->session : nullptr;
  const char* label = session != nullptr && session->product_label[0] != '\0' ? session->product_label : QX_PRODUCT_LABEL;
  AddInLogMessageText("%s: Marking pass-through HTML in a rich-text body needs EncodePassthruHTML of the HTML import, "
                      "not supported by this build",
                      ERR_NOT_SUPPORTED, label);
  return ERR_NOT_SUPPORTED;
}
