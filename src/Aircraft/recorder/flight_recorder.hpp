// The flight recorder: a configurable list of properties packed into one fixed-size binary
// record per simulation frame, and written back into the property tree from one record or
// a blend of two. It also carries the multiplayer packets received during a frame, so that
// a replay can hand them back to the multiplayer manager.
//
// What is recorded is chosen by the aircraft under /sim/flight-recorder ("config" nodes,
// selected by the selector property), with a generic default file named by
// /sim/flight-recorder/default-config. Signal paths are resolved once per configuration;
// a capture is one pass over held node handles and, given a recycled frame, allocates
// nothing.
//
// Record layout: all double signals, then float, int, int16 and int8 signals, each group in
// list order, then a bit field of the bools (bit i mod 8 of byte i div 8, least significant
// first). No padding; multi-byte values little-endian. The record size also counts the 8
// bytes of the frame's time stamp, so a record buffer ends in 8 bytes that carry no signal.
//
// Threads: main thread only. Errors are logged (class "systems") and leave the recorder
// working with what it has; nothing here throws for bad configuration.

#pragma once

#include "keelson/props/node_reads.hpp"
#include "keelson/props/props.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class AVMultiplayMgr;

/// The bytes of one record: either its own, or a piece of a block shared by many records
/// (the replay gives its frames pieces of one block, so that records lie side by side and a
/// step allocates nothing). A record that outgrows its piece moves to bytes of its own.
class AVRecordBytes
{
public:
    AVRecordBytes() = default;
    AVRecordBytes(const AVRecordBytes&) = delete;
    AVRecordBytes& operator=(const AVRecordBytes&) = delete;

    uint8_t* data() { return _data; }
    const uint8_t* data() const { return _data; }
    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    const uint8_t* begin() const { return _data; }
    const uint8_t* end() const { return _data + _size; }

    /// Resizes to `size` bytes, keeping the leading ones; new bytes are 0.
    void resize(size_t size);
    /// Uses `capacity` bytes at `piece` (owned by someone else, who keeps them while this
    /// record lives) for the record, which becomes empty.
    void usePiece(uint8_t* piece, size_t capacity);

private:
    std::unique_ptr<uint8_t[]> _own;
    uint8_t* _data = nullptr;
    size_t _size = 0;
    size_t _capacity = 0;
};

/// What playback needs of a frame's record, kept by the replay beside the frame itself so
/// that it reads neither the frame nor a pointer in it (the time is kept beside it too). Small,
/// so that the references of two neighbouring frames share a cache line.
struct AVRecordRef {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool hasMessages = false;
};

/// One recorded frame. Owned by the replay buffers; created by the recorder or a tape reader.
struct AVReplayFrame {
    AVReplayFrame();
    ~AVReplayFrame();
    AVReplayFrame(const AVReplayFrame&) = delete;
    AVReplayFrame& operator=(const AVReplayFrame&) = delete;

    double time = 0.0;
    AVRecordBytes record;
    /// Raw multiplayer packets as received, shared with the multiplayer manager.
    std::vector<std::shared_ptr<std::vector<uint8_t>>> multiplayerMessages;
    /// Bumped by every capture, so that a recycled frame counts as a new frame when its
    /// messages are handed on.
    uint64_t serial = 0;

    uint64_t countedRecordBytes = 0;
    uint64_t countedMessageBytes = 0;
    uint64_t countedMessages = 0;

    /// Records are never near 4 GB: their size comes from an int.
    AVRecordRef ref() const { return {record.data(), uint32_t(record.size()), !multiplayerMessages.empty()}; }

    /// Brings the process-wide totals up to this frame's contents and publishes them under
    /// /sim/replay/datastats_*.
    void updateStatistics();
    /// Forgets the statistics nodes (after a reset, so that they are found in the new tree).
    static void releaseStatisticsNodes();
};

/// Process-wide totals of the live frames.
struct AVReplayDataStats {
    uint64_t frames = 0;
    uint64_t recordBytes = 0;
    uint64_t messageBytes = 0;
    uint64_t messages = 0;
};
const AVReplayDataStats& avReplayDataStats();

/// Interpolation kinds of a signal.
enum AVInterpolation : int { kDiscrete = 0, kLinear = 1, kAngularRad = 2, kAngularDeg = 3 };

/// Blend of `last` towards `next` at `ratio`; the angular kinds take the shorter way round
/// and are not normalised (350 to 10 degrees at 0.5 gives 360).
double interpolateSignal(int kind, double ratio, double last, double next);

