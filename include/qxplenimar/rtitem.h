/*
 * The rich-text item object (OmbryRTItem): binds the engine to one rich-text
 * item, or one MIME body, of one note. Every engine operation on rich text
 * starts from one of these.
 *
 * This header holds the item's fields with their defaults, its registration
 * in the session, binding by server, path and note id, chunks, commit and
 * save, the named properties, formula items, paragraph property strings,
 * the conversions of CD records between their on-disk and host forms, and
 * the font table and style mappings. The private state
 * (_internal_RTITEM) is declared in engine/rtitem/rtitem_internal.h.
 */
#pragma once

#include "platform/cdrecords.h"
#include "platform/global.h"
#include "platform/nsfnote.h"
#include <cstdio>

#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"

struct _internal_RTITEM;
struct timezone_ics_info;
struct stylemapping_info;

/* The process-wide constant texts that the font-specification fields and
 * ImportExportFile point at until a caller replaces them; never freed. */
extern const char ombry_const_blue[];
extern const char ombry_const_blue_bold[];
extern const char ombry_const_blue_underline[];
extern const char ombry_const_darkgreen_underline[];
extern const char ombry_const_default_cd[];
extern const char ombry_const_highlight[];
extern const char ombry_const_red_bold[];
/* True when text is one of the constant texts above. */
bool OmbryIsConstantText(const char* text);

/* Options a MIME body's parse falls back on when the caller gives none;
 * emptied by each MIME conversion. One for the process: two conversions must
 * not run at once. */
extern char replacementproperties[QX_MESSAGE_BUFFER_SIZE];

/* A host-form paragraph definition with all its pieces, and the entries of
 * one row of the paragraph parser's was-set table. */
#define QX_PARAGRAPH_RECORD_SIZE CDPABDEFINITION_PIECE3_END
#define QX_PARAGRAPH_WASSET_SLOTS 21

/* Room FindFaceByID needs for a face name and its NUL. */
#define QX_FACE_NAME_ROOM 33

class OmbryRTItem {
 public:
  /* Sets the defaults, makes the private state, sets the process globals
   * GlobalSuppressMessages and global_client_preference and, with a session,
   * joins the session's live-item list. */
  explicit OmbryRTItem(LSXLsiSession* session);
  /* Frees the owned texts, the style mappings, the conversion buffers, the
   * record contexts it holds and the private state; when it owns its note
   * and database, first releases every other item that borrowed them, then
   * closes them; deletes its chunks and leaves the session's list. */
  ~OmbryRTItem();
  OmbryRTItem(const OmbryRTItem&) = delete;
  OmbryRTItem& operator=(const OmbryRTItem&) = delete;

  /* Container mode: 0 a rich-text item of a note, 3 a MIME item; 0 without
   * private state. */
  WORD GetContainerType();
  /* The platform status when there is one, else 257 when the error word is
   * set, else 0. */
  STATUS ResultStatus() const;

  /* ---- CD records between on-disk and host form (cd_convert.cpp) ----
   * The result lives in the item's output buffer until the next conversion
   * in either direction. The length is the whole record, header included; it
   * is updated to the converted length. NULL (length untouched) for a NULL
   * length, a length above 64382, a record shorter than its fixed part or
   * whose header contradicts its signature, or when no buffer can be had. */
  WORD NonCanonicalLength(WORD signature, WORD length);
  WORD CanonicalLength(WORD signature, WORD length);
  char* ConvertFromCanonicalData(const char* record, WORD signature, DWORD* length);
  char* ConvertToCanonicalData(const char* record, WORD signature, DWORD* length);

