#pragma once
// The heap policy of the simulator's process: fixed settings of the C library's allocator,
// set once at start-up, before any scenery is built.
//
// Scenery tiles are built and dropped all through a flight: a forest of 10^6 trees holds
// about 46 MB of arrays in blocks of some kilobytes, its scratch and copies of its trees
// tens of megabytes more. Left to itself, glibc's allocator moves its thresholds with the
// history of the heap (the largest mapped block freed so far raises them), so whether the
// free memory at a heap's top goes back to the kernel after each tile, to be faulted in page
// by page by the next, turns on allocations nothing to do with the tiles. Fixed values end
// that:
// - blocks under 32 MiB (the largest threshold glibc itself ever moves to) come from the
//   heap and are reused from its free lists; larger ones are mapped on their own when the
//   heap has no free room for them, and go back to the kernel when freed;
// - the free memory at the top of a heap is kept while it stays under 64 MiB; past that
//   the heap goes back to the kernel down to its top pad, so what a large tile took does not
//   stay taken;
// - a heap grows by 48 MiB more than it needs (address space only: pages are touched when
//   used) and keeps that much when it is trimmed, so that the next tile finds its pages
//   there, and a loading thread's heaps are not dropped and mapped again at every tile (a
//   thread's heap holds 64 MiB at most: a pad of that size would keep them all for ever).
// Memory freed thus stays for reuse, at most 64 MiB at each heap's top; blocks freed below
// the top stay in the free lists for reuse, as they always do.
//
// Threads: applyHeapPolicy may be called from any thread, any number of times; the first
// call sets the policy, the others return its answer. Call it before threads start
// allocating in earnest (the simulator's main() and the benchmarks' set-up do, first thing).

#include <cstddef>

namespace keelson::platform {

/// The allocator settings of the policy, in bytes.
struct HeapPolicy
{
    std::size_t mmapThreshold; // blocks of this size and more are mapped on their own
    std::size_t trimThreshold; // free memory at a heap's top past this goes back to the kernel
    std::size_t topPad;        // what a heap grows by beyond a request, and keeps when trimmed
};

inline constexpr HeapPolicy kHeapPolicy{std::size_t(32) << 20, std::size_t(64) << 20, std::size_t(48) << 20};

/// Sets kHeapPolicy on the process's allocator, once. True when the allocator took every
/// setting; false where it is not glibc's or refuses them (a sanitizer's allocator keeps
/// its own), and the process then runs with the allocator's defaults.
bool applyHeapPolicy();

} // namespace keelson::platform
