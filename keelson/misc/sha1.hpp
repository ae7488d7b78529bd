#pragma once
// SHA-1 message digest (FIPS 180) and HMAC-SHA1 (RFC 2104) on a caller-owned context.
//
// Used for file hashes of the file channel, for hexadecimal digests of texts in the
// package code and for comparing files and directory indexes with the sums that a
// scenery server lists. The interface is C-style:
//
//     KSSHA1Context ctx;
//     sha1Init(&ctx);
//     sha1Write(&ctx, data, size);          // any number of times
//     const uint8_t* digest = sha1Result(&ctx);   // 20 bytes inside ctx
//
//     sha1InitHmac(&ctx, key, keyLength);
//     sha1Write(&ctx, message, size);
//     const uint8_t* mac = sha1ResultHmac(&ctx);
//
// Messages may be of any length below 2^61 bytes: the byte count is 64 bits wide.
// After sha1Result / sha1ResultHmac the context takes no more data until it is
// initialised again; the returned pointer stays valid until then.
//
// Whole blocks are hashed with the CPU's SHA instructions where it has them (checked once,
// at the first digest), and with portable code elsewhere; the digests are the same.
//
// Threads: a context belongs to one thread at a time; the functions keep no other state
// (the choice of code is made once and only read afterwards).

#include <cstddef>
#include <cstdint>

inline constexpr int KS_SHA1_HASH_LENGTH = 20;
inline constexpr int KS_SHA1_BLOCK_LENGTH = 64;

struct KSSHA1Context {
    // The block being filled, as the sixteen big-endian words of the block: each byte
    // is shifted into its word, so the schedule reads the words without conversion.
    uint32_t buffer[16];
    // The running hash; after sha1Result the 20 digest bytes in order.
    uint32_t state[5];
    uint64_t byteCount;     // message bytes written so far (padding not counted)
    uint8_t bufferOffset;   // bytes in the block, 0 to 63
    uint8_t keyBuffer[KS_SHA1_BLOCK_LENGTH];  // HMAC key block
    uint8_t innerHash[KS_SHA1_HASH_LENGTH];   // HMAC inner digest
};

// Starts a new digest (the HMAC key block is left alone).
void sha1Init(KSSHA1Context* ctx);

// Appends one message byte.
void sha1WriteByte(KSSHA1Context* ctx, uint8_t data);

// Appends `length` message bytes; whole blocks are hashed straight from `data`
// when no partial block is waiting.
void sha1Write(KSSHA1Context* ctx, const void* data, std::size_t length);

// Pads the message and returns its 20-byte digest, held inside `ctx`.
const uint8_t* sha1Result(KSSHA1Context* ctx);

// Starts an HMAC-SHA1 with the given key: a key of more than 64 bytes is replaced by
// its SHA-1 digest, a shorter one is zero-padded to 64 bytes. A negative length is
// taken as an empty key. The message follows through sha1Write.
void sha1InitHmac(KSSHA1Context* ctx, const uint8_t* key, int keyLength);

// Finishes an HMAC-SHA1 and returns the 20-byte code, held inside `ctx`.
const uint8_t* sha1ResultHmac(KSSHA1Context* ctx);

// Whether whole blocks go through the CPU's SHA instructions.
bool sha1UsesCpuInstructions();
// For tests and benchmarks: hash with the portable code even where the CPU could do it
// (false goes back to the CPU's choice). Not to be called while digests are being made.
void sha1UsePortableCode(bool portable);
