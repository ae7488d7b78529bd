#pragma once
// Freed nodes' memory kept for the next nodes a thread makes. A ground cache refill makes and
// lets go of collision nodes by the hundred, and the heap's own lists are shared between
// threads: each thread keeps, for each size class of Step bytes up to Largest, a list through
// the freed blocks themselves, up to MostKept blocks a class (beyond that, and for larger
// sizes, the heap). A thread's lists give their blocks back when the thread ends; nodes freed
// on it after then go to the heap at once. In builds with the address checker every block
// goes straight back to the heap, so that it sees a node used after it was freed.
//
// A node type uses it from its class's operator new and operator delete; every block comes
// from the global operator new, so a block not reused goes back to the global operator
// delete whichever thread holds it.

#include <cstddef>
#include <new>

namespace keelson::collision_detail {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kKeepFreedBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kKeepFreedBlocks = false;
#else
inline constexpr bool kKeepFreedBlocks = true;
#endif
#else
inline constexpr bool kKeepFreedBlocks = true;
#endif

template <std::size_t Step, std::size_t Largest, std::size_t MostKept>
class BlockLists
{
    static_assert(Step >= sizeof(void*) && Largest % Step == 0);
    static constexpr std::size_t kClasses = Largest / Step;

public:
    /// A block for `size` bytes: the last one freed of its class on this thread, or a new one.
    static void* take(std::size_t size)
    {
        std::size_t i = 0;
        if (classOf(size, i) && lists.head[i]) {
            Lists& l = lists;
            void* p = l.head[i];
            l.head[i] = *static_cast<void**>(p);
            --l.count[i];
            return p;
        }
        return ::operator new(classOf(size, i) ? (i + 1) * Step : size);
    }

    /// Keeps a block of `size` bytes that take() handed out, or hands it back to the heap.
    static void give(void* p, std::size_t size) noexcept
    {
        if (!p)
            return;
        std::size_t i = 0;
        if (classOf(size, i) && !gone) {
            Lists& l = lists;
            if (!armed)
                arm();
            if (l.count[i] < MostKept) {
                *static_cast<void**>(p) = l.head[i];
                l.head[i] = p;
                ++l.count[i];
                return;
            }
        }
        ::operator delete(p);
    }

private:
    static bool classOf(std::size_t size, std::size_t& index)
    {
        if (!kKeepFreedBlocks || size == 0 || size > Largest)
            return false;
        index = (size + Step - 1) / Step - 1;
        return true;
    }

    // The lists are plain data, made with the thread at no cost, so that reaching them takes
    // no check of whether they were made yet (a thread-local with a destructor is reached
    // through such a check). The first block kept arms a thread-local whose destructor gives
    // the lists' blocks back when the thread ends.
    struct Lists {
        void* head[kClasses];
        std::size_t count[kClasses];
    };
    struct Reaper {
        ~Reaper()
        {
            gone = true;
            for (void*& list : lists.head)
                while (list) {
                    void* next = *static_cast<void**>(list);
                    ::operator delete(list);
                    list = next;
                }
        }
    };
    [[gnu::noinline]] static void arm()
    {
        static thread_local Reaper reaper;
        (void)reaper;
        armed = true;
    }
    static inline constinit thread_local Lists lists{};
    static inline constinit thread_local bool gone = false;
    static inline constinit thread_local bool armed = false;
};

} // namespace keelson::collision_detail
