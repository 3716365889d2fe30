/*
 * Conversion properties and header rewrites.
 *
 * The reply-to options rewrite address items of the note one letter at a
 * time; the priority tag turns a tagged subject into Importance "1". The
 * property string carries the words of this message for the engine, and
 * the part headers name the character set chosen for it. Quoted-printable
 * is asked for with either character set: iso-8859-1 output carries 8-bit
 * Latin-1 bytes and long HTML lines, which must not travel as 7bit.
 */
#include "mail/conversion_properties.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mime/mime_headers.h"
#include "mail/journal_lookup.h"
#include "mail/message_context.h"
#include "mail/multibyte_sniff.h"
#include "mail/preload.h"
#include "mail/startup.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "platform/addin.h"
#include "platform/nsfitem.h"
#include "platform/osenv.h"
#include "qxplenimar/base64.h"

namespace {

constexpr WORD kItemTextChars = 999;
constexpr WORD kLookupSize = 132;
constexpr char kQuotedPrintable[] = "Content-Transfer-Encoding: quoted-printable";

bool in_server_task() { return strcmp(stored_quilclient, "AddIn") == 0; }

bool is_internet_address(const char* text) {
  const char* at = strrchr(text, '@');
  return at != nullptr && strchr(at + 1, '.') != nullptr;
}

/* Reads an item's text (at most 999 characters); true when it has some. */
bool read_item(NOTEHANDLE note, const char* item, char* text) {
  text[0] = '\0';
  NSFItemGetText(note, item, text, kItemTextChars + 1);
  return text[0] != '\0';
}

void log_got(const char* item, const char* text, bool quoted) {
  AddInLogMessageText(quoted ? "%s: Got text from '%s' as '%s'." : "%s: Got text from %s as '%s'.", 0, gProgramShort,
                      item, text);
}

STATUS set_item(NOTEHANDLE note, const char* item, const char* text, bool quoted) {
  const STATUS status = NSFItemSetText(note, item, text, MAXWORD);
  AddInLogMessageText(quoted ? "%s: Set '%s' to '%s'." : "%s: Set %s to %s.", status, gProgramShort, item, text);
  return status;
}

void log_unable(const char* item) {
  AddInLogMessageText("%s: Unable to get value to set '%s'.", 0, gProgramShort, item);
}

void delete_item(NOTEHANDLE note, const char* item) { NSFItemDelete(note, item, static_cast<WORD>(strlen(item))); }

/* The look-up note of 'a' and 'G': an address that is not an internet
 * address is looked up and what was found is logged. */
void note_looked_up_address(MessageContext* context, const char* text) {
  if (is_internet_address(text)) return;
  char found[kLookupSize];
  if (LookupJournalRecipient(context, text, "InternetAddress", found, sizeof found))
    AddInLogMessageText("%s: Note that the looked up Internet address is '%s'.", 0, gProgramShort, found);
}

/* The internet address for a name: the name itself when it is one, else
 * its directory entry's, else that of the name stripped to its address. */
bool internet_address_for(MessageContext* context, const char* name, char* found, const char* logFormat) {
  if (name[0] == '\0') return false;
  if (is_internet_address(name)) {
    snprintf(found, kLookupSize, "%s", name);
    return true;
  }
  if (LookupJournalRecipient(context, name, "InternetAddress", found, kLookupSize)) {
    AddInLogMessageText(logFormat, 0, gProgramShort, name, found);
    return true;
  }
  char stripped[256];
  snprintf(stripped, sizeof stripped, "%s", name);
  if (StripToAddress(stripped, 0) && stripped[0] != '\0' &&
      LookupJournalRecipient(context, stripped, "InternetAddress", found, kLookupSize)) {
    AddInLogMessageText(logFormat, 0, gProgramShort, stripped, found);
    return true;
  }
  return false;
}

/* Copies a header item into another when it has text; true when it did. */
bool copy_text_item(NOTEHANDLE note, const char* from, const char* to, bool quoted) {
  char text[kItemTextChars + 1];
  if (!read_item(note, from, text)) return false;
  log_got(from, text, quoted);
  set_item(note, to, text, quoted);
  return true;
}

void letter_from(MessageContext* context, NOTEHANDLE note) {
  char replyTo[kItemTextChars + 1];
  if (read_item(note, "ReplyTo", replyTo)) {
    log_got("ReplyTo", replyTo, true);
    set_item(note, "From", replyTo, true);
  }
  char found[kLookupSize] = "";
  char inetReplyTo[kItemTextChars + 1];
  if (read_item(note, "$INetReplyTo", inetReplyTo))
    snprintf(found, sizeof found, "%s", inetReplyTo);
  else
    internet_address_for(context, replyTo, found,
                         "%s: Got 'ReplyTo' internet address by lookiing up '%s' to find '%s'.");
  if (found[0] != '\0')
    set_item(note, "INetFrom", found, true);
  else
    log_unable("INetFrom");
}

void letter_principal(MessageContext* context, NOTEHANDLE note) {
  char from[kItemTextChars + 1];
  if (read_item(note, "From", from)) {
    log_got("From", from, true);
    set_item(note, "Principal", from, true);
    note_looked_up_address(context, from);
  } else {
    log_unable("Principal");
  }
  char found[kLookupSize] = "";
  char inetFrom[kItemTextChars + 1];
  if (read_item(note, "INetFrom", inetFrom))
    snprintf(found, sizeof found, "%s", inetFrom);
  else
    internet_address_for(context, from, found, "%s: Got From internet address by lookiing up '%s' to find '%s'.");
  if (found[0] != '\0')
    set_item(note, "$INetPrincipal", found, true);
  else
    log_unable("$INetPrincipal");
}

/* Applies one letter; returns the item a following '-' deletes, or NULL. */
const char* apply_letter(MessageContext* context, NOTEHANDLE note, char letter) {
  char text[kItemTextChars + 1];
  switch (letter) {
    case '0':
    case '1':
    case '2':
      if (read_item(note, "ReturnReceipt", text) && text[0] != '0' && text[0] != '1') {
        const char digit[2] = {letter, '\0'};
        set_item(note, "ReturnReceipt", digit, true);
      }
      return nullptr;
    case 'A':
      copy_text_item(note, "ResponseTo", "ReplyTo", false);
      return "ResponseTo";
    case 'a':
      if (read_item(note, "ReplyTo", text)) {
        log_got("ReplyTo", text, true);
        set_item(note, "ResponseTo", text, true);
        note_looked_up_address(context, text);
      } else {
        log_unable("ResponseTo");
      }
      return "ReplyTo";
    case 'F':
    case 'f':
      letter_from(context, note);
      return nullptr;
    case 'G':
    case 'g':
      letter_principal(context, note);
      return nullptr;
    case 'I':
    case 'T':
      copy_text_item(note, "ResponseTo", "$AltReplyTo", true);
      return "ResponseTo";
    case 'i':
    case 't':
      copy_text_item(note, "ReplyTo", "$AltReplyTo", true);
      return "ReplyTo";
    case 'M':
    case 'm':
      delete_item(note, "Auto-submitted");
      AddInLogMessageText("%s: Deleted %s.", 0, gProgramShort, "Auto-submitted");
      return nullptr;
    case 'P':
    case 'p':
      if (read_item(note, "ReplyTo", text)) {
        log_got("ReplyTo", text, false);
        set_item(note, "Principal", text, false);
        set_item(note, "$INetPrincipal", text, false);
        set_item(note, "$AltPrincipal", text, false);
      }
      return nullptr;
    case 'S':
    case 's':
      delete_item(note, "Auto-submitted");
      set_item(note, "Auto-submitted", "auto-generated", true);
      return nullptr;
    default:
      return nullptr;
  }
}

void append_format(MessageContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(MessageContext* context, const char* format, ...) {
  char word[QX_PROPERTY_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(word, sizeof word, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof word) {
    AddInLogMessageText("%s: Conversion property left out: too long", 0, gProgramShort);
    return;
  }
  append_property_text(context, word);
}

void put_header(char* header, const char* format, ...) __attribute__((format(printf, 2, 3)));
void put_header(char* header, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(header, QX_CONVERSION_HEADER_SIZE, format, args);
  va_end(args);
}

SWORD envelope_level(const MessageContext* context) {
  return context->preload ? context->preload->journaling_with_envelope : 0;
}

/* The attachment name as it may stand inside quotes of a header or a
 * property word: quotes, backslashes and control characters become '_'. */
std::string quotable_name(const char* name) {
  std::string out = name ? name : "";
  // By character: the group byte and trail bytes of a letter beyond ASCII
  // are no quote or control character.
  for (size_t at = 0, n = 1; at < out.size(); at += n) {
    n = qxtext::CharBytes(&out[at], out.size() - at);
    const unsigned char c = static_cast<unsigned char>(out[at]);
    if (n == 1 && (c == '"' || c == '\'' || c == '\\' || c < 0x20)) out[at] = '_';
  }
  return out;
}

/* The attachment name as a header parameter's quoted value: printable
 * ASCII as it stands (quotes and backslashes as '_'), a name beyond ASCII
 * as an encoded word of its UTF-8 (RFC 2047), as mailers read it in a
 * name or filename parameter. */
std::string header_name(LSXLsiSession* session, const char* name) {
  const std::string text = name != nullptr ? name : "";
  bool ascii = true;
  for (const unsigned char c : text) ascii = ascii && c >= 0x20 && c < 0x7F;
  if (ascii) return quotable_name(text.c_str());
  const std::string utf8 = qxtext::LmbcsToUtf8(text);
  std::string encoded((size_t)Base64StreamLengthFromBuffer(utf8.data(), (unsigned)utf8.size(), 1, 0) + 1, '\0');
  encoded.resize((size_t)GenerateBase64StreamFromBuffer(session, encoded.data(), utf8.data(), (int)utf8.size(),
                                                        nullptr, 1, 0));
  return "=?UTF-8?B?" + encoded + "?=";
}

void put_report_header(conversion_headers* headers) {
  put_header(headers->report, "Content-type: text/plain; charset=\"%s\" \nContent-Transfer-Encoding: 7bit",
             headers->charset);
}

}  // namespace

void rewrite_reply_to_options(MessageContext* context, NOTEHANDLE note) {
  if (context == nullptr || note == NULLHANDLE) return;
  if (in_server_task() && context->program_mode != QX_MODE_MONITOR) return;
  char options[10] = "";
  if (!OSGetEnvironmentString("QUILReplyToOptions", options, sizeof options) || options[0] == '\0') return;
  AddInLogMessageText("%s: %s=%s.", 0, gProgramShort, "QUILReplyToOptions", options);
  for (size_t i = 0; options[i] != '\0'; ++i) {
    const char* deletes = apply_letter(context, note, options[i]);
    if (deletes != nullptr && options[i + 1] == '-') {
      delete_item(note, deletes);
      ++i;
    }
  }
}

void rewrite_priority_tag(MessageContext* context, NOTEHANDLE note) {
  if (context == nullptr || context->preload == nullptr || note == NULLHANDLE) return;
  const PreloadContext* preload = context->preload;
  if (preload->override_priority) delete_item(note, "Importance");
  const size_t tagLength = strlen(preload->high_priority_tag);
  if (tagLength == 0) return;
  // The whole subject: the rest after the tag is written back, so a cut
  // here would lose its end. The tag is matched by whole characters.
  std::vector<char> subject(0xFFFF);
  const WORD n = NSFItemGetText(note, "Subject", subject.data(), (WORD)subject.size());
  const std::string_view text(subject.data(), n);
  size_t matched = 0;
  if (!qxtext::StartsNoCase(text, std::string_view(preload->high_priority_tag, tagLength), &matched) ||
      text.size() <= matched)
    return;
  NSFItemSetText(note, "Importance", "1", MAXWORD);
  NSFItemSetText(note, "Subject", text.data() + matched, (WORD)(text.size() - matched));
}

void rewrite_header_items(MessageContext* context, NOTEHANDLE note) {
  rewrite_reply_to_options(context, note);
  rewrite_priority_tag(context, note);
}

int append_property_text(MessageContext* context, const char* text) {
  if (context == nullptr || context->properties == nullptr || text == nullptr) return 0;
  const size_t used = strnlen(context->properties, QX_PROPERTY_BUFFER_SIZE);
  const size_t length = strlen(text);
  if (used + length >= QX_PROPERTY_BUFFER_SIZE) {
    AddInLogMessageText("%s: Conversion property left out: the property buffer is full", 0, gProgramShort);
    return 0;
  }
  memcpy(context->properties + used, text, length + 1);
  return 1;
}

void build_conversion_properties(MessageContext* context) {
  if (context == nullptr || context->properties == nullptr) return;
  const PreloadContext* preload = context->preload;
  context->properties[0] = '\0';
  if (context->extra_properties != nullptr) {
    append_property_text(context, context->extra_properties);
    append_property_text(context, " ");
  }
  // A text setting like any other: its values (titles, charset names)
  // reach the engine in the platform set.
  char mimeProperties[256] = "";
  MyGetEnvironmentString("QUILMIMEProperties", mimeProperties, sizeof mimeProperties - 1);
  mimeProperties[sizeof mimeProperties - 1] = '\0';
  append_property_text(context, mimeProperties);

  if (context->output_format == 3) {
    append_property_text(context, " WrapMailFields=yes ");
    append_format(context, " BasePathname='%s' ", context->export_path);
    const char separator = strchr(context->export_path, '\\') != nullptr ? '\\' : '/';
    const char* last = strrchr(context->export_path, separator);
    if (last != nullptr) append_format(context, " DefaultURLDirectory='%s' ", last + 1);
  }
  if (context->properties[0] != '\0') append_property_text(context, " ");

  append_property_text(context,
                       preload && preload->support_extended_css ? " SupportOutlook=No " : " SupportOutlook=Yes ");
  if ((preload && preload->skip_notes_bitmaps) || (!context->has_notes_bitmaps && !context->has_storage_links))
    append_property_text(context, "CVTB='No' ");
  else
    append_format(context, "CVTB='%s%s' ", context->has_notes_bitmaps ? "B" : " ",
                  context->has_storage_links ? "S" : " ");
  append_format(context, "ProcName='%s' BlankTabLabel='Description' ", context->process_label);

  const SWORD mode = context->program_mode;
  if (mode != QX_MODE_MONITOR)
    append_format(context, "LogImprovements='yes' CacheContext='%s' ",
                  preload && preload->cache_context ? "yes" : "no");
  if (mode == QX_MODE_JOURNAL_RENDERING) {
    append_property_text(context, " OutputToEvent='16384' OutputAllToEvent='Yes' RenderBegin='Yes' ");
    if (in_server_task()) append_property_text(context, " OverrideSave='Yes' ");
  }
  if (mode == QX_MODE_JOURNAL_RENDERING || mode == QX_MODE_EXPORT)
    append_format(context, " CacheJournalHeader='%d' ", envelope_level(context));
  if (mode == QX_MODE_EXPORT && context->is_draft == 1) append_property_text(context, " PrependSubject='[DRAFT]' ");
  // The mbox writer quotes body lines beginning "From " only when it knows
  // its file is an mbox.
  if (mode == QX_MODE_EXPORT && context->output_format == 0) append_property_text(context, " Extension='.mbox' ");
  if (context->default_bcc[0] != '\0') append_format(context, "DefaultBCC='%s' ", context->default_bcc);
}

int conversion_wants_utf8(MessageContext* context, OmbryRTItem* item) {
  if (context != nullptr && context->preload != nullptr && context->preload->quoted_printable) return 1;
  if (DetectedMultibyteCharactersFromCDRecords(item, QX_MULTIBYTE_STRICT_FLAG)) return 1;
  // A text part holds every character of the body in its own set, not as a
  // reference as the HTML part does: iso-8859-1 would put "?" in place of a
  // euro sign or a curly quote.
  const bool textPart = context == nullptr || context->preload == nullptr || context->preload->include_plain_text;
  return textPart && TextBeyondLatin1FromCDRecords(item) ? 1 : 0;
}

/* A charset word the administrator's properties (QUILMIMEProperties, or a
 * caller's extra words) already hold: it comes first in the property
 * string, so the renderer takes it, and the part headers must name the same
 * set. Empty when there is none. */
static std::string given_charset(const MessageContext* context) {
  char value[64] = "";  // a charset name: 63 characters at most are taken
  char configured[256] = "";
  MyGetEnvironmentString("QUILMIMEProperties", configured, sizeof configured - 1);
  configured[sizeof configured - 1] = '\0';
  // The sources themselves, not the buffer: it also holds the charset words
  // of conversions made before for the same message.
  const bool found = (context->extra_properties != nullptr &&
                      ExtractProperty_s(context->extra_properties, "Charset=", value, 63)) ||
                     ExtractProperty_s(configured, "Charset=", value, 63);
  if (!found) return "";
  std::string name;
  for (const char* p = value; *p; ++p)
    if (isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_' || *p == ':' || *p == '.') name += *p;
  return name;
}

void prepare_html_conversion(MessageContext* context, OmbryRTItem* item, const char* attachmentName,
                             conversion_headers* headers) {
  if (context == nullptr || headers == nullptr) return;
  memset(headers, 0, sizeof *headers);
  const std::string given = given_charset(context);
  const bool utf8 = given.empty() ? conversion_wants_utf8(context, item) != 0 : strcasecmp(given.c_str(), "UTF-8") == 0;
  const char* charset = !given.empty() ? given.c_str() : utf8 ? "UTF-8" : "iso-8859-1";
  const std::string quoted = header_name(context->session, attachmentName);
  const char* name = quoted.c_str();
  snprintf(headers->charset, sizeof headers->charset, "%s", charset);
  append_format(context, " charset='%s' ContentTransferEncoding='quoted-printable' ", charset);

  if (utf8)
    put_header(headers->html, "Content-type: text/html; charset=%s  \n%s", charset, kQuotedPrintable);
  else
    put_header(headers->html, "Content-type: text/html; charset=%s  \nContent-Disposition: inline\n%s", charset,
               kQuotedPrintable);

  const PreloadContext* preload = context->preload;
  const SWORD mode = context->program_mode;
  if (preload && preload->include_plain_text) {
    if (utf8 || mode == QX_MODE_EXPORT)
      put_header(headers->plain, "Content-type: text/plain; charset=\"%s\" \n%s", charset, kQuotedPrintable);
    else
      put_header(headers->plain, "Content-type: text/plain; charset=%s  \nContent-Disposition: inline\n%s", charset,
                 kQuotedPrintable);
  }
  if (mode == QX_MODE_JOURNAL_RENDERING || mode == QX_MODE_EXPORT) {
    if (envelope_level(context) == 3) {
      if (utf8)
        put_header(headers->message,
                   "Content-type: message/rfc822; name=\"%s\"; charset=\"%s\" \nContent-Disposition: attachment; "
                   "filename=\"%s\"\nContent-Transfer-Encoding: 8bit",
                   name, charset, name);
      else
        put_header(headers->message,
                   "Content-type: message/rfc822; name=\"%s\"; charset=%s  \nContent-Disposition: attachment; "
                   "filename=\"%s\"\nContent-Transfer-Encoding: 8bit",
                   name, charset, name);
    } else if (utf8) {
      put_header(headers->message, "Content-type: message/rfc822; charset=\"%s\" \nContent-Transfer-Encoding: 8bit",
                 charset);
    } else {
      put_header(headers->message, "Content-type: message/rfc822; charset=%s  \nContent-Transfer-Encoding: 8bit",
                 charset);
    }
  }
  put_report_header(headers);
}

void prepare_plain_conversion(MessageContext* context, OmbryRTItem* item, conversion_headers* headers) {
  if (context == nullptr || headers == nullptr) return;
  memset(headers, 0, sizeof *headers);
  const std::string given = given_charset(context);
  const bool utf8 = given.empty() ? conversion_wants_utf8(context, item) != 0 || TextBeyondLatin1FromCDRecords(item) != 0
                                  : strcasecmp(given.c_str(), "UTF-8") == 0;
  const char* charset = !given.empty() ? given.c_str() : utf8 ? "UTF-8" : "iso-8859-1";
  snprintf(headers->charset, sizeof headers->charset, "%s", charset);
  append_format(context, " charset='%s' ContentTransferEncoding='quoted-printable' ", charset);
  if (utf8)
    put_header(headers->plain, "%s\nContent-type: text/plain; charset=%s ", kQuotedPrintable, charset);
  else
    put_header(headers->plain, "Content-type: text/plain; charset=%s \n%s", charset, kQuotedPrintable);
}

void prepare_mime_body_conversion(MessageContext* context, const char* attachmentName, int forCache,
                                  conversion_headers* headers) {
  if (context == nullptr || headers == nullptr) return;
  memset(headers, 0, sizeof *headers);
  const char* charset = "utf-8";
  const std::string quoted = header_name(context->session, attachmentName);
  const char* name = quoted.c_str();
  snprintf(headers->charset, sizeof headers->charset, "%s", charset);
  append_charset_word(context, charset);
  put_header(headers->html, "Content-type: text/html; charset=%s  \nContent-Disposition: inline%s", charset,
             forCache ? "\n\n" : "");
  if (envelope_level(context) == 3)
    put_header(headers->message,
               "Content-type: message/rfc822; charset=\"%s\"; name=\"%s\"\nContent-Disposition: attachment; "
               "filename=\"%s\"\nContent-Transfer-Encoding: 8bit",
               charset, name, name);
  else
    put_header(headers->message, "Content-type: message/rfc822; charset=\"%s\"", charset);
  put_report_header(headers);
}

void append_charset_word(MessageContext* context, const char* charset) {
  append_format(context, " charset='%s' ", charset ? charset : "");
}

void append_envelope_words(MessageContext* context, const char* attachmentName, int journalMemo, int alreadyMime) {
  if (context == nullptr) return;
  const SWORD level = envelope_level(context);
  const std::string quoted = quotable_name(attachmentName);
  const char* name = quoted.c_str();
  if (!journalMemo) {
    append_format(context, " UseCachedFile='%s' %s Envelope='%d' Overwrite='yes' ", name,
                  level >= 2 ? "UseHeaderCache='JournalHeader.txt'" : "", level);
  } else {
    append_format(context, " UseAttachedFile='%s' %s Envelope='%d' %sOverwrite='yes' ", name,
                  level >= 2 ? "UseHeaderFile='JournalHeader.txt'" : "", level,
                  alreadyMime ? "OverrideSave='Yes' " : "");
  }
}
