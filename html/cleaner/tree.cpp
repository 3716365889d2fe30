/*
 * The parsed tree: nodes, attributes, the lexer state with its text
 * buffer, and the tree operations the parser, the passes and the printer
 * share.
 */
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "html/cleaner/parser_internal.h"

struct _node_pool;

namespace {

/* The text buffer's indexes are 32-bit: it stops short of 2^31 bytes. */
const uint32_t kTextLimit = 0x80000000u;

/* The pool's first nodes come with its own record; later blocks double up
 * to a ceiling below the size the heap maps on its own (128 KB), so freed
 * blocks are reused by the next document. */
constexpr uint32_t kFirstPoolNodes = 32;
constexpr uint32_t kPoolBlockCeiling = 512;

/* Parsed attributes (records and short texts) are cut from byte blocks of
 * the same pool, doubling from the first size to the ceiling, so that
 * freeing a document leaves no crowd of small heap blocks behind. Every
 * piece takes a multiple of kByteUnit, so the newest piece can be given
 * back exactly; a longer text stays on the heap, where freeing it during
 * the parse returns its memory at once. */
constexpr uint32_t kFirstByteBlock = 2048;
constexpr uint32_t kByteBlockCeiling = 60 * 1024;
constexpr size_t kByteUnit = 8;
constexpr uint32_t kPooledTextMax = 512;

size_t inByteUnits(size_t count) { return (count + kByteUnit - 1) & ~(kByteUnit - 1); }

struct pool_block {
  pool_block* next;
  pool_block* previous; /* newer: a block given back early leaves the list at once */
  size_t bytes;
  uint32_t nodes;    /* nodes the block was cut into; 0 for a block of bytes */
  uint32_t live;     /* of those, the ones handed out and not freed, while the pool counts them */
  _node_pool* pool;  /* a node finds its pool through its block (block_offset) */
};

/* Nodes start on a cache line, so a walk reading a node's first 64 bytes
 * reads one line. */
constexpr size_t kLine = 64;

static_assert(offsetof(_node, block_offset) + sizeof(uint16_t) <= kLine, "a node's walked fields fill its first line");
/* A node's way back to its block must fit its 16 bits. */
static_assert(sizeof(pool_block) + kLine + kPoolBlockCeiling * sizeof(_node) <= UINT16_MAX,
              "a pool block's nodes lie within 64 KB of its start");

/* The first line boundary at or after p. */
_node* lineAligned(void* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<_node*>((at + kLine - 1) & ~(uintptr_t)(kLine - 1));
}

/* The lexer whose pool NewNode cuts from on this thread (NodePoolScope). */
thread_local _lexer* pooling_lexer = nullptr;

}  // namespace

/* Blocks of nodes for one lexer's documents. The free list and the cursor
 * are used only on the thread that has the lexer's scope open; the count of
 * holders (nodes and attribute records handed out, plus one while the lexer
 * lives) is atomic, as a document may be freed on another thread than the
 * one that loaded it. The scope's thread takes holders in batches (credits)
 * and gives back what it frees as credits, so cutting and freeing a node
 * there costs no locked instruction (which would wait for every pending
 * store to a fresh node); the lexer returns the unused credits when it
 * goes. Under AddressSanitizer nodes not handed out are poisoned. */
struct _node_pool {
  pool_block head{};             // of the pool's first nodes, which lie behind this record
  pool_block* blocks = nullptr;  // later blocks, newest first
  pool_block* cursor_block = nullptr;  // the block the cursor cuts from
  _node* free_nodes = nullptr;   // freed during a scope, linked through next
  _node* cursor = nullptr;       // the newest block's nodes not handed out
  _node* end = nullptr;
  uint32_t next_block_nodes = 2 * kFirstPoolNodes;
  size_t bytes = 0;
  std::atomic<size_t> holders{1};
  size_t credits = 0;                 // holders taken but not handed out
  _attval* free_attributes = nullptr; // freed during a scope, linked through next
  char* byte_cursor = nullptr;        // the newest byte block's bytes not handed out
  char* byte_end = nullptr;
  uint32_t next_byte_block = kFirstByteBlock;
  /* While the nodes of a finished parse are freed (FreeWalkedNode): the
   * node blocks by address, each with its count of live nodes, so that a
   * block goes back to the heap when its last node is freed. Never again
   * once the pool is cut from or frees into its free list after that. */
  std::vector<pool_block*> counted;
  bool counting = false;
  bool uncountable = false;
};