/// interpolateSignal, inline for the restore loop.
inline double avBlendSignal(int kind, double ratio, double last, double next)
{
    auto angular = [&](double half) {
        double d = next - last;
        if (d > half)
            d -= 2 * half;
        else if (d < -half)
            d += 2 * half;
        return last + d * ratio;
    };
    // Linear first: most signals are.
    if (kind == kLinear)
        return last + (next - last) * ratio;
    switch (kind) {
    case kAngularRad:
        return angular(3.141592653589793);
    case kAngularDeg:
        return angular(180.0);
    default:
        return next;
    }
}

class AVFlightRecorder
{
public:
    /// Signal types in record order.
    enum SignalType { kDouble = 0, kFloat, kInt, kInt16, kInt8, kBool, kTypeCount };
    static const char* typeName(int type);

    struct Signal {
        KSPropertyNode_ptr node;
        int interpolation = kLinear;
        /// False for a protected property named by a tape: kept in the layout, never written.
        bool writable = true;
    };

    /// `selector` names the child of /sim/flight-recorder holding the configuration index.
    explicit AVFlightRecorder(const std::string& selector);

    /// Chooses the active configuration ("config" number selector, else the default file).
    void selectConfiguration();
    /// Rebuilds the signal lists from `config` (null: no signals, recorder disabled). A
    /// configuration `fromTape` never writes a protected property.
    void applyConfiguration(KSPropertyNode* config, bool fromTape = false);
    KSPropertyNode* configuration() const { return _config.get(); }
    /// Writes the active configuration into `target` in the form applyConfiguration reads.
    void describeConfiguration(KSPropertyNode* target) const;

    /// Fills `frame` (a new one when null) at `time`; null only when allocation fails.
    std::unique_ptr<AVReplayFrame> captureFrame(double time, std::unique_ptr<AVReplayFrame> frame);
    /// Writes `next` (blended from `last` when given) back into the properties at `time`.
    void restoreFrame(double time, const AVReplayFrame* next, const AVReplayFrame* last);
    /// The same from the frames' times and references; `packets` is the frame of `next` when
    /// that frame carries multiplayer packets, else null.
    /// Inline: it is the body of every playback step.
    void restoreRecords(double time, double nextTime, const AVRecordRef& next, double lastTime, const AVRecordRef* last,
                        const AVReplayFrame* packets);

    int recordSize() const { return _recordSize; }
    const std::vector<Signal>& signals(int type) const { return _signals[type]; }

    /// Forgets the frame whose messages were last handed on (tests; a new tree).
    static void forgetLastRestored();

private:
    KSPropertyNode* loadDefaultConfiguration();
    void buildSignalList(int type, KSPropertyNode* config);
    void collectSignals(int type, KSPropertyNode* group, const std::string& inheritedPrefix, int inheritedCount);
    bool isRecorded(const KSPropertyNode* node) const;
    AVMultiplayMgr* multiplayer() const;
    /// The restore of a record with signals that may not be written: each signal's
    /// interpolation and flag are read beside its node.
    void restoreSignals(const uint8_t* next, const uint8_t* last, double ratio);
    /// Hands the frame's packets to the multiplayer manager unless they were handed on last.
    void handOnPackets(const AVReplayFrame& frame);

    /// The frame whose packets were last handed on, by capture serial (0: none).
    static inline uint64_t s_lastRestoredSerial = 0;

    KSPropertyNode_ptr _recorderNode;
    KSPropertyNode_ptr _config;
    KSPropertyNode_ptr _multiplayerSwitch;
    std::vector<Signal> _signals[kTypeCount];
    /// The nodes of each list as bare pointers (each Signal holds its node), for the loops
    /// of a capture and of a restore in which every signal may be written: one load a
    /// signal, and no test of the signal's own flags.
    std::vector<KSPropertyNode*> _held[kTypeCount];
    /// The interpolation of each double and float signal, beside _held.
    std::vector<uint8_t> _kinds[kInt];
    /// Whether every signal may be written (false only for a tape that names a protected
    /// property); a restore otherwise tests each signal.
    bool _allWritable = true;
    /// Whether there are int, int16, int8 or bool signals.
    bool _hasWholeSignals = false;
    int _recordSize = 0;
    std::string _selector;
    bool _usingDefault = false;
    bool _fromTape = false;
};

/// The value at `cursor` in a record, moving the cursor past it.
template <typename T>
inline T avRecordValue(const uint8_t*& cursor)
{
    T value;
    std::memcpy(&value, cursor, sizeof value);
    cursor += sizeof value;
    return value;
}

