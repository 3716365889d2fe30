/*
 * The chunk object (OmbryRTChunk): an addressable target inside one
 * rich-text item of one note, with its parsed definition (a chain of
 * chunkdef_info levels), the search options and insertion mode of its
 * operations, six string slots through which strings reach the record
 * engine, and its private record (_internal_RTCHUNK).
 *
 * This header holds the object's fields with their defaults, its life cycle
 * in the session's live-chunk list, the event-string slots, the definition
 * language (the parsed chain and its normalised text), the funnel through
 * which every operation reaches the record engine, the zoom and sub-chunk
 * operations, target navigation and the event-raising calls of the HTML
 * renderer.
 */
#pragma once

#include <cstdio>

#include "engine/construct/fonts.h"
#include "platform/ods.h"
#include "platform/global.h"
#include "qxplenimar/lsxsessi.h"

class OmbryCollection;
class OmbryRTItem;
class OmbryRTChunk;
struct mimeimage_info;
struct zipstorage;
struct sortitem_info;
struct bodycontext_info;

/* Callbacks of the export operations, raised through the chunk. */
typedef WORD (*ActOnTextProc)(OmbryRTChunk* chunk, const char* text, WORD length);
typedef WORD (*QueryLinkDataProc)(OmbryRTChunk* chunk, WORD linkKind, const char* replicaText, WORD replicaLength,
                                  TIMEDATE* replicaId, UNIVERSALNOTEID* viewId, UNIVERSALNOTEID* noteId,
                                  const char* text1, WORD length1, const char* text2, WORD length2,
                                  const char* text3, WORD length3);
typedef int (*QueryExportNamesProc)(OmbryRTChunk* chunk, const char* kind, const char* fileName, const char* url);

/* Relations of a definition level. */
#define CHUNK_RELATION_EVERYTHING 1
#define CHUNK_RELATION_PLAIN 2
#define CHUNK_RELATION_INSIDE 3
#define CHUNK_RELATION_OUTSIDE 4
#define CHUNK_RELATION_BEFORE 5
#define CHUNK_RELATION_AFTER 6
#define CHUNK_RELATION_STARTS_WITH 7
#define CHUNK_RELATION_ENDS_WITH 8

/* Match kinds of a definition level. */
#define CHUNK_MATCH_NONE 0
#define CHUNK_MATCH_EXACT 1
#define CHUNK_MATCH_STARTS 2
#define CHUNK_MATCH_ENDS 3
#define CHUNK_MATCH_SUBSTRING 4
#define CHUNK_MATCH_ID 6
#define CHUNK_MATCH_NAME 7
#define CHUNK_MATCH_FONT 8
#define CHUNK_MATCH_NOTFONT 9

/* Ranges one level holds. */
#define CHUNK_RANGES_MAX 100

/* One level of a definition, made zeroed with new and chained in text order.
 * The fields behind next are the state of one record walk: the walk clears
 * them before it starts and the target matching sets them. */
struct chunkdef_info {
  WORD relation;      /* CHUNK_RELATION_* */
  WORD target_type;   /* 0..46; 0 for Everything */
  DWORD number_count; /* ranges in use; 0: every target ('*') */
  DWORD starts[CHUNK_RANGES_MAX];
  DWORD ends[CHUNK_RANGES_MAX]; /* 0 for a single number */
  char* match_text;   /* owned (new[]), or NULL */
  WORD match_kind;    /* CHUNK_MATCH_* */
  /* Kinds Font and NotFont: the match text as a font specification, parsed
   * by the record walk before every walk. */
  fontspec_info font_spec;
  fontspec_mask font_mask;
  chunkdef_info* next; /* the next, inner level */

  /* ---- per-walk state ---- */
  DWORD counter;          /* number of the last target of the level's type met */
  DWORD closed;           /* a Before or Ends With region is over */
  DWORD container;        /* an Inside level's container began */
  DWORD deferred_record;  /* descend past the level at this record number */
  /* The walk's counters when it descended past the level: they tell the
   * records of the level's own target from those of nested constructs. */
  LONG held_hotspot_depth;
  LONG held_layer_depth;
  LONG held_table_depth;
  LONG held_large_paragraph;
  LONG held_begin_depth;
  BYTE first_font[4];     /* StylizedText: FONTID of the run that began the target */
  DWORD counted_at;       /* record number at which the counter last changed */
  chunkdef_info* walk_next;     /* the walk list: the chain, then the one-shot levels */
  chunkdef_info* walk_previous;
};

/* Parses a definition text into a new chain that the caller owns; NULL when
 * the text does not parse (also for a text of QX_SCRATCH_TEXT_SIZE bytes or
 * more, or a level with more than CHUNK_RANGES_MAX ranges). previous is the
 * innermost level of the chain the new levels will follow (or NULL); it
 * matters for Row and Column levels. retSimple (may be NULL) receives 1 when
 * every level is a plain single-target level. Uses the session's scratch
 * text. */
