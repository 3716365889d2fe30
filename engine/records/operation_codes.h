/*
 * The operation codes of the record engine: the first argument of
 * OmbryRTChunk::AlterRichText, one code per kind of work, with the sub-codes
 * that travel in the first number. A code names its work; the driver
 * (ProcessChunk), the target boundaries, the record step and the append
 * source each look at it. Whether a code rewrites the item is decided by
 * ActionModifies (record_engine.h).
 *
 * Codes 1 to 88 are queries, property reads and writes, statistics, digests
 * and conversions; 2304, 2305, 2330, 2601, 2615, 2644 and 2647 are property
 * ids that serve as the read code of their property; 2351 to 2449 are edits;
 * 2801 to 2829 later edits and queries. A code that no place handles walks
 * the item and does nothing (it stores the item unchanged when the rule
 * counts it as modifying).
 */
#pragma once

/* Queries, properties, statistics and conversions. */
#define QX_OP_PROBE 1                 /* number 1: one of the probe sub-codes below */
#define QX_OP_SORT_ROWS 2
#define QX_OP_POPUP_TEXT 5
#define QX_OP_POPUP_TEXT_WRITE 6
#define QX_OP_SECTION_TITLE 7
#define QX_OP_SECTION_TITLE_WRITE 8
#define QX_OP_GET_TEXT 9
#define QX_OP_SET_TEXT 10
#define QX_OP_SORT_COLLECT 11          /* SortByRow, first pass */
#define QX_OP_FILE_NAME 12
#define QX_OP_FONT 13
#define QX_OP_PARAGRAPH_STYLE 14
#define QX_OP_LINK_IDS 15
#define QX_OP_ANCHOR_TEXT 16
#define QX_OP_ANCHOR_TEXT_WRITE 17
#define QX_OP_HOTSPOT_BORDER 18
#define QX_OP_HOTSPOT_BORDER_WRITE 19
#define QX_OP_ACTION_FORMULA 20
#define QX_OP_ACTION_FORMULA_WRITE 21
#define QX_OP_BUTTON_TEXT 22
#define QX_OP_BUTTON_TEXT_WRITE 23
#define QX_OP_HIDE_FORMULA 24
#define QX_OP_HIDE_FORMULA_WRITE 25
#define QX_OP_PABID 26
#define QX_OP_STYLE_NAME 27
#define QX_OP_GRAPHIC_HEIGHT 29
#define QX_OP_GRAPHIC_HEIGHT_WRITE 30
#define QX_OP_GRAPHIC_WIDTH 31
#define QX_OP_GRAPHIC_WIDTH_WRITE 32
#define QX_OP_TABLE_FIT 33
#define QX_OP_TABLE_FIT_WRITE 34
#define QX_OP_CELL_EXTENTS 35
#define QX_OP_MARGINS 36
#define QX_OP_PRIME_PABID 37           /* no walk: the session's last paragraph-definition id */
#define QX_OP_CELL_COLOR 38
#define QX_OP_IMAGE_IN_PIXELS 39
#define QX_OP_IMAGE_IN_PIXELS_WRITE 40
#define QX_OP_ROW_LABEL 41
#define QX_OP_ROW_LABEL_WRITE 42
#define QX_OP_TARGET_FRAME 43
#define QX_OP_TARGET_FRAME_WRITE 44
#define QX_OP_PASSTHRU_STATE 47
#define QX_OP_PASSTHRU_WRITE 48
#define QX_OP_CONSOLIDATE 49           /* the consolidation pass over the loaded records */
#define QX_OP_GRAPHIC_FORMAT 50
#define QX_OP_GRAPHIC_OFFSET 51
#define QX_OP_GRAPHIC_RATIO 52
#define QX_OP_GRAPHIC_UNIT 53
#define QX_OP_CLEAR_MARK 54
#define QX_OP_URL_WRITE 55
#define QX_OP_GRAPHIC_NAME 56
#define QX_OP_CLIENT_SCRIPT 61         /* script of the first client-event part */
#define QX_OP_CLIENT_SCRIPT_NONE 62
#define QX_OP_EVENT_SCRIPT 63          /* script of the first event part */
#define QX_OP_EVENT_SCRIPT_NONE 64
#define QX_OP_FILE_DATES 65
#define QX_OP_FILE_SIZE 66
#define QX_OP_GRAPHIC_STORAGE 67
#define QX_OP_GRAPHIC_STORAGE_WRITE 68
#define QX_OP_EXPAND_PABDEFS 69
#define QX_OP_STORED_SIZE 70
#define QX_OP_HTML_EDITOR 71
#define QX_OP_NOT_SAVE_AS_MIME 72
#define QX_OP_IMAGE_TO_ZIP 73
#define QX_OP_ATTACHMENTS_TO_ZIP 76
#define QX_OP_STATISTIC 77
#define QX_OP_GRAPHIC_MD5 78
#define QX_OP_ATTACHMENT_MD5 79
#define QX_OP_TEXT_MD5 80
#define QX_OP_RICHTEXT_MD5 81
#define QX_OP_TEXT_LENGTH 82
#define QX_OP_RICHTEXT_LENGTH 83
#define QX_OP_NOTHING 84
#define QX_OP_COMPRESSION 85
#define QX_OP_GRAPHIC_LENGTH 86
#define QX_OP_RESOURCE_NAME 87
#define QX_OP_RENDERED_NOTE 88

