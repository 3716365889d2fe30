/*
 * What the append of another source's records (chunk_append.cpp) shares
 * with its per-record step (append_records.cpp), the table-row rules
 * (row_append.cpp) and the field values (field_values.cpp). Internal to
 * the record engine.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "platform/global.h"

class OmbryRTChunk;

/* Frees the paragraph-id pairs of the append. */
void ClearPABIDMap(chunkprocess_info* process);
/* Frees the chunk's field work blocks that are held. */
void FreeFieldWorkBlocks(OmbryRTChunk* chunk);
/* "TARVO: Memory allocation error", error 20021; the status back. */
STATUS AppendMemoryFailure(chunkprocess_info* process, STATUS status);

/* 1 for the sources whose records come from another note or design
 * element (and a row copied as it is). */
int IsForeignAppend(const chunkprocess_info* process);
/* The target face a merged font table gives the face; the face itself
 * when none applies (faces 0 to 4 never change). */
BYTE TranslatedFace(const chunkprocess_info* process, BYTE face);

/* A new table row built from the column settings: which records of the
 * row are written and how (action 2355 with number 3 zero). */
STATUS AppendRowRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* A cell of the row that cannot be appended (merged or spanning): 257
 * with error 20017; else 0. */
STATUS CheckRowCell(const char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* A paragraph reference inside a cell of the table's first row takes the
 * column's recorded definition; 1 when it was handled (status in *st). */
int WriteFirstRowReference(const char* record, WORD signature, DWORD length, chunkprocess_info* process,
                           STATUS* st);

/* The rendered-note source (2829): at a field group, its value as text
 * ahead of the group; 1 when the step moved over the group. */
int RenderedNoteField(chunkprocess_info* process, STATUS* st);