  /* ---- Font table (font_table.cpp) ---- */
  /* Loads $Fonts of the bound note: 257 when it is not rich text. */
  STATUS InitialFontTable();
  /* Fills the faces behind the 8 built-in ones from a canonical CDFONTTABLE
   * of length bytes (at most 246 faces); NULL keeps only the built-in ones. */
  STATUS RecordFontFaces(const BYTE* fontTable, DWORD length);
  /* 1 and the name without leading blanks (retName takes QX_FACE_NAME_ROOM
   * bytes), or 0 and an empty text when no slot has the id. */
  int FindFaceByID(BYTE faceId, char* retName);
  /* A number that changes whenever the faces FindFaceByID reads change and
   * that no other table of the process had (0 without private state): a
   * name found while it stays is found again. */
  uint64_t FaceTableStamp() const;
  /* The id and name (retName takes QX_FACE_NAME_ROOM bytes, leading blanks
   * kept) of the face in table slot slot; 0 and an empty name past the last
   * slot. */
  int GetFaceBySlot(WORD slot, BYTE* retFace, char* retName);
  /* The names of all slots separated by ","; 0 when they do not fit in room
   * bytes (the text is then cut). */
  int ListFontFaces(char* retText, DWORD room);
  /* An RTF font table of the faces; through retWingdings (may be NULL) the
   * RTF number of the Wingdings face. 0 when it does not fit in room. */
  int ListFontFacesAsRTF(char* retText, DWORD room, WORD* retWingdings);
  /* The face id for a name, adding the face to $Fonts when it is new. */
  BYTE AddToFontTable(const char* name, BYTE family);
  /* AddToFontTable with family 0 while connected; 0 otherwise. */
  BYTE DefineFont(const char* name);
  /* Merges a foreign canonical CDFONTTABLE (with its faces, length bytes)
   * into the note's $Fonts and fills the session's face-id translation. */
  STATUS MergeWithCDFONTTABLE(const BYTE* fontTable, WORD unused, DWORD length);
  /* The same with the $Fonts of another open note. */
  STATUS MergeFontTables(NOTEHANDLE sourceNote);
  /* Does nothing. */
  int MapFontTable(void* unused1, void* unused2, void* unused3, void* unused4);

  /* ---- Style mappings (style_mappings.cpp); selector non-zero: the second
   * list, zero: the first ---- */
  stylemapping_info* GetStyleMappingByFontID(DWORD fontId, int selector);
  stylemapping_info* ClearStyleMappings(int selector);
  /* Appends a font-id mapping to the second list; the texts are cut to 127
   * and 31 characters in the copy. */
  void CreateInternalStyleMapping(const char* styleName, const char* fontName, DWORD fontId);

  /* ---- Binding, chunks, commit and save (rtitem_bind.cpp) ----
   * Create and Connect open note and database themselves (the item owns
   * them). Server, path and item name are kept when 1 to 256 characters
   * long; a server outside that range means the local machine, a path or
   * item name outside it gives error 20012 and 257. Both return the status
   * field when non-zero, else 257 when the error word is set, else 0. */
  /* Binds and makes the item blank rich text when replace is set or it is
   * missing. */
  STATUS Create(const char* server, const char* path, NOTEID noteId, const char* itemName, int replace,
                const char* unused);
  /* Binds; a missing item is made blank only with the create flag. An item
   * that exists with another type is left alone: error 20026. */
  STATUS Connect(const char* server, const char* path, NOTEID noteId, const char* itemName, int create,
                 const char* unused);
  /* Opens noteId on the server and path the item already holds; copies
   * nothing and leaves the item unconnected. 20012 (returned as is) for an
   * empty path or item name. */
  STATUS CopyItem(const char* server, const char* path, NOTEID noteId, const char* itemName, int flag);
  /* A new chunk on this item (the caller owns it), or NULL when the item is
   * not connected or the definition does not parse. */
  OmbryRTChunk* DefineChunk(const char* definition);
  /* Writes the records held in memory back into the note (in memory). When
   * that fails the records stay held and the failure is kept in the status
   * field. Nothing happens when no records are held. */
  void Commit();
  /* Commit first (records held and CacheRecords 1), then updates the note;
   * 0 or the failing status (a failed commit is returned and the note is not
   * updated). */
  STATUS Save();
  /* Releases the binding; the item may be bound again. The everything chunk
   * is kept but unbound; the item's other chunks are deleted. */
  void CleanupTraces();
  /* Writes one empty paragraph as the item, replacing an existing one. */
  STATUS CreateBlankRichTextItem();
  /* Re-binds after the note's rich text was replaced behind the item. */
  void ReconnectBackendInternal();
  /* CalculateCRC over the item's own note and name when connected; else an
   * empty text and 0. */
  STATUS CalculateRTItemCRC(char* retText, WORD sizeDigits, WORD checksumDigits);
  /* Hooks kept in the exported interface; they do nothing. */
  WORD CleanupArgBuffer(WORD value);
  STATUS CreateFileResourceRichTextItem(const char* name, const char* text);
  STATUS ConvertFromHTML(const char* unused1, const char* unused2, const char* unused3, const char* unused4,
                         DWORD unused5);
  STATUS ReplaceTextInFileResource(const char* unused1, const char* unused2);
  STATUS RemoveFileImageFromMime(const char* fileName);
  /* "/icons/fileatt.gif" for every file. */
  const char* AddFileImageToMime(const char* fileName);

