/*
 * The record step of every operation (ProcessChunkRecord): each record that
 * lies inside a target passes here. Records up to the skip-through number
 * are dropped at entry; the operation's action then works on the record;
 * the common exit writes the record into the rebuilt body of a modifying
 * operation (unchanged, changed in place, replaced, or not at all) and
 * frees a replacement block the action made.
 *
 * The actions whose record work is a single step stand here: the archive
 * entry name of an attachment (76; the file itself goes in through
 * zip_actions.cpp when an archive is handed over), the dropping of a target's records
 * (2396, 2397) and the collection of the records the renderer turns into
 * HTML (2419); so do the probe that finds where a target lies (1) and the
 * reads and the replacement of its text and scripts (9, 10, 13, 61-64).
 * The codes that work on text runs hand them to the text stream processor
 * (text_stream.cpp).
 * The other actions come with their modules: a code without an action goes
 * straight to the common exit, so a modifying walk copies the target's
 * records unchanged and a reading walk does nothing with them.
 */
#include <cctype>
#include <cstring>
#include <string_view>

#include "engine/construct/fonts.h"
#include "engine/construct/generators.h"
#include "engine/records/graphic_properties.h"
#include "engine/records/image_record_actions.h"
#include "engine/records/link_actions.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_edits.h"
#include "engine/records/property_actions.h"
#include "engine/records/record_engine.h"
#include "engine/records/table_field_actions.h"
#include "engine/records/text_stream.h"
#include "engine/records/walk_internal.h"
#include "engine/records/zip_actions.h"
#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/qxtext.h"
#include "engine/session/bytes.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* Error number of an entry name that does not fit. */
constexpr WORD kErrorArgument = 20017;
/* The status that ends the walk as a success. */
constexpr STATUS kStopWalk = ERR_ITEM_NOT_FOUND;
/* Most bytes a read leaves in the session's scratch text. */
constexpr DWORD kScratchTextMost = QX_SCRATCH_TEXT_SIZE - 2;

bool isTextRun(WORD s) { return s == SIG_CDTEXT || s == SIG_CDTEXT_FFE4; }

/* Code 1: the first record of the first target, and the last record of the
 * last target walked. A probe for existence or the first record stops at
 * the first record. */
STATUS probe(chunkprocess_info* process) {
  _internal_SESS* s = process->session->internal;
  if (s->target_first_record == 0) {
    s->target_first_record = process->current_record_number;
    if (process->number1 == QX_PROBE_EXISTS || process->number1 == QX_PROBE_FIRST_RECORD) return kStopWalk;
  }
  s->target_last_record = process->current_record_number;
  return NOERROR;
}

/* Code 9: the first text of the target (number 2 of 0), or all its texts
 * joined by the separator of text 1, within kScratchTextMost bytes. */
void readText(const char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  if (process->done || !isTextRun(signature) || length <= CDTEXT_SIZE) return;
  LSXLsiSession* session = process->session;
  const char* text = record + CDTEXT_TEXT;
  DWORD n = length - CDTEXT_SIZE;
  if (process->number2 == 0) {
    if (n > kScratchTextMost) n = (DWORD)qxtext::CutBytes(std::string_view(text, n), kScratchTextMost);
    memcpy(session->scratch_text, text, n);
    session->scratch_text[n] = '\0';
    session->scratch_text_length = (WORD)n;
    process->done = 1;
    return;
  }
  const char* separator = process->text1;
  const DWORD s = separator != nullptr ? (DWORD)strnlen(separator, kScratchTextMost) : 0;
  DWORD c = session->scratch_text_length;
  if (c > kScratchTextMost) c = kScratchTextMost;
  if (separator != nullptr && c + s > kScratchTextMost) {
    process->done = 1;
    return;
  }
  if (c + n + s > kScratchTextMost) {
    // The longest whole-character prefix that fits.
    n = (DWORD)qxtext::CutBytes(std::string_view(text, n), kScratchTextMost - c - s);
    process->done = 1;
  }
  if (n == 0) return;
  if (c > 0 && separator != nullptr) {
    memcpy(session->scratch_text + c, separator, s);
    c += s;
  }
  memcpy(session->scratch_text + c, text, n);
  c += n;
  session->scratch_text[c] = '\0';
  session->scratch_text_length = (WORD)c;
}

