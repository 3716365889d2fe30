/*
 * The engine session: construction, start-up, destruction, the live-object
 * lists, the one-segment buffer, the conversion name space and the message
 * sink; and the process globals that the session sets up.
 */
#include "engine/session/lsxsessi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/session/caches.h"
#include "engine/session/pool.h"
#include "engine/session/record_arena.h"
#include "engine/session/selection.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "platform/osenv.h"
#include "platform/timedate.h"

// Sets up and tears down the session record that the engine's modules share. Construction makes
// the working record, clears its state and primes the memory pool; StartSession then settles the
// temporary directory and the version texts, which are process globals. While the session lives,
// rich-text items, chunks and collections hang on three linked lists through links they register.
// The destructor works from the outside in: listed objects first, then the hooked zip storage and
// link cache, then caches and pool, and the working record last.
WORD GlobalSuppressMessages;
DWORD global_client_preference;
char version_string_brief[256];
char version_string_long[256];

namespace {

// The new link becomes the head, so the newest object is deleted first at the session's end. The
// link must not be on a list already, because its next pointer is overwritten.
template <typename T>
void pushLive(ombry_live_link<T>** head, ombry_live_link<T>* link) {
  if (link == nullptr) return;
  link->next = *head;
  *head = link;
}

// Removing a link that is not on the list changes nothing, which lets an object take itself off
// again after the session has already done so.
template <typename T>
void unlinkLive(ombry_live_link<T>** head, ombry_live_link<T>* link) {
  if (link == nullptr) return;
  // The walk holds the address of the pointer that leads to each link, so the head and a later
  // link are taken out by the same assignment.
  for (ombry_live_link<T>** at = head; *at != nullptr; at = &(*at)->next) {
    if (*at == link) {
      *at = link->next;
      link->next = nullptr;
      return;
    }
  }
}

/* Takes each head off its list before deleting it, so the object's own
 * removal finds nothing to do and a list changed by the deletion (an item
 * deleting its chunks) is re-read from its head. */
template <typename T>
void deleteAllLive(ombry_live_link<T>** head) {
  while (*head != nullptr) {
    ombry_live_link<T>* link = *head;
    *head = link->next;
    link->next = nullptr;
    // A link without a destroy function is only taken off the list; its object is left alone.
    if (link->destroy != nullptr) link->destroy(link->object);
  }
}

/* Chooses the text of the temporary directory before its trailing "/". An
 * empty setting counts as none: it would put the temporary folders in "/". */
void chooseTemporaryDirectory(char* out, size_t room) {
  char configured[257];
  if (OSGetEnvironmentString("$TarvoTempDirectory", configured, sizeof configured) && configured[0] != '\0') {
    snprintf(out, room, "%s", configured);
    return;
  }
  const char* env = getenv("TEMP");
  // TMP is read only when TEMP is unset or empty, and the fixed directory only when both are.
  if (env == nullptr || *env == '\0') env = getenv("TMP");
  if (env == nullptr || *env == '\0') env = "/tmp/";
  snprintf(out, room, "%s", env);
}

}  // namespace

_internal_SESS* NewInternalSess() {
  _internal_SESS* sess = new _internal_SESS();  // value-initialised: all zero
  sess->keep_blocks_locked = 1;
  return sess;
}

LSXLsiSession::LSXLsiSession() {
  internal = NewInternalSess();
  InitializeGlobalVariables();
}

