/*
 * The JSON form's object writer (see mime_json.h).
 */
#include "engine/mime/mime_json.h"

#include <cstring>

#include "engine/mime/mime_context.h"
#include "engine/session/json_text.h"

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
  STATUS st = ctx->json_members > 0 ? MimeOutString(ctx, ",") : NOERROR;
  if (st == NOERROR) st = MimeOutString(ctx, ctx->line_end);
  if (st == NOERROR) st = MimeOutString(ctx, " \"");
  if (st == NOERROR) st = MimeOutString(ctx, name);
  if (st == NOERROR) st = MimeOutString(ctx, "\":\"");
  ++ctx->json_members;
  return st;
}

STATUS MimeJsonCloseData(mimeconvert_info* ctx) { return MimeOutString(ctx, "\""); }

STATUS MimeJsonMemberText(mimeconvert_info* ctx, const char* name, const char* value, size_t length) {
  STATUS st = MimeJsonOpenData(ctx, name);
  char escaped[512];
  while (st == NOERROR && length > 0) {
    size_t taken = 0;
    const size_t n = JSONEscapeText(value, length, escaped, sizeof escaped, &taken);
    if (taken == 0) break;
    st = MimeOutText(ctx, escaped, n);
    value += taken;
    length -= taken;
  }
  if (st == NOERROR) st = MimeJsonCloseData(ctx);
  return st;
}

STATUS MimeJsonMemberFromFile(mimeconvert_info* ctx, const char* name, FILE* in) {
  STATUS st = MimeJsonOpenData(ctx, name);
  char piece[8192];
  char escaped[512];
  for (size_t n; st == NOERROR && in != nullptr && (n = fread(piece, 1, sizeof piece, in)) > 0;) {
    // Escaping goes byte by byte: a piece's escape is that piece's share of
    // the whole text's.
    for (const char* at = piece; st == NOERROR && n > 0;) {
      size_t taken = 0;
      const size_t length = JSONEscapeText(at, n, escaped, sizeof escaped, &taken);
      if (taken == 0) break;
      st = MimeOutText(ctx, escaped, length);
      at += taken;
      n -= taken;
    }
  }
  if (st == NOERROR) st = MimeJsonCloseData(ctx);
  return st;
}

STATUS MimeJsonMember(mimeconvert_info* ctx, const char* name, const char* value) {
  return MimeJsonMemberText(ctx, name, value, value != nullptr ? strlen(value) : 0);
}
