/*
 * Processors over the records of one image: the check and repair of a
 * damaged image sequence (graphic_stream.cpp), an image's size from its
 * records or its file bytes (image_dimensions.cpp), and the move of an
 * image's records into a "$FILE" object of the note and back (CD storage,
 * cd_storage.cpp).
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "engine/session/record_chain.h"
#include "platform/global.h"

/* At the working record's current record, a CDGRAPHIC: checks (operation
 * 2823) or repairs (2822) the image it begins, and the images a repair
 * splits off it. Number 1 of the operation is the level of reporting. The
 * session's first target position counter counts defects, the second the
 * images that cannot be repaired; the skip-through number covers the
 * records written. 0 (also with no current record); 257 for an image that
 * cannot be repaired (its records are then not written); 263 when a record
 * cannot be made. The first three arguments are not read. */
STATUS ProcessGraphicStream(char* record, WORD signature, DWORD length, chunkprocess_info* process);

/* Width and height of the image whose records start at first (a value
 * coming in as 0 becomes 100; found values replace them). 0, or 1028 for a
 * missing out pointer. */
STATUS GetDimensionsFromRecords(record_storage* first, WORD* width, WORD* height);
/* The same from an image file's bytes; length is their count (a GIF's size
 * words are read only when it holds them). */
STATUS GetDimensionsFromGraphicBuffer(const char* bytes, DWORD length, WORD* width, WORD* height);

/* ---- CD storage objects ---- */

/* The reader of one stored object, zeroed at the start of an extraction
 * (header_pending set). Bytes a piece ends with that do not make a whole
 * header, table or record are carried into the next piece. */
#define QX_CDSTORAGE_SEGMENTS_MAX 1000
struct cdstorage_reader {
  BYTE* carry;              /* new[]; carried bytes */
  DWORD carry_count;
  DWORD carry_capacity;
  DWORD carried_remaining;  /* the segment remaining count saved with them */
  int separator_pending;
  int header_pending;
  int finished;             /* the last segment was read */
  WORD segment_count;
  DWORD segment_remaining;
  WORD segment_index;
  WORD* segment_lengths;    /* new[] */
  record_storage* cursor;   /* chain mode: records are linked after it */
  record_storage* first;    /* chain mode: the first record made */
  cdoutput_info* output;    /* otherwise the records go to this writer */
  LSXLsiSession* session;
};

/* Moves the records from first through last (following the chain) into a
 * new "$FILE" object of the item's note named "Graphic" or "Graphic0" ..
 * "Graphic999" (the first free), and writes the storage-linked form to the
 * operation's writer. 263 for a missing argument; 257 with error 20017 when
 * every name is taken; otherwise 0 or the platform's error. */
STATUS ConvertCDRecordsToCDStorage(chunkprocess_info* process, record_storage* first, record_storage* last);
/* Reads the note's attachment of the name (ignoring case) back into records
 * written to the operation's writer and detaches it. 0; 1028 when the note
 * holds no such attachment; 257 for a malformed object (the attachment
 * stays); the platform's error otherwise. link and flag are not read by
 * the writer mode. */
STATUS ConvertCDStorageToCDRecords(chunkprocess_info* process, const char* name, record_storage* link, int flag);
/* The extraction callback: one piece of the object's bytes. 0 to go on, 257
 * for a malformed object, 263 for memory. */
STATUS ConvertCDStorageToCDRecords_Fragment(const BYTE* data, DWORD length, cdstorage_reader* reader);
/* Hands the stored record at *data on and advances past it (rounded up to
 * even). 257 when it does not fit the *remaining bytes (*remaining then
 * holds what it needs, more than before), when its header does not read or
 * when it overruns its segment (*remaining unchanged). */
STATUS GetRecordFromCDData(cdstorage_reader* reader, const BYTE** data, DWORD* remaining);
/* Copies a record into a new node linked after the reader's cursor, which
 * then points to it. 0, or 263 (logged). */
STATUS CopyCDUpdatedToRec2(const char* record, WORD signature, DWORD length, cdstorage_reader* reader);
/* Frees the reader's blocks (not the chain it made). */
void ReleaseCDStorageReader(cdstorage_reader* reader);