namespace {

/* The pool's record with its first nodes, room for the alignment included. */
constexpr size_t kFirstPoolBytes = sizeof(_node_pool) + kLine + kFirstPoolNodes * sizeof(_node);

/* The lexer's pool, made with its first nodes on first use; NULL when
 * memory runs out. */
_node_pool* poolOf(_lexer* lexer) {
  if (lexer->node_pool != nullptr) return lexer->node_pool;
  void* memory = MemAlloc(kFirstPoolBytes);
  if (memory == nullptr) return nullptr;
  _node_pool* pool = new (memory) _node_pool;
  static_assert(offsetof(_node_pool, head) == 0, "the first nodes' block is the pool's record");
  pool->head.bytes = kFirstPoolBytes;
  pool->head.nodes = kFirstPoolNodes;
  pool->head.pool = pool;
  pool->cursor_block = &pool->head;
  pool->bytes = kFirstPoolBytes;
  pool->cursor = lineAligned(pool + 1);
  pool->end = pool->cursor + kFirstPoolNodes;
  ASAN_POISON_MEMORY_REGION(pool->cursor, kFirstPoolNodes * sizeof(_node));
  lexer->node_pool = pool;
  return pool;
}

/* A new block of count bytes linked into the pool; NULL when memory runs out. */
char* addBlock(_node_pool* pool, size_t count) {
  const size_t bytes = sizeof(pool_block) + count;
  auto* block = static_cast<pool_block*>(MemAlloc(bytes));
  if (block == nullptr) return nullptr;
  block->next = pool->blocks;
  block->previous = nullptr;
  if (pool->blocks != nullptr) pool->blocks->previous = block;
  block->bytes = bytes;
  block->nodes = 0;
  block->live = 0;
  block->pool = pool;
  pool->blocks = block;
  pool->bytes += bytes;
  return reinterpret_cast<char*>(block + 1);
}

/* Holders taken at once by the scope's thread. */
constexpr size_t kCreditBatch = 256;

/* One holder for a node or record being handed out. */
void takeCredit(_node_pool* pool) {
  if (pool->credits == 0) {
    pool->holders.fetch_add(kCreditBatch, std::memory_order_relaxed);
    pool->credits = kCreditBatch;
  }
  --pool->credits;
}

/* The pool stops counting its nodes for good: blocks stay until it goes. */
void stopCounting(_node_pool* pool) {
  pool->counted.clear();
  pool->counted.shrink_to_fit();
  pool->counting = false;
  pool->uncountable = true;
}

/* The counted node block holding p, or NULL. */
pool_block* countedBlockOf(_node_pool* pool, const void* p) {
  const char* at = static_cast<const char*>(p);
  auto it = std::upper_bound(pool->counted.begin(), pool->counted.end(), at,
                             [](const char* a, const pool_block* b) { return a < reinterpret_cast<const char*>(b); });
  if (it == pool->counted.begin()) return nullptr;
  pool_block* b = *(it - 1);
  return at < reinterpret_cast<const char*>(b) + b->bytes ? b : nullptr;
}

/* Gives a counted block without live nodes back to the heap. */
void freeCountedBlock(_node_pool* pool, pool_block* block) {
  if (block->previous != nullptr) {
    block->previous->next = block->next;
  } else if (pool->blocks == block) {
    pool->blocks = block->next;
  }
  if (block->next != nullptr) block->next->previous = block->previous;
  auto it = std::lower_bound(pool->counted.begin(), pool->counted.end(), block);
  if (it != pool->counted.end() && *it == block) pool->counted.erase(it);
  pool->bytes -= block->bytes;
  ASAN_UNPOISON_MEMORY_REGION(block, block->bytes);
  MemFree(block);
}

/* Starts counting the live nodes of each node block: all it was cut into,
 * less those on the free list and those not handed out yet. Both are let
 * go (a node cut later comes from a new block), and blocks already without
 * live nodes go at once. */
void startCounting(_node_pool* pool) {
  for (pool_block* b = pool->blocks; b != nullptr; b = b->next) {
    if (b->nodes == 0) continue;
    b->live = b->nodes;
    pool->counted.push_back(b);
  }
  std::sort(pool->counted.begin(), pool->counted.end());
  for (_node* n = pool->free_nodes; n != nullptr;) {
    ASAN_UNPOISON_MEMORY_REGION(n, sizeof(_node));
    _node* next = n->next;
    ASAN_POISON_MEMORY_REGION(n, sizeof(_node));
    if (pool_block* b = countedBlockOf(pool, n)) --b->live;
    n = next;
  }
  if (pool->cursor != pool->end)
    if (pool_block* b = countedBlockOf(pool, pool->cursor)) b->live -= (uint32_t)(pool->end - pool->cursor);
  pool->free_nodes = nullptr;
  pool->cursor = pool->end = nullptr;
  pool->cursor_block = nullptr;
  pool->counting = true;
  std::vector<pool_block*> empty;
  for (pool_block* b : pool->counted)
    if (b->live == 0) empty.push_back(b);
  for (pool_block* b : empty) freeCountedBlock(pool, b);
}

/* A node of a counting pool freed: its block goes with its last node. */
void countFreed(_node_pool* pool, _node* node) {
  pool_block* b = countedBlockOf(pool, node);
  if (b != nullptr && b->live != 0 && --b->live == 0) freeCountedBlock(pool, b);
}

/* A node from the lexer's pool, not cleared, and its block_offset; NULL
 * when memory runs out. */
_node* takePooledNode(_lexer* lexer, uint16_t* offset) {
  _node_pool* pool = poolOf(lexer);
  if (pool == nullptr) return nullptr;
  if (pool->counting) stopCounting(pool);
  _node* node = pool->free_nodes;
  if (node != nullptr) {
    ASAN_UNPOISON_MEMORY_REGION(node, sizeof(_node));
    pool->free_nodes = node->next;
    *offset = node->block_offset;  // kept while on the free list
  } else {
    if (pool->cursor == pool->end) {
      const uint32_t count = pool->next_block_nodes;
      char* block = addBlock(pool, kLine + count * sizeof(_node));
      if (block == nullptr) return nullptr;
      pool->cursor_block = reinterpret_cast<pool_block*>(block) - 1;
      pool->cursor_block->nodes = count;
      pool->cursor = lineAligned(block);
      pool->end = pool->cursor + count;
      ASAN_POISON_MEMORY_REGION(pool->cursor, count * sizeof(_node));
      if (pool->next_block_nodes < kPoolBlockCeiling) pool->next_block_nodes *= 2;
    }
    node = pool->cursor++;
    ASAN_UNPOISON_MEMORY_REGION(node, sizeof(_node));
    *offset = (uint16_t)(reinterpret_cast<char*>(node) - reinterpret_cast<char*>(pool->cursor_block));
  }
  takeCredit(pool);
  return node;
}

/* count bytes from the pool's byte blocks, whole units; NULL when memory
 * runs out. */
char* takePooledBytes(_node_pool* pool, size_t count) {
  count = inByteUnits(count);
  if (pool->byte_cursor != nullptr && (size_t)(pool->byte_end - pool->byte_cursor) >= count) {
    char* p = pool->byte_cursor;
    pool->byte_cursor = p + count;
    return p;
  }
  if (count > pool->next_byte_block / 4) return addBlock(pool, count);
  const uint32_t size = pool->next_byte_block;
  char* block = addBlock(pool, size);
  if (block == nullptr) return nullptr;
  if (pool->next_byte_block < kByteBlockCeiling) pool->next_byte_block = std::min(2 * size, kByteBlockCeiling);
  pool->byte_cursor = block + count;
  pool->byte_end = block + size;
  return block;
}

/* Gives back the piece of count bytes at p when it is the newest. */
bool giveBackNewest(_node_pool* pool, char* p, size_t count) {
  if (p + inByteUnits(count) != pool->byte_cursor) return false;
  pool->byte_cursor = p;
  return true;
}

/* A pooled attribute record is preceded by its pool. */
struct pooled_attribute {
  _node_pool* pool;
  _attval record;
};

_node_pool*& poolOfAttribute(_attval* a) {
  return reinterpret_cast<pooled_attribute*>(reinterpret_cast<char*>(a) - offsetof(pooled_attribute, record))->pool;
}

/* Drops count holders; the last frees every block and the pool. */
void releasePool(_node_pool* pool, size_t count = 1) {
  if (pool->holders.fetch_sub(count, std::memory_order_acq_rel) != count) return;
  for (pool_block* b = pool->blocks; b != nullptr;) {
    pool_block* next = b->next;
    ASAN_UNPOISON_MEMORY_REGION(b, b->bytes);
    MemFree(b);
    b = next;
  }
  pool->~_node_pool();
  ASAN_UNPOISON_MEMORY_REGION(pool, kFirstPoolBytes);
  MemFree(pool);
}

/* Holders a walk drops, given back together when it ends (or meets
 * another pool), so the walk neither waits on a locked instruction per node
 * nor frees the blocks under its feet. */
class PoolRelease {
 public:
  PoolRelease() = default;
  PoolRelease(const PoolRelease&) = delete;
  PoolRelease& operator=(const PoolRelease&) = delete;
  ~PoolRelease() { flush(); }
  void add(_node_pool* pool) {
    if (pool != pool_) {
      flush();
      pool_ = pool;
    }
    ++count_;
  }
  void flush() {
    if (count_ > 0) releasePool(pool_, count_);
    pool_ = nullptr;
    count_ = 0;
  }

