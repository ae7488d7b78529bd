// A queue of owned replay frames on a ring of slots: frames move from the back of one ring
// to the front of another in constant time, and, unlike a deque, moving them never
// allocates once the ring has room for every frame (the replay reserves that at reinit).
//
// The ring keeps each frame's time beside its slot, so that a playback search reads one
// array of doubles rather than a frame per step, and each frame's record reference, so that
// playback reads the records (side by side in the replay's blocks) without the frames; a
// frame's time, record and serial must not change while it is in a ring, and a change to
// its packets is followed by refresh(). The ring's size is a power of two, so a position is a mask, not a division.
//
// Threads: main thread only, like the replay that owns it.

#pragma once

#include "src/Aircraft/recorder/flight_recorder.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

/// Pieces of large blocks for records: a replay's records lie side by side in a few blocks
/// instead of one allocation each. The blocks live until clear(), so the frames given pieces
/// must be gone first.
class AVRecordBlocks
{
public:
    /// Starts a block with room for at least `bytes` (none when that fails).
    void reserve(size_t bytes)
    {
        _next = nullptr;
        _left = 0;
        if (bytes == 0)
            return;
        std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[bytes]);
        if (!block)
            return;
        _next = block.get();
        _left = bytes;
        _blocks.push_back(std::move(block));
    }

    /// `bytes` bytes from the current block, a new one when it is used up; null when no
    /// block can be had (the record then keeps bytes of its own).
    uint8_t* take(size_t bytes)
    {
        if (bytes == 0)
            return nullptr;
        if (bytes > _left)
            reserve(std::max(bytes, kBlockBytes));
        if (bytes > _left)
            return nullptr;
        uint8_t* piece = _next;
        _next += bytes;
        _left -= bytes;
        return piece;
    }

    void clear()
    {
        _blocks.clear();
        _next = nullptr;
        _left = 0;
    }

private:
    static constexpr size_t kBlockBytes = 256 * 1024;
    std::vector<std::unique_ptr<uint8_t[]>> _blocks;
    uint8_t* _next = nullptr;
    size_t _left = 0;
};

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
    FramePtr& operator[](size_t i) { return _slots[(_head + i) & _mask]; }
    const FramePtr& operator[](size_t i) const { return _slots[(_head + i) & _mask]; }
    /// The time of frame i (0 the oldest).
    double time(size_t i) const { return _times[(_head + i) & _mask]; }
    /// The times of the oldest and the newest frame, kept apart for playback's checks
    /// (0 when empty).
    double oldestTime() const { return _oldest; }
    double newestTime() const { return _newest; }
    /// The record reference of frame i (0 the oldest).
    const AVRecordRef& ref(size_t i) const { return _refs[(_head + i) & _mask]; }
    /// Takes frame i's reference anew after its packets changed.
    void refresh(size_t i)
    {
        const size_t slot = (_head + i) & _mask;
        if (!_slots[slot])
            return;
        _withPackets -= _refs[slot].hasMessages ? 1 : 0;
        _refs[slot] = _slots[slot]->ref();
        _withPackets += _refs[slot].hasMessages ? 1 : 0;
    }
    /// Whether any frame's reference says it carries multiplayer packets.
    bool anyPackets() const { return _withPackets != 0; }

    void push_back(FramePtr frame)
    {
        if (_count == _slots.size())
            regrow(_slots.empty() ? 16 : _slots.size() * 2);
        const size_t slot = (_head + _count) & _mask;
        _times[slot] = frame ? frame->time : 0.0;
        _refs[slot] = frame ? frame->ref() : AVRecordRef{};
        _withPackets += _refs[slot].hasMessages ? 1 : 0;
        _slots[slot] = std::move(frame);
        ++_count;
        rescale();
    }

    /// Removes and returns the front frame; null when empty.
    FramePtr pop_front()
    {
        if (_count == 0)
            return nullptr;
        FramePtr frame = std::move(_slots[_head]);
        _withPackets -= _refs[_head].hasMessages ? 1 : 0;
        _head = (_head + 1) & _mask;
        --_count;
        rescale();
        return frame;
    }

    void clear()
    {
        for (auto& slot : _slots)
            slot.reset();
        _head = _count = _withPackets = 0;
        _scale = _lastIndex = _oldest = _newest = 0.0;
    }

    /// The first frame whose time is at or after t (size() when none is; 0 for NaN). Frames
    /// are in time order and come at a nearly steady rate, so the search starts where t would
    /// lie among evenly spaced frames and gallops from there: a few steps, whatever the size.
    /// On evenly spaced frames the guess is the frame just before t, so its steps go the same
    /// way every time and are foreseen, and the frames it returns can be read before its
    /// comparisons are done.
    size_t firstAtOrAfter(double t) const
    {
        if (_count == 0 || !(t > time(0)))
            return 0;
        const size_t n = _count;
        if (t > time(n - 1))
            return n;
        return firstAtOrAfterWithin(t);
    }

    /// firstAtOrAfter(t) for a t known to lie in time(0) < t <= time(size() - 1): 1..size()-1.
    size_t firstAtOrAfterWithin(double t) const
    {
        // The clamps keep the guess in 0..n-1 whatever the times (NaN goes to 0).
        const double offset = std::min(_lastIndex, std::max(0.0, (t - _oldest) * _scale));
        return gallop(t, size_t(int64_t(offset)));
    }

