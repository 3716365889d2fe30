/*
 * The chunk export entry points: GenerateHTMLToMime (one body part of a
 * MIME message), GenerateHTMLToEPub (one XHTML page into a zip entry),
 * GenerateHTML with its overloads (text returned, written to a file or
 * streamed to a callback), and GenerateXML, the common driver they all run.
 *
 * Each entry point makes a conversion record (or takes the session-cached
 * one of CacheContext=), presets it for its purpose, runs GenerateXML, then
 * delivers what is left and frees or resets the record. Failed writes of a
 * run (the sink's, a failed attach) stay in the chunk's status word.
 */
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/records/operation_codes.h"
#include "engine/render/xmlproperties.h"
#include "engine/rtitem/scanners.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "html/import/css_rules.h"
#include "html/import/css_style.h"
#include "platform/addin.h"
#include "platform/nsfdb.h"
#include "platform/nsfnote.h"
#include "platform/nsfobject.h"
#include "platform/status.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

// Turns a rich text chunk into HTML, XHTML or XML and hands it over in a caller's buffer, a FILE,
// a note attachment, a zip entry or a returned string. An entry point must put a record in
// internal->renderer_context before it calls GenerateXML, which refuses to run without one.
// GenerateXML settles the options and the buffer, lets AlterRichText produce the text and leaves
// its length in session->scratch_text_length. The entry points read that length, the buffer and
// the carried values out of the record before they reset or free it. The chunk's status keeps the
// first error met, and later steps do not overwrite it.
const char kTag[] = "xmlentry";

// The test is by pointer, so it also tells who owns a record: the session's own outlives the call
// and is only reset, while another belongs to the call that made it. A null session, internal or
// record gives false.
bool isCached(LSXLsiSession* session, xmlproperties_info* record) {
  return session != nullptr && session->internal != nullptr && record != nullptr &&
         record == session->internal->xml_properties;
}

// Drops what an earlier run left in the session, so that a run that ends early reports length 0
// and no message instead of the last run's. The session is not tested here; the entry points do
// that first.
void clearResults(LSXLsiSession* session) {
  session->scratch_text_length = 0;
  session->scratch_text[0] = '\0';
  session->message1[0] = '\0';
  session->status = NOERROR;
}

/* The presets of a new record of the MIME and HTML entry points. */
void presetRecord(xmlproperties_info* r, bool mimeDependent, LONG mimePartMode) {
  r->force_font_size = 1;
  r->force_font_face = 1;
  r->flags_a |= XMLA_CSS_BORDERS | XMLA_WAI | XMLA_URL_HOTSPOTS | XMLA_PRESERVE_SPACES | XMLA_FORCE_PARAGRAPHS;
  r->flags_a &= ~(DWORD)XMLA_STANDARD_FONT_TAGS;
  r->flags_b |= XMLB_URL_ENCODE_NAMES | XMLB_RESPECT_HIDDEN | XMLB_STYLES_INLINE | XMLB_DOCLINKS_RELATIVE;
  r->flags_c |= 0x8;
  r->flags_d |= 0x200;
  r->flags_e |= 0x20 | 0x40;
  // GenerateHTML passes false and 0 and so never gets these two flags; a MIME run gets them for a
  // nonzero part mode only.
  if (mimeDependent && mimePartMode != 0) {
    r->flags_a |= XMLA_FRAGMENT;
    r->flags_e |= XMLE_XPAGE;
  }
}

/* Makes or takes the record of a MIME or HTML run. */
xmlproperties_info* recordForRun(OmbryRTChunk* chunk, const char* properties, bool* made) {
  LSXLsiSession* session = chunk->session;
  _internal_SESS* s = session->internal;
  *made = false;
  // A record kept by an earlier run is taken whatever CacheContext= says this time. made stays
  // false, which tells the caller to reset the record instead of giving it the presets.
  if (s->xml_properties != nullptr) return s->xml_properties;
  char value[16];
  const bool cache = ExtractPropertyBOOL(properties, "CacheContext=", value, 0) != 0;
  auto* record = static_cast<xmlproperties_info*>(
      OmbryAllocatePtr(session, __LINE__, kTag, sizeof(xmlproperties_info), TRUE));
  if (record == nullptr) return nullptr;
  *made = true;
  // From here on isCached holds for the record, so freeRecord will reset it and leave it
  // allocated. Without the option the record lives for this one call.
  if (cache) s->xml_properties = record;
  return record;
}

