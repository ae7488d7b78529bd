#pragma once
// Memory for the nodes of a large built tree. A tile's tree is hundreds of thousands of
// nodes made one after the other on one thread, and a heap allocation for each was a sixth
// of the build. A builder carves them instead from chunks of kChunkSize bytes, each aligned
// to its size and opening with a count of the nodes it holds that are still alive; a node
// is still freed on its own, from any thread (a subtree may be held past its tree, a tree
// let go on another thread), and the chunk goes back to the heap with its last node. Nodes
// are carved in the order a depth-first build makes them, so a subtree lies in few chunks.
//
// Threads: carve and seal on the builder's thread; release on any thread. In builds with the
// address checker a chunk's blocks are marked unusable until carved and once released, so
// that it sees a node used after it was freed as it would a heap block; a chunk freed early
// or never is a heap block freed early or never.

#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace keelson::collision_detail {

class NodeChunks
{
public:
    static constexpr std::size_t kChunkSize = 64 * 1024;

    NodeChunks() = default;
    NodeChunks(const NodeChunks&) = delete;
    NodeChunks& operator=(const NodeChunks&) = delete;
    ~NodeChunks() { seal(); }

    /// A block of `size` bytes (a node's, far below a chunk's size), 8-byte aligned.
    void* carve(std::size_t size)
    {
        size = (size + 7) & ~std::size_t(7);
        if (_left < size)
            nextChunk();
        void* p = _next;
        _next += size;
        _left -= size;
        ++_carved;
        ASAN_UNPOISON_MEMORY_REGION(p, size);
        return p;
    }

    /// Frees a block carve() handed out; the chunk goes with its last block. Any thread.
    static void release(void* p, std::size_t size) noexcept
    {
        // Marked before the count falls: past that, another thread may free the chunk.
        ASAN_POISON_MEMORY_REGION(p, (size + 7) & ~std::size_t(7));
        Header* chunk = reinterpret_cast<Header*>(reinterpret_cast<std::uintptr_t>(p) & ~(kChunkSize - 1));
        if (chunk->live.fetch_sub(1, std::memory_order_acq_rel) == 1)
            freeChunk(chunk);
    }

    /// Carves no more from the chunk begun: its count becomes the number of its blocks still
    /// alive, and it is freed now if none is.
    void seal() noexcept
    {
        Header* chunk = _chunk;
        if (!chunk)
            return;
        const int64_t change = _carved - kBias;
        _chunk = nullptr;
        _next = nullptr;
        _left = 0;
        _carved = 0;
        if (chunk->live.fetch_add(change, std::memory_order_acq_rel) + change == 0)
            freeChunk(chunk);
    }

private:
    // While a chunk is carved its count stands kBias above what it will be, so that blocks
    // freed meanwhile (a build let go part way) never bring it to zero; seal takes the bias
    // off and adds the blocks carved.
    static constexpr int64_t kBias = int64_t(1) << 40;
    struct alignas(64) Header {
        std::atomic<int64_t> live;
    };

    void nextChunk()
    {
        seal();
        void* memory = ::operator new(kChunkSize, std::align_val_t(kChunkSize));
        _chunk = new (memory) Header{kBias};
        _next = static_cast<std::byte*>(memory) + sizeof(Header);
        _left = kChunkSize - sizeof(Header);
        ASAN_POISON_MEMORY_REGION(_next, _left);
    }
    static void freeChunk(Header* chunk) noexcept
    {
        chunk->~Header();
        ASAN_UNPOISON_MEMORY_REGION(static_cast<void*>(chunk), kChunkSize);
        ::operator delete(static_cast<void*>(chunk), std::align_val_t(kChunkSize));
    }

    Header* _chunk = nullptr;
    std::byte* _next = nullptr;
    std::size_t _left = 0;
    int64_t _carved = 0;
};

} // namespace keelson::collision_detail
