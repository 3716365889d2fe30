/*
 * The package files of a collection's EPUB 3 publication: the container
 * file, the style sheet, the title page, the package document (metadata,
 * manifest, spine, guide), the category pages, the navigation document and
 * the NCX table of contents.
 *
 * They are written after the document pass, from its work state
 * (epub_export.h), so that they list exactly what the archive holds: the
 * pages that were written (one per document), the images, image resources
 * and attachments stored beside them, and the icons and cover that went in.
 * Each file is composed in the export's work buffer and written to its
 * entry in pieces once the composed text passes the flush limit.
 *
 * Everything that comes from outside (option texts, titles, categories,
 * labels, names) reaches the XML escaped, as UTF-8 with numeric character
 * references only; labels are cut between whole characters and references.
 * The themed tables carry their layout in CSS, since EPUB 3's XHTML has no
 * table layout attributes, and the navigation document always holds a toc
 * nav with an ordered list.
 */
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/collections/collections.h"
#include "engine/collections/epub_export.h"
#include "engine/collections/sorting.h"
#include "engine/mime/epub_chapter.h"
#include "engine/session/dates.h"
#include "engine/session/ombryzip.h"
#include "engine/session/qxtext.h"
#include "platform/names.h"
#include "platform/nsfdb.h"
#include "platform/timedate.h"

namespace {

const char kDefaultTocTitle[] = "Table of Contents";
const char kXmlDeclaration[] = "<?xml version='1.0' encoding='utf-8'?>";
const char kNavigationStart[] =
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"en\" "
    "lang=\"en\">";
/* Labels longer than this many characters are cut to kLabelKept and an
 * ellipsis. */
constexpr size_t kLabelLimit = 72;
constexpr size_t kLabelKept = 70;
const char kEllipsis[] = "&#8230;";

/* ---- composing a file in the work buffer ---- */

/* One text file: composed in the work buffer and written to its entry in
 * pieces (the first opens the entry, the last closes it). */
class packageFile {
 public:
  packageFile(epubexport_info* state, std::string entry) : state_(state), entry_(std::move(entry)) {
    if (state_->Work == nullptr) failed_ = ERR_MEMORY;
  }
  packageFile(const packageFile&) = delete;
  packageFile& operator=(const packageFile&) = delete;

  packageFile& put(const char* text, size_t n) {
    if (failed_ != NOERROR || n == 0) return *this;
    if (used_ + n >= QX_EPUB_WORK_SIZE) flush(false);
    if (n >= QX_EPUB_WORK_SIZE) {
      write(text, n, false);  // a piece larger than the buffer goes as it is
      return *this;
    }
    memcpy(state_->Work + used_, text, n);
    used_ += n;
    return *this;
  }
  packageFile& put(const std::string& text) { return put(text.data(), text.size()); }
  packageFile& put(const char* text) { return put(text, strlen(text)); }
  /* The text, a line end, and a flush once the text passes the limit. */
  template <typename T>
  packageFile& line(const T& text) {
    put(text);
    put("\r\n", 2);
    if (used_ > QX_EPUB_FLUSH_LIMIT) flush(false);
    return *this;
  }
  /* Writes what is left and closes the entry: 0 or the first failure. */
  STATUS finish() {
    if (failed_ == NOERROR) flush(true);
    return failed_;
  }

 private:
  void flush(bool close) {
    write(state_->Work, used_, close);
    memset(state_->Work, 0, used_);
    used_ = 0;
  }
  void write(const char* data, size_t n, bool close) {
    if (failed_ != NOERROR) return;
    const int st = OmbryAddToZipFile(state_->Zip, entry_.c_str(), data, (DWORD)n, opened_ ? 0 : 1, close ? 1 : 0, 0);
    opened_ = true;
    if (st != 0) failed_ = ERR_IO;
  }

  epubexport_info* state_;
  std::string entry_;
  size_t used_ = 0;
  bool opened_ = false;
  STATUS failed_ = NOERROR;
};

/* ---- texts ---- */

/* A text as XML in one of CollectionXmlText's modes; empty for NULL. */
std::string xmlText(const epubexport_info* state, const char* text, int mode) {
  if (text == nullptr || text[0] == '\0') return std::string();
  // Every byte may become a reference of up to ten characters.
  std::string out(strlen(text) * 10 + 16, '\0');
  const size_t n = CollectionXmlText(state->Session, text, mode, out.data(), out.size());
  out.resize(n < out.size() ? n : out.size() - 1);
  return out;
}
/* An option's or another raw text (platform character set) as XML. */
std::string optionXml(const epubexport_info* state, const char* text) {
  return xmlText(state, text, QX_XML_FROM_LMBCS);
}
/* A title or category text as the collection stored it, as XML. */
std::string storedXml(const epubexport_info* state, const char* text) {
  return xmlText(state, text, state->Options.TitleMode);
}

/* Length of the character or character reference that starts at text. */
size_t unitLength(const char* text, size_t left) {
  const unsigned char c = (unsigned char)text[0];
  if (c == '&') {
    for (size_t i = 1; i < left && i < 12; ++i) {
      if (text[i] == ';') return i + 1;
      if (!isalnum((unsigned char)text[i]) && text[i] != '#') break;
    }
    return 1;
  }
  size_t n = 1;
  if (c >= 0xF0) n = 4;
  else if (c >= 0xE0) n = 3;
  else if (c >= 0xC0) n = 2;
  return n < left ? n : left;
}

/* A label as listed: its first 70 characters and an ellipsis when it has
 * more than 72; a character reference or a UTF-8 sequence counts as one
 * character and is never cut. */
std::string listLabel(const char* prefix, const char* label) {
  std::string text = std::string(prefix) + label;
  std::vector<size_t> ends;
  for (size_t at = 0; at < text.size();) {
    at += unitLength(text.data() + at, text.size() - at);
    ends.push_back(at);
  }
  if (ends.size() <= kLabelLimit) return text;
  return text.substr(0, ends[kLabelKept - 1]) + kEllipsis;
}

/* A path inside the package as a URL: its UTF-8 form with bytes other than
 * letters, digits, "-", ".", "_", "~" and "/" percent-encoded (which also
 * keeps it clear of XML's special characters). */
std::string hrefText(const std::string& path) { return qxtext::PercentEncode(path, "/"); }

/* The lower-case extension of a name (after its last "." in the last
 * component); empty when none. */
std::string extensionOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = (char)tolower((unsigned char)c);
  return ext;
}