 private:
  _node_pool* pool_ = nullptr;
  size_t count_ = 0;
};

/* The scope open on this thread is the pool's. */
bool inScopeOf(_node_pool* pool) { return pooling_lexer != nullptr && pooling_lexer->node_pool == pool; }

/* A node's own memory back to where it came from. Inside its pool's scope
 * it waits for the next NewNode; elsewhere the walk drops its holder. */
void releaseNodeMemory(_node* node, PoolRelease& release) {
  if (node->block_offset == 0) {
    MemFree(node);
    return;
  }
  _node_pool* pool = reinterpret_cast<pool_block*>(reinterpret_cast<char*>(node) - node->block_offset)->pool;
  if (inScopeOf(pool)) {
    if (pool->counting) stopCounting(pool);
    node->next = pool->free_nodes;
    pool->free_nodes = node;
    ASAN_POISON_MEMORY_REGION(node, sizeof(_node));
    ++pool->credits;
    return;
  }
  if (pool->counting) countFreed(pool, node);
  release.add(pool);
}

}  // namespace

NodePoolScope::NodePoolScope(_lexer* lexer) : outer_(pooling_lexer) { pooling_lexer = lexer; }

NodePoolScope::~NodePoolScope() { pooling_lexer = outer_; }

_node* NewNode() {
  _lexer* owner = pooling_lexer;
  uint16_t offset = 0;
  _node* node = owner != nullptr ? takePooledNode(owner, &offset) : static_cast<_node*>(MemAlloc(sizeof(_node)));
  if (node == nullptr) return nullptr;
  *node = _node{};
  node->type = type_text;
  node->block_offset = offset;
  return node;
}

