/*
 * Cuts a byte stream into blocks and feeds them to md5Update in order, on a second thread where
 * one can run. update() gathers a block, handOver() queues it, and run() hashes it and returns its
 * buffer through _spare. _mutex guards the queue, the spares and the two flags but not _context,
 * which finish() and reset() touch only after stop() has joined the thread.
 */
#include "keelson/package/digest_thread.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

KSMD5Thread::KSMD5Thread() { md5Init(&_context); }

KSMD5Thread::~KSMD5Thread() { stop(); }

void KSMD5Thread::reset()
{
    stop();
    _filling.clear();
    _inline = false;
    md5Init(&_context);
}

void KSMD5Thread::update(const void* data, std::size_t length)
{
    auto bytes = static_cast<const char*>(data);
    while (length > 0) {
        if (_filling.capacity() < kBlockSize)
            _filling.reserve(kBlockSize);
        // 600 KiB given to an empty block make two full blocks of 256 KiB; the other 88 KiB stay
        // in _filling for finish().
        const std::size_t take = std::min(length, kBlockSize - _filling.size());
        _filling.append(bytes, take);
        bytes += take;
        length -= take;
        if (_filling.size() == kBlockSize)
            handOver();
    }
}

void KSMD5Thread::finish(uint8_t digest[16])
{
    // This wait has to come before stop(), which drops the blocks still queued and would leave
    // them out of the digest.
    if (_thread.joinable()) {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return _queued.empty() && !_busy; });
    }
    // Every block handed over is in the context; the rest is the block being gathered.
    stop();
    md5Update(&_context, _filling.data(), _filling.size());
    _filling.clear();
    md5Final(digest, &_context);
}

// Hands the full block being gathered to the hashing thread (starting it on the first), or
// hashes it here when no thread can run.
void KSMD5Thread::handOver()
{
    if (!_inline && !_thread.joinable()) {
        try {
            _thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            _inline = true;
        }
    }
    if (_inline) {
        md5Update(&_context, _filling.data(), _filling.size());
        _filling.clear();
        return;
    }
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _queued.size() < kMaxQueuedBlocks; });
    _queued.push_back(std::move(_filling));
    _filling = std::string();
    if (!_spare.empty()) {
        _filling = std::move(_spare.back());
        _spare.pop_back();
    }
    lock.unlock();
    _changed.notify_all();
}

void KSMD5Thread::stop()
{
    if (!_thread.joinable())
        return;
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    _thread.join();
    std::lock_guard lock(_mutex);
    _queued.clear();
    // A _stopping left set would end the next thread, started after a reset(), before it hashed
    // anything.
    _stopping = false;
    _busy = false;
}

void KSMD5Thread::run()
{
    std::unique_lock lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return _stopping || !_queued.empty(); });
        if (_stopping)
            return;
        std::string block = std::move(_queued.front());
        _queued.pop_front();
        _busy = true;
        // Hashing runs unlocked so that the owner can queue more blocks meanwhile.
        lock.unlock();
        md5Update(&_context, block.data(), block.size());
        block.clear();
        lock.lock();
        _busy = false;
        _spare.push_back(std::move(block));
        _changed.notify_all();
    }
}