/* Property ids that are read codes. */
#define QX_OP_CONTAINS_SOMETHING 2304
#define QX_OP_CONTAINS_TEXT 2305
#define QX_OP_RECORD_TYPE 2330
#define QX_OP_CELL_IS_MERGED 2601
#define QX_OP_TARGET_COLUMN 2602
#define QX_OP_TARGET_ROW 2603
#define QX_OP_INSIDE_HOTSPOT 2615
#define QX_OP_COMPLEX_TEXT 2644
#define QX_OP_ONLY_ATTACHMENTS 2647

/* Edits. */
#define QX_OP_APPEND_ANCHOR 2351
#define QX_OP_APPEND_IMPORT 2352
#define QX_OP_APPEND_LINK 2353
#define QX_OP_APPEND_NEWLINES 2354
#define QX_OP_APPEND_ROW 2355
#define QX_OP_APPEND_RTCHUNK 2356
#define QX_OP_APPEND_RTITEM 2357
#define QX_OP_APPEND_SUBFORM 2358
#define QX_OP_APPEND_TABLE 2359
#define QX_OP_APPEND_TABS 2360
#define QX_OP_APPEND_TEXT 2361
#define QX_OP_LINK_IDS_WRITE 2362
#define QX_OP_CHANGE_FONT 2363
#define QX_OP_CHANGE_PARAGRAPH 2364
#define QX_OP_REMOVE 2366
#define QX_OP_EXPORT_GRAPHIC 2367
#define QX_OP_FONT_IN_USE 2368
#define QX_OP_HIGHLIGHT 2372
#define QX_OP_HIGHLIGHT_TEXT 2373
#define QX_OP_TEXT_TO_DOCLINKS 2385
#define QX_OP_LINK_MATCHING 2386
#define QX_OP_WRAP_IN_LINK 2387
#define QX_OP_WRAP_IN_LINK_2 2388
#define QX_OP_REMOVE_HOTSPOTS 2389
#define QX_OP_REMOVE_LINKS 2390
#define QX_OP_REMOVE_SECTIONS 2391
#define QX_OP_REPLACE_TEXT_QUICK 2392
#define QX_OP_CELL_BORDERS 2393
#define QX_OP_CELL_COLOR_WRITE 2394
#define QX_OP_FONT_ONLY 2395
#define QX_OP_SORT_REPLAY 2396          /* SortByRow, replay of the kept rows */
#define QX_OP_DROP_TARGET 2397
#define QX_OP_FIND 2398
#define QX_OP_FIND_REPLACE 2399
#define QX_OP_WRAP_IN_SECTION 2404
#define QX_OP_MERGE_CELLS 2405
#define QX_OP_UNMERGE_CELLS 2406
#define QX_OP_CELL_BORDER 2407
#define QX_OP_APPEND_PAGE_BREAK 2409
#define QX_OP_FIELD 2411
#define QX_OP_CHANGE_TABLE 2413
#define QX_OP_TABLE_PROPERTIES 2414
#define QX_OP_FIELD_REWRITE 2416        /* uses the chunk's five work blocks */
#define QX_OP_APPEND_PARAGRAPH 2417
#define QX_OP_GENERATE_XML 2419          /* hands the target's records to the renderer */
#define QX_OP_HTML_VALUE 2421
#define QX_OP_HTML_VALUE_WRITE 2422
#define QX_OP_APPEND_HOTSPOT 2423
#define QX_OP_RESOURCE 2424
#define QX_OP_REMOVE_FIELDS 2430
#define QX_OP_TARGET_PROPERTIES 2436
#define QX_OP_TARGET_PROPERTIES_WRITE 2437
#define QX_OP_APPEND_GRAPHIC_REFERENCE 2438
#define QX_OP_APPEND_LAYER 2442
#define QX_OP_TABLE 2443
#define QX_OP_SET_IMAGE_HOTSPOT 2447
#define QX_OP_APPEND_HTML 2448

/* Later edits and queries. */
#define QX_OP_CONVERT_BITMAPS 2807
#define QX_OP_APPEND_FORM_BODY 2808
#define QX_OP_APPEND_PAGE_BODY 2809
#define QX_OP_APPEND_FILE_ATTACHMENT 2812
#define QX_OP_REFRESH_ATTACHMENT_ICON 2814
#define QX_OP_RENAME_ATTACHMENT 2815
#define QX_OP_WIKI_MATCHING 2816
#define QX_OP_LINK_MATCHING_SETUP 2819
#define QX_OP_FIXUP_GRAPHICS 2822
#define QX_OP_VERIFY_GRAPHICS 2823
#define QX_OP_LANGUAGE_TAG 2824
#define QX_OP_ENCODED_VALUE 2825
#define QX_OP_EXTRACT_OLE_FILE 2826
#define QX_OP_RESET_GRAPHIC_DIMENSIONS 2827
#define QX_OP_FIXUP 2828

/* Sub-codes of the probe (number 1 of code 1). */
#define QX_PROBE_EXISTS 2315       /* existence, counting, navigation: first record of the first target */
#define QX_PROBE_FIRST_RECORD 2316
#define QX_PROBE_LAST_RECORD 2321
#define QX_PROBE_SEARCH 2427

/* Modes of link matching (number 1 of code 2386). */
#define QX_LINKS_LINKS 2386
#define QX_LINKS_APPEND 2801
#define QX_LINKS_HIGHLIGHT 2802
#define QX_LINKS_INSERT 2803
#define QX_LINKS_KEYWORD_LIST 2804  /* reads only */
#define QX_LINKS_POPUP 2805
#define QX_LINKS_REPLACE 2806
#define QX_LINKS_READ_ONLY_SETUP 2818 /* number 1 of code 2819 that reads only */
#define QX_RENDERED_NOTE_APPEND 2829 /* number 1 of code 88 */