  /* ---- Backends (backends.cpp): binding to a note the caller keeps open,
   * to another item's note, or to a design element's body ----
   * The note-borrowing binds keep an item name of 1 to 256 characters; an
   * empty or longer one sets error 20012 (the call returns 257). They do not
   * clear the status and error fields: an old failure is returned again.
   * Each returns the status field when non-zero, else 257 when the error
   * word is set, else 0. */
  /* Borrows the note; makes the item blank rich text when force is set or
   * it is missing; defines the everything chunk. */
  STATUS CreateBackend(NOTEHANDLE note, const char* itemName, int force);
  /* Borrows the note; rich text connects, MIME is converted, another type
   * becomes rich text holding its text; a missing item is made only with
   * the create flag. */
  STATUS ConnectBackend(NOTEHANDLE note, const char* itemName, int create);
  /* Borrows the note as a MIME container (mode 3): connected only when the
   * item is MIME. */
  STATUS ConnectMimeBackend(NOTEHANDLE note, const char* itemName, DWORD unused1, const char* unused2);
  /* ConnectBackendInternalExt in mode 0. */
  STATUS ConnectBackendInternal(OmbryRTItem* other, const char* itemName);
  /* Binds to an item of the note another item has open; mode 0 rich text,
   * 3 MIME. Another mode gives 257 and leaves everything as it was; an
   * other item without a note gives 259. */
  STATUS ConnectBackendInternalExt(OmbryRTItem* other, const char* itemName, WORD mode);
  /* Opens the design element named by name and flag pattern itself (a
   * copy titled copyAs when given) and binds to its item. */
  STATUS ConnectFormBody(const char* server, const char* path, const char* name, const char* copyAs,
                         const char* pattern, const char* itemName);
  STATUS ConnectForm(const char* server, const char* path, const char* name, const char* copyAs);
  STATUS ConnectSubform(const char* server, const char* path, const char* name, const char* copyAs);
  STATUS ConnectPage(const char* server, const char* path, const char* name, const char* copyAs);
  STATUS ConnectFrameSet(const char* server, const char* path, const char* name, const char* copyAs);
  STATUS ConnectSharedField(const char* server, const char* path, const char* name, const char* copyAs);
  STATUS ConnectXPage(const char* server, const char* path, const char* name, const char* copyAs);
  STATUS ConnectCustomControl(const char* server, const char* path, const char* name, const char* copyAs);
  STATUS ConnectFileResource(const char* server, const char* path, const char* name, const char* copyAs);
  STATUS ConnectImageResource(const char* server, const char* path, const char* name, const char* copyAs);
  /* As ConnectFormBody, in the database the item already holds. */
  STATUS ConnectFormBodyInDB(DBHANDLE unused, const char* name, const char* copyAs, const char* pattern,
                             const char* itemName);
  /* Makes rich text of the MIME body named itemName (backend_conversions.cpp). */
  STATUS ConvertFromMIMEBackend(NOTEHANDLE unused1, const char* itemName, const char* properties,
                                WORD propertiesLength, DWORD unused2, const char* unused3);
  /* Replaces this item by the import of the HTML held in sourceItem. */
  STATUS ConvertFromHTMLBackend(NOTEHANDLE unused, const char* sourceItem, const char* properties,
                                WORD propertiesLength, const char* prefix, WORD prefixLength);
  /* Copies this item's rich text into the named item of another note. */
  STATUS CopyBackend(NOTEHANDLE note, const char* itemName, int create);
  /* Copies the named rich-text item of another note into this item. */
  STATUS CopyFromBackend(NOTEHANDLE note, const char* itemName, DWORD unused);

