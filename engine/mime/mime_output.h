/*
 * Text helpers of the MIME writer's output path (the output calls
 * themselves are declared with the conversion state in mime_context.h).
 */
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "engine/mime/mime_context.h"

/* The text with every CR LF, lone CR and lone LF made the one line end
 * ("\r\n" when crlf, else "\n"). NULL gives "". */
std::string MimeNormalizeLineEnds(const char* text, bool crlf);
/* The text with every line that begins "From " (after any number of '>')
 * given one '>' more, as mbox readers expect. */
std::string MimeQuoteFromLines(const char* text, size_t length);
/* A body unit: as MimeOutText, with "From " lines quoted in file output to
 * an mbox. */
STATUS MimeOutBody(mimeconvert_info* ctx, const char* text, size_t length);
/* The rest of the file in, from where it stands, as MimeOutBody would
 * write it in one unit, but read and written a piece at a time: a rendered
 * body is never held whole. */
STATUS MimeOutBodyFromFile(mimeconvert_info* ctx, FILE* in);
