/*
 * The chunk methods that add active content at the target: doclinks and
 * URL links, hotspots and buttons with their action code, positioned
 * layers, image-map areas and form fields. Each checks the caller's
 * strings, puts the action code where the record generators take it (the
 * session's scratch text, the code area) and sends one operation through
 * the funnel.
 *
 * The code area holds QX_SCRATCH_TEXT_SIZE bytes; a hotspot's code starts
 * HOTSPOT_DATA_OFFSET bytes in (the generator builds the record header in
 * front of it), an image hotspot's at the start. A code that does not fit
 * is refused rather than cut: a cut formula or script would run as
 * something else.
 */
#include <strings.h>

#include <cstring>
#include <string>

#include "engine/construct/fields.h"
#include "engine/construct/hotspots.h"
#include "engine/records/operation_codes.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "platform/cdrecords.h"
#include "platform/formula.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr const char* kFileTag = "chkactiv";

char* mutableText(const char* text) { return const_cast<char*>(text); }

bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }

bool contains(const char* text, const char* word) { return text != nullptr && stristr(text, word) != nullptr; }

/* Hotspot types by the words of the kind text; the first word found wins. */
WORD hotspotType(const char* kind) {
  static const struct {
    const char* word;
    WORD type;
  } kTypes[] = {{"ACTION", HOTSPOT_TYPE_ACTION},       {"BUTTON", HOTSPOT_TYPE_BUTTON},
                {"POPUP", HOTSPOT_TYPE_POPUP},         {"MOUSEOVER", HOTSPOT_TYPE_MOUSEOVER},
                {"COMPUTEDTEXT", HOTSPOT_TYPE_POPUP},  {"SUBFORM", HOTSPOT_TYPE_SUBFORM},
                {"FILEUPLOAD", HOTSPOT_TYPE_FILE_UPLOAD}, {"FILE UPLOAD", HOTSPOT_TYPE_FILE_UPLOAD}};
  for (const auto& t : kTypes)
    if (contains(kind, t.word)) return t.type;
  return 0;
}

/* Language flags by the words of the kind text; a formula when none. */
DWORD hotspotLanguage(const char* kind) {
  static const struct {
    const char* word;
    DWORD flags;
  } kLanguages[] = {{"COMPUTEDTEXT", HOTSPOT_FLAG_COMPUTED | HOTSPOT_FLAG_FORMULA},
                    {"FORMULA", HOTSPOT_FLAG_FORMULA},
                    {"LOTUSSCRIPT", HOTSPOT_FLAG_SCRIPT},
                    {"LOTUSCRIPT", HOTSPOT_FLAG_SCRIPT},
                    {"JAVASCRIPT", HOTSPOT_FLAG_JAVASCRIPT},
                    {"FILEUPLOAD", 0},
                    {"FILE UPLOAD", 0},
                    {"SUBFORM", 0},
                    {"TEXT", 0}};
  for (const auto& l : kLanguages)
    if (contains(kind, l.word)) return l.flags;
  return HOTSPOT_FLAG_FORMULA;
}

/* The module text of a button's click script: the fixed header, then the
 * script as it is when it holds its own "Sub Click", else the script
 * wrapped in one. */
std::string scriptModule(const char* script, size_t length) {
  static const char* const kHeader[] = {
      "'++VovarScript Development Environment:2:5:(Options):0:66",
      "",
      "'++VovarScript Development Environment:2:5:(Forward):0:1",
      "Declare Sub Click(Source As Button)",
      "",
      "'++VovarScript Development Environment:2:5:(Declarations):0:2",
      "",
      "'++VovarScript Development Environment:2:2:BindEvents:1:129",
      "Private Sub BindEvents(Byval Objectname_ As String)",
      "  Static Source As BUTTON",
      "  Set Source = Bind(Objectname_)",
      "  On Event Click From Source Call Click",
      "End Sub",
      "",
      "'++VovarScript Development Environment:2:2:Click:1:12",
  };
  std::string module;
  for (const char* line : kHeader) {
    module += line;
    module += '\n';
  }
  const std::string body(script, length);
  if (contains(body.c_str(), "Sub Click")) {
    module += body;
  } else {
    module += "Sub Click(Source As Button)\n";
    module += body;
    module += "\nEnd Sub";
  }
  return module;
}