// The entry points call this before the record is reset or cleaned up, while the handle is still
// in it. Setting the handle to NULLHANDLE after the close keeps a later pass over the record from
// closing it again.
void closeImageDatabase(OmbryRTChunk* chunk, xmlproperties_info* r) {
  if (chunk->status == NOERROR && r->image_db != NULLHANDLE && !(r->flags_a & XMLA_OWN_IMAGE_DB)) {
    NSFDbClose(r->image_db);
    r->image_db = NULLHANDLE;
  }
}

/* Frees a record made for one call with what it owns. */
void freeRecord(LSXLsiSession* session, OmbryRTChunk* chunk, xmlproperties_info* r) {
  // A cached record must stay allocated: session->internal still points to it, and the next run
  // takes it from there.
  if (isCached(session, r)) {
    session->ResetXMLProperties(r);
  } else {
    session->CleanupXMLProperties(r);
    OmbryDeallocatePtr(session, r);
  }
  // After a free this pointer would dangle, and after a reset the record is not set up for a run.
  // With null, a GenerateXML call that comes without an entry point ends in ENGERR_RENDER_CONTEXT.
  chunk->internal->renderer_context = nullptr;
}

/* Writes the Postscript= text behind what the run left and sends it
 * through the same translation, encoding and sink. */
void writePostscript(OmbryRTChunk* chunk, xmlproperties_info* r) {
  LSXLsiSession* session = chunk->session;
  if (!ExtractProperty(r->option_copy, "Postscript=", session->message2)) return;
  const WORD kept = MeasureXMLText(r);
  char* const start = r->buffer;
  const DWORD capacity = r->capacity;
  size_t n = strlen(session->message2);
  // One byte is kept for the NUL: with a capacity of 65,535 and 65,000 bytes kept, 534 bytes of
  // postscript fit. The compare comes first because the subtraction is unsigned and would wrap for
  // a full buffer.
  const size_t room = capacity > (DWORD)kept + 1 ? capacity - kept - 1 : 0;
  if (n > room) {
    AddInLogMessageText("%s: %lu bytes of Postscript= do not fit the output and are left out", NOERROR,
                        ProductLabel(session), (unsigned long)(n - room));
    n = room;
  }
  // The postscript is a flush of its own behind the kept text.
  r->buffer = start + kept;
  // Shrunk by as much as the buffer start moved, so the end of the window is still the end of the
  // block. The flush then works on the postscript alone and leaves the kept text as it is.
  r->capacity = capacity - kept;
  memcpy(r->buffer, session->message2, n);
  r->buffer[n] = '\0';
  r->used_length = 0;
  r->known_length = 0;
  r->postscript_pending = 0;
  STATUS st = FlushXMLOutput(r, 1);
  // Measured while r->buffer still points at the postscript; once start is back, the kept text
  // would be counted twice. With 300 bytes kept and 40 left by the flush, used_length becomes 340
  // and write_position start + 340.
  const WORD after = MeasureXMLText(r);
  r->buffer = start;
  r->capacity = capacity;
  r->used_length = r->known_length = (WORD)(kept + after);
  r->write_position = start + kept + after;
  if (st != NOERROR && chunk->status == NOERROR) chunk->status = st;
}

/* UseStyleSheet=: the rules of the item database's style-sheet file
 * resource of that name join the run's style rules, after the resource is
 * written to ExportStylesheet= when that is set. A resource that cannot be
 * found or read is passed over. */
void loadStyleSheet(LSXLsiSession* session, OmbryRTItem* item, const char* name, xmlproperties_info* r) {
  if (item == nullptr || item->database_path == nullptr) return;
  OmbryRTItem sheet(session);
  // The resource is looked up in the item's own database, and a null server is passed as an empty
  // name. Each failure returns before text is allocated, so there is nothing to free on that way
  // out.
  if (sheet.ConnectFileResource(item->server != nullptr ? item->server : "", item->database_path, name, nullptr) !=
          NOERROR ||
      sheet.IsConnected == 0 || sheet.note == NULLHANDLE)
    return;
  char* text = nullptr;
  DWORD length = 0;
  if (RetrieveAllText(sheet.note, "$FileData", &text, &length, 0, 1, 1, 1) == NOERROR && text != nullptr) {
    // The text counts up to its first NUL only, so the CSS parser is not handed padding behind it.
    // strnlen stays within the length read when there is no NUL at all.
    length = (DWORD)strnlen(text, length);
    if (length != 0) {
      if (r->export_stylesheet != nullptr && r->export_stylesheet[0] != '\0')
        ExportFileResource(sheet.note, r->export_stylesheet);
      ParseAndLoadCSS(nullptr, r, text, length);
    }
  }
  // The block belongs to this function, so whatever the style rules keep of it must have been
  // copied by now. delete[] of a null pointer does nothing, which lets a failed read end here too.
  delete[] text;
}

}  // namespace