  /* ---- Rendering a document through its form (render_note.cpp) ---- */
  /* Fills this item with the document rendered through the form note; the
   * item's status field. */
  STATUS RenderNoteBackend(NOTEHANDLE document, NOTEHANDLE form, const char* properties);
  /* Inlines the subforms of the form body this item holds; 0, or the first
   * failure. */
  STATUS FlattenForm(NOTEHANDLE document);

  /* ---- Named properties (item_properties.cpp) ---- */
  double GetPropertyNumber(const char* name);
  /* 0; 257 with error 20017 when a DefaultTableWidth does not come to 1 to
   * 65535 twips. Read-only rows post a message and change nothing. */
  STATUS SetPropertyNumber(const char* name, double value);
  /* The property's value as text into retText (room bytes, NUL included);
   * its length, 0 for number rows and unknown names. */
  DWORD GetPropertyText(const char* name, char* retText, DWORD room);
  /* With a text (its first length bytes, never past its NUL; length 0: all of
   * it) sets the text row of that name; without one, a property string
   * (Name=value ...) sets every settable row it names. 1 when a property was
   * set, else 0. */
  int SetPropertyText(const char* nameOrList, const char* text, DWORD length);
  /* The text to keep for a text field: the default constant, the current
   * text, or a new owned copy (the current one freed unless constant) of the
   * first length bytes of newText, never past its NUL. */
  static const char* SetPropertyTextWithDefault(const char* newText, DWORD length, const char* current,
                                                const char* defaultConstant);

  /* ---- Formula items (formula_items.cpp) ---- */
  /* Compiles the text into a TYPE_FORMULA item; length 0 deletes the item.
   * A text that does not compile gives 257 with error 20017. */
  STATUS SetFormulaItem(const char* itemName, const char* formula, WORD length);
  /* The decompiled formula of a TYPE_FORMULA item into retText (room bytes,
   * NUL included; cut to fit); its length, 0 with an empty text otherwise. */
  DWORD GetFormulaItem(const char* itemName, char* retText, DWORD room);

  /* ---- Form design items and file resources (form_design.cpp) ---- */
  /* Replaces $Header (header non-zero) or $Footer by one CDHEADER holding
   * the text in the given font. 0 or the append status; 263 without pool
   * memory; 257 with error 20017 for a text too long for the record. */
  STATUS ResetHeaderFooter(int header, const char* text, DWORD fontId, const char* fontName);
  /* The note's Form (QX_FORM_NAME_SIZE bytes at retName) and 0; without one
   * the database's default form, with *retDefault (may be NULL) set to 1.
   * 551 when not connected, 20017 without retName. */
  STATUS GetFormName(char* retName, int* retDefault);
  /* Removes a stored form from the note (UnstoreFormInternal). */
  STATUS UnstoreForm(const char* properties);
  /* Puts a web rich-text editor on the form: the load and submit events in
   * $HTMLCode and the head formula in $HTMLHeadTag, which loads the editor
   * onto the named field with the toolbar (NULL: "SaffroluxDefault"). The
   * first argument is not read. 0, or 263 without memory. */
  STATUS SetupAlternateEditor(const char* unused, const char* fieldName, WORD fieldNameLength, const char* toolbar);
  /* Writes the item as a file resource of the data (a CDFILEHEADER naming
   * the file extension, then CDFILESEGMENTs of at most 10240 bytes, in
   * items of at most QX_SAVE_ITEM_LIMIT bytes) and $FileSize. 0; 263
   * without memory; otherwise the failing status, no item of the name
   * left behind. */
  STATUS CreateFileResourceRichTextItemFromBuffer(const char* fileName, const char* data, DWORD length);