chunkdef_info* ParseDefinition(LSXLsiSession* session, WORD unused, chunkdef_info* previous, const char* definition,
                               DWORD* retSimple);
/* The older form: match texts only for Text levels, without a kind word
 * (delimited by ' or {, or a word after the numbers); TAGGEDTEXT is not a
 * type. */
chunkdef_info* ParseHTMLDefinition(LSXLsiSession* session, WORD unused, chunkdef_info* previous,
                                   const char* definition, DWORD* retSimple);
/* The walks behind FindTextChunk and FindNamedChunk over the item's loaded
 * records, with the target's first and last record number; mode is a
 * relation of MatchStringInBuffer or a match kind. */
int FindTextChunkInternal(OmbryRTChunk* chunk, int inside, DWORD first, DWORD last, const char* text,
                          WORD textLength, WORD mode, fontspec_info* spec, fontspec_mask* mask);
int FindNamedChunkInternal(OmbryRTChunk* chunk, int inside, DWORD first, DWORD last, const char* name,
                           WORD nameLength, WORD mode, WORD targetType, const char* unused);

/* Frees a chain level by level with the match texts. */
void ReleaseChunkDefinition(chunkdef_info* chain);
/* The innermost level of a chain, or NULL. */
chunkdef_info* InnermostChunkDefinition(chunkdef_info* chain);

/* Tag of a live private record. */
#define RTCHUNK_TAG 2658
#define RTCHUNK_WORK_BLOCKS 5
#define RTCHUNK_EVENT_SLOTS 6

/* The chunk's private record. */
struct _internal_RTCHUNK {
  _internal_RTCHUNK();
  ~_internal_RTCHUNK();
  _internal_RTCHUNK(const _internal_RTCHUNK&) = delete;
  _internal_RTCHUNK& operator=(const _internal_RTCHUNK&) = delete;

  /* Sets the tag and clears every other field (frees nothing). */
  void InitializeVariables();
  /* Frees the MIME image chain through its release hook. */
  void ReleaseMimeImages();

  WORD tag;                    /* RTCHUNK_TAG */
  DWORD changed;               /* set by the record engine when a walk changed a record */
  chunkdef_info* definition;   /* owned chain */
  DWORD work_handles[RTCHUNK_WORK_BLOCKS];
  void* work_blocks[RTCHUNK_WORK_BLOCKS];
  mimeimage_info* mime_images; /* owned; freed through mime_images_release */
  char* body_context_html;     /* lent by the item's HTML conversion */
  DWORD body_context_html_length;
  xmlproperties_info* renderer_context;
  DWORD simple;                /* every level a plain single-target level */
  ActOnTextProc ActOnText;
  QueryLinkDataProc QueryLinkData;
  QueryExportNamesProc QueryExportNames;
  WORD sort_row_count;
  sortitem_info* sort_rows;    /* session pool */
  /* Set by the module that builds the MIME image chain: frees a whole chain. */
  void (*mime_images_release)(mimeimage_info* chain);
  /* Bytes of each event string that SetEventRetString made (its NUL
   * included); 0 for a slot it did not make. Writers into a slot stay
   * within them. */
  DWORD event_string_sizes[RTCHUNK_EVENT_SLOTS];
};

class OmbryRTChunk {
 public:
  /* Bound to item (may be NULL); joins the session's live-chunk list when a
   * session is given. AccentSensitive 1, the other options 0, position mode
   * 1 (after the target), no definition. */
  OmbryRTChunk(LSXLsiSession* session, OmbryRTItem* item);
  /* Clears the item's everything-chunk pointer when it names this chunk,
   * frees the definition chain and texts, the sort rows and the private
   * record, and leaves the session's list. The event-string slots are not
   * touched. */
  ~OmbryRTChunk();
  OmbryRTChunk(const OmbryRTChunk&) = delete;
  OmbryRTChunk& operator=(const OmbryRTChunk&) = delete;

  /* The normalised definition text of a chain ("Everything" for NULL) into
   * output, which takes QX_MESSAGE_BUFFER_SIZE bytes; the text is cut to it.
   * Match texts are written between double quotes, or between apostrophes
   * when they hold a double quote, or between '|' when they hold both. */
  void CalculateDefinition(chunkdef_info* chain, char* output);
  /* The same text whole, as a new[] copy that the caller owns; NULL when no
   * memory is left. */
  static char* NormalisedDefinition(chunkdef_info* chain);
  /* Replaces the chain (the old one is freed) and rebuilds the definition
   * text and the target type from it. 0, or 263 when the text cannot be
   * kept. */
  STATUS SetDefinition(chunkdef_info* chain);