/* The media type of an image by its name: GIF without an extension. */
std::string imageMediaType(const std::string& name) {
  const std::string ext = extensionOf(name);
  if (ext.empty() || ext == "gif") return "image/gif";
  if (ext.compare(0, 2, "jp") == 0) return "image/jpeg";
  if (ext == "svg") return "image/svg+xml";
  return "image/" + ext;
}

/* The media type of an attached file by its extension. */
const char* fileMediaType(const std::string& name) {
  static const struct {
    const char* ext;
    const char* type;
  } kTypes[] = {
      {"gif", "image/gif"},         {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"png", "image/png"},         {"svg", "image/svg+xml"},      {"bmp", "image/bmp"},
      {"pdf", "application/pdf"},   {"txt", "text/plain"},         {"csv", "text/csv"},
      {"htm", "text/html"},         {"html", "text/html"},         {"xml", "application/xml"},
      {"css", "text/css"},          {"js", "application/javascript"}, {"json", "application/json"},
      {"zip", "application/zip"},   {"rtf", "application/rtf"},    {"doc", "application/msword"},
      {"xls", "application/vnd.ms-excel"}, {"ppt", "application/vnd.ms-powerpoint"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"mp3", "audio/mpeg"},        {"mp4", "video/mp4"},          {"ics", "text/calendar"},
      {"eml", "message/rfc822"},
  };
  const std::string ext = extensionOf(name);
  for (const auto& t : kTypes)
    if (ext == t.ext) return t.type;
  return "application/octet-stream";
}

/* A name below "EPUB/" as the package refers to it. */
std::string packagePath(const char* entryName) {
  return strncmp(entryName, "EPUB/", 5) == 0 ? std::string(entryName + 5) : std::string(entryName);
}

/* ---- the work state as the files see it ---- */

bool contentsOn(const epubexport_info* state) { return state->Options.IncludeTOC != 0; }

/* Category pages: one per category node while the contents are on. */
DWORD categoryPageCount(const epubexport_info* state) {
  if (!contentsOn(state)) return 0;
  DWORD n = 0;
  for (const collcategory_info* c = state->Collection->FirstCategory; c != nullptr; c = c->Next) ++n;
  return n;
}

/* The navigation document lists the category pages (when they are
 * written), else the pages themselves. */
bool listsCategories(const epubexport_info* state) { return categoryPageCount(state) != 0; }

/* A page whose note UNID has a non-zero file part (its first 16 digits). */
bool pageHasUnid(const epubpage_info& page) {
  return strlen(page.Unid) == 32 && strspn(page.Unid, "0") < 16;
}

/* The level from which the plain lists count: the first listed page's. */
WORD baseLevel(const epubexport_info* state) {
  for (DWORD i = 0; i < state->PageCount; ++i)
    if (!state->Pages[i].Linked) return state->Pages[i].IndentLevel;
  return state->PageCount != 0 ? state->Pages[0].IndentLevel : 0;
}

/* The pages of one pass (linked or not) that the plain lists show: within
 * Expand= levels of the base level, with a UNID. */
std::vector<const epubpage_info*> listedPages(const epubexport_info* state, bool linked) {
  std::vector<const epubpage_info*> pages;
  const DWORD base = baseLevel(state);
  const DWORD expand = state->Options.Expand == 0 ? 1 : state->Options.Expand;
  for (DWORD i = 0; i < state->PageCount; ++i) {
    const epubpage_info& p = state->Pages[i];
    if ((p.Linked != 0) != linked || !pageHasUnid(p) || p.IndentLevel >= base + expand) continue;
    pages.push_back(&p);
  }
  return pages;
}

/* The nesting depth of each page of a list: its level counted from the
 * base level, at most one deeper than the page before it. */
