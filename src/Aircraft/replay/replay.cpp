#include "src/Aircraft/replay/replay.hpp"

#include "src/Main/globals.hpp"
#include "src/MultiPlayer/multiplaymgr.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace {

KSSubsystemMgr::Registrant<AVReplay> registrant(KSSubsystemMgr::GENERAL);

// The recycler never grows past this many frames, whatever the buffer settings say.
constexpr double kMaxRecyclerFrames = 1.0e6;
// Frames per second the high-resolution buffer is sized for.
constexpr double kHighResRate = 120.0;
// The recording clock is a sum of steps, so one interval of steps may fall short of the
// interval by rounding; a sample is due within this much of it.
constexpr double kClockSlack = 1e-6;
// A replay message is shown only when the replay passes its time by less than this.
constexpr double kMessageWindow = 3.0;

KSPropertyNode* root() { return theGlobalState ? theGlobalState->getPropRoot() : nullptr; }

AVMultiplayMgr* multiplayer()
{
    return theGlobalState ? dynamic_cast<AVMultiplayMgr*>(theGlobalState->getSubsystem("mp")) : nullptr;
}

// Frames needed to hold `seconds` at one frame per `interval`; none for a bad setting.
double framesFor(double seconds, double interval)
{
    if (!(seconds > 0) || !(interval > 0))
        return 0.0;
    return std::min(kMaxRecyclerFrames, seconds / interval);
}

bool sameCallsign(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    constexpr size_t kCallsignAt = 24, kCallsignLength = 8;
    if (a.size() < kCallsignAt + kCallsignLength || b.size() < kCallsignAt + kCallsignLength)
        return false;
    return std::memcmp(a.data() + kCallsignAt, b.data() + kCallsignAt, kCallsignLength) == 0;
}

} // namespace

// Keeps the registration's object file in every program that links the library.
extern "C" void av_link_replay_registration() {}

std::string formatReplayTime(double time, bool withTenths)
{
    const auto tenths = uint32_t(std::min(std::max(0.0, time) * 10.0, double(std::numeric_limits<uint32_t>::max())));
    const unsigned hours = tenths / 36000, minutes = (tenths % 36000) / 600, seconds = (tenths % 600) / 10;
    char text[64];
    int length = hours > 0 ? std::snprintf(text, sizeof text, "%u:%02u:%02u", hours, minutes, seconds)
                           : std::snprintf(text, sizeof text, "%u:%02u", minutes, seconds);
    if (length < 0)
        return {};
    if (withTenths && std::snprintf(text + length, sizeof text - size_t(length), ".%u", tenths % 10) < 0)
        return {};
    return text;
}

AVReplay::AVReplay() : _recorder(std::make_unique<AVFlightRecorder>("replay-config")) {}

AVReplay::~AVReplay() = default;

void AVReplay::init()
{
    KSPropertyNode* top = root();
    _disable = top->getNode("/sim/replay/disable", true);
    _state = top->getNode("/sim/replay/replay-state", true);
    _time = top->getNode("/sim/replay/time", true);
    _timeText = top->getNode("/sim/replay/time-str", true);
    _looped = top->getNode("/sim/replay/looped", true);
    _durationAct = top->getNode("/sim/replay/duration-act", true);
    _speedUp = top->getNode("/sim/speed-up", true);
    KSPropertyNode* freezeState = top->getNode("/sim/freeze/replay-state", true);
    if (freezeState->getAliasTarget() != _state.get() && !freezeState->alias(_state.get()))
        KS_LOG(KS_SYSTEMS, KS_ALERT, "ReplaySystem: cannot alias /sim/freeze/replay-state");
    installTapeLoader();
    reinit();
}

void AVReplay::reinit()
{
    _clock = _lastMediumSample = _lastLowSample = _lastMessageTime = 0.0;
    clearBuffers();
    _recorder->selectConfiguration();
    KSPropertyNode* buffer = root()->getNode("/sim/replay/buffer", true);
    _highResTime = buffer->getDoubleValue("high-res-time", 60.0);
    _mediumResTime = buffer->getDoubleValue("medium-res-time", 600.0);
    _lowResTime = buffer->getDoubleValue("low-res-time", 3600.0);
    _mediumSampleDt = buffer->getDoubleValue("medium-res-sample-dt", 0.5);
    _lowSampleDt = buffer->getDoubleValue("low-res-sample-dt", 5.0);
    fillRecycler();
    readMessageList();
    _lastReplayState = 0;
    if (_state) {
        _state->setIntValue(0);
        _disable->setBoolValue(false);
        _time->setDoubleValue(0.0);
        _timeText->setStringValue("");
    }
}