void LSXLsiSession::InitializeGlobalVariables() {
  // A record that exists is kept and cleared field by field, so fields not named below, such as
  // the pool list and the release hooks, survive a second initialisation.
  if (internal == nullptr) internal = NewInternalSess();
  _internal_SESS* s = internal;

  s->lmbcs = OSGetLMBCSCLS();
  s->translate_charset = 0;
  // Cleared, not freed: a re-initialisation forgets what these held.
  s->link_cache = nullptr;
  s->link_word = 0;
  s->link_server[0] = s->link_dbpath[0] = s->link_view[0] = '\0';
  s->link_reference_formula[0] = s->link_properties_formula[0] = '\0';
  s->link_keyword_count = 0;
  memset(&s->link_view_oid, 0, sizeof s->link_view_oid);
  s->link_cache_time = 0;
  memset(s->one_seg_buffer, 0, sizeof s->one_seg_buffer);
  memset(s->record_scratch, 0, sizeof s->record_scratch);
  scratch_text_length = 0;
  memset(scratch_text, 0, sizeof scratch_text);

  s->font_merge_count = 0;
  memset(s->font_merge_name1, 0, sizeof s->font_merge_name1);
  memset(s->font_merge_name2, 0, sizeof s->font_merge_name2);
  s->property_slot_a = 0;
  s->property_word = 0;
  s->property_text = nullptr;
  // Integer zero has the same bits as 0.0f, so the union reads as zero through either member.
  s->property_number.i = 0;
  s->property_second_number.i = 0;
  s->property_long = 0;
  s->append_kind = 0;
  s->append_flags = 0;
  s->link_properties = nullptr;
  s->formula_reference = 0;
  s->formula_properties = 0;
  s->override_color = 0;
  s->override_color_flags = 0;
  TimeConstant(TIMEDATE_MINIMUM, &s->file_time);
  memset(s->table_width, 0, sizeof s->table_width);
  memset(s->column_width, 0, sizeof s->column_width);
  memset(s->column_fixed, 0, sizeof s->column_fixed);
  memset(s->table_column_text, 0, sizeof s->table_column_text);
  s->link_db = NULLHANDLE;
  s->link_note = NULLHANDLE;
  memset(error_text, 0, sizeof error_text);
  s->border_color_index = 0;
  s->border_color = 0;
  memset(message1, 0, sizeof message1);
  memset(message2, 0, sizeof message2);
  memset(message3, 0, sizeof message3);

  // Only a setting above 0 has an effect. Neither field is put back to its default here, so on a
  // second initialisation an earlier choice stays in force.
  if (OSGetEnvironmentLong("QUILReleaseMemory") > 0) s->keep_blocks_locked = 0;
  if (OSGetEnvironmentLong("QUILOldMemoryModel") > 0) s->old_memory_model = 1;

  // The pool starts with one free segment-sized block.
  if (s->pool_list == nullptr) {
    // Runs only while the pool is empty. The block is requested and handed back at once, so that
    // it stands free for a later request.
    void* first = OmbryAllocatePtr(this, 427, "lsxsessi", QX_SEGMENT_SIZE, FALSE);
    if (first != nullptr) OmbryDeallocatePtr(this, first);
  }
}

void LSXLsiSession::StartSession() {
  char dir[257];
  chooseTemporaryDirectory(dir, sizeof dir);
  size_t len = strlen(dir);
  if (len == 0) {
    strcpy(dir, "/");
  } else if (dir[len - 1] != '/') {
    // dir holds 257 bytes. A text of 256 characters is cut to 255, the slash goes to index 255 and
    // the NUL to index 256, the last byte.
    if (len > sizeof dir - 2) len = sizeof dir - 2;  // leave room for the "/"
    dir[len] = '/';
    dir[len + 1] = '\0';
  }
  snprintf(temp_directory, sizeof temp_directory, "%s", dir);
  // Measured on the stored copy, so the length stays right even if that copy was cut to fit.
  temp_directory_len = (WORD)strlen(temp_directory);

  snprintf(product_label, sizeof product_label, "%s", QX_PRODUCT_LABEL);
  snprintf(version_string_brief, sizeof version_string_brief, "%s V%.2f", QX_PRODUCT_LABEL, engine_version);
  snprintf(version_string_long, sizeof version_string_long, "%s V%.2f (rich-text engine %.2f)", QX_PRODUCT_LABEL,
           engine_version, engine_version);
}

LSXLsiSession::~LSXLsiSession() {
  // The objects go while the working record and the pool still exist, since their destroy
  // functions may use both. Items precede chunks: an item deletes its own chunks, and the second
  // pass takes those that remain.
  deleteAllLive(&rtitem_list);
  deleteAllLive(&rtchunk_list);
  deleteAllLive(&coll_list);

  _internal_SESS* s = internal;
  if (s == nullptr) return;

  // Whoever stores one of these objects sets its release in the same step;
  // one left without it cannot be freed here, and the log says so.
  const bool zipLeft = s->zip != nullptr && s->zip_release == nullptr;
  const bool cacheLeft = s->link_cache != nullptr && s->link_cache_release == nullptr;
  if (zipLeft || cacheLeft) {
    // With both objects left, the line reads "zip storage and link cache left without a release";
    // with one, the other name and the "and" are empty texts.
    AddInLogMessageText("%s: Session ending: %s%s%s left without a release, not freed", NOERROR,
                        ProductLabel(this), zipLeft ? "zip storage" : "",
                        zipLeft && cacheLeft ? " and " : "", cacheLeft ? "link cache" : "");
  }
  if (s->zip != nullptr && s->zip_release != nullptr) s->zip_release(s->zip);
  s->zip = nullptr;
  if (s->link_cache != nullptr && s->link_cache_release != nullptr) s->link_cache_release(s->link_cache);
  s->link_cache = nullptr;
  CloseCachedViewCollection(this);  // the view a keyless selection kept open

  s->link_server[0] = s->link_dbpath[0] = s->link_view[0] = '\0';
  s->link_reference_formula[0] = s->link_properties_formula[0] = '\0';
  s->link_cache_time = 0;
  s->link_keyword_count = 0;

  CleanUpCachedStuff(nullptr);
  // The pool goes after the objects and caches above, so its blocks stay valid while their
  // releases run, and before the record is deleted, because the pool's list hangs on that record.
  OmbryDeallocateAndFreeAll(this, 0);
  ReleaseKeptWorkBlocks();

  delete s;
  // The accessors below test this pointer and do nothing once it is null.
  internal = nullptr;
}

