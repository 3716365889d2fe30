/*
 * The HTML cleaner's entry points for the rest of the engine: the document
 * loaders, which read option words and parse HTML or XPages source into a
 * tree held by an HTML import context; the queries the loaders and the
 * importer run over such a tree; the cleaner's lifetime; and the one
 * process lock that every load, print run and configuration read holds.
 *
 * The cleaner's switches and dictionaries are process-wide, and the
 * platform calls the hooks on several threads: whoever needs a load, an
 * import and a print of the same tree as one unit holds the lock
 * (MarkweaveHold) around the whole.
 */
#pragma once

#include "platform/global.h"

struct _lexer;
struct _node;
struct _outstream;
struct bodycontext_info;
struct chunkprocess_info;
struct htmlimport_info;

/* Every numeric switch of the cleaner, as one load left them: a load keeps
 * its own with its lexer, so that its tree prints later as it was parsed. */
constexpr int QX_CLEANER_SWITCH_COUNT = 47;
struct markweave_switches {
  int values[QX_CLEANER_SWITCH_COUNT];
};

/* Loads an HTML file into import (lexer, root). 0 parsed (also with errors,
 * which the counters tell); 257 the tree lost its integrity; 259 no file;
 * 263 out of memory; 14409 tables nested deeper than 8. */
STATUS LoadAndParseHTML(const char* path, const char* options, htmlimport_info* import);
/* HTML held in memory (length 0: up to the NUL). The chunk operation's
 * rich-text item (process may be NULL) receives the remote-image marks. */
STATUS LoadAndParseHTMLInline(const char* text, DWORD length, const char* options, htmlimport_info* import,
                              chunkprocess_info* process);
/* The HTML held in the text records of a rich-text body. */
STATUS LoadAndParseHTMLFromBodyContext(bodycontext_info* body, int argument, const char* options,
                                       htmlimport_info* import);
/* XPages source, parsed as XML: 0, 259 without a source, 263. */
STATUS LoadAndParseXSP(const char* path, const char* options, htmlimport_info* import);
STATUS LoadAndParseXSPInline(const char* text, DWORD length, const char* options, htmlimport_info* import);

/* Releasing a parse: the diagnostics summary, the tree (a node with its
 * following siblings and descendants), the lexer with its text. */
void ErrorSummary(_lexer* lexer);
void FreeNode(_node* node);
void FreeLexer(_lexer* lexer);

/* Non-zero: builds the dictionaries and the option table once for the
 * process (they are never freed while it runs, since living trees point
 * into them). 0: resets the counters and the per-load switches. */
void InitMarkweave(int build);
/* Ends a cleaner run: releases the texts the configuration set; the
 * dictionaries stay. */
void DeInitMarkweave();

/* Queries over a parsed tree. */
/* 1 when content lies inside more than limit (0: 8) nested tables. */
int IncludesDeepNestedTable(_node* node, int limit, int depth);
/* 1 when the node, a following sibling or a descendant is an img whose src
 * begins "http:" or "https:" (any case). */
int IncludesRemoteImages(_node* node);
/* The charset named by a meta http-equiv Content-Type among the head's
 * children, into out (at least 33 bytes): 1, or 0 with out empty. */
int FindCharsetFromMeta(_node* root, char* out);

/* The process lock of the cleaner (recursive). */
void MarkweaveLock();
void MarkweaveUnlock();
class MarkweaveHold {
 public:
  MarkweaveHold() { MarkweaveLock(); }
  ~MarkweaveHold() { MarkweaveUnlock(); }
  MarkweaveHold(const MarkweaveHold&) = delete;
  MarkweaveHold& operator=(const MarkweaveHold&) = delete;
};

/* A print run of a loaded tree: holds the lock and, for the outermost run,
 * puts the switches of the load that made the tree (kept with its lexer) in
 * place until it ends, so a tree prints as it was parsed whatever was
 * loaded since. */
class MarkweavePrintRun {
 public:
  explicit MarkweavePrintRun(_lexer* lexer);
  ~MarkweavePrintRun();
  MarkweavePrintRun(const MarkweavePrintRun&) = delete;
  MarkweavePrintRun& operator=(const MarkweavePrintRun&) = delete;

 private:
  bool restore_ = false;
  markweave_switches saved_;
};