_attval* NewAttribute() {
  _attval* a = static_cast<_attval*>(MemAlloc(sizeof(_attval)));
  if (a != nullptr) ClearMemory(a, sizeof *a);
  return a;
}

_attval* NewParsedAttribute() {
  _lexer* owner = pooling_lexer;
  if (owner == nullptr) return NewAttribute();
  _node_pool* pool = poolOf(owner);
  if (pool == nullptr) return nullptr;
  _attval* a = pool->free_attributes;
  if (a != nullptr) {
    ASAN_UNPOISON_MEMORY_REGION(a, sizeof *a);
    pool->free_attributes = a->next;
  } else {
    char* bytes = takePooledBytes(pool, sizeof(pooled_attribute));
    if (bytes == nullptr) return nullptr;
    a = &(new (bytes) pooled_attribute{pool, {}})->record;
  }
  *a = _attval{};
  a->in_pool = attr_pooled_record;
  takeCredit(pool);
  return a;
}

char* CopyParsedText(const char* text, uint32_t count, uint8_t* pooled) {
  *pooled = 0;
  _lexer* owner = pooling_lexer;
  if (owner == nullptr) return wstrndup(text, (int)count);
  _node_pool* pool = poolOf(owner);
  if (pool == nullptr) return nullptr;
  if (const void* nul = memchr(text, '\0', count)) count = (uint32_t)(static_cast<const char*>(nul) - text);
  if (count >= kPooledTextMax) return wstrndup(text, (int)count);
  char* copy = takePooledBytes(pool, (size_t)count + 1);
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, count);
  copy[count] = '\0';
  *pooled = 1;
  return copy;
}

void DropParsedText(char* text, uint8_t pooled) {
  if (!pooled) {
    MemFree(text);
    return;
  }
  _lexer* owner = pooling_lexer;
  _node_pool* pool = owner != nullptr ? owner->node_pool : nullptr;
  if (text == nullptr || pool == nullptr) return;
  giveBackNewest(pool, text, strlen(text) + 1);
}

