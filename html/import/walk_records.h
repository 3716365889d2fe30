/*
 * Paragraph machinery and record helpers of the HTML import's body walk,
 * shared by its element steps (blocks, lists, tables, pre blocks,
 * sections). Internal to the HTML import.
 *
 * The "work area" is the operation's paragraph keyword area that
 * OmbryRTItem::ParseParagraphString fills and UpdateParagraph applies; the
 * "current definition" is the operation's retrieved definition, and the
 * current paragraph id the id of its reference template.
 */
#pragma once

#include <cstddef>

#include "platform/global.h"

class LSXLsiSession;
struct _node;
struct _tagdef;
struct chunkprocess_info;
struct htmlimport_info;
struct record_storage;

namespace htmlwalk {

/* Paragraph-definition flags a new block clears (the page break 0x0001 and
 * the bits above 0x0400 stay). */
constexpr WORD kBlockFlagsCleared = 0x07FE;
constexpr WORD kPageBreak = 0x0001;
/* Inside a table the cell supplies the first inch of indent. */
constexpr WORD kCellOffset = 1440;
/* Room of a keyword text in the session's scratch text. */
constexpr size_t kKeywordRoom = 4096;

const char* programName(chunkprocess_info* process, htmlimport_info* import);
LSXLsiSession* sessionOf(chunkprocess_info* process, htmlimport_info* import);

bool hasTag(const _node* n, const _tagdef* tag);
/* h1 to h6 by name. */
bool headingName(const _node* n);
/* p and h1 to h6 (the cleaner's line-break content bit). */
bool paragraphOrHeading(const _node* n);
bool firstChildOfBody(const _node* n);
/* The class attribute, NULL when absent or empty. */
const char* classOf(_node* n);

bool isTextRecord(const record_storage* r);
bool isCellRecord(const record_storage* r);
/* The record at the insertion point: where the next record follows. */
record_storage* atInsertionPoint(htmlimport_info* import);
/* Takes a node out of the import's chain and frees it, keeping the chain's
 * ends and every pointer of the context that named it valid. */
void removeFromChain(htmlimport_info* import, record_storage* node);

/* The item's text template (the font of the records the walk writes). */
BYTE* fontTemplate(chunkprocess_info* process);
WORD currentPabId(chunkprocess_info* process);
void setCurrentPabId(chunkprocess_info* process, WORD id);

void writeRecord(chunkprocess_info* process, htmlimport_info* import, const void* record, WORD signature, DWORD length);
void writeParagraphRecord(chunkprocess_info* process, htmlimport_info* import);
/* A CDPABREFERENCE of the current id. */
void writeReference(chunkprocess_info* process, htmlimport_info* import);
void writeDefinition(chunkprocess_info* process, htmlimport_info* import, const BYTE* definition);
/* An empty text record in the font template (or, with defaultFont, in the
 * import's default font). */
void writeEmptyText(chunkprocess_info* process, htmlimport_info* import, bool defaultFont = false);
void writeLineBreak(chunkprocess_info* process, htmlimport_info* import);
/* CDPARAGRAPH, CDPABREFERENCE of the current id, an empty text record. */
void writeParagraphBreak(chunkprocess_info* process, htmlimport_info* import);

/* The next free paragraph id (past every id of the item; the import is
 * refused once none is left). */
WORD nextPabId(chunkprocess_info* process, htmlimport_info* import);
/* A copy of the current definition (QX_PABDEF_HOST_SIZE bytes) with id 0,
 * or under the next free id. */
void copyCurrentSettings(chunkprocess_info* process, BYTE* copy);
void copyCurrentDefinition(chunkprocess_info* process, htmlimport_info* import, BYTE* copy);
/* Gives the finished definition its id and writes it, or, where the chain
 * already holds one of the same settings that a paragraph here may share,
 * gives it that one's id and writes nothing (as the platform's editor
 * keeps one definition for paragraphs formatted alike). Returns the id. */
WORD placeDefinition(chunkprocess_info* process, htmlimport_info* import, BYTE* definition);
/* Left-margin offsets of 1440 or more lose 1440 (definitions longer than
 * 72 bytes). */
void reduceCellOffsets(BYTE* definition);

/* Clears the flags words of the work area's definitions, and with masks its
 * six mask words (0, 0, 0, 0, 4, 0). */
void resetWorkArea(chunkprocess_info* process, bool masks);
/* As for a block paragraph: the first mask word 134 inside a table. */
void resetBlockWorkArea(chunkprocess_info* process, htmlimport_info* import);
STATUS parseKeywords(chunkprocess_info* process, const char* keywords);
void applyWorkArea(chunkprocess_info* process, BYTE* definition);
/* The element's paragraph keywords parsed into the work area: true when
 * there were any. */
bool elementKeywords(chunkprocess_info* process, htmlimport_info* import, _node* node);
/* A CDBORDERINFO from the element's border keywords, when it has any. */
void writeBorder(chunkprocess_info* process, htmlimport_info* import, _node* node);

/* The end of a div or pre: the current definition left-aligned and the
 * work area reset; then, unless the element is its parent's last child,
 * stands beside a table or is followed by a p or heading (or a br before
 * one), a paragraph for what follows: CDPARAGRAPH, a copy of the current
 * definition under a new id, its reference and an empty text in the
 * import's default font. A Word 2000 div that starts with a p writes
 * none. */
void endBlock(chunkprocess_info* process, htmlimport_info* import, _node* node);

}  // namespace htmlwalk
