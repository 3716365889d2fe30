/*
 * The rewrite of image and attachment links in the parsed HTML of a MIME
 * body (AlterParsedHTML). Attachment synchronisation collects the links to
 * attached files, renames them and adds links for files without one; the
 * conversion of "cid:" images writes the message's inline images as files
 * and points the HTML at them. The tree is changed in place and stays the
 * caller's, who prints it into the MIME part and frees it.
 *
 * File names in mode 6 come from the sender (Content-ID, part name): only
 * their last path component is used, control characters dropped, and the
 * file is created exclusively without following a link, so a rewrite never
 * writes outside its directory or over another file.
 */
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "engine/mime/mime_input.h"
#include "engine/records/chunkprocess.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/attachments.h"
#include "engine/session/charsets.h"
#include "engine/session/debug_level.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "html/cleaner/markweave.h"
#include "html/import/css_rules.h"
#include "html/import/html_import.h"
#include "html/import/tree_walk.h"
#include "platform/addin.h"
#include "platform/nsfdb.h"
#include "platform/nsfnote.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr const char* kOpenAttachment = "xsp/.ibmmodres/domino/OpenAttachment";
constexpr const char* kFileMarker = "/$File/";
constexpr size_t kNameMax = 255;
constexpr WORD kUtf8 = 171;

/* The state of one rewrite call. */
struct Rewrite {
  chunkprocess_info* process = nullptr;
  htmlimport_info* import = nullptr;
  WORD mode = 0;
  bool stopped = false;          /* no memory: the walk ends at once */
  bool undirected = false;       /* mode 6 met a reference without a directory to write to */
  int unnamed = 0;               /* image<n> names given so far */
  std::map<std::string, std::string> files; /* cid text -> file name used (mode 6) */
};

OmbryRTItem* itemOf(Rewrite& w) { return w.process != nullptr ? w.process->output.item : nullptr; }

/* The attachment name of a link address: after the last "/" of an
 * OpenAttachment address, else after "/$File/"; NULL for neither. */
const char* attachmentName(const char* href) {
  if (href == nullptr) return nullptr;
  if (strstr(href, kOpenAttachment) != nullptr) {
    const char* slash = strrchr(href, '/');
    return slash + 1;
  }
  const char* file = strstr(href, kFileMarker);
  return file != nullptr ? file + strlen(kFileMarker) : nullptr;
}

/* The first attribute of that name (any case) that has a value. */
_attval* valuedAttribute(_node* node, const char* name) {
  for (_attval* a = node->attributes; a != nullptr; a = a->next)
    if (a->name != nullptr && strcasecmp(a->name, name) == 0 && a->value != nullptr) return a;
  return nullptr;
}

char* attributeValue(_node* node, const char* name) {
  _attval* a = valuedAttribute(node, name);
  return a != nullptr ? a->value : nullptr;
}

bool copyName(char* out, const char* text, size_t length) {
  if (length > kNameMax) return false;
  memcpy(out, text, length);
  out[length] = '\0';
  return true;
}

/* The text in LMBCS (the context's character set) into out (256 bytes). */
void toLMBCS(Rewrite& w, const char* text, char* out) {
  const size_t length = strlen(text);
  ConvertBytesToLMBCS(w.import->session, text, length, out, (WORD)(kNameMax + 1), w.import->charset_csid);
}

/* Appends a new chain node at the end of the chain at *head; NULL without
 * memory. */
attachmentchain_info* appendNode(attachmentchain_info** head) {
  auto* node = new (std::nothrow) attachmentchain_info();
  if (node == nullptr) return nullptr;
  while (*head != nullptr) head = &(*head)->next;
  *head = node;
  return node;
}

