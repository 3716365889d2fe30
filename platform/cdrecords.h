/*
 * CD records (the records of rich-text items): signatures, header kinds, the
 * record table of the stand-in and the host-form offsets of the fields that
 * the engine reads and writes.
 *
 * A record starts with one of three headers. On disk (canonical form):
 *   long  WORD signature 0x00nn, DWORD length              (6 bytes)
 *   word  WORD signature 0xFFnn, WORD length               (4 bytes)
 *   byte  BYTE signature, BYTE length (2..254)             (2 bytes)
 * In host form the long header keeps two bytes of padding before its length
 * (WORD signature, 2 pad bytes, DWORD length at 4: 8 bytes); the other two
 * are unchanged. Lengths include the header. A record of odd length is
 * followed by one pad byte in a stream; the pad is not counted.
 *
 * The engine keeps a word-header signature as 0xFFnn and long- and
 * byte-header signatures as their low byte 0x00nn. A canonical header tells
 * its kind by its second byte (0xFF word, 0x00 long, anything else byte); a
 * signature alone does not, so the table below fixes the kind of every
 * signature below 0x100 that it knows. A byte-header length of 255 would read
 * as a word header, so byte-header records are at most 254 bytes long.
 *
 * Offsets below are host-form offsets (header included). The fixed part of
 * each record type is converted by its ODS type (ods.h, ods_cd.cpp), whose
 * host layout is that of a 32-bit x86 host: WORDs on 2, DWORDs, FONTIDs,
 * doubles and LENGTH_VALUEs on 4.
 */
#pragma once

#include <string>

#include "platform/global.h"

/* Header kinds. */
#define CD_HEADER_BYTE 1
#define CD_HEADER_WORD 2
#define CD_HEADER_LONG 3

/* Header sizes. */
#define CD_BSIG_SIZE 2
#define CD_WSIG_SIZE 4
#define CD_LSIG_SIZE 6      /* canonical */
#define CD_LSIG_HOST_SIZE 8 /* host */

/* Header fields. */
#define CD_SIGNATURE 0
#define CD_BYTE_LENGTH 1         /* byte header: BYTE length */
#define CD_WORD_LENGTH 2         /* word header: WORD length */
#define CD_LONG_LENGTH 2         /* long header, canonical: DWORD length */
#define CD_LONG_LENGTH_HOST 4    /* long header, host: DWORD length */
#define CD_BYTE_LENGTH_MAX 254

/* Longest record the conversions take, and the size of their buffers. */
#define CD_RECORD_MAX 64382
#define CD_CONVERSION_BUFFER_SIZE 65406

/* ---- Records the engine knows by name (signature, then its host offsets) ---- */

#define SIG_CDIMAGEHEADER2 0x0052 /* byte; 20 bytes in both forms */
#define CDIMAGEHEADER2_IMAGETYPE 2  /* WORD: 4 = PNG */
#define CDIMAGEHEADER2_DATASIZE 4   /* DWORD */
#define CDIMAGEHEADER2_SEGCOUNT 8   /* DWORD */
#define CDIMAGEHEADER2_SIZE 20

#define SIG_CDFILESEGMENT 0x0060 /* long */
#define CDFILESEGMENT_DATASIZE 8 /* WORD */
#define CDFILESEGMENT_SEGSIZE 10 /* WORD */
#define CDFILESEGMENT_SIZE 20

#define SIG_CDFILEHEADER 0x0061 /* long */
#define CDFILEHEADER_EXTLENGTH 8   /* WORD */
#define CDFILEHEADER_DATASIZE 12   /* DWORD */
#define CDFILEHEADER_SEGCOUNT 16   /* DWORD */
#define CDFILEHEADER_SIZE 28

#define SIG_CDDATAFLAGS 0x0062 /* byte */
#define CDDATAFLAGS_COUNT 2    /* WORD: flag DWORDs that follow the fixed part */
#define CDDATAFLAGS_ELEMTYPE 4 /* WORD */
#define CDDATAFLAGS_RESERVED 8 /* DWORD */
#define CDDATAFLAGS_FLAGS 12   /* the flag DWORDs */
#define CDDATAFLAGS_ELEMTYPE_TABLECELL 131
#define CDDATAFLAGS_SIZE 12

#define SIG_CDBACKGROUNDPROPERTIES 0x0063
#define SIG_CDBOXSIZE 0x006A /* byte */
#define CDBOXSIZE_WIDTH 4    /* LENGTH_VALUE */
#define CDBOXSIZE_HEIGHT 20  /* LENGTH_VALUE */
#define CDBOXSIZE_SIZE 116

#define SIG_CDPOSITIONING 0x006B /* byte */
#define CDPOSITIONING_SCHEME 2   /* BYTE: 0 static, 1 absolute, 2 relative, 3 fixed */
#define CDPOSITIONING_ZINDEX 4   /* LONG */
#define CDPOSITIONING_TOP 8      /* LENGTH_VALUE */
#define CDPOSITIONING_LEFT 24
#define CDPOSITIONING_BOTTOM 40
#define CDPOSITIONING_RIGHT 56
#define CDPOSITIONING_BROWSERLEFT 72  /* double */
#define CDPOSITIONING_BROWSERRIGHT 80 /* double */
#define CDPOSITIONING_SIZE 88

