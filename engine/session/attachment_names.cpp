/*
 * Attachment names made free in a note (attachment_names.h).
 */
#include "engine/session/attachment_names.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/session/attachments.h"
#include "engine/session/qxtext.h"

// The names are LMBCS: a separator or a dot is found only where a
// character starts (a trail byte may be '\\', '/' or '.').

const char* AttachmentPathLastPart(const char* path) {
  if (path == nullptr) return "";
  const std::string_view text(path);
  size_t cut = qxtext::FindLastAscii(text, '\\');
  if (cut == std::string_view::npos) cut = qxtext::FindLastAscii(text, '/');
  return cut != std::string_view::npos ? path + cut + 1 : path;
}

const char* AttachmentPathExtension(const char* path) {
  const char* last = AttachmentPathLastPart(path);
  const size_t dot = qxtext::FindLastAscii(last, '.');
  return dot != std::string_view::npos ? last + dot : "";
}

namespace {

/* The note holds an attachment of the name. */
bool taken(NOTEHANDLE note, const char* name, char* work) {
  return name[0] != '\0' && ExternalFileNameFromInternal(note, name, 0, work, QX_ATTACHMENT_NAME_ROOM) == NOERROR;
}

}  // namespace

STATUS MakeAttachmentName(NOTEHANDLE note, const char* nameSource, const char* extensionSource, int keepTaken,
                          char* out, size_t room, char* work) {
  if (out == nullptr || room < 2 || work == nullptr) return ERR_BAD_ARGUMENT;
  out[0] = '\0';
  const char* last = AttachmentPathLastPart(nameSource);
  size_t n = strlen(last);
  if (n > QX_ATTACHMENT_NAME_MAX) n = QX_ATTACHMENT_NAME_MAX;
  if (n > room - 1) n = room - 1;
  n = qxtext::CutBytes(std::string_view(last, strlen(last)), n);  // a whole last character
  memcpy(out, last, n);
  out[n] = '\0';
  if (keepTaken || !taken(note, out, work)) return NOERROR;
  const char* extension = AttachmentPathExtension(extensionSource);
  char candidate[QX_ATTACHMENT_NAME_MAX + 1];
  for (int i = 0; i < QX_ATTACHMENT_NAME_TRIES; ++i) {
    snprintf(candidate, sizeof candidate, "Att%d%s", i, extension);
    if (!taken(note, candidate, work)) {
      snprintf(out, room, "%s", candidate);
      return NOERROR;
    }
  }
  out[0] = '\0';
  return ERR_GENERAL;
}