/* The note's universal id as 32 hexadecimal digits. */
std::string unidText(OmbryRTItem* item) {
  ORIGINATORID oid{};
  if (item != nullptr && item->note != NULLHANDLE) NSFNoteGetInfo(item->note, _NOTE_OID, &oid);
  char text[40];
  snprintf(text, sizeof text, "%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1],
           (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
  return text;
}

/* A new element of the cleaner's tree; NULL without memory. */
_node* newElement(const char* name) {
  _node* node = NewNode();
  if (node == nullptr) return nullptr;
  node->type = type_start;
  node->name = wstrdup(name);
  if (node->name == nullptr) {
    FreeNode(node);
    return nullptr;
  }
  FindTag(node);
  return node;
}

bool addAttribute(_node* node, const char* name, const char* value) {
  _attval* a = AddAttribute(node, name, value);
  return a != nullptr && a->name != nullptr && a->value != nullptr;
}

/* An element a to the address holding the file icon: NULL without memory. */
_node* attachmentLink(OmbryRTItem* item, const std::string& href, const char* title, const char* className,
                      const char* alt) {
  _node* a = newElement("a");
  _node* img = newElement("img");
  bool ok = a != nullptr && img != nullptr && addAttribute(a, "href", href.c_str());
  if (ok && title != nullptr) ok = addAttribute(a, "title", title);
  if (ok && className != nullptr) ok = addAttribute(a, "class", className);
  const char* icon = item != nullptr ? item->AddFileImageToMime(alt) : "/icons/fileatt.gif";
  if (ok) ok = addAttribute(img, "src", icon) && addAttribute(img, "border", "0") && addAttribute(img, "alt", alt);
  if (!ok) {
    if (a != nullptr) FreeNode(a);
    if (img != nullptr) FreeNode(img);
    return nullptr;
  }
  InsertNodeAtEnd(a, img);
  return a;
}

/* ---- Mode 1: attached-file markers in text ---- */

/* Where the marker's closing text begins (at least one character after
 * it), searching from `from`; -1 when none. */
long closingAt(const char* text, size_t length, size_t from, const char* closing) {
  const size_t n = strlen(closing);
  for (size_t i = from; i + n < length; ++i)
    if (memcmp(text + i, closing, n) == 0) return (long)i;
  return -1;
}

/* Looks for the first attached-file marker in the text node and turns it
 * into a link; returns the node the walk goes on with after this one. */
_node* markerToLink(Rewrite& w, _node* node) {
  _lexer* lexer = w.import->lexer;
  const char* text = lexer->text + node->start;
  const size_t length = node->end > node->start ? node->end - node->start : 0;
  static const struct {
    const char* opening; /* after the parenthesis */
    const char* closing;
    size_t least;        /* characters from the parenthesis to the end */
  } kMarkers[] = {{"(", "))", 0}, {"See attached file: '", "')", 22}, {"Attached file: '", "')", 18}};
  for (size_t at = 0; at + 4 < length; ++at) {
    if (text[at] != '(') continue;
    for (const auto& m : kMarkers) {
      const size_t open = strlen(m.opening);
      if (at + 1 + open > length || memcmp(text + at + 1, m.opening, open) != 0) continue;
      if (m.least != 0 && length - at < m.least) continue;
      const size_t nameStart = at + 1 + open;
      const long close = closingAt(text, length, nameStart, m.closing);
      if (close < 0) continue;
      // The first marker found ends the scan.
      const size_t nameLength = (size_t)close - nameStart;
      if (nameLength < 2 || nameLength > kNameMax) return node->next;
      const std::string name(text + nameStart, nameLength);
      attachmentchain_info** chain = w.process->rewrite_chain;
      if (chain != nullptr) {
        attachmentchain_info* entry = appendNode(chain);
        if (entry == nullptr) {
          w.stopped = true;
          return nullptr;
        }
        snprintf(entry->mime_name, sizeof entry->mime_name, "%s", name.c_str());
        snprintf(entry->mime_name_target, sizeof entry->mime_name_target, "%s", name.c_str());
        snprintf(entry->stored_name_target, sizeof entry->stored_name_target, "%s", name.c_str());
        toLMBCS(w, name.c_str(), entry->stored_name);
      }
      OmbryRTItem* item = itemOf(w);
      std::string href = std::string(kOpenAttachment) + "/" +
                         (item != nullptr && item->database_path != nullptr ? item->database_path : "") + "/" +
                         unidText(item) + "/" + (item != nullptr && item->item_name != nullptr ? item->item_name : "") +
                         "/" + name;
      _node* link = attachmentLink(item, href, nullptr, nullptr, name.c_str());
      if (link == nullptr) {
        w.stopped = true;
        return nullptr;
      }
      _node* rest = nullptr;
      const size_t after = (size_t)close + strlen(m.closing);
      if (after < length) {
        rest = NewNode();
        if (rest == nullptr) {
          FreeNode(link);
          w.stopped = true;
          return nullptr;
        }
        rest->type = type_text;
        rest->start = node->start + (uint32_t)after;
        rest->end = node->end;
      }
      // The text before the link ends before the character ahead of the
      // parenthesis (a marker at the start leaves it empty).
      node->end = node->start + (uint32_t)(at > 0 ? at - 1 : 0);
      InsertNodeAfterElement(node, link);
      if (rest != nullptr) InsertNodeAfterElement(link, rest);
      return rest != nullptr ? rest : link->next;
    }
  }
  return node->next;
}

/* ---- Modes 1, 2, 4, 5: element a ---- */

void collectLink(Rewrite& w, _node* a) {
  _attval* href = GetAttrByName(a, "href");
  const char* name = href != nullptr ? attachmentName(href->value) : nullptr;
  if (name == nullptr || strlen(name) > kNameMax || w.process->rewrite_chain == nullptr) return;
  const char* title = attributeValue(a, "title");
  if (title == nullptr || title[0] == '\0') {
    title = nullptr;
    if (a->first_child != nullptr && a->first_child->tag == tag_img) title = attributeValue(a->first_child, "alt");
  }
  attachmentchain_info* entry = appendNode(w.process->rewrite_chain);
  if (entry == nullptr) {
    w.stopped = true;
    return;
  }
  copyName(entry->stored_name_target, name, strlen(name));
  copyName(entry->stored_name, name, strlen(name));
  if (title != nullptr && title[0] != '\0' && strchr(title, '.') != nullptr && strncmp(title, name, kNameMax) != 0) {
    snprintf(entry->mime_name_target, sizeof entry->mime_name_target, "%s", title);
    snprintf(entry->mime_name, sizeof entry->mime_name, "%s", title);
  }
}

void markLinked(Rewrite& w, _node* a) {
  _attval* href = valuedAttribute(a, "href");
  const char* name = href != nullptr ? attachmentName(href->value) : nullptr;
  OmbryRTItem* item = itemOf(w);
  if (name == nullptr || strlen(name) > kNameMax || item == nullptr || item->internal == nullptr) return;
  const char* alt = "";
  if (a->first_child != nullptr && a->first_child->tag == tag_img) {
    const char* given = attributeValue(a->first_child, "alt");
    if (given != nullptr && strchr(given, '.') != nullptr && strcmp(given, name) != 0) alt = given;
  }
  for (attachmentchain_info* c = item->internal->attachment_chain; c != nullptr; c = c->next) {
    if (strcmp(c->stored_name_target, name) != 0) continue;
    if ((c->mime_name_target[0] == '\0' && (alt[0] == '\0' || strcmp(alt, c->stored_name_target) == 0)) ||
        strcmp(c->mime_name_target, alt) == 0)
      c->referenced = 1;
  }
}

/* Mode 2: true when the link was removed (*next is then the walk's next). */
bool removeLink(Rewrite& w, _node* a, _node** next) {
  _attval* href = valuedAttribute(a, "href");
  const char* name = href != nullptr ? attachmentName(href->value) : nullptr;
  if (name == nullptr || w.process->rewrite_name == nullptr || strlen(name) > kNameMax ||
      strcasecmp(name, w.process->rewrite_name) != 0)
    return false;
  _node* img = treewalk::siblingsThenInside(a->first_child, [](_node* n) { return n->tag == tag_img; });
  OmbryRTItem* item = itemOf(w);
  if (img != nullptr && item != nullptr) {
    const char* src = attributeValue(img, "src");
    item->RemoveFileImageFromMime(src != nullptr ? src : "");
  }
  *next = DiscardElement(a);
  return true;
}

void renameLink(Rewrite& w, _node* a) {
  _attval* href = valuedAttribute(a, "href");
  const char* name = href != nullptr ? attachmentName(href->value) : nullptr;
  const char* from = w.process->rewrite_old_name;
  const char* to = w.process->rewrite_new_name;
  if (name == nullptr || from == nullptr || to == nullptr || strlen(name) > kNameMax || strcasecmp(name, from) != 0)
    return;
  std::string value(href->value, (size_t)(name - href->value));
  value += to;
  char* copy = wstrdup(value.c_str());
  if (copy == nullptr) return;
  SetAttrValue(href, copy);
}

/* ---- Mode 3: the link of an attachment without one ---- */

void appendLink(Rewrite& w, _node* body) {
  attachmentchain_info* attachment = w.process->rewrite_attachment;
  if (attachment == nullptr) return;
  attachment->referenced = 1;
  OmbryRTItem* item = itemOf(w);
  char path[1024] = {};
  if (item != nullptr && item->database != NULLHANDLE) NSFDbPathGet(item->database, path, nullptr);
  std::string href = std::string(kOpenAttachment) + "/";
  /* "&" stays itself: the printer writes it as "&amp;". */
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\') href += '/';
    else if (*p == ' ') href += "%20";
    else href += *p;
  }
  /* Names in the target set, or as stored when no set was asked for. */
  const char* stored = attachment->stored_name_target[0] != '\0' ? attachment->stored_name_target
                                                                  : attachment->stored_name;
  const char* mime = attachment->mime_name_target[0] != '\0' ? attachment->mime_name_target
                     : attachment->mime_name[0] != '\0'      ? attachment->mime_name
                                                             : stored;
  href += "/" + unidText(item) + "/" + (item != nullptr && item->item_name != nullptr ? item->item_name : "") + "/" +
          stored;
  _node* hr = newElement("hr");
  _node* a = attachmentLink(item, href, mime, "xspLinkFileDownload", mime);
  if (hr == nullptr || a == nullptr) {
    if (hr != nullptr) FreeNode(hr);
    if (a != nullptr) FreeNode(a);
    w.stopped = true;
    return;
  }
  InsertNodeAtEnd(body, hr);
  InsertNodeAtEnd(body, a);
}

/* ---- Mode 6: cid: images to files ---- */

/* Step 1: the id and extension of a cid: reference (the text after
 * "cid:"). */
void cidName(const std::string& rest, std::string* id, std::string* extension) {
  *id = rest;
  extension->clear();
  if (rest.size() >= 3 && strncasecmp(rest.c_str(), "_a_", 3) == 0 && rest.find('.', 3) == std::string::npos) {
    *id = rest.substr(3);
    *extension = ".gif";
  }
}

/* The last path component of a name, without control characters; empty,
 * "." and ".." become image<n>. */
std::string safeName(Rewrite& w, const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  std::string out;
  for (char c : name.substr(slash == std::string::npos ? 0 : slash + 1))
    if ((unsigned char)c >= 0x20 && c != 0x7F) out += c;
  if (out.empty() || out == "." || out == "..") out = "image" + std::to_string(++w.unnamed);
  return out;
}

std::string joined(const char* directory, const std::string& name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

/* Whether the file at path holds exactly these bytes. */
bool sameBytes(const std::string& path, const unsigned char* data, DWORD size) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (DWORD)st.st_size == size;
  std::vector<char> buffer(same ? std::min<size_t>(size, 65536) : 0);
  for (DWORD done = 0; same && done < size;) {
    const ssize_t n = read(fd, buffer.data(), std::min<size_t>(size - done, buffer.size()));
    if (n <= 0 || memcmp(buffer.data(), data + done, (size_t)n) != 0) same = false;
    else done += (DWORD)n;
  }
  close(fd);
  return same;
}

enum class Written { made, reused, taken, failed };

/* Creates the file with the bytes unless a file is there. */
Written writeNew(const std::string& path, const unsigned char* data, DWORD size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno != EEXIST) return Written::failed;
    return sameBytes(path, data, size) ? Written::reused : Written::taken;
  }
  bool ok = true;
  for (DWORD done = 0; ok && done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) ok = false;
    else done += (DWORD)n;
  }
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(path.c_str());
    return Written::failed;
  }
  return Written::made;
}