  /* ---- Paragraph property strings (paragraph_properties.cpp) ----
   * Parses text1 into pab1 and wasSet[0], text2 (may be NULL or empty) into
   * pab2 and wasSet[1]. The records are host-form paragraph definitions of
   * QX_PARAGRAPH_RECORD_SIZE bytes; only the fields given change (and their
   * flags words, which start at 0). The six mask words are read and
   * extended; listWanted / listUnwanted hold one set per text; the shift
   * outputs are written only when given. Output pointers may be NULL.
   * 0, or 1028 (nothing written) for a NULL text1, or a NULL record for a
   * text to parse. */
  STATUS ParseParagraphString(const char* text1, const char* text2, char* pab1, char* pab2, WORD* flagsAdd,
                              WORD* flagsRemove, WORD* flags2Add, WORD* flags2Remove, WORD* flags3Add,
                              WORD* flags3Remove, DWORD* listWanted, DWORD* listUnwanted, LONG* shiftLeftOffset,
                              LONG* shiftRightOffset, LONG* shiftLeftPercent, LONG* shiftRightPercent,
                              DWORD wasSet[2][QX_PARAGRAPH_WASSET_SLOTS]);

  /* ---- MIME conversion (engine/mime/) ----
   * The message writer: the item's rich text as an RFC 822 / MIME message,
   * as MIME part items of the note (note output), as text in a file, or in
   * the caller buffer handed to the output callback. The outcome is in the
   * status and error fields (error 20014 after a failed step); the return
   * value repeats the status (257 when only the error word is set). */
  STATUS SaveAsMimeInternal(const char* targetName, const char* htmlHeader, const char* plainHeader,
                            const char* renderFormat, const char* mimeOptions, WORD mimeOptionsLength,
                            const char* renderOptions, WORD renderOptionsLength, char* buffer, DWORD* bufferLength,
                            int convertFirst, int exportFlag, OmbryCollection* collection, ActOnTextProc actOnText,
                            QueryLinkDataProc queryLinkData, ORIGINATORID* originator, WORD documentNumber,
                            WORD linkFiles, FILE* file, WORD* attachmentCount, WORD* imageCount);
  STATUS SaveAsMimeInternal(const char* targetName, const char* htmlHeader, const char* plainHeader,
                            const char* renderFormat, const char* mimeOptions, WORD mimeOptionsLength,
                            const char* renderOptions, WORD renderOptionsLength, char* buffer, DWORD* bufferLength,
                            int convertFirst, int exportFlag, OmbryCollection* collection, ActOnTextProc actOnText,
                            QueryLinkDataProc queryLinkData, ORIGINATORID* originator, WORD documentNumber,
                            WORD* attachmentCount, WORD* imageCount);
  STATUS SaveAsMimeInternal(const char* targetName, const char* htmlHeader, const char* plainHeader,
                            const char* renderFormat, const char* mimeOptions, WORD mimeOptionsLength,
                            const char* renderOptions, WORD renderOptionsLength, char* buffer, DWORD* bufferLength,
                            int convertFirst, int exportFlag, OmbryCollection* collection, ActOnTextProc actOnText,
                            QueryLinkDataProc queryLinkData, ORIGINATORID* originator, WORD documentNumber);
  /* Buffer output (or FILE output when a FILE is given) of piece piece;
   * 551 and nothing done without a buffer and its length, or a FILE. */
  STATUS GenerateMIMEForRTItem(int piece, const char* htmlHeader, const char* plainHeader, const char* renderFormat,
                               const char* mimeOptions, WORD mimeOptionsLength, const char* renderOptions,
                               WORD renderOptionsLength, char* buffer, DWORD* bufferLength, ActOnTextProc actOnText,
                               QueryLinkDataProc queryLinkData, FILE* file, WORD* attachmentCount, WORD* imageCount);
  /* Buffer output; without a callback the pieces go to the session cache
   * "ActOnText" (emptied first for piece 0). */
  STATUS GenerateMIMEForRTItem(int piece, const char* htmlHeader, const char* plainHeader, const char* renderFormat,
                               const char* mimeOptions, WORD mimeOptionsLength, const char* renderOptions,
                               WORD renderOptionsLength, char* buffer, DWORD* bufferLength, ActOnTextProc actOnText,
                               QueryLinkDataProc queryLinkData, WORD* attachmentCount, WORD* imageCount);
  /* File output to the named file ("<stdout>." names standard output). */
  STATUS ExportToMIME(const char* fileName, const char* htmlHeader, const char* plainHeader, const char* renderFormat,
                      const char* mimeOptions, WORD mimeOptionsLength, const char* renderOptions,
                      WORD renderOptionsLength, QueryLinkDataProc queryLinkData);
  /* Note output under the item name (file output to the FILE when given). */
  STATUS ConvertToMIME(const char* itemName, const char* htmlHeader, const char* plainHeader,
                       const char* renderFormat, const char* mimeOptions, WORD mimeOptionsLength,
                       const char* renderOptions, WORD renderOptionsLength, QueryLinkDataProc queryLinkData,
                       WORD linkFiles, FILE* file);
  STATUS ConvertToMIME(const char* itemName, const char* htmlHeader, const char* plainHeader,
                       const char* renderFormat, const char* mimeOptions, WORD mimeOptionsLength,
                       const char* renderOptions, WORD renderOptionsLength, QueryLinkDataProc queryLinkData);