/* Compiles a formula into the code area at offset; the compiled length
 * goes into the scratch length word. The platform's status on failure (the
 * code area then empty); ERR_TOO_BIG when the compiled formula does not
 * fit the area. */
STATUS compileInto(LSXLsiSession* session, const char* formula, WORD length, size_t offset) {
  session->scratch_text_length = 0;
  FORMULAHANDLE compiled = NULLHANDLE;
  WORD compiledLength = 0;
  STATUS compileError = NOERROR;
  STATUS st = NSFFormulaCompile(nullptr, 0, formula, length, &compiled, &compiledLength, &compileError, nullptr,
                                nullptr, nullptr, nullptr);
  if (st != NOERROR || compiled == NULLHANDLE) return st != NOERROR ? st : (STATUS)ERR_GENERAL;
  const void* bytes = OSLockObject(compiled);
  if (bytes == nullptr) {
    st = ERR_MEMORY;
  } else if ((size_t)compiledLength > QX_SCRATCH_TEXT_SIZE - offset) {
    st = ERR_TOO_BIG;
  } else {
    memcpy(session->scratch_text + offset, bytes, compiledLength);
    session->scratch_text_length = compiledLength;
  }
  if (bytes != nullptr) OSUnlockObject(compiled);
  OSMemFree(compiled);
  return st;
}

/* Posts "Tarvo: " with the platform's text of the status. */
void postCompileFailure(LSXLsiSession* session, STATUS st) {
  char text[256] = {};
  OSLoadString(0, (STATUS)(st & ERR_MASK), text, (WORD)sizeof text);
  PostSessionMessage(session, "Tarvo: %s", text);
}

/* Places bytes in the code area at offset: true when they fit. */
bool placeCode(LSXLsiSession* session, size_t offset, const char* bytes, size_t length) {
  if (length > QX_SCRATCH_TEXT_SIZE - offset) return false;
  memcpy(session->scratch_text + offset, bytes, length);
  session->scratch_text_length = (WORD)length;
  return true;
}

/* A script text with two zero bytes behind it; the length counts one. */
bool placeScriptText(LSXLsiSession* session, size_t offset, const char* code, size_t length) {
  if (length + 2 > QX_SCRATCH_TEXT_SIZE - offset) return false;
  memcpy(session->scratch_text + offset, code, length);
  session->scratch_text[offset + length] = '\0';
  session->scratch_text[offset + length + 1] = '\0';
  session->scratch_text_length = (WORD)(length + 1);
  return true;
}

/* A given code's length: 0 means its string length. */
WORD codeLengthOf(const char* code, WORD length) {
  if (length != 0) return length;
  const size_t n = strlen(code);
  return n > 0xFFFF ? (WORD)0xFFFF : (WORD)n;
}

}  // namespace

/* ---- links ---- */

WORD OmbryRTChunk::AppendLink(const char* linkText, WORD textLength, const char* replicaOrUrl, const char* viewUnid,
                              const char* noteUnid, const char* popup, WORD popupLength, const char* hintServer,
                              WORD hintLength, const char* anchor, WORD anchorLength) {
  for (WORD slot = 1; slot <= RTCHUNK_EVENT_SLOTS; ++slot) CleanupEventRetString(slot);
  if (session != nullptr && session->internal != nullptr) session->internal->link_properties = nullptr;
  link_kind = empty(linkText) ? 1 : 3;
  if (empty(replicaOrUrl)) return status = ERR_NOT_FOUND;
  if (strchr(replicaOrUrl, ':') != nullptr) link_kind = 4;
  // Lent for the one operation, never owned: cleared, not freed, after it.
  event_strings[0] = mutableText(replicaOrUrl);
  event_strings[1] = mutableText(viewUnid);
  event_strings[2] = mutableText(noteUnid);
  event_strings[3] = mutableText(popup);
  event_strings[4] = mutableText(hintServer);
  event_strings[5] = mutableText(anchor);
  status = NOERROR;
  AlterRichText(QX_OP_APPEND_LINK, textLength, popupLength, hintLength, anchorLength, mutableText(linkText), nullptr,
                nullptr, nullptr);
  for (char*& slot : event_strings) slot = nullptr;
  return status;
}

