/*
 * The head walk of the HTML import (RecurseOnParsedHTMLHead,
 * import_entry.h): the document's CSS style elements into the import's
 * rule set before the body is walked, the title into the item TitleField=
 * names, meta elements into items with StoreMetaData=Yes. It writes no rich
 * text: in a tree without a head (an XML parse) the body walk imports the
 * text, once.
 *
 * The walk is a loop over the tree, not a recursion, so a hand-built tree
 * of any depth is walked on a small stack.
 */
#include <strings.h>

#include <cstring>
#include <map>
#include <string>

#include "engine/construct/generators.h"
#include "engine/records/chunkprocess.h"
#include "engine/session/debug_level.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "html/cleaner/markweave.h"
#include "html/import/css_style.h"
#include "html/import/import_entry.h"
#include "html/import/text_import.h"
#include "platform/addin.h"
#include "platform/nsfitem.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* Most bytes of a title stored in TitleField=. */
constexpr size_t kTitleMax = 1024;

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

/* What one head walk keeps: the options it reads and the meta names it
 * stored, each with whether its list takes an entry twice (only an item
 * the walk made does). */
struct HeadWalk {
  chunkprocess_info* process = nullptr;
  htmlimport_info* import = nullptr;
  NOTEHANDLE note = NULLHANDLE;
  const char* written_item = nullptr; /* the rich text item being written */
  std::string title_field;
  bool store_meta = false;
  std::map<std::string, bool, CaseLess> stored_meta;
};

bool isStart(const _node* node) { return node->type == type_start || node->type == type_startend; }

bool isElement(const _node* node, const _tagdef* tag) {
  return node != nullptr && isStart(node) && node->name != nullptr && node->tag != nullptr && node->tag == tag;
}

