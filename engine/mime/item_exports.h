/*
 * What the single-item exports (HTML, EPUB) share: the item's records made
 * ready for a rendering, its "Everything" chunk bound again, and the
 * record of a failed step.
 */
#pragma once

#include "platform/global.h"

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