/* Whether the name ends in an image file's extension. */
bool hasImageExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const char* extension = name.c_str() + dot + 1;
  for (const char* known : {"gif", "jpg", "jpeg", "jpe", "png"})
    if (strcasecmp(extension, known) == 0) return true;
  return false;
}

/* The file name of the cid: reference (the text after "cid:"), writing the
 * image's file when the chain has it; the same reference gives the same
 * name within one rewrite. */
std::string imageFile(Rewrite& w, const std::string& rest, bool writeFile) {
  auto known = w.files.find(rest);
  if (known != w.files.end()) return known->second;
  std::string id, extension;
  cidName(rest, &id, &extension);
  mimeimage_info* image = nullptr;
  if (writeFile) {
    for (mimeimage_info* i = w.process->rewrite_images; i != nullptr && i->content_id != nullptr; i = i->next) {
      if (strcasecmp(i->content_id, id.c_str()) == 0) {
        image = i;
        break;
      }
    }
    if (image != nullptr) {
      if (image->second_name != nullptr && image->second_name[0] != '\0') id = image->second_name;
      // A file a browser opens by its name ends in its image kind's
      // extension: content ids ("part1.06@host") seldom do.
      if (hasImageExtension(id)) extension.clear();
      else extension = image->kind == QX_MIME_IMAGE_JPEG ? ".jpg" : image->kind == QX_MIME_IMAGE_PNG ? ".PNG" : ".gif";
    }
  }
  std::string stem = safeName(w, id);
  std::string name = stem + extension;
  if (extension.empty()) {
    /* Another file of the name is told apart before its extension. */
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0) {
      extension = stem.substr(dot);
      stem.resize(dot);
    }
  }
  if (image != nullptr && image->data != nullptr && image->size != 0) {
    for (int n = 1; n < 1000; ++n) {
      const Written done = writeNew(joined(w.process->rewrite_directory, name), image->data, image->size);
      if (done != Written::taken) break;
      name = stem + "-" + std::to_string(n) + extension;
    }
  }
  if (writeFile) w.files[rest] = name;
  return name;
}