/* Code 10: the target's first text run is replaced by text 1 (number 2
 * bytes) in the item's text font, under the operation's font when the
 * permanent pen is on or a font is given; its other runs with text go. */
STATUS setText(WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy) {
  if (!isTextRun(signature)) return NOERROR;
  if (process->done) {
    // An empty run after the new text keeps its place.
    if (length > CDTEXT_SIZE) *toCopy = 0;
    return NOERROR;
  }
  OmbryRTItem* item = process->output.item;
  _internal_SESS* s = process->session->internal;
  cdoutput_info* out = &process->output;
  BYTE head[CDTEXT_SIZE];
  memcpy(head, RTItemTextTemplate(item), CDTEXT_SIZE);
  if (item->PermanentPen || process->text2 != nullptr) {
    WORD colorFlags = (WORD)s->override_color_flags;
    ApplyFontOverride(head + CDTEXT_FONTID, &s->override_color, &colorFlags, &process->font_spec[0],
                      &process->font_mask[0]);
    s->override_color_flags = (SWORD)colorFlags;
  } else {
    s->override_color = 0;
    s->override_color_flags = 0;
  }
  *toCopy = 0;
  process->done = 1;
  STATUS status = NOERROR;
  if (length == CDTEXT_SIZE) status = GenerateCDText("", 0, head, out);
  if (status != NOERROR) return status;
  if (out->pending_pab != 0) {
    // The paragraph the writer holds back opens before the new text.
    status = CopyCDUpdated(reinterpret_cast<const char*>(process->paragraph_template), SIG_CDPARAGRAPH,
                           CDPARAGRAPH_SIZE, out);
    if (status != NOERROR) return status;
    BYTE* reference = process->pabreference_template;
    const WORD kept = qxbytes::getU16(reference, CDPABREFERENCE_PABID);
    qxbytes::putU16(reference, CDPABREFERENCE_PABID, out->pending_pab);
    status = CopyCDUpdated(reinterpret_cast<const char*>(reference), SIG_CDPABREFERENCE, CDPABREFERENCE_SIZE, out);
    qxbytes::putU16(reference, CDPABREFERENCE_PABID, kept);
    out->pending_pab = 0;
    if (status != NOERROR) return status;
  }
  const char* text = process->text1 != nullptr ? process->text1 : "";
  const DWORD n = process->text1 != nullptr ? (DWORD)strnlen(text, (size_t)(DWORD)process->number2) : 0;
  const bool colored = s->override_color != 0;
  if (colored) status = GenerateCDBegin(SIG_CDTEXT, 0, out);
  if (status == NOERROR) status = GenerateCDText(text, n, head, out);
  item->Modified = 1;
  if (colored && status == NOERROR)
    status = GenerateCDColorValue((BYTE)SIG_CDCOLOR, s->override_color, (WORD)s->override_color_flags, out);
  if (colored && status == NOERROR) status = GenerateCDEnd(SIG_CDTEXT, 0, out);
  return status;
}

/* Codes 61 and 63: the data of the first script part of the owner into
 * the scratch text (no terminator), at most what the record holds. */
void readScript(const char* record, WORD signature, DWORD length, chunkprocess_info* process, WORD partSignature,
                WORD owner) {
  if (process->done || signature != partSignature || length < CDBLOBPART_SIZE) return;
  if (qxbytes::getU16(record, CDBLOBPART_OWNERSIG) != owner) return;
  DWORD n = qxbytes::getU16(record, CDBLOBPART_LENGTH);
  if (n > length - CDBLOBPART_SIZE) n = length - CDBLOBPART_SIZE;
  if (n > kScratchTextMost) n = kScratchTextMost;
  LSXLsiSession* session = process->session;
  memcpy(session->scratch_text, record + CDBLOBPART_SIZE, n);
  session->scratch_text_length = (WORD)n;
  process->done = 1;
}

}  // namespace

