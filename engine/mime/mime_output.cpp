/*
 * The output path of a MIME conversion: every unit of a message in file or
 * buffer output goes through MimeOutText, which writes to the FILE or
 * appends to the caller's buffer without ever passing its capacity, handing
 * the buffer to the output callback to make room. Also the text helpers the
 * units share: line-end normalisation of caller header texts and the
 * quoting of "From " lines for mbox files.
 */
#include "engine/mime/mime_output.h"

#include <errno.h>

#include <cstring>

#include "engine/mime/mime_context.h"
#include "platform/addin.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"

void MimeFail(mimeconvert_info* ctx, STATUS status) {
  if (ctx == nullptr) return;
  ctx->failed = 1;
  ctx->status = status != NOERROR ? status : (STATUS)ERR_GENERAL;
}

void MimeWriteFailed(mimeconvert_info* ctx, int error, const char* name) {
  if (ctx == nullptr) return;
  if (!ctx->write_failed) {
    if (name == nullptr) name = ctx->spooled ? "the temporary copy of standard output" : ctx->target_name;
    AddInLogMessageText("%s: MIME conversion: cannot write %s: %s", NOERROR,
                        ctx->session != nullptr ? ctx->session->product_label : "", name,
                        strerror(error != 0 ? error : EIO));
  }
  ctx->write_failed = 1;
  MimeFail(ctx, ERR_IO);
}

STATUS MimeOutFlush(mimeconvert_info* ctx) {
  if (ctx == nullptr || ctx->target != MIME_TARGET_BUFFER || ctx->buffer == nullptr) return NOERROR;
  if (ctx->used == 0 || ctx->callback == nullptr) return NOERROR;
  // The session's third message buffer says "Event Restart" while the
  // writer's own text is handed over.
  LSXLsiSession* session = ctx->session;
  if (session != nullptr) strcpy(session->message3, "Event Restart");
  DWORD left = ctx->used;
  const char* at = ctx->buffer;
  while (left > 0) {
    const WORD piece = left > 0xFFFF ? (WORD)0xFFFF : (WORD)left;
    if (ctx->collection != nullptr && ctx->collection->ActOnText != nullptr)
      ctx->collection->ActOnText(ctx->collection, at, piece);
    else
      ctx->callback(ctx->chunk, at, piece);
    at += piece;
    left -= piece;
  }
  if (session != nullptr) session->message3[0] = '\0';
  ctx->used = 0;
  ctx->buffer[0] = '\0';
  return NOERROR;
}

STATUS MimeOutText(mimeconvert_info* ctx, const char* text, size_t length) {
  if (ctx == nullptr) return ERR_BAD_ARGUMENT;
  if (length == 0 || text == nullptr) return NOERROR;
  switch (ctx->target) {
    case MIME_TARGET_NOTE:
      return NOERROR;
    case MIME_TARGET_FILE:
      if (ctx->file == nullptr) {
        MimeFail(ctx, ERR_GENERAL);
        return ERR_GENERAL;
      }
      if (fwrite(text, 1, length, ctx->file) != length) {
        MimeWriteFailed(ctx, errno);
        return ERR_IO;
      }
      return NOERROR;
    case MIME_TARGET_BUFFER:
      break;
  }
  if (ctx->buffer == nullptr || ctx->capacity == 0) {
    MimeFail(ctx, ERR_GENERAL);
    return ERR_GENERAL;
  }
  // One byte of the capacity stays for the terminating NUL.
  const DWORD room = ctx->capacity - 1;
  if (ctx->used + length > room) MimeOutFlush(ctx);
  if (ctx->used + length > room) {
    AddInLogMessageText("%s: MIME output of %u bytes does not fit the %u-byte buffer%s", 0,
                        ctx->session != nullptr ? ctx->session->product_label : "", (unsigned)length,
                        (unsigned)ctx->capacity, ctx->callback == nullptr ? " (no output callback)" : "");
    MimeFail(ctx, ERR_GENERAL);
    return ERR_GENERAL;
  }
  memcpy(ctx->buffer + ctx->used, text, length);
  ctx->used += (DWORD)length;
  ctx->buffer[ctx->used] = '\0';
  return NOERROR;
}