// The pointer is cleared after the delete so that this can run again on the same record:
// GenerateXML calls it at the start of each run on a cached one.
void DeleteXMLStyleRules(xmlproperties_info* record) {
  if (record == nullptr) return;
  delete record->style_rules;
  record->style_rules = nullptr;
}

// Ends a part's spill file: closes it, attaches it to the item's note and deletes it from the
// folder. r->spill_file must be open. Returns the first failure, so an error in writing the file
// is not replaced by one from the attach.
STATUS AttachXMLSpillFile(OmbryRTChunk* chunk, xmlproperties_info* r, char* spillName) {
  LSXLsiSession* session = chunk->session;
  STATUS result = NOERROR;
  // The two calls are kept apart so that fclose runs even when the flush failed. Bytes still in
  // the stream's buffer reach the disk only here, so a full disk may show up no earlier than this.
  const bool flushed = fflush(r->spill_file) == 0;
  const bool ok = fclose(r->spill_file) == 0 && flushed;
  // Cleared at once, so that nothing that handles the record later closes the stream a second
  // time.
  r->spill_file = nullptr;
  ReleaseXMLSpillBuffer(r);
  if (!ok) result = ERR_IO;
  OmbryRTItem* item = chunk->item;
  // Without an item there is no note to attach to. That counts as ERR_NOT_FOUND and takes the same
  // way as a failed attach, so the file is still removed and the failure logged.
  STATUS st = item != nullptr ? NSFNoteAttachFile(item->note, "$FILE", 5, r->spill_path, r->spill_name, 2304)
                              : ERR_NOT_FOUND;
  // The spill file is the part's only until it is attached: attached or
  // not, nothing reads it afterwards, so it never stays in the folder.
  unlink(r->spill_path);
  if (st != NOERROR) {
    OSLoadString(0, st, session->message1, sizeof session->message1);
    OmbryPostMessage(session->message1);
    AddInLogMessageText("%s: Attaching the MIME part '%s' failed; the file is removed", st, ProductLabel(session),
                        r->spill_path);
    if (result == NOERROR) result = st;
  }
  if (session->CachedStuffExists("ActOnText"))
    session->CopyToCachedStuff((DWORD)strlen(r->spill_name), "ActOnText", r->spill_name, 1);
  // The caller's block must hold XML_PATH_SIZE bytes. It gets the attachment's name and not the
  // path, which no longer leads to a file.
  if (spillName != nullptr) snprintf(spillName, XML_PATH_SIZE, "%s", r->spill_name);
  return result;
}