#define SIG_CDLAYER 0x006C /* byte */
#define SIG_CDTAGGEDTEXTEND 0x006E
#define SIG_CDTAGGEDTEXTBEGIN 0x006F
#define SIG_CDBACKGROUNDCOLOR 0x0072 /* byte; COLOR_VALUE at 2 */

#define SIG_CDIMAGESEGMENT 0x007C /* long */
#define CDIMAGESEGMENT_DATASIZE 8 /* WORD */
#define CDIMAGESEGMENT_SEGSIZE 10 /* WORD: data size rounded up to even */
#define CDIMAGESEGMENT_SIZE 12
#define CDIMAGESEGMENT_DATA_MAX 10240

#define SIG_CDIMAGEHEADER 0x007D /* long */
#define CDIMAGEHEADER_IMAGETYPE 8 /* WORD: 1 GIF, 2 JPEG, 3 PNG */
#define CDIMAGEHEADER_WIDTH 10
#define CDIMAGEHEADER_HEIGHT 12
#define CDIMAGEHEADER_DATASIZE 16 /* DWORD */
#define CDIMAGEHEADER_SEGCOUNT 20 /* DWORD */
#define CDIMAGEHEADER_SIZE 32

#define SIG_CDV5HOTSPOTEND 0x007F /* byte, 2 bytes */
#define SIG_CDDOCUMENTOLD 0x0080
#define SIG_CDPARAGRAPH 0x0081 /* byte, 2 bytes */
#define CDPARAGRAPH_SIZE 2

#define SIG_CDPABREFERENCE 0x0083 /* byte */
#define CDPABREFERENCE_PABID 2
#define CDPABREFERENCE_SIZE 4

#define SIG_CDDOCUMENT 0x0086 /* byte */
#define CDDOCUMENT_PAPERCOLOR 2
#define CDDOCUMENT_FORMFLAGS 4
#define CDDOCUMENT_NOTEPRIVILEGES 6
#define CDDOCUMENT_FORMFLAGS2 8
#define CDDOCUMENT_INHERITLENGTH 10
#define CDDOCUMENT_PAPERCOLOREXT 12
#define CDDOCUMENT_PAPERCOLORVALUE 14 /* COLOR_VALUE */
#define CDDOCUMENT_FORMFLAGS3 20
#define CDDOCUMENT_SIZE 24

#define SIG_CDLINK 0x008C
#define SIG_CDLINKEXPORT 0x008D

#define SIG_CDBITMAPHEADER 0x0095 /* long */
#define CDBITMAPHEADER_DESTWIDTH 8
#define CDBITMAPHEADER_DESTHEIGHT 10
#define CDBITMAPHEADER_WIDTH 24
#define CDBITMAPHEADER_HEIGHT 26
#define CDBITMAPHEADER_BITSPERPIXEL 28
#define CDBITMAPHEADER_SAMPLESPERPIXEL 30
#define CDBITMAPHEADER_BITSPERSAMPLE 32
#define CDBITMAPHEADER_SEGCOUNT 34
#define CDBITMAPHEADER_COLORCOUNT 36
#define CDBITMAPHEADER_PATTERNCOUNT 38
#define CDBITMAPHEADER_SIZE 40

#define SIG_CDBITMAPSEGMENT 0x0096 /* long */
#define CDBITMAPSEGMENT_SCANLINES 16
#define CDBITMAPSEGMENT_DATASIZE 18
#define CDBITMAPSEGMENT_SIZE 20

#define CDBITMAPSEGMENT_DATA 20  /* the rows (our stand-in form: platform/README.md) */
#define SIG_CDCOLORTABLE 0x0097   /* long */
#define CDCOLORTABLE_COLORS 8     /* stand-in form: red, green, blue bytes per colour */
#define CDCOLORTABLE_COLOR_SIZE 3
#define SIG_CDPATTERNTABLE 0x0098 /* long */
/* A long-header record's offsets in on-disk form: the host offset less the
 * two bytes of padding the host header has. */
#define CD_LSIG_PADDING (CD_LSIG_HOST_SIZE - CD_LSIG_SIZE)

#define SIG_CDGRAPHIC 0x0099 /* long */
#define CDGRAPHIC_DESTWIDTH 8
#define CDGRAPHIC_DESTHEIGHT 10
#define CDGRAPHIC_CROPWIDTH 12
#define CDGRAPHIC_CROPHEIGHT 14
#define CDGRAPHIC_RESIZE 24  /* WORD */
#define CDGRAPHIC_VERSION 26 /* BYTE */
#define CDGRAPHIC_FLAGS 27   /* BYTE: 0x01 size in pixels, 0x02 aligned */
#define CDGRAPHIC_SIZE 32

#define SIG_CDPMMETASEG 0x009A
#define SIG_CDWINMETASEG 0x009B
#define SIG_CDMACMETASEG 0x009C
#define SIG_CDCGMMETA 0x009D
#define SIG_CDPMMETAHEADER 0x009E
#define SIG_CDWINMETAHEADER 0x009F
#define SIG_CDMACMETAHEADER 0x00A0
#define CDWINMETASEG_DATASIZE 8
#define CDWINMETAHEADER_SIZEBYTES 20 /* DWORD */
#define CDWINMETAHEADER_SEGCOUNT 24  /* WORD */

