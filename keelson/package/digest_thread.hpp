#pragma once
// The MD5 of a stream of bytes, worked out on a thread of its own while the caller goes on
// with the same bytes: an install unpacks its download as it arrives, and hashing it on the
// unpacking thread took about a tenth of that thread's time.
//
//     KSMD5Thread md5;
//     md5.update(data, size);    // any number of times; the bytes are copied
//     uint8_t digest[16];
//     md5.finish(digest);        // every byte given so far, in order
//
// Bytes are gathered in blocks; a full block goes to the hashing thread, which is started
// with the first one, so a short stream never starts it. At most kMaxQueuedBlocks wait for
// the thread at once: the caller waits for room beyond that, so a slow digest bounds the
// memory held instead of growing with the stream. When no thread can be started the blocks
// are hashed on the caller's thread, with the same result.
//
// Threads: one owning thread calls everything; the hashing thread is the object's own and
// is stopped (its unhashed blocks dropped) by reset() and by the destructor.

#include "keelson/misc/md5.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KSMD5Thread
{
public:
    /// The bytes of one block handed to the hashing thread.
    static constexpr std::size_t kBlockSize = 256 * 1024;
    /// Full blocks that may wait for the hashing thread before update() waits for room.
    static constexpr std::size_t kMaxQueuedBlocks = 8;

    KSMD5Thread();
    ~KSMD5Thread();
    KSMD5Thread(const KSMD5Thread&) = delete;
    KSMD5Thread& operator=(const KSMD5Thread&) = delete;

    /// Drops everything given so far (stopping the thread) and starts a new digest.
    void reset();
    /// Appends `length` bytes of the stream; `data` may be reused once this returns.
    void update(const void* data, std::size_t length);
    /// The digest of every byte given since the last reset; afterwards the object takes no
    /// more bytes until reset() is called.
    void finish(uint8_t digest[16]);

private:
    void handOver();
    void stop();
    void run();

    KSMD5Context _context{};  ///< the hashing thread's while it runs, else the owner's
    std::string _filling;     ///< the block being gathered (owner only)

    std::mutex _mutex;
    std::condition_variable _changed;  ///< a block queued or hashed, or the stop asked
    std::deque<std::string> _queued;   ///< full blocks the thread has not taken yet
    std::vector<std::string> _spare;   ///< hashed blocks' buffers, for the owner to refill
    bool _busy = false;                ///< the thread is hashing a block it took
    bool _stopping = false;
    std::thread _thread;
    bool _inline = false;  ///< no thread could be started: blocks are hashed by the owner
};
