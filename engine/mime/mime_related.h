/*
 * What the related section (images and icons) and the mixed section
 * (attachments and link files) of a MIME message share: the temporary
 * directory rule, part bodies kept in $FILE attachments, the buffer-output
 * rule for large bodies, and the marking of attachments the body shows.
 */
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/mime/mime_context.h"

struct record_storage;

/* Fills the engine's temporary directory when it is still empty (notes.ini
 * QuillonexTempDirectory, else $TEMP, $TMP, "/tmp/") and makes it end in
 * "/". */
void MimeEnsureTempDirectory();

/* Note output: a part body too large for its item goes to a private
 * temporary file (mkstemp, mode 0600) that write fills, is attached to the
 * note as a $FILE named name and is removed whatever happened. 0, or the
 * failing status (recorded). The attachment is listed with the call's
 * spills, so a failed conversion removes it again. */
STATUS MimeSpillToAttachment(mimeconvert_info* ctx, const std::string& name, const std::function<void(FILE*)>& write);

/* Buffer output: a part body. When it would not leave 132 bytes free the
 * pending buffer goes to the callback first; a body larger than the buffer
 * is handed over in pieces. 0, or the failing status (recorded: without a
 * callback a body that does not fit is a failure, never dropped). */
STATUS MimeBufferBody(mimeconvert_info* ctx, const char* text, size_t length);

/* A file hotspot (CDHOTSPOTBEGIN of type 4 or 10) marks the chain entry of
 * its stored name as shown by the body. */
void MimeMarkAttachmentReferenced(mimeconvert_info* ctx, const record_storage* hotspot);