#define SIG_CDTABLEBEGIN 0x00A3 /* byte */
#define CDTABLEBEGIN_LEFTMARGIN 2
#define CDTABLEBEGIN_HORIZSPACE 4
#define CDTABLEBEGIN_VERTSPACE 6
#define CDTABLEBEGIN_V4HORIZSPACE 8
#define CDTABLEBEGIN_V4VERTSPACE 10
#define CDTABLEBEGIN_FLAGS 12
#define CDTABLEBEGIN_SIZE 14

#define SIG_CDTABLECELL 0x00A4 /* byte */
#define CDTABLECELL_ROW 2         /* BYTE */
#define CDTABLECELL_COLUMN 3      /* BYTE */
#define CDTABLECELL_LEFTMARGIN 4  /* WORD */
#define CDTABLECELL_RIGHTMARGIN 6 /* WORD */
#define CDTABLECELL_FRACTWIDTH 8  /* WORD */
#define CDTABLECELL_BORDER 10     /* BYTE */
#define CDTABLECELL_FLAGS 11      /* BYTE */
#define CDTABLECELL_V42BORDER 12  /* WORD */
#define CDTABLECELL_ROWSPAN 14    /* BYTE */
#define CDTABLECELL_COLSPAN 15    /* BYTE */
#define CDTABLECELL_BACKCOLOR 16  /* WORD */
#define CDTABLECELL_SIZE 18

#define SIG_CDTABLEEND 0x00A5 /* byte; 6 on disk, 8 in host form */
#define CDTABLEEND_SIZE 8

#define SIG_CDSTYLENAME 0x00A6 /* byte */
#define CDSTYLENAME_FLAGS 4    /* DWORD */
#define CDSTYLENAME_PABID 8    /* WORD */
#define CDSTYLENAME_NAME 10    /* char[36] */
#define CDSTYLENAME_SIZE 48
#define CDSTYLENAME_FONTID 48  /* first piece behind the fixed part */

#define SIG_CDHOTSPOTEND 0x00AA   /* byte, 2 bytes */
#define SIG_CDV4HOTSPOTEND 0x00AE /* byte, 2 bytes */
#define SIG_CDLAYOUT 0x00B7
#define SIG_CDLAYOUTTEXT 0x00B8
#define SIG_CDLAYOUTEND 0x00B9
#define SIG_CDLAYOUTFIELD 0x00BA
#define CDLAYOUT_LEFT 2   /* WORDs, twips */
#define CDLAYOUT_WIDTH 4
#define CDLAYOUT_HEIGHT 6
#define CDLAYOUT_SIZE 28
/* The element header of a layout box (CDLAYOUTTEXT, CDLAYOUTFIELD): WORDs
 * in twips, the font, and in the stand-in's form the background
 * COLOR_VALUE in the spare bytes at 16. */
#define CDLAYOUTELEMENT_LEFT 4
#define CDLAYOUTELEMENT_TOP 6
#define CDLAYOUTELEMENT_WIDTH 8
#define CDLAYOUTELEMENT_HEIGHT 10
#define CDLAYOUTELEMENT_FONTID 12
#define CDLAYOUTELEMENT_BACKCOLOR 16
#define CDLAYOUTTEXT_FLAGS 24 /* DWORD, also of CDLAYOUTFIELD */
#define CDLAYOUTTEXT_SIZE 44
#define CDLAYOUTEND_SIZE 18
#define SIG_CDPABFORMULAREF 0x00BC
#define SIG_CDACTIONBAR 0x00BD /* byte */
#define SIG_CDLAYOUTBUTTON 0x00C0
#define SIG_CDLAYOUTFRAME 0x00C2
#define SIG_CDTRANSPARENTTABLE 0x00C5 /* long */
#define SIG_CDNESTEDTABLEBEGIN 0x00CF
#define SIG_CDNESTEDTABLECELL 0x00D0
#define SIG_CDNESTEDTABLEEND 0x00D1

#define SIG_CDCOLOR 0x00D2 /* byte */
#define CDCOLOR_VALUE 2    /* COLOR_VALUE */
#define CDCOLOR_SIZE 8
#define CDCOLOR_GRADIENT_SIZE 14 /* a gradient's second COLOR_VALUE follows at 8 */
#define SIG_CDTABLECELL_COLOR 0x00D3 /* byte; as CDCOLOR */

#define SIG_CDBEGIN 0x00DD /* byte */
#define SIG_CDEND 0x00DE   /* byte */
#define CDBEGIN_VERSION 2
#define CDBEGIN_SIGNATURE 4 /* WORD: signature of the enclosed construct */
#define CDBEGIN_SIZE 6

#define SIG_CDVERTICALALIGN 0x00DF /* byte; WORD at 2 */
#define SIG_CDFLOAT 0x00E0         /* byte; WORD at 2 */
#define SIG_CDTIMERINFO 0x00E1     /* byte; DWORD interval at 4 */
#define SIG_CDTABLEROWHEIGHT 0x00E2 /* byte; WORD at 2 */