  /* ---- HTML export of the item (engine/mime/html_export.cpp) ----
   * The body as one HTML (XHTML, plain text) document: to a file (FILE, or
   * the path; "<stdout>." names standard output), to a caller buffer whose
   * overflow goes to the callback, or to an item of the evaluation note. A
   * body that is already MIME is written from its own HTML part, with the
   * memo header after its body start tag. The outcome is in the status and
   * error words only (error 20014 after a failed step). */
  void SaveAsHTMLInternal(const char* path, const char* format, const char* properties, WORD propertiesLength,
                          char* buffer, DWORD* bufferLength, int toFile, OmbryCollection* collection,
                          ActOnTextProc actOnText, QueryLinkDataProc queryLinkData, ORIGINATORID* originator,
                          WORD databaseNumber, FILE* file, WORD* attachmentCount, WORD* imageCount);
  void SaveAsHTMLInternal(const char* path, const char* format, const char* properties, WORD propertiesLength,
                          char* buffer, DWORD* bufferLength, int toFile, OmbryCollection* collection,
                          ActOnTextProc actOnText, QueryLinkDataProc queryLinkData, ORIGINATORID* originator,
                          WORD databaseNumber, WORD* attachmentCount, WORD* imageCount);
  /* Buffer output of piece piece (or FILE output): nothing without a buffer
   * and its length, or a FILE. Without a callback the pieces go to the
   * session cache "ActOnText" (emptied first for piece 0). */
  void GenerateHTMLForRTItem(WORD piece, const char* format, const char* properties, WORD propertiesLength,
                             char* buffer, DWORD* bufferLength, ActOnTextProc actOnText,
                             QueryLinkDataProc queryLinkData, FILE* file, WORD* attachmentCount, WORD* imageCount);
  void GenerateHTMLForRTItem(WORD piece, const char* format, const char* properties, WORD propertiesLength,
                             char* buffer, DWORD* bufferLength, ActOnTextProc actOnText,
                             QueryLinkDataProc queryLinkData, WORD* attachmentCount, WORD* imageCount);
  /* To the file at the path ("export.htm" when empty). */
  void ExportToHTML(const char* path, const char* format, const char* properties, WORD propertiesLength,
                    QueryLinkDataProc queryLinkData);
  /* Into the named item of the evaluation note (the item's own name when
   * empty): rich text holding the HTML as text, or with CreateRTItem=No
   * raw CD records (PassthruHTML= wraps them as pass-through HTML). */
  void ConvertToHTML(const char* itemName, const char* format, const char* properties, WORD propertiesLength,
                     QueryLinkDataProc queryLinkData);
  /* As an attachment of the evaluation note named fileName, or with
   * IncludeAsField=Yes as its text item "HTML". */
  void ExportToHTMLAttachment(const char* fileName, const char* format, const char* properties,
                              WORD propertiesLength, QueryLinkDataProc queryLinkData);
  /* The memo header of the evaluation note (logo, subject, sender,
   * recipients, date, rule) as HTML at output, never past room bytes; with
   * withHead it starts with a head and opens the body. The logo and spacer
   * images are written beside basePath when missing. With a FILE the block
   * is written to it and the output emptied again. 0. */
  STATUS WrapMailFields(const char* basePath, char* output, FILE* file, int withHead, DWORD room);