/* ---- hotspots ---- */

WORD OmbryRTChunk::AppendHotspot(const char* kind, const char* code, WORD codeLength, const char* properties,
                                 const char* caption, WORD captionLength) {
  if (session == nullptr || session->internal == nullptr) return status = ERR_NOT_FOUND;
  _internal_SESS* s = session->internal;
  s->override_color = 0;
  link_kind = 0;
  const WORD type = hotspotType(kind);
  if (type == 0) return status = ERR_NOT_FOUND;
  const DWORD flags = hotspotLanguage(kind);
  const bool script = (flags & (HOTSPOT_FLAG_SCRIPT | HOTSPOT_FLAG_JAVASCRIPT)) != 0;
  const bool designElement = item != nullptr && item->internal != nullptr && item->internal->design_element != 0;
  const char* refusal = nullptr;
  if ((type == HOTSPOT_TYPE_POPUP || type == HOTSPOT_TYPE_MOUSEOVER) && script) {
    refusal = "Tarvo: Error in argument #1";
  } else if (type == HOTSPOT_TYPE_SUBFORM && !designElement) {
    refusal = "Tarvo: Attempt to add subform to data document failed";
  } else if (type == HOTSPOT_TYPE_FILE_UPLOAD && !designElement) {
    refusal = "Tarvo: Attempt to add file upload to data document failed";
  } else if (type == HOTSPOT_TYPE_SUBFORM && script) {
    refusal = "Tarvo: Subform specified by other than simple name or formula";
  }
  if (refusal != nullptr) {
    error = ENGERR_GENERAL;
    PostSessionMessage(session, "%s", refusal);
    return status = ERR_NOT_FOUND;
  }
  s->hotspot_type = type;
  s->hotspot_flags = flags;

  // Without a code the hotspot carries none: never what an earlier
  // operation left in the area.
  session->scratch_text_length = 0;
  if (!empty(code)) {
    const WORD length = codeLengthOf(code, codeLength);
    bool fits = true;
    if (flags & HOTSPOT_FLAG_FORMULA) {
      const STATUS st = compileInto(session, code, length, HOTSPOT_DATA_OFFSET);
      if (st == ERR_TOO_BIG) {
        fits = false;
      } else if (st != NOERROR) {
        postCompileFailure(session, st);
        error = ENGERR_GENERAL;
        return status = ERR_NOT_FOUND;
      } else if (session->scratch_text_length == 0) {
        return status = ERR_NOT_FOUND;
      }
    } else if (flags & HOTSPOT_FLAG_SCRIPT) {
      const std::string module = scriptModule(code, strnlen(code, length));
      fits = placeCode(session, HOTSPOT_DATA_OFFSET, module.data(), module.size());
    } else {
      fits = placeScriptText(session, HOTSPOT_DATA_OFFSET, code, length);
    }
    if (!fits) {
      session->scratch_text_length = 0;
      error = ENGERR_GENERAL;
      PostSessionMessage(session, "Tarvo: The code of the hotspot is too long");
      return status = ERR_NOT_FOUND;
    }
  }
  if (captionLength == 0) {
    caption = "Action Hotspot";
    captionLength = (WORD)strlen(caption);
  }
  status = NOERROR;
  AlterRichText(QX_OP_APPEND_HOTSPOT, 0, 0, session->scratch_text_length, captionLength, mutableText(properties),
                mutableText(caption), nullptr, nullptr);
  return status;
}

/* ---- layers ---- */

