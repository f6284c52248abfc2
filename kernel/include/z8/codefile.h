// Application code files of a task: ".cod", ".hot", ".upd", their loading,
// download and save, the CRC-32 trailer and the kernel CRC-16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/database.h"

// Code header word numbers (u32 words at the start of the image).
enum Z8HeaderWord : unsigned {
  Z8H_FORMAT = 0,
  Z8H_IDENT = 1,
  Z8H_APP = 2,
  Z8H_CALLED_FUNCTIONS = 3,  // called-function list
  Z8H_CLASS_LIST = 4,        // block class list
  Z8H_SPECIAL = 5,
  Z8H_REFERENCES = 6,
  Z8H_INSTANCE_COUNT = 7,
  Z8H_COUNTS = 8,
  Z8H_INITIAL = 9,
  Z8H_EXTENSION = 10,
  Z8H_PROGRAM_INFO = 12,
  Z8H_PROGRAM_LIST = 14,
  Z8H_IDENTITY = 15,
  Z8H_SYMBOLS = 16,
  Z8H_WORDS = 17
};

// CRC-32 of code files: reflected, polynomial 0xA000A001, initial 0xFFFFFFFF,
// no final XOR.
uint32_t Crc32Code(const uint8_t* data, size_t n, uint32_t crc = 0xFFFFFFFFu);
// Kernel CRC-16: reflected 0xA001, initial 0xFFFF, no final XOR.
uint16_t Crc16(const uint8_t* data, uint16_t n);

// File name of a record's kind: base + ".cod" / ".hot" / ".upd" ("" otherwise).
const char* CodeFileExtension(uint16_t kind);

// All answer 0 on success, 1 on failure; no file stays open.
int LoadCodeFile(CodeFileRecord* rec, const char* baseName);
int CreateDownloadFile(CodeFileRecord* rec, const char* baseName);
int AppendDownloadFile(CodeFileRecord* rec, const uint8_t* block, size_t n, const char* baseName);
int CheckDownloadFile(CodeFileRecord* rec, const char* baseName);
int SaveCodeImage(CodeFileRecord* rec, const char* baseName);
// Frees a record's data (a kind-2 record holds a database block) and zeroes
// everything but its kind.
void FreeCodeFile(CodeFileRecord* rec);

// 0, or 2 (format nibble), 3 (magic), 4 (version). A null code or one too
// short for its header and identification answers 1.
int CheckCodeHeader(const uint8_t* code, size_t size);

// Bounds-checked reads of a loaded code image. Every section offset that the
// kernel follows goes through these.
struct CodeImage {
  const uint8_t* data = nullptr;
  size_t size = 0;

  bool has(size_t off, size_t n) const { return off <= size && n <= size - off; }
  uint16_t u16(size_t off, bool* ok) const;
  uint32_t u32(size_t off, bool* ok) const;
  // Header word w (0 when the header is too short).
  uint32_t word(unsigned w) const;
  // Length of a zero-terminated text at off, below max (false when the zero
  // is missing inside the image and the limit).
  bool textLen(size_t off, size_t max, size_t* len) const;
};