std::vector<int> listDepths(const std::vector<const epubpage_info*>& pages, WORD base) {
  std::vector<int> depths;
  int previous = -1;
  for (const epubpage_info* p : pages) {
    int d = p->IndentLevel > base ? p->IndentLevel - base : 0;
    if (d > previous + 1) d = previous + 1;
    depths.push_back(d);
    previous = d;
  }
  return depths;
}

std::string pageHref(const epubpage_info& page) { return std::string(page.Unid) + ".xhtml"; }

/* The title text of the navigation document and its NCX entry. */
std::string tocTitle(const epubexport_info* state) {
  const std::string title = optionXml(state, state->Options.TOCTitle);
  return title.empty() ? std::string(kDefaultTocTitle) : title;
}

/* A category's label ("[n/a]" for an empty first text). */
std::string categoryLabel(const epubexport_info* state, const collcategory_info* c, const char* separator,
                          const char* empty) {
  std::string label = c->Category1[0] != '\0' ? storedXml(state, c->Category1) : std::string(empty);
  if (c->Category2[0] != '\0') label += separator + storedXml(state, c->Category2);
  return label;
}

/* The collection's one entry's title, when it has exactly one annotated
 * entry; else empty. */
std::string singleEntryTitle(const epubexport_info* state) {
  const ombry_collection* first = state->Collection->FirstEntry;
  if (first == nullptr || first->Next != nullptr) return std::string();
  const collannotation_info* a = CollectionAnnotation(first);
  return a != nullptr ? storedXml(state, a->Title) : std::string();
}

/* A page to point at when nothing else can be listed (no document page was
 * written): the title page, the front or end pages, else the navigation
 * document itself. Relative to "EPUB/". */
std::string fallbackTarget(const epubexport_info* state) {
  if (state->TitlePageWritten) return "xhtml/titlepage.xhtml";
  if (state->FrontPages) return "xhtml/FrontPages.xhtml";
  if (state->EndPages) return "xhtml/EndPages.xhtml";
  return "xhtml/nav.xhtml";
}

/* The 32 digits of the package identifier: the export's UUID text, else
 * the first page's UNID. */
std::string identifierText(const epubexport_info* state) {
  std::string digits = state->Uuid;
  if (digits.size() != 32 && state->PageCount != 0) digits = state->Pages[0].Unid;
  if (digits.size() != 32) digits.assign(32, '0');
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20, 12);
}

/* The current user's abbreviated name; empty when any step fails. */
std::string userName() {
  char user[MAXUSERNAME + 1] = "";
  if (SECKFMGetUserName(user) != NOERROR || user[0] == '\0') return std::string();
  std::vector<char> canonical(4096), abbreviated(4096);
  if (DNCanonicalize(0, nullptr, user, canonical.data(), (WORD)canonical.size(), nullptr) != NOERROR)
    return std::string();
  if (DNAbbreviate(0, nullptr, canonical.data(), abbreviated.data(), (WORD)abbreviated.size(), nullptr) != NOERROR)
    return std::string();
  return abbreviated.data();
}

