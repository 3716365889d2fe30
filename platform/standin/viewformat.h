/*
 * The stand-in's own declarations beside platform/viewformat.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/standin/nsfnote.h"
#include "platform/viewformat.h"

namespace qxp {

/* One column of a view design. */
struct ViewColumn {
  std::string itemName;
  std::string title;
  std::string formula;  // compiled formula bytes, or empty
  std::string constant;
  WORD flags = 0;       // VCF1_*
  WORD displayWidth = 10;
  DWORD fontId = 0;
};

struct ViewDesign {
  WORD tableFlags = 0;  // VIEW_TABLE_*
  std::vector<ViewColumn> columns;
  DWORD titleFont = 0;
};

/* The $ViewFormat value (without its type word) of a design; ERR_TOO_BIG
 * when it would pass an item's 64 KB. */
STATUS buildViewFormat(const ViewDesign& design, std::string* retValue);
/* Reads a $ViewFormat value (without its type word); ERR_VIEW_FORMAT for a
 * value that is cut short, of another version or inconsistent. */
STATUS parseViewFormat(const void* value, size_t len, ViewDesign* retDesign);

/* Adds ODS types 29, 30, 42 and 43 to the ODS registry. Done when the
 * program starts; callable any number of times. */
void registerViewFormatOdsTypes();

/* Creates and saves a view (stand-in extra for tools and tests): title (with
 * aliases after '|'), a selection formula (NULL or empty: "SELECT @All")
 * and one column showing sortItemName, sorted ascending (NULL: no column;
 * the view is then in note id order). ERR_FORMULA_* when the formula does
 * not compile. retNoteID may be NULL. */
STATUS createView(DBHANDLE hDB, const char* title, const char* selectionFormula, const char* sortItemName,
                  NOTEID* retNoteID);
/* The same with a full design. */
STATUS createViewWithDesign(DBHANDLE hDB, const char* title, const char* selectionFormula,
                            const ViewDesign& design, NOTEID* retNoteID);

}  // namespace qxp
