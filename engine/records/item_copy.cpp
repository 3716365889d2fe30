/*
 * Copying a rich-text item over another (CopyRTItem): every record of every
 * stored value of the source passes the record write path into a new body
 * for the destination. Doclinks keep resolving there through a
 * self-contained export written after each, note-link resources through a
 * copy that carries its link, and between two notes the files and OLE
 * objects that the records name come along.
 *
 * The destination's item is replaced only once the new body is complete,
 * and put back when it cannot be stored; the files and objects that only
 * the replaced item named are detached after that, so a copy within one
 * note never loses the files its records share with the source. Between
 * notes the replaced item's files are the attachment items it named before
 * the copy, so that a copied file of the same name replaces the old one.
 */
#include "engine/records/item_copy.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/records/record_engine.h"
#include "engine/session/item_snapshot.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "engine/session/record_writer.h"
#include "engine/session/bytes.h"
#include "platform/addin.h"
#include "platform/cdrecords.h"
#include "platform/composite.h"
#include "platform/nsfitem.h"
#include "platform/ods.h"
#include "qxplenimar/rtitem.h"

namespace {

void releaseContext(LSXLsiSession* session, bodycontext_info** context) {
  if (context == nullptr || *context == nullptr) return;
  CleanupBodyContext(session, *context);
  OmbryDeallocatePtr(session, *context);
  *context = nullptr;
}

bool isResource(WORD s) {
  return s == SIG_CDRESOURCE || s == SIG_CDRESOURCE_FF71 || s == SIG_CDRESOURCE_FF78 || s == SIG_CDRESOURCE_FF5A;
}

bool isFileHotspot(WORD signature, const char* host, DWORD length) {
  if (signature != SIG_CDHOTSPOTBEGIN && signature != SIG_CDV4HOTSPOTBEGIN) return false;
  if (length < HOTSPOTBEGIN_SIZE) return false;
  const WORD type = qxbytes::getU16(host, HOTSPOTBEGIN_TYPE);
  return type == 4 || type == 10;
}

/* Notes what a copied record names, so the replaced item's detach keeps it. */
void noteNames(rtitemcopy_info* c, WORD signature, const char* host, DWORD length) {
  if (signature == SIG_CDOLEBEGIN && length >= CDOLEBEGIN_SIZE) {
    DWORD n = qxbytes::getU16(host, CDOLEBEGIN_ATTACHNAMELENGTH);
    if (n > length - CDOLEBEGIN_SIZE) n = length - CDOLEBEGIN_SIZE;
    if (n != 0) c->named.objects.insert(std::string(host + CDOLEBEGIN_SIZE, n));
  } else if (isFileHotspot(signature, host, length)) {
    DWORD n = qxbytes::getU16(host, HOTSPOTBEGIN_DATALENGTH);
    if (n > length - HOTSPOTBEGIN_SIZE) n = length - HOTSPOTBEGIN_SIZE;
    const char* text = host + HOTSPOTBEGIN_SIZE;
    const size_t used = strnlen(text, n);
    if (used != 0) c->named.files.insert(std::string(text, used));
  }
}

}  // namespace

STATUS CopyRTItem_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
  auto* c = static_cast<rtitemcopy_info*>(context);
  if (record == nullptr || c == nullptr) return ERR_BAD_ARGUMENT;
  DWORD hostLength = length;
  const char* host = c->destination->ConvertFromCanonicalData(record, signature, &hostLength);
  if (host == nullptr) {
    // A record that does not read as its type (stored shorter than its
    // fixed part) holds nothing a reader sees; the render passes it over
    // too. It is left out, named once, and the rest of the item is copied.
    ++c->records_met;
    AddInLogMessageText("%s: Unconvertible rich text record #%ld of type %ld and length %ld is left out of the copy",
                        ERR_CD_STRUCTURE, ProductLabel(c->session), (long)c->records_met, (long)signature,
                        (long)length);
    return NOERROR;
  }
  ++c->records_met;
  // The conversion buffer is the item's and is reused: the link steps below
  // read the record from a copy.
  std::string kept(host, hostLength);
  STATUS st = CopyCDUpdated(kept.data(), signature, hostLength, c->output);
  if (st != NOERROR) return st;
  noteNames(c, signature, kept.data(), hostLength);

  // A link the source note cannot resolve stays as it is, alone.
  if (signature == SIG_CDLINK2) {
    int resolved = 0;
    st = WriteDoclinkExport(&c->foreign, kept.data(), hostLength, &resolved);
    return resolved ? st : (STATUS)NOERROR;
  }
  if (isResource(signature)) {
    int resolved = 0;
    if (WriteSelfContainedResource(&c->foreign, signature, kept.data(), hostLength, &st, &resolved) && resolved)
      return st;
    return NOERROR;
  }
  if (c->same_note) return NOERROR;
  if (signature == SIG_CDOLEBEGIN) st = CopyOLEObjectToTarget(&c->foreign, kept.data(), hostLength);
  else if (isFileHotspot(signature, kept.data(), hostLength))
    st = CopyAttachmentToTarget(&c->foreign, kept.data(), hostLength);
  // What the source note does not hold is passed over.
  return st == ERR_ITEM_NOT_FOUND ? (STATUS)NOERROR : st;
}