  /* ---- EPUB 2 export of the item (engine/mime/epub_export.cpp) ----
   * A one-chapter book at the path ("c:\temp\export.epub" when empty). The
   * outcome is in the status and error words. */
  void ExportToEPub(const char* path, const char* format, const char* properties, WORD propertiesLength,
                    QueryLinkDataProc queryLinkData);
  void SaveAsEPubInternal(const char* path, const char* format, const char* properties, WORD propertiesLength,
                          QueryLinkDataProc queryLinkData);
  /* The base64 text of the body's image number (from 1) into the session
   * cache "ActOnText", its length into *length; 1 found, else 0. */
  int RetrieveImageForHTML(WORD number, DWORD* length);

  /* ---- Export to a file (engine/mime/item_export.cpp) ----
   * A file resource's data, the rich text as a raw CD file, or the rich
   * text through a platform export filter. 0 done or nothing to do, else
   * the error word or the failing status. */
  STATUS Export(const char* path, const char* fileType);

  /* ---- iCalendar export (engine/mime/ics_export.cpp) ----
   * The item's note as one calendar object into the FILE (into the
   * session's scratch text without one): the calendar header when
   * *headerFlag is set (which clears it), the zones of the chain (or the
   * note's own), END:VCALENDAR with last. 0, or the status (also in the
   * status field, error 20014): 546 without a file or item name, 270 a
   * failed write, 1033 no room. Arguments without a name are not used. */
  STATUS SaveAsICSInternal(const char* fileName, const char* unused1, const char* properties,
                           WORD propertiesLength, const char* unused2, WORD unused3, int unused4, int mhtName,
                           OmbryCollection* collection, ActOnTextProc actOnText, QueryLinkDataProc queryLinkData,
                           ORIGINATORID* originator, WORD documentNumber, FILE* file, int* headerFlag,
                           timezone_ics_info* zones, int last);
  STATUS GenerateICSForRTItem(const char* format, const char* properties, WORD propertiesLength,
                              const char* unused, WORD unusedLength, ActOnTextProc actOnText,
                              QueryLinkDataProc queryLinkData, FILE* file, int* headerFlag,
                              timezone_ics_info* zones, int last);

