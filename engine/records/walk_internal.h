/*
 * Helpers that the files of the record walk share among themselves; other
 * folders use record_engine.h.
 */
#pragma once

#include "engine/records/chunkprocess.h"

struct chunkdef_info;

/* Parses the font texts of the Font and NotFont levels of the walk (the
 * chunk's levels and the one-shot levels) into their font specifications. */
void ParseLevelFonts(chunkprocess_info* process, chunkdef_info* oneShot);
/* The operation's font specification for the codes that write or filter by
 * a font; the status of the parse for FontInUse, else 0. */
STATUS PrepareOperationFont(chunkprocess_info* process);
/* An empty text run in the item's last text font, written so that a
 * rebuilt body ends with text. */
STATUS WriteClosingTextRun(chunkprocess_info* process);

/* The hand-over of a target's records to the HTML renderer is not built
 * yet: logs what is missing and returns 1103. */
STATUS RenderHandOverNotBuilt(chunkprocess_info* process, const char* what);

/* The field rendering and row append of code 88 are not built yet: logs
 * what is missing and returns 1103. */
STATUS FieldRenderingNotBuilt(chunkprocess_info* process);
/* Code 76 at one record: the attachment's archive entry name, left in the
 * session's first and second message buffers. */
STATUS AttachmentEntryName(const char* record, WORD signature, DWORD length, chunkprocess_info* process);