STATUS ProbeAndTextAction(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy) {
  switch (process->action) {
    case QX_OP_PROBE:
      return probe(process);
    case QX_OP_GET_TEXT:
      readText(record, signature, length, process);
      return NOERROR;
    case QX_OP_SET_TEXT:
      return setText(signature, length, process, toCopy);
    case QX_OP_FONT: {
      *toCopy = 0;
      const bool run = signature == SIG_CDTEXT || signature == SIG_CDTEXTEFFECT ||
                       (signature == SIG_CDBEGIN && length >= CDBEGIN_SIZE &&
                        qxbytes::getU16(record, CDBEGIN_SIGNATURE) == SIG_CDTEXT);
      if (process->done || !run) return NOERROR;
      const STATUS status = ProcessTextStream(record, signature, length, process);
      return status == ERR_GENERAL ? (STATUS)NOERROR : status;  // not a run: nothing to read
    }
    case QX_OP_CLIENT_SCRIPT:
      readScript(record, signature, length, process, SIG_CDCLIENT_BLOBPART, SIG_CDCLIENT_EVENT);
      return NOERROR;
    case QX_OP_EVENT_SCRIPT:
      readScript(record, signature, length, process, SIG_CDBLOBPART, SIG_CDEVENT);
      return NOERROR;
    default:  // 62 and 64 read nothing
      return NOERROR;
  }
}

STATUS AttachmentEntryName(const char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  if (signature != SIG_CDHOTSPOTBEGIN && signature != SIG_CDV4HOTSPOTBEGIN) return NOERROR;
  if (length < HOTSPOTBEGIN_SIZE) return NOERROR;
  const WORD type = qxbytes::getU16(record, HOTSPOTBEGIN_TYPE);
  DWORD dataLength = qxbytes::getU16(record, HOTSPOTBEGIN_DATALENGTH);
  if ((type != 4 && type != 10) || dataLength == 0) return NOERROR;
  // The names are read within the hotspot's data and the record.
  if (dataLength > length - HOTSPOTBEGIN_SIZE) dataLength = length - HOTSPOTBEGIN_SIZE;
  const char* data = record + HOTSPOTBEGIN_SIZE;
  const char* nul = static_cast<const char*>(memchr(data, '\0', dataLength));
  const size_t internalLength = nul != nullptr ? (size_t)(nul - data) : dataLength;
  const char* shown = nullptr;
  size_t shownLength = 0;
  if (dataLength > internalLength + 1) {
    shown = data + internalLength + 1;
    const char* end = static_cast<const char*>(memchr(shown, '\0', dataLength - internalLength - 1));
    shownLength = end != nullptr ? (size_t)(end - shown) : dataLength - internalLength - 1;
  }

  LSXLsiSession* session = process->session;
  char* entry = session->message2;
  const size_t room = sizeof session->message2;
  const char* base = process->text1 != nullptr ? process->text1 : "";
  const size_t baseLength = strlen(base);
  const bool separator = baseLength != 0 && base[baseLength - 1] != '\\';
  const char* extension = nullptr;
  size_t extensionLength = 0;
  if (shown != nullptr) {
    for (size_t i = shownLength; i-- > 0;)
      if (shown[i] == '.') {
        extension = shown + i;
        extensionLength = shownLength - i;
        break;
      }
  }
  const size_t needed = baseLength + (separator ? 1 : 0) + internalLength + extensionLength + 1;
  if (internalLength + 1 > sizeof session->message1 || needed > room) {
    process->chunk->error = kErrorArgument;
    return ERR_GENERAL;
  }
  memcpy(session->message1, data, internalLength);
  session->message1[internalLength] = '\0';
  size_t at = 0;
  if (baseLength != 0) {
    memcpy(entry, base, baseLength);
    at = baseLength;
    if (separator) entry[at++] = '\\';
  }
  memcpy(entry + at, data, internalLength);
  at += internalLength;
  entry[at] = '\0';
  if (extension != nullptr) {
    char wanted[QX_MESSAGE_BUFFER_SIZE];
    memcpy(wanted, extension, extensionLength);
    wanted[extensionLength] = '\0';
    const char* dot = strrchr(entry, '.');
    if (dot == nullptr || !qxtext::EqualNoCase(dot, wanted)) {
      memcpy(entry + at, wanted, extensionLength + 1);
      at += extensionLength;
    }
  }
  // By character: a trail byte may be "\" (as in the platform's bytes of a
  // Japanese letter) and is no separator.
  for (size_t i = 0; i < at; i += qxtext::CharBytes(entry + i, at - i))
    if (entry[i] == '\\') entry[i] = '/';
  memcpy(session->message1, entry, at + 1);
  return AttachmentToZip(data, internalLength, process);
}

