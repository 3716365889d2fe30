/*
 * The handler body while the event handler itself is not built: every
 * event is passed on untouched with 725, so the platform carries on as if
 * no hook were registered. The first event of the process logs that mail
 * is not converted.
 *
 * The library links this unit; the full handler replaces it.
 */
#include "mail/em_handler.h"
#include "mail/startup.h"
#include "platform/addin.h"

STATUS run_em_event_handler(EMRECORD* record) {
  static bool told = false;  // read and written under the process lock
  if (!told) {
    told = true;
    AddInLogMessageText("%s: Extension Manager event handler not built yet: events are passed on unconverted (725)",
                        0, gProgramName);
  }
  return ERR_EM_CONTINUE;
}
