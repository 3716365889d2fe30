/*
 * Content from elsewhere at a target's edges (boundary_edits.h): imported
 * files and HTML, another chunk's, item's or design element's records, a
 * probed table row, and the kept rows of a row sort.
 *
 * Text files, images, CD files and HTML are imported here. These actions
 * do their own part (choice of importer, position, walk position, append
 * range, table depths) and hand the records to the importers and
 * generators.
 */
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/construct/graphics.h"
#include "engine/construct/seams.h"
#include "engine/records/boundary_edits.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/caches.h"
#include "html/import/import_entry.h"
#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/ombryzip.h"
#include "engine/session/platform_access.h"
#include "engine/session/property_strings.h"
#include "engine/session/scratch_names.h"
#include "engine/construct/generators.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* HTML source kinds of code 2448 (number 1). */
constexpr LONG kHTMLFile = 1;
constexpr LONG kHTMLText = 3;
constexpr LONG kHTMLBody = 4;

bool insertsHere(const chunkprocess_info* p, bool atStart) {
  const DWORD mode = p->chunk != nullptr ? p->chunk->position_mode : 1;
  return atStart ? mode == 0 : mode == 1;
}

bool endsWithNoCase(const char* text, const char* tail) {
  const size_t n = strlen(text), k = strlen(tail);
  return n >= k && strcasecmp(text + n - k, tail) == 0;
}

/* The part of text from its last '.' is ext, ignoring case. */
bool extensionIs(const char* text, const char* ext) {
  const char* dot = text != nullptr ? strrchr(text, '.') : nullptr;
  return dot != nullptr && strcasecmp(dot, ext) == 0;
}

/* A type text "Ombry....ext". */
bool ombryType(const char* type, const char* ext) {
  return type != nullptr && strncasecmp(type, "Ombry", 5) == 0 && extensionIs(type, ext);
}

/* The operation's installed property string, or NULL. */
const char* installedProperties(const chunkprocess_info* p) {
  return p->session != nullptr && p->session->internal != nullptr ? p->session->internal->link_properties : nullptr;
}

void failedStep(chunkprocess_info* p) {
  if (p->chunk != nullptr && p->chunk->error == 0) p->chunk->error = ENGERR_OPERATION;
}

/* An import filter's output appended through a CD file. The filters are
 * not offered by this build, so ImportFile fails and nothing is appended. */
STATUS filterImport(chunkprocess_info* p, const char* module, const char* entry) {
  const char* props = installedProperties(p);
  char alt[4096] = {};
  const bool hasAlt = p->number4 != 0 && props != nullptr && ExtractProperty_s(props, "AltText=", alt, sizeof alt - 1);
  STATUS st = NOERROR;
  bool begun = false;
  if (hasAlt && alt[0] != '\0') {
    st = GenerateCDBegin(SIG_CDGRAPHIC, 1, &p->output);
    begun = st == NOERROR;
  }
  if (st == NOERROR) {
    // The filter's output goes to a file of a private directory.
    char directory[sizeof temp_directory + 32];
    if (!ScratchPattern(directory, sizeof directory, temp_directory, "qxdir") || mkdtemp(directory) == nullptr) {
      st = ERR_CREATE;
    } else {
      const std::string cdFile = std::string(directory) + "/import.cd";
      OmbryRTItem* item = p->output.item;
      st = ImportFile(p, p->text1, module, entry, cdFile.c_str(), item != nullptr ? item->ImportNativeImages : 0,
                      item != nullptr ? item->ImportExportFile : nullptr);
      if (st == NOERROR) st = AppendImportFile(cdFile.c_str(), p);
      unlink(cdFile.c_str());
      rmdir(directory);
    }
  }
  if (st != NOERROR) {
    failedStep(p);
    // A begun construct is closed, so the records stay well formed.
    if (begun) GenerateCDEnd(SIG_CDGRAPHIC, 1, &p->output);
    return st;
  }
  if (hasAlt) {
    const size_t n = strnlen(alt, sizeof alt - 13);
    if (n > 0) {
      BYTE* record = reinterpret_cast<BYTE*>(p->session->message1);
      memset(record, 0, 12);
      qxbytes::putU16(record, CD_SIGNATURE, SIG_CDALTTEXT);
      qxbytes::putU16(record, CD_WORD_LENGTH, (WORD)(12 + n));
      qxbytes::putU16(record, 4, (WORD)n);
      memcpy(record + 12, alt, n);
      st = CopyCDUpdated(p->session->message1, SIG_CDALTTEXT, (DWORD)(12 + n), &p->output);
    }
    if (begun && st == NOERROR) st = GenerateCDEnd(SIG_CDGRAPHIC, 1, &p->output);
  }
  return st;
}