/* COLOR_VALUE inside a record: flags WORD, red, green, blue, spare. */
#define COLOR_VALUE_FLAGS 0
#define COLOR_VALUE_RED 2
#define COLOR_VALUE_GREEN 3
#define COLOR_VALUE_BLUE 4
#define COLOR_VALUE_SIZE 6

/* LENGTH_VALUE inside a record (host form). */
#define LENGTH_VALUE_FLAGS 0  /* WORD */
#define LENGTH_VALUE_LENGTH 4 /* double */
#define LENGTH_VALUE_UNITS 12 /* BYTE */
#define LENGTH_VALUE_HOST_SIZE 16

/* FONTID (4 bytes, kept as a DWORD): face, attributes, colour, size. */
#define FONTID_FACE 0
#define FONTID_ATTRIB 1
#define FONTID_COLOR 2
#define FONTID_SIZE 3

#define SIG_CDRESOURCE 0xFFF6 /* word; variants 0xFF5A 0xFF5B 0xFF71 0xFF78 */
#define SIG_CDRESOURCE_FF5A 0xFF5A
#define SIG_CDRESOURCE_FF5B 0xFF5B
#define SIG_CDRESOURCE_FF71 0xFF71
#define SIG_CDRESOURCE_FF78 0xFF78
#define CDRESOURCE_FLAGS 4       /* DWORD: 0x1 name is a formula, 0x2 note link inline */
#define CDRESOURCE_TYPE 8        /* WORD: 1 URL, 2 note link, 3 named element, 5 */
#define CDRESOURCE_CLASS 10
#define CDRESOURCE_LENGTH1 12
#define CDRESOURCE_SERVERHINT 14 /* WORD: length of the server hint */
#define CDRESOURCE_FILEHINT 16   /* WORD: length of the file hint */
#define CDRESOURCE_SIZE 28
#define CDRESOURCE_FLAG_FORMULA 0x0001
#define CDRESOURCE_FLAG_NOTELINKINLINE 0x0002
#define CDRESOURCE_TYPE_URL 1
#define CDRESOURCE_TYPE_NOTELINK 2
#define CDRESOURCE_TYPE_NAMEDELEMENT 3

#define SIG_CDTABLEDATAEXTENSION 0xFF5C
#define CDTABLEDATAEXTENSION_TABSEQUAL 12
#define CDTABLEDATAEXTENSION_TABINDENT 14
#define CDTABLEDATAEXTENSION_FONTLENGTH 40
#define CDTABLEDATAEXTENSION_SIZE 48

#define SIG_CDEVENTENTRY 0xFF5F
#define CDEVENTENTRY_PLATFORM 4
#define CDEVENTENTRY_EVENTID 6
#define CDEVENTENTRY_LANGUAGE 8
#define CDEVENTENTRY_SIZE 16
#define SIG_CDCLIENT_BLOBPART 0xFF65
#define SIG_CDCLIENT_EVENT 0xFF66
#define SIG_CDLARGEPARAGRAPH 0xFF68
#define CDLARGEPARAGRAPH_VERSION 4
#define CDLARGEPARAGRAPH_FLAGS 6 /* 0x0001 begin, 0x0002 end */
#define CDLARGEPARAGRAPH_SIZE 16
#define SIG_CDHOTSPOTBEGIN_FF74 0xFF74

#define SIG_CDCAPTION 0xFF76
#define CDCAPTION_LENGTH 4
#define CDCAPTION_POSITION 6
#define CDCAPTION_FONTID 8
#define CDCAPTION_COLOR 12
#define CDCAPTION_SIZE 32

#define SIG_CDACTIONBAREXT 0xFF79

#define SIG_CDIDNAME 0xFF7A
#define SIG_CDTABLECELL_IDNAME 0xFF7B
#define CDIDNAME_IDLENGTH 4
#define CDIDNAME_CLASSLENGTH 6
#define CDIDNAME_STYLELENGTH 8
#define CDIDNAME_TITLELENGTH 10
#define CDIDNAME_OTHERLENGTH 12
#define CDIDNAME_NAMELENGTH 14
#define CDIDNAME_SIZE 26

#define SIG_CDV5HOTSPOTBEGIN 0xFF7E

#define SIG_CDPABDEFINITION 0xFF82
#define CDPABDEFINITION_PABID 4
#define CDPABDEFINITION_JUSTIFY 6
#define CDPABDEFINITION_LINESPACING 8
#define CDPABDEFINITION_SPACEBEFORE 10
#define CDPABDEFINITION_SPACEAFTER 12
#define CDPABDEFINITION_LEFTMARGIN 14
#define CDPABDEFINITION_RIGHTMARGIN 16
#define CDPABDEFINITION_FIRSTLINELEFT 18
#define CDPABDEFINITION_TABS 20
#define CDPABDEFINITION_TAB 22 /* WORD[20] */
#define CDPABDEFINITION_FLAGS 62
#define CDPABDEFINITION_TABTYPES 64 /* DWORD */
#define CDPABDEFINITION_FLAGS2 68
#define CDPABDEFINITION_SIZE 72
/* Extension pieces behind the fixed part, each present only when the record
 * holds it whole: six WORD margins, then a DWORD, then a second DWORD. */
