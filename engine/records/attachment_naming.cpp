/*
 * Naming an attachment so that it does not replace one the note holds
 * (attachment_naming.h).
 */
#include "engine/records/attachment_naming.h"

#include <cstdio>
#include <cstring>

#include "engine/session/attachments.h"

namespace {

/* The part of a path after its last '\', else its last '/'. */
const char* lastPart(const char* path) {
  const char* back = strrchr(path, '\\');
  if (back != nullptr) return back + 1;
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void copyName(char* out, const char* text) {
  const size_t n = strnlen(text, QX_ATTACHMENT_NAME_MAX);
  memcpy(out, text, n);
  out[n] = '\0';
}

bool taken(NOTEHANDLE note, const char* name) {
  char stored[QX_ATTACHMENT_NAME_ROOM];
  return ExternalFileNameFromInternal(note, name, 0, stored, sizeof stored) == NOERROR;
}

}  // namespace

const char* AttachmentExtension(const char* path) {
  if (path == nullptr) return "";
  const char* part = lastPart(path);
  const char* dot = strrchr(part, '.');
  return dot != nullptr ? dot : "";
}

STATUS ChooseAttachmentName(NOTEHANDLE note, const char* path, const char* given, int keepExisting, char* name,
                            char* display) {
  if (name == nullptr || path == nullptr) return ERR_NOT_FOUND;
  const char* source = given != nullptr && given[0] != '\0' ? given : path;
  const char* part = lastPart(source);
  if (part[0] == '\0') return ERR_NOT_FOUND;
  copyName(name, part);
  if (display != nullptr) copyName(display, part);
  if (keepExisting || !taken(note, name)) return NOERROR;
  const char* extension = AttachmentExtension(path);
  for (int i = 0; i < QX_ATTACHMENT_NAME_TRIES; ++i) {
    char candidate[QX_ATTACHMENT_NAME_MAX + 1];
    snprintf(candidate, sizeof candidate, "Att%d%s", i, extension);
    if (!taken(note, candidate)) {
      copyName(name, candidate);
      return NOERROR;
    }
  }
  // Every name tried is taken: attaching under the last one would replace
  // an attachment the note holds.
  name[0] = '\0';
  return ERR_GENERAL;
}
