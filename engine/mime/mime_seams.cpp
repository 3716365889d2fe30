/*
 * Honest stand-ins for the MIME conversion's parts that are not built yet
 * (see mime_seams.h): a message that needs one fails with 1103 and a log
 * line naming what is missing; a message that does not gets nothing.
 */
#include "engine/mime/mime_seams.h"

#include "engine/mime/mime_properties.h"
#include <strings.h>

#include <cstring>

#include "engine/session/property_strings.h"
#include "platform/addin.h"
#include "qxplenimar/lsxsessi.h"

namespace {

STATUS notBuilt(mimeconvert_info* ctx, LSXLsiSession* session, const char* what) {
  AddInLogMessageText("%s: MIME conversion: %s is not available in this build", ERR_NOT_SUPPORTED,
                      session != nullptr ? session->product_label : "", what);
  if (ctx != nullptr) MimeFail(ctx, ERR_NOT_SUPPORTED);
  return ERR_NOT_SUPPORTED;
}

}  // namespace

int MimeOptionPresent(const char* options, const char* name) {
  char value[QX_PROPERTY_VALUE_MAX + 1];
  if (options == nullptr || !ExtractProperty_s(options, name, value, QX_PROPERTY_VALUE_MAX)) return 0;
  if (value[0] == '\0' || strcmp(value, "0") == 0 || strcasecmp(value, "No") == 0) return 0;
  return 1;
}

STATUS GenerateMIMEEnvelopeParts(mimeconvert_info* ctx) {
  if (ctx->json) return notBuilt(ctx, ctx->session, "the JSON form of a message");
  return NOERROR;
}