// Runs one conversion on the record in internal->renderer_context. The return value is the
// record's encoder bits, neither a length nor an error: errors are in status, the length in
// session->scratch_text_length. When it has to allocate the buffer it leaves it in r->buffer, also
// when it returns early for lack of memory, and the entry point frees it.
DWORD OmbryRTChunk::GenerateXML(int unused, LONG mimePartMode, const char* subDefinition, const char* outputKind,
                                const char* properties, WORD propertiesLength, char* buffer, DWORD* bufferSize,
                                WORD callerWord, FILE* file, void*, const char* outputFile,
                                OmbryCollection* collection, ActOnTextProc actOnText,
                                QueryLinkDataProc queryLinkData, QueryExportNamesProc queryExportNames) {
  status = NOERROR;
  if (internal == nullptr || session == nullptr) return 0;
  internal->ActOnText = actOnText;
  internal->QueryLinkData = queryLinkData;
  internal->QueryExportNames = queryExportNames;
  xmlproperties_info* r = internal->renderer_context;
  if (r == nullptr) {
    error = ENGERR_RENDER_CONTEXT;
    status = ENGERR_RENDER_CONTEXT;
    return 0;
  }
  r->item = item;
  r->session = session;
  r->image_offset = image_offset_memo{};  // of records another run may have freed
  // A body the load could not read whole would come out cut, as if whole:
  // nothing is written from it.
  status = RTItemRecordsWhole(item);
  if (status != NOERROR) {
    error = ENGERR_OPERATION;
    session->scratch_text_length = 0;
    return r->encoder_bits;
  }

  DWORD remembered;
  char value[16];
  // The entry point that made a cached record has already had its properties read, so only what
  // differs from one document to the next is set here: the markup mode, the ICS encoding and the
  // style rules.
  if (isCached(session, r)) {
    r->markup_mode = XMLMarkupModeFromKind(outputKind);
    if (ExtractPropertyBOOL(properties, "ICS=", value, 0)) {
      // Saved before ICS replaces the bits, so the end of the run can put the record's own
      // encoding back. The other branch first clears ICS and then saves, and so never carries it
      // into a later run.
      remembered = r->encoder_bits;
      r->encoder_bits = XMLENC_ICS;
      r->special_output = 1;
    } else {
      r->encoder_bits &= ~(DWORD)XMLENC_ICS;
      remembered = r->encoder_bits;
    }
    // One document's style rules never apply to the next.
    DeleteXMLStyleRules(r);
  } else {
    session->PreprocessXMLProperties(r, unused, (int)mimePartMode, outputKind, properties, propertiesLength,
                                     file != nullptr ? 1 : 0, outputFile);
    // Read after the preprocessing, so the bits restored and returned at the end are those it
    // left.
    remembered = r->encoder_bits;
  }
  r->mime_part = mimePartMode;
  r->collection = collection;
  r->caller_word = callerWord;
  r->output_file = file;

  if (buffer != nullptr && bufferSize != nullptr) {
    // Lengths of the run are 16-bit: a larger buffer is used up to 65,535.
    r->capacity = *bufferSize > 65535 ? 65535 : *bufferSize;
    r->buffer = buffer;
    // A NUL at the start empties the buffer, as a flush does: every writer
    // ends what it writes with a NUL and every reader stops at the first, so
    // what the caller's buffer held before (the MIME writer's work block
    // keeps the last message's text) is never read. The engine cannot know
    // what a caller wrote there, and clearing it all read 64 KB of memory
    // cold after the router's disk wait.
    if (r->capacity > 0) buffer[0] = '\0';
  } else {
    r->buffer = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, kTag, XML_BUFFER_SIZE, TRUE));
    if (r->buffer == nullptr) {
      status = ERR_MEMORY;
      return remembered;
    }
    r->capacity = XML_BUFFER_SIZE;
  }

  if (properties == nullptr || propertiesLength == 0) {
    // Nothing to copy.
  } else if (propertiesLength < 256 && r->option_copy != nullptr) {
    // The size cuts the copy to propertiesLength characters, but "%s" still reads on to the NUL,
    // so properties must have one even though its length is given.
    snprintf(r->option_copy, (size_t)propertiesLength + 1, "%s", properties);
  } else {
    if (r->option_copy != nullptr) OmbryDeallocatePtr(session, r->option_copy);
    // A block has room for at least 256 characters and the NUL: 40 characters of properties get
    // 257 bytes, 1,000 get 1,001.
    const DWORD keep = propertiesLength < 256 ? 256 : propertiesLength;
    r->option_copy = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, kTag, keep + 1, TRUE));
    if (r->option_copy == nullptr) {
      status = ERR_MEMORY;
      return remembered;
    }
    snprintf(r->option_copy, (size_t)propertiesLength + 1, "%s", properties);
  }
  r->write_position = r->buffer;
  r->chunk = this;

  if (collection == nullptr) {
    // A prefix still in the record belongs to a run that had a collection and must not get into
    // the links of this one.
    if (r->collection_prefix != nullptr) OmbryDeallocatePtr(session, r->collection_prefix);
    r->collection_prefix = nullptr;
    if (r->link_extension[0] != '.') strcpy(r->link_extension, ".html");
  }

  if (ExtractProperty(r->option_copy, "UseStyleSheet=", session->message2) && session->message2[0] != '\0') {
    // The name is copied out first, because message2 is shared by the whole session and the
    // connect and read in loadStyleSheet may write to it while the name is still in use.
    char sheet[QX_MESSAGE_BUFFER_SIZE];
    strcpy(sheet, session->message2);
    loadStyleSheet(session, item, sheet, r);
  }

  if (ExtractProperty(r->option_copy, "Extension=", session->message2)) {
    if (session->message2[0] != '\0') {
      snprintf(r->link_extension, sizeof r->link_extension, "%.63s", session->message2);
    } else {
      // The word has no leading dot, so a later run on the same record without Extension= goes
      // back to ".html". A given value of "htm" goes the same way, while ".htm" would stay.
      strcpy(r->link_extension, "none");
    }
  } else if (r->link_extension[0] != '.') {
    strcpy(r->link_extension, ".html");
  }
  if (collection == nullptr) r->capsule = 0;

  // A caller's buffer may be too small for even the document's first tag
  // (the calendar writer passes what is left of its line): what does not
  // fit is left out rather than written past the buffer's end.
  if ((r->markup_mode == XML_MODE_HTML || r->markup_mode == XML_MODE_XHTML) && r->capacity > 6 &&
      !r->bare_fragment) {
    // The tag takes six bytes and its NUL a seventh, hence the test for a capacity above 6.
    strcpy(r->write_position, "<html>");
    r->write_position += 6;
  }
  if (r->flags_f & XMLF_WRAP_MAIL_FIELDS) {
    // In a buffer of 100 bytes that already holds "<html>", 6 are used and 93 are offered, one
    // being held back for the NUL. A failure goes into status and keeps AlterRichText below from
    // running.
    const DWORD used = (DWORD)(r->write_position - r->buffer);
    if (item != nullptr && r->capacity > used + 1)
      status = item->WrapMailFields(r->base_path, r->write_position, nullptr, 1, r->capacity - used - 1);
    r->write_position += strnlen(r->write_position, r->capacity - used);
  }
  // Only notes that there is a postscript. Its text lies in message2, which the rendering is free
  // to reuse, so writePostscript extracts it again from option_copy.
  r->postscript_pending =
      ExtractProperty(r->option_copy, "Postscript=", session->message2) && session->message2[0] != '\0';

  // The rendering itself: what comes before prepares the record, what comes after measures and
  // delivers. An earlier error skips this call, but the steps below still run, so the length is
  // set and the option copy is freed.
  if (status == NOERROR) AlterRichText(QX_OP_GENERATE_XML, 0, 0, 0, 0, nullptr, nullptr, subDefinition, nullptr);
  if (status == NOERROR && r->sink_error != NOERROR) status = r->sink_error;

  // With XMLA_NEWLINES_NL the length the run itself kept is taken; otherwise the text in the
  // buffer is measured.
  if (!(r->flags_a & XMLA_NEWLINES_NL)) r->used_length = MeasureXMLText(r);
  r->byte_count = r->used_length;
  r->write_position = r->buffer + r->used_length;

  if (r->postscript_pending) writePostscript(this, r);
  r->postscript_pending = 0;
  // Measured anew, since the postscript may have made the text longer.
  if (!(r->flags_a & XMLA_NEWLINES_NL)) r->used_length = MeasureXMLText(r);
  r->byte_count = r->used_length;

  WORD count = r->byte_count;
  if (count > r->used_length && count > 0 && r->buffer[count - 1] == '\0') --count;
  // The length the entry points go by: GenerateHTML copies this many bytes, and GenerateHTMLToMime
  // returns it in bufferSize.
  session->scratch_text_length = count;
  r->used_length = count;

  // Set by GenerateHTMLToEPub, which returns no text: what the buffer still holds goes into the
  // zip entry here.
  if (r->zip != nullptr) {
    STATUS st = WriteXMLZipEntry(r->zip, r->zip_entry, r->buffer, r->used_length, r->zip_new_entry, 1, 0);
    if (st != NOERROR && status == NOERROR) status = st;
  }
  // The copy serves one run. The null pointer makes the next run on a cached record allocate its
  // own instead of writing into a freed block.
  if (r->option_copy != nullptr) OmbryDeallocatePtr(session, r->option_copy);
  r->option_copy = nullptr;
  r->encoder_bits = remembered;
  return remembered;
}

