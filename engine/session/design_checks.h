/*
 * Design-element existence checks: whether a design element of one kind and
 * name exists in a database, and its note ID. Each check looks the name up
 * among the design notes of its note class with the design-flag pattern that
 * picks its kind out of them.
 *
 * Every check returns 1 when the element exists (its note ID then written to
 * retNoteID when one is given) and 0 when the lookup fails for any reason.
 */
#pragma once

#include "platform/global.h"

class LSXLsiSession;

/* The patterns of the checks, passed to the platform unchanged. */
#define QX_XPAGE_PATTERN "*gK"
#define QX_VIEW_EXISTS_PATTERN "-G40n^"
#define QX_THEME_PATTERN "*~Cg"
#define QX_SUBFORM_PATTERN "(+U-40n*"
#define QX_STYLESHEET_PATTERN "+="
#define QX_PAGE_PATTERN "(+-*W"
#define QX_JSLIBRARY_PATTERN "+h"
#define QX_JSLIBRARY_OTHER_PATTERN "+."
#define QX_LSLIBRARY_PATTERN "(+s-jh.*"
#define QX_FORM_EXISTS_PATTERN "-FQMUGXWy#i:|@0nK;g~%z^"
#define QX_FOLDER_PATTERN "(+-04n*F"
#define QX_FILE_RESOURCE_PATTERN "+g-K[];`,"
#define QX_CUSTOM_CONTROL_PATTERN "*g;"
#define QX_IMAGE_RESOURCE_PATTERN "+i"

int XPageExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID);
int ViewExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID);
int ThemeExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID);
int SubformExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID);
int StyleSheetExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID);
int PageExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID);
/* secondKind non-zero: the library kind of pattern "+h", else that of "+.". */
int JSLibraryExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID, int secondKind);
int LSLibraryExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID);
int FormExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID);
/* Folders are design notes of the view class. */
int FolderExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID);
int FileResourceExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID);
int CustomControlExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID);
int SharedFieldExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID);

/*
 * An image resource by name. The name's suffix (from its last '?', or with
 * none from its last '!') is left out of the lookup; the caller's text is
 * not changed. When it exists and both size pointers are given, the image is
 * measured and each size that holds 0 receives the measured one.
 */
int ImageResourceExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID, int* width,
                        int* height);

/*
 * The width and height of the first graphic of the note's $ImageData, as a
 * chunk on that item reads its GraphicWidth and GraphicHeight. 0; 546 when
 * the note has no $ImageData; else the item's or the chunk's status.
 */
STATUS MeasureImageResource(LSXLsiSession* session, NOTEHANDLE note, int* retWidth, int* retHeight);
