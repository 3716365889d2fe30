/*
 * What attachment synchronisation (OmbryRTItem::SynchronizeAttachments)
 * needs of the HTML cleaner and the HTML import: the parse of a MIME body's
 * HTML, its release, and the rewrite of its attachment links. The modules
 * that build them register them here; until every one is registered the
 * synchronisation changes nothing and answers 1103, naming what is missing.
 */
#pragma once

#include "platform/global.h"

struct _lexer;
struct _node;
struct chunkprocess_info;
struct htmlimport_info;

/* Modes of the rewrite. */
#define QX_REWRITE_COLLECT_LINKS 1
#define QX_REWRITE_APPEND_LINK 3
#define QX_REWRITE_RENAME_LINKS 5

struct attachment_sync_services {
  /* Parses HTML held in memory; the lexer and root go into import. */
  STATUS (*LoadAndParseHTMLInline)(const char* html, DWORD length, const char* options, htmlimport_info* import,
                                   chunkprocess_info* process);
  void (*ErrorSummary)(_lexer* lexer);
  void (*FreeNode)(_node* node);
  void (*FreeLexer)(_lexer* lexer);
  /* The rewrite in process->rewrite_mode, on import's tree. */
  STATUS (*AlterParsedHTML)(const char* options, chunkprocess_info* process, htmlimport_info* import);
};

/* Copies the table; NULL forgets it. */
void RegisterAttachmentSyncServices(const attachment_sync_services* services);