  /* ---- The funnel (chunk_operations.cpp) ----
   * Runs one operation of the record engine on the chunk's item: the code
   * with its numbers and texts, optionally narrowed by a one-shot
   * sub-definition, with a second chunk for the copying codes. Returns the
   * status (also left in the status field); updates the note after a
   * modifying operation when the item's AutoSave is on. An item absent from
   * its note gives 1028 for a modifying code; a one-shot sub-definition that
   * does not parse gives 1028 and error 20017 for a modifying code (a
   * reading code runs on the chunk's own definition). */
  int AlterRichText(WORD code, DWORD number1, DWORD number2, DWORD number3, DWORD number4, char* text1, char* text2,
                    const char* subDefinition, OmbryRTChunk* other);
  /* The counterpart for MIME items: no record walk; the status is 0 and the
   * note is updated when AutoSave is on. */
  int AlterMIME(WORD code, WORD number1, WORD number2, WORD number3, WORD number4, char* text1, char* text2,
                const char* subDefinition, OmbryRTChunk* other);

  /* ---- Definition changes ---- */
  /* Appends the levels of a sub-definition; 1, or 0 (nothing changed) when
   * it does not parse. The first call keeps the outer definition text. */
  int ZoomIn(const char* subDefinition);
  /* Restores the definition kept by the first ZoomIn. */
  void ZoomOut();
  /* A new chunk on the same item: this chunk's levels (with their match
   * texts) followed by the sub-definition; NULL when it does not parse. */
  OmbryRTChunk* DefineSubChunk(const char* subDefinition);

  /* ---- Navigation: a probe is operation 1 with number 2315 ---- */
  int Exists();
  int GetNextTarget(int unused = 0);
  int GetPreviousTarget(int unused = 0);
  int GetLastTarget(int unused = 0);

  /* ---- Properties (chunk_properties.cpp) ----
   * Named facts of the target (rtchunk_prop_table): most are answered by
   * the record engine through the session's result places, a few by the
   * chunk itself. Names are compared without regard to case. */
  /* The worker of the readers: the value as text into output (at most
   * maximum bytes, then a NUL; output may be NULL) and as a number into
   * number (may be NULL); numberWanted not 0 leaves output alone for
   * number-valued rows. extraText goes to the get operation as its second
   * text. The length delivered for a text-valued row; 0 for a number-valued
   * row and for an unknown name. */
  WORD GetPropertyInternal(const char* name, char* output, WORD maximum, double* number, WORD numberWanted,
                           char* extraText);
  WORD GetPropertyText(const char* name, char* output, WORD maximum);
  /* The same; the two trailing texts are not used. */
  WORD GetPropertyText(const char* name, char* output, WORD maximum, const char* unused1, const char* unused2);
  /* The value as a number; a text-valued row's text read with atof. */
  double GetPropertyNumber(const char* name);
  /* Sets a property by name (length 0: the value's string length), or,
   * with a NULL value, the first settable property that a property string
   * (a name holding '=') names. 1 when it was set, else 0; a read-only row
   * or one without a way to set it posts a message. */
  int SetPropertyText(const char* nameOrList, const char* value, WORD length);
  /* 1 when it was set, else 0. The search options take the value truncated
   * toward zero; a text-valued row takes the number's "%g" text. */
  int SetPropertyNumber(const char* name, double value);

  /* The target's text (the first text record's, or all text joined by the
   * separator when joined is not 0) narrowed by the sub-definition (may be
   * NULL): at most size - 1 bytes and a NUL into output; the length. */
  DWORD GetText(const char* subDefinition, char* output, DWORD size, int joined, const char* separator);
  /* Replaces the text of the target the sub-definition addresses (NULL or
   * empty: 0, nothing done); length counts characters (0: the whole text);
   * font is a font specification or NULL. The chunk's status. */
  WORD SetText(const char* subDefinition, const char* text, WORD length, const char* font);

  /* Typed readers: each returns a pointer into the session's scratch text,
   * valid until the session's next operation. */
  /* The settable properties of a target of the type as Name=value pairs, or
   * the named property's value (empty when absent). */
  char* GetTargetProperties(const char* targetType, const char* propertyName);
  /* The target's table properties as Name=value pairs, all or the named. */
  char* GetTableProperties(const char* propertyName);
  /* One HTML attribute (NAME, ID, CLASS, STYLE, TITLE, OTHER) of the target,
   * its table ("Table") or its cell ("Cell"); empty for another attribute. */
  char* GetHTMLValue(const char* attribute, const char* scope);
  /* The base64 text of the target's first image (or, attachment 1, of the
   * file behind its first file hotspot), at most maximum characters (0:
   * 4096; at most 65341); lineMode 1 ends lines with LF, else CR LF. NULL
   * for a maximum below 128 or when there is nothing. */
  char* GetEncodedValue(WORD maximum, WORD lineMode, WORD attachment);
  /* The border widths of the target's first cell: one side by the first
   * letter of side (L, R, T, B) or all four. */
  char* GetCellBorder(const char* side);
  /* 1 when text of the target uses the font specification, else 0. */
  int FontInUse(const char* font);

