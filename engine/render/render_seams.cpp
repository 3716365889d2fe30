/*
 * What the renderer needs of subsystems that are not built yet: loading
 * style sheets (the item's file-resource backend and the CSS parser), the
 * memo header of a mail body, writing into zip archives, and the stream
 * walker with its paragraph consolidation that the record engine hands a
 * chunk's records to. Each says in the log what is missing and returns
 * 1103, so a run that needs it reports the gap instead of pretending to
 * have done the work.
 */
#include <mutex>

#include "engine/render/render_handover.h"
#include "engine/render/xmlproperties.h"
#include "platform/addin.h"

namespace {

STATUS notBuilt(LSXLsiSession* session, const char* what) {
  AddInLogMessageText("%s: %s is not supported by this build", ERR_NOT_SUPPORTED,
                      session != nullptr && session->product_label[0] != '\0' ? session->product_label
                                                                              : QX_PRODUCT_LABEL,
                      what);
  return ERR_NOT_SUPPORTED;
}

/* The calls of RenderXMLNotBuilt kept for checking; the platform calls the
 * engine from several threads. */
struct handover_log {
  std::mutex lock;
  render_handover_call calls[RENDER_HANDOVER_CALLS_KEPT];
  WORD count = 0;
  STATUS answer = ERR_NOT_SUPPORTED;
};

handover_log& handOvers() {
  static handover_log log;
  return log;
}

}  // namespace

STATUS RenderXMLNotBuilt(chunkprocess_info*, xmlproperties_info* context, WORD mode, int stream) {
  STATUS answer;
  {
    handover_log& log = handOvers();
    std::lock_guard<std::mutex> hold(log.lock);
    if (log.count < RENDER_HANDOVER_CALLS_KEPT) {
      render_handover_call& call = log.calls[log.count];
      call = render_handover_call{};
      call.context = context;
      call.mode = mode;
      call.stream = stream;
      if (context != nullptr) {
        call.input_records = context->input_records;
        call.current_record = context->current_record;
        call.end_record = context->end_record;
        call.target_type = context->target_type;
        call.subdefinition = context->subdefinition;
      }
    }
    if (log.count < 0xFFFF) ++log.count;
    answer = log.answer;
  }
  if (answer == ERR_NOT_SUPPORTED)
    notBuilt(context != nullptr ? context->session : nullptr,
             stream ? "Rendering a chunk's records (ConsolidateParagraphForXML, ProcessXMLStream)"
                    : "Preparing the paragraph tables of a render (ConsolidateParagraphForXML)");
  return answer;
}

WORD RenderHandOverCallCount() {
  handover_log& log = handOvers();
  std::lock_guard<std::mutex> hold(log.lock);
  return log.count;
}

const render_handover_call* RenderHandOverCall(WORD index) {
  handover_log& log = handOvers();
  std::lock_guard<std::mutex> hold(log.lock);
  return index < log.count && index < RENDER_HANDOVER_CALLS_KEPT ? &log.calls[index] : nullptr;
}

void ClearRenderHandOverCalls() {
  handover_log& log = handOvers();
  std::lock_guard<std::mutex> hold(log.lock);
  log.count = 0;
  log.answer = ERR_NOT_SUPPORTED;
}

void SetRenderHandOverAnswer(STATUS answer) {
  handover_log& log = handOvers();
  std::lock_guard<std::mutex> hold(log.lock);
  log.answer = answer;
}

STATUS LoadXMLStyleSheet(xmlproperties_info* record, const char*, WORD) {
  return notBuilt(record != nullptr ? record->session : nullptr, "Parsing a style sheet (ParseAndLoadCSS)");
}

STATUS ReadXMLStyleSheetResource(LSXLsiSession* session, OmbryRTItem*, const char*, const char*, char** text,
                                 DWORD* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  return notBuilt(session, "Reading a style-sheet file resource (OmbryRTItem::ConnectFileResource)");
}

STATUS WriteXMLMailHeader(OmbryRTItem*, const char*, char*, DWORD, int) {
  return notBuilt(nullptr, "The memo header of WrapMailFields= (OmbryRTItem::WrapMailFields)");
}

STATUS WriteXMLZipEntry(zipstorage*, const char*, const char*, DWORD, int, int, int) {
  return notBuilt(nullptr, "Writing rendered output into a zip archive (OmbryAddToZipFile)");
}

void DeleteXMLStyleRules(xmlproperties_info* record) {
  // No rule set can be loaded yet (LoadXMLStyleSheet), so there is none to
  // delete; the reference is cleared all the same.
  if (record != nullptr) record->style_rules = nullptr;
}
