/*
 * The process label: the process class, the event and, for the handler's
 * later steps, the note id and open flags, as log lines and the engine's
 * ProcName show them.
 */
#include <cstdio>
#include <cstring>

#include "mail/message_context.h"
#include "platform/em.h"

namespace {

/* Appends formatted text where the label ends, cutting it to fit. */
template <typename... Args>
void append_to_label(char* label, size_t size, const char* format, Args... args) {
  if (label == nullptr || size == 0) return;
  const size_t used = strnlen(label, size - 1);
  label[used] = '\0';
  snprintf(label + used, size - used, format, args...);
}

/* Appends text where the label ends, cutting it to fit, as the "%s"
 * format would: a copy, with no format to parse for every message. */
void append_text_to_label(char* label, size_t size, const char* text) {
  if (label == nullptr || size == 0) return;
  const size_t used = strnlen(label, size - 1);
  const size_t n = strnlen(text, size - used - 1);
  memcpy(label + used, text, n);
  label[used + n] = '\0';
}

}  // namespace

const char* label_event_name(WORD eventId) {
  switch (eventId) {
    case EM_NSFNOTEOPEN:
      return ":Open";
    case EM_NSFNOTEOPENBYUNID:
      return ":OpenByID";
    case EM_NSFNOTEOPENEXTENDED:
      return ":OpenExtended";
    case EM_MAILSENDNOTE:
      return ":Send";
    default:
      return ":Other";
  }
}

void make_process_label(char* label, size_t size, const char* processClass, WORD eventId, WORD logLevel) {
  if (label == nullptr || size == 0) return;
  label[0] = '\0';
  append_text_to_label(label, size, processClass != nullptr ? processClass : "");
  if (logLevel > 0) append_text_to_label(label, size, label_event_name(eventId));
}

void append_label_note_id(char* label, size_t size, NOTEID noteId) {
  append_to_label(label, size, " [%x]", static_cast<unsigned>(noteId));
}

void append_label_open_flags(char* label, size_t size, DWORD openFlags) {
  append_to_label(label, size, " Flags=%x", static_cast<unsigned>(openFlags));
}

void make_task_label(char* label, size_t size, NOTEID noteId, WORD logLevel) {
  if (label == nullptr || size == 0) return;
  label[0] = '\0';
  append_to_label(label, size, "%s", "AddIn");
  if (logLevel > 2) append_label_note_id(label, size, noteId);
}