  /* ---- Text, paragraphs and breaks (chunk_text.cpp) ----
   * Each puts new content at the target, before it or after it as the
   * position mode says, and returns the chunk's status (0 on success). */
  /* The text (length bytes, 0 for an empty run) in the item's font with the
   * font specification applied (NULL: the item's, or its permanent pen's). */
  WORD AppendText(const char* text, WORD length, const char* font);
  /* Position mode 0, then AppendText. */
  WORD InsertText(const char* text, WORD length, const char* font);
  /* Position mode 1: an empty paragraph after the target whose definition
   * the paragraph keyword strings shape (the second also gives its font),
   * hidden by the formula when one is given (formulaLength not 0). A formula
   * that does not compile, or whose compiled form no record can hold, gives
   * 257 (the latter with error 20017) and changes nothing. */
  WORD AppendParagraph(const char* keywords, const char* second, const char* formula, WORD formulaLength);
  /* The same before the target (position mode 0). */
  WORD InsertParagraph(const char* keywords, const char* second, const char* formula, WORD formulaLength);
  /* The worker of both; position becomes the position mode. */
  WORD AppendParagraphInternal(const char* keywords, const char* second, const char* formula, WORD formulaLength,
                               int position);
  /* count line breaks (at most 32 are written); newParagraph not 0 starts a
   * new paragraph after them. */
  WORD AppendNewLines(WORD count, int newParagraph);
  /* count tab characters (at most 32). */
  WORD AppendTabs(WORD count);
  /* A paragraph that starts on a new page. */
  WORD AppendPageBreak();
  /* An anchor of that name (length bytes). A name longer than 4084 bytes
   * gives 257 with error 20017 and writes nothing. */
  WORD AppendAnchor(const char* name, WORD length);

  /* ---- Rich text from other sources (chunk_sources.cpp) ----
   * Each returns the chunk's status (0 on success) unless said. */
  /* The source item's rich text after (AppendRTItem, position mode 1) or
   * before (InsertRTItem, position mode 0) the target. */
  WORD AppendRTItem(OmbryRTItem* source);
  WORD InsertRTItem(OmbryRTItem* source);
  /* Their worker: position becomes the position mode; a PAB id of 0 is
   * primed from the item's highest paragraph id. 20017 for a source that is
   * NULL or not connected to an item of an open note (nothing changed). */
  WORD AppendRTItemInternal(OmbryRTItem* source, int position, WORD pabId);
  /* The named item of a note opened (and closed) here: 20017 without a
   * path or name, the open status, 1028 for an item the note lacks; a
   * failed append leaves error 20014. */
  WORD AppendRTItem(const char* server, const char* path, NOTEID noteId, const char* itemName);
  /* The target of a chunk defined on the named item: the connect status,
   * 20017 (error 20017) for a definition that does not parse, 546 when the
   * source has no such target (nothing changed). keepParagraph: the append
   * opens in the paragraph style in force here and the paragraph ids are
   * not primed again. */
  WORD AppendRTChunk(const char* server, const char* path, NOTEID noteId, const char* itemName,
                     const char* definition, int keepParagraph);
  /* The body of the note's form (formName, or its Form item, or the
   * database's default form) with the note's field values in it. */
  WORD AppendRenderedNote(NOTEHANDLE note, const char* formName, const char* unused);
  /* The body of the named form, page or subform of the chunk's database; a
   * NULL name does nothing (0). rawNames keeps the copied fields' names;
   * otherwise each is made free in the note. */
  WORD AppendFormBody(const char* name);
  WORD AppendPageBody(const char* name);
  WORD AppendSubformBody(const char* name, int rawNames);
  /* A file by its type or filter text: image, text, HTML, a platform
   * import filter, or CD records (".CD"); 1028 for none of these. */
  WORD AppendImportFile(const char* path, const char* type);
  /* HTML by kind: NULL, "" or "FILE" a file, "IN..." text, "BodyContext"
   * the item's HTML body; "URL" and "NONE" import nothing (0); another kind
   * 1028. Package= in the options names a zip archive kept in the session
   * (loaded once) whose entries the file sources name; without it a kept
   * archive is dropped. */
  WORD AppendHTML(const char* kind, const char* source, const char* options);

