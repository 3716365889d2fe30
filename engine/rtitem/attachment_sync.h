/*
 * What attachment synchronisation (OmbryRTItem::SynchronizeAttachments)
 * needs of the HTML import: the rewrite of the attachment links of a MIME
 * body's parsed HTML. The import registers it here when it is built; until
 * then the synchronisation changes nothing and answers 1103, naming what is
 * missing. The parse and its release are the HTML cleaner's, called
 * directly.
 */
#pragma once

#include "platform/global.h"

struct chunkprocess_info;
struct htmlimport_info;

/* Modes of the rewrite. */
#define QX_REWRITE_COLLECT_LINKS 1
#define QX_REWRITE_APPEND_LINK 3
#define QX_REWRITE_RENAME_LINKS 5

struct attachment_sync_services {
  /* The rewrite in process->rewrite_mode, on import's tree. */
  STATUS (*AlterParsedHTML)(const char* options, chunkprocess_info* process, htmlimport_info* import);
};

/* Copies the table; NULL forgets it. */
void RegisterAttachmentSyncServices(const attachment_sync_services* services);