/* The importers of a file at a target, in their order of choice: image,
 * text file, HTML file, import filter, raw CD file; 1028 when none takes
 * it. */
STATUS importFile(chunkprocess_info* p) {
  const char* path = p->text1 != nullptr ? p->text1 : "";
  const char* type = p->text2;
  const bool typed = type != nullptr && *type != '\0';
  OmbryRTItem* item = p->output.item;
  const size_t n = strlen(path);
  if (item != nullptr && item->ImportNativeImages && n >= 5 &&
      (endsWithNoCase(path, ".gif") || endsWithNoCase(path, ".jpg") || endsWithNoCase(path, ".png") ||
       endsWithNoCase(path, ".jpeg"))) {
    const char* props = installedProperties(p);
    char alt[4096] = {};
    if (p->number4 != 0 && props != nullptr) ExtractProperty_s(props, "AltText=", alt, sizeof alt - 1);
    const WORD type = endsWithNoCase(path, ".gif") ? IMAGE_TYPE_GIF
                      : endsWithNoCase(path, ".png") ? IMAGE_TYPE_PNG
                                                     : IMAGE_TYPE_JPEG;
    const STATUS st =
        GenerateCDRecordsFromGraphicFile(path, type, p, 0, 0, alt, nullptr, nullptr, nullptr, nullptr, nullptr);
    item->Modified = 1;
    return st;
  }

  STATUS st = NOERROR;
  char module[256] = {}, entry[256] = {};
  if (typed && ombryType(type, ".txt")) {
    char value[4096] = {};
    long lineLength = 132;
    if (ExtractProperty_s(type, "LineLength=", value, sizeof value - 1)) lineLength = strtol(value, nullptr, 10);
    if (lineLength < 1 || lineLength > 32000) lineLength = 132;
    st = GenerateCDRecordsFromTextFile(path, (int)lineLength, p);
    if (st != NOERROR) failedStep(p);
  } else if (typed && ombryType(type, ".htm")) {
    st = GenerateCDRecordsFromHTMLFile(path, p->text2, p);
    if (st != NOERROR) failedStep(p);
  } else if ((typed && DetermineImportExportDLL(p->session, type, module, entry, 1, 1, sizeof module, sizeof entry)) ||
             DetermineImportExportDLL(p->session, path, module, entry, 1, 0, sizeof module, sizeof entry)) {
    st = filterImport(p, module, entry);
  } else if (typed ? extensionIs(type, ".CD") : extensionIs(path, ".CD")) {
    st = AppendImportFile(path, p);
  } else {
    return ERR_NOT_FOUND;
  }
  p->output.item->Modified = 1;
  return st;
}


/* The HTML of the entry of the session's archive that the path names. */
STATUS importZipEntry(chunkprocess_info* p) {
  zipstorage* zip = p->session->internal->zip;
  zip_item_storage* entry = OmbryFindMatchingZipItem(zip, p->text1 != nullptr ? p->text1 : "", nullptr);
  const int extracted = entry != nullptr ? OmbryUnzipFile(zip, entry, nullptr, 1) : 2;
  if (extracted == 2) return ERR_NOT_FOUND;
  if (extracted != 0) return ERR_GENERAL;  // no data to import
  const STATUS st = GenerateCDRecordsFromHTMLInline(entry->GetData(), entry->length, p->text2, p, nullptr, 0);
  entry->DeleteData();
  return st;
}

/* AppendChunk with the walk's record number and node kept: the append
 * reads the source's records with the operation's own walk fields. */