#define CDPABDEFINITION_LEFTOFFSET 72
#define CDPABDEFINITION_LEFTPERCENT 74
#define CDPABDEFINITION_FIRSTOFFSET 76
#define CDPABDEFINITION_FIRSTPERCENT 78
#define CDPABDEFINITION_RIGHTOFFSET 80
#define CDPABDEFINITION_RIGHTPERCENT 82
#define CDPABDEFINITION_EXTENSION 84
#define CDPABDEFINITION_EXTENSIONFLAGS 88
#define CDPABDEFINITION_PIECE1_END 84
#define CDPABDEFINITION_PIECE2_END 88
#define CDPABDEFINITION_PIECE3_END 92

#define SIG_CDTEXT 0xFF85
#define SIG_CDTEXT_FFE4 0xFFE4 /* a further text record, read like CDTEXT */
#define CDTEXT_FONTID 4
#define CDTEXT_TEXT 8
#define CDTEXT_SIZE 8

#define SIG_CDFIELD 0xFF8A
#define CDFIELD_FLAGS 4
#define CDFIELD_DATATYPE 6
#define CDFIELD_LISTDELIM 8
#define CDFIELD_NUMBERFORMAT 10 /* 4 bytes */
#define CDFIELD_TIMEFORMAT 14   /* 4 bytes */
#define CDFIELD_FONTID 20
#define CDFIELD_DVLENGTH 24
#define CDFIELD_ITLENGTH 26
#define CDFIELD_TABORDER 28
#define CDFIELD_IVLENGTH 30
#define CDFIELD_NAMELENGTH 32
#define CDFIELD_DESCLENGTH 34
#define CDFIELD_TEXTVALUELENGTH 36
#define CDFIELD_SIZE 40

#define SIG_CDFONTTABLE 0xFF8B
#define CDFONTTABLE_FONTS 4 /* WORD: face count */
#define CDFONTTABLE_SIZE 6
/* CDFACE: one entry of a font table, 34 bytes in both forms. */
#define CDFACE_FACE 0
#define CDFACE_FAMILY 1
#define CDFACE_NAME 2
#define CDFACE_NAME_SIZE 32
#define CDFACE_SIZE 34

#define SIG_CDHEADER 0xFF8E
#define CDHEADER_PITCHFAMILY 4 /* BYTE */
#define CDHEADER_FONTNAME 5    /* 32 bytes */
#define CDHEADER_FONTNAME_SIZE 32
#define CDHEADER_FONTID 40
#define CDHEADER_HEADLENGTH 44 /* WORD: text length with its NUL */
#define CDHEADER_SIZE 48
#define SIG_CDKEYWORD 0xFF8F
#define CDKEYWORD_FONTID 4
#define CDKEYWORD_COUNT 8  /* WORD: number of choices n */
#define CDKEYWORD_FLAGS 10 /* WORD: 0x1 radio buttons */
#define CDKEYWORD_STATES 12 /* n bytes, '1' selected; two bytes; n WORD lengths; the texts */
#define CDKEYWORD_SIZE 12

#define SIG_CDLINK2 0xFF91
#define CDLINK2_LINKID 4
#define CDLINK2_SIZE 6
#define SIG_CDLINKEXPORT2 0xFF92
#define CDLINKEXPORT2_NOTELINK 4
#define CDLINKEXPORT2_SIZE 44

#define SIG_CDOLEBEGIN 0xFFA7
#define CDOLEBEGIN_ATTACHNAMELENGTH 14 /* WORD: the object's name follows the fixed part */
#define CDOLEBEGIN_SIZE 20
#define SIG_CDOLEEND 0xFFA8

/* The information record of an OLE object, the value of a "$OLEOBJINFO"
 * item (after its type word); the same in both forms. The names follow the
 * fixed part in this order, then the object's bytes (DATALENGTH). */
#define SIG_CDOLEOBJ_INFO 0xFFC1
#define CDOLEOBJ_INFO_NAMELENGTH 4        /* WORD: the object's (file-object) name */
#define CDOLEOBJ_INFO_DESCRIPTIONLENGTH 6 /* WORD */
#define CDOLEOBJ_INFO_FIELDLENGTH 8       /* WORD: the rich-text item it belongs to */
#define CDOLEOBJ_INFO_CLASSID 12          /* 16 bytes */
#define CDOLEOBJ_INFO_STORAGEFORMAT 28    /* WORD */
#define CDOLEOBJ_INFO_FLAGS 32            /* DWORD */
#define CDOLEOBJ_INFO_DATALENGTH 36       /* DWORD */
#define CDOLEOBJ_INFO_SIZE 48

#define SIG_CDHOTSPOTBEGIN 0xFFA9
#define SIG_CDV4HOTSPOTBEGIN 0xFFAD
#define HOTSPOTBEGIN_TYPE 4
#define HOTSPOTBEGIN_FLAGS 8       /* DWORD */
#define HOTSPOTBEGIN_DATALENGTH 12 /* WORD */
#define HOTSPOTBEGIN_SIZE 16

