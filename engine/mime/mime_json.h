/*
 * The JSON form's objects: one object per level and per part inside the
 * document's "content" array. Every object goes through these calls, so a
 * comma stands exactly between two objects and between two members, and
 * every value is escaped (backslash, double quote, "/" and control
 * characters), whatever the level or part writes.
 *
 * An object: MimeJsonOpenObject, members (MimeJsonMember, or a data member
 * opened with MimeJsonOpenData, its escaped text written with MimeOutText,
 * closed with MimeJsonCloseData), MimeJsonCloseObject. Members after the
 * first are preceded by "," and the line end.
 */
#pragma once

#include <cstddef>
#include <cstdio>

#include "engine/mime/mime_context.h"

/* "," and the line end before every object but the first, then " {". */
STATUS MimeJsonOpenObject(mimeconvert_info* ctx);
/* The line end and " }". */
STATUS MimeJsonCloseObject(mimeconvert_info* ctx);
/* A member whose value is text: ' "name":"escaped value"'. */
STATUS MimeJsonMember(mimeconvert_info* ctx, const char* name, const char* value);
STATUS MimeJsonMemberText(mimeconvert_info* ctx, const char* name, const char* value, size_t length);
/* A member whose value is the rest of the file in (none: ""), read and
 * escaped a piece at a time. */
STATUS MimeJsonMemberFromFile(mimeconvert_info* ctx, const char* name, FILE* in);
/* ' "name":"' of a member whose escaped text the caller writes next. */
STATUS MimeJsonOpenData(mimeconvert_info* ctx, const char* name);
/* The closing '"' of that member. */
STATUS MimeJsonCloseData(mimeconvert_info* ctx);