// For callers without a QueryExportNames callback. The null it passes is stored like any other
// value, so a callback left from an earlier run is dropped.
DWORD OmbryRTChunk::GenerateXML(int unused, LONG mimePartMode, const char* subDefinition, const char* outputKind,
                                const char* properties, WORD propertiesLength, char* buffer, DWORD* bufferSize,
                                WORD callerWord, FILE* file, void* unusedPointer, const char* outputFile,
                                OmbryCollection* collection, ActOnTextProc actOnText,
                                QueryLinkDataProc queryLinkData) {
  return GenerateXML(unused, mimePartMode, subDefinition, outputKind, properties, propertiesLength, buffer,
                     bufferSize, callerWord, file, unusedPointer, outputFile, collection, actOnText, queryLinkData,
                     nullptr);
}

// Renders one part into the caller's buffer, to file, or into a spill file that ends as an
// attachment. bufferSize is the capacity on the way in and the text length on the way out.
// linkIconFlags and carriedValue also go both ways, so that a caller can hand them from one call
// to the next although the record is reset or freed in between.
void OmbryRTChunk::GenerateHTMLToMime(int passed, LONG mimePartMode, const char* outputKind, const char* properties,
                                      WORD propertiesLength, char* buffer, DWORD* bufferSize, WORD callerWord,
                                      char* spillName, FILE* file, const char* outputFile,
                                      OmbryCollection* collection, ActOnTextProc actOnText,
                                      QueryLinkDataProc queryLinkData, DWORD* linkIconFlags, LONG* carriedValue,
                                      void* imageList, ORIGINATORID* originator, WORD databaseNumber) {
  status = NOERROR;
  if (session == nullptr || internal == nullptr) return;
  clearResults(session);
  bool made = false;
  xmlproperties_info* r = recordForRun(this, properties, &made);
  if (r == nullptr) {
    status = ERR_MEMORY;
    return;
  }
  internal->renderer_context = r;
  if (made) {
    presetRecord(r, true, mimePartMode);
    // GenerateXML preprocesses only records that are not cached, so a new record that goes into
    // the cache must get its properties here. Later runs that find it there only reset it.
    if (isCached(session, r))
      session->PreprocessXMLProperties(r, passed, (int)mimePartMode, outputKind, properties, propertiesLength,
                                       file != nullptr ? 1 : 0, outputFile);
  } else {
    session->ResetXMLProperties(r);
  }
  // The values of this call are set after the presets or the reset, so that neither can undo them.
  r->session = session;
  r->database_number = databaseNumber;
  r->image_list = imageList;
  // Copies as many bytes as the record's field has, so the caller's array must be at least that
  // large. The same holds for the copy back after the run.
  if (linkIconFlags != nullptr) memcpy(r->link_icon_flags, linkIconFlags, sizeof r->link_icon_flags);
  if (carriedValue != nullptr) r->carried_value = *carriedValue;
  r->mime_entry = 1;
  if (originator != nullptr) {
    r->originator = *originator;
    r->originator_given = 1;
  }
  r->hotspot_state = 0;
  r->note_to_close = 0;
  // Remembered because the run may put another note in the item. If it also sets note_to_close,
  // that note is closed afterwards, and the item gets this handle back either way.
  const NOTEHANDLE evaluation = item != nullptr ? item->evaluation_note : NULLHANDLE;
  r->clear_break_count = 0;

  // Noted before the run, because afterwards r->buffer is set in both cases and no longer tells
  // whose block it is.
  const bool ownBuffer = buffer == nullptr;
  GenerateXML(passed, mimePartMode, "", outputKind, properties, propertiesLength, buffer, bufferSize, callerWord,
              file, nullptr, outputFile, collection, actOnText, queryLinkData);

  // Counted only under the logging flag: a message with a clear_break_count of 3 raises
  // render_count1, one with 6 raises both counters.
  if ((r->flags_d & XMLD_LOG_IMPROVEMENTS) && r->clear_break_count != 0) {
    ++session->render_count1;
    if (r->clear_break_count > 5) ++session->render_count2;
  }
  if (item != nullptr) {
    if (r->note_to_close && item->evaluation_note != NULLHANDLE) {
      NSFNoteClose(item->evaluation_note);
      item->evaluation_note = NULLHANDLE;
    }
    item->evaluation_note = evaluation;
  }
  // Must come before freeRecord, which resets or frees the record these values are read from.
  if (linkIconFlags != nullptr) memcpy(linkIconFlags, r->link_icon_flags, sizeof r->link_icon_flags);
  if (carriedValue != nullptr) *carriedValue = r->carried_value;

  if (file != nullptr) {
    if (r->buffer != nullptr) {
      // What the run left in the buffer still has to go to the file. The file stays open, as it is
      // the caller's.
      STATUS st = FlushXMLOutput(r, 1);
      if (st != NOERROR && status == NOERROR) status = st;
    }
    // Cleared so that an old error is not logged as the reason; when fflush fails without setting
    // errno, the text of EIO is used.
    errno = 0;
    if (fflush(file) != 0) {
      AddInLogMessageText("%s: Writing the rendered output to a file failed: %s", ERR_IO, ProductLabel(session),
                          strerror(errno != 0 ? errno : EIO));
      if (status == NOERROR) status = ERR_IO;
    }
  } else if (r->spill_file != nullptr) {
    STATUS st = AttachXMLSpillFile(this, r, spillName);
    if (st != NOERROR && status == NOERROR) status = st;
  } else if (spillName != nullptr) {
    // No part was attached, which an empty name tells the caller. Four bytes are cleared, so the
    // block must have at least that many.
    memset(spillName, 0, 4);
  }
  if (bufferSize != nullptr) *bufferSize = session->scratch_text_length;
  closeImageDatabase(this, r);
  char* allocated = ownBuffer ? r->buffer : nullptr;
  // Taken out of the record before freeRecord: a caller's buffer is not the record's to free, and
  // a block made by the run is freed once, below.
  r->buffer = nullptr;
  // freeRecord resets the record (a freed one through its clean-up): one
  // clear of the whole record per message, not two.
  freeRecord(session, this, r);
  if (allocated != nullptr) OmbryDeallocatePtr(session, allocated);
}

