/*
 * The HTML import's entry points: HTML from a file, from text in memory
 * (in one go, or split into a parse phase and a process phase) and from the
 * text records of a rich-text body, each into the records of a chunk
 * operation; and ProcessParsedHTML, which walks a parsed tree into the
 * import's chain and writes the chain to the operation's output.
 *
 * Each entry point holds the cleaner's process lock from its load to the
 * end of ProcessParsedHTML, so one import runs at a time per process. No
 * record reaches the operation's output before the walk is complete, and
 * none when the import fails before the walk.
 */
#pragma once

#include "platform/global.h"

struct bodycontext_info;
struct chunkprocess_info;
struct htmlimport_info;
struct _node;

/* Session caches of a two-phase inline import: the context from the parse
 * phase to the process phase, and the operation record of the parse. */
#define HTMLIMPORT_CONTEXT_CACHE "CONTEXT8"
#define HTMLIMPORT_PROCESS_CACHE "CONTEXT3"

/* Phases of the inline import. */
#define HTMLIMPORT_PHASE_ALL 0     /* parse and process */
#define HTMLIMPORT_PHASE_PARSE 1   /* parse into the caller's context only */
#define HTMLIMPORT_PHASE_PROCESS 2 /* process a context a phase-1 call filled */

/* HTML text (length 0: up to its NUL). With a NULL import the call makes
 * and deletes its own context; a phase-1 or phase-2 call needs the
 * caller's (which the caller then owns and deletes). 0 success (warnings
 * only included); 257 the cleaner counted errors or the tree lost its
 * integrity; 259 no text; 263 no memory; 14409 (ERR_RENDER_REFUSED) tables
 * nested deeper than 8;
 * else the walk's status. 259 in phase 0 sets the chunk's error 20029. */
STATUS GenerateCDRecordsFromHTMLInline(const char* html, DWORD length, const char* options,
                                       chunkprocess_info* process, htmlimport_info* import, int phase);
/* An HTML file; statuses as above (259: the file cannot be opened). */
STATUS GenerateCDRecordsFromHTMLFile(const char* path, const char* options, chunkprocess_info* process);
/* The HTML held in the text records of a body context (the second one the
 * item's former body, for images); statuses as above. */
STATUS GenerateCDRecordsFromHTMLBodyContext(bodycontext_info* body, bodycontext_info* body2, const char* options,
                                            chunkprocess_info* process);

/* Walks the parsed tree of the context (lexer and document filled by a
 * loader) into the chain, then writes the chain through the operation's
 * record writer and frees the tree and the lexer. 2 when the lexer counted
 * errors (nothing walked or written); else the walk's status when it is
 * not 0 (263 a record lost, the writer's failure at the flush); else 1
 * when the lexer counted warnings; else 0.
 * The options text ("indent" from the entry points) serves as the options
 * when the context has none. */
LONG ProcessParsedHTML(const char* optionText, chunkprocess_info* process, htmlimport_info* import);

/* What the entry points share. Sources of an import. */
#define HTMLIMPORT_SOURCE_FILE 1
#define HTMLIMPORT_SOURCE_INLINE 3
#define HTMLIMPORT_SOURCE_BODY 4
/* Sets up a context whose session is set for an import of that source:
 * the default and heading fonts, the size table, the resource prefix and
 * database, the options the source reads, the writer's redirect into the
 * chain, a UseStyleSheet= style sheet. 0, or 263 without memory. */
STATUS SetUpHTMLImport(chunkprocess_info* process, htmlimport_info* import, const char* options, int source);
/* Ends an import at any point: the redirect ended, the resource database
 * closed, the pool copies, rule sets, parse and unwritten chain released
 * (the context itself stays the caller's). */
void EndHTMLImport(chunkprocess_info* process, htmlimport_info* import);
/* The base path of a file import: the path up to its last "\" (else its
 * last "/"), separator included; left as it is for a bare file name. */
void HTMLImportFileBasePath(htmlimport_info* import, const char* path);

/* Releases what a phase-1 parse left in a context that will not be
 * processed (the tree, the lexer, the pool copies); nothing for NULL. */
void ReleaseHTMLImport(htmlimport_info* import);

/* The head walk: style elements into the rule set, the title into
 * TitleField=, meta elements into items with StoreMetaData=Yes. Walks
 * `first` and its following siblings (depth 1 for the head). The status of
 * the last style sheet goes to import->result. */
void RecurseOnParsedHTMLHead(chunkprocess_info* process, htmlimport_info* import, _node* first, WORD depth);