void LSXLsiSession::AddToRTITEMList(ombry_live_link<OmbryRTItem>* link) { pushLive(&rtitem_list, link); }
void LSXLsiSession::RemoveFromRTITEMList(ombry_live_link<OmbryRTItem>* link) { unlinkLive(&rtitem_list, link); }
void LSXLsiSession::AddToRTCHUNKList(ombry_live_link<OmbryRTChunk>* link) { pushLive(&rtchunk_list, link); }
void LSXLsiSession::RemoveFromRTCHUNKList(ombry_live_link<OmbryRTChunk>* link) { unlinkLive(&rtchunk_list, link); }
void LSXLsiSession::AddToCOLLList(ombry_live_link<OmbryCollection>* link) { pushLive(&coll_list, link); }
void LSXLsiSession::RemoveFromCOLLList(ombry_live_link<OmbryCollection>* link) { unlinkLive(&coll_list, link); }

// Hands out the session's own buffer, not a copy: it must not be freed, and it ends with the
// session.
char* LSXLsiSession::GetOneSegBuffer() { return internal ? internal->one_seg_buffer : nullptr; }

// Copies all of length or nothing: a length of 0 or above the maximum returns 0 and leaves the
// destination untouched. No NUL is added, and the destination must have room for length bytes.
int LSXLsiSession::CopyFromOneSegBuffer(WORD length, char* destination) {
  if (internal == nullptr || destination == nullptr || length == 0 || length > QX_ONE_SEGMENT_COPY_MAX) return 0;
  memcpy(destination, internal->one_seg_buffer, length);
  return 1;
}

// The area stays the caller's and must hold 7396 bytes: the table takes offsets 0 to 3299 and the
// blind-copy text the 4096 bytes from 3300. A null area keeps the one already set and only
// restarts the count and the domain.
void LSXLsiSession::SetQXNameSpace(char* area) {
  if (internal == nullptr) return;
  if (area != nullptr) {
    internal->namespace_table = area;
    internal->bcc_text = area + QX_NAMESPACE_TABLE_SIZE;
  }
  internal->namespace_count = 0;
  strcpy(internal->internet_domain, "xxx");
}

// Only forgets the pointers; the area is not freed, so its owner can release it afterwards.
void LSXLsiSession::UnsetQXNameSpace() {
  if (internal == nullptr) return;
  internal->namespace_table = nullptr;
  internal->bcc_text = nullptr;
  internal->namespace_count = 0;
}

// Zeroes the contents but keeps the area attached for further use. The internet domain stays as it
// was, unlike in SetQXNameSpace.
void LSXLsiSession::ClearQXNameSpace() {
  if (internal == nullptr) return;
  if (internal->namespace_table != nullptr) memset(internal->namespace_table, 0, QX_NAMESPACE_TABLE_SIZE);
  if (internal->bcc_text != nullptr) memset(internal->bcc_text, 0, QX_NAMESPACE_BCC_SIZE);
  internal->namespace_count = 0;
}

void* LSXLsiSession::OmbryAllocPtr(int line, const char* file, DWORD size, BOOL zeroFill) {
  return OmbryAllocatePtr(this, line, file, size, zeroFill);
}

int LSXLsiSession::OmbryDeallocPtr(void* data) { return OmbryDeallocatePtr(this, data); }

// Gives the caller's own pointer back; nothing is copied, shown or logged here.
const char* OmbryPostMessage(const char* text) { return text; }