STATUS ProcessChunkRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  if (process == nullptr) return ERR_BAD_ARGUMENT;
  const char* toWrite = record;
  DWORD toCopy = length;
  STATUS status = NOERROR;
  ombry_allocation* owned = nullptr;

  record_storage* node = process->current_record;
  const DWORD number = node != nullptr ? node->record_number : process->record_number;
  if (process->skip_through != 0 && number <= process->skip_through) {
    toCopy = 0;
  } else {
    process->skip_through = 0;
    switch (process->action) {
      case QX_OP_PROBE:
      case QX_OP_GET_TEXT:
      case QX_OP_SET_TEXT:
      case QX_OP_FONT:
      case QX_OP_CLIENT_SCRIPT:
      case QX_OP_CLIENT_SCRIPT_NONE:
      case QX_OP_EVENT_SCRIPT:
      case QX_OP_EVENT_SCRIPT_NONE:
        status = ProbeAndTextAction(record, signature, length, process, &toCopy);
        // The probe's answer, or a failure, ends the walk at once.
        if (status != NOERROR) return status;
        break;
      case QX_OP_ATTACHMENTS_TO_ZIP:
        status = AttachmentEntryName(record, signature, length, process);
        if (status != NOERROR) return status;
        break;
      case QX_OP_REMOVE:
        status = RemoveTargetRecord(record, signature, length, process, &toCopy);
        break;
      case QX_OP_CHANGE_FONT:
      case QX_OP_FONT_IN_USE:
      case QX_OP_HIGHLIGHT:
      case QX_OP_HIGHLIGHT_TEXT:
      case QX_OP_LANGUAGE_TAG:
        status = TextRunAction(record, signature, length, process, &toCopy);
        if (status != NOERROR) return status;
        break;
      case QX_OP_SORT_REPLAY:
      case QX_OP_DROP_TARGET:
        toCopy = 0;
        break;
      case QX_OP_GENERATE_XML:
        MarkRendererRecord(process, node);
        break;
      case QX_OP_LINK_IDS_WRITE:
      case QX_OP_TEXT_TO_DOCLINKS:
      case QX_OP_LINK_MATCHING:
      case QX_OP_WRAP_IN_LINK:
      case QX_OP_WRAP_IN_LINK_2:
      case QX_OP_WIKI_MATCHING:
        status = LinkRecordAction(record, signature, length, process, &toCopy);
        if (status != NOERROR) return status;
        break;
      case QX_OP_REMOVE_HOTSPOTS:
      case QX_OP_REMOVE_LINKS:
      case QX_OP_REMOVE_SECTIONS:
      case QX_OP_CHANGE_PARAGRAPH:
      case QX_OP_REPLACE_TEXT_QUICK:
      case QX_OP_FIND_REPLACE:
      case QX_OP_FIND:
      case QX_OP_FIELD_REWRITE:
      case QX_OP_REMOVE_FIELDS: {
        record_step_info step{toWrite, toCopy, nullptr};
        status = EditRecord(record, signature, length, process, &step);
        toWrite = step.to_write;
        toCopy = step.to_copy;
        owned = step.owned;
        if (status != NOERROR) {
          if (owned != nullptr) OmbryDeallocate(process->session, owned);
          return status;
        }
        break;
      }
      case QX_OP_PARAGRAPH_STYLE:
      case QX_OP_HIDE_FORMULA:
      case QX_OP_HIDE_FORMULA_WRITE:
      case QX_OP_PABID:
      case QX_OP_STYLE_NAME:
      case QX_OP_TABLE_FIT:
      case QX_OP_TABLE_FIT_WRITE:
      case QX_OP_CELL_EXTENTS:
      case QX_OP_MARGINS:
      case QX_OP_CELL_COLOR:
      case QX_OP_ROW_LABEL:
      case QX_OP_ROW_LABEL_WRITE:
      case QX_OP_PASSTHRU_WRITE:
      case QX_OP_EXPAND_PABDEFS:
      case QX_OP_CHANGE_TABLE:
      case QX_OP_MERGE_CELLS:
      case QX_OP_UNMERGE_CELLS:
      case QX_OP_CELL_BORDERS:
      case QX_OP_CELL_COLOR_WRITE:
      case QX_OP_SORT_COLLECT:
      case QX_OP_SORT_ROWS:
      case QX_OP_RENDERED_NOTE:
      case QX_OP_APPEND_ROW:
      case QX_OP_HTML_EDITOR:
      case QX_OP_NOT_SAVE_AS_MIME: {
        record_step_info work{toWrite, toCopy, nullptr};
        status = TableAndFieldAction(record, signature, length, process, &work);
        toWrite = work.to_write;
        toCopy = work.to_copy;
        owned = work.owned;
        if (status != NOERROR) {
          if (owned != nullptr) OmbryDeallocate(process->session, owned);
          return status;
        }
        break;
      }
      case QX_OP_STATISTIC:
      case QX_OP_GRAPHIC_MD5:
      case QX_OP_ATTACHMENT_MD5:
      case QX_OP_TEXT_MD5:
      case QX_OP_RICHTEXT_MD5:
      case QX_OP_TEXT_LENGTH:
      case QX_OP_RICHTEXT_LENGTH:
      case QX_OP_COMPRESSION:
      case QX_OP_GRAPHIC_LENGTH:
      case QX_OP_RESOURCE_NAME:
      case QX_OP_CONTAINS_SOMETHING:
      case QX_OP_CONTAINS_TEXT:
        status = ContentFactRecord(record, signature, length, process);
        if (status != NOERROR) return status;
        break;
      case QX_OP_TARGET_PROPERTIES:
      case QX_OP_TABLE_PROPERTIES:
      case QX_OP_CELL_BORDER:
      case QX_OP_HTML_VALUE:
      case QX_OP_COMPLEX_TEXT:
      case QX_OP_ONLY_ATTACHMENTS:
        status = TargetPropertyRead(record, signature, length, process);
        if (status != NOERROR) return status;
        break;
      case QX_OP_TARGET_PROPERTIES_WRITE:
      case QX_OP_HTML_VALUE_WRITE:
      case QX_OP_POPUP_TEXT:
      case QX_OP_POPUP_TEXT_WRITE:
      case QX_OP_SECTION_TITLE:
      case QX_OP_SECTION_TITLE_WRITE:
      case QX_OP_ANCHOR_TEXT:
      case QX_OP_ANCHOR_TEXT_WRITE:
      case QX_OP_HOTSPOT_BORDER:
      case QX_OP_HOTSPOT_BORDER_WRITE:
      case QX_OP_ACTION_FORMULA:
      case QX_OP_ACTION_FORMULA_WRITE:
      case QX_OP_BUTTON_TEXT:
      case QX_OP_BUTTON_TEXT_WRITE:
      case QX_OP_TARGET_FRAME:
      case QX_OP_TARGET_FRAME_WRITE:
      case QX_OP_FILE_NAME:
      case QX_OP_LINK_IDS:
      case QX_OP_URL_WRITE:
      case QX_OP_FILE_DATES:
      case QX_OP_FILE_SIZE:
      case QX_OP_STORED_SIZE: {
        record_step_info step{toWrite, toCopy, nullptr};
        status = PropertyRecordAction(record, signature, length, process, &step);
        if (status != NOERROR) return status;
        toWrite = step.to_write;
        toCopy = step.to_copy;
        owned = step.owned;
        break;
      }
      case QX_OP_GRAPHIC_HEIGHT:
      case QX_OP_GRAPHIC_HEIGHT_WRITE:
      case QX_OP_GRAPHIC_WIDTH:
      case QX_OP_GRAPHIC_WIDTH_WRITE:
      case QX_OP_IMAGE_IN_PIXELS:
      case QX_OP_IMAGE_IN_PIXELS_WRITE:
      case QX_OP_GRAPHIC_FORMAT:
      case QX_OP_GRAPHIC_OFFSET:
      case QX_OP_GRAPHIC_RATIO:
      case QX_OP_GRAPHIC_UNIT:
      case QX_OP_GRAPHIC_NAME:
      case QX_OP_GRAPHIC_STORAGE:
      case QX_OP_GRAPHIC_STORAGE_WRITE:
      case QX_OP_IMAGE_TO_ZIP: {
        record_step_info step{toWrite, toCopy, nullptr};
        status = GraphicPropertyAction(record, signature, length, process, &step);
        if (status != NOERROR) return status;
        toWrite = step.to_write;
        toCopy = step.to_copy;
        break;
      }
      case QX_OP_SET_IMAGE_HOTSPOT:
      case QX_OP_CONVERT_BITMAPS:
      case QX_OP_FIXUP_GRAPHICS:
      case QX_OP_VERIFY_GRAPHICS:
      case QX_OP_FIXUP:
      case QX_OP_EXPORT_GRAPHIC:
      case QX_OP_ENCODED_VALUE:
      case QX_OP_RESET_GRAPHIC_DIMENSIONS: {
        record_step_info step{toWrite, toCopy, nullptr};
        if (process->action == QX_OP_SET_IMAGE_HOTSPOT || process->action == QX_OP_CONVERT_BITMAPS)
          status = ImageMapRecord(record, signature, length, process, &step);
        else if (process->action == QX_OP_FIXUP_GRAPHICS || process->action == QX_OP_VERIFY_GRAPHICS ||
                 process->action == QX_OP_FIXUP)
          status = RepairRecord(record, signature, length, process, &step);
        else
          status = GraphicExportRecord(record, signature, length, process, &step);
        if (status != NOERROR) return status;
        toWrite = step.to_write;
        toCopy = step.to_copy;
        break;
      }
      default:
        break;
    }
  }

  // Common exit.
  process->start_flag = 0;
  if (process->modifies) {
    if (toCopy != 0) {
      LSXLsiSession* session = process->session;
      const bool keepMark = (process->action == QX_OP_LINK_MATCHING || process->action == QX_OP_WIKI_MATCHING) &&
                            node != nullptr && toWrite == reinterpret_cast<const char*>(node->data) &&
                            (node->flags & RECORD_FLAG_MARKED);
      if (keepMark) SetRecordMarking(session, 1);
      // The record as it stands in the chain: the writer may share it.
      status = node != nullptr && toWrite == node->data && toCopy == node->length
                   ? CopyCDRecordNode(node, &process->output)
                   : CopyCDUpdated(toWrite, signature, toCopy, &process->output);
      if (keepMark) SetRecordMarking(session, 0);
    } else if (process->action != QX_OP_HIGHLIGHT && process->action != QX_OP_HIGHLIGHT_TEXT) {
      process->output.item->Modified = 1;
    }
  }
  if (owned != nullptr) OmbryDeallocate(process->session, owned);
  return status;
}
