/*
 * The JSON form's object writer (see mime_json.h).
 */
#include "engine/mime/mime_json.h"

#include <cstring>

#include "engine/mime/mime_context.h"
#include "engine/session/json_text.h"

// Writes JSON objects as text, placing commas by two counters in the conversion state:
// json_objects for the comma before an object, json_members for the one before a member. Pieces go
// out in order and stop at the first failing status, though the counters move on even then.
// MimeJsonMember leads to MimeJsonMemberText, which chains MimeJsonOpenData, writeEscaped and
// MimeJsonCloseData; MimeJsonMemberFromFile does the same with text read in pieces.
STATUS MimeJsonOpenObject(mimeconvert_info* ctx) {
  STATUS st = NOERROR;
  if (ctx->json_objects > 0) st = MimeOutLine(ctx, ",");
  if (st == NOERROR) st = MimeOutString(ctx, " {");
  ctx->json_members = 0;
  ++ctx->json_objects;
  return st;
}

STATUS MimeJsonCloseObject(mimeconvert_info* ctx) {
  STATUS st = MimeOutString(ctx, ctx->line_end);
  if (st == NOERROR) st = MimeOutString(ctx, " }");
  ctx->json_members = 0;
  return st;
}

STATUS MimeJsonOpenData(mimeconvert_info* ctx, const char* name) {
  // The count does not yet include this member, so the first sees 0 and gets no comma, the second
  // sees 1.
  STATUS st = ctx->json_members > 0 ? MimeOutString(ctx, ",") : NOERROR;
  if (st == NOERROR) st = MimeOutString(ctx, ctx->line_end);
  if (st == NOERROR) st = MimeOutString(ctx, " \"");
  // The name goes out unescaped, so it must hold nothing that JSON needs escaped.
  if (st == NOERROR) st = MimeOutString(ctx, name);
  if (st == NOERROR) st = MimeOutString(ctx, "\":\"");
  ++ctx->json_members;
  return st;
}

STATUS MimeJsonCloseData(mimeconvert_info* ctx) { return MimeOutString(ctx, "\""); }

/* The text escaped, in pieces of a small block. Escaping goes byte by byte,
 * so text handed over in parts escapes as it would whole. */
static STATUS writeEscaped(mimeconvert_info* ctx, const char* value, size_t length) {
  STATUS st = NOERROR;
  char escaped[512];
  while (st == NOERROR && length > 0) {
    size_t taken = 0;
    const size_t n = JSONEscapeText(value, length, escaped, sizeof escaped, &taken);
    // With no byte consumed the next round would meet the same input again, so the loop ends here
    // instead of running forever.
    if (taken == 0) break;
    st = MimeOutText(ctx, escaped, n);
    value += taken;
    length -= taken;
  }
  return st;
}

STATUS MimeJsonMemberText(mimeconvert_info* ctx, const char* name, const char* value, size_t length) {
  STATUS st = MimeJsonOpenData(ctx, name);
  if (st == NOERROR) st = writeEscaped(ctx, value, length);
  if (st == NOERROR) st = MimeJsonCloseData(ctx);
  return st;
}

STATUS MimeJsonMemberFromFile(mimeconvert_info* ctx, const char* name, FILE* in) {
  STATUS st = MimeJsonOpenData(ctx, name);
  char piece[8192];
  for (size_t n; st == NOERROR && in != nullptr && (n = fread(piece, 1, sizeof piece, in)) > 0;)
    st = writeEscaped(ctx, piece, n);
  if (st == NOERROR) st = MimeJsonCloseData(ctx);
  return st;
}

STATUS MimeJsonMember(mimeconvert_info* ctx, const char* name, const char* value) {
  return MimeJsonMemberText(ctx, name, value, value != nullptr ? strlen(value) : 0);
}
