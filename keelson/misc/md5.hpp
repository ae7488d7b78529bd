#pragma once
// MD5 message digest (RFC 1321) on a caller-owned context.
//
// Used for the MD5 hex text of the string helpers and for checking downloaded
// package archives against their catalogue sums. The interface is C-style so that
// a context can live inside any other object and be fed from any byte source:
//
//     KSMD5Context ctx;
//     md5Init(&ctx);
//     md5Update(&ctx, data, size);    // any number of times
//     uint8_t digest[16];
//     md5Final(digest, &ctx);
//
// Threads: a context belongs to one thread at a time; the functions keep no other state.

#include <cstddef>
#include <cstdint>

struct KSMD5Context {
    uint32_t state[4];   // running hash A, B, C, D
    uint64_t count;      // message bits so far, modulo 2^64
    uint8_t buffer[64];  // the block being filled; count / 8 % 64 bytes are in use
};

// Starts a new digest.
void md5Init(KSMD5Context* ctx);

// Appends `length` message bytes. Whole blocks are hashed straight from `data`
// when no partial block is waiting; the remainder waits in the buffer.
void md5Update(KSMD5Context* ctx, const void* data, std::size_t length);

// Appends the padding and the 64-bit bit count; afterwards `state` holds the digest
// words and the context takes no more data.
void md5Pad(KSMD5Context* ctx);

// Pads, then, when `digest` is given, writes the 16 digest bytes and clears the whole
// context to zeros (nothing of the message stays in memory). With a null `digest` the
// padded context is left as it is, for callers that read `state` themselves.
void md5Final(uint8_t digest[16], KSMD5Context* ctx);

// The RFC 1321 block function: folds one 64-byte block into `state`.
void md5Transform(uint32_t state[4], const uint8_t block[64]);
