/*
 * The per-message conversion pipeline that both deliverables run:
 * process_one_document converts one mail note that its caller has put into
 * a MessageContext (link logic and holding, message store, forms, header
 * rewrites, property string, the engine's conversion, saving), and never
 * lets an exception out.
 *
 * A conversion that fails or is aborted is logged with the message's UNID
 * and status whatever the debug level, is not counted, and leaves the note
 * with its rich text: the engine builds the MIME parts aside and replaces
 * the body only when they are complete.
 */
#pragma once

#include <string_view>

#include "platform/global.h"

struct MessageContext;

/* 0 after a normal run; 257 when the link logic held, skipped or failed the
 * message, when a stored form cannot be rendered and no store copy stands
 * in for it, or after a catastrophic error (the context's status is then
 * 42); 673 when the server task has been asked to stop (checked at every
 * 100th document of the task); otherwise the status of the last step that
 * records one, such as a failed conversion or a failed save of the task. */
STATUS process_one_document(MessageContext* context);

/* 1 with the form note open in *formNote and its database in the context's
 * customform_db when a custom-form database holds the form; else 0. A
 * database that does not open is not tried again in this process. */
int CustomFormExists(MessageContext* context, NOTEHANDLE* formNote, const char* form);

/* The subject's characters an attachment name keeps, and the room of the
 * name: 39 characters of up to six bytes each and the extension. */
#define QX_ATTACHMENT_NAME_CHARS 39
#define QX_ATTACHMENT_NAME_SIZE 256

/* The name under which a message is attached or exported, in the
 * platform's character set: the subject (at most 39 characters, trailing
 * blanks cut, other characters than letters and digits of any script,
 * blanks and '-' as '_', a control character making it "Email") and ".htm"
 * (format 3), ".mht" (4) or ".eml". output takes QX_ATTACHMENT_NAME_SIZE
 * bytes. */
void make_attachment_name(const char* subject, SWORD outputFormat, char* output);
/* The same for the subject as counted text: a character with a zero trail
 * byte is a letter like any other, and the name carries it in a form a C
 * string holds. */
void make_attachment_name(std::string_view subject, SWORD outputFormat, char* output);

/* Until the renderer can be made to fail on purpose, a test may have the
 * next conversion throw inside the pipeline's catch-all; NULL: none. */
void set_conversion_fault_for_tests(void (*fault)());