#define SIG_CDBUTTON 0xFFAB
#define CDBUTTON_FLAGS 4
#define CDBUTTON_WIDTH 6
#define CDBUTTON_HEIGHT 8
#define CDBUTTON_LINES 10
#define CDBUTTON_FONTID 12
#define CDBUTTON_SIZE 16
#define CDBUTTON_TEXT 16 /* the label, to the record's end or a NUL */

#define SIG_CDBAR 0xFFAC
#define CDBAR_FLAGS 4
#define CDBAR_FONTID 8
#define CDBAR_SIZE 12
#define CDBAR_PLAIN_TITLE 12 /* the title without the colour word of flag 0x04000000 */
#define CDBAR_FLAG_COLORWORD 0x04000000

#define SIG_CDEXTFIELD 0xFFB0
#define SIG_CDPABHIDE 0xFFBB
#define CDPABHIDE_PABID 4
#define CDPABHIDE_SIZE 14
#define SIG_CDACTION 0xFFBE
#define SIG_CDTEXTEFFECT 0xFFC3
#define CDTEXTEFFECT_FONTID 4 /* FONTID that overrides the next CDTEXT's */
#define CDTEXTEFFECT_SIZE 8
#define SIG_CDSTORAGELINK 0xFFC4
#define CDSTORAGELINK_TYPE 4
#define CDSTORAGELINK_LOADTYPE 6
#define CDSTORAGELINK_LENGTH 10
#define CDSTORAGELINK_SIZE 24
#define SIG_CDHORIZONTALRULE 0xFFC9
#define SIG_CDALTTEXT 0xFFCA
#define CDALTTEXT_LENGTH 4
#define CDALTTEXT_SIZE 12
#define SIG_CDANCHOR 0xFFCB
#define SIG_CDHTMLBEGIN 0xFFCC
#define SIG_CDHTMLEND 0xFFCD
#define CDHTMLBEGIN_SIZE 8 /* as CDHTMLEND: header and four zero bytes */
#define SIG_CDBLOBPART 0xFFDC
#define CDBLOBPART_OWNERSIG 4
#define CDBLOBPART_LENGTH 6
#define CDBLOBPART_BLOBMAX 8
#define CDBLOBPART_SIZE 18
#define SIG_CDTABLELABEL 0xFFE3
#define CDTABLELABEL_LABEL 4      /* 128 bytes: up to 127 characters, then NUL */
#define CDTABLELABEL_LABEL_SIZE 128
#define CDTABLELABEL_RESERVED 132 /* three WORDs */
#define CDTABLELABEL_FLAGS 138    /* WORD */
#define CDTABLELABEL_SIZE 140
#define SIG_CDFIELDHINT 0xFFE9
#define CDFIELDHINT_LENGTH 4 /* WORD: the hint text follows the fixed part */
#define CDFIELDHINT_SIZE 16
/* The size-and-colour record of an embedded view or control. */
#define SIG_CDPLACEHOLDER 0xFFEA
#define CDPLACEHOLDER_FLAGS 8      /* DWORD: 0x1 width in percent, 0x8 scroll bar, 0x4000 height given */
#define CDPLACEHOLDER_WIDTH 12     /* WORD: percent or twips */
#define CDPLACEHOLDER_HEIGHT 14    /* WORD: twips */
#define CDPLACEHOLDER_BACKCOLOR 38 /* COLOR_VALUE */
#define CDPLACEHOLDER_TEXTCOLOR 44 /* COLOR_VALUE */
#define CDPLACEHOLDER_SIZE 64
#define SIG_CDEMBEDDEDVIEW 0xFFED
#define CDEMBEDDEDVIEW_FLAGS 4      /* DWORD: 0x100 a narrow first column */
#define CDEMBEDDEDVIEW_SKIPFIRST 12 /* WORD: non-zero leaves the first view column out */
#define CDEMBEDDEDVIEW_SIZE 32
#define SIG_CDCELLBACKGROUNDDATA 0xFFEE /* 10 bytes on disk, 12 in host form */
#define CDCELLBACKGROUNDDATA_REPEAT 4    /* BYTE: 1 once, 2 vertical, 3 horizontal, 4 tile, 5 size to, 6 centre */
#define CDCELLBACKGROUNDDATA_SIZE 12
#define SIG_CDTARGET 0xFFF2
#define CDTARGET_LENGTH 4
#define CDTARGET_SIZE 12
#define SIG_CDMAPELEMENT 0xFFF4
#define CDMAPELEMENT_SIZE 36
/* A record whose fields the engine does not read. */
#define SIG_CDFFEC 0xFFEC
#define CDFFEC_SIZE 272
#define SIG_CDAREAELEMENT 0xFFF5
/* The area's coordinates (its variable part): a rectangle or circle as four
 * signed DWORDs, or a polygon as a WORD count and DWORD x, y per point. */