void SetUpCopyWriter(cdoutput_info* out, LSXLsiSession* session, OmbryRTItem* destination) {
  memset(out, 0, sizeof *out);
  out->session = session;
  out->item = destination;
  out->note = destination->note;
  qxbytes::putU16(out->scratch_pabdef, CD_SIGNATURE, SIG_CDPABDEFINITION);
  qxbytes::putU16(out->scratch_pabdef, CD_WORD_LENGTH, ODSLength(_CDPABDEFINITION));
}

STATUS EnumerateSourceValues(OmbryRTItem* source, ActionRoutinePtr step, void* context) {
  const WORD nameLength = (WORD)strlen(source->item_name);
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD valueLength = 0;
  STATUS st = NSFItemInfo(source->note, source->item_name, nameLength, &item, &type, &value, &valueLength);
  while (st == NOERROR) {
    if (type != TYPE_COMPOSITE) {
      source->error = ENGERR_NOT_RICHTEXT;
      return ERR_GENERAL;
    }
    st = EnumCompositeBuffer(value, valueLength, step, context);
    if (st == ERR_ITEM_NOT_FOUND) st = NOERROR;
    if (st != NOERROR) return st;
    BLOCKID next{};
    st = NSFItemInfoNext(source->note, item, source->item_name, nameLength, &next, &type, &value, &valueLength);
    item = next;
  }
  return st == ERR_ITEM_NOT_FOUND || st == ERR_ITEMS_END ? (STATUS)NOERROR : st;
}

STATUS ReplaceWithWritten(OmbryRTItem* destination, bodycontext_info* written) {
  ItemSnapshot former;
  const STATUS taken = former.Take(destination->note, destination->item_name);
  if (taken != NOERROR && taken != ERR_ITEM_NOT_FOUND) return taken;
  STATUS st = NSFItemDelete(destination->note, destination->item_name, (WORD)strlen(destination->item_name));
  if (st == ERR_ITEM_NOT_FOUND) st = NOERROR;
  if (st == NOERROR) st = SaveBodyItems(written, destination);
  if (st != NOERROR) former.Restore();
  return st;
}

STATUS CopyRTItem(OmbryRTItem* source, OmbryRTItem* destination, int sameNote, int) {
  if (source == nullptr || destination == nullptr || destination->internal == nullptr ||
      destination->session == nullptr || source->note == NULLHANDLE || source->item_name == nullptr ||
      destination->note == NULLHANDLE || destination->item_name == nullptr)
    return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = destination->session;
  WORD type = 0;
  STATUS st = NSFItemInfo(source->note, source->item_name, (WORD)strlen(source->item_name), nullptr, &type, nullptr,
                          nullptr);
  if (st == ERR_ITEM_NOT_FOUND) return ERR_NOT_FOUND;  // nothing to copy: the destination stays
  if (st != NOERROR) return st;
  if (type != TYPE_COMPOSITE) {
    source->error = ENGERR_NOT_RICHTEXT;
    return ERR_GENERAL;
  }
  if (sameNote == 0) destination->MergeFontTables(source->note);  // a failed merge does not stop the copy

  auto out = std::unique_ptr<cdoutput_info>(new (std::nothrow) cdoutput_info());
  auto copy = std::unique_ptr<rtitemcopy_info>(new (std::nothrow) rtitemcopy_info());
  if (out == nullptr || copy == nullptr) return ERR_MEMORY;
  SetUpCopyWriter(out.get(), session, destination);
  copy->session = session;
  copy->output = out.get();
  copy->source = source;
  copy->destination = destination;
  copy->same_note = sameNote;
  copy->foreign.link_note = source->note;
  copy->foreign.use_links = TRUE;
  copy->foreign.use_form_links = TRUE;
  copy->foreign.source = source->note;
  copy->foreign.target = destination->note;
  copy->foreign.output = out.get();

  bodycontext_info** written = RTItemRecordsBeingWritten(destination);
  releaseContext(session, written);
  // What the replaced item names, gathered before the copy attaches
  // anything. (A damaged old item names what could be read of it.) From
  // another note the copy brings its own files, under their own names, which
  // may be those of the old ones: the old files are then known by their
  // attachment items, not by name.
  qx_attachment_names former;
  std::vector<BLOCKID> formerFiles;
  if (CollectItemAttachmentNames(destination, &former) == ERR_MEMORY) st = ERR_MEMORY;
  else st = NOERROR;
  if (st == NOERROR && sameNote == 0) st = CollectAttachmentItems(destination->note, former, &formerFiles);
  if (st == NOERROR) st = CreateBodyItem(out.get());
  // Every value of the name, in order, into one new sequence.
  if (st == NOERROR) st = EnumerateSourceValues(source, CopyRTItem_OneCDRecord, copy.get());
  if (st == NOERROR) st = StoreBodyItem(out.get());
  if (st == NOERROR) st = ReplaceWithWritten(destination, *written);
  // Only once the new item is in place do the old one's own files go.
  if (st == NOERROR && sameNote != 0) {
    st = RemoveNamedAttachments(destination->note, former, copy->named);
  } else if (st == NOERROR) {
    st = DetachAttachmentItems(destination->note, formerFiles);
    former.files.clear();
    const STATUS objects = RemoveNamedAttachments(destination->note, former, copy->named);
    if (st == NOERROR) st = objects;
  }
  CleanupBodyItems(out.get(), 0);
  releaseContext(session, written);
  if (st == NOERROR) {
    // Records held from before describe the replaced item.
    releaseContext(session, RTItemLoadedRecords(destination));
  }
  return st;
}
