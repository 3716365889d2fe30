/*
 * The cleaner's output stream over a caller's buffer with its spill file,
 * and the printing of a MIME body's parsed trees into it.
 */
#include "engine/session/attachment_info.h"
#include "engine/session/output_stream.h"
#include "engine/session/scratch_names.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "html/cleaner/markweave.h"
#include "platform/nsfobject.h"
#include "qxplenimar/lsxsessi.h"

/* Set up by the session; the stream spills there. */
char temp_directory[257];
WORD temp_directory_len;

namespace {

/* Does an attachment of the note carry this name already? */
bool attachmentNamed(NOTEHANDLE note, const char* name) {
  if (note == NULLHANDLE) return false;
  const WORD nameLength = (WORD)strlen(ITEM_NAME_ATTACHMENT);
  BLOCKID item{};
  STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, nameLength, &item, nullptr, nullptr, nullptr);
  while (st == NOERROR) {
    char stored[256] = {};
    if (AttachmentItemInfo(note, item, nullptr, stored, sizeof stored) == NOERROR && strcasecmp(stored, name) == 0)
      return true;
    BLOCKID next{};
    st = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, nameLength, &next, nullptr, nullptr, nullptr);
    item = next;
  }
  return false;
}

/* Moves the buffered text into the first free spill file. */
void spill(_outstream* s) {
  if (temp_directory_len == 0) {
    s->error = ERR_CREATE;
    return;
  }
  for (int i = 0; i < QX_SPILL_NAME_TRIES; ++i) {
    if (i == 0) {
      snprintf(s->name, sizeof s->name, "$MIME_PART");
    } else {
      snprintf(s->name, sizeof s->name, "$MIME_PART_%d", i);
    }
    if (attachmentNamed(s->note, s->name)) continue;
    if (!SpillFilePath(s->path, sizeof s->path, temp_directory, s->name)) break;
    // Exclusive creation: an existing file or link is never opened.
    int fd = open(s->path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    s->file = fdopen(fd, "wb");
    if (s->file == nullptr) {
      close(fd);
      unlink(s->path);
      break;
    }
    if (s->length > 0 && fwrite(s->buffer, 1, s->length, s->file) != s->length) s->error = ERR_IO;
    s->spilled_bytes = s->length;
    // The buffer now names the file.
    size_t nameLength = strlen(s->name);
    if (nameLength >= s->capacity) nameLength = s->capacity ? s->capacity - 1 : 0;
    memcpy(s->buffer, s->name, nameLength);
    if (nameLength < s->capacity) s->buffer[nameLength] = '\0';
    s->length = (DWORD)nameLength;
    return;
  }
  s->name[0] = '\0';
  s->path[0] = '\0';
  s->error = ERR_CREATE;
}

}  // namespace

_outstream* OpenOutputForText(_outstream* stream, char* buffer, DWORD capacity) {
  if (stream == nullptr || buffer == nullptr || capacity == 0) return nullptr;
  char* afterBody = stream->after_body;
  const NOTEHANDLE note = stream->note;
  memset(stream, 0, sizeof *stream);
  stream->encoding = CharEncoding;
  stream->buffer = buffer;
  stream->capacity = capacity;
  stream->after_body = afterBody;
  stream->note = note;
  return stream;
}

void OutputStreamWrite(_outstream* s, const char* bytes, DWORD length) {
  if (s == nullptr || bytes == nullptr) return;
  for (DWORD i = 0; i < length; ++i) {
    if (s->file == nullptr && s->error == NOERROR && s->length + 1 >= s->capacity) spill(s);
    if (s->file != nullptr) {
      // The rest goes to the file in one call, a byte through the stdio
      // buffer without a call of its own.
      const DWORD rest = length - i;
      const size_t put = rest == 1 ? (putc_unlocked((unsigned char)bytes[i], s->file) == EOF ? 0 : 1)
                                   : fwrite_unlocked(bytes + i, 1, rest, s->file);
      s->spilled_bytes += (DWORD)put;
      if (put != rest && s->error == NOERROR) s->error = ERR_IO;
      return;
    } else if (s->error == NOERROR) {
      s->buffer[s->length++] = bytes[i];
    }
    // With an error the text is dropped; the error tells the user so.
  }
}

void OutputStreamPutChar(_outstream* s, char c) { OutputStreamWrite(s, &c, 1); }

void Ombry_putc(int byte, _outstream* s) {
  if (s == nullptr) return;
  // The printers write a byte at a time: the common cases take no loop.
  if (s->file != nullptr) {
    if (putc_unlocked((unsigned char)byte, s->file) == EOF) {
      if (s->error == NOERROR) s->error = ERR_IO;
    } else {
      ++s->spilled_bytes;
    }
    return;
  }
  if (s->buffer == nullptr || s->capacity == 0) return;
  if (s->error == NOERROR && s->length + 1 < s->capacity) {
    s->buffer[s->length++] = (char)byte;
    return;
  }
  char c = (char)byte;
  OutputStreamWrite(s, &c, 1);
}

STATUS CloseOutputFile(_outstream* s) {
  if (s == nullptr || s->file == nullptr) return NOERROR;
  STATUS st = fclose(s->file) == 0 ? NOERROR : ERR_IO;
  s->file = nullptr;
  if (st != NOERROR && s->error == NOERROR) s->error = st;
  return st;
}

STATUS PrintParsedMIMETrees(_outstream* stream, _lexer* lexer, _node* firstRoot) {
  if (stream == nullptr) return ERR_BAD_ARGUMENT;
  MarkweavePrintRun run(lexer);
  // A stream not yet written takes the encoding of the load that made the
  // trees, which the printer escapes for.
  if (stream->file == nullptr && stream->length == 0) stream->encoding = CharEncoding;
  for (_node* root = firstRoot; root != nullptr; root = root->next) PPrintXMLTree(stream, 0, 0, lexer, root);
  return NOERROR;
}
