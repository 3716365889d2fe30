/*
 * Small readers of the MIME option string shared by the writer's files.
 */
#pragma once

/* 1 when the option is present with a value that asks for something: not
 * empty, not "0" and not "No" (any case). */
int MimeOptionPresent(const char* options, const char* name);