/* A UTF-8 text cut to at most max bytes between characters. */
size_t cutBetweenCharacters(const char* text, size_t length, size_t max) {
  if (length <= max) return length;
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

void storeTitle(HeadWalk& walk, _node* title) {
  if (walk.title_field.empty() || walk.note == NULLHANDLE) return;
  const _node* text = title->first_child;
  const char* bytes = "";
  size_t length = 0;
  if (text != nullptr && text->type == type_text && text->end > text->start) {
    bytes = walk.import->lexer->text + text->start;
    length = cutBetweenCharacters(bytes, text->end - text->start, kTitleMax);
  }
  // Stored in the platform's set, still at most kTitleMax bytes of whole
  // characters.
  const std::string translated = ParsedTextToLMBCS(walk.import, bytes, length);
  const DWORD stored = LMBCSCharacterCut(translated.data(), (DWORD)translated.size(), kTitleMax);
  // A failed write is not the import's failure.
  NSFItemSetText(walk.note, walk.title_field.c_str(), translated.data(), (WORD)stored);
}

/* Where a meta element's content may go. The page chooses the item's
 * name, so the content never replaces what the note holds: it never
 * reaches the rich text being written, the platform's own `$` items, the
 * items that address or route the note, an item of another type than
 * text, or one that carries access or signature flags; a text item the
 * note already has keeps its entries. */
enum class MetaTarget { refused, create, extend };

constexpr WORD kGuardedItemFlags =
    ITEM_SIGN | ITEM_SEAL | ITEM_READWRITERS | ITEM_NAMES | ITEM_PLACEHOLDER | ITEM_PROTECTED | ITEM_READERS;

/* The items that say who sends a note, to whom it goes and by which form
 * it is read: a page would otherwise add a recipient to a memo unseen. */
const char* const kAddressingItems[] = {
    "SendTo",     "CopyTo",          "BlindCopyTo", "Recipients",     "From",       "Principal", "Sender",
    "ReplyTo",    "INetSendTo",      "INetCopyTo",  "INetBlindCopyTo", "INetFrom",   "INetReplyTo",
    "AltFrom",    "DisplaySent",     "Form",        "MailOptions",    "SMTPOriginator",
};

bool addressingItem(const std::string& name) {
  for (const char* item : kAddressingItems)
    if (strcasecmp(name.c_str(), item) == 0) return true;
  return false;
}

MetaTarget metaTarget(const HeadWalk& walk, const std::string& name) {
  if (name[0] == '$' || addressingItem(name)) return MetaTarget::refused;
  if (walk.written_item != nullptr && strcasecmp(name.c_str(), walk.written_item) == 0) return MetaTarget::refused;
  BLOCKID item{};
  WORD type = 0;
  if (NSFItemInfo(walk.note, name.c_str(), (WORD)name.size(), &item, &type, nullptr, nullptr) != NOERROR)
    return MetaTarget::create;
  // Every item of the name: a rich text body may be stored in several.
  for (;;) {
    WORD flags = 0;
    NSFItemQuery(walk.note, item, nullptr, 0, nullptr, &flags, &type, nullptr, nullptr);
    if ((type != TYPE_TEXT && type != TYPE_TEXT_LIST) || (flags & kGuardedItemFlags) != 0) return MetaTarget::refused;
    BLOCKID next{};
    if (NSFItemInfoNext(walk.note, item, name.c_str(), (WORD)name.size(), &next, &type, nullptr, nullptr) != NOERROR)
      return MetaTarget::extend;
    item = next;
  }
}

/* The page's name for the log: control bytes would start a line of their
 * own. */
std::string loggedName(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

void storeMeta(HeadWalk& walk, _node* meta) {
  _attval* name = GetAttrByName(meta, "name");
  walk.import->current_attribute = name;
  if (name == nullptr || name->value == nullptr || name->value[0] == '\0' || !walk.store_meta ||
      walk.note == NULLHANDLE)
    return;
  const _attval* content = GetAttrByName(meta, "content");
  if (content == nullptr || content->value == nullptr) return;
  const size_t nameLength = strlen(name->value);
  if (nameLength > ITEM_NAME_MAX) return;  // no item can carry the name
  const std::string value = ParsedTextToLMBCS(walk.import, content->value, strnlen(content->value, 0xFFFF));
  const WORD length = (WORD)LMBCSCharacterCut(value.data(), (DWORD)value.size(), 0xFFFF);
  const std::string key(name->value, nameLength);
  const auto stored = walk.stored_meta.find(key);
  if (stored != walk.stored_meta.end()) {
    NSFItemAppendTextList(walk.note, key.c_str(), value.data(), length, stored->second ? TRUE : FALSE);
    return;
  }
  switch (metaTarget(walk, key)) {
    case MetaTarget::refused:
      AddInLogMessageText("%s: The meta element \"%s\" is not stored: a page may write only text items of "
                          "the note",
                          NOERROR, ProductLabel(walk.import->session), loggedName(key).c_str());
      return;
    case MetaTarget::create:
      walk.stored_meta.emplace(key, true);
      NSFItemSetText(walk.note, key.c_str(), value.data(), length);
      return;
    case MetaTarget::extend:
      // The same page imported again adds nothing to the note's own item.
      walk.stored_meta.emplace(key, false);
      NSFItemAppendTextList(walk.note, key.c_str(), value.data(), length, FALSE);
      return;
  }
}

/* One node; sets skip_children as the node asks. */
void visit(HeadWalk& walk, _node* node) {
  htmlimport_info* import = walk.import;
  switch (node->type) {
    case type_comment:
    case type_pi:
      import->skip_children = 1;
      return;
    case type_text:
      if (debug_level > 2) AddInLogMessageText("%s: TextNode in", NOERROR, ProductLabel(import->session));
      // Text outside a style element is the body walk's (or the title's).
      if (import->in_style && node->end > node->start)
        import->result =
            (SWORD)ParseAndLoadCSS(import, nullptr, import->lexer->text + node->start, node->end - node->start);
      if (debug_level > 2) AddInLogMessageText("%s: TextNode out", NOERROR, ProductLabel(import->session));
      return;
    case type_start:
    case type_startend:
      break;
    default:
      return;
  }
  if (node->name == nullptr || node->tag == nullptr) return;
  if (debug_level > 2)
    AddInLogMessageText("%s: StartTag in with %s", NOERROR, ProductLabel(import->session), node->name);
  import->in_style = 0;
  if (node->tag == tag_style) {
    const _attval* type = GetAttrByName(node, "type");
    if (type == nullptr || type->value == nullptr || strcasecmp(type->value, "text/css") == 0) import->in_style = 1;
  } else if (node->tag == tag_head) {
    if (node->first_child != nullptr) import->in_head = 1;
  } else if (node->tag == tag_script) {
    import->skip_children = 1;
  } else if (node->tag == tag_title) {
    storeTitle(walk, node);
  } else if (node->tag == tag_meta) {
    storeMeta(walk, node);
  }
}

/* After a node and its children: true when the walk of its level ends
 * here. */
bool levelEnds(HeadWalk& walk, _node* node) {
  htmlimport_info* import = walk.import;
  if (isElement(node, tag_head) || isElement(node, tag_body)) {
    import->in_head = 0;
    return true;
  }
  if (isElement(node->next, tag_body)) {
    import->in_head = 0;
    return true;
  }
  return false;
}

}  // namespace

void RecurseOnParsedHTMLHead(chunkprocess_info* process, htmlimport_info* import, _node* first, WORD depth) {
  if (process == nullptr || import == nullptr || import->lexer == nullptr) return;
  debug_level = CheckDebugLevel();
  if (depth == 1) {
    const _internal_RTCHUNK* chunk = process->chunk != nullptr ? process->chunk->internal : nullptr;
    if (chunk != nullptr && chunk->body_context_html != nullptr && chunk->body_context_html_length != 0)
      ParseAndLoadCSS(import, nullptr, chunk->body_context_html, chunk->body_context_html_length);
    import->result = 0;
  }
  HeadWalk walk;
  walk.process = process;
  walk.import = import;
  OmbryRTItem* item = process->output.item;
  walk.note = item != nullptr ? item->note : NULLHANDLE;
  walk.written_item = item != nullptr ? item->item_name : nullptr;
  char value[QX_PROPERTY_VALUE_MAX + 1] = {};
  if (import->options != nullptr && ExtractProperty(import->options, "TitleField=", value) == 1)
    walk.title_field = value;
  walk.store_meta = import->options != nullptr && ExtractProperty(import->options, "StoreMetaData=", value) == 1 &&
                    strcasecmp(value, "Yes") == 0;

  // Depth first in document order; `level` counts the levels below first's.
  size_t level = 0;
  _node* node = first;
  while (node != nullptr) {
    import->skip_children = 0;
    visit(walk, node);
    if (node->first_child != nullptr && !import->skip_children) {
      node = node->first_child;
      ++level;
      continue;
    }
    for (;;) {
      if (!levelEnds(walk, node) && node->next != nullptr) {
        node = node->next;
        break;
      }
      if (level == 0) return;
      node = node->parent;
      --level;
    }
  }
}
