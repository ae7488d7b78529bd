// A queue of owned replay frames on a ring of slots: frames move from the back of one ring
// to the front of another in constant time, and, unlike a deque, moving them never
// allocates once the ring has room for every frame (the replay reserves that at reinit).
//
// Threads: main thread only, like the replay that owns it.

#pragma once

#include "src/Aircraft/recorder/flight_recorder.hpp"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

class AVFrameRing
{
public:
    using FramePtr = std::unique_ptr<AVReplayFrame>;

    bool empty() const { return _count == 0; }
    size_t size() const { return _count; }

    /// Makes room for `capacity` frames without moving any.
    void reserve(size_t capacity)
    {
        if (capacity > _slots.size())
            regrow(capacity);
    }

    FramePtr& front() { return _slots[_head]; }
    const FramePtr& front() const { return _slots[_head]; }
    FramePtr& back() { return (*this)[_count - 1]; }
    const FramePtr& back() const { return (*this)[_count - 1]; }
    FramePtr& operator[](size_t i) { return _slots[(_head + i) % _slots.size()]; }
    const FramePtr& operator[](size_t i) const { return _slots[(_head + i) % _slots.size()]; }

    void push_back(FramePtr frame)
    {
        if (_count == _slots.size())
            regrow(_slots.empty() ? 16 : _slots.size() * 2);
        _slots[(_head + _count) % _slots.size()] = std::move(frame);
        ++_count;
    }

    /// Removes and returns the front frame; null when empty.
    FramePtr pop_front()
    {
        if (_count == 0)
            return nullptr;
        FramePtr frame = std::move(_slots[_head]);
        _head = (_head + 1) % _slots.size();
        --_count;
        return frame;
    }

    void clear()
    {
        for (auto& slot : _slots)
            slot.reset();
        _head = _count = 0;
    }

private:
    void regrow(size_t capacity)
    {
        std::vector<FramePtr> slots(capacity);
        for (size_t i = 0; i < _count; ++i)
            slots[i] = std::move((*this)[i]);
        _slots = std::move(slots);
        _head = 0;
    }

    std::vector<FramePtr> _slots;
    size_t _head = 0;
    size_t _count = 0;
};
