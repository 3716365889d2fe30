/*
 * What the item's backends need of parts of the engine that are not built
 * yet: the chunk's removal. (The MIME part, attachment
 * and image extraction are the MIME input's, engine/mime/mime_input.h.)
 *
 * Each logs what is missing and returns 1103 (or reports nothing done), so a
 * binding or rendering that needs one fails honestly instead of reporting
 * work it did not do. The chunk services are free functions here, not
 * methods, until the chunk model builds them; callers then call the
 * chunk's own method.
 */
#pragma once

#include "engine/mime/mime_input.h"
#include "engine/session/attachments.h"
#include "platform/global.h"
#include "platform/nsfdb.h"
#include "platform/nsfnote.h"

class LSXLsiSession;
class OmbryRTChunk;
class OmbryRTItem;
struct attachmentchain_info;
struct chunkprocess_info;
struct htmlimport_info;
struct mimeimage_info;

/* Chunk services: status 0 on success. */
STATUS ChunkRemove(OmbryRTChunk* chunk);