WORD OmbryRTChunk::AppendLayer(const char* top, const char* left, const char* height, const char* width,
                               WORD zIndex, const char* properties, const char* paragraph, const char* formula,
                               WORD formulaLength) {
  if (session == nullptr || session->internal == nullptr) return status = ERR_NOT_FOUND;
  struct Position {
    const char* name;
    const char* value;
    const char* fallback;
  } positions[] = {{"top", top, "auto"}, {"left", left, "auto"}, {"height", height, "150px"},
                   {"width", width, "250px"}};
  for (Position& p : positions) {
    if (empty(p.value)) {
      p.value = p.fallback;
    } else if (strpbrk(p.value, " ;") != nullptr) {
      error = ENGERR_GENERAL;
      PostSessionMessage(session, "TARVO: Invalid '%s' for AppendLayer. No spaces or semicolons!", p.name);
      return status = ENGERR_GENERAL;
    }
  }
  if (paragraph == nullptr) paragraph = "";
  session->scratch_text_length = 0;
  session->scratch_text[0] = '\0';
  status = NOERROR;

  STATUS compiled = NOERROR;
  if (formula != nullptr && formulaLength != 0) {
    compiled = compileInto(session, formula, formulaLength, 0);
    // The hide-when formula must also fit the layer paragraph's record.
    if (compiled == NOERROR && (DWORD)session->scratch_text_length + CDPABHIDE_SIZE > CD_RECORD_MAX)
      compiled = ERR_TOO_BIG;
    if (compiled != NOERROR) {
      compiled = ERR_GENERAL;
      session->scratch_text_length = 0;
      session->scratch_text[0] = '\0';
    }
  }

  const size_t length = strlen(positions[0].value) + strlen(positions[1].value) + strlen(positions[3].value) +
                        strlen(positions[2].value) + strlen(paragraph) + 5;
  if (length > 0xFFFFFFF0u) return status = ERR_MEMORY;
  auto* text = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, kFileTag, (DWORD)length, TRUE));
  if (text == nullptr) return status = ERR_MEMORY;
  snprintf(text, length, "%s;%s;%s;%s;%s", positions[0].value, positions[1].value, positions[3].value,
           positions[2].value, paragraph);
  status = NOERROR;
  AlterRichText(QX_OP_APPEND_LAYER, zIndex, 0, 0, 0, mutableText(properties), text, nullptr, nullptr);
  OmbryDeallocatePtr(session, text);
  // The walk leaves the writer's error word on the chunk; the formula's
  // failure is still this call's to report.
  if (compiled != NOERROR && error == 0) error = ENGERR_GENERAL;
  return compiled;
}

/* ---- image hotspots ---- */

WORD OmbryRTChunk::SetImageHotspot(const char* language, const char* code, WORD codeLength, const char* properties,
                                   const char* name, WORD nameLength) {
  if (session == nullptr || session->internal == nullptr) return status = ERR_NOT_FOUND;
  _internal_SESS* s = session->internal;
  s->override_color = 0;
  const char* lang = language != nullptr ? language : "";
  char* copy = OmbryAllocatePtrAndCopy(session, __LINE__, kFileTag, lang, (DWORD)strlen(lang));
  if (copy == nullptr) return status = ERR_MEMORY;
  // The language travels as the operation's property string for the call.
  s->link_properties = copy;
  auto finish = [&](WORD result) {
    s->link_properties = nullptr;
    OmbryDeallocatePtr(session, copy);
    return result;
  };

  WORD kind = 0;
  if (strcasecmp(lang, "FORMULA") == 0) {
    kind = 1;
  } else if (strcasecmp(lang, "LOTUSSCRIPT") == 0 || strcasecmp(lang, "LOTUSCRIPT") == 0) {
    kind = 3;
  } else if (strcasecmp(lang, "JAVASCRIPT") == 0) {
    kind = 4;
  } else {
    return finish(status = ERR_GENERAL);
  }
  s->hotspot_script_kind = kind;

  session->scratch_text_length = 0;
  if (!empty(code)) {
    const WORD length = codeLengthOf(code, codeLength);
    bool fits = true;
    if (kind == 1) {
      const STATUS st = compileInto(session, code, length, 0);
      if (st == ERR_TOO_BIG) {
        fits = false;
      } else if (st != NOERROR) {
        postCompileFailure(session, st);
        return finish(status = ENGERR_GENERAL);
      } else if (session->scratch_text_length == 0) {
        s->hotspot_script_kind = 0;
        return finish(status = NOERROR);
      }
    } else if (kind == 3) {
      const std::string module = scriptModule(code, strnlen(code, length));
      fits = placeCode(session, 0, module.data(), module.size());
    } else {
      fits = placeScriptText(session, 0, code, length);
    }
    if (!fits) {
      session->scratch_text_length = 0;
      error = ENGERR_GENERAL;
      PostSessionMessage(session, "Tarvo: The code of the image hotspot is too long");
      return finish(status = ENGERR_GENERAL);
    }
  }
  if (empty(name)) {
    name = "Default";
    nameLength = (WORD)strlen(name);
  }
  status = NOERROR;
  AlterRichText(QX_OP_SET_IMAGE_HOTSPOT, 0, 0, session->scratch_text_length, nameLength, mutableText(properties),
                mutableText(name), nullptr, nullptr);
  return finish(status);
}

