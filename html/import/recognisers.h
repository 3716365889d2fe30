/*
 * Recognisers of the markup the engine's own renderer writes for
 * collapsible sections, tabbed tables and caption tables, so that an import
 * of that HTML rebuilds the rich-text constructs instead of importing the
 * markup as text. None of them changes the tree.
 */
#pragma once

#include "platform/global.h"

struct _node;
struct htmlimport_info;

/* Sizes of the recognisers' out texts. */
#define SECTION_TITLE_PART_SIZE 64
#define SECTION_TITLE_SIZE 100
#define TAB_LABEL_SIZE 128

/* 1 when the div (or the first table of a div) is an exported section. The
 * outputs (each may be NULL): first title part (64 bytes), title (100),
 * third part (64), the title's FONTID and RGB colour. */
int IsSectionDiv(htmlimport_info* import, _node* node, char* firstPart, char* title, char* thirdPart, DWORD* fontId,
                 DWORD* rgb);

/* 1 for a div whose class begins with "sctnc": a section body, which has no
 * style of its own. */
int IsSectionContainerDiv(_node* node);

/* 1 for the list of tab labels the renderer writes before a tabbed table
 * (class "RTTabUL", after the "ttbl..." division): the rows carry the
 * labels again, so the list itself is passed over. */
int IsTabLabelList(_node* node);

/* 1 for a section's header division (class holding "sctnh-") inside a
 * section the walk has begun: the section's title holds its text. */
int IsHeaderOfImportedSection(_node* node);

/* 1 when no attribute of the element sets a paragraph attribute (dir "ltr"
 * and align "left" are harmless). */
int OnlyDefaultParaAttributes(_node* node);

/* 1 when the table is a tab strip; its label into label (128 bytes). */
int IsTableRepresentingTab(htmlimport_info* import, _node* table, char* label);

/* 1 when the row, table or colgroup is (or leads to) a tab row; its label
 * and the span holding it (outputs may be NULL). */
int IsTabRow(htmlimport_info* import, _node* node, char* label, _node** span);

/* 1 when the row carries its tab label in its id ("ttbl...row...") and
 * title; the title into label. */
int IsTabInsideRow(htmlimport_info* import, _node* node, char* label);

/* 1 when the node is (or leads to) a caption row (class "RTCapTblH"); its
 * caption and first span (outputs may be NULL). */
int IsCaptionRow(htmlimport_info* import, _node* node, char* caption, _node** span);