#define AREA_RECT_LEFT 0
#define AREA_RECT_TOP 4
#define AREA_RECT_RIGHT 8
#define AREA_RECT_BOTTOM 12
#define AREA_RECT_SIZE 16
#define AREA_POLY_COUNT 0
#define AREA_POLY_POINTS 2
#define AREA_POINT_SIZE 8
#define SIG_CDEMBEDDEDCTL 0xFFF7
#define CDEMBEDDEDCTL_FLAGS 4 /* DWORD: 0x1 the multi-line (area) variant */
#define CDEMBEDDEDCTL_TYPE 16 /* WORD: 0 edit, 1 and 2 choice lists, 3 ... */
#define CDEMBEDDEDCTL_SIZE 36
#define SIG_CDEVENT 0xFFF9
#define CDEVENT_EVENTTYPE 8
#define CDEVENT_ACTIONTYPE 10
#define CDEVENT_ACTIONLENGTH 12 /* DWORD */
#define CDEVENT_SIZE 32
#define SIG_CDPRETABLEBEGIN 0xFFFB
#define CDPRETABLEBEGIN_FLAGS 4
#define CDPRETABLEBEGIN_ROWS 8
#define CDPRETABLEBEGIN_COLUMNS 9
#define CDPRETABLEBEGIN_SIZING1 12
#define CDPRETABLEBEGIN_SIZING2 16
#define CDPRETABLEBEGIN_VIEWERTYPE 20
#define CDPRETABLEBEGIN_MINROWHEIGHT 22
#define CDPRETABLEBEGIN_NAMELENGTH 42
#define CDPRETABLEBEGIN_SIZE 48
#define SIG_CDBORDERINFO 0xFFFC
#define SIG_CDEXT2FIELD 0xFFFE
#define SIG_CDEMBEDDEDEDITCTL 0xFFFF

/* ---- Fields of the attribute, link, resource and storage-link records ---- */
#define CDTIMERINFO_INTERVAL 4 /* DWORD, milliseconds */
#define CDTIMERINFO_SIZE 16
#define CDPRETABLEBEGIN_BODYCOLOR 28  /* DWORD colour word */
#define CDPRETABLEBEGIN_TABLECOLOR 32 /* DWORD colour word */
#define CDPRETABLEBEGIN_BORDERCOLOR 36 /* COLOR_VALUE */
#define CDPRETABLEBEGIN_NAME 48
#define CDTABLEDATAEXTENSION_TABFONT 48      /* FONTID, when the font length is above 13 */
#define CDTABLEDATAEXTENSION_TABFONTCOLOR 56 /* COLOR_VALUE */
#define CDTABLEDATAEXTENSION_TABFONT_END 62
#define CDCAPTION_TEXT 32
#define CDALTTEXT_TEXT 12
#define CDMAPELEMENT_NAMELENGTH 8
#define CDMAPELEMENT_NAME 36
#define CDAREAELEMENT_SHAPE 8
#define CDAREAELEMENT_TABINDEX 10
#define CDAREAELEMENT_SIZE 32
#define CDHORIZONTALRULE_FLAGS 4 /* DWORD */
#define CDHORIZONTALRULE_WIDTH 8
#define CDHORIZONTALRULE_HEIGHT 10
#define CDHORIZONTALRULE_COLOR 12    /* palette index */
#define CDHORIZONTALRULE_GRADIENT 14 /* palette index */
#define CDHORIZONTALRULE_SIZE 16
#define CDBORDERINFO_STYLE 8
#define CDBORDERINFO_THICKTOP 10
#define CDBORDERINFO_THICKLEFT 12
#define CDBORDERINFO_THICKBOTTOM 14
#define CDBORDERINFO_THICKRIGHT 16
#define CDBORDERINFO_FLAGS 24
#define CDBORDERINFO_SHADOWWIDTH 26
#define CDBORDERINFO_PADTOP 28
#define CDBORDERINFO_PADLEFT 30
#define CDBORDERINFO_PADBOTTOM 32
#define CDBORDERINFO_PADRIGHT 34
#define CDBORDERINFO_OUTERTOP 36
#define CDBORDERINFO_OUTERLEFT 38
#define CDBORDERINFO_OUTERBOTTOM 40
#define CDBORDERINFO_OUTERRIGHT 42
#define CDBORDERINFO_COLOR 44 /* COLOR_VALUE */
#define CDBORDERINFO_SIZE 60
#define CDIDNAME_TEXT 26
#define CDRESOURCE_DATA 28
/* A named-element resource's name follows its 8-byte replica id. */
#define CDRESOURCE_NAMEDELEMENT_NAME 36
#define CDRESOURCE_CLASS_IMAGE 19
#define CDRESOURCE_FLAG_FILEHINT 0x0008
#define CDLINKEXPORT2_TEXT 44
#define NOTELINK_REPLICA 0 /* TIMEDATE */
#define NOTELINK_VIEW 8    /* UNID */
#define NOTELINK_NOTE 24   /* UNID */
#define NOTELINK_SIZE 40
#define CDCELLBACKGROUNDDATA_REPEAT 4 /* BYTE */
#define CDCELLBACKGROUNDDATA_SIZE 12
#define CDFLOAT_VALUE 2 /* WORD, as CDVERTICALALIGN's */
#define CDFLOAT_SIZE 4
#define CDSTORAGELINK_REFERENCE 24

