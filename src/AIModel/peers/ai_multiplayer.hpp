#pragma once
// A remote pilot of the multiplayer manager: keeps the latest motion samples (a short
// buffer), takes the latest one's position and attitude, and files every property value it
// carries under its subtree. The multiplayer manager draws its model through the model
// manager, so attaching it loads no model of its own.
//
// Threads: main thread only.

#include "src/AIModel/base/ai_base.hpp"
#include "src/MultiPlayer/mp_messages.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <string>

class AVAIMultiplayer : public AVAIBase
{
public:
    static constexpr size_t kMaxSamples = 16;

    AVAIMultiplayer();

    bool init(SearchOrder order) override;
    void bind() override;
    void update(double dt) override;
    const char* getTypeString() const override { return "multiplayer"; }

    void setPath(const std::string& path) { _path = path; }
    const std::string& getPath() const { return _path; }
    void setCallSign(const std::string& callsign) { setCallsign(callsign); }
    std::string getCallSign() const { return getCallsign(); }

    /// Creates the node at `path` below the object's node and files values of `id` there.
    void addPropertyId(uint32_t id, const std::string& path);
    /// Records the stamp; a sample not older than the last one kept is kept and its values
    /// taken over (the caller's list is left empty).
    void addMotionInfo(AVMotionInfo& motion, int64_t stamp);
    void clearMotionInfo() { _samples.clear(); }
    int64_t getLastTimestamp() const { return _lastTimestamp; }
    const std::deque<AVMotionInfo>& samples() const { return _samples; }

private:
    std::string _path;
    int64_t _lastTimestamp = 0;
    std::deque<AVMotionInfo> _samples;
    std::map<uint32_t, KSPropertyNode_ptr> _propertyIds;
};
