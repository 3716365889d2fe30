/*
 * The HTML import's own record emitters: text, begin and end records put
 * straight into the import's chain at its insertion point (the records the
 * generators write through CopyCDUpdated reach the chain by the writer's
 * redirect, engine/session/import_output.h).
 *
 * Chain rules: with insert_after set, a record goes directly after it and
 * becomes the new insert_after (consecutive records keep their order
 * there); without it, the record is appended at the chain's end. Either
 * way it becomes latest_record and last_record stays the chain's real end.
 */
#pragma once

#include "platform/global.h"

struct htmlimport_info;
struct record_storage;
struct _node;

/* Size of a CDTEXT header and FONTID (the prefix a text record copies). */
#define HTMLIMPORT_TEXT_PREFIX 8

/* A new unlinked node of the import's chain memory (it lives no longer
 * than the import's chain) holding a text record: signature 0xFFE4 when
 * rightToLeft, else 0xFF85; length text + 8; the FONTID from the prefix's
 * bytes 4-7, or face 1, plain, colour 0, base_point_size without one. NULL
 * (with an "Out of memory" log line) when memory runs out or the text is
 * longer than a record holds. */
record_storage* GenerateCDTextToNewRecord(htmlimport_info* import, const char* text, LONG length,
                                          const BYTE* prefix, int rightToLeft);
/* A text record with the context's right_to_left into the chain: 0, or 263
 * when memory runs out (the text is lost). Adds length + 20 to
 * run_length. */
STATUS GenerateCDTextToRec(const char* text, LONG length, const BYTE* prefix, int unused, htmlimport_info* import);
/* A 6-byte CDBEGIN / CDEND of the enclosed construct into the chain; the
 * status of CopyCDUpdatedToRec. */
STATUS GenerateCDBeginToRec(WORD signature, WORD version, htmlimport_info* import);
STATUS GenerateCDEndToRec(WORD signature, WORD version, htmlimport_info* import);

/* Gives each text node with text, among first, its following siblings and
 * their descendants, its own text record (kept on the node, not put into
 * the chain). Returns NULL. */
_node* RecurseOnHTMLCreatingInitialRecords(void* unused, htmlimport_info* import, _node* first, WORD depth);
