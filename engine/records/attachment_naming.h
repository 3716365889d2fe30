/*
 * The name under which a file is attached to a note, shared by the file
 * attachment at a target's edge (code 2812) and the chunk's graphic append
 * from a file that attaches its picture.
 *
 * The name is the last path part (after the last '\', else the last '/')
 * of the given name when there is one, else of the path, at most
 * QX_ATTACHMENT_NAME_MAX bytes; the display name is that same part. When
 * the note already holds an attachment of that name and the caller does
 * not keep it, the names "Att0" + extension, "Att1" + extension ... are
 * tried, up to QX_ATTACHMENT_NAME_TRIES of them. The extension is the
 * path's last part from its last '.', never a directory's ("x.d/report"
 * has none).
 */
#pragma once

#include <cstddef>

#include "platform/global.h"
#include "platform/nsfdb.h"

#define QX_ATTACHMENT_NAME_MAX 255
#define QX_ATTACHMENT_NAME_TRIES 1000

/* name and display receive NUL-terminated texts of at most
 * QX_ATTACHMENT_NAME_MAX bytes (each needs QX_ATTACHMENT_NAME_MAX + 1
 * bytes; display may be NULL). keepExisting non-zero: a taken name is used
 * as it is (the file is attached already). 0; 1028 without a path or a
 * name part; 257 when every name tried is taken (nothing should be
 * attached; the caller's error is 20017). */
STATUS ChooseAttachmentName(NOTEHANDLE note, const char* path, const char* given, int keepExisting, char* name,
                            char* display);

/* The extension of the path's last part, from its last '.' (or ""). */
const char* AttachmentExtension(const char* path);
