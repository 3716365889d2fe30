/*
 * Doclink replacement: before a message is converted, each link to a
 * platform database, view or document in its body is replaced by what a web
 * or mail reader can use, as the settings record's doclink_type bits ask:
 *   1  the link's text form ("Doc-Link (...) notes:///...")
 *   2  a link file (the platform's NDL text form) attached to the message,
 *      with a reference "[Link<n>]" to it
 *   4  the URL as plain text
 *   8  the URL as a URL hotspot (the default)
 *   16 with 2: no reference text
 *   32 a web URL built from a template when no map applies
 * and the notice that tells the reader that links were converted.
 *
 * Link files are named with the number their reference shows, counting on
 * from the highest number among the message's existing link files.
 */
#pragma once

#include <cstddef>

#include "platform/global.h"

struct MessageContext;
struct linkwalk_info;

#define QX_LINK_URL_SIZE 1024
#define QX_DEFAULT_URL_TEMPLATE "http://%server%/%db%/%view%/%note%%ext%"

/* ---- Replacement ---- */
/* Rewrites the doclinks of the note's Body and attaches its link files.
 * Sets links_found, first_link_number, link_file_count and the pre-scan
 * fields. 0 when the note was rewritten or passed over, else the walk's
 * error (the body is then as it was, and no link file is kept). */
STATUS replace_links_in_note(MessageContext* context, NOTEHANDLE note);
/* Writes the replacement of one link (NOTELINK in on-disk form) and sets
 * the context's link_excluded. Returns the last generator's status. */
STATUS handle_link(linkwalk_info* walk, const char* server, const char* comment, const char* anchor,
                   const BYTE* notelink);
/* The text form of a link into output (size bytes); empty for a document
 * link with an anchor. */
void get_link_text(const char* server, const char* comment, const char* anchor, const BYTE* notelink, char* output,
                   size_t size);
/* 1 when doclink_limit is set and below count. */
int check_doc_link_limit(MessageContext* context, NOTEHANDLE note, LONG count);
/* 1 when the note matches the formula. An empty formula matches; so does
 * one that does not compile or evaluate (logged): the message is then
 * treated as without one. */
int check_match_formula(MessageContext* context, NOTEHANDLE note, const char* formula);
/* Expands a URL template for a link (map index for its hint server) into
 * url (size bytes). false when the expansion does not fit: url is then
 * empty. */
bool expand_link_template(MessageContext* context, WORD mapIndex, const char* linkTemplate, const char* server,
                          const BYTE* notelink, char* url, size_t size);

/* ---- Link files ---- */
/* Builds the link file of a link and keeps it in the context. fileNumber
 * gets the new link_file_count (the file's number from 1), or 0 when 200
 * files are kept already. 0 or 263. */
STATUS append_ndl_file(MessageContext* context, NOTEHANDLE note, WORD linkNumber, WORD* fileNumber,
                       const char* server, const char* comment, const char* anchor, const BYTE* notelink,
                       const char* forcedView);
/* The text of a link file into output (size bytes); its length. */
size_t compose_ndl_text(MessageContext* context, const char* server, const char* comment, const char* anchor,
                        const BYTE* notelink, const char* forcedView, char* output, size_t size);
/* Attaches every kept link file as "<attachment_text><n>.ndl", n counting
 * on from first_link_number. 0 or the first failing status (the files
 * attached so far stay). */
STATUS append_attachments_to_note(MessageContext* context, NOTEHANDLE note);
/* Frees the objects append_attachments_to_note wrote for the current note,
 * which will not be saved (a web open's note, a message dropped): no note
 * would ever refer to them. */
void free_objects_of_unsaved_note(MessageContext* context, DBHANDLE db);
/* The highest number (at most 9999) in the names of the note's link-file
 * attachments; 0 when none. */
WORD FirstAppropriateLinkNo(NOTEHANDLE note);
/* 1 when QUILPreventMultipleProcessing is set and the message already
 * carries a link file. */
int check_for_existing_ndl_files(MessageContext* context, NOTEHANDLE note);
/* The notice that links were converted, through the walk's generators. */
STATUS PrependMessageText(linkwalk_info* walk, int newParagraph);
/* Appends name to the text list QuillonexAttachments; count gets the list's
 * entries (0 on failure). Returns the append's status. */
STATUS temp_store_attchment_name_to_note(NOTEHANDLE note, const char* name, WORD* count);
