/*
 * What the conversion pipeline tells the engine before it converts a
 * message: the header items it rewrites on the note (reply-to options and
 * the high-priority subject tag), the property string in the context's
 * buffer, and the character set with the MIME part header lines handed to
 * the engine beside it.
 *
 * Property words are appended to the context's 2048-byte buffer and never
 * run past it: a word that does not fit whole is left out and logged.
 */
#pragma once

#include "platform/global.h"

struct MessageContext;
class OmbryRTItem;

/* Room for a header with two attachment names as encoded words. */
#define QX_CONVERSION_HEADER_SIZE 1024
#define QX_CHARSET_NAME_SIZE 16

/* The header texts of one engine call; an empty text means "none". */
struct conversion_headers {
  char charset[QX_CHARSET_NAME_SIZE];      /* "UTF-8", "iso-8859-1" or "utf-8" */
  char html[QX_CONVERSION_HEADER_SIZE];    /* the HTML part */
  char plain[QX_CONVERSION_HEADER_SIZE];   /* the plain-text part, or the plain
                                              body */
  char message[QX_CONVERSION_HEADER_SIZE]; /* the attached message (modes 11 and
                                              5) */
  char report[QX_CONVERSION_HEADER_SIZE];  /* the journal report part of an
                                              envelope */
};

/* ---- Header rewrites ---- */

/* Applies QUILReplyToOptions letter by letter to the note's header items.
 * Runs in the hook library always and in the server task only in the
 * monitor mode; does nothing when the key has no value. */
void rewrite_reply_to_options(MessageContext *context, NOTEHANDLE note);
/* QUILOverridePriority drops Importance; a subject beginning with the
 * configured high-priority tag (any case, longer than it) loses the tag and
 * gets Importance "1". */
void rewrite_priority_tag(MessageContext *context, NOTEHANDLE note);
/* Both of the above, in that order. */
void rewrite_header_items(MessageContext *context, NOTEHANDLE note);

/* ---- Property string ---- */

/* Empties the property buffer and fills it with the words of the message
 * (extra properties, QUILMIMEProperties, the htm export's words, the
 * SupportOutlook, CVTB and ProcName words, the words of the program mode,
 * the mbox export's Extension word, the default BCC). */
void build_conversion_properties(MessageContext *context);
/* Appends text to the property buffer when it fits whole; 1 when it did. */
int append_property_text(MessageContext *context, const char *text);

/* ---- Character set and part headers ---- */

/* 1 when the HTML or plain-text conversion of item is to be UTF-8
 * (QUILQuotedPrintable, or multi-byte characters in the item's text). */
int conversion_wants_utf8(MessageContext *context, OmbryRTItem *item);

/* The HTML conversion: chooses the charset, appends its property words and
 * fills html, plain (only with QUILIncludePlainText; in the export always
 * the UTF-8 quoted-printable form), message (program modes 11 and 5; the
 * attachment name in its name and filename at envelope level 3) and
 * report. Both charsets name quoted-printable as the transfer encoding. */
void prepare_html_conversion(MessageContext *context, OmbryRTItem *item, const char *attachmentName,
                             conversion_headers *headers);
/* The plain-text conversion: charset, property words and plain. */
void prepare_plain_conversion(MessageContext *context, OmbryRTItem *item, conversion_headers *headers);
/* A body that is already MIME (program modes 5 and 11): charset "utf-8"
 * and its property word; html for rendering into the cache (forCache 1,
 * ending in an empty line) or for the final export; message and report. */
void prepare_mime_body_conversion(MessageContext *context, const char *attachmentName, int forCache,
                                  conversion_headers *headers);
/* Appends " charset='<charset>' " again (before each engine call on a MIME
 * body). */
void append_charset_word(MessageContext *context, const char *charset);
/* The journal envelope's words: UseCachedFile (export) or UseAttachedFile
 * (journal memo; with OverrideSave for a body already MIME), the header
 * cache or file at envelope level 2 and above, the level and Overwrite. */
void append_envelope_words(MessageContext *context, const char *attachmentName, int journalMemo, int alreadyMime);
