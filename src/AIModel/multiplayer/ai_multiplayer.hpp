#pragma once
// A remote pilot of the multiplayer manager. Its motion samples wait in a buffer ordered by
// the sender's clock; once a frame the peer picks a display time in that clock (the local
// multiplayer clock plus a time offset that slowly follows the network lag and the clocks'
// difference), interpolates between the two samples around it, or carries the newest one
// on for at most 3 s, and publishes position, attitude, speeds and the received property
// values in its subtree. The multiplayer manager draws its model through the model manager,
// so attaching it loads no model of its own.
//
// Samples come from the network: one whose time, position, speeds or attitude is not finite
// is dropped (logged once per peer) so that it can neither break the buffer's order nor
// spread into the geodesy.
//
// Threads: main thread only (the multiplayer manager feeds samples from its own update).

#include "src/AIModel/base/ai_base.hpp"
#include "src/MultiPlayer/mp_messages.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class AVAIMultiplayer : public AVAIBase
{
public:
    /// Samples kept at most; a flood of newer samples drops the oldest ones.
    static constexpr size_t kMaxSamples = 64;
    /// How far past the newest sample the peer is carried on, seconds.
    static constexpr double kMaxExtrapolation = 3.0;

    AVAIMultiplayer();
    ~AVAIMultiplayer() override;

    bool init(SearchOrder order) override;
    void bind() override;
    void update(double dt) override;
    const char* getTypeString() const override { return "multiplayer"; }

    void setPath(const std::string& path) { _path = path; }
    const std::string& getPath() const { return _path; }
    void setCallSign(const std::string& callsign) { setCallsign(callsign); }
    std::string getCallSign() const { return getCallsign(); }

    /// Values of `id` go to the node at `path` below the object's node (made when missing).
    void addPropertyId(uint32_t id, const std::string& path);
    /// Records the stamp and stores the sample under its time (its property values move
    /// into the buffer; the caller's list is left empty). A sample more than 10 s older than
    /// the newest empties the buffer first; one less older is dropped.
    void addMotionInfo(AVMotionInfo& motion, int64_t stamp);
    /// Empties the buffer and forgets the stamp.
    void clearMotionInfo();
    int64_t getLastTimestamp() const { return _lastTimestamp; }
    size_t sampleCount() const { return _samples.size(); }
    const std::map<double, std::unique_ptr<AVMotionInfo>>& samples() const { return _samples; }

    double getTimeOffset() const { return _timeOffset; }
    bool isTanker() const { return _tanker; }
    bool getRefuelContact() const { return _refuelContact; }
    double getLagAdjustSystemSpeed() const { return _lagAdjustSystemSpeed; }
    void setLagAdjustSystemSpeed(double speed) { _lagAdjustSystemSpeed = speed < 0 ? 0 : speed; }

    /// The z-y-x Euler angles (degrees: heading 0..360, pitch, roll) of an earth-centred
    /// orientation seen from the local horizontal frame at a longitude and latitude (radians).
    static void localAttitude(const KSQuat<float>& q, double lonRad, double latRad, double& heading,
                              double& pitch, double& roll);
    /// Spherical interpolation between two orientations, not renormalised.
    static KSQuat<float> slerp(const KSQuat<float>& a, const KSQuat<float>& b, float t);

private:
    void adjustTimeOffset(double dt, double rawLag, double lag, const AVMotionInfo& newest);
    void applyValues(const AVMotionInfo& sample);
    void interpolateValues(const AVMotionInfo& prev, const AVMotionInfo& next, float tau);
    bool sampleIsFinite(const AVMotionInfo& m);
    double mpClock();

    bool getInvisibleFlag() const { return _invisible; }
    void setInvisibleFlag(bool on) { _invisible = on; }

    std::string _path;
    int64_t _lastTimestamp = 0;
    std::map<double, std::unique_ptr<AVMotionInfo>> _samples;
    std::map<uint32_t, KSPropertyNode_ptr> _propertyIds;

    bool _timeOffsetSet = false;
    bool _realTime = false;
    int _compensateLag = 1;
    double _playerLag = 0.03;
    double _timeOffset = 0;
    double _lastUpdateTime = 0;
    double _lastPacketTime = 0;
    double _packetRateAverage = 1.0;
    double _lagModAveraged = 0;
    bool _allowExtrapolation = true;
    double _lagAdjustSystemSpeed = 10.0;
    bool _tanker = false;
    bool _refuelContact = false;
    bool _badSampleLogged = false;
    bool _overflowLogged = false;
    double _uBody = 0, _vBody = 0, _wBody = 0;

    KSPropertyNode_ptr _ppsNode, _lagModNode;
    KSPropertyNode_ptr _mpClockNode;
};