void AVReplay::clearBuffers()
{
    _high.clear();
    _medium.clear();
    _low.clear();
    _recycler.clear();
    _blocks.clear();
    if (KSPropertyNode* messages = root()->getNode("/sim/replay/messages", false))
        messages->removeChildren("msg");
}

void AVReplay::fillRecycler()
{
    // Enough frames for every buffer at its own rate: seconds divided by interval, with the
    // high-resolution buffer sized for up to 120 frames a second.
    const double wanted = framesFor(_highResTime, 1.0 / kHighResRate) + framesFor(_mediumResTime, _mediumSampleDt) +
                          framesFor(_lowResTime, _lowSampleDt);
    const auto count = size_t(std::min(wanted, kMaxRecyclerFrames));
    // Every ring can hold every frame, so moving frames between them never allocates.
    for (Buffer* ring : {&_high, &_medium, &_low, &_recycler})
        ring->reserve(count + 1);
    // Their records in one block, in the order the frames are first used.
    const auto recordSize = size_t(std::max(0, _recorder->recordSize()));
    _blocks.reserve(count * recordSize);
    for (size_t i = 0; i < count; ++i) {
        FramePtr frame(new (std::nothrow) AVReplayFrame);
        if (!frame) {
            KS_LOG(KS_SYSTEMS, KS_ALERT, "ReplaySystem: Out of memory!");
            break;
        }
        frame->record.usePiece(_blocks.take(recordSize), recordSize);
        _recycler.push_back(std::move(frame));
    }
}

// ---- The state machine -----------------------------------------------------------------------

void AVReplay::update(double dt)
{
    int stoppedState = _lastReplayState;
    int state = _state->getIntValue();
    if (state < 0 || state > 3) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "ReplaySystem: unknown replay state " << state << ", back to recording");
        state = 0;
        _state->setIntValue(0);
    }

    if (_disable->getBoolValue()) {
        KSPropertyNode* top = root();
        if (top->getBoolValue("/sim/freeze/master") || top->getBoolValue("/sim/freeze/clock")) {
            // Unpause first; the replay stops in the next step that runs.
            top->setBoolValue("/sim/freeze/master", false);
            top->setBoolValue("/sim/freeze/clock", false);
            _lastReplayState = 1;
        } else if (!(state == 3 && _lastReplayState != 3)) {
            stopReplay(stoppedState);
            state = 0;
        }
    }

    if (state == 0 && _lastReplayState > 0) {
        if (stoppedState == 3)
            root()->setBoolValue("/sim/crashed", false);
        else
            playAt(std::numeric_limits<double>::max());
        _lastReplayState = 0;
        return;
    }

    _lastReplayState = state;
    switch (state) {
    case 0:
        record(dt);
        break;
    case 1:
    case 3:
        play(dt);
        break;
    default:
        break;
    }
}

void AVReplay::stopReplay(int& stoppedState)
{
    stoppedState = _state->getIntValue();
    _state->setIntValue(0);
    _time->setDoubleValue(0.0);
    _timeText->setStringValue("");
    _disable->setBoolValue(false);
    _speedUp->setDoubleValue(1.0);
    KSPropertyNode* top = root();
    if (top->getBoolValue("/sim/replay/mute")) {
        top->setBoolValue("/sim/sound/enabled", true);
        top->setBoolValue("/sim/replay/mute", false);
    }
    showMessage("Replay stopped. Your controls!");
}