/* The time of writing as EPUB 3 wants it ("YYYY-MM-DDThh:mm:ssZ"). */
std::string modifiedText() {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  char text[QX_DATE_TEXT_SIZE] = "";
  WORD length = 0;
  if (ConvertTIMEDATEToISODate(&now, text, &length, 7) && length != 0) return std::string(text, length);
  // The package is invalid without a date in this form: take the clock's.
  const time_t t = time(nullptr);
  struct tm utc;
  gmtime_r(&t, &utc);
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

/* ---- the themed layout ---- */

/* Table layout of the themed pages, in CSS (EPUB 3's XHTML has no
 * cellspacing, cellpadding, valign or border attributes). */
void themeStyle(packageFile& f) {
  f.line("<style type=\"text/css\">")
      .line("table.toctable { border-spacing: 0; }")
      .line("table.toctable td { padding: 0; }")
      .line("</style>");
}

const char kRowTop[] = "<tr style='vertical-align: top;'>";

/* The theme head: the outer table, the title bar with the title of the
 * database of slot 0, the gap below it. collapseSpace: the navigation
 * document's form of the first table's style. */
void themeHead(packageFile& f, const epubexport_info* state, bool navigation) {
  f.line("</head>").line("<body>");
  f.line(std::string("<div><table class='toctable' style='") +
         (navigation ? "border-collapse: collapse; " : "border-collapse:collapse;") + "'>" + kRowTop +
         "<td style='width:719px;border: 1px solid #000000; background:rgb(206,225,252);'><div><span "
         "style='font-size: 140%; color: rgb(128,128,128); font-family: Arial;'><br /></span></div>");
  f.line(std::string("<div style='margin-left:auto;margin-right:auto;width:94%;'><table class='toctable' "
                     "style='border: 0;'>") +
         kRowTop +
         "<td style='width:672px;background-image: url(../icons/titlebarLeft.jpg);background-repeat:repeat-x;"
         "background-position:left top;border:0px solid #000000;'><div><span style='font-size: 140%; color: "
         "rgb(128,128,128); font-family: Arial;'><br /></span></div><div></div></td></tr>");
  char title[NSF_INFO_SIZE] = "";
  const DBHANDLE db = state->Collection->DatabaseHandle[0];
  if (db != NULLHANDLE) {
    char info[NSF_INFO_SIZE] = "";
    if (NSFDbInfoGet(db, info) == NOERROR) NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
  }
  f.line("<tr style='vertical-align: middle;'><td style='width:672px;background-image: "
         "url(../icons/GradientTitleBar.jpg);background-repeat:repeat-x;background-position:left top;border: 0px "
         "solid #000000;'><div><span style='font-size: 110%; font-family: Arial;'>  </span><span style='font-size: "
         "110%; color: rgb(128,128,128); font-family: Arial;'>" +
         optionXml(state, title) + "</span><span style='font-size: 110%; font-family: Arial;'> </span></div>");
  f.line("</td></tr>")
      .line("</table>")
      .line("</div>")
      .line("<div><span style='font-size: 80%; color: rgb(128,128,128); font-family: Arial;'><br /></span></div>");
  f.put(std::string("<div style='margin-left:auto;margin-right:auto;width:94%;'><table class='toctable' "
                    "style='border: 0; border-collapse: separate;") +
        (navigation ? " " : "") + "'>" + kRowTop +
        "<td style='width:671px;border: 1px solid #e1e1e1; background:rgb(255,255,255);'><div><span "
        "style='font-size: 140%; font-family: Arial;'>");
}

/* The heading's end and the band under it. */
void themeHeadingEnd(packageFile& f) {
  f.line("</span></div></td></tr>");
  f.line(std::string(kRowTop) +
         "<td style='width:672px;border-top:1px solid #e1e1e1;border-left:none;border-right:none;border-bottom:1px "
         "solid #e1e1e1;background:rgb(206,225,252);'>&#160;</td></tr>");
}

/* One row of the themed list. */
void themeRow(packageFile& f, const std::string& indent, const std::string& href, const std::string& label) {
  f.line(std::string(kRowTop) +
         "<td style='width:671px;border: 1px solid #e1e1e1; background:rgb(255,255,255);'><div><span "
         "style='font-size: 80%; font-family: Arial;'>" +
         indent + "<a href='" + href + "'>" + label + "</a> </span></div></td></tr>");
}

/* The separator row between entries. */
void themeSeparator(packageFile& f) {
  f.line(std::string(kRowTop) +
         "<td style='width:672px;border-top:1px solid #e1e1e1;border-left:none;border-right:none;border-bottom:1px "
         "solid #e1e1e1;background:rgb(206,225,252);'></td></tr>");
}

/* The end of the themed tables. */
void themeEnd(packageFile& f) {
  f.line(std::string(kRowTop) +
         "<td style='width:672px;border-top: 1px solid #e1e1e1; border-left: none; border-right: none; "
         "border-bottom: none;background:rgb(206,225,252);'><div></div></td></tr></table></div>")
      .line("<div><span style='font-size:80%;color:rgb(128,128,128);font-family: Arial;'><br /></span></div>")
      .line("</td></tr></table></div>");
}

std::string repeat(const char* text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += text;
  return out;
}

/* ---- the navigation lists ---- */

/* The ordered list of the toc nav: the category pages, or the pages
 * nested by level one step at a time; a single entry to the fallback page
 * when there is nothing to list. */
void navigationList(packageFile& f, const epubexport_info* state) {
  f.line("<ol>");
  if (listsCategories(state)) {
    DWORD n = 0;
    for (const collcategory_info* c = state->Collection->FirstCategory; c != nullptr; c = c->Next)
      f.line("<li><a href=\"toc" + std::to_string(++n) + ".xhtml\">" + categoryLabel(state, c, " / ", "[n/a]") +
             "</a></li>");
    f.line("</ol>");
    return;
  }
  const std::vector<const epubpage_info*> pages = listedPages(state, false);
  if (pages.empty()) {
    f.line("<li><a href=\"" + fallbackTarget(state).substr(6) + "\">" + tocTitle(state) + "</a></li>");
    f.line("</ol>");
    return;
  }
  const std::vector<int> depths = listDepths(pages, baseLevel(state));
  int current = -1;
  for (size_t i = 0; i < pages.size(); ++i) {
    const int d = depths[i];
    if (d > current) {
      if (current >= 0) f.line(repeat("   ", d) + "<ol>");
    } else {
      for (int k = current; k > d; --k) f.line("</li>").line(repeat("   ", k) + "</ol>");
      f.line("</li>");
    }
    f.put(repeat("   ", d) + "<li><a href=\"" + pageHref(*pages[i]) + "\">" + listLabel("", pages[i]->Label) +
          "</a>");
    current = d;
  }
  for (int k = current; k > 0; --k) f.line("</li>").line(repeat("   ", k) + "</ol>");
  f.line("</li>");
  f.line("</ol>");
}

/* ---- NCX ---- */

struct ncxCounter {
  int id = 0;
  int order = 0;
};

void ncxPoint(packageFile& f, ncxCounter& n, int depth, const std::string& label, const std::string& src,
              bool newTarget, bool close) {
  const std::string pad(4 + 2 * depth, ' ');
  ++n.id;
  if (newTarget) ++n.order;
  f.line(pad + "<navPoint id=\"tlsx-" + std::to_string(n.id) + "\" playOrder=\"" + std::to_string(n.order) + "\">")
      .line(pad + "  <navLabel>")
      .line(pad + "    <text>" + label + "</text>")
      .line(pad + "  </navLabel>")
      .line(pad + "  <content src=\"" + src + "\"/>");
  if (close) f.line(pad + "</navPoint>");
}

void ncxClose(packageFile& f, int depth) { f.line(std::string(4 + 2 * depth, ' ') + "</navPoint>"); }

/* One pass over the pages: nested by level one step at a time. */
void ncxPages(packageFile& f, const epubexport_info* state, ncxCounter& n, bool linked) {
  const std::vector<const epubpage_info*> pages = listedPages(state, linked);
  const std::vector<int> depths = listDepths(pages, baseLevel(state));
  int current = -1;
  for (size_t i = 0; i < pages.size(); ++i) {
    for (int k = current; k >= depths[i]; --k) ncxClose(f, k);
    ncxPoint(f, n, depths[i], listLabel(linked ? "Link: " : "", pages[i]->Label), "xhtml/" + pageHref(*pages[i]),
             true, false);
    current = depths[i];
  }
  for (int k = current; k >= 0; --k) ncxClose(f, k);
}

}  // namespace