/* ---- fields ---- */

namespace {

/* The first count work blocks, locked and zeroed; all or none. */
STATUS allocateFieldBlocks(OmbryRTChunk* chunk, int count) {
  _internal_RTCHUNK* internal = chunk->internal;
  for (int i = 0; i < count; ++i) {
    DHANDLE handle = NULLHANDLE;
    STATUS st = OSMemAlloc(MEM_SHARE, QX_SEGMENT_SIZE, &handle);
    void* block = st == NOERROR ? OSLockObject(handle) : nullptr;
    if (st == NOERROR && block == nullptr) {
      OSMemFree(handle);
      st = ERR_MEMORY;
    }
    if (st != NOERROR) return st;
    memset(block, 0, QX_SEGMENT_SIZE);
    internal->work_handles[i] = handle;
    internal->work_blocks[i] = block;
  }
  return NOERROR;
}

void freeFieldBlocks(OmbryRTChunk* chunk) {
  _internal_RTCHUNK* internal = chunk->internal;
  for (int i = 0; i < RTCHUNK_WORK_BLOCKS; ++i) {
    if (internal->work_handles[i] != NULLHANDLE) {
      if (internal->work_blocks[i] != nullptr) OSUnlockObject(internal->work_handles[i]);
      OSMemFree(internal->work_handles[i]);
    }
    internal->work_handles[i] = NULLHANDLE;
    internal->work_blocks[i] = nullptr;
  }
}

}  // namespace

WORD OmbryRTChunk::AppendField(const char* name, const char* type, const char* kind, const char* defaultFormula,
                               WORD defaultLength, const char* translationFormula, WORD translationLength,
                               const char* validationFormula, WORD validationLength, const char* font,
                               const char* keywords, WORD keywordLength, const char* description,
                               const char* properties) {
  if (internal == nullptr || item == nullptr) return status = ERR_NOT_FOUND;
  if (empty(name)) name = "Untitled";
  if (empty(type)) type = "Text";
  if (empty(kind)) kind = "Editable";
  if (defaultFormula == nullptr) defaultLength = 0;
  if (translationFormula == nullptr) translationLength = 0;
  if (validationFormula == nullptr) validationLength = 0;
  if (keywords == nullptr) keywordLength = 0;
  if (font == nullptr) font = "";
  if (description == nullptr) description = "";

  // Blocks an earlier operation left are not this field's.
  freeFieldBlocks(this);
  STATUS st = allocateFieldBlocks(this, 3);
  if (st == NOERROR) {
    static const int kCreate = 1;
    static const DWORD kTypeSwitch[2] = {0, 1};
    st = SetupFieldData(&kCreate, item, name, type, kind, defaultFormula, defaultLength, translationFormula,
                        translationLength, validationFormula, validationLength, font, keywords, keywordLength,
                        description, properties, kTypeSwitch, this);
  }
  if (st != NOERROR) {
    freeFieldBlocks(this);
    return status = st;
  }
  status = NOERROR;
  AlterRichText(QX_OP_FIELD, 0, 0, 0, 0, mutableText(name), mutableText(font), nullptr, nullptr);
  freeFieldBlocks(this);
  return status;
}