  /* ---- Tables (chunk_tables.cpp) ---- */
  /* A table of rows (1 to 255) by columns (1 to 64) at the target, with the
   * table properties (may be NULL; PixelMultiplier=, HideFormula=,
   * DefaultWidthUnit= are read here) and one property string or NULL per
   * column (the first 20 are read; Width= sets the column's width). 20017
   * for a shape or Width= out of range, 263 without memory, 257 with error
   * 20017 for a HideFormula= that does not compile; nothing is built then. */
  WORD AppendTable(WORD rows, WORD columns, int adjustable, const char* properties,
                   const char* const* columnSettings);
  /* A copy of row rowNumber (0: row 1) of the target table, or of the
   * target row, after it; with copyAsIs 0 its cells take the settings (20
   * entries: one property string or NULL per column). 20016 on any other target, 263
   * when a setting cannot be copied (nothing written). */
  WORD AppendRow(int copyAsIs, WORD rowNumber, const char* const* cellSettings);
  /* Sorts the rows of the target table by column (from 1) and the
   * secondary columns of the properties. 20020 on any other target. */
  WORD SortByRow(WORD column, int pinTitleRows, int numeric, int reverse, const char* properties);
  /* Applies the first length bytes of the table properties to the target
   * table; the caller's string is left as it is. */
  WORD ChangeTable(const char* properties, WORD length);

  /* ---- Edits, conversions and content queries (chunk_edits.cpp) ----
   * Each returns the chunk's status (0 on success), unless said. */
  /* Removes the target, with the files its file hotspots attach (those
   * that rich text outside it still names stay). */
  WORD Remove();
  /* Remove the sections (keeping their content), the hotspots (keeping
   * their text), the links (with keepResourceLinks, URL links and links
   * through a URL resource stay) or the named fields inside the target
   * (length 0: the names' string length). */
  WORD RemoveSections();
  WORD RemoveHotspots();
  WORD RemoveLinks(int keepResourceLinks);
  WORD RemoveFields(const char* names, WORD length);
  /* Changes the target's paragraphs by the paragraph keyword strings; 0 and
   * nothing done without the first. */
  WORD ChangeParagraph(const char* paragraph, const char* second, int flag);
  /* Applies the font specification to the target's text runs whose font
   * passes the filter (flag: section titles and buttons too); 0 and nothing
   * done without a specification. */
  WORD ChangeFont(const char* font, const char* filter, int flag);
  /* Gives the target's text the item's highlight font. */
  WORD Highlight(int flag);
  /* Replaces every occurrence of the search text inside the target; the
   * lengths are cut to the texts. The scope's words (ReplaceScopeBits)
   * choose the records. 20017 when either text is NULL. */
  WORD ReplaceTextQuick(const char* search, WORD searchLength, const char* replacement, WORD replacementLength,
                        const char* scope);
  /* Marks the named rich-text field not to be saved as MIME; 1028 for a
   * NULL or empty name. */
  WORD SwitchRTFieldToNotSaveAsMIME(const char* fieldName);
  /* Switches the rich-text fields to the HTML editor or back; the options
   * become the operation's property string for the call; the operation's
   * answer goes into result (resultSize bytes, cut to fit) when given. */
  WORD SwitchRTFieldsToHTMLEditor(int flag, const char* options, char* result, DWORD resultSize);
  /* Expands the target's short paragraph definitions; the funnel's result. */
  WORD ExpandPabDefs(const char* options);
  /* The number of targets of the type text (a type name with an optional
   * match) inside the target, one probe per target; -1 when the text does
   * not parse. The definition stays as it was. */
  int GetCount(const char* typeText);
  /* A statistic of the target's text (1 bytes, 2 characters, 3 words); 0
   * otherwise or on failure (the chunk's status tells). */
  DWORD GetRichTextStat(WORD kind);
  /* The MD5 digest of the target's records or of its text, 32 lower-case
   * hexadecimal digits in the session's first message buffer. */
  WORD GetRichTextMD5(const char* unused);
  WORD GetTextMD5(const char* unused);

  /* ---- Finding text and named elements (chunk_find.cpp) ----
   * The ordinal, counted over the whole item, of the first text run (a
   * text envelope counts once) or of the first table, button or layer
   * (type name) whose text or name satisfies the kind word (EXACT, ENTIRE,
   * STARTS, ENDS, SUBSTR; EVENT, FONT, NOTFONT and others put no condition
   * on it), among the target's records (inside not 0) or those after it; 0
   * when none. A text run must also be in the font the font text gives. A
   * definition whose levels do not each name one target leaves status
   * 20017 and gives 0. */
  int FindTextChunk(int inside, const char* text, WORD textLength, const char* kind, const char* font);
  int FindNamedChunk(int inside, const char* typeName, const char* name, WORD nameLength, const char* kind,
                     const char* unused);

