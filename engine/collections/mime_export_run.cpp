/*
 * The HTML, web-archive and mail-archive export of a collection.
 */
#include "qxplenimar/collection.h"

int OmbryCollection::SaveAsMIMEInternal(const char*, WORD, const char*, const char*, const char*, WORD, const char*,
                                        WORD, char*, DWORD*, int, CollActOnTextProc, CollQueryLinkDataProc,
                                        OmbryRTItem*, OmbryRTItem*) {
  Status = ERR_NOT_SUPPORTED;  // not built yet
  return 0;
}
