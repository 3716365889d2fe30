/*
 * Compound text: the platform's own rendering of a document through a form
 * into a rich-text item.
 *
 * A context is opened on a note and an item name, gathers records, and on
 * close writes them as that item of the note (in memory), replacing the
 * items of that name; the note is not saved. A context is a handle of kind
 * CompoundText; it is freed by a CompoundTextClose that succeeds or by
 * CompoundTextDiscard (so a caller discards a context whose close failed).
 *
 * The rendering takes the form's $Body (every item of the name, in order),
 * copies its records, and puts the document's item of each field in place
 * of the field: a rich-text item as its own records, any other item as one
 * CDTEXT run of its text in the field's font (list entries joined by ", "),
 * a missing item as nothing. A field is a CDFIELD, or a CDBEGIN ... CDEND
 * construct around a field or an embedded control, which goes whole.
 */
#pragma once

#include "platform/global.h"

/* Opens a context that writes itemName of hNote. ERR_BAD_ARGUMENT for a
 * missing name or output, ERR_BAD_HANDLE for a note that is not open. */
STATUS CompoundTextCreate(NOTEHANDLE hNote, const char* itemName, DHANDLE* rethCompound);

/* Renders hDocument through hForm (NULLHANDLE: the document's own stored
 * form, its $Body item) into the context. flags is not read. ERR_BAD_HANDLE
 * for a stale context or note, ERR_ITEM_NOT_FOUND when the form has no
 * $Body, ERR_CD_STRUCTURE for a damaged record in the form or in a
 * rich-text item of the document (the context then keeps what it had). */
STATUS CompoundTextAddRenderedNote(DHANDLE hCompound, NOTEHANDLE hDocument, NOTEHANDLE hForm, DWORD flags);

/* Appends text as runs in the font (a FONTID: face, attributes, colour,
 * size bytes) to the paragraph the context is in (a new one when it holds
 * nothing yet). Each lineDelimiter in the text (NULL or empty: none) starts
 * a new paragraph. styleId: -1 (0xFFFFFFFF) the default paragraph style,
 * the only one served; flags and the character-set information are not
 * read (the text is taken as it stands). ERR_BAD_HANDLE for a stale
 * context, ERR_BAD_ARGUMENT for a NULL text with a length, another style
 * ERR_NOT_SUPPORTED. */
STATUS CompoundTextAddTextExt(DHANDLE hCompound, DWORD styleId, DWORD fontId, const char* text, DWORD textLength,
                              const char* lineDelimiter, DWORD flags, NLS_PINFO info);

/* Starts a new paragraph in the default style holding the text as runs in
 * the font (line delimiters are not looked for). Statuses as for
 * CompoundTextAddTextExt. */
STATUS CompoundTextAddParagraphExt(DHANDLE hCompound, DWORD styleId, DWORD fontId, const char* text,
                                   DWORD textLength, NLS_PINFO info);

/* Writes the gathered records as the item (TYPE_COMPOSITE items of at most
 * 49022 bytes, type word included, split between records; one empty item
 * when nothing was gathered) and frees the context. The output arguments
 * are for the file and buffer forms, which this stand-in does not serve:
 * all must be NULL / 0, else ERR_NOT_SUPPORTED. On any failure the context
 * stays open, and a failed write leaves no item of the name behind it. */
STATUS CompoundTextClose(DHANDLE hCompound, DHANDLE* rethReturnBuffer, DWORD* retReturnBufferSize,
                         char* retReturnFile, WORD returnFileSize);

/* Frees a context without writing anything. ERR_BAD_HANDLE for a stale one. */
STATUS CompoundTextDiscard(DHANDLE hCompound);

