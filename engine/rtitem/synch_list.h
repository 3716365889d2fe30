/*
 * The note's $SXSynchAtt list: the attachments an editor's document once
 * linked.
 */
#pragma once

#include "platform/global.h"

/* Whether $SXSynchAtt lists the attachment name (same length, any case). */
bool AttachmentInSynchList(NOTEHANDLE note, const char* name);