void SetAttrName(_attval* a, char* name) {
  if (!(a->in_pool & attr_pooled_name)) MemFree(a->name);
  a->in_pool &= (uint8_t)~attr_pooled_name;
  a->name = name;
}

void SetAttrValue(_attval* a, char* value) {
  if (!(a->in_pool & attr_pooled_value)) MemFree(a->value);
  a->in_pool &= (uint8_t)~attr_pooled_value;
  a->value = value;
}

_lexer* NewLexer(_instream* stream) {
  _lexer* lexer = static_cast<_lexer*>(MemAlloc(sizeof(_lexer)));
  if (lexer == nullptr) return nullptr;
  ClearMemory(lexer, sizeof *lexer);
  lexer->in_stream = stream;
  lexer->token_line = 1;
  lexer->token_column = 1;
  lexer->versions = vers_everything;
  lexer->encoding = stream != nullptr ? stream->encoding : ENC_RAW;
  return lexer;
}

void FreeStyleProps(_styleprop* props) {
  while (props != nullptr) {
    _styleprop* next = props->next;
    MemFree(props->name);
    MemFree(props->value);
    MemFree(props);
    props = next;
  }
}

void FreeStyles(_lexer* lexer) {
  if (lexer == nullptr) return;
  _style* style = lexer->styles;
  while (style != nullptr) {
    _style* next = style->next;
    MemFree(style->tag);
    MemFree(style->tag_class);
    MemFree(style->properties);
    MemFree(style);
    style = next;
  }
  lexer->styles = nullptr;
  FreeStyleIndex(lexer);
}

/* A server block found among a tag's attributes belongs to its attribute:
 * nothing else points at it, so it goes with it (and copies get their own). */
static _node* copyBlock(_node* block) {
  if (block == nullptr) return nullptr;
  _node* copy = NewNode();
  if (copy == nullptr) return nullptr;
  copy->type = block->type;
  copy->start = block->start;
  copy->end = block->end;
  return copy;
}

/* Frees the attribute; a pooled record's holder goes to release. */
static void freeAttribute(_attval* a, PoolRelease& release) {
  if (a == nullptr) return;
  FreeNode(a->asp_node);
  FreeNode(a->php_node);
  if (!(a->in_pool & attr_pooled_name)) MemFree(a->name);
  if (!(a->in_pool & attr_pooled_value)) MemFree(a->value);
  if (!(a->in_pool & attr_pooled_record)) {
    MemFree(a);
    return;
  }
  // Like a node: inside its pool's scope the record waits for the next
  // parsed attribute; elsewhere only the count drops.
  _node_pool* pool = poolOfAttribute(a);
  if (inScopeOf(pool)) {
    ++pool->credits;
    // A tag dropped as soon as it was read gives back its newest pieces:
    // its record, then the value and name read before it.
    char* record = reinterpret_cast<char*>(a) - offsetof(pooled_attribute, record);
    if (giveBackNewest(pool, record, sizeof(pooled_attribute))) {
      if (a->in_pool & attr_pooled_value) giveBackNewest(pool, a->value, strlen(a->value) + 1);
      if (a->in_pool & attr_pooled_name) giveBackNewest(pool, a->name, strlen(a->name) + 1);
      return;
    }
    a->next = pool->free_attributes;
    pool->free_attributes = a;
    ASAN_POISON_MEMORY_REGION(a, sizeof *a);
    return;
  }
  release.add(pool);
}

void FreeAttribute(_attval* a) {
  PoolRelease release;
  freeAttribute(a, release);
}

/* Frees an attribute list. */
static void freeAttributeList(_attval* a, PoolRelease& release) {
  while (a != nullptr) {
    _attval* next = a->next;
    freeAttribute(a, release);
    a = next;
  }
}

void FreeLexer(_lexer* lexer) {
  if (lexer == nullptr) return;
  if (lexer->token_pushed) FreeNode(lexer->token);
  // A token held back while inline elements were re-opened, never handed out.
  if (lexer->deferred_text != nullptr && !(lexer->token_pushed && lexer->deferred_text == lexer->token))
    FreeNode(lexer->deferred_text);
  MemFree(lexer->text);
  while (lexer->inline_depth > 0) PopInline(lexer, nullptr);
  MemFree(lexer->inline_stack);
  FreeStyles(lexer);
  if (pooling_lexer == lexer) pooling_lexer = nullptr;
  if (lexer->node_pool != nullptr) releasePool(lexer->node_pool, 1 + lexer->node_pool->credits);
  MemFree(lexer);
}