private:
    /// The end times, and frames per unit of time across the ring for the search's guess (0
    /// when the ring spans no time, or no finite time): a product where a quotient would be
    /// slower.
    void rescale()
    {
        _scale = 0.0;
        _lastIndex = _count > 0 ? double(_count - 1) : 0.0;
        _oldest = _count > 0 ? time(0) : 0.0;
        _newest = _count > 0 ? time(_count - 1) : 0.0;
        if (_count < 2)
            return;
        const double span = _newest - _oldest;
        if (span > 0 && std::isfinite(span))
            _scale = double(_count - 1) / span;
    }

    /// The search from `guess`: doubling steps away from it, then halving. Needs
    /// time(0) < t <= time(size() - 1) and guess < size().
    size_t gallop(double t, size_t guess) const
    {
        const size_t n = _count;
        size_t lo = 0, hi = n - 1;
        if (time(guess) < t) {
            // Most often t lies just after the guess; then guess < n - 1, as t <= time(n - 1).
            if (time(guess + 1) >= t)
                return guess + 1;
            lo = guess;
            for (size_t step = 1; lo + step < n; step *= 2) {
                if (time(lo + step) >= t) {
                    hi = lo + step;
                    break;
                }
                lo += step;
            }
        } else {
            hi = guess;
            for (size_t step = 1; step <= hi; step *= 2) {
                if (time(hi - step) < t) {
                    lo = hi - step;
                    break;
                }
                hi -= step;
            }
        }
        while (hi - lo > 1) {
            const size_t mid = lo + (hi - lo) / 2;
            if (time(mid) < t)
                lo = mid;
            else
                hi = mid;
        }
        return hi;
    }

    void regrow(size_t capacity)
    {
        size_t size = 16;
        while (size < capacity)
            size *= 2;
        std::vector<FramePtr> slots(size);
        std::vector<double> times(size, 0.0);
        std::vector<AVRecordRef> refs(size);
        for (size_t i = 0; i < _count; ++i) {
            times[i] = time(i);
            refs[i] = ref(i);
            slots[i] = std::move((*this)[i]);
        }
        _slots = std::move(slots);
        _times = std::move(times);
        _refs = std::move(refs);
        _mask = size - 1;
        _head = 0;
    }

    std::vector<FramePtr> _slots;
    std::vector<double> _times;
    std::vector<AVRecordRef> _refs;
    double _scale = 0.0;
    double _lastIndex = 0.0;  // size() - 1, for the guess's clamp
    double _oldest = 0.0, _newest = 0.0;
    size_t _mask = 0;
    size_t _head = 0;
    size_t _count = 0;
    size_t _withPackets = 0;  // frames whose reference says they carry packets
};