STATUS MimeOutString(mimeconvert_info* ctx, const char* text) {
  return MimeOutText(ctx, text, text != nullptr ? strlen(text) : 0);
}

STATUS MimeOutLine(mimeconvert_info* ctx, const char* text) {
  STATUS st = MimeOutString(ctx, text);
  if (st == NOERROR) st = MimeOutString(ctx, ctx->line_end);
  return st;
}

std::string MimeNormalizeLineEnds(const char* text, bool crlf) {
  std::string out;
  if (text == nullptr) return out;
  const size_t length = strlen(text);
  if (length == 0) return out;
  // Room for the text and a few more line-end bytes: grown only by many.
  out.reserve(length + 32);
  for (const char* p = text;;) {
    // The bytes up to the next line end go as they are, in one piece.
    const size_t run = strcspn(p, "\r\n");
    out.append(p, run);
    p += run;
    if (*p == '\0') break;
    if (p[0] == '\r' && p[1] == '\n') ++p;
    out += crlf ? "\r\n" : "\n";
    ++p;
  }
  return out;
}

static bool quotedFromLine(const char* p, const char* end) {
  while (p < end && *p == '>') ++p;
  return end - p >= 5 && memcmp(p, "From ", 5) == 0;
}

std::string MimeQuoteFromLines(const char* text, size_t length) {
  std::string out;
  out.reserve(length + 16);
  const char* end = text + length;
  bool lineStart = true;
  for (const char* p = text; p < end; ++p) {
    if (lineStart && quotedFromLine(p, end)) out += '>';
    out += *p;
    lineStart = *p == '\n';
  }
  return out;
}

/* Whether the line starting at p is one to quote: 1 or 0, or -1 when the
 * bytes up to end cannot tell and more follow. */
static int fromLineVerdict(const char* p, const char* end, bool more) {
  while (p < end && *p == '>') ++p;
  const size_t left = (size_t)(end - p);
  if (left >= 5) return memcmp(p, "From ", 5) == 0 ? 1 : 0;
  if (!more || memcmp(p, "From ", left) != 0) return 0;
  return -1;
}

STATUS MimeOutBodyFromFile(mimeconvert_info* ctx, FILE* in) {
  if (ctx == nullptr || in == nullptr) return ERR_BAD_ARGUMENT;
  const bool quoting = ctx->target == MIME_TARGET_FILE && ctx->mbox_quoting;
  std::string pending;  // read, not yet written: a line start that cannot be told yet
  std::string out;
  bool lineStart = true;
  char piece[8192];
  for (bool more = true; more;) {
    const size_t n = fread(piece, 1, sizeof piece, in);
    more = n == sizeof piece;
    if (!quoting) {
      const STATUS st = MimeOutText(ctx, piece, n);
      if (st != NOERROR) return st;
      continue;
    }
    pending.append(piece, n);
    out.clear();
    const char* p = pending.data();
    const char* end = p + pending.size();
    while (p < end) {
      if (lineStart) {
        const int verdict = fromLineVerdict(p, end, more);
        if (verdict < 0) break;
        if (verdict == 1) out += '>';
      }
      const char* newline = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
      const char* stop = newline != nullptr ? newline + 1 : end;
      out.append(p, stop);
      lineStart = newline != nullptr;
      p = stop;
    }
    pending.erase(0, (size_t)(p - pending.data()));
    const STATUS st = MimeOutText(ctx, out.data(), out.size());
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

STATUS MimeOutBody(mimeconvert_info* ctx, const char* text, size_t length) {
  if (ctx->target == MIME_TARGET_FILE && ctx->mbox_quoting) {
    const std::string quoted = MimeQuoteFromLines(text, length);
    return MimeOutText(ctx, quoted.data(), quoted.size());
  }
  return MimeOutText(ctx, text, length);
}
