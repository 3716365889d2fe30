/*
 * What the single-item exports (HTML, EPUB) share: the item's records made
 * ready for a rendering, its "Everything" chunk bound again, and the
 * record of a failed step.
 */
#pragma once

#include <string>

#include "platform/global.h"
#include "qxplenimar/rtchunk.h"

class OmbryCollection;
class OmbryRTItem;
struct bodycontext_info;

/* Commits held records first when CacheRecords is on, then loads them when
 * none are held. The item's loaded records, or NULL. */
bodycontext_info* ItemExportRecords(OmbryRTItem* item);
/* Makes the item's "Everything" chunk when it has none and, while the item
 * is connected, binds it again when it lost its binding (left unbound when
 * the definition does not parse). */
void ItemExportEverything(OmbryRTItem* item);
/* The chunk is there and bound, and the item connected. */
bool ItemExportCanRender(OmbryRTItem* item);
/* Records a failed step: the status and error 20014. */
void ItemExportFail(OmbryRTItem* item, STATUS status);
/* The value of Name= (present and not empty) into value (room bytes). */
bool ItemExportOption(const char* options, const char* name, char* value, size_t room);
/* Name= present with the value "Yes" (any case). */
bool ItemExportYes(const char* options, const char* name);

/* Renders the item's "Everything" chunk as an EPUB page (the renderer's
 * XHTML) into an archive of its own and reads it back into page; the link
 * icon and section flags come back set as the renderer left them. 0, or the
 * rendering's or the archive's failure. */
STATUS RenderEPubPage(OmbryRTItem* item, const char* entryName, const char* options, WORD optionsLength,
                      OmbryCollection* collection, QueryLinkDataProc queryLinkData, DWORD linkIcons[4],
                      LONG* collapse, ORIGINATORID* originator, WORD databaseNumber, std::string* page);
