/*
 * Text runs in the record walk: the processor that takes one whole run (a
 * CDTEXT with its optional text-effect record, colour envelope and language
 * tag) and changes its font, splits it around the matches of a search text
 * to highlight or replace them, tells whether a font is in use, describes
 * its font, or removes its language tag; the same find-and-replace over a
 * plain text; and the record step of the codes that work on text runs.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "platform/global.h"

/* Takes the run that begins at the walk's current record (the first three
 * arguments are not used) and does the operation's work on it; in a
 * modifying walk the run's records are written (changed or not) and the
 * records after the current one up to the run's last are dropped through
 * the skip-through number. 0 without a current record; 257 when the run
 * holds no CDTEXT, or records that no text run holds (nothing is done: the
 * caller writes the current record as it is); else the first failed
 * write's status, or 0. */
STATUS ProcessTextStream(char* record, WORD signature, DWORD length, chunkprocess_info* process);

/* Replaces every match of the operation's search text (text 2, number 2
 * bytes or its own length) in the text with the replacement (text 1): the
 * result is left zero-terminated at the start of the session's second
 * message buffer and its length returned. -1 when the result would not fit
 * that buffer: the buffer is then left as it was. */
int ReplaceTextInBuffer(const char* text, WORD length, chunkprocess_info* process);

/* The record step of the codes that work on text runs (2363, 2368, 2372,
 * 2373, 2392, 2399, 2824): a record that begins a run goes to
 * ProcessTextStream (toCopy becomes 0); the font change also reaches the
 * fonts of section bars and buttons. The step's status. */
STATUS TextRunAction(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy);

/* Before the walk of those codes: 1103, with a log line naming what is
 * missing, for setting a language tag; else 0. */
STATUS CheckTextRunOperation(chunkprocess_info* process);
