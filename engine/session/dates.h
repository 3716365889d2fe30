/*
 * Date texts of the exporters and the MIME writer: a TIMEDATE as an SMTP
 * date, as ISO 8601 in eight layouts, or as a plain local time.
 *
 * Local texts are in the zone stored in the TIMEDATE; the zone offset is the
 * offset in effect (daylight saving adds an hour), signed, in hours and
 * minutes. Destinations must hold QX_DATE_TEXT_SIZE bytes.
 */
#pragma once

#include "platform/global.h"

#define QX_DATE_TEXT_SIZE 32

/* ISO layouts: 0 "YYYY-MM-DDThh:mm:ss.hh+hh:mm", 1 "YYYYMMDDThhmmss+hhmm",
 * 2 "YYYY-MM-DD", 3 "YYYYMMDD" (all local), 4 "YYYY-MM-DDThh:mm:ss.hhZ",
 * 5 "YYYYMMDDThhmmssZ" (UTC), 6 "YYYYMMDDThhmmss" (floating local),
 * 7 "YYYY-MM-DDThh:mm:ssZ" (UTC). */
#define QX_ISO_LAYOUTS 8

/* 1 when text was written (*length set to its length), else 0: a NULL time
 * or length, a layout of 8 or more (destination untouched), or a time that
 * cannot be converted (destination emptied, *length 0). */
int ConvertTIMEDATEToISODate(const TIMEDATE* time, char* destination, WORD* length, WORD layout);

/* "Mon,  1 Jan 2024 09:05:03 +0100": 1, or 0 with an empty destination when
 * the time cannot be converted. */
int ConvertTIMEDATEToSMTPDate(const TIMEDATE* time, char* destination);

/* "2024 09:05:03.00" (year and local clock): 1, or 0 with an empty
 * destination. */
int ConvertTIMEDATEToRelativeTime(const TIMEDATE* time, char* destination);