  /* ---- Export to HTML, XHTML or text (engine/render/export_entry.cpp) ----
   * The common driver of the export entry points: reads the options (or
   * takes the session-cached record's), binds the output buffer, writes the
   * document start and walks the chunk with the markup action. Returns the
   * run's encoder bits. Runs on the record an entry point attached. */
  DWORD GenerateXML(int unused, LONG mimePartMode, const char* subDefinition, const char* outputKind,
                    const char* properties, WORD propertiesLength, char* buffer, DWORD* bufferSize, WORD callerWord,
                    FILE* file, void* unusedPointer, const char* outputFile, OmbryCollection* collection,
                    ActOnTextProc actOnText, QueryLinkDataProc queryLinkData, QueryExportNamesProc queryExportNames);
  DWORD GenerateXML(int unused, LONG mimePartMode, const char* subDefinition, const char* outputKind,
                    const char* properties, WORD propertiesLength, char* buffer, DWORD* bufferSize, WORD callerWord,
                    FILE* file, void* unusedPointer, const char* outputFile, OmbryCollection* collection,
                    ActOnTextProc actOnText, QueryLinkDataProc queryLinkData);
  /* One body part of a MIME message: into the caller's buffer (in: its
   * size, out: the output length), the caller's FILE, or a spill file
   * attached to the note as $FILE (its name into spillName, 256 bytes). */
  void GenerateHTMLToMime(int passed, LONG mimePartMode, const char* outputKind, const char* properties,
                          WORD propertiesLength, char* buffer, DWORD* bufferSize, WORD callerWord, char* spillName,
                          FILE* file, const char* outputFile, OmbryCollection* collection, ActOnTextProc actOnText,
                          QueryLinkDataProc queryLinkData, DWORD* linkIconFlags, LONG* carriedValue,
                          void* imageList, ORIGINATORID* originator, WORD databaseNumber);
  /* ---- Zip helpers of the collection exporters (engine/collections/zip_helpers.cpp) ----
   * The image of the graphic the chunk stands on as one deflated entry; the
   * files attached through the chunk's attachment hotspots under base name,
   * "/" and the file name. Each returns the entries written (0 when an
   * argument is NULL). */
  WORD AddImageToZip(zipstorage* zip, const char* entryName);
  WORD AddAttachmentsToZip(zipstorage* zip, const char* baseName);
  /* One XHTML page into an entry of a zip archive; returns "". */
  const char* GenerateHTMLToEPub(zipstorage* zip, const char* entryName, const char* properties,
                                 WORD propertiesLength, const char* unusedText, DWORD* unusedSize,
                                 OmbryCollection* collection, QueryLinkDataProc queryLinkData,
                                 DWORD* linkIconFlags, LONG* carriedValue, void* unusedImageList,
                                 ORIGINATORID* originator, WORD databaseNumber);
  /* The output left in the buffer after the run as a new pool text (the
   * caller frees it with OmbryDeallocatePtr), or NULL when none is left. */
  char* GenerateHTML(const char* subDefinition, const char* outputKind, const char* properties,
                     WORD propertiesLength, OmbryCollection* collection, FILE* file, ActOnTextProc actOnText,
                     QueryLinkDataProc queryLinkData, QueryExportNamesProc queryExportNames);
  char* GenerateHTML(const char* subDefinition, const char* outputKind, const char* properties,
                     WORD propertiesLength, OmbryCollection* collection, ActOnTextProc actOnText,
                     QueryLinkDataProc queryLinkData);
  char* GenerateHTML(const char* subDefinition, const char* outputKind, const char* properties,
                     WORD propertiesLength, OmbryCollection* collection, FILE* file, ActOnTextProc actOnText,
                     QueryLinkDataProc queryLinkData);
  char* GenerateHTML(const char* subDefinition, const char* outputKind, const char* properties,
                     WORD propertiesLength, OmbryCollection* collection, ActOnTextProc actOnText,
                     QueryLinkDataProc queryLinkData, QueryExportNamesProc queryExportNames);

  /* ---- Event raising (called by the HTML renderer) ---- */
  int RaiseActOnText(const char* text, WORD length);
  int RaiseQueryExportNames(const char* kind, const char* fileName, const char* url);
  /* Reads a replica id from the replica text and universal ids from the
   * view and note texts (32 hexadecimal digits) before calling back. */
  int RaiseQueryLinkData(const char* unusedText, WORD unusedWord, WORD linkKind, const char* replicaText,
                         const char* viewText, const char* noteText, const char* text1, const char* text2,
                         const char* text3);
  /* A hook kept in the exported interface: does nothing, 0. */
  int RaiseReplaceHTMLScripting(const char* text1, const char* text2, const char* text3, const char* text4,
                                const char* text5);