/* ---- Fields of the table, layer, section and form-field records ---- */
#define CDTABLEROWHEIGHT_HEIGHT 2 /* WORD, twips */
#define CDTABLEROWHEIGHT_SIZE 4
#define CDTABLEDATAEXTENSION_GENERATED_SIZE 62 /* with the tab font and its colour */
#define CDLAYER_SIZE 20
#define CDBACKGROUNDPROPERTIES_REPEAT 2 /* BYTE: 1 once, 2 vertical, 3 horizontal, 4 tile, 5 size, 6 centre */
#define CDBACKGROUNDPROPERTIES_SIZE 52
#define CDBAR_COLOR 12 /* WORD: palette index of the title */
#define CDBAR_TITLE 14 /* the title and its terminating zero */
#define CDBAR_HEADER_MIN 15 /* header, flags, font, colour and the zero of an empty title */
#define CDDATAFLAGS_ELEMTYPE_SECTION 128
#define CDDATAFLAGS_ONE_SIZE 16 /* a data-flags record with one flag DWORD */
#define CDPABHIDE_FORMULA 14
#define CDFIELD_DATA 40 /* the six variable parts, in the order of their length words */
#define CDFIELD_NUMBER_DIGITS 10 /* BYTEs of the number format */
#define CDFIELD_NUMBER_FORMAT 11
#define CDFIELD_NUMBER_ATTRIB 12
#define CDFIELD_TIME_DATE 14 /* BYTEs of the time format */
#define CDFIELD_TIME_TIME 15
#define CDFIELD_TIME_ZONE 16
#define CDFIELD_TIME_STRUCTURE 17
#define CDEXTFIELD_FLAGS1 4 /* DWORD */
#define CDEXTFIELD_FLAGS2 8 /* DWORD */
#define CDEXTFIELD_HELPER 12
#define CDEXTFIELD_DBNAMELENGTH 14
#define CDEXTFIELD_VIEWNAMELENGTH 16
#define CDEXTFIELD_COLUMN 18
#define CDEXTFIELD_DATA 20 /* the two entry names, then the HTML formula's DWORD length and bytes */
#define CDEXTFIELD_SIZE 20
#define CDEXT2FIELD_VARLENGTH1 8  /* DWORD lengths of the variable part: 8, 12, 16, 36 */
#define CDEXT2FIELD_VARLENGTH2 12
#define CDEXT2FIELD_VARLENGTH3 16
#define CDEXT2FIELD_CURRENCYMARKER 30 /* BYTE */
#define CDEXT2FIELD_CURRENCYFLAGS 32  /* BYTE */
#define CDEXT2FIELD_VARLENGTH4 36
#define CDEXT2FIELD_ISOCOUNTRY 40    /* DWORD */
#define CDEXT2FIELD_DTMARKER 52      /* BYTE */
#define CDEXT2FIELD_DTINPUTFLAGS 56  /* DWORD */
#define CDEXT2FIELD_DAYOFWEEK 64     /* BYTE */
#define CDEXT2FIELD_YEARFORMAT 65    /* BYTE */
#define CDEXT2FIELD_MONTHFORMAT 66   /* BYTE */
#define CDEXT2FIELD_DAYFORMAT 67     /* BYTE */
#define CDEXT2FIELD_VARLENGTH5 68    /* four BYTE lengths, 68 to 71 */
#define CDEXT2FIELD_DATEDISPLAY 72   /* BYTE */
#define CDEXT2FIELD_DATEFLAGS 73     /* BYTE */
#define CDEXT2FIELD_TIMEDISPLAY 74   /* BYTE */
#define CDEXT2FIELD_SIZE 88
#define CDEMBEDDEDCTL_FLAGS 4       /* DWORD */
#define CDEMBEDDEDCTL_WIDTHFLAGS 8  /* WORD: 0x20 width as a percentage */
#define CDEMBEDDEDCTL_WIDTH 10
#define CDEMBEDDEDCTL_HEIGHT 12
#define CDEMBEDDEDCTL_MAXCHARS 18
#define CDEMBEDDEDCTL_MAXLINES 20
#define CDEMBEDDEDCTL_PERCENT 22
#define CDEMBEDDEDCTL_SIZE 36
#define CDBLOBPART_DATA 18

/* A signature that no table knows: copied byte for byte both ways. */
#define SIG_CDTABLECELL_DATAFLAGS 0x0057
#define CDTABLECELL_DATAFLAGS_SIZE 20 /* a data-flags record with two flag DWORDs */

/* ODS types of the records the engine converts by name elsewhere. */
#define _CDPARAGRAPH 109
#define _CDPABDEFINITION 110
#define _CDPABREFERENCE 111
#define _CDTEXT 113
#define _CDDOCUMENT 114
#define _CDFIELD 118
#define _CDFONTTABLE 119
#define _CDFACE 120
#define _CDGRAPHIC 166
#define _CDTABLEBEGIN 176
#define _CDTABLECELL 177
#define _CDTABLEEND 178
#define _CDSTYLENAME 188
#define _CDHOTSPOTBEGIN 230
#define _CDHOTSPOTEND 231
#define _CDBEGIN 577
#define _CDEND 578
#define _CDCELLBACKGROUNDDATA 623
#define _CDRESOURCE 631
#define _CDCOLOR 645
#define _CDIMAGEHEADER 705
#define _CDIMAGESEGMENT 706
#define _CDIDNAME 708
#define _CDPOSITIONING 809