/* The directory's last component and "/" ("" when it has no "/"). */
std::string relativePrefix(const char* directory) {
  std::string dir(directory);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const size_t slash = dir.rfind('/');
  return slash == std::string::npos ? dir + "/" : dir.substr(slash + 1) + "/";
}

bool setValue(_attval* attribute, const std::string& value) {
  char* copy = wstrdup(value.c_str());
  if (copy == nullptr) return false;
  SetAttrValue(attribute, copy);
  return true;
}

/* An img: true when its src was a cid: reference (its turn ends). */
bool imageToFile(Rewrite& w, _node* img) {
  _attval* src = nullptr;
  for (_attval* a = img->attributes; a != nullptr && src == nullptr; a = a->next)
    if (a->name != nullptr && strcasecmp(a->name, "src") == 0 && a->value != nullptr &&
        strncasecmp(a->value, "cid:", 4) == 0)
      src = a;
  if (src == nullptr) return false;
  if (w.process->rewrite_directory == nullptr || w.process->rewrite_directory[0] == '\0') {
    w.undirected = true;
    return true;
  }
  const std::string name = imageFile(w, src->value + 4, true);
  if (setValue(src, relativePrefix(w.process->rewrite_directory) + name)) w.process->done = 1;
  return true;
}

/* A block with a cid: background or style: true when rewritten. */
bool backgroundToFile(Rewrite& w, _node* node) {
  const bool directory = w.process->rewrite_directory != nullptr && w.process->rewrite_directory[0] != '\0';
  for (_attval* a = node->attributes; a != nullptr; a = a->next) {
    if (a->name == nullptr || a->value == nullptr) continue;
    const bool cid = (strcasecmp(a->name, "background") == 0 && strncasecmp(a->value, "cid:", 4) == 0) ||
                     (strcasecmp(a->name, "style") == 0 && stristr(a->value, "(cid:") != nullptr);
    if (cid && !directory) {
      w.undirected = true;
      return true;
    }
    if (strcasecmp(a->name, "background") == 0 && strncasecmp(a->value, "cid:", 4) == 0) {
      const std::string name = imageFile(w, a->value + 4, false);
      if (setValue(a, joined(w.process->rewrite_directory, name))) w.process->done = 1;
      return true;
    }
    if (strcasecmp(a->name, "style") == 0) {
      const char* at = stristr(a->value, "(cid:");
      if (at == nullptr) continue;
      const char* rest = at + 5;
      const size_t idLength = strcspn(rest, ")'\" ");
      const std::string name = imageFile(w, std::string(rest, idLength), false);
      std::string value(a->value, (size_t)(at - a->value));
      value += "(" + joined(w.process->rewrite_directory, name) + (rest + idLength);
      if (setValue(a, value)) w.process->done = 1;
      return true;
    }
  }
  return false;
}

