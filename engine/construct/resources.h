/*
 * Pictures the rich text names instead of holding: a reference to a named
 * image resource (a shared image of the database), as a paragraph's picture
 * or a table cell's background, and a storage link (a URL or an attached
 * file) with its bitmap header.
 *
 * Records are sized by their data; one longer than the write path takes is
 * refused before the first record (257, chunk error word 20017). Writing
 * goes on after a failed record so that the graphic group closes, and the
 * first failing status is returned.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "platform/global.h"

/* The only resource class that writes anything: a shared image. */
#define RESOURCE_CLASS_SHARED_IMAGE 19
/* Storage-link kinds. */
#define STORAGE_LINK_KIND_FILE 2
#define STORAGE_LINK_KIND_URL 3

/* A reference to the image resource name (cut for the records at its last
 * '?', else its last '!'; the caller's text is never changed). background
 * non-zero: a table cell's background. The texts may be NULL. */
STATUS GenerateResource(WORD type, WORD resourceClass, const char* name, const char* properties, int background,
                        chunkprocess_info* process, WORD width, WORD height, const char* altText, const char* alignment,
                        const char* horizontalSpace, const char* verticalSpace, const char* borderThickness);

/* A graphic whose picture is a storage link to reference (kind 2: an
 * attached file; else a URL). properties may be NULL. */
STATUS GenerateStorageLink(WORD kind, const char* reference, const char* properties, chunkprocess_info* process);
