/*
 * The chapter of an EPUB 2 book made a whole XHTML 1.1 document from the
 * renderer's XHTML page (epub_chapter.cpp).
 */
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

/* An image the page carried as a data: URL, now an entry of the book. */
struct epubimage_info {
  std::string entry;       /* "image1.gif", ... */
  std::string media_type;  /* "image/gif", "image/jpeg", "image/png" */
  std::string bytes;
};

/* The entries of the link and section icons, in the order doclink, view
 * link, database link, anchor link, section twisty. */
extern const char* const kEPubIconEntries[5];
/* The image of icon index (0 to 4, as above) in base64. */
const char* EPubIconBase64(int index);

/* The OCF container file naming the package document at packagePath, and
 * the books' style sheet; each line ends in CR LF. */
std::string EPubContainerXml(const char* packagePath);
std::string EPubStyleSheet();

/* The entries of a book that a chapter's links may lead to: archive names
 * (UTF-8), and the folder of the chapter that relative links start from
 * ("" at the top of the archive, else ending in '/'). */
struct epubbook_names {
  std::unordered_set<std::string> entries;
  std::string folder;
};

/* The page (UTF-8 markup) as a document titled title (already escaped);
 * its data: images are added to images and referred to by entry name, and
 * each icon it refers to is marked in icons and referred to by its entry.
 * With book, a link whose target is relative and leads to none of its
 * entries (a page of the web site the markup came from) keeps its text
 * only. For an EPUB 3 book (epub3), presentational attributes that HTML5
 * lacks become style declarations or go. */
std::string MakeEPubChapter(const std::string& rendered, const std::string& title,
                            std::vector<epubimage_info>* images, bool icons[5],
                            const epubbook_names* book = nullptr, bool epub3 = false);