bool isBlockWithBackground(const _node* n) {
  return n->tag == tag_table || n->tag == tag_th || n->tag == tag_tr || n->tag == tag_td || n->tag == tag_div ||
         n->tag == tag_p;
}

/* One node's own step; false when its turn ends (children not visited).
 * *next is set when the step chose the walk's next node. */
bool step(Rewrite& w, _node* n, _node** next, bool* chosen) {
  *chosen = false;
  w.import->skip_children = 0;
  if (n->type == type_comment || n->type == type_pi) w.import->skip_children = 1;
  if (n->type == type_text && w.mode == 1) {
    *next = markerToLink(w, n);
    *chosen = true;
    return false;
  }
  if (!treewalk::isElement(n) || n->name == nullptr) return w.import->skip_children == 0;
  if (n->tag == tag_a) {
    switch (w.mode) {
      case 1: collectLink(w, n); break;
      case 4: markLinked(w, n); break;
      case 2:
        if (removeLink(w, n, next)) {
          *chosen = true;
          return false;
        }
        break;
      case 5: renameLink(w, n); return false;
      default: break;
    }
  } else if (w.mode == 6 && n->tag == tag_img) {
    if (imageToFile(w, n)) return false;
  } else if (w.mode == 6 && isBlockWithBackground(n)) {
    /* The block's content is walked too: images and cells inside it have
     * references of their own. */
    backgroundToFile(w, n);
  }
  return w.import->skip_children == 0;
}

