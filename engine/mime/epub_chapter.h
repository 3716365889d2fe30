/*
 * The chapter of an EPUB 2 book made a whole XHTML 1.1 document from the
 * renderer's XHTML page (epub_chapter.cpp).
 */
#pragma once

#include <string>
#include <vector>

/* An image the page carried as a data: URL, now an entry of the book. */
struct epubimage_info {
  std::string entry;       /* "image1.gif", ... */
  std::string media_type;  /* "image/gif", "image/jpeg", "image/png" */
  std::string bytes;
};

/* The page (UTF-8 markup) as a document titled title (already escaped);
 * its data: images are added to images and referred to by entry name. */
std::string MakeEPubChapter(const std::string& rendered, const std::string& title,
                            std::vector<epubimage_info>* images);
