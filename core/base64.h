// Base64 and the CRC-24 checksum of ASCII armor.
#pragma once

#include <cstddef>
#include <cstdint>

// Buffers handed out here come from the project's allocator: release them
// with zolFree.
//
// Encodes with "\n" after every line of (line length / 4) groups; a
// negative line length means 64, 0 to 3 means no newlines. NULL on failure.
char *b64Encode(const void *data, size_t len, int linelen);
// Status: 0 ok, 1 NULL text, 2 significant characters not a multiple of 4,
// 3 invalid character, 4 no memory (not returned while the allocator ends
// the program instead). *data is NULL unless the status is 0.
int b64Decode(const char *in, void **data, size_t *len);
// CRC-24 of the data as 4 base64 characters (caller frees); NULL on failure.
char *b64Crc(const unsigned char *data, size_t len);
// The same CRC-24 as a number, for checking an armor's checksum line.
uint32_t b64Crc24(const unsigned char *data, size_t len);
