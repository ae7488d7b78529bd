// The replay subsystem "replay": while the user flies it records the aircraft every
// simulation step through the flight recorder into three buffers of falling resolution
// (by default the last minute at full rate, the last ten minutes at about two frames a
// second and the last hour at one frame in five seconds); on request it stops recording and
// writes the recorded state for the replay time back into the tree each step, blending the
// two frames around that time. Setting /sim/replay/disable ends the replay and restores the
// newest recorded state.
//
// Replay state (/sim/replay/replay-state, aliased as /sim/freeze/replay-state): 0 records,
// 1 and 3 replay (3 is set by others, e.g. after a crash), 2 does neither. A state outside
// 0..3 is logged and set back to 0.
//
// Hot path: recording takes frames from a recycler filled at reinit and moves them between
// rings of slots reserved for every frame, so a step allocates nothing once warm. The records
// lie side by side in one block. Playback finds frames by a search of the buffer's times and
// reads their records through the references kept beside them.
//
// Threads: main thread only (update, commands and tape operations all run in the main loop).

#pragma once

#include "src/Aircraft/recorder/flight_recorder.hpp"
#include "src/Aircraft/replay/frame_ring.hpp"
#include "src/Main/builtin_commands.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <memory>
#include <string>
#include <vector>

namespace keelson {
class gzContainerReader;
class gzContainerWriter;
} // namespace keelson

struct AVReplayMessage {
    double time = 0.0;
    std::string text;
    std::string speaker;
};

/// "h:mm:ss" or "m:ss" of `time` (negative counts as 0), with ".t" tenths when asked.
std::string formatReplayTime(double time, bool withTenths);

class AVReplay : public KSSubsystem, public AVReplayControl
{
public:
    static const char* staticSubsystemClassId() { return "replay"; }
    using FramePtr = std::unique_ptr<AVReplayFrame>;
    using Buffer = AVFrameRing;

    AVReplay();
    ~AVReplay() override;

    void init() override;
    void reinit() override;
    void update(double dt) override;

    bool start(bool newTape) override;
    /// Writes the buffers to a new tape "<aircraft>-<YYYYMMDD-HHMMSS>.avtape" in the tape
    /// folder; false (logged, and told to the user) when no tape was written.
    bool saveTape(const KSPropertyNode* arg) override;
    /// "tape": loads that tape and starts its replay ("preview": only its meta data into
    /// /sim/gui/dialogs/flightrecorder/preview); no "tape": refreshes /sim/replay/tape-list.
    /// A tape that does not read completely is refused and the recording kept.
    bool loadTape(const KSPropertyNode* arg) override;
    /// /sim/replay/tape-directory when the whitelist lets the simulator write there, else
    /// Export/Tapes in the user-data folder.
    KSPath tapeDirectory() const;
    /// Makes the "--load-tape" option load through this subsystem.
    static void installTapeLoader();

    double startTime() const;
    double endTime() const;
    /// Restores the state at `time`; true when `time` lies past the newest frame.
    bool playAt(double time);

    void clearBuffers();
    void fillRecycler();

    AVFlightRecorder& recorder() { return *_recorder; }
    const Buffer& highResolution() const { return _high; }
    const Buffer& mediumResolution() const { return _medium; }
    const Buffer& lowResolution() const { return _low; }
    const Buffer& recycler() const { return _recycler; }
    double recordingClock() const { return _clock; }

private:
    void record(double dt);
    void play(double dt);
    void stopReplay(int& stoppedState);
    void dropOlderThan(Buffer& buffer, double now, double keep);
    static void mergeMessagesForward(Buffer& buffer);
    void readMessageList();
    void showMessages(double time);
    void showMessage(const std::string& text, const std::string& speaker = "copilot");
    bool writeTapeFile(const KSPath& path, KSPropertyNode* meta);
    bool writeFrames(keelson::gzContainerWriter& out, const Buffer& buffer, int recordSize, bool multiplayer);
    bool readTapeFile(const KSPath& path, bool preview, KSPropertyNode* target);
    bool readTapeInto(const KSPath& path, bool preview, KSPropertyNode* target);
    bool readFrames(keelson::gzContainerReader& in, Buffer& buffer, AVRecordBlocks& blocks, int recordSize,
                    bool multiplayer);
    bool fillTapeList(bool sameAircraft, const KSPath& folder);

    double _clock = 0.0;
    double _lastMediumSample = 0.0;
    double _lastLowSample = 0.0;
    double _lastMessageTime = 0.0;
    size_t _messageCursor = 0;
    int _lastReplayState = 0;
    bool _endAnnounced = false;
    double _lastReplayTime = -1.0;

    // The records' blocks outlive the buffers whose frames use them.
    AVRecordBlocks _blocks;
    Buffer _high, _medium, _low, _recycler;
    std::vector<AVReplayMessage> _messages;

    double _highResTime = 60.0, _mediumResTime = 600.0, _lowResTime = 3600.0;
    double _mediumSampleDt = 0.5, _lowSampleDt = 5.0;

    KSPropertyNode_ptr _disable, _state, _time, _timeText, _looped, _durationAct, _speedUp;
    std::unique_ptr<AVFlightRecorder> _recorder;
};
