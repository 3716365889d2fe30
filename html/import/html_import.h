/*
 * What the HTML import offers the rest of the engine: the attribute lookup
 * over a parsed tree, the pass-through marking of a rich-text body before
 * the cleaner parses it, the rewrite of attachment and image links in a
 * parsed MIME body, and the scan of XPages source for the design elements
 * it uses.
 */
#pragma once

#include "platform/global.h"
#include "platform/nsfdb.h"

struct _node;
struct bodycontext_info;
struct htmlimport_info;

/* The value of the node's first attribute of that name (any case); an
 * empty text for an attribute without a value; NULL for no node or no such
 * attribute. */
char* FindAttrValuePtr(_node* node, const char* name);

/* Turns the text between the import's pass-through markers
 * (passthru_start, passthru_end) into bracketed pass-through HTML with its
 * special characters as entities, in the body's text records; a stretch
 * inside a pass-through run ends the run before its record and starts it
 * again after. 0, or 263 when memory runs out (records changed so far
 * stay changed). */
STATUS EncodePassthruHTML(bodycontext_info* body, htmlimport_info* import);

struct chunkprocess_info;
struct _CSSSRuleHeader;

/* Modes of the link rewrite (process->rewrite_mode). */
#define QX_REWRITE_COLLECT_LINKS 1 /* rewrite_chain: receives the attachment links; markers become links */
#define QX_REWRITE_REMOVE_LINKS 2  /* rewrite_name: its links go */
#define QX_REWRITE_APPEND_LINK 3   /* rewrite_attachment: linked at the end of the body */
#define QX_REWRITE_MARK_LINKED 4   /* the item's attachments that the HTML links to are marked */
#define QX_REWRITE_RENAME_LINKS 5  /* rewrite_old_name to rewrite_new_name */
#define QX_REWRITE_CID_TO_FILES 6  /* rewrite_images into files in rewrite_directory; done set */

/* Rewrites the links of the parsed tree of import (lexer and document from
 * the cleaner's inline loader) in the process's rewrite mode. The item of
 * the operation (process->output.item) gives the note, database and item
 * name of attachment addresses. The tree stays the caller's, who prints
 * and frees it; several rewrites may run on one tree. 2 when the cleaner
 * counted errors (the tree is left as it was), 1 when warnings only, else
 * the context's result. PixelMultiplier= is read from options. */
LONG AlterParsedHTML(const char* options, chunkprocess_info* process, htmlimport_info* import);
/* The walk of the rewrite over first, its following siblings and all their
 * descendants. */
void RecurseAlterParsedHTML(chunkprocess_info* process, htmlimport_info* import, _node* first, WORD depth);

class LSXLsiSession;

/* The scan of XPages source (length bytes, 0: up to its NUL) for the
 * design elements it uses. Without a target database each is looked up in
 * the source and the finding posted ("<name> exists"); with one, each found
 * is copied into the target (an existing copy replaced only with
 * Overwrite=Yes, and only once its replacement stands), and the outcome
 * logged. The status in the low 16 bits (0; 257 the parse counted errors,
 * or a target without both replica ids; 259 no source; 263), the option
 * flags in the high 16 (bit 0 Overwrite=Yes, bit 8 a non-empty Exclude=). */
DWORD FindDependenciesInXSPInline(LSXLsiSession* session, DBHANDLE source, DBHANDLE target, const DBID* sourceReplica,
                                  const DBID* targetDbId, const DBID* targetReplica, const char* text, DWORD length,
                                  const char* options);
/* The check-mode scan of an XPages source file; statuses as above. */
STATUS FindDependenciesInXSPFile(LSXLsiSession* session, DBHANDLE source, const char* path, const char* options);
/* The walk of a parsed source and its release (tree, lexer): 2 when the
 * cleaner counted errors (nothing walked), 1 for warnings only, else the
 * context's result. The first argument is not used. */
LONG ProcessParsedXSP(void* unused, htmlimport_info* import);
/* The walk over first, its following siblings and all their descendants. */
void RecurseOnParsedXSP(htmlimport_info* import, _node* first, WORD depth);
