/*
 * Creating a whole design element (LSXLsiSession::CreateDesignElement): the
 * design note of a kind, an item bound to its body, and the body filled
 * from a source file for image and file resources.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/platform_access.h"
#include "engine/session/property_strings.h"
#include "platform/addin.h"
#include "qxplenimar/rtchunk.h"

namespace {

/* The graphic of a file appended at the chunk: path the file, options its
 * property string (may be NULL). */
STATUS appendGraphicFromFile(LSXLsiSession*, OmbryRTChunk* chunk, const char* path, const char* options) {
  return chunk->AppendGraphic("File", path, options);
}

// The outcome of the conversion is read from the chunk's own status field, so this has to follow
// the call directly, before anything else uses the chunk.
STATUS convertBitmaps(LSXLsiSession*, OmbryRTChunk* chunk) {
  chunk->ConvertBitmaps(nullptr);
  return chunk->status;
}

// A null a matches nothing; b has to be a real string, which the literals passed below are.
bool equalsNoCase(const char* a, const char* b) { return a != nullptr && strcasecmp(a, b) == 0; }

/* The whole of a file: 0, or 259 when it cannot be opened or read. */
STATUS readFile(const char* path, std::vector<char>& out) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return ERR_NOEXIST;
  constexpr size_t kPiece = 65536;
  // Grows the buffer by one piece, reads into it, then trims it to the bytes really read. A short
  // piece ends the loop: 100000 bytes come as 65536 and 34464, while a file of exactly 65536 bytes
  // needs a second read that returns 0.
  for (size_t n = kPiece; n == kPiece;) {
    const size_t at = out.size();
    out.resize(at + kPiece);
    n = fread(out.data() + at, 1, kPiece, f);
    out.resize(at + n);
  }
  // A short read means either end of file or an error, and the stream can tell which only while it
  // is still open.
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) return ERR_NOEXIST;
  // The caller passes the size on as a DWORD, so a larger file is refused here and not cut by that
  // cast.
  if (out.size() > 0xFFFFFFFEu) return ERR_TOO_BIG;
  return NOERROR;
}

/* Fills an image resource from its source: the graphic it held goes, the
 * file's graphic is appended. */
STATUS fillImageResource(OmbryRTItem* item, const char* options, const char* name) {
  LSXLsiSession* session = item->session;
  std::vector<char> source(QX_PROPERTY_VALUE_MAX + 1, '\0');
  // Without a SourceFile= value the whole options text is taken as the path; the caller lets that
  // case through only when the text holds no '='.
  const bool named = ExtractProperty_s(options, "SourceFile=", source.data(), QX_PROPERTY_VALUE_MAX) &&
                     source[0] != '\0';
  STATUS st = NOERROR;
  // The old graphic goes before the new one is appended, and its chunk object is released before
  // the chunk over the whole item is defined. Having no graphic yet is no error.
  std::unique_ptr<OmbryRTChunk> old(item->DefineChunk("Graphic 1"));
  if (old != nullptr && old->Exists()) st = old->Remove();
  old.reset();
  if (st != NOERROR) return st;
  std::unique_ptr<OmbryRTChunk> all(item->DefineChunk("Everything"));
  if (all == nullptr) return ERR_GENERAL;
  if (!named) return appendGraphicFromFile(session, all.get(), options, nullptr);
  st = appendGraphicFromFile(session, all.get(), source.data(), options);
  // Converts when the source path contains ".bmp" but the resource name does not: logo.bmp stored
  // as logo.gif is converted, stored as logo.bmp it is kept as it is.
  if (st == NOERROR && strstr(source.data(), ".bmp") != nullptr && strstr(name, ".bmp") == nullptr)
    st = convertBitmaps(session, all.get());
  return st;
}

}  // namespace

