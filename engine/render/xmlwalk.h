/*
 * The renderer's structure: the markup cursors and tag builders, the
 * closing-tag stack, line breaks and pass-through HTML, the small rules the
 * walker shares with the renderers, and the stream walker itself, which
 * walks the CD records of a chunk and hands each construct to its renderer.
 *
 * Every writer here checks the room left in its buffer before it writes.
 * In the output buffer a writer that finds no room flushes it when the run
 * has a flush size (completing an open automatic link first) and otherwise
 * writes nothing and answers 263; in a side buffer it writes what fits.
 */
#pragma once

#include <cstdarg>

#include "engine/render/xmlproperties.h"
#include "platform/cdrecords.h"

struct bodycontext_info;
struct chunkprocess_info;
struct paragraph_pass;
struct record_storage;

/* Deepest construct nesting the walker descends into. */
#define XML_NESTING_LIMIT 256

/* ---- room and flushing (markup_cursors.cpp) ---- */

/* Makes room for n bytes and their NUL at the end of the text in the
 * output buffer (the write position moves there). 0 when there is room;
 * with a flush size a full buffer is flushed first; 263 when there is no
 * room, or the flush's status when it failed. */
STATUS EnsureXMLRoom(xmlproperties_info* record, DWORD n);
/* Appends n bytes of text at the end of the text after EnsureXMLRoom and
 * moves the write position past them. */
STATUS AppendXMLText(xmlproperties_info* record, const char* text, DWORD n);
/* Completes an open automatic link: "\">", its address text once more and
 * "</a>". */
STATUS CloseXMLAutoLink(xmlproperties_info* record);
/* The flush of a streamed run (not the final one): the open automatic link
 * is completed and the buffer goes through translation, encoding and the
 * sink. A sink that would only keep the text in the buffer is not called,
 * so text is never translated twice. */
STATUS FlushXMLPending(xmlproperties_info* record);

/* The flush rule: with a flush size, flushes when the text in the buffer
 * exceeds three quarters of it. 0, or the flush's status. */
STATUS XMLFlushIfDue(xmlproperties_info* record);
/* Bytes of the LMBCS character at p, never more than remaining. */
WORD XMLCharLength(xmlproperties_info* record, const BYTE* p, DWORD remaining);

/* ---- markup cursors and tag builders (markup_cursors.cpp) ----
 * Cursor 1 and 2 write into the side buffers, cursor 3 at the write
 * position; any other number selects nothing. A NULL text does nothing.
 * 0, or 263 when the text did not fit (side buffers keep what fits). */
