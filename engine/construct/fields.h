/*
 * Form fields in rich text: the records of one field prepared in the
 * chunk's five field buffers (SetupFieldData) and written from them into
 * the output of a chunk operation with a name unique in the note, its
 * VovarScript and JavaScript events and its HTML attributes
 * (GenerateField).
 *
 * The buffers are the chunk's work blocks (_internal_RTCHUNK::work_blocks),
 * QX_SEGMENT_SIZE bytes each, in the order below; the field append makes
 * only the first three. Each holds one host-form record that starts with
 * its signature and length words; a buffer whose length word is 0 or whose
 * signature is not its record's holds none. No record grows past what the
 * write path takes (CD_RECORD_MAX).
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "platform/global.h"

class OmbryRTChunk;
class OmbryRTItem;

#define FIELD_BUFFER_FIELD 0
#define FIELD_BUFFER_EXTFIELD 1
#define FIELD_BUFFER_EXT2FIELD 2
#define FIELD_BUFFER_CONTROL 3
#define FIELD_BUFFER_IDNAME 4
#define FIELD_BUFFER_COUNT 5

/* Longest field name; longer names are cut. */
#define FIELD_NAME_MAX 63
/* Last number tried when a field name is made unique. */
#define FIELD_NAME_TRIES 9999

/* JavaScript event types, 1 (OnClick) to 21 (OnSelect). */
#define FIELD_EVENT_TYPES 21

/* Writes the field held in the chunk's buffers. name (may be NULL: the
 * name in the CDFIELD) is made unique in the note unless mode is "Modify"
 * (no change at all) or "Raw" (the name is kept); a new name goes into the
 * CDFIELD, into "$Fields" and as a placeholder item. fontSwitch non-NULL
 * gives the field the item's text font, and, when not empty, the
 * operation's second text as a font specification on top. enclose writes
 * CDBEGIN/CDEND around the field and an empty text after it. The result
 * is the first failing write's status (0 when every write succeeded; an
 * unknown JavaScript event name is not a failure); 551 without a CDFIELD
 * (nothing written); 257 with chunk error 20017 when an event's code is
 * too long for one record (that event is left out, with a message). */
STATUS GenerateField(const char* name, const char* fontSwitch, int enclose, const char* mode,
                     chunkprocess_info* process);

/* Prepares the field's records in the chunk's buffers: create non-NULL
 * builds them anew, NULL updates those held. typeSwitch is read only at
 * its second DWORD (non-zero: apply the type, size and format settings).
 * 0; the status of a formula that does not compile (at once) or of a font
 * text that does not parse; 257 with the item's and chunk's error word
 * 20017 when a buffer the field needs is missing or a step would pass a
 * record's room. Records changed before a failure stay changed. */
STATUS SetupFieldData(const void* create, OmbryRTItem* item, const char* name, const char* type, const char* kind,
                      const char* defaultFormula, WORD defaultLength, const char* translationFormula,
                      WORD translationLength, const char* validationFormula, WORD validationLength,
                      const char* font, const char* keywords, WORD keywordLength, const char* description,
                      const char* properties, const void* typeSwitch, OmbryRTChunk* chunk);
