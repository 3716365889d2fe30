/*
 * The name an attached file gets in its note: the last part of its path,
 * or, when the note already holds an attachment of that name, the first
 * free "Att0.ext", "Att1.ext" ... Shared by the chunk's graphic and file
 * attachment methods and the file-attachment action of the record engine.
 */
#pragma once

#include <cstddef>

#include "platform/global.h"

/* Names "Att%d%s" tried before the naming gives up. */
#define QX_ATTACHMENT_NAME_TRIES 1000
/* Longest name kept from a path (bytes). */
#define QX_ATTACHMENT_NAME_MAX 255

/* The last part of a path: after its last '\', else after its last '/';
 * the whole path when it has neither. "" for NULL. */
const char* AttachmentPathLastPart(const char* path);

/* The extension of the path's last part, from its last '.' with the '.';
 * "" when the last part has none (a '.' in a directory does not count). */
const char* AttachmentPathExtension(const char* path);

/* Makes the attachment name for a file: the last part of nameSource (cut to
 * QX_ATTACHMENT_NAME_MAX bytes) into out (room bytes, at least 2). When the
 * note already holds an attachment of that name and keepTaken is 0, the
 * names "Att%d" + the extension of extensionSource are tried with 0, 1, 2
 * ... and the first free one goes into out. work takes the stored name of
 * each look-up (QX_ATTACHMENT_NAME_ROOM bytes at least).
 * 0; or 257 when QX_ATTACHMENT_NAME_TRIES such names are all taken (out is
 * then "": a duplicate name would make the file unreachable); the caller
 * sets its error word to 20017. */
STATUS MakeAttachmentName(NOTEHANDLE note, const char* nameSource, const char* extensionSource, int keepTaken,
                          char* out, size_t room, char* work);