void AVReplay::record(double dt)
{
    if (!root()->getBoolValue("/sim/fdm-initialized") || dt == 0)
        return;
    if (!(_clock + dt > _clock)) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "ReplaySystem: Time warp detected!");
        return;
    }
    _clock += dt;
    const double now = _clock;

    FramePtr frame;
    frame = _recycler.pop_front();
    frame = _recorder->captureFrame(now, std::move(frame));
    if (!frame) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "ReplaySystem: Out of memory!");
        return;
    }
    _high.push_back(std::move(frame));

    // Each buffer gives up the frames older than its time, and the coarser buffer takes its
    // oldest frame once per sample interval. Both run every step, so samples are spaced by
    // the interval rather than by the moments a buffer happened to overflow.
    dropOlderThan(_high, now, _highResTime);
    if (now - _lastMediumSample > _mediumSampleDt - kClockSlack && !_high.empty()) {
        _lastMediumSample = now;
        _medium.push_back(_high.pop_front());
    }
    dropOlderThan(_medium, now, _mediumResTime);
    if (now - _lastLowSample > _lowSampleDt - kClockSlack && !_medium.empty()) {
        _lastLowSample = now;
        _low.push_back(_medium.pop_front());
    }
    dropOlderThan(_low, now, _lowResTime);
}

void AVReplay::dropOlderThan(Buffer& buffer, double now, double keep)
{
    // Stops at an empty buffer rather than reading one.
    while (!buffer.empty() && now - buffer.front()->time > keep) {
        mergeMessagesForward(buffer);
        _recycler.push_back(buffer.pop_front());
    }
}

void AVReplay::mergeMessagesForward(Buffer& buffer)
{
    if (buffer.size() < 2)
        return;
    auto& from = buffer[0]->multiplayerMessages;
    auto& to = buffer[1]->multiplayerMessages;
    for (auto& message : from) {
        if (!message)
            continue;
        const bool known = std::any_of(to.begin(), to.end(),
                                       [&](const auto& other) { return other && sameCallsign(*other, *message); });
        if (!known)
            to.push_back(message);
    }
    buffer.refresh(1);
}

void AVReplay::play(double dt)
{
    KSPropertyNode* top = root();
    double t = _time->getDoubleValue();
    const bool restart = t <= 0;
    if (restart) {
        const double first = startTime(), last = endTime();
        top->setDoubleValue("/sim/replay/start-time", first);
        top->setDoubleValue("/sim/replay/end-time", last);
        const double duration = top->getDoubleValue("/sim/replay/duration", 0.0);
        t = first;
        if (_durationAct->getBoolValue() && duration != 0 && last - first > duration)
            t = last - duration;
    }
    if (t != _lastReplayTime)
        if (AVMultiplayMgr* mp = multiplayer())
            mp->clearMotionInfo();

    if (playAt(t)) {
        if (!_endAnnounced) {
            showMessage("End of tape. 'Esc' to return.");
            _endAnnounced = true;
        }
        t = _looped->getBoolValue() ? -1.0 : endTime() + 0.01;
    } else {
        _endAnnounced = false;
        t += dt;
    }
    _time->setDoubleValue(t);
    _lastReplayTime = t;
    _timeText->setStringValue(formatReplayTime(t, true));
    if (restart)
        _state->setIntValue(_state->getIntValue());
}

// ---- Playback --------------------------------------------------------------------------------