  /* ---- Links, hotspots, layers, image hotspots and fields
   * (chunk_active.cpp) ----
   * Each adds its content at the target, before or after it as the
   * position mode says. */
  /* A doclink (replica id of 16 hexadecimal digits, view and note universal
   * ids of 32) or, when the reference holds ':', a URL link, showing the
   * link text, or an icon without one. The strings are lent to the engine
   * through the event-string slots for the call. The chunk's status; 1028
   * without a reference. */
  WORD AppendLink(const char* linkText, WORD textLength, const char* replicaOrUrl, const char* viewUnid,
                  const char* noteUnid, const char* popup, WORD popupLength, const char* hintServer,
                  WORD hintLength, const char* anchor, WORD anchorLength);
  /* A hotspot, button or control of the kind words (ACTION, BUTTON, POPUP,
   * MOUSEOVER, COMPUTEDTEXT, SUBFORM, FILEUPLOAD with FORMULA, LOTUSSCRIPT,
   * JAVASCRIPT or TEXT) with the code as its action and the caption as its
   * text ("Action Hotspot" for a caption length of 0). 1028 for a kind
   * without a known word, a refused combination, a formula that does not
   * compile or compiles to nothing, or a code the session's code area
   * cannot hold (the last three, and the refusals, with error 20017). */
  WORD AppendHotspot(const char* kind, const char* code, WORD codeLength, const char* properties,
                     const char* caption, WORD captionLength);
  /* A positioned layer (empty positions: auto, auto, 150px high, 250px
   * wide). 20017 for a position holding a blank or ';', 263 without memory
   * for the layer text (nothing sent); otherwise the status of compiling
   * the hide-when formula (257 with error 20017: the layer is added without
   * it), the layer operation's status staying in the chunk's status. */
  WORD AppendLayer(const char* top, const char* left, const char* height, const char* width, WORD zIndex,
                   const char* properties, const char* paragraph, const char* formula, WORD formulaLength);
  /* An image-map area with the action in the language (Formula,
   * LotusScript, JavaScript) on the target graphic. 257 for another
   * language, 263 without memory, 20017 for a formula that does not
   * compile or a code the code area cannot hold. */
  WORD SetImageHotspot(const char* language, const char* code, WORD codeLength, const char* properties,
                       const char* name, WORD nameLength);
  /* A form field: name (default "Untitled"), type ("Text"), kind
   * ("Editable"), default-value, input-translation and input-validation
   * formulas, font specification, keyword list (or its formula), help
   * description and field options, set up in the chunk's work blocks and
   * written at the target. The chunk's status. */
  WORD AppendField(const char* name, const char* type, const char* kind, const char* defaultFormula,
                   WORD defaultLength, const char* translationFormula, WORD translationLength,
                   const char* validationFormula, WORD validationLength, const char* font, const char* keywords,
                   WORD keywordLength, const char* description, const char* properties);

  /* ---- Graphics and attachments (chunk_graphics.cpp) ----
   * Unless said otherwise each returns the chunk's status. */
  /* A graphic at the target, by kind (NULL or "" or "FILE": a file, "URL",
   * "ATTACHMENT", "BUFFER"; 1028 for others): a file is attached under a
   * name free in the note when the options hold Attach= with a value other
   * than "no", else imported as image records; a URL is referred to.
   * "ATTACHMENT" and "BUFFER" add nothing (0). */
  WORD AppendGraphic(const char* kind, const char* path, const char* options);
  /* Attaches the file (named after name or the path, made free in the
   * note) and adds its file hotspot; the options travel as the operation's
   * property string. */
  WORD AppendFileAttachment(const char* path, const char* name, int flag, const char* options);
  /* Not supported by this build: 1103 with a log line. */
  WORD RenameAttachment(const char* name, int flag, const char* options);
  WORD RefreshAttachmentIcon(int flag, const char* options);
  /* Writes the note's OLE object of the name to the path; 1028 for a NULL
   * name or one the note does not hold. */
  WORD ExtractOLEFile(const char* name, const char* path);
  /* Prepares the item's graphics for export (letters: S storage-linked
   * graphics inline, B bitmaps converted; NULL or "" both); the item's
   * loaded records, or NULL. An image that cannot be readied (a bitmap
   * that does not convert, an attachment that cannot be read back) stays
   * as stored with a log line, and the others are readied; a failed call
   * (status set: a damaged body, memory) leaves the item as stored. Either
   * way the export renders the item it finds, which leaves out and names
   * each image it cannot carry, or refuses a damaged body. */
  bodycontext_info* ConvertBitmaps(const char* options);
  /* Writes the target's first image to the file; 1028 for a NULL path. */
  WORD ExportGraphic(const char* path, const char* options);
  WORD ResetGraphicDimensions(int flag, const char* options);
  /* The number of defects found, or of repairs made. */
  WORD VerifyGraphics(WORD flag);
  WORD FixupGraphics(WORD flag, const char* options);
  WORD Fixup(WORD flag, const char* options);

