/*
 * CD attribute strings: the properties of a target (a table, a layer, a
 * graphic, a horizontal rule, an image-map area, a section) as Name=value
 * pairs, read from the records that hold them (the writers, Calculate...)
 * and set into those records from a property string (the appliers,
 * ApplyPropertiesTo...).
 *
 * Writers append to the caller's NUL-terminated text, whose whole room
 * (bytes, the NUL included) they are given: a property that does not fit is
 * left out whole and its done flag stays clear. Each property is its name,
 * "=", the value and one blank. The done flags are one DWORD per property
 * index of the target; a writer that checks a flag writes the property only
 * while it is clear, then sets it, so a property two records describe is
 * written once. index is the asked property's position in the target's
 * property list, or the list's count for all.
 *
 * Records are host-form records (platform/cdrecords.h offsets); a writer
 * reads only within the record's own length.
 */
#pragma once

#include <cstddef>

#include "engine/records/chunkprocess.h"
#include "platform/global.h"

struct record_storage;

/* Property indexes, and the count that asks for all. */
#define TABLE_PROP_WIDTH 0
#define TABLE_PROP_ROWDISPLAY 1
#define TABLE_PROP_ROWCYCLE 2
#define TABLE_PROP_TRANSITION 3
#define TABLE_PROP_CELLBORDERSTYLE 4
#define TABLE_PROP_CELLBORDERCOLOR 5
#define TABLE_PROP_COLORSTYLE 6
#define TABLE_PROP_COLOR 7
#define TABLE_PROP_BODYCOLOR 8
#define TABLE_PROP_BORDEREFFECTS 11
#define TABLE_PROP_HTML 19
#define TABLE_PROP_TABSEQUAL 26
#define TABLE_PROP_TABSINDENT 27
#define TABLE_PROP_TABFONT 28
#define TABLE_PROP_ALL 29
#define LAYER_PROP_TOP 0
#define LAYER_PROP_LEFT 1
#define LAYER_PROP_HTML 2
#define LAYER_PROP_SCHEME 8
#define LAYER_PROP_ZINDEX 9
#define LAYER_PROP_BROWSERLEFT 10
#define LAYER_PROP_BROWSERRIGHT 11
#define LAYER_PROP_WIDTH 15
#define LAYER_PROP_HEIGHT 16
#define LAYER_PROP_ALL 17
#define GRAPHIC_PROP_ALTTEXT 0
#define GRAPHIC_PROP_CAPTION 1
#define GRAPHIC_PROP_HTML 2
#define GRAPHIC_PROP_BORDER 8
#define GRAPHIC_PROP_ALL 17
#define HRULE_PROP_FITTOWINDOW 0
#define HRULE_PROP_NO3DSHADOW 7
#define HRULE_PROP_COLOR 8
#define HRULE_PROP_GRADIENT 9
#define HRULE_PROP_WIDTH 10
#define HRULE_PROP_HEIGHT 11
#define HRULE_PROP_ALL 12
#define SECTION_PROP_HTML 11
#define SECTION_PROP_ALL 17
/* The six HTML properties: Id, Class, Style, Title, Other, Name. */
#define HTML_PROPERTY_COUNT 6

/* Flags of the records. */
#define TABLE_FLAG_FIT 0x0001
#define TABLE_FLAG_GROOVE 0x0004
#define TABLE_FLAG_RIDGE 0x0008
#define TABLE_FLAG_TABBED 0x0040
#define TABLE_COLORSTYLE_BITS 0x6F80
#define PRETABLE_FLAG_FIT 0x01
#define PRETABLE_FLAG_DROPSHADOW 0x04
#define PRETABLE_FLAG_PROGRAMMABLE 0x08
#define PRETABLE_FLAG_BORDERCOLOR 0x20
#define PRETABLE_FLAG_FITWINDOW 0x40
#define PRETABLE_FLAG_TABBED 0x80
#define PRETABLE_FLAG_TABS_LEFT 0x100
#define PRETABLE_FLAG_TABS_BOTTOM 0x200
#define PRETABLE_FLAG_TABS_RIGHT 0x400
#define HRULE_FLAG_COLOR 0x1
#define HRULE_FLAG_GRADIENT 0x2
#define HRULE_FLAG_FIT 0x4
#define HRULE_FLAG_NOSHADOW 0x8

/* Border style names and values, in the order they are looked up. */
struct borderstyle_choice {
  const char* name;
  WORD value;
};
#define BORDER_STYLE_CHOICE_COUNT 12
extern const borderstyle_choice BorderStyleChoices[BORDER_STYLE_CHOICE_COUNT];