// Makes a record of its own each time and never takes the session's cached one. The result is an
// empty string on every path, as the page goes into the zip; a failure shows in status alone.
const char* OmbryRTChunk::GenerateHTMLToEPub(zipstorage* zip, const char* entryName, const char* properties,
                                             WORD propertiesLength, const char*, DWORD*, OmbryCollection* collection,
                                             QueryLinkDataProc queryLinkData, DWORD* linkIconFlags,
                                             LONG* carriedValue, void*, ORIGINATORID* originator,
                                             WORD databaseNumber) {
  static const char kEmpty[] = "";
  status = NOERROR;
  if (session == nullptr || internal == nullptr) return kEmpty;
  // A null argument keeps the callback already there. The run below is given internal's pointer
  // and not the argument, because GenerateXML stores what it is passed, null included.
  if (queryLinkData != nullptr) internal->QueryLinkData = queryLinkData;
  clearResults(session);
  auto* r = static_cast<xmlproperties_info*>(
      OmbryAllocatePtr(session, __LINE__, kTag, sizeof(xmlproperties_info), TRUE));
  if (r == nullptr) {
    status = ERR_MEMORY;
    return kEmpty;
  }
  internal->renderer_context = r;
  // A length of 0 leaves the measuring to this line, which stops at 65,535, the most a WORD can
  // hold.
  if (propertiesLength == 0 && properties != nullptr) propertiesLength = (WORD)strnlen(properties, 65535);
  r->zip = zip;
  r->zip_entry = const_cast<char*>(entryName);
  r->zip_new_entry = 1;
  r->flags_a |= XMLA_NEWLINES_CRLF | XMLA_CSS_BORDERS | XMLA_WAI | XMLA_FORCE_PARAGRAPHS;
  r->flags_b |= XMLB_URL_ENCODE_NAMES | XMLB_RESPECT_HIDDEN;
  r->flags_c |= XMLC_XML_ENTITIES;
  r->flags_e |= XMLE_PAGE_LINKS | 0x400 | 0x1000;
  r->database_number = databaseNumber;
  r->force_font_size = 1;
  if (linkIconFlags != nullptr) memcpy(r->link_icon_flags, linkIconFlags, sizeof r->link_icon_flags);
  if (carriedValue != nullptr) r->carried_value = *carriedValue;
  if (originator != nullptr) {
    r->originator = *originator;
    r->originator_given = 1;
  }
  r->hotspot_state = 0;

  GenerateXML(1, 0, "", "XHTML", properties, propertiesLength, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
              collection, nullptr, internal->QueryLinkData);

  if (linkIconFlags != nullptr) memcpy(linkIconFlags, r->link_icon_flags, sizeof r->link_icon_flags);
  if (carriedValue != nullptr) *carriedValue = r->carried_value;
  closeImageDatabase(this, r);
  // Kept aside because the record's own pointer may not outlive the clean-up. The record itself
  // goes last, after everything it refers to.
  char* allocated = r->buffer;
  session->CleanupXMLProperties(r);
  if (allocated != nullptr) OmbryDeallocatePtr(session, allocated);
  OmbryDeallocatePtr(session, r);
  internal->renderer_context = nullptr;
  internal->ActOnText = nullptr;
  return kEmpty;
}