  /* ---- Text matching (chunk_matching.cpp) ---- */
  /* Gives every occurrence of the text in the target the item's
   * HighlightFont: each goes into a text run of its own. length counts
   * characters (0: the whole text); '*' and '?' are wildcards. The chunk's
   * status, or 20017 for a NULL text (nothing is done). */
  WORD HighlightText(const char* text, WORD length);

  /* ---- Link and keyword matching (chunk_linkmatching.cpp) ----
   * Harvests the keywords of a view of the link database (server "" or
   * "@DbName" for a local one) into the session's link-matching cache: the
   * values of the reference field, or of the reference formula (a text
   * beginning with '"', '@' or '('), of each document. Then walks the
   * target with the record engine's link matching, pass after pass while a
   * pass changes something (at most 50; one with SingleMatch=Yes or for
   * KeywordMatching). result: a formula giving each keyword's display text,
   * or NULL/"". properties: a property string (MinLength=, WikiDelimiters=,
   * MatchText=, ReplaceExtra=, SingleMatch= and the walk's options) or a
   * formula. mode: 2386 or 2801 to 2806 (any other value runs as 2386).
   * Returns 0, 20017 for a missing argument or a reference formula that
   * does not compile, 20014 for a result or properties formula that does
   * not compile, 263 without memory, or the platform's status of the link
   * database, its view or the first failing pass; every exit releases what
   * the call took. */
  WORD LinkMatching(const char* server, const char* path, const char* view, const char* reference,
                    const char* result, const char* properties, WORD mode);
  /* LinkMatching with the modes 2806, 2805, 2804, 2803, 2802 and 2801.
   * KeywordMatching changes nothing and leaves the keywords found in the
   * session's scratch text, cut after the last whole keyword that fits. */
  WORD ReplaceMatching(const char* server, const char* path, const char* view, const char* reference,
                       const char* result, const char* properties);
  WORD PopupMatching(const char* server, const char* path, const char* view, const char* reference,
                     const char* result, const char* properties);
  WORD KeywordMatching(const char* server, const char* path, const char* view, const char* reference,
                       const char* result, const char* properties);
  WORD InsertMatching(const char* server, const char* path, const char* view, const char* reference,
                      const char* result, const char* properties);
  WORD HighlightMatching(const char* server, const char* path, const char* view, const char* reference,
                         const char* result, const char* properties);
  WORD AppendMatching(const char* server, const char* path, const char* view, const char* reference,
                      const char* result, const char* properties);
  /* Pattern matching is not offered: these do nothing and return 0. */
  WORD RegexLink(const char* text1, const char* text2, const char* text3, WORD mode);
  WORD RegexHighlight(const char* text1, const char* text2, const char* text3);
  WORD RegexKeywords(const char* text1, const char* text2, const char* text3);
  WORD RegexPopup(const char* text1, const char* text2, const char* text3);
  WORD RegexReplace(const char* text1, const char* text2, const char* text3);

  /* ---- Wiki matching (chunk_wikimatching.cpp) ----
   * Keeps the target's wiki links ((title)), ((title|shown)), ((title#part))
   * and ((tag:title)) in step with the documents of the link database's
   * view: turns the wiki links of an earlier run back into delimited text,
   * gives each delimited text a run of its own, converts them into links
   * (operation 2816) and replaces those that found no document by a hotspot
   * that composes one. properties: Tag=, WikiDelimiters=, OneWayOnly=,
   * ResolveTags=, Form=. Returns 0, 20017 for a missing path, view or
   * reference, 263 without memory, the platform's status of the link
   * database or its view, or the first failing stage's status. */
  WORD WikiMatching(const char* server, const char* path, const char* view, const char* reference,
                    const char* result, const char* properties);

  /* Slots 1 to 6: an owned copy of length bytes (with a NUL) replaces the
   * slot's string. Other slot numbers do nothing. */
  void SetEventRetString(WORD slot, const char* text, WORD length);
  /* Slots 1 to 6: frees the slot's string and clears it. */
  void CleanupEventRetString(WORD slot);

  /* ---- Fields, in order ---- */
  LSXLsiSession* session;
  OmbryRTItem* item;                   /* not owned; NULL once unbound */
  ombry_live_link<OmbryRTChunk> next;  /* link of the session's live-chunk list */
  char* definition_text;               /* owned (new[]) */
  char* saved_definition;              /* owned (new[]); set while zoomed in */
  WORD target_type;
  WORD status;
  WORD error;
  WORD AccentSensitive;
  WORD CaseSensitive;
  WORD RegularExpression;
  WORD SearchWordBoundaries;
  WORD SetImpliedProperties;
  WORD TextWildcards;
  DWORD position_mode;                 /* 1 after the target, 0 before */
  WORD link_kind;
  char* event_strings[RTCHUNK_EVENT_SLOTS]; /* slots 1..6 at 0..5 */
  _internal_RTCHUNK* internal;
};
