/*
 * The small record generators that the others and the record engine build
 * on: one text run, begin and end brackets, colour records, table labels
 * and cell data flags, pass-through text, and the envelope of a text run
 * written again around its old or a new text.
 *
 * Conventions of every generator of this folder:
 * - Writer-level generators take the record writer (cdoutput_info) last;
 *   operation-level ones take the chunk operation's working record
 *   (chunkprocess_info) and write through the writer it holds.
 * - Each record is built zeroed in host form and handed to CopyCDUpdated
 *   with its signature and length; the writer copies it, so the buffer may
 *   be reused at once. Odd lengths are padded by the writer.
 * - Bounded records are built in the session's first message buffer,
 *   property values are read into its second; records whose size depends on
 *   the caller's data are built in a pool block given back after the write.
 * - Text in a named font: ParseFontString into the operation's working font
 *   pair, copy the item's CDTEXT template, ApplyFontOverride onto its FONTID
 *   (which also leaves the RGB colour and colour flags in the session's
 *   override colour), then GenerateCDText with that prefix.
 * - The result is the platform's status of the last write; 263 when memory
 *   cannot be had.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "engine/session/record_writer.h"
#include "platform/global.h"

struct record_storage;

/* Most text bytes one CDTEXT carries: the writer's largest record less the
 * 8-byte header and font. Longer texts are written as several runs. */
#define CDTEXT_TEXT_MAX (CD_RECORD_MAX - CDTEXT_TEXT)
/* The font of generated text when no prefix is given. */
#define CDTEXT_DEFAULT_FACE 1
#define CDTEXT_DEFAULT_SIZE 10
/* Longest label of a CDTABLELABEL. */
#define CDTABLELABEL_TEXT_MAX 127

/* Writes text as CDTEXT records in the font of prefix (the first 8 bytes of
 * a host-form CDTEXT; NULL: face 1, plain, colour 0, 10 pt). A text longer
 * than CDTEXT_TEXT_MAX goes into several records of the same font, cut only
 * between characters. An empty text makes one 8-byte CDTEXT that carries
 * only the font. */
STATUS GenerateCDText(const char* text, DWORD length, const BYTE* prefix, cdoutput_info* output);
/* The longest start of the LMBCS text (length bytes) of at most limit bytes
 * that ends between two characters: where a long text run is cut. */
DWORD LMBCSCharacterCut(const char* text, DWORD length, DWORD limit);

/* One CDBEGIN / CDEND naming the construct's begin / end signature. */
STATUS GenerateCDBegin(WORD signature, WORD version, cdoutput_info* output);
STATUS GenerateCDEnd(WORD signature, WORD version, cdoutput_info* output);

/* The 2-byte hotspot end {174, 2}, handed over under signature, then a
 * CDEND naming signature with version 0; the CDEND's status. unused is not
 * read. */
STATUS GenerateLinkEnd(chunkprocess_info* process, WORD signature, DWORD unused);
/* Ends a section as GenerateLinkEnd does. */
STATUS GenerateSectionEnd(chunkprocess_info* process, WORD signature, DWORD unused);

/* An 8-byte colour record (CDCOLOR, CDTABLECELL_COLOR, CDBACKGROUNDCOLOR)
 * of the colour word rgb (0x00BBGGRR); the RGB flag 0x0001 is always added
 * to flags. */
STATUS GenerateCDColorValue(BYTE signature, DWORD rgb, WORD flags, cdoutput_info* output);

/* A 140-byte CDTABLELABEL; a label longer than 127 characters is cut. */
STATUS GenerateTabLabel(WORD flags, const char* label, WORD length, cdoutput_info* output);

/* A 20-byte data-flags record of a table cell (the HTML import passes 87
 * with the header-cell scope). */
STATUS GenerateTableCellData(BYTE signature, DWORD flags1, DWORD flags2, cdoutput_info* output);

/* Writes text (length 0: all of the NUL-terminated text) as pass-through
 * HTML in the item's CDTEXT template font. Outside pass-through HTML it
 * opens it with a CDHTMLBEGIN and closes it with a CDHTMLEND after the text;
 * inside, it writes only the text. */
STATUS GeneratePassthruText(const char* text, DWORD length, chunkprocess_info* process);

/* Writes the current text run's envelope again (process->text_run_start):
 * the records from the run's start to its first CDTEXT, that CDTEXT, and,
 * when a CDBEGIN opened the run, the records after the run's CDTEXT records
 * up to and including the CDEND. With no run held, current is written
 * unchanged. */
STATUS GenerateTextEnvelope(record_storage* current, chunkprocess_info* process);
/* The same around a new text in the font of prefix in place of the run's
 * first CDTEXT; with no run held, only the new text. */
STATUS GenerateTextEnvelopeData(const char* text, DWORD length, const BYTE* prefix, chunkprocess_info* process);