// Returns a block from the session's allocator that the caller must free. Null does not by itself
// mean an error: a run that left no text in the buffer gives null as well, with status unchanged.
char* OmbryRTChunk::GenerateHTML(const char* subDefinition, const char* outputKind, const char* properties,
                                 WORD propertiesLength, OmbryCollection* collection, FILE* file,
                                 ActOnTextProc actOnText, QueryLinkDataProc queryLinkData,
                                 QueryExportNamesProc queryExportNames) {
  status = NOERROR;
  if (session == nullptr || internal == nullptr) return nullptr;
  // A null argument leaves the callback already stored in place. The run is then given the stored
  // pointers, so GenerateXML does not replace them with null.
  if (actOnText != nullptr) internal->ActOnText = actOnText;
  if (queryLinkData != nullptr) internal->QueryLinkData = queryLinkData;
  if (queryExportNames != nullptr) internal->QueryExportNames = queryExportNames;
  clearResults(session);
  bool made = false;
  xmlproperties_info* r = recordForRun(this, properties, &made);
  if (r == nullptr) {
    status = ERR_MEMORY;
    return nullptr;
  }
  internal->renderer_context = r;
  if (made) {
    presetRecord(r, false, 0);
    if (isCached(session, r))
      session->PreprocessXMLProperties(r, 0, 0, outputKind, properties, propertiesLength, file != nullptr ? 1 : 0,
                                       nullptr);
  } else {
    session->ResetXMLProperties(r);
  }
  r->session = session;
  if (propertiesLength == 0 && properties != nullptr) propertiesLength = (WORD)strnlen(properties, 65535);
  r->hotspot_state = 0;
  r->collection = collection;

  GenerateXML(0, 0, subDefinition, outputKind, properties, propertiesLength, nullptr, nullptr, 0, file, nullptr,
              nullptr, collection, internal->ActOnText, internal->QueryLinkData, internal->QueryExportNames);

  // The collection is the caller's, so a cached record must not keep pointing to it after the
  // call.
  r->collection = nullptr;
  char* result = nullptr;
  const WORD count = session->scratch_text_length;
  if (count != 0 && r->buffer != nullptr) {
    // One byte more than the text: the NUL never lands past the block.
    result = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, kTag, (DWORD)count + 1, FALSE));
    if (result != nullptr) {
      memcpy(result, r->buffer, count);
      result[count] = '\0';
    }
  }
  closeImageDatabase(this, r);
  char* allocated = r->buffer;
  session->ResetXMLProperties(r);
  if (allocated != nullptr) OmbryDeallocatePtr(session, allocated);
  // The block is already freed, so the record must not show it to the clean-up in freeRecord.
  r->buffer = nullptr;
  freeRecord(session, this, r);
  // Both callbacks hold for this call only; a later run must not call into a caller that has gone.
  internal->ActOnText = nullptr;
  internal->QueryLinkData = nullptr;
  return result;
}

