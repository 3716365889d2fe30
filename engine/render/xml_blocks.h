/*
 * What the document head, the paragraph starts and the lists share: the
 * record neighbours of the walk and the field readers of the records they
 * look at. Internal to the renderer.
 */
#pragma once

#include "engine/render/xmlproperties.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"

namespace xmlblocks {

/* Neighbours in the chain; opaque nodes (records kept as stored) are no
 * records here either. */
inline record_storage* next(record_storage* node) { return NextReadableRecord(node); }
inline record_storage* previous(record_storage* node) { return PreviousReadableRecord(node); }

/* The ordinal of the walk's last record; every record when no end is set. */
inline DWORD lastOrdinal(const xmlproperties_info* r) {
  return r->end_record != nullptr ? r->end_record->record_number : 0xFFFFFFFF;
}

/* Text records, in either signature. */
inline bool isText(WORD signature) { return signature == SIG_CDTEXT || signature == SIG_CDTEXT_FFE4; }
inline bool isText(const record_storage* node) { return node != nullptr && isText(node->signature); }

/* The construct word of a CDBEGIN or CDEND; 0 for a short record. */
inline WORD constructWord(const record_storage* node) {
  if (node == nullptr || node->data == nullptr || node->length < CDBEGIN_SIZE) return 0;
  return qxbytes::getU16(node->data, CDBEGIN_SIGNATURE);
}

/* A u16 or u8 of the record at offset; 0 past its end. */
inline WORD u16(const record_storage* node, DWORD offset) {
  if (node == nullptr || node->data == nullptr || node->length < offset + 2) return 0;
  return qxbytes::getU16(node->data, offset);
}
inline BYTE u8(const record_storage* node, DWORD offset) {
  if (node == nullptr || node->data == nullptr || node->length < offset + 1) return 0;
  return qxbytes::getU8(node->data, offset);
}

/* Paragraph-definition fields. */
inline WORD pabFlags(const record_storage* d) { return u16(d, 62); }
inline WORD pabFlags2(const record_storage* d) { return u16(d, 68); }
inline bool pabIsList(const record_storage* d) { return d != nullptr && (pabFlags(d) & 0x1400) != 0; }
/* The definition carries the offset and percent forms. */
bool pabExtended(const record_storage* d);

/* The construct word of a CDBEGIN or CDEND; 0 for other records. */
WORD constructOf(const record_storage* node);
bool isTextRun(const record_storage* node);
/* A CDPRETABLEBEGIN, a CDTABLEBEGIN (163) or a CDBEGIN of a CDPRETABLEBEGIN. */
bool startsTable(const record_storage* node);

/* The class text of a mapped PAB id: entry 0's when the id has no class;
 * "" when there is none at all. */
const char* classTextOf(xmlproperties_info* record, WORD mappedId);
/* The position of the mapped id in the class table, 0 when absent. */
WORD classIndexOf(xmlproperties_info* record, WORD mappedId);

}  // namespace xmlblocks
