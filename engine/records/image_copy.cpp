/*
 * Images of a note prepared for web delivery. CopyRTImages builds an item
 * that holds only images (those of an image list given as base64 text,
 * then every image of a source item, each in a paragraph of its own) and
 * names each list node with the web address under which the platform's web
 * server delivers that image: the database path, the note's universal id,
 * the item name and the image's byte offset in the item.
 * UseAttachmentImages lists the image files attached to a note.
 *
 * An address that would not fit a node's name is not cut into a wrong one:
 * the node keeps no address and the fact is logged.
 */
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/construct/graphics.h"
#include "engine/records/item_copy.h"
#include "engine/session/attachment_info.h"
#include "engine/session/bytes.h"
#include "engine/session/cd_record_table.h"
#include "engine/session/item_snapshot.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "engine/session/record_writer.h"
#include "platform/addin.h"
#include "platform/cdrecords.h"
#include "platform/composite.h"
#include "platform/nsfdb.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/nsfobject.h"
#include "platform/ods.h"
#include "platform/osenv.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/rtitem.h"

namespace {

/* Where the base64 text of a list node begins. */
constexpr size_t kBase64From = 16;
constexpr WORD kReferencePab = 1;
constexpr size_t kAddressMax = QX_IMAGE_NAME_SIZE - 1;

void releaseContext(LSXLsiSession* session, bodycontext_info** context) {
  if (context == nullptr || *context == nullptr) return;
  CleanupBodyContext(session, *context);
  OmbryDeallocatePtr(session, *context);
  *context = nullptr;
}

/* "/" and the database path below the data directory, with "/" only. */
std::string databasePath(OmbryRTItem* item) {
  std::string path;
  if (item->database_path != nullptr) {
    path = item->database_path;
  } else if (item->database != NULLHANDLE) {
    char canonical[MAXPATH + 1] = "";
    if (NSFDbPathGet(item->database, canonical, nullptr) == NOERROR) path = canonical;
  }
  return DataRelativeURLPath(path);
}

/* The node's address, or none (logged) when it would not fit. */
void nameNode(rtimagecopy_info* c, _Image_Offset_Info* node, DWORD offset, const char* format) {
  char address[QX_IMAGE_PREFIX_SIZE + 96];
  const int n =
      snprintf(address, sizeof address, "%s%d.%x?OpenElement&amp;FieldElemFormat=%s", c->prefix, 0, offset, format);
  if (n < 0 || (size_t)n > kAddressMax || c->prefix[0] == '\0') {
    node->name[0] = '\0';
    AddInLogMessageText("%s: The web address of an image at offset %u of item %s is longer than %u characters; the "
                        "image gets no address",
                        NOERROR, ProductLabel(c->session), (unsigned)offset, c->destination->item_name,
                        (unsigned)kAddressMax);
    return;
  }
  memcpy(node->name, address, (size_t)n + 1);
}

/* The end of a list. */
_Image_Offset_Info** tailOf(_Image_Offset_Info** list) {
  while (*list != nullptr) list = &(*list)->next;
  return list;
}

STATUS writeRecord(rtimagecopy_info* c, const char* record, WORD signature, DWORD length) {
  const STATUS st = CopyCDUpdated(record, signature, length, c->output);
  if (st == NOERROR) c->offset += length;
  return st;
}

STATUS writeParagraph(rtimagecopy_info* c) {
  BYTE p[CDPARAGRAPH_SIZE] = {};
  WriteHostCdHeader(p, SIG_CDPARAGRAPH, CD_HEADER_BYTE, CDPARAGRAPH_SIZE);
  return writeRecord(c, reinterpret_cast<const char*>(p), SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE);
}

STATUS writeReference(rtimagecopy_info* c) {
  BYTE r[CDPABREFERENCE_SIZE] = {};
  WriteHostCdHeader(r, SIG_CDPABREFERENCE, CD_HEADER_BYTE, CDPABREFERENCE_SIZE);
  qxbytes::putU16(r, CDPABREFERENCE_PABID, kReferencePab);
  return writeRecord(c, reinterpret_cast<const char*>(r), SIG_CDPABREFERENCE, CDPABREFERENCE_SIZE);
}

STATUS writeEmptyText(rtimagecopy_info* c) {
  BYTE t[CDTEXT_SIZE] = {};
  WriteHostCdHeader(t, SIG_CDTEXT, CD_HEADER_WORD, CDTEXT_SIZE);
  qxbytes::putU32(t, CDTEXT_FONTID, 1u | (10u << 24));
  return writeRecord(c, reinterpret_cast<const char*>(t), SIG_CDTEXT, CDTEXT_SIZE);
}

bool endsImage(WORD s) {
  return s == SIG_CDPARAGRAPH || s == SIG_CDBEGIN || s == SIG_CDEND || s == SIG_CDIDNAME || s == SIG_CDTEXT ||
         s == SIG_CDALTTEXT || s == 0xFFE4 || s == SIG_CDBORDERINFO;
}

/* The list's base64 images, each followed by an empty run. */
STATUS writeListImages(rtimagecopy_info* c) {
  for (_Image_Offset_Info* node = *c->list; node != nullptr && node->buffer != nullptr; node = node->next) {
    const size_t textLength = strlen(node->buffer);
    if (textLength <= kBase64From) continue;  // nothing to decode
    const size_t encoded = textLength - kBase64From;
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[encoded / 4 * 3 + 4]);
    if (bytes == nullptr) return ERR_MEMORY;
    const int decoded = B64ToBinaryL(node->buffer + kBase64From, bytes.get(), (unsigned)encoded);
    if (decoded <= 0) continue;
    bodycontext_info* written = *RTItemRecordsBeingWritten(c->destination);
    record_storage* mark = written != nullptr ? written->last_written : nullptr;
    STATUS st = GenerateCDRecordsFromGraphicBuffer(bytes.get(), (DWORD)decoded, 1, c->output, 0, 0, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, 0);
    if (st != NOERROR) return st;
    // The address names the bytes after the CDGRAPHIC; the offset moves past
    // every record written (several segments for a larger image).
    written = *RTItemRecordsBeingWritten(c->destination);
    record_storage* first = mark != nullptr ? mark->next : (written != nullptr ? written->first_record : nullptr);
    DWORD graphicLength = CDGRAPHIC_SIZE;
    DWORD imageLength = 0;
    for (record_storage* n = first; n != nullptr; n = n->next) {
      if (n == first) graphicLength = n->length;
      imageLength += n->length;
    }
    nameNode(c, node, c->offset + graphicLength, "gif");
    c->offset += imageLength;
    st = writeEmptyText(c);
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

}  // namespace

STATUS CopyRTImages_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
  auto* c = static_cast<rtimagecopy_info*>(context);
  if (record == nullptr || c == nullptr) return ERR_BAD_ARGUMENT;
  DWORD hostLength = length;
  const char* converted = c->destination->ConvertFromCanonicalData(record, signature, &hostLength);
  if (converted == nullptr) return ERR_CD_STRUCTURE;
  const std::string host(converted, hostLength);
  ++c->record_count;
  STATUS st = NOERROR;
  if (signature == SIG_CDGRAPHIC) {
    st = writeParagraph(c);
    if (st == NOERROR) st = writeReference(c);
    if (st != NOERROR) return st;
    c->inside_image = 1;
  } else if (c->inside_image && endsImage(signature)) {
    c->inside_image = 0;
    st = writeEmptyText(c);
    if (st != NOERROR) return st;
  }
  if (c->list_given && !c->inside_image) return NOERROR;
  if (c->list_given && signature == SIG_CDIMAGEHEADER) {
    auto* node = new (std::nothrow) _Image_Offset_Info();
    if (node == nullptr) return ERR_MEMORY;
    node->reserved = c->record_count - 1;
    const WORD type = hostLength >= CDIMAGEHEADER_IMAGETYPE + 2 ? qxbytes::getU16(host.data(), CDIMAGEHEADER_IMAGETYPE) : 0;
    nameNode(c, node, c->offset, type == 2 ? "jpeg" : "gif");
    *tailOf(c->list) = node;
    c->node_added = 1;
  }
  return writeRecord(c, host.data(), signature, hostLength);
}

