#include "engine/mime/mime_seams.h"
#include "platform/addin.h"
#include "qxplenimar/lsxsessi.h"

STATUS GenerateMIMEImageParts(mimeconvert_info* ctx, const mimework_info* work) {
  if (work->images == 0 && work->shared_images == 0 && work->link_icons == 0 && work->section_icons == 0)
    return NOERROR;
  MimeFail(ctx, ERR_NOT_SUPPORTED);
  return ERR_NOT_SUPPORTED;
}

STATUS GenerateMIMEAttachmentParts(mimeconvert_info* ctx, const mimework_info* work) {
  if (work->attachments == 0 && work->file_hotspots == 0 && work->note_links == 0 && ctx->link_files == 0)
    return NOERROR;
  MimeFail(ctx, ERR_NOT_SUPPORTED);
  return ERR_NOT_SUPPORTED;
}