// Without a file the text comes back as the returned string. The null for QueryExportNames leaves
// a callback stored earlier in use.
char* OmbryRTChunk::GenerateHTML(const char* subDefinition, const char* outputKind, const char* properties,
                                 WORD propertiesLength, OmbryCollection* collection, ActOnTextProc actOnText,
                                 QueryLinkDataProc queryLinkData) {
  return GenerateHTML(subDefinition, outputKind, properties, propertiesLength, collection, (FILE*)nullptr,
                      actOnText, queryLinkData, (QueryExportNamesProc) nullptr);
}

// This overload and the one that ends in QueryExportNamesProc both take eight arguments. A call
// with a bare nullptr for the last three fits both and does not compile; one typed pointer among
// them settles it.
char* OmbryRTChunk::GenerateHTML(const char* subDefinition, const char* outputKind, const char* properties,
                                 WORD propertiesLength, OmbryCollection* collection, FILE* file,
                                 ActOnTextProc actOnText, QueryLinkDataProc queryLinkData) {
  return GenerateHTML(subDefinition, outputKind, properties, propertiesLength, collection, file, actOnText,
                      queryLinkData, (QueryExportNamesProc) nullptr);
}

char* OmbryRTChunk::GenerateHTML(const char* subDefinition, const char* outputKind, const char* properties,
                                 WORD propertiesLength, OmbryCollection* collection, ActOnTextProc actOnText,
                                 QueryLinkDataProc queryLinkData, QueryExportNamesProc queryExportNames) {
  return GenerateHTML(subDefinition, outputKind, properties, propertiesLength, collection, (FILE*)nullptr,
                      actOnText, queryLinkData, queryExportNames);
}