// Looks up the kind, creates the design note, binds a new item to it and fills the body where a
// source is given. The caller owns the returned item; every failure returns null.
OmbryRTItem* LSXLsiSession::CreateDesignElement(const char* kind, const char* server, const char* path,
                                                const char* name, const char* options) {
  if (kind == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  const char* opts = options != nullptr ? options : "";
  std::vector<char> scratch(QX_PROPERTY_VALUE_MAX + 1, '\0');

  // The name is worked on as a copy: the caller's text stays as it was.
  std::string title = name;
  // With URLEncode= set, a\b c:d becomes a/b+c_d, and that changed name is used for the note, the
  // binding and the messages.
  if (ExtractPropertyBOOL(opts, "URLEncode=", scratch.data(), FALSE)) {
    for (char& c : title) {
      if (c == '\\')
        c = '/';
      else if (c == ' ')
        c = '+';
      else if (c == ':')
        c = '_';
    }
  }
  // Options come in two forms: a property string, or a bare source path without any '='. A bare
  // path implies replacing an existing element; a property string has to ask for it with
  // Overwrite=.
  const bool withEquals = strchr(opts, '=') != nullptr;
  const bool replace = opts[0] != '\0' && (!withEquals || ExtractPropertyBOOL(opts, "Overwrite=", scratch.data(), FALSE));

  const design_kind_info* row = LookupDesignKind(kind);
  if (row == nullptr) {
    PostSessionMessage(this, "TARVO: Unknown design element kind '%s'", kind);
    return nullptr;
  }
  auto* item = new OmbryRTItem(this);
  STATUS st = CreateDesignNote(this, row->kind, server, path, title.c_str(), row->pattern, row->body_item, replace);
  const char* t = title.c_str();
  if (st == NOERROR) {
    if (equalsNoCase(row->kind, "Form"))
      st = item->ConnectForm(server, path, t, nullptr);
    else if (equalsNoCase(row->kind, "Image Resource"))
      st = item->ConnectImageResource(server, path, t, nullptr);
    else if (equalsNoCase(row->kind, "Page"))
      st = item->ConnectPage(server, path, t, nullptr);
    else if (equalsNoCase(row->kind, "Shared Field"))
      st = item->ConnectSharedField(server, path, t, nullptr);
    else if (equalsNoCase(row->kind, "Subform"))
      st = item->ConnectSubform(server, path, t, nullptr);
  }

  if (st == NOERROR && equalsNoCase(row->kind, "Image Resource") && opts[0] != '\0' &&
      (!withEquals || (ExtractProperty_s(opts, "SourceFile=", scratch.data(), QX_PROPERTY_VALUE_MAX) &&
                       scratch[0] != '\0')))
    st = fillImageResource(item, opts, t);

  // A file resource is bound only when there is a source to load; without one the item is returned
  // unbound, with just its design note created.
  if (st == NOERROR && equalsNoCase(row->kind, "File Resource")) {
    std::string source;
    if (ExtractProperty_s(opts, "SourceFile=", scratch.data(), QX_PROPERTY_VALUE_MAX) && scratch[0] != '\0')
      source = scratch.data();
    else if (opts[0] != '\0' && !withEquals)
      source = opts;
    if (!source.empty()) {
      st = item->ConnectFileResource(server, path, t, nullptr);
      if (st == NOERROR && item->IsConnected) {
        std::vector<char> data;
        st = readFile(source.c_str(), data);
        // The part after the last dot is stored as the resource's file extension: report.pdf gives
        // pdf, a name without a dot gives txt.
        const char* dot = strrchr(t, '.');
        const char* extension = dot != nullptr ? dot + 1 : "txt";
        if (st == NOERROR)
          st = item->CreateFileResourceRichTextItemFromBuffer(extension, data.data(), (DWORD)data.size());
        if (st == NOERROR && !ExtractPropertyBOOL(opts, "OverrideSave=", scratch.data(), FALSE)) st = item->Save();
      }
    }
  }

  if (st != NOERROR) {
    AddInLogMessageText("%s: Unable to create the %s design element '%s'", st, ProductLabel(this), row->kind, t);
    delete item;
    return nullptr;
  }
  return item;
}