bool AVReplay::playAt(double t)
{
    if (!_messages.empty())
        showMessages(t);
    if (_high.empty())
        return true;
    // The frame to show (`buffer`'s frame `next`), and the one to blend from, if any. All the
    // choices come first and one restore at the end, so that this is a single function.
    const Buffer* buffer = &_high;
    size_t next = 0;
    const Buffer* lastBuffer = nullptr;
    size_t last = 0;
    bool end = false;
    if (t >= _high.oldestTime()) {
        if (t > _high.newestTime()) {
            next = _high.size() - 1;
            end = true;
        } else if (t > _high.oldestTime()) {
            // The next frame is the first one at or after t, the last frame the one before
            // it, so that a time on a frame shows that frame.
            next = _high.firstAtOrAfterWithin(t);
            lastBuffer = &_high;
            last = next - 1;
        }
    } else if (!_medium.empty()) {
        // Older than the high-resolution buffer (without a medium one the high one's oldest
        // frame stands for everything before it): the medium buffer from its oldest frame on
        // (or all before the high one when there is no low one), else the low one; each
        // blends across the seam to the next finer buffer.
        const bool inMedium = t >= _medium.oldestTime() || _low.empty();
        const Buffer& tier = inMedium ? _medium : _low;
        const Buffer& finer = inMedium ? _high : _medium;
        const size_t newestIndex = tier.size() - 1;
        const double newest = tier.newestTime();
        if (t < newest) {
            buffer = &tier;
            if (t > tier.oldestTime()) {
                next = tier.firstAtOrAfterWithin(t);
                lastBuffer = &tier;
                last = next - 1;
            }
        } else if (t == newest) {
            // A time on the coarser buffer's newest frame shows that frame, as a time on a
            // frame does within a buffer; a blend would show the finer buffer's oldest frame.
            buffer = &tier;
            next = newestIndex;
        } else if (t > newest) {
            buffer = &finer;
            lastBuffer = &tier;
            last = newestIndex;
        } else {
            buffer = &tier;  // NaN: the oldest frame, as before every frame
        }
    }
    // A missing frame has an empty reference, which restores nothing. The frame itself is
    // needed only for its packets, and a buffer without any says so without its references.
    const AVRecordRef& ref = buffer->ref(next);
    const AVReplayFrame* packets = buffer->anyPackets() && ref.hasMessages ? (*buffer)[next].get() : nullptr;
    if (lastBuffer)
        _recorder->restoreRecords(t, buffer->time(next), ref, lastBuffer->time(last), &lastBuffer->ref(last), packets);
    else
        _recorder->restoreRecords(t, buffer->time(next), ref, 0.0, nullptr, packets);
    return end;
}

double AVReplay::startTime() const
{
    for (const Buffer* buffer : {&_low, &_medium, &_high})
        if (!buffer->empty())
            return buffer->front()->time;
    return 0.0;
}

double AVReplay::endTime() const { return _high.empty() ? 0.0 : _high.back()->time; }

// ---- Starting ---------------------------------------------------------------------------------

bool AVReplay::start(bool newTape)
{
    KSPropertyNode* top = root();
    const double first = startTime(), last = endTime();
    _endAnnounced = false;
    top->setDoubleValue("/sim/replay/start-time", first);
    top->setDoubleValue("/sim/replay/end-time", last);
    top->setStringValue("/sim/replay/start-time-str", formatReplayTime(first, false));
    top->setStringValue("/sim/replay/end-time-str", formatReplayTime(last, false));
    const double frames = double(_low.size() + _medium.size() + _high.size());
    top->setDoubleValue("/sim/replay/buffer-size-mbyte", frames * _recorder->recordSize() / (1024.0 * 1024.0));

    const int state = _state->getIntValue();
    if (top->getBoolValue("/sim/freeze/master") || state == 0)
        showMessage("Replay active. 'Esc' to stop.");
    top->setBoolValue("/sim/freeze/master", false);
    top->setBoolValue("/sim/freeze/clock", false);
    if (state == 0) {
        _state->setIntValue(1);
        _time->setDoubleValue(newTape ? first : -1.0);
        _timeText->setStringValue("");
    }
    readMessageList();
    if (AVMultiplayMgr* mp = multiplayer())
        mp->clearMotionInfo();
    return true;
}

// ---- Replay messages -------------------------------------------------------------------------

void AVReplay::readMessageList()
{
    _messages.clear();
    _messageCursor = 0;
    KSPropertyNode* list = root()->getNode("/sim/replay/messages", false);
    if (!list)
        return;
    for (const auto& msg : list->getChildren("msg")) {
        AVReplayMessage message{msg->getDoubleValue("time", -1.0), msg->getStringValue("text", ""),
                                msg->getStringValue("speaker", "pilot")};
        if (!message.text.empty() && message.time >= 0)
            _messages.push_back(std::move(message));
    }
}

void AVReplay::showMessages(double t)
{
    if (_lastMessageTime > t)
        _messageCursor = 0;
    while (_messageCursor < _messages.size() && t >= _messages[_messageCursor].time) {
        const AVReplayMessage& message = _messages[_messageCursor];
        if (t - message.time < kMessageWindow)
            showMessage(message.text, message.speaker);
        ++_messageCursor;
    }
    _lastMessageTime = t;
}

void AVReplay::showMessage(const std::string& text, const std::string& speaker)
{
    root()->getNode("/sim/messages", true)->setStringValue(speaker, text);
}
