/*
 * The record step's work on paragraphs, tables and fields: paragraph and
 * table properties (paragraph_properties.cpp), table and cell edits
 * (table_edits.cpp), the keys of a row sort (sort_keys.cpp), fields
 * rendered as their values and rows appended at a table's end
 * (field_rendering.cpp), and the switches of rich-text field editors
 * (field_editor.cpp).
 *
 * Each action gets the record the walk is at and the step's working values:
 * the record to write (the record itself, or a replacement the action
 * built), the length to copy (0: nothing is written for the record) and an
 * owned pool block that the step frees after the write, or when the
 * action fails. A non-zero status ends the walk.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "engine/records/record_edits.h"
#include "platform/global.h"

struct ombry_allocation;

/* Every code below: the action of its module. */
STATUS TableAndFieldAction(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                           record_step_info* work);

/* Codes 14, 24-27, 33-36, 38, 41, 42, 48 and 69. */
STATUS ParagraphPropertyAction(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                               record_step_info* work);
/* Codes 2393, 2394, 2405, 2406 and 2413. */
STATUS TableEditAction(char* record, WORD signature, DWORD length, chunkprocess_info* process, record_step_info* work);
/* Codes 2 and 11: the key of the latest sort row. */
STATUS SortKeyAction(char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* Codes 88 and 2355. */
STATUS FieldRenderAction(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                         record_step_info* work);
/* Codes 71 and 72. */
STATUS FieldEditorAction(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                         record_step_info* work);

/* Code 2394 before the walk: a colour text in text 1 becomes the session's
 * cell colour. 0, or 1028 for a text that names no colour. */
STATUS PrepareCellColor(chunkprocess_info* process);

/* The separator a field's list display bits (CDFIELD_LISTDELIM) join the
 * values of a list with: " ", ",", ";", or "" for NULs. */
const char* FieldListSeparator(WORD listDelim);

/* A keyword field (flags 0x0200, 0x4000 or 0x8000 with its extended field)
 * written as a static keyword control with each choice that equals one of
 * the values in the session's scratch text ticked. The scratch text is emptied
 * when the control shows the value; otherwise the caller writes it as
 * text. 0, 263 without a pool block, or the writer's status. */
STATUS WriteKeywordControl(chunkprocess_info* process, const record_storage* field, const record_storage* extField);

