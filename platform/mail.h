/*
 * Mail calls of the platform stand-in: parsing an address into its local
 * and domain parts, and handing a note to the local router (the mail box
 * "mail.box" in the data directory, where tools/routersim picks it up).
 */
#pragma once

#include "platform/global.h"

#define QX_ROUTER_MAILBOX "mail.box"

/* Splits an address: the part inside the last "<...>" when there is one,
 * else the whole text without surrounding blanks, at its last '@'. The
 * local part and the domain (as written, up to a closing '>') are copied,
 * cut to their sizes; either output may be NULL. An address without '@'
 * is all local part, with an empty domain. ERR_BAD_ARGUMENT for an empty
 * address. */
STATUS MailParseMailAddress(const char *address, WORD addressLength, char *retLocalPart, WORD localPartSize,
                            char *retDomain, WORD domainSize);

/* Attachment num (from 0, in item order) of a message: the "$FILE"
 * item's BLOCKID, the stored file name (at most MAXPATH - 1 bytes and a
 * NUL; fileName needs MAXPATH bytes), the file size, attributes, host type
 * and the two times of its FILEOBJECT. Every output may be NULL. FALSE
 * when the message has no attachment of that number (or no such note). */
BOOL MailGetMessageAttachmentInfo(NOTEHANDLE hMessage, WORD num, BLOCKID *bhItem, char *fileName, DWORD *fileSize,
                                  WORD *fileAttributes, WORD *fileHostType, TIMEDATE *fileCreated,
                                  TIMEDATE *fileModified);

/* Hands a copy of the note to the local router: a new note (fresh OID) in
 * the data directory's mail.box, saved, with the note's items. The note
 * itself is left as it is. ERR_NOEXIST when the mail box does not open. */
STATUS MailTransferMessageLocal(NOTEHANDLE hNote);