STATUS appendKeepingPosition(chunkprocess_info* p, WORD pabBase) {
  const DWORD number = p->record_number;
  record_storage* node = p->current_record;
  const STATUS st = AppendChunk(p, pabBase);
  p->record_number = number;
  p->current_record = node;
  p->output.item->Modified = 1;
  return st;
}

}  // namespace

STATUS FileImportAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  return importFile(p);
}

STATUS HTMLImportAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  STATUS st = NOERROR;
  switch (p->number1) {
    case kHTMLFile:
      st = p->session->internal->zip != nullptr ? importZipEntry(p) : GenerateCDRecordsFromHTMLFile(p->text1, p->text2, p);
      break;
    case kHTMLText: {
      // The parse a MIME conversion prepared, when there is one.
      cachedstuff_info* cache = p->session->GetNextCache(HTMLIMPORT_CONTEXT_CACHE, nullptr);
      if (cache != nullptr && cache->data != nullptr)
        st = GenerateCDRecordsFromHTMLInline(p->text1, 0, p->text2, p, reinterpret_cast<htmlimport_info*>(cache->data),
                                             HTMLIMPORT_PHASE_PROCESS);
      else
        st = GenerateCDRecordsFromHTMLInline(p->text1, 0, p->text2, p, nullptr, HTMLIMPORT_PHASE_ALL);
      if (st == ERR_RENDER_REFUSED && p->chunk != nullptr) p->chunk->error = ERR_RENDER_REFUSED;
      break;
    }
    case kHTMLBody: {
      _internal_RTITEM* internal = p->output.item->internal;
      st = GenerateCDRecordsFromHTMLBodyContext(internal->html_context1, internal->html_context2, p->text2, p);
      break;
    }
    default:
      break;  // nothing to import
  }
  OmbryRTChunk* chunk = p->chunk;
  if (st == NOERROR || (chunk != nullptr && chunk->error != 0)) {
    p->output.item->Modified = 1;
  } else if (chunk != nullptr) {
    chunk->error = ENGERR_OPERATION;
  }
  return st;
}

STATUS SourceAppendAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  // A walk that writes on in the chain it reads has taken every node of
  // it by now, or the append would not go at its end (resumed_walk.h).
  if (const bodycontext_info* resumed = p->output.resumed) {
    const record_storage* last = resumed->last_written;
    if ((last != nullptr ? last->next : resumed->first_record) != nullptr) return QX_WRITER_RESUME_DIVERGED;
  }
  // An appended item may open with the paragraph definition in force here.
  if (p->action == QX_OP_APPEND_RTITEM && p->number2 != 0)
    memcpy(p->retrieved_pabdef, p->output.scratch_pabdef, QX_PABDEF_HOST_SIZE);
  return appendKeepingPosition(p, (WORD)p->number1);
}

STATUS RowAppendAtTarget(char* record, WORD signature, DWORD length, chunkprocess_info* p, bool atStart) {
  (void)record;
  (void)length;
  _internal_SESS* s = p->session->internal;
  const LONG depth = p->input_table_depth;
  if (atStart) {
    const bool table = p->chunk != nullptr && p->chunk->target_type == 1;
    p->target_table_depth = table ? (depth > 0 ? depth - 1 : 0) : depth;
    if (!insertsHere(p, true) || p->target_table_depth != depth) return NOERROR;
  } else {
    if (!insertsHere(p, false) || p->done != 0) return NOERROR;
    const bool tableEnd = signature == SIG_CDTABLEEND || signature == SIG_CDNESTEDTABLEEND;
    if (p->target_table_depth != (tableEnd ? depth + 1 : depth)) return NOERROR;
  }
  p->append_first_record = s->target_first_record;
  p->append_last_record = s->target_last_record;
  return appendKeepingPosition(p, 0);
}

STATUS SortedRowAtStart(chunkprocess_info* p) {
  if (p->sort_rows == nullptr || p->replay_index >= p->sort_row_count) return NOERROR;
  p->append_first_record = p->sort_rows[p->replay_index].first_record;
  p->append_last_record = p->sort_rows[p->replay_index].last_record;
  ++p->replay_index;
  return appendKeepingPosition(p, 0);
}