void FreeNodeName(_node* node) {
  if (!node->shares_tag_name) MemFree(node->name);
  node->name = nullptr;
  node->shares_tag_name = 0;
}

void RenameNode(_node* node, _tagdef* tag) {
  FreeNodeName(node);
  node->tag = tag;
  node->name = tag->name;
  node->shares_tag_name = 1;
}

/* Frees one node's own parts, not its children. */
static void freeNodeParts(_node* node, PoolRelease& release) {
  freeAttributeList(node->attributes, release);
  FreeNodeName(node);
  FreeStyleProps(node->style_cache);
  releaseNodeMemory(node, release);
}

/* Frees the node, its following siblings and all their descendants. The
 * walk descends through first_child links and climbs back by parent, so a
 * deep tree needs no stack. */
void FreeNode(_node* node) {
  if (node == nullptr) return;
  _node* top = node->parent;
  _node* current = node;
  PoolRelease release;
  while (current != nullptr) {
    if (current->first_child != nullptr) {
      // Detach the children, then descend; the parent is freed on the way up.
      _node* child = current->first_child;
      current->first_child = nullptr;
      current->last_child = nullptr;
      child->parent = current;
      current = child;
      continue;
    }
    _node* next = current->next;
    _node* up = current->parent;
    freeNodeParts(current, release);
    if (next != nullptr) {
      next->parent = up;
      current = next;
    } else {
      current = (up == top) ? nullptr : up;
    }
  }
}

void FreeWalkedNode(_lexer* lexer, _node* node) {
  if (node == nullptr) return;
  _node_pool* pool = lexer != nullptr ? lexer->node_pool : nullptr;
  if (pool != nullptr && !pool->counting && !pool->uncountable && !inScopeOf(pool)) startCounting(pool);
  RemoveNode(node);
  FreeNode(node);
}

void FreeAttrs(_node* node) {
  PoolRelease release;
  freeAttributeList(node->attributes, release);
  node->attributes = nullptr;
}

void RemoveAttribute(_node* node, _attval* attribute) {
  _attval** link = &node->attributes;
  while (*link != nullptr && *link != attribute) link = &(*link)->next;
  if (*link == nullptr) return;
  *link = attribute->next;
  FreeAttribute(attribute);
}

_attval* DupAttrs(_attval* attribute) {
  _attval* head = nullptr;
  _attval** tail = &head;
  for (; attribute != nullptr; attribute = attribute->next) {
    _attval* copy = NewAttribute();
    if (copy == nullptr) break;
    *copy = *attribute;
    copy->in_pool = 0;
    copy->next = nullptr;
    copy->name = wstrdup(attribute->name);
    copy->value = wstrdup(attribute->value);
    copy->asp_node = copyBlock(attribute->asp_node);
    copy->php_node = copyBlock(attribute->php_node);
    copy->definition = FindAttribute(copy);
    *tail = copy;
    tail = &copy->next;
  }
  return head;
}

_node* CloneNode(_lexer* lexer, _node* element) {
  _node* node = NewNode();
  if (node == nullptr) return nullptr;
  node->parent = element->parent;
  node->start = lexer->text_size;
  node->end = lexer->text_size;
  node->type = element->type;
  node->closed = element->closed;
  node->implicit = element->implicit;
  node->tag = element->tag;
  node->name = wstrdup(element->name);
  // Clones draw on the parse's copy budget; past it they carry no attributes.
  if (treebuild::ChargeCopy(lexer, treebuild::CopyCost(element))) {
    node->attributes = DupAttrs(element->attributes);
  } else {
    treebuild::ChargeCopy(lexer, treebuild::CopyCost(node));
    lexer->warning_count++;
  }
  return node;
}

_attval* AddAttribute(_node* node, const char* name, const char* value) {
  _attval* a = NewAttribute();
  if (a == nullptr) return nullptr;
  a->name = wstrdup(name);
  a->value = wstrdup(value);
  a->quote = '"';
  a->definition = FindAttribute(a);
  _attval** tail = &node->attributes;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = a;
  return a;
}

_attval* GetAttrByName(_node* node, const char* name) {
  for (_attval* a = node->attributes; a != nullptr; a = a->next) {
    if (a->name != nullptr && wstrcmp(a->name, name) == 0) return a;
  }
  return nullptr;
}

/* ---- Text buffer ---- */

