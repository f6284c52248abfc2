// Retain files (".ret"): the retained variables of a task, kept across a
// cold start (a warm start loads them again).
//
// Layout, little-endian: the u32 retain signature; the retained bytes of the
// 8-bit, 16-bit, 32-bit, 64-bit, TIME and STRING ranges in this order, each
// exactly its byte count; the retained bytes of the structured area; then,
// only when the WSTRING or the structured count is non-zero, one record per
// retained WSTRING {u32 place, u32 length in characters, UTF-16 characters}
// ended by a u32 0. The place is the byte offset of the identifier in table
// 41, or with bit 31 set its byte offset in the structured area.
//
// The ranges are those of the retain descriptor in the execution record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/database.h"

#define Z8_RETAIN_STRUCT_PLACE 0x80000000u

// Loads a retain file into the machine. 0 loaded; 1 when the file is
// missing or no regular file, carries another signature, is shorter than
// the signature and the ranges, or longer than any image of the machine can
// be (a record of the longest text for every retained place and WSTRING
// slot); then nothing is changed. Every STRING keeps
// its maximum length. The WSTRING list ends at a place of 0, at the end of
// the file, or at the first record whose place is not a 4-aligned identifier
// of table 41's used range or of the structured area, or whose length is
// over 32000 characters or over the bytes left; the records before it are
// loaded.
int LoadRetainFile(Z8STR_DBTABLE* db, const char* path);
// The same from the file's bytes.
int LoadRetainImage(Z8STR_DBTABLE* db, const uint8_t* data, size_t size);

// Loads a variable image, which the application saved in the retain file's
// layout under a name of its choosing, all or nothing: 1 and nothing changed
// unless the whole file is good, that is, as for LoadRetainFile and
// besides every WSTRING record good and the list ended by its 0.
int LoadVariableImage(Z8STR_DBTABLE* db, const char* path);
int LoadVariableImageBytes(Z8STR_DBTABLE* db, const uint8_t* data, size_t size);

// Writes the retain file whole (a new file that replaces the old one in one
// step), or removes it when nothing is retained. 0, or 1 when it could not be
// written (the old file then stays as it was).
int SaveRetainFile(Z8STR_DBTABLE* db, const char* path);
// Writes a variable image the same way, also when nothing is retained (the
// signature alone). 0, or 1 when it could not be written.
int SaveVariableImage(Z8STR_DBTABLE* db, const char* path);
