// Built-in data is stored as text blobs: bytes packed seven bits to a character.
#pragma once

#include "RvCommon.h"

namespace Ruvio {

// A blob's characters; built-in blobs are writable char arrays so they can be unpacked in place.
typedef char TEXT_BLOB;

// The 7-bit value of a blob character (0 for characters a blob never holds).
int GetTextBlobCharValue(uint8_t character);

// Unpacks a blob into dest and returns its payload length. With a null dest only the 5-character
// header is read. dest may be the blob itself: every byte is written below the characters it
// comes from.
int UnpackTextBlob(const void *text, void *dest);

// The same with the real sizes of both buffers: a blob whose header claims more characters than
// textBytes holds, or more bytes than destBytes, is refused with -1.
int UnpackTextBlobBounded(const void *text, uint32_t textBytes, void *dest, uint32_t destBytes);

// The number of characters a blob of payloadBytes takes.
uint32_t GetTextBlobCharCount(uint32_t payloadBytes);

}  // namespace Ruvio
