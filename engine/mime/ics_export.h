/*
 * The iCalendar export of a calendar note (meeting, appointment, task,
 * journal entry): one calendar object into a FILE (lines end "\n"; the
 * note's attachments and the body's images go in as inline base64 ATTACH
 * values), into a caller's buffer (lines end "\r\n"; the MIME writer's
 * text/calendar part), or, with neither, into the session's scratch text.
 *
 * A series of notes exported into one file shares the caller's header flag
 * (the calendar header is written once), one time-zone chain (each zone's
 * block once) and the last-document flag (END:VCALENDAR after the last).
 */
#pragma once

#include <cstdio>
#include <string>

#include "platform/global.h"
#include "platform/nsfnote.h"

class LSXLsiSession;
class OmbryRTItem;
struct timezone_ics_info;

/* Component kinds. */
#define QX_ICS_EVENT 1
#define QX_ICS_TODO 2
#define QX_ICS_JOURNAL 3

/* Writes one calendar note. 0 when the object was written whole (a date
 * that had to be written in text form, or an attendee written under its
 * own name because the directory had no address, is worked around, not a
 * failure); 270 when the file could not be written; 1033 when a caller's
 * buffer, or the scratch text, has no room for the next line: the text
 * then ends at the last whole line. */
STATUS ExportICS(OmbryRTItem* item, char* buffer, DWORD size, FILE* file, WORD kind, const char* properties,
                 int* headerFlag, int attachments, timezone_ics_info* zones, int last);

/* The opening lines of a calendar that no note opened (BEGIN:VCALENDAR,
 * VERSION and PRODID), so that a file of no notes is still a calendar
 * once END:VCALENDAR closes it; 270 when the file could not be written. */
STATUS ExportEmptyICSHeader(FILE* file);

/* The body's images and link icons as ATTACH properties of the file; 0.
 * Nothing without a file or an item. */
STATUS ExportImagesToICS(OmbryRTItem* item, FILE* file, int linkImages);

/* Every attachment of the note as an ATTACH property of the file; 0.
 * Nothing without a file. */
STATUS ExportAttachmentsToICS(LSXLsiSession* session, NOTEHANDLE note, FILE* file);

/* A value as iCalendar TEXT: backslash, ";" and "," escaped, a line break
 * (CR LF, LF or CR) as "\n", other control characters as blanks. */
std::string ICSEscapeText(const char* text, size_t length);

/* The base64 text of link icon n (0 document, 1 anchor, 2 view, 3
 * database link) and its file name; NULL for another n. */
const char* ICSLinkIconBase64(int n);
const char* ICSLinkIconFileName(int n);