STATUS strcat_stay(xmlproperties_info* record, WORD cursor, const char* text);
STATUS strcat_shift(xmlproperties_info* record, WORD cursor, const char* text);
STATUS strcpy_stay(xmlproperties_info* record, WORD cursor, const char* text);
STATUS strcpy_shift(xmlproperties_info* record, WORD cursor, const char* text);
STATUS strncpy_stay(xmlproperties_info* record, WORD cursor, const char* text, WORD n);
STATUS strncpy_shift(xmlproperties_info* record, WORD cursor, const char* text, WORD n);
STATUS sprintf_stay(xmlproperties_info* record, WORD cursor, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
STATUS sprintf_shift(xmlproperties_info* record, WORD cursor, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/* Back to the start of the cursor's buffer; length bytes (at most the
 * buffer's size) are zeroed there, else only one NUL is written. */
STATUS resetXMLCursorArea(xmlproperties_info* record, WORD cursor, DWORD length);
/* Inline: every walk, nested ones too, empties side buffer 2 first; most
 * resets are that, its cursor to its start, where its text ends at once. */
inline STATUS reset_shift(xmlproperties_info* record, WORD cursor, DWORD length) {
  if (length == 0 && record != nullptr && (cursor == 1 || cursor == 2)) {
    char* const start = cursor == 1 ? record->side_buffer1 : record->side_buffer2;
    (cursor == 1 ? record->cursor1 : record->cursor2) = start;
    start[0] = '\0';
    return NOERROR;
  }
  return resetXMLCursorArea(record, cursor, length);
}

/* "<name attributes style="...">" at the write position; "/" before ">"
 * when selfClosing and the markup is not HTML. */
STATUS CombineXMLTagSimple(xmlproperties_info* record, const char* name, const char* attributes, const char* style,
                           LONG selfClosing);
/* The same from the side buffers; kind 1 self-closing (">" in HTML), kind
 * 2 an empty element "<x></x>", any other ">". */
STATUS CombineXMLTag(xmlproperties_info* record, const char* name, WORD kind);
/* "</name>" at the write position. */
STATUS AddEndingXMLTag(xmlproperties_info* record, const char* name);

/* ---- closing-tag stack (closing_stack.cpp) ---- */

#define XML_STACK_TAG_SIZE 20

/* One pending closing tag. */
/* The closing tags the renderers look for down the stack. */
#define XML_STACK_KINDS 22
struct xmlstack_info {
  char tag[XML_STACK_TAG_SIZE]; /* at most 19 characters */
  BYTE length;                  /* of tag */
  WORD id;                      /* 0 = none */
  xmlstack_info* next;          /* the entry below */
  /* Filled when pushed, from the entry below: the entry's height (1 at the
   * bottom), and per kind the height of the topmost entry at or below it
   * holding that tag exactly (0: none). An entry never changes once pushed,
   * so the top answers for the whole stack however it was popped, and a
   * look down a deep stack costs no walk. */
  DWORD height;
  DWORD exactAt[XML_STACK_KINDS];
  DWORD exactKinds; /* bit k: exactAt[k] is not 0 */
  /* Entries at or below holding a kind in another case ("</TD>"): while
   * there are none, a kind in any case is where it is exactly. */
  DWORD otherCase;
};

/* Selector 0 is the main stack, any other the second. */
xmlstack_info* PushXMLStackWithID(xmlproperties_info* record, WORD selector, const char* tag, WORD id);
xmlstack_info* PushXMLStack(xmlproperties_info* record, WORD selector, const char* tag);
/* Pops down to and including the topmost entry with tag ("*" all, NULL
 * one entry), writing each popped text when write is set: to the end of
 * buffer when one is given (it has bufferRoom bytes), else at the write
 * position. 1 when something was popped. */
int PopXMLStackToBuffer(xmlproperties_info* record, WORD selector, const char* tag, int write, int onlyIfPresent,
                        char* buffer, DWORD bufferRoom, int stopBefore, int tableContext, int cellBoundary);
int PopXMLStack(xmlproperties_info* record, WORD selector, const char* tag, int write, int onlyIfPresent,
                int stopBefore, int tableContext, int cellBoundary);
/* Pops every entry above entry, appending their texts to buffer (room
 * bytes); entry, or NULL when the stack ran empty first. */
xmlstack_info* PopXMLStackToPointToBuffer(xmlproperties_info* record, WORD selector, xmlstack_info* entry,
                                          char* buffer, DWORD room);
int TagOnXMLStack(xmlproperties_info* record, WORD selector, const char* tag, int topOnly);
/* Whether a closing tag of a run's font markup ("</font>", "</strong>",
 * "</b>", "</em>", "</i>", "</u>", "</s>", "</strike>", "</sup>" or
 * "</sub>", as written) is on the stack. */
int RunTagOnXMLStack(xmlproperties_info* record, WORD selector);
/* Whether a block or list closing tag ("</div>", "</p>", "</li>", "</ol>"
 * or "</ul>", as written) is on the stack. */
int BlockTagOnXMLStack(xmlproperties_info* record, WORD selector);
/* The block close a paragraph start finds open: 1 when "</div>" is on the
 * stack before any "</p>", "</ol>" or "</ul>", 2 when "</p>" is before any
 * "</div>", "</ol>" or "</ul>" (as TagOnXMLStackBefore answers each), else 0. */
int ParagraphBlockOnXMLStack(xmlproperties_info* record, WORD selector);
/* Closes the run's font markup: for each of those tags in that order that
 * is open, what PopXMLStack(record, selector, tag, 1, 1, 0, 0, 0) does. */
void PopXMLRunTags(xmlproperties_info* record, WORD selector);
/* The end of a text run: PopXMLRunTags when runTags is set, then what
 * PopXMLStack(record, selector, "</span>", 1, 1, 0, 0, 0) does, and returns. */
int PopXMLRunEnd(xmlproperties_info* record, WORD selector, int runTags);
WORD TagOnXMLStackWithID(xmlproperties_info* record, WORD selector, const char* tag, int topOnly);
int TagOnXMLStackBefore(xmlproperties_info* record, WORD selector, const char* tag, const char* stop1,
                        const char* stop2, const char* stop3);
int TagOnXMLStackBeforeTag(xmlproperties_info* record, WORD selector, const char* tag, const char* stop1,
                           const char* stop2);
/* Lets go of every entry of both stacks, and of those the run keeps for
 * its next pushes, without writing them. */
void FreeXMLStacks(xmlproperties_info* record);

/* ---- line breaks and pass-through HTML (passthru_html.cpp) ---- */

/* Writes a line break in the form of the markup mode; a pending float is
 * cleared by it when clearAllowed. Returns the record. */
xmlproperties_info* AddBRElement(xmlproperties_info* record, LONG clearAllowed, LONG tight);
/* Copies the text between a CDHTMLBEGIN and its CDHTMLEND unescaped; the
 * current record is left on the CDHTMLEND (or where the copy stopped). 0,
 * or 263 / a flush's status when the output cannot take the text. */
STATUS ProcessXMLPassthruHTML(xmlproperties_info* record, WORD endSignature);

/* ---- shared rules (element_rules.cpp) ---- */

int OnlySpacesAndTabs(const char* text, WORD length);
int OnlySpacesAndTabsToEndOfParagraph(record_storage* node);
/* Inline: asked where every nested walk returns. */
inline int EndSignatureMatchesBeginning(WORD beginSignature, WORD endSignature) {
  if (beginSignature == endSignature) return 1;
  return beginSignature == SIG_CDV4HOTSPOTBEGIN && endSignature == SIG_CDV4HOTSPOTEND ? 1 : 0;
}
WORD HTMLSizeFromPointSize(xmlproperties_info* record, BYTE pointSize);

/* ---- paragraph tables (pabdef_tables.cpp; more in xmlparagraph.h) ---- */

/* Before the walk: the body's paragraph definitions (slots 1 to 2047 of
 * pabdef_table, which is there) and style names into the renderer
 * context's tables. The same pass learns what ConsolidateParagraphForXML's
 * pass over the body would: the walk keeps that (learned_paragraphs) while
 * it leaves the body as it is, and gives it back with DeleteParagraphPass.
 * NULL without memory for it. */
paragraph_pass* FillParagraphTables(xmlproperties_info* record, bodycontext_info* body);
void DeleteParagraphPass(paragraph_pass* pass);

/* The paragraph tables of a render, prepared from the chunk's body before
 * each walk: 0, or 263 without memory (every id then maps to itself). The
 * pass over the body is the walk's learned one when it has one of that
 * body. */
STATUS ConsolidateParagraphForXML(chunkprocess_info* process, xmlproperties_info* record);

/* ---- the stream walker (stream_walker.cpp) ---- */

/* Renders the records from the current record to the end record. mode (at
 * level 0): 0 the whole chunk, 1 one piece, 2 the finishing call. */
STATUS ProcessXMLStream(xmlproperties_info* record, WORD endSignature, WORD level, int mode);
/* A part of a construct that its renderer could not render and leaves out
 * while the walk goes on with the rest (name says which part): counted with
 * the constructs left out, and logged with them, naming the record. */
void XMLNoteLeftOut(xmlproperties_info* record, const record_storage* node, const char* name, STATUS status);
/* Forgets what the walk's look-aheads learnt of the chain (the ends not
 * found, the last hotspot look, the table index): before a walk over
 * another chain with the same record. */
void ForgetXMLLookAheads(xmlproperties_info* record);
/* Gives the run's border-class texts and shared style texts back to the
 * pool and forgets the class texts. */
void ReleaseXMLStyleTexts(xmlproperties_info* record);

/* ---- paragraphs, lists and the document head (xml_paragraph.cpp,
 * xml_lists.cpp, xml_head.cpp) ---- */

/* Paragraph end (CDPARAGRAPH): the line break waits for what follows. */
STATUS ProcessXMLParagraphEnd(xmlproperties_info* record, WORD endSignature, WORD level);
/* Paragraph start (CDPABREFERENCE): closes the previous block, passes over
 * hidden paragraphs and opens the block, or the list and its item; the
 * current record moves past what it consumed. noLeadingBreak (may be
 * NULL) is set when the paragraph needs no leading break (the first of the
 * body or of a cell). 0, or 263 when the output is full. */
STATUS ProcessXMLParagraphStart(xmlproperties_info* record, WORD endSignature, WORD level, bool* noLeadingBreak);
/* The document head of a level-0 walk: hides paragraphs by their hide-when
 * rules, builds the paragraph classes and the style block, sets the base
 * font and writes "<body>". 0, or 263 when the output is full. */
STATUS ProcessXMLHead(xmlproperties_info* record);

/* ---- construct renderers ----
 * Tables (table_walker.cpp, xmltable.h), layers and layout regions
 * (xml_layout.cpp), hotspots (xml_hotspot.cpp), graphics (xml_graphic.cpp,
 * xmlgraphic.h). The walker moves past a construct whose renderer fails. */
STATUS ProcessXMLTable(xmlproperties_info* record, WORD endSignature, WORD level);
STATUS ProcessXMLLayer(xmlproperties_info* record, WORD endSignature, WORD level);
STATUS ProcessXMLLayout(xmlproperties_info* record, WORD level);
STATUS ProcessXMLHotspot(xmlproperties_info* record, WORD endSignature, WORD level);
STATUS ProcessXMLGraphic(xmlproperties_info* record, WORD endSignature, WORD level);
/* Opens an anchor for the current link record (xmldoclink.h); with showIcon
 * the link icon and "</a>" follow. *currentNote (when given) is set to 1 for
 * an anchor inside the current note. Always 0. */
STATUS ProcessXMLDoclink(xmlproperties_info* record, WORD endSignature, WORD level, int showIcon, LONG* currentNote);
/* Fields and keyword fields (xml_fields.cpp, xmlforms.h). */
STATUS ProcessXMLField(xmlproperties_info* record, WORD endSignature);
STATUS ProcessXMLKeyword(xmlproperties_info* record, record_storage* keyword, WORD mode);
/* Section bars met by the walker, section ends (closing the section of the
 * current hotspot depth) and horizontal rules (xml_sections.cpp). */
STATUS ProcessXMLSectionStart(xmlproperties_info* record, WORD endSignature, WORD level);
STATUS ProcessXMLSectionEnd(xmlproperties_info* record, WORD endSignature, WORD level);
STATUS ProcessXMLHorizontalRule(xmlproperties_info* record);
/* Whether the first paragraph of a cell needs no paragraph element of its
 * own (xmltable.h). */
int FirstTablecellParagraphUseless(xmlproperties_info* record, record_storage* cell);
/* Whether the table at the current table level is a tabbed table
 * (xmltablecells.h). */
int XMLCurrentTableIsTabbed(xmlproperties_info* record);
/* The CSS of a CDBORDERINFO record into the session's second message
 * text (message2), starting with a blank; a single blank for NULL. 0. */
STATUS CalculateXMLBorderString(record_storage* border, xmlproperties_info* record, int mode);
/* Loads the named-style rules of RestoreCSSRefs= (xmltablecells.h). */
STATUS PreLoadCSSFromXMLStream(xmlproperties_info* record);
/* The named style of a paragraph whose definition maps to mappedId: its
 * element and class into the record's current named style; false (both
 * empty) when none. */
bool FindXMLNamedStyle(xmlproperties_info* record, WORD mappedId);
/* Writes the bytes as a new file: 0, or a status. */
STATUS WriteXMLGraphicFile(xmlproperties_info* record, const char* path, const char* data, WORD length);