int AddByte(_lexer* lexer, unsigned byte) {
  if (lexer->text_size + 1 >= lexer->text_capacity) {
    if (lexer->text_size + 2 >= kTextLimit) {
      FatalError("Out of memory!");
      return 0;
    }
    uint64_t capacity = lexer->text_capacity == 0 ? 8192 : lexer->text_capacity;
    while (capacity <= (uint64_t)lexer->text_size + 1) capacity *= 2;
    if (capacity > kTextLimit) capacity = kTextLimit;
    char* text = static_cast<char*>(MemRealloc(lexer->text, (size_t)capacity));
    if (text == nullptr) return 0;
    lexer->text = text;
    lexer->text_capacity = (uint32_t)capacity;
  }
  lexer->text[lexer->text_size++] = (char)byte;
  lexer->text[lexer->text_size] = '\0';
  return 1;
}

void ReserveLexerText(_lexer* lexer, uint64_t bytes) {
  if (lexer == nullptr || lexer->text != nullptr || bytes <= 8192) return;
  if (bytes > kTextLimit) bytes = kTextLimit;
  // Not through MemAlloc: room that cannot be had is no failure, the text
  // then grows as it comes.
  char* text = static_cast<char*>(malloc((size_t)bytes));
  if (text == nullptr) return;
  text[0] = '\0';
  lexer->text = text;
  lexer->text_capacity = (uint32_t)bytes;
}

int AddCharToLexerSlow(_lexer* lexer, unsigned c) {
  const int encoding = lexer->in_stream != nullptr ? lexer->in_stream->encoding : lexer->encoding;
  const bool raw = encoding == ENC_RAW;
  if (c < 128 || raw) return AddByte(lexer, c & 0xFF);
  char bytes[4];
  char* end = PutUTF8(bytes, c);
  for (char* p = bytes; p < end; ++p) {
    if (!AddByte(lexer, (unsigned char)*p)) return 0;
  }
  return 1;
}

void AddStringLiteral(_lexer* lexer, const char* text) {
  for (; *text != '\0'; ++text) AddCharToLexer(lexer, (unsigned char)*text);
}

void ChangeChar(_lexer* lexer, char c) {
  if (lexer->text_size > 0) lexer->text[lexer->text_size - 1] = c;
}

_node* NewLineNode(_lexer* lexer) {
  _node* node = NewNode();
  if (node == nullptr) return nullptr;
  node->start = lexer->text_size;
  AddCharToLexer(lexer, '\n');
  node->end = lexer->text_size;
  return node;
}

/* ---- Look-ups ---- */

_node* FindDocType(_node* root) {
  for (_node* n = root ? root->first_child : nullptr; n != nullptr; n = n->next) {
    if (n->type == type_doctype) return n;
  }
  return nullptr;
}

_node* FindHTML(_node* root) {
  for (_node* n = root ? root->first_child : nullptr; n != nullptr; n = n->next) {
    if (n->tag != nullptr && n->tag == tag_html) return n;
  }
  return nullptr;
}

static _node* htmlChild(_node* root, _tagdef* tag) {
  _node* html = FindHTML(root);
  for (_node* n = html ? html->first_child : nullptr; n != nullptr; n = n->next) {
    if (n->tag != nullptr && n->tag == tag) return n;
  }
  return nullptr;
}

_node* FindHEAD(_node* root) { return htmlChild(root, tag_head); }
_node* FindHead(_node* root) { return htmlChild(root, tag_head); }
_node* FindBody(_node* root) { return htmlChild(root, tag_body); }

int ExpectsContent(_node* node) {
  if (node->type != type_start) return 0;
  return node->tag == nullptr || !(node->tag->model & model_empty);
}

int IsNewNode(_node* node) {
  return node == nullptr || node->tag == nullptr || (node->tag->model & model_new) != 0;
}

/* One walk, no recursion, each node checked once when the walk reaches
 * it: a first child against its parent, a later one against the sibling
 * before it, the last of a list against its parent's last_child. A list
 * whose links loop fails on the node reached a second time. */
