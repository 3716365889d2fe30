/*
 * View designs of the platform stand-in: the $ViewFormat value (item type
 * TYPE_VIEW_FORMAT) with its ODS types, and the stand-in extra that creates
 * a view note.
 *
 * A view is a design note of class NOTE_CLASS_VIEW with
 *   $TITLE       text (or text list): the name, aliases after '|'
 *   $Flags       text: design flags (views made here have "")
 *   $Formula     TYPE_FORMULA: the compiled selection formula (a text item
 *                holding formula source is accepted too); absent = every
 *                document
 *   $ViewFormat  TYPE_VIEW_FORMAT: the columns, laid out as below.
 *
 * $ViewFormat value (after its type word), canonical form, little-endian:
 *   VIEW_TABLE_FORMAT (ODS 29, 10 bytes), which begins with the
 *     VIEW_FORMAT_HEADER (ODS 42, 2 bytes): Version u8 @0 (1), Flags u8 @1
 *     (below 16); then Columns u16 @2, ItemSequenceNumber u16 @4, Flags u16
 *     @6 (VIEW_TABLE_*), Flags2 u16 @8;
 *   Columns x VIEW_COLUMN_FORMAT (ODS 30, 20 bytes): Signature u16 @0,
 *     Flags1 u16 @2 (VCF1_*), ItemNameSize u16 @4, TitleSize u16 @6,
 *     FormulaSize u16 @8, ConstantValueSize u16 @10, DisplayWidth u16 @12,
 *     Flags2 u16 @14, FontID u32 @16 (face, attributes, colour, size bytes);
 *   per column in order: item name, title, formula (a compiled formula),
 *     constant value;
 *   VIEW_TABLE_FORMAT2 (ODS 43, 24 bytes): Length u16 @0 (24),
 *     BackgroundColor u16 @2, BorderColor u16 @4, Spare u16 @6, TitleFont
 *     u32 @8, UnreadFont u32 @12, TotalsFont u32 @16, AutoUpdateSeconds u16
 *     @20, Spare2 u16 @22.
 * The host forms below have the same layout (every field is naturally
 * aligned), so ODSReadMemory and ODSWriteMemory copy field by field.
 *
 * The view index (nif.h) sorts by the first column with VCF1_SORT: its
 * formula when it has one, else its item.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/nsfnote.h"

#define _VIEW_TABLE_FORMAT 29
#define _VIEW_COLUMN_FORMAT 30
#define _VIEW_FORMAT_HEADER 42
#define _VIEW_TABLE_FORMAT2 43

#define ODS_VIEW_FORMAT_HEADER_SIZE 2
#define ODS_VIEW_TABLE_FORMAT_SIZE 10
#define ODS_VIEW_COLUMN_FORMAT_SIZE 20
#define ODS_VIEW_TABLE_FORMAT2_SIZE 24

#define VIEW_FORMAT_VERSION 1
#define VIEW_COLUMN_FORMAT_SIGNATURE 0x4356

/* VIEW_TABLE_FORMAT.Flags */
#define VIEW_TABLE_FLAT 0x0001 /* responses are not placed under their parents */

/* VIEW_COLUMN_FORMAT.Flags1 */
#define VCF1_SORT 0x0001
#define VCF1_SORT_DESCENDING 0x0002
#define VCF1_CATEGORY 0x0004 /* on the first sorted column: category rows */
#define VCF1_HIDDEN 0x0008

/* Item names of a view note. */
#define VIEW_TITLE_ITEM "$TITLE"
#define VIEW_FLAGS_ITEM "$Flags"
#define VIEW_FORMULA_ITEM "$Formula"
#define VIEW_FORMAT_ITEM "$ViewFormat"

struct VIEW_FORMAT_HEADER {
  BYTE Version;
  BYTE Flags;
};

struct VIEW_TABLE_FORMAT {
  VIEW_FORMAT_HEADER Header;
  WORD Columns;
  WORD ItemSequenceNumber;
  WORD Flags;
  WORD Flags2;
};

struct VIEW_COLUMN_FORMAT {
  WORD Signature;
  WORD Flags1;
  WORD ItemNameSize;
  WORD TitleSize;
  WORD FormulaSize;
  WORD ConstantValueSize;
  WORD DisplayWidth;
  WORD Flags2;
  DWORD FontID;
};

struct VIEW_TABLE_FORMAT2 {
  WORD Length;
  WORD BackgroundColor;
  WORD BorderColor;
  WORD Spare;
  DWORD TitleFont;
  DWORD UnreadFont;
  DWORD TotalsFont;
  WORD AutoUpdateSeconds;
  WORD Spare2;
};

#define ERR_VIEW_FORMAT 1129 /* the view format is damaged or of an unknown version */

