/*
 * Two services of the document head: the client-side functions (and the
 * tab style block) that tabbed tables, collapsible sections and caption
 * tables call, and the named paragraph styles loaded as style rules.
 */
#include "engine/render/xmltablecells.h"
#include "engine/render/xmlwalk.h"
#include "platform/addin.h"

void AddScriptingFunctions(xmlproperties_info*, int) {}

STATUS PreLoadCSSFromXMLStream(xmlproperties_info* record) {
  (void)record;
  AddInLogMessageText("%s: The named styles of RestoreCSSRefs= are not loaded by this build", NOERROR,
                      QX_PRODUCT_LABEL);
  return NOERROR;
}
