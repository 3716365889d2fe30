/*
 * The QX pool: the memory of one message (or of one run of the server
 * task). Blocks are platform memory, kept in a list in ascending order of
 * size and reused first-fit after they are given back; the whole pool is
 * freed when the message is done.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mail/message_context.h"
#include "mail/qx_support.h"
#include "platform/addin.h"
#include "platform/osmem.h"
#include "qxplenimar/lsxsessi.h"

// Hands out locked memory blocks from a list that hangs on the message context, and reuses a block
// once its owner is cleared. OmbryQXAllocate searches the list first and comes here only when no
// free block is large enough. Giving a block back unlocks it but keeps it linked; only the removal
// routines return memory to the platform. Each block counts how often it was handed out, and the
// usage logs are built from those counts.
ombry_qx_allocation* CreateOmbryQXAllocation(MessageContext* context, DWORD size) {
  if (context == nullptr) return nullptr;
  auto* block = static_cast<ombry_qx_allocation*>(calloc(1, sizeof(ombry_qx_allocation)));
  if (block == nullptr) return nullptr;
  // Odd sizes go up to the next even one: 101 becomes 102.
  DWORD rounded = size + (size & 1);
  if (rounded > QX_POOL_BLOCK_MAX) rounded = QX_POOL_BLOCK_MAX;
  block->size = rounded;
  // A refused allocation still yields a linked block, with size 0 and a null handle, which
  // OmbryQXAllocate turns into NULL.
  if (OSMemoryAllocate(MEM_SHARE, rounded, &block->memory) != NOERROR) {
    block->size = 0;
    block->memory = NULLHANDLE;
  }

  ombry_qx_allocation* head = context->qx_pool;
  // A new block goes behind those of equal size: 200 added to 100, 200, 300 lands just before 300.
  if (head == nullptr || size < head->size) {
    block->next = head;
    context->qx_pool = block;
  } else {
    ombry_qx_allocation* after = head;
    while (after->next != nullptr && after->next->size <= size) after = after->next;
    block->next = after->next;
    after->next = block;
  }
  return block;
}

// The list ascends, so the first free block that fits is also the smallest: with 40, 100 and 300
// free, a request for 50 gets the whole 100. The result is the block's record; the usable memory
// is its data.
ombry_qx_allocation* OmbryQXAllocate(MessageContext* context, int line, const char* unit, DWORD size) {
  if (context == nullptr) return nullptr;
  // A block never holds more than 65374 bytes: a larger request would get
  // less memory than it asked for.
  if (size > QX_POOL_BLOCK_MAX) return nullptr;

  ombry_qx_allocation* block = context->qx_pool;
  while (block != nullptr && !(block->owner_file[0] == '\0' && block->size >= size)) block = block->next;
  if (block == nullptr) block = CreateOmbryQXAllocation(context, size);
  if (block == nullptr) return nullptr;

  block->owner_line = static_cast<WORD>(line);
  // An owner must leave a mark, or the block would count as free.
  const char* owner = unit != nullptr && *unit ? unit : "?";
  // Nine letters fit beside the NUL: "recipient_filters" is kept as "recipient".
  const size_t n = strnlen(owner, sizeof block->owner_file - 1);  // the name's first letters that fit
  memcpy(block->owner_file, owner, n);
  block->owner_file[n] = '\0';
  // Counts hand-outs over the block's life; giving it back does not lower it.
  ++block->use_count;

  if (block->memory == NULLHANDLE) {
    block->data = nullptr;
    return nullptr;
  }
  // A free block is unlocked and has no data pointer, so a reused one must be locked again here.
  if (block->data == nullptr) block->data = OSMemoryLock(block->memory);
  return block->data != nullptr ? block : nullptr;
}

// Size and use count stay for the next owner. A second call on the same block does no harm, as the
// cleared data pointer prevents another unlock.
void OmbryQXDeallocate(MessageContext* context, ombry_qx_allocation* block) {
  if (block == nullptr) return;
  block->owner_line = 0;
  block->owner_file[0] = '\0';
  if (block->memory != NULLHANDLE && block->data != nullptr) {
    OSMemoryUnlock(block->memory);
    block->data = nullptr;
  }
}

void OmbryQXDeallocatePtr(MessageContext* context, void* pointer) {
  // Free blocks have a null data pointer, so a null argument would match one of them.
  if (context == nullptr || pointer == nullptr) return;
  for (ombry_qx_allocation* block = context->qx_pool; block != nullptr; block = block->next) {
    if (block->data == pointer) {
      OmbryQXDeallocate(context, block);
      return;
    }
  }
}

void RemoveOmbryQXAllocation(MessageContext* context, ombry_qx_allocation* block) {
  if (block == nullptr) return;
  if (block->memory != NULLHANDLE) {
    if (block->data != nullptr) OSMemoryUnlock(block->memory);
    OSMemoryFree(block->memory);
  }
  if (context != nullptr) {
    // Walking the links rather than the blocks lets the head be unlinked like any other block.
    for (ombry_qx_allocation** link = &context->qx_pool; *link != nullptr; link = &(*link)->next) {
      if (*link == block) {
        *link = block->next;
        break;
      }
    }
  }
  free(block);
}

void OmbryQXDeallocateAndFreeAll(MessageContext* context) {
  if (context == nullptr) return;
  long totalUsage = 0;
  long blocks = 0;
  while (context->qx_pool != nullptr) {
    ombry_qx_allocation* block = context->qx_pool;
    totalUsage += block->use_count;
    ++blocks;
    // Must be read before OmbryQXDeallocate, which clears the owner.
    if (block->owner_file[0] != '\0')
      AddInLogMessageText("OmbryQXDeallocate all: Freeing item of size %ld allocated at line %d in file %s", 0,
                          static_cast<long>(block->size), static_cast<int>(block->owner_line), block->owner_file);
    OmbryQXDeallocate(context, block);
    // The head moves on before the block is freed, as its next pointer is gone afterwards.
    context->qx_pool = block->next;
    RemoveOmbryQXAllocation(context, block);
  }
  if (context->log_level > 2 && blocks > 0)
    AddInLogMessageText("OmbryQXDeallocate all: Total_usage=%ld, total_blocks=%ld, average=%4.2f", 0, totalUsage,
                        blocks, static_cast<double>(totalUsage) / static_cast<double>(blocks));
}

void OmbryQXCheckAllocated(MessageContext* context) {
  if (context == nullptr) return;
  long totalBytes = 0, namedBytes = 0, totalUsage = 0, blocks = 0, namedBlocks = 0;
  long maxUse = 0, maxUseBytes = 0;
  for (const ombry_qx_allocation* block = context->qx_pool; block != nullptr; block = block->next) {
    totalBytes += block->size;
    totalUsage += block->use_count;
    ++blocks;
    if (block->owner_file[0] != '\0') {
      namedBytes += block->size;
      ++namedBlocks;
    }
    if (block->use_count > maxUse) {
      maxUse = block->use_count;
      maxUseBytes = block->size;
    }
  }
  char local[QX_MESSAGE_BUFFER_SIZE];
  // With a session, the report overwrites the session's message1 buffer; the local one serves only
  // without it.
  char* text = context->session != nullptr ? context->session->message1 : local;
  snprintf(text, QX_MESSAGE_BUFFER_SIZE,
           "Ombry QX Allocated: Total_bytes=%ld Total_named_bytes=%ld Total_usage=%ld (max=%ld with %ld bytes), "
           "total_blocks=%ld total_named_blocks=%ld, average=%4.2f",
           totalBytes, namedBytes, totalUsage, maxUse, maxUseBytes, blocks, namedBlocks,
           blocks > 0 ? static_cast<double>(totalUsage) / static_cast<double>(blocks) : 0.0);
  AddInLogMessageText("%s", 0, text);
}
