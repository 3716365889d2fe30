/*
 * qxconvert: renders a rich-text item of a note in a database of the data
 * directory as HTML, the way the mail converter renders a body, or converts
 * the note to a MIME message, and writes the result to standard output. It is the quickest way to see what the
 * renderer makes of a stored item, and what the acceptance checks run.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/session/pool.h"
#include "platform/nsf.h"
#include "qxdb.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

const char kHelp[] =
    "qxconvert: render a rich-text item as HTML.\n"
    "\n"
    "Usage:\n"
    "  qxconvert html DB NOTE [ITEM] [PROPERTIES]\n"
    "                       render ITEM (default Body) of the note as an HTML\n"
    "                       document on standard output\n"
    "  qxconvert mime DB NOTE [PROPERTIES]\n"
    "                       convert the note's Body to a MIME message (the\n"
    "                       headers from the note's items, the body as HTML)\n"
    "                       on standard output\n"
    "  qxconvert help | --help\n"
    "                       this text\n"
    "\n"
    "DB is a database path inside the data directory (QX_DATA_DIRECTORY, else\n"
    "$HOME/.qxplenimar/data). NOTE is a note id in hex (0x optional) or a UNID\n"
    "of 32 hex digits. PROPERTIES are conversion properties as one argument of\n"
    "Name=value pairs separated by blanks, for example\n"
    "  \"MoveStylesInline=No UsePTags=Yes\"\n"
    "\n"
    "Exit status: 0 the document or message was written; 1 the database, note or item\n"
    "could not be read or the rendering failed (the status text is printed on\n"
    "standard error); 2 a usage error.\n";

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int failed(const std::string& what, STATUS status) {
  fprintf(stderr, "qxconvert: %s: %s\n", what.c_str(), qxdb::statusText(status).c_str());
  return kExitFailed;
}

int usage(const std::string& message) {
  fprintf(stderr, "qxconvert: %s (qxconvert --help says how)\n", message.c_str());
  return kExitUsage;
}

/* The note id named by note id or UNID; 0 when the text names none. */
STATUS resolveNote(const std::string& path, const std::string& text, NOTEID* id, bool* badText) {
  *badText = false;
  UNID unid;
  if (qxdb::parseUnid(text, &unid)) {
    DBHANDLE db = NULLHANDLE;
    STATUS st = NSFDbOpen(path.c_str(), &db);
    if (st != NOERROR) return st;
    st = NSFDbGetNoteInfoByUNID(db, &unid, id, nullptr, nullptr, nullptr);
    NSFDbClose(db);
    return st;
  }
  if (!qxdb::parseNoteId(text, id)) *badText = true;
  return NOERROR;
}

int html(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 4) return usage("html takes DB NOTE [ITEM] [PROPERTIES]");
  const std::string& path = args[0];
  const std::string itemName = args.size() > 2 ? args[2] : "Body";
  const std::string properties = args.size() > 3 ? args[3] : "";
  if (properties.size() > 65535) return usage("the properties are longer than 65,535 bytes");
  if (itemName.empty()) return usage("the item name is empty");

  NOTEID id = 0;
  bool badText = false;
  STATUS st = resolveNote(path, args[1], &id, &badText);
  if (badText) return usage("not a note id or UNID: " + args[1]);
  if (st != NOERROR) return failed("cannot find note " + args[1] + " in " + path, st);

  LSXLsiSession session;
  session.StartSession();
  OmbryRTItem* item = new OmbryRTItem(&session);
  st = item->Connect("", path.c_str(), id, itemName.c_str(), 0, nullptr);
  if (st == NOERROR && !item->IsConnected) st = ERR_ITEM_NOT_FOUND;
  if (st != NOERROR) {
    delete item;
    return failed("cannot read item " + itemName + " of note " + args[1] + " in " + path, st);
  }
  OmbryRTChunk* chunk = item->DefineChunk("Everything");
  if (chunk == nullptr) {
    const STATUS why = item->ResultStatus() != NOERROR ? item->ResultStatus() : ERR_GENERAL;
    delete item;
    return failed("cannot walk item " + itemName, why);
  }
  char* text = chunk->GenerateHTML("", "HTML", properties.c_str(), (WORD)properties.size(), nullptr,
                                   (ActOnTextProc) nullptr, (QueryLinkDataProc) nullptr);
  const STATUS status = chunk->status;
  int code = kExitOk;
  if (text != nullptr) {
    fputs(text, stdout);
    fputc('\n', stdout);
    OmbryDeallocatePtr(&session, text);
  }
  fflush(stdout);
  if (status != NOERROR) {
    code = failed("rendering item " + itemName + " of note " + args[1], status);
  } else if (text == nullptr) {
    code = failed("rendering item " + itemName + " of note " + args[1] + " gave no document", ERR_GENERAL);
  }
  delete chunk;
  delete item;
  return code;
}

int mime(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) return usage("mime takes DB NOTE [PROPERTIES]");
  const std::string& path = args[0];
  const std::string properties = args.size() > 2 ? args[2] : "";
  if (properties.size() > 65535) return usage("the properties are longer than 65,535 bytes");

  NOTEID id = 0;
  bool badText = false;
  STATUS st = resolveNote(path, args[1], &id, &badText);
  if (badText) return usage("not a note id or UNID: " + args[1]);
  if (st != NOERROR) return failed("cannot find note " + args[1] + " in " + path, st);

  LSXLsiSession session;
  session.StartSession();
  OmbryRTItem* item = new OmbryRTItem(&session);
  st = item->Connect("", path.c_str(), id, "Body", 0, nullptr);
  if (st == NOERROR && !item->IsConnected) st = ERR_ITEM_NOT_FOUND;
  if (st != NOERROR) {
    delete item;
    return failed("cannot read item Body of note " + args[1] + " in " + path, st);
  }
  item->ExportToMIME("<stdout>.eml", nullptr, nullptr, "HTML", properties.c_str(), (WORD)properties.size(),
                     properties.c_str(), (WORD)properties.size(), nullptr);
  fflush(stdout);
  const STATUS result = item->ResultStatus();
  delete item;
  if (result != NOERROR) return failed("converting note " + args[1] + " to MIME", result);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("no command given");
  const std::string command = argv[1];
  if (command == "help" || command == "--help" || command == "-h") {
    fputs(kHelp, stdout);
    return kExitOk;
  }
  if (command == "mime") return mime(std::vector<std::string>(argv + 2, argv + argc));
  if (command != "html") return usage("unknown command " + command);
  return html(std::vector<std::string>(argv + 2, argv + argc));
}