STATUS EpubWriteContainer(epubexport_info* state) {
  if (state == nullptr) return ERR_GENERAL;
  packageFile f(state, "META-INF/container.xml");
  f.put(EPubContainerXml("EPUB/content.opf"));
  return f.finish();
}

STATUS EpubWriteStyleSheet(epubexport_info* state) {
  if (state == nullptr) return ERR_GENERAL;
  packageFile f(state, "EPUB/css/stylesheet.css");
  f.put(EPubStyleSheet());
  return f.finish();
}

STATUS EpubWriteTitlePage(epubexport_info* state) {
  if (state == nullptr) return ERR_GENERAL;
  const epuboptions_info& o = state->Options;
  if (o.TitlePage == nullptr || o.TitlePage[0] == '\0') return NOERROR;
  const std::string text = optionXml(state, o.TitlePage);
  packageFile f(state, "EPUB/xhtml/titlepage.xhtml");
  f.line(kXmlDeclaration)
      .line("<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">")
      .line("    <head>")
      .line("        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>")
      .line("        <title>" + text + "</title>")
      .line("        <style type=\"text/css\" title=\"override_css\">")
      .line("            @page {padding: 0pt; margin:0pt}")
      .line("            body { text-align: center; padding:0pt; margin: 0pt; }")
      .line("            div { margin: 0pt; padding: 0pt; text-align: center; }")
      .line("        </style>")
      .line("    </head>")
      .line("    <body>")
      .line("        <div style=\"text-align: center;\">");
  if (state->Cover[0] != '\0') {
    const char* alt = o.CoverImg != nullptr && o.CoverImg[0] != '\0' ? o.CoverImg : o.CoverImgRes;
    f.line("            <img src=\"../" + hrefText(state->Cover) + "\" alt=\"" + optionXml(state, alt) +
           "\" style=\"height: 100%\"/>");
  }
  f.line("            <br /><br /><span style=\"font-size: 1.4em;\"><b>" + text + "</b></span><br /><br />")
      .line("        </div>")
      .line("    </body>")
      .line("</html>");
  const STATUS st = f.finish();
  if (st == NOERROR) state->TitlePageWritten = 1;
  return st;
}

STATUS EpubWritePackageDocument(epubexport_info* state) {
  if (state == nullptr) return ERR_GENERAL;
  const epuboptions_info& o = state->Options;
  const bool contents = contentsOn(state);
  state->CategoryPages = categoryPageCount(state);
  const DWORD position = o.TOCPositionAfter;
  packageFile f(state, "EPUB/content.opf");

  // Metadata.
  f.line(kXmlDeclaration)
      .line("<package xmlns=\"http://www.idpf.org/2007/opf\" prefix=\"dc: http://purl.org/dc/elements/1.1/\"")
      .line("       version=\"3.0\" xml:lang=\"en\" unique-identifier=\"uuid_id\">")
      .line("  <metadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xmlns:opf=\"http://www.idpf.org/2007/opf\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">")
      .line("    <dc:publisher>Tarvo LSX</dc:publisher>");
  std::string description = optionXml(state, o.Description);
  if (description.empty()) description = "Collection of documents creating using the Tarvo LSX.";
  f.line("    <dc:description>" + description + "</dc:description>");
  std::string language = optionXml(state, o.Language);
  f.line("    <dc:language>" + (language.empty() ? std::string("en") : language) + "</dc:language>");
  f.line("    <meta property=\"dcterms:modified\">" + modifiedText() + "</meta>");
  const std::string creator = optionXml(state, o.Creator != nullptr && o.Creator[0] != '\0' ? o.Creator
                                                                                         : userName().c_str());
  if (!creator.empty())
    f.line("    <dc:creator id=\"author\">" + creator + "</dc:creator>")
        .line("    <meta refines=\"#author\" property=\"role\" scheme=\"marc:relators\">aut</meta>");
  std::string title = optionXml(state, o.Title);
  if (title.empty()) {
    title = singleEntryTitle(state);
    if (title.empty() && state->Collection->FirstEntry != nullptr && state->Collection->FirstEntry->Next != nullptr)
      title = optionXml(state, (std::string("EPub File: ") + (state->Path != nullptr ? state->Path : "")).c_str());
  }
  f.line("    <dc:title>" + (title.empty() ? std::string("Untitled collection") : title) + "</dc:title>");
  if (state->Cover[0] != '\0') f.line("    <meta name=\"cover\" content=\"cover\"/>");
  const std::string producer = optionXml(state, o.BookProducedBy);
  if (!producer.empty())
    f.line("    <dc:contributor id=\"producer\">" + producer + "</dc:contributor>")
        .line("    <meta refines=\"#producer\" property=\"role\" scheme=\"marc:relators\">bkp</meta>");
  f.line("    <dc:identifier id=\"uuid_id\">" + identifierText(state) + "</dc:identifier>")
      .line("    <dc:subject>IBM Notes content</dc:subject>")
      .line("  </metadata>")
      .line("  <manifest>");

  // Manifest: every item names an entry of the archive, once. Pages are
  // told apart by their UNIDs, held by the pages themselves (a set of every
  // page's href would be most of the export's memory).
  std::set<std::string> listed;
  std::unordered_set<std::string_view> listedPages;
  const std::string pagePrefix = "xhtml/", pageSuffix = ".xhtml";
  auto pageUnidOf = [&](const std::string& href) {
    if (href.size() <= pagePrefix.size() + pageSuffix.size() || href.compare(0, pagePrefix.size(), pagePrefix) != 0 ||
        href.compare(href.size() - pageSuffix.size(), pageSuffix.size(), pageSuffix) != 0)
      return std::string_view();
    return std::string_view(href).substr(pagePrefix.size(), href.size() - pagePrefix.size() - pageSuffix.size());
  };
  auto item = [&](const std::string& href, const std::string& id, const std::string& type,
                  const char* properties = nullptr, const epubpage_info* page = nullptr) {
    if (page != nullptr) {
      if (listed.count(href) != 0 || !listedPages.insert(page->Unid).second) return;
    } else {
      const std::string_view unid = pageUnidOf(href);
      if ((!unid.empty() && listedPages.count(unid) != 0) || !listed.insert(href).second) return;
    }
    f.line("    <item href=\"" + href + "\" id=\"" + id + "\" media-type=\"" + type + "\"" +
           (properties != nullptr ? std::string(" properties=\"") + properties + "\"" : std::string()) + "/>");
  };
  const char* xhtml = "application/xhtml+xml";
  auto navigationGroup = [&]() {
    item("xhtml/nav.xhtml", "html_toc", xhtml, "nav");
    for (DWORD n = 1; n <= state->CategoryPages; ++n)
      item("xhtml/toc" + std::to_string(n) + ".xhtml", "html_toc" + std::to_string(n), xhtml);
  };
  if (state->Cover[0] != '\0') item(hrefText(state->Cover), "cover", imageMediaType(state->Cover));
  if (o.UseTheme) {
    item("icons/titlebarLeft.jpg", "titlebarLeft", "image/jpeg");
    item("icons/GradientTitleBar.jpg", "GradientTitleBar", "image/jpeg");
  }
  if (!contents || position == 0) navigationGroup();
  if (state->TitlePageWritten) item("xhtml/titlepage.xhtml", "titlepage", xhtml);
  if (state->FrontPages) item("xhtml/FrontPages.xhtml", "frontpages", xhtml);
  for (DWORD j = 1; j <= state->PageCount; ++j) {
    item("xhtml/" + pageHref(state->Pages[j - 1]), "html" + std::to_string(j), xhtml, nullptr, &state->Pages[j - 1]);
    if (contents && position == j) navigationGroup();
  }
  if (contents && position > state->PageCount) navigationGroup();
  if (state->EndPages) item("xhtml/EndPages.xhtml", "endpages", xhtml);
  static const char* const kIcons[QX_EPUB_ICONS] = {"doclink", "viewlink", "dblink", "anchorlink"};
  for (int i = 0; i < QX_EPUB_ICONS; ++i)
    if (state->LinkIcons[i]) item(std::string("icons/") + kIcons[i] + ".gif", kIcons[i], "image/gif");
  if (state->Collapse) item("icons/collapse.gif", "collapse", "image/gif");
  if (contents && o.Threadmap) item("icons/tocicon.gif", "tocicon", "image/gif");
  item("icons/brokenlink.gif", "brokenlink", "image/gif");
  DWORD m = 0;
  for (const _Image_Offset_Info* node = state->Images; node != nullptr; node = node->next) {
    ++m;
    if (node->in_use) {
      char name[QX_IMAGE_NAME_SIZE];
      snprintf(name, sizeof name, "%s", node->name);
      CollectionSafeNameComponent(name);
      const std::string path = "xhtml/imageres/db" + std::to_string(node->document + 1) + "/" + name;
      item(hrefText(path), "imgres" + std::to_string(m), imageMediaType(path));
    } else {
      const std::string path = packagePath(node->name);
      item(hrefText(path), "imgemb" + std::to_string(m), imageMediaType(path));
    }
  }
  DWORD a = 0;
  for (const epubfile_info* file = state->Attachments; file != nullptr; file = file->Next) {
    if (file->Name == nullptr) continue;
    const std::string path = packagePath(file->Name);
    item(hrefText(path), "att" + std::to_string(++a), fileMediaType(path));
  }
  item("css/stylesheet.css", "default_css", "text/css");
  f.line("    <item href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" id=\"ncx\"/>").line("  </manifest>");

  // Spine: the reading order; the navigation pages only with the contents on.
  f.line("  <spine toc=\"ncx\">");
  size_t spined = 0;
  auto itemref = [&](const std::string& id) {
    f.line("    <itemref idref=\"" + id + "\"/>");
    ++spined;
  };
  auto navigationRefs = [&]() {
    itemref("html_toc");
    for (DWORD n = 1; n <= state->CategoryPages; ++n) itemref("html_toc" + std::to_string(n));
  };
  if (state->TitlePageWritten) itemref("titlepage");
  if (state->FrontPages) itemref("frontpages");
  if (contents && position == 0) navigationRefs();
  for (DWORD j = 1; j <= state->PageCount; ++j) {
    itemref("html" + std::to_string(j));
    if (contents && position == j) navigationRefs();
  }
  if (contents && position > state->PageCount) navigationRefs();
  if (state->EndPages) itemref("endpages");
  if (spined == 0) itemref("html_toc");  // a spine is never empty
  f.line("  </spine>");

  // Guide, only when it has a reference.
  std::vector<std::string> references;
  if (state->TitlePageWritten)
    references.push_back("    <reference href=\"xhtml/titlepage.xhtml\" type=\"cover\" title=\"Cover\"/>");
  if (state->FrontPages)
    references.push_back("    <reference href=\"xhtml/FrontPages.xhtml\" type=\"title-page\" title=\"Title page\"/>");
  if (state->EndPages)
    references.push_back("    <reference href=\"xhtml/EndPages.xhtml\" type=\"epigraph\" title=\"Title page\"/>");
  if (contents)
    references.push_back("    <reference href=\"xhtml/nav.xhtml\" type=\"toc\" title=\"Table of Contents\"/>");
  if (!references.empty()) {
    f.line("  <guide>");
    for (const std::string& r : references) f.line(r);
    f.line("  </guide>");
  }
  f.line("</package>");
  return f.finish();
}

STATUS EpubWriteCategoryPages(epubexport_info* state) {
  if (state == nullptr) return ERR_GENERAL;
  if (categoryPageCount(state) == 0) return NOERROR;
  const bool theme = state->Options.UseTheme != 0;
  // Each entry's page (the first, for a view-backed entry), looked up once
  // per entry of every category.
  std::unordered_map<const ombry_collection*, const epubpage_info*> pageOf;
  pageOf.reserve(state->PageCount);
  for (DWORD i = 0; i < state->PageCount; ++i) pageOf.emplace(state->Pages[i].Entry, &state->Pages[i]);
  DWORD n = 0;
  for (const collcategory_info* c = state->Collection->FirstCategory; c != nullptr; c = c->Next) {
    packageFile f(state, "EPUB/xhtml/toc" + std::to_string(++n) + ".xhtml");
    const std::string label = categoryLabel(state, c, " / ", "[n/a]");
    f.line(kXmlDeclaration).line(kNavigationStart).line("<head>").line("<title>TOC - " + label + "</title>");
    if (theme) {
      themeStyle(f);
      themeHead(f, state, false);
      f.put("Contents - " + label);
      themeHeadingEnd(f);
    } else {
      f.line("</head>").line("<body>").line("<nav epub:type=\"toc\" id=\"toc\">").line("<h2>Contents - " + label +
                                                                                       "</h2>");
    }
    // The category's written pages: first those not brought in by links.
    std::vector<const epubpage_info*> pages;
    std::vector<bool> linkedPass;
    for (int pass = 0; pass < 2; ++pass) {
      for (const ombry_collection* e = c->FirstEntry; e != nullptr;) {
        const collannotation_info* a = CollectionAnnotation(e);
        const auto found = pageOf.find(e);
        const epubpage_info* page = found != pageOf.end() ? found->second : nullptr;
        if (page != nullptr && (a != nullptr && a->LinkedFrom != nullptr) == (pass == 1)) {
          pages.push_back(page);
          linkedPass.push_back(pass == 1);
        }
        e = a != nullptr ? a->NextInCategory : nullptr;
      }
    }
    for (size_t i = 0; i < pages.size(); ++i) {
      const epubpage_info& p = *pages[i];
      const std::string text =
          linkedPass[i] ? listLabel("Link: ", p.Label) : repeat("&#160;&#160;&#160;", p.IndentLevel) + p.Label;
      const std::string shown = linkedPass[i] ? text : listLabel("", text.c_str());
      if (theme) {
        themeRow(f, "", pageHref(p), shown);
        if (i + 1 < pages.size() && pages[i + 1]->IndentLevel <= p.IndentLevel) themeSeparator(f);
      } else {
        f.line("<div style=\"padding-bottom:8px;\"><a href=\"" + pageHref(p) + "\">" + shown + "</a></div>");
      }
    }
    if (theme) themeEnd(f);
    else f.line("</nav>");
    f.line("</body>").line("</html>");
    const STATUS st = f.finish();
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

STATUS EpubWriteNavigation(epubexport_info* state) {
  if (state == nullptr) return ERR_GENERAL;
  const bool theme = state->Options.UseTheme != 0 && contentsOn(state);
  const bool categories = listsCategories(state);
  const std::string title = tocTitle(state);
  packageFile f(state, "EPUB/xhtml/nav.xhtml");
  f.line(kXmlDeclaration)
      .line(kNavigationStart)
      .line("<head>")
      .line(categories ? "<title>EPub File Generated By Tarvo LSX</title>" : "<title>EPub File Generated By Tarvo</title>");
  if (theme) {
    // The themed table is what a reader sees; the toc nav beside it, kept
    // out of view, is what reading systems navigate by.
    themeStyle(f);
    themeHead(f, state, true);
    f.put(title);
    themeHeadingEnd(f);
    if (categories) {
      DWORD n = 0;
      for (const collcategory_info* c = state->Collection->FirstCategory; c != nullptr; c = c->Next) {
        themeRow(f, "", "toc" + std::to_string(++n) + ".xhtml", categoryLabel(state, c, " / ", "[n/a]"));
        themeSeparator(f);
      }
    } else {
      const std::vector<const epubpage_info*> pages = listedPages(state, false);
      for (size_t i = 0; i < pages.size(); ++i) {
        themeRow(f, repeat("&#160;&#160;&#160;", pages[i]->IndentLevel), pageHref(*pages[i]),
                 listLabel("", pages[i]->Label));
        if (i + 1 < pages.size() && pages[i + 1]->IndentLevel <= pages[i]->IndentLevel) themeSeparator(f);
      }
    }
    themeEnd(f);
    f.line("<nav epub:type=\"toc\" id=\"toc\" hidden=\"hidden\">").line("<h2>" + title + "</h2>");
  } else if (categories) {
    f.line("</head>").line("<body style=\"font-size: 100%; font-family: Arial;\">");
    if (title != kDefaultTocTitle) f.line("<h1>" + title + "</h1>");
    f.line("<nav epub:type=\"toc\" id=\"toc\">").line("<h2>Table of Contents</h2>");
  } else {
    f.line("</head>").line("<body>").line("<h1>" + title + "</h1>").line("<nav epub:type=\"toc\" id=\"toc\">");
  }
  navigationList(f, state);
  f.line("</nav>").line("</body>").line("</html>");
  return f.finish();
}

STATUS EpubWriteNcx(epubexport_info* state) {
  if (state == nullptr) return ERR_GENERAL;
  const epuboptions_info& o = state->Options;
  packageFile f(state, "EPUB/toc.ncx");
  f.line("<?xml version=\"1.0\" encoding=\"utf-8\"?>")
      .line("<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"en\">")
      .line("  <head>")
      .line("    <meta content=\"" + identifierText(state) + "\" name=\"dtb:uid\"/>")
      .line("    <meta content=\"2\" name=\"dtb:depth\"/>")
      .line("    <meta content=\"Tarvo LSX\" name=\"dtb:generator\"/>")
      .line("    <meta content=\"0\" name=\"dtb:totalPageCount\"/>")
      .line("    <meta content=\"0\" name=\"dtb:maxPageNumber\"/>")
      .line("  </head>")
      .line("  <docTitle>");
  std::string title = optionXml(state, o.Title);
  if (title.empty()) title = singleEntryTitle(state);
  f.line("    <text>" + (title.empty() ? std::string("Untitled collection") : title) + "</text>")
      .line("  </docTitle>")
      .line("  <navMap>");
  ncxCounter n;
  if (contentsOn(state)) ncxPoint(f, n, 0, tocTitle(state), "xhtml/nav.xhtml", true, true);
  if (listsCategories(state)) {
    DWORD page = 0;
    for (const collcategory_info* c = state->Collection->FirstCategory; c != nullptr; c = c->Next) {
      const std::string src = "xhtml/toc" + std::to_string(++page) + ".xhtml";
      ncxPoint(f, n, 0, c->Category1[0] != '\0' ? storedXml(state, c->Category1) : std::string("n/a"), src, true,
               false);
      // The second category is a child that opens the same page.
      if (c->Category2[0] != '\0') ncxPoint(f, n, 1, storedXml(state, c->Category2), src, false, true);
      ncxClose(f, 0);
    }
  } else {
    ncxPages(f, state, n, false);
    ncxPages(f, state, n, true);
  }
  if (n.id == 0) ncxPoint(f, n, 0, tocTitle(state), fallbackTarget(state), true, true);
  f.line("  </navMap>").line("</ncx>");
  return f.finish();
}

STATUS EpubWritePackageFiles(epubexport_info* state) {
  STATUS st = EpubWriteContainer(state);
  if (st == NOERROR) st = EpubWriteStyleSheet(state);
  if (st == NOERROR) st = EpubWriteTitlePage(state);
  if (st == NOERROR) st = EpubWritePackageDocument(state);
  if (st == NOERROR) st = EpubWriteCategoryPages(state);
  if (st == NOERROR) st = EpubWriteNavigation(state);
  return st;
}