void trace(const _node* n) {
  if (debug_level >= 5 && n->type == type_start && n->name != nullptr)
    AddInLogMessageText("POSTPROCESS (RecurseAlter) StartTag done with %s", NOERROR, n->name);
}

/* A node's step after its children. */
void after(Rewrite& w, _node* n) {
  if (w.mode == 3 && n->type == type_start && n->tag == tag_body) appendLink(w, n);
  trace(n);
}

}  // namespace

namespace {

void walk(Rewrite& w, _node* first);

}  // namespace

void RecurseAlterParsedHTML(chunkprocess_info* process, htmlimport_info* import, _node* first, WORD depth) {
  (void)depth;
  if (process == nullptr || import == nullptr || first == nullptr) return;
  Rewrite w;
  w.process = process;
  w.import = import;
  w.mode = process->rewrite_mode;
  walk(w, first);
  // A link or chain node lost for want of memory is never a success.
  if (w.stopped) import->result = ERR_MEMORY;
  // Without a directory no reference can be pointed at a file (and none is
  // written at the file system's root).
  else if (w.undirected) import->result = ERR_BAD_ARGUMENT;
}

namespace {

void walk(Rewrite& w, _node* first) {
  // In document order without recursion: a node's after-step runs when the
  // walk leaves it upwards or sideways.
  _node* top = first->parent;
  _node* n = first;
  while (n != nullptr && !w.stopped) {
    _node* next = nullptr;
    bool chosen = false;
    _node* parent = n->parent; /* the step may free n */
    const bool descend = step(w, n, &next, &chosen);
    if (w.stopped) break;
    if (chosen) {
      // The step replaced or removed the node: go on from what it named,
      // finishing the parents the walk leaves on the way.
      if (next != nullptr) {
        n = next;
        continue;
      }
      _node* up = parent;
      n = nullptr;
      while (up != nullptr && up != top) {
        after(w, up);
        if (up->next != nullptr) {
          n = up->next;
          break;
        }
        up = up->parent;
      }
      continue;
    }
    if (descend && n->first_child != nullptr) {
      n = n->first_child;
      continue;
    }
    // Leave n: its after-step, then those of the parents left behind.
    for (;;) {
      after(w, n);
      if (w.stopped) return;
      if (n->next != nullptr) {
        n = n->next;
        break;
      }
      n = n->parent;
      if (n == nullptr || n == top) return;
    }
  }
}

}  // namespace

