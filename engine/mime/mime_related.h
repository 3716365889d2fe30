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
class LSXLsiSession;
class OmbryCollection;
class OmbryRTItem;

/* Fills the engine's temporary directory when it is still empty (notes.ini
 * QuillonexTempDirectory, else $TEMP, $TMP, "/tmp/") and makes it end in
 * "/". */
void MimeEnsureTempDirectory();

/* Removes the scratch files and folders of the directory (the engine's
 * temporary one for NULL; the names of engine/session/scratch_names.h) that
 * a process left behind when it ended before removing them: their names
 * carry the process id, and only those of processes that no longer run are
 * removed, and only this user's. The number removed. */
int MimeRemoveStaleSpillFiles(const char* directory);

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

/* Whether the writer finds the image resource that res (a CDRESOURCE naming
 * an image element) names as name (flattened, as the HTML cites it): a name
 * that gets a part, in the database the writer looks in for the item. The
 * renderer asks before it cites a resource by "cid:", so that the HTML names
 * no part the message lacks. */
bool MimeImageResourceAvailable(LSXLsiSession* session, OmbryRTItem* item, OmbryCollection* collection,
                                const record_storage* res, const std::string& name);
/* The database in which the writer finds that resource, NULLHANDLE when
 * none holds it; *opened says that the caller closes it. */
DBHANDLE MimeImageResourceDatabase(LSXLsiSession* session, OmbryRTItem* item, OmbryCollection* collection,
                                   const record_storage* res, const std::string& name, bool* opened);
/* The image subtype the writer gives a resource name ("gif", "jpeg",
 * "png"); NULL for a name that gets no part. */
const char* MimeImageResourceSubtype(const std::string& name);
