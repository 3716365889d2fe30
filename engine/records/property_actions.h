/*
 * The record step's property actions: reading a target's settable
 * properties, cell borders, HTML values and content facts
 * (property_reads.cpp); writing target properties and HTML values
 * (property_writes.cpp); hotspot, section, anchor, button and frame
 * properties (hotspot_properties.cpp); link and attachment properties
 * (link_properties.cpp).
 *
 * Each takes the record step's arguments and its working values: the
 * record to write (initially the record), the length to copy and the
 * owned pool block that the step frees after the write. A non-zero status
 * ends the walk at once (546 as a success); the action has then freed any
 * block it took.
 *
 * Every text is read from a record within the record's own length: a text
 * whose length word reaches past the record counts as empty. A record
 * rebuilt larger than its buffer or its 16-bit length word is refused
 * (257, chunk error 20017) and nothing is written.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "engine/records/record_edits.h"
#include "platform/global.h"

struct ombry_allocation;

/* Codes 2437, 2422, 5 to 8, 16 to 23, 43, 44, 12, 15, 55, 65, 66 and 70:
 * the write or the hotspot or link action of the code. On a non-zero
 * status the block the action took is freed. */
STATUS PropertyRecordAction(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                            record_step_info* step);
/* Codes 2436, 2414, 2407, 2421, 2644 and 2647. */
STATUS TargetPropertyRead(const char* record, WORD signature, DWORD length, chunkprocess_info* process);
/* Codes 2437 and 2422. */
STATUS TargetPropertyWrite(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                           record_step_info* step);
/* Codes 5 to 8, 16 to 23, 43 and 44. */
STATUS HotspotPropertyAction(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                             record_step_info* step);
/* Codes 12, 15, 55, 65, 66 and 70. */
STATUS LinkPropertyAction(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                          record_step_info* step);

/* ---- Shared by the four (property_actions.cpp) ---- */

/* The six texts of an ID-name record, in record order. */
#define QX_IDNAME_TEXTS 6
/* The slot of the text an attribute number names: 1 name, 2 id, 3 class,
 * 4 style, 5 title; 0 and anything else the other attributes. */
int IdNameSlot(LONG attribute);
/* The texts of an ID-name record (length bytes): 1 with each text's offset
 * and length, 0 when the record is shorter than its fixed part or its
 * lengths pass its end. */
int IdNameTexts(const char* record, DWORD length, DWORD offsets[QX_IDNAME_TEXTS], DWORD lengths[QX_IDNAME_TEXTS]);
/* A text of length bytes at offset inside a record of recordLength bytes:
 * its length, or 0 when it reaches past the record. */
DWORD TextWithin(DWORD offset, DWORD length, DWORD recordLength);
/* The n bytes at text (NULL: none) into a 4096-byte session buffer, cut
 * at 4095 and terminated. */
void CopyToMessage(char* buffer, const char* text, DWORD n);
/* The innermost construct that the walk has open, or 0. */
WORD InnermostConstruct(const chunkprocess_info* process);
/* Refuses a record that does not fit: 257, chunk error 20017. */
STATUS RefuseRecord(chunkprocess_info* process);
/* A zero-filled pool block of length bytes rounded up to even for a
 * rebuilt record, owned by the step; NULL (logged) when none can be had. */
BYTE* OwnedRecordBlock(chunkprocess_info* process, record_step_info* step, DWORD length, int line);
/* Marks the item modified. */
void MarkItemModified(chunkprocess_info* process);