/* ---- Writers: each returns 0 ---- */
/* The six HTML texts of a CDIDNAME as "<prefix>HTMLId=" ... "<prefix>HTMLName=";
 * firstHtml is the target's first HTML index, all its count. Nothing once
 * any of the six flags is set. A record whose lengths run past it has no
 * texts. */
STATUS CalculateAttributesIDNAMEString(const BYTE* record, char* output, size_t room, const char* prefix, WORD index,
                                       WORD firstHtml, WORD all, DWORD* done);
STATUS CalculateTableAttributesTABLEBEGINString(const BYTE* record, char* output, size_t room, WORD index, DWORD* done);
STATUS CalculateTableAttributesPRETABLEString(const BYTE* record, char* output, size_t room, WORD index, DWORD* done);
STATUS CalculateTableAttributesTIMERINFOString(const BYTE* record, char* output, size_t room, WORD index, DWORD* done);
STATUS CalculateTableAttributesTABLEDATAEXTENSIONString(const BYTE* record, OmbryRTItem* item, char* output,
                                                        size_t room, WORD index, DWORD* done);
STATUS CalculateLayerAttributesPOSITIONINGString(const BYTE* record, char* output, size_t room, WORD index,
                                                 DWORD* done);
STATUS CalculateLayerAttributesBOXSIZEString(const BYTE* record, char* output, size_t room, WORD index, DWORD* done);
/* A layer's background: nothing is written. */
STATUS CalculateLayerAttributesBACKGROUNDPROPERTIESString(const BYTE* record, char* output, size_t room, WORD index,
                                                          DWORD* done);
STATUS CalculateGraphicAttributesCAPTIONString(const BYTE* record, char* output, size_t room, WORD index, DWORD* done);
/* The caption of the record it is given, for the border index or all,
 * under the caption's flag. */
STATUS CalculateGraphicAttributesBORDERString(const BYTE* record, char* output, size_t room, WORD index, DWORD* done);
STATUS CalculateGraphicAttributesALTTEXTString(const BYTE* record, char* output, size_t room, WORD index, DWORD* done);
/* These take the record's chain entry; NULL or another signature: nothing.
 * The rule writer also reads a CDCOLOR in the next entry. */
STATUS CalculateMapElementAttributesString(const record_storage* entry, char* output, size_t room, WORD index);
STATUS CalculateAreaElementAttributesString(const record_storage* entry, char* output, size_t room, WORD index);
STATUS CalculateHRuleAttributesString(const record_storage* entry, char* output, size_t room, WORD index, DWORD* done);

/* ---- Appliers ---- */
/* Fills the CDIDNAME at record (room bytes; zeroed by the caller with
 * signature and length 26 set) from "<prefix>HTMLID=" ... "<prefix>HTMLName="
 * (or "<prefix>Name="); an absent property keeps old's text (old may be
 * NULL); a non-empty extra is added to the other attributes after a blank.
 * Texts that would not fit the room are left out. Sets the length word; 1
 * when something changed the record, else 0. */
int ApplyPropertiesToIDNAMERecord(LSXLsiSession* session, BYTE* record, size_t room, const BYTE* old,
                                  const char* prefix, const char* properties, const char* extra);
/* Sets a CDTABLEBEGIN, CDNESTEDTABLEBEGIN, CDPRETABLEBEGIN,
 * CDTABLEDATAEXTENSION or CDBORDERINFO from the properties (room: the bytes
 * the record may take, for TableName=). 0, or the status of a failed
 * ParseFontString for TabFont=. Other signatures: nothing. */
STATUS ApplyPropertiesToTableRecord(LSXLsiSession* session, chunkprocess_info* process, WORD signature, BYTE* record,
                                    size_t room, const char* properties, int initialise);
STATUS ApplyPropertiesToBorderRecord(LSXLsiSession* session, WORD signature, BYTE* record, const char* properties,
                                     int initialise);
/* A CDHORIZONTALRULE or CDCOLOR (room for the 14-byte gradient form). */
STATUS ApplyPropertiesToHRuleRecord(LSXLsiSession* session, WORD signature, BYTE* record, const char* properties,
                                    int initialise);
/* Kept for the callers' symmetry: nothing to do. 0. */
STATUS ApplyPropertiesToGraphicRecord(BYTE* record, const char* properties);
STATUS ValidateProperties(BYTE* record, const char* properties);