  /* ---- Link matching (link_matching.cpp) ----
   * Turns texts of the item that match the keywords of a view's documents
   * (the reference item's values, or the reference formula's result) into
   * links, highlights, popups, insertions or replacements, or lists the
   * matched keywords in the session's scratch text (mode 2804). Mode codes
   * 2386 and 2801 to 2806; any other runs as 2386. 0, or the first failure
   * (20017 for a missing argument or a reference formula that does not
   * compile, 20014 for a properties or option formula that does not). */
  STATUS LinkMatching(const char* server, const char* path, const char* view, const char* reference,
                      const char* propertiesFormula, const char* options, WORD mode);

  /* ---- Attachment synchronisation (attachment_sync.cpp) ----
   * On an item bound to a MIME body: pairs the note's attachments with the
   * attachment links of the HTML part, points links at renamed files, links
   * new attachments, detaches attachments whose link was removed. The note
   * changes in memory. *retChanged (may be NULL): 1 when a link changed or
   * dangles. */
  STATUS SynchronizeAttachments(DWORD unused, WORD charset, DWORD* retChanged);

  /* ---- Images of a MIME body to files (engine/mime/cid_to_disk.cpp) ----
   * On an item bound to a MIME body: writes its inline attachments under
   * basePath, decodes its images, and rewrites the HTML part (or the plain
   * text in its HTML form) so that it is committed back as the part.
   * *retConverted (may be NULL): 1 when a part was parsed and committed.
   * 0, 263, or the status of the part extraction or of the cid: rewrite. */
  STATUS ConvertCIDToDisk(const char* basePath, int* retConverted);

  /* ---- Copying design elements (design_copy.cpp) ----
   * On an item bound to a design element: copies it into the target
   * database (replacing one of its name) with the elements its XPages source
   * uses, and the style sheets of the database's theme; or only reports
   * them. */
  STATUS CopyWithDependencies(const char* server, const char* targetPath, const char* name, const char* properties);
  STATUS FindDependencies(const char* properties);

  /* ---- Fields, in order ---- */
  LSXLsiSession* session;               /* owning session; may be NULL */
  ombry_live_link<OmbryRTItem> next_item; /* link of the session's live-item list */
  OmbryRTChunk* everything_chunk;       /* the item's "Everything" chunk */
  char* server;                         /* owned (new[]); "" for the local machine */
  char* database_path;                  /* owned (new[]) */
  char* item_name;                      /* owned (new[]) */
  DBHANDLE database;
  DBHANDLE form_database;               /* attached by the mail layer; never closed here */
  NOTEID note_id;
  NOTEHANDLE note;
  NOTEHANDLE evaluation_note;
  const char* ActionHotspotFont;
  SWORD AutoDecrypt;
  SWORD AutoMergeText;
  SWORD AutoSave;
  SWORD CacheRecords;
  SWORD CacheLinkMatching;
  SWORD ImportNativeImages;
  const char* URLFont;
  const char* HyperlinkFont;
  const char* HighlightFont;
  const char* PermanentPenFont;
  const char* PopUpFont;
  SWORD PermanentPen;
  const char* ImportExportFile;
  SWORD SuppressMessages;
  BYTE default_font_size;
  BYTE default_font_color;
  BYTE default_font_attributes;
  BYTE default_font_face;
  WORD DefaultTableWidth;               /* twips */
  SWORD IsConnected;
  SWORD Modified;
  WORD status;                          /* last platform status */
  WORD error;                           /* engine error word of the last failure */
  ENCRYPTION_KEY decryption_key;        /* not initialised */
  _internal_RTITEM* internal;
};

/* The callback of a note-item HTML export: appends each piece of text to
 * the session's current append chunk as a paragraph of its own. 0. */
WORD ActOnConvertToHTML(OmbryRTChunk* chunk, const char* text, WORD length);
/* The output format the HTML exports suggest: always "html". */
const char* SuggestOutputFormat(char* unused1, char* unused2, char* unused3);