__attribute__((always_inline)) inline void AVFlightRecorder::restoreRecords(double time, double nextTime, const AVRecordRef& next, double lastTime,
                                                                            const AVRecordRef* last,
                                                                            const AVReplayFrame* packets)
{
    if (next.size == 0)
        return;
    // A frame shorter than the configuration (from another configuration) restores nothing
    // rather than reading past its end.
    if (next.size < size_t(_recordSize) || (last && last->size < size_t(_recordSize)))
        last = nullptr;
    if (next.size < size_t(_recordSize))
        return;

    double ratio = 1.0;
    if (last) {
        const double numerator = time - lastTime;
        const double span = nextTime - lastTime;
        if (numerator > 0 && span != 0)
            ratio = std::min(1.0, numerator / span);
    }

    const uint8_t* n = next.data;
    if (_allWritable) {
        // Every signal writable: each value is stored as read, or as blended by its
        // signal's kind.
        if (last) {
            const uint8_t* l = last->data;
            const uint8_t* kind = _kinds[kDouble].data();
            for (KSPropertyNode* node : _held[kDouble]) {
                const double b = avRecordValue<double>(n);
                node->setDoubleValue(avBlendSignal(*kind++, ratio, avRecordValue<double>(l), b));
            }
            kind = _kinds[kFloat].data();
            for (KSPropertyNode* node : _held[kFloat]) {
                const double b = avRecordValue<float>(n);
                node->setDoubleValue(double(float(avBlendSignal(*kind++, ratio, avRecordValue<float>(l), b))));
            }
        } else {
            for (KSPropertyNode* node : _held[kDouble])
                node->setDoubleValue(avRecordValue<double>(n));
            for (KSPropertyNode* node : _held[kFloat])
                node->setDoubleValue(double(avRecordValue<float>(n)));
        }
        if (_hasWholeSignals) {
            for (KSPropertyNode* node : _held[kInt])
                node->setIntValue(avRecordValue<int32_t>(n));
            for (KSPropertyNode* node : _held[kInt16])
                node->setIntValue(avRecordValue<int16_t>(n));
            for (KSPropertyNode* node : _held[kInt8])
                node->setIntValue(avRecordValue<int8_t>(n));
            const std::vector<KSPropertyNode*>& bools = _held[kBool];
            for (size_t i = 0; i < bools.size(); ++i)
                bools[i]->setBoolValue((n[i / 8] >> (i % 8)) & 1u);
        }
    } else {
        restoreSignals(n, last ? last->data : nullptr, ratio);
    }

    // A frame's packets are handed on when playback comes to it, not again while it stays
    // there. A frame without packets only ends the stay (no frame has serial 0), so that the
    // frame itself, and its serial, is read only for frames that carry packets.
    if (!packets) {
        s_lastRestoredSerial = 0;
        return;
    }
    handOnPackets(*packets);
}

inline void AVFlightRecorder::restoreSignals(const uint8_t* n, const uint8_t* l, double ratio)
{
    for (const Signal& s : _signals[kDouble]) {
        const double b = avRecordValue<double>(n);
        const double value = l ? avBlendSignal(s.interpolation, ratio, avRecordValue<double>(l), b) : b;
        if (s.writable)
            s.node->setDoubleValue(value);
    }
    for (const Signal& s : _signals[kFloat]) {
        const double b = avRecordValue<float>(n);
        const double value = l ? avBlendSignal(s.interpolation, ratio, avRecordValue<float>(l), b) : b;
        if (s.writable)
            s.node->setDoubleValue(double(float(value)));
    }
    // The integer and bool signals follow, when there are any (a configuration of doubles
    // and floats alone skips their four lists with one test).
    if (_hasWholeSignals) {
        for (const Signal& s : _signals[kInt]) {
            const int32_t v = avRecordValue<int32_t>(n);
            if (s.writable)
                s.node->setIntValue(v);
        }
        for (const Signal& s : _signals[kInt16]) {
            const int16_t v = avRecordValue<int16_t>(n);
            if (s.writable)
                s.node->setIntValue(v);
        }
        for (const Signal& s : _signals[kInt8]) {
            const int8_t v = avRecordValue<int8_t>(n);
            if (s.writable)
                s.node->setIntValue(v);
        }
        for (size_t i = 0; i < _signals[kBool].size(); ++i)
            if (_signals[kBool][i].writable)
                _signals[kBool][i].node->setBoolValue((n[i / 8] >> (i % 8)) & 1u);
    }
}