int CheckNodeIntegrity(_node* node) {
  if (node == nullptr) return 1;
  // The root of the check: its own sibling links.
  if (node->prev != nullptr && node->prev->next != node) return 0;
  if (node->next != nullptr && node->next->prev != node) return 0;
  if (node->parent != nullptr) {
    if (node->prev == nullptr && node->parent->first_child != node) return 0;
    if (node->next == nullptr && node->parent->last_child != node) return 0;
    bool found = false;
    for (_node* c = node->parent->first_child; c != nullptr && !found; c = c->next) found = (c == node);
    if (!found) return 0;
  }
  _node* current = node;
  for (;;) {
    _node* child = current->first_child;
    if (child != nullptr) {
      if (child->parent != current || child->prev != nullptr) return 0;
      current = child;
      continue;
    }
    if (current->last_child != nullptr) return 0;
    // Climb to the next unvisited sibling.
    while (current != node && current->next == nullptr) {
      if (current->parent->last_child != current) return 0;
      current = current->parent;
    }
    if (current == node) return 1;
    _node* next = current->next;
    if (next->parent != current->parent || next->prev != current) return 0;
    current = next;
  }
}

/* ---- Surgery ---- */

void InsertNodeAtStart(_node* parent, _node* node) {
  node->parent = parent;
  node->prev = nullptr;
  node->next = parent->first_child;
  if (parent->first_child != nullptr) {
    parent->first_child->prev = node;
  } else {
    parent->last_child = node;
  }
  parent->first_child = node;
}

void InsertNodeAtEnd(_node* parent, _node* node) {
  node->parent = parent;
  node->prev = parent->last_child;
  node->next = nullptr;
  if (parent->last_child != nullptr) {
    parent->last_child->next = node;
  } else {
    parent->first_child = node;
  }
  parent->last_child = node;
}

void InsertNodeBeforeElement(_node* element, _node* node) {
  _node* parent = element->parent;
  node->parent = parent;
  node->next = element;
  node->prev = element->prev;
  element->prev = node;
  if (node->prev != nullptr) node->prev->next = node;
  if (parent != nullptr && parent->first_child == element) parent->first_child = node;
}

void InsertNodeAfterElement(_node* element, _node* node) {
  _node* parent = element->parent;
  node->parent = parent;
  if (parent != nullptr && parent->last_child == element) {
    parent->last_child = node;
    node->next = nullptr;  // a stale next would link a foreign chain in
  } else {
    node->next = element->next;
    if (node->next != nullptr) node->next->prev = node;
  }
  element->next = node;
  node->prev = element;
}

void InsertNodeAsParent(_node* element, _node* node) {
  node->first_child = element;
  node->last_child = element;
  node->parent = element->parent;
  element->parent = node;
  if (node->parent != nullptr) {
    if (node->parent->first_child == element) node->parent->first_child = node;
    if (node->parent->last_child == element) node->parent->last_child = node;
  }
  node->prev = element->prev;
  element->prev = nullptr;
  if (node->prev != nullptr) node->prev->next = node;
  node->next = element->next;
  element->next = nullptr;
  if (node->next != nullptr) node->next->prev = node;
}

_node* RemoveNode(_node* node) {
  if (node->prev != nullptr) node->prev->next = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  if (node->parent != nullptr) {
    if (node->parent->first_child == node) node->parent->first_child = node->next;
    if (node->parent->last_child == node) node->parent->last_child = node->prev;
  }
  node->parent = nullptr;
  node->prev = nullptr;
  node->next = nullptr;
  return node;
}

_node* RemoveNodeRaisingChildren(_node* node) {
  _node* first = node->first_child;
  if (first == nullptr) return RemoveNode(node);
  _node* last = node->last_child;
  _node* parent = node->parent;
  for (_node* c = first; c != nullptr; c = c->next) c->parent = parent;
  first->prev = node->prev;
  last->next = node->next;
  if (node->prev != nullptr) node->prev->next = first;
  if (node->next != nullptr) node->next->prev = last;
  if (parent != nullptr) {
    if (parent->first_child == node) parent->first_child = first;
    if (parent->last_child == node) parent->last_child = last;
  }
  node->parent = nullptr;
  node->prev = nullptr;
  node->next = nullptr;
  node->first_child = nullptr;
  node->last_child = nullptr;
  return node;
}

_node* DiscardElement(_node* node) {
  if (node == nullptr) return nullptr;
  _node* next = node->next;
  RemoveNode(node);
  FreeNode(node);
  return next;
}

_node* DiscardElementRaisingChildren(_node* node) {
  if (node == nullptr) return nullptr;
  _node* result = node->first_child != nullptr ? node->first_child : node->next;
  RemoveNodeRaisingChildren(node);
  FreeNode(node);
  return result;
}

void UngetToken(_lexer* lexer) { lexer->token_pushed = 1; }