STATUS CopyRTImages(OmbryRTItem* source, OmbryRTItem* destination, int sameNote, int* nodesAdded,
                    _Image_Offset_Info** list) {
  if (source == nullptr || destination == nullptr || destination->session == nullptr ||
      destination->internal == nullptr || source->note == NULLHANDLE || source->item_name == nullptr ||
      destination->note == NULLHANDLE || destination->item_name == nullptr)
    return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = destination->session;
  if (sameNote == 0) destination->MergeFontTables(source->note);

  auto out = std::unique_ptr<cdoutput_info>(new (std::nothrow) cdoutput_info());
  auto copy = std::unique_ptr<rtimagecopy_info>(new (std::nothrow) rtimagecopy_info());
  if (out == nullptr || copy == nullptr) return ERR_MEMORY;
  SetUpCopyWriter(out.get(), session, destination);
  rtimagecopy_info* c = copy.get();
  c->session = session;
  c->output = out.get();
  c->source = source;
  c->destination = destination;
  c->same_note = sameNote;
  c->list_given = list != nullptr ? 1 : 0;
  c->list = list;
  c->offset = 2;

  // The addresses' common start: path, universal id, item name.
  ORIGINATORID oid{};
  NSFNoteGetInfo(destination->note, _NOTE_OID, &oid);
  char id[40];
  snprintf(id, sizeof id, "%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1],
           (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
  const std::string prefix = databasePath(destination) + "/0/" + id + "/" + destination->item_name + "/";
  if (prefix.size() < sizeof c->prefix) memcpy(c->prefix, prefix.c_str(), prefix.size() + 1);

  bodycontext_info** written = RTItemRecordsBeingWritten(destination);
  releaseContext(session, written);
  STATUS st = CreateBodyItem(out.get());
  if (st == NOERROR && list != nullptr) {
    st = writeReference(c);
    if (st == NOERROR) st = writeListImages(c);
  }
  if (st == NOERROR) st = EnumerateSourceValues(source, CopyRTImages_OneCDRecord, c);
  if (st == NOERROR) st = StoreBodyItem(out.get());
  // The former items go only once the new ones are stored.
  if (st == NOERROR) st = ReplaceWithWritten(destination, *written);
  CleanupBodyItems(out.get(), 0);
  releaseContext(session, written);
  if (st == NOERROR) releaseContext(session, RTItemLoadedRecords(destination));
  if (nodesAdded != nullptr && c->node_added) *nodesAdded = 1;
  return st;
}

STATUS UseAttachmentImages(NOTEHANDLE note, int* found, _Image_Offset_Info** list) {
  if (list == nullptr) return ERR_NOT_FOUND;
  _Image_Offset_Info** tail = tailOf(list);
  const WORD nameLength = (WORD)strlen(ITEM_NAME_ATTACHMENT);
  BLOCKID item{};
  STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, nameLength, &item, nullptr, nullptr, nullptr);
  for (; st == NOERROR;
       st = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, nameLength, &item, nullptr, nullptr, nullptr)) {
    FILEOBJECT object{};
    char name[QX_IMAGE_NAME_SIZE] = {};
    if (AttachmentItemInfo(note, item, &object, name, sizeof name) != NOERROR) continue;
    const char* dot = strrchr(name, '.');
    if (dot == nullptr) continue;
    if (strcasecmp(dot, ".jpg") != 0 && strcasecmp(dot, ".jpeg") != 0 && strcasecmp(dot, ".gif") != 0 &&
        strcasecmp(dot, ".png") != 0)
      continue;
    // The size marks the node's name copy as its own: an empty file shows
    // no image and would leave the copy unowned.
    if (object.FileSize == 0) continue;
    auto* node = new (std::nothrow) _Image_Offset_Info();
    const size_t n = strlen(name);
    char* copy = node != nullptr ? new (std::nothrow) char[n + 1] : nullptr;
    if (copy == nullptr) {
      delete node;
      return ERR_MEMORY;
    }
    memcpy(copy, name, n + 1);
    node->owns_buffer = object.FileSize;
    node->buffer = copy;
    *tail = node;
    tail = &node->next;
    if (found != nullptr) *found = 1;
  }
  return st;
}
