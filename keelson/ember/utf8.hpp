#pragma once
// Ember's UTF-8 rules: forms of up to six bytes are accepted, overlong forms rejected;
// surrogates and values above 0x10FFFF are accepted. Pure functions, any thread.

#include <cstdint>

// The code point starting at bytes, or -1 when no valid character starts there.
int32_t emUtf8Decode(const unsigned char* bytes, int available, int* length);
// Position after `count` characters (the end when the text ends first), null on an
// invalid sequence; *remaining is decreased by the bytes stepped over.
const unsigned char* emUtf8Skip(const unsigned char* bytes, int count, int* remaining);
// Writes one to six bytes into out; returns their count.
int emUtf8Encode(uint32_t value, unsigned char* out);