LONG AlterParsedHTML(const char* options, chunkprocess_info* process, htmlimport_info* import) {
  if (process == nullptr || import == nullptr || import->lexer == nullptr) return ERR_BAD_ARGUMENT;
  // 1. Unit factors and the character set.
  char value[QX_PROPERTY_VALUE_MAX + 1];
  import->pixel_twips = 15.0f;
  if (options != nullptr && ExtractProperty_s(options, "PixelMultiplier=", value, sizeof value)) {
    const double f = atof(value);
    if (f >= 1 && f <= 99) import->pixel_twips = (float)f;
  }
  import->em_inches = 0.15f;
  if (import->options != nullptr && ExtractProperty_s(import->options, "EMMultiplier=", value, sizeof value)) {
    const double f = atof(value);
    if (f >= 0.05 && f <= 1) import->em_inches = (float)f;
  }
  import->cm_inches = 0.3937008f;
  import->mm_inches = 0.03937008f;
  import->pt_inches = 0.013888889f;
  if (import->options != nullptr && ExtractProperty_s(import->options, "SuppressBlackBackground=", value, sizeof value) &&
      strcasecmp(value, "Yes") == 0)
    import->suppress_black_background = 1;
  char charset[QX_PROPERTY_VALUE_MAX + 1] = {};
  if (import->options == nullptr || !ExtractProperty_s(import->options, "charset=", charset, sizeof charset))
    FindCharsetFromMeta(import->document, charset);
  import->charset_csid = charset[0] != '\0' ? CSIDFromString(charset, kUtf8) : kUtf8;

  // 2. The walk, unless the parse counted errors.
  if (!OnlyErrors && import->lexer->error_count == 0) {
    import->result = 0;
    RecurseAlterParsedHTML(process, import, import->document, 1);
    for (_CSSSRuleHeader*& rules : import->rule_sets) {
      delete rules;
      rules = nullptr;
    }
  }
  // 3. The tree, the lexer and the cleaner's tables stay for the caller.
  if (import->lexer->error_count != 0 || import->lexer->warning_count != 0) GeneralInfo(errout);

  // 4.
  if (import->lexer->error_count != 0) return 2;
  if (import->lexer->warning_count != 0) return 1;
  return import->result;
}
