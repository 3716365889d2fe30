/*
 * Number and date/time text in the stand-in's international formats: a
 * field's number format (ConvertFLOATToText) and a date/time formatter
 * made from a field's display choices (IntlTIMEDATECreateHandle and its
 * companions).
 */
#pragma once

#include "platform/global.h"

/* A field's number format: digits, format and attribute bytes. */
struct NFMT {
  BYTE Digits;     /* decimal places of Fixed, Scientific and Currency, 0 to 15 */
  BYTE Format;     /* NFMT_* */
  BYTE Attributes; /* NATTR_* */
  BYTE Unused;
};
#define NFMT_GENERAL 0
#define NFMT_FIXED 1
#define NFMT_SCIENTIFIC 2
#define NFMT_CURRENCY 3
#define NATTR_PUNCTUATED 0x1 /* thousands separated by ',' */
#define NATTR_PARENS 0x2     /* a negative number in parentheses */
#define NATTR_PERCENT 0x4    /* the value times 100, then '%' */
#define NATTR_VARYING 0x8    /* as many decimals as needed (General) */

/* The number as text: General "%.15g", Fixed "%.*f", Scientific "%.*E",
 * Currency "$" and two or Digits decimals; the attributes on top. A null
 * format is General. ERR_BAD_ARGUMENT for a NaN or infinite number, a
 * format above 3 or more than 15 digits; ERR_TOO_BIG when the text and its
 * NUL do not fit bufLen. On failure buf holds "" and *retLen (optional) 0.
 * intlFormat is accepted and not used. */
STATUS ConvertFLOATToText(const void* intlFormat, const NFMT* format, const double* number, char* buf, WORD bufLen,
                          WORD* retLen);

/* The settings of a date/time formatter. */
struct INTLTIMEDATEFMT {
  BYTE DateOrder;       /* INTL_DATE_*: which parts of the date, in which order */
  BYTE TimeParts;       /* INTL_TIME_*: which parts of the time */
  BYTE Show;            /* INTL_SHOW_*: date, time or both */
  char DateSep[4];      /* between the date's parts; "" gives "-" */
  char TimeSep[4];      /* between the time's parts; "" gives ":" */
};
#define INTL_DATE_YMD 0
#define INTL_DATE_MDY 1
#define INTL_DATE_DMY 2
#define INTL_DATE_YM 3
#define INTL_DATE_MD 4
#define INTL_DATE_Y 5
#define INTL_DATE_D 6
#define INTL_TIME_HMS 0
#define INTL_TIME_HM 1
#define INTL_TIME_H 2
#define INTL_SHOW_BOTH 0
#define INTL_SHOW_DATE 1
#define INTL_SHOW_TIME 2

/* A formatter of the settings (a handle to free with
 * IntlTIMEDATEDeleteHandle). ERR_BAD_ARGUMENT for a setting out of range or
 * a separator without its NUL; ERR_MEMORY. */
STATUS IntlTIMEDATECreateHandle(const INTLTIMEDATEFMT* settings, DHANDLE* rethFormatter);
/* The TIMEDATE in the value's own zone (24-hour clock). ERR_BAD_HANDLE for
 * a handle that is no formatter, ERR_BAD_ARGUMENT for a TIMEDATE the time
 * calls refuse, ERR_TOO_BIG when the text and its NUL do not fit; buf
 * then holds "". */
STATUS IntlTIMEDATEConvertToText(DHANDLE hFormatter, const TIMEDATE* td, char* buf, WORD bufLen, WORD* retLen);
STATUS IntlTIMEDATEDeleteHandle(DHANDLE hFormatter);
