#pragma once
// AVFlarm: the simulator as a FLARM collision-warning unit. Every update sends the GPS
// sentences of its Garmin parent (RMC and PGRMZ in feet); once per second of updates it
// also sends one PFLAA sentence for each AI aircraft ("/ai/models/aircraft[n]") inside the
// configured range and one PFLAU status sentence for the nearest of them. It answers the
// unit's requests PFLAE, PFLAV, PFLAS and PFLAC from an emulated configuration kept under
// "/sim/flarm/config"; replies go out with the next update's write (direction bi). In
// direction in nothing is ever written, so replies are dropped after each read step.
//
// The scan reads each aircraft through nodes found once and kept while the child lists
// they were found in stay as they were (an aircraft, or a node of one, made or removed
// moves its parent's count and the aircraft's nodes are found again); the traffic and
// status lines are written with std::to_chars, byte for byte as their printf formats.
//
// Threads: the main loop (the channel manager's update); reads the AI nodes unlocked.

#include "src/Network/nmea.hpp"

#include "keelson/props/props.hpp"

#include <cstdint>
#include <string>
#include <vector>

class AVFlarm : public AVGarmin
{
public:
    AVFlarm();
    ~AVFlarm() override;

    bool build_message() override;
    void parse_sentence(const std::vector<std::string>& tokens) override;

    /// Sets a configuration key only when it holds no value yet.
    void setDefault(const char* key, const char* text);
    void setDefault(const char* key, int value);

    /// The flat-earth offsets of the traffic scan, metres north and east of `own`.
    static void relativePosition(double ownLatDeg, double ownLonDeg, double latDeg, double lonDeg, double& north,
                                 double& east);

    /// One traffic line's fields as the scan works them out.
    struct Traffic {
        unsigned level;
        int north;
        int east;
        int vertical;
        unsigned id;
        unsigned track;
        int speed;
        int climb;
    };
    /// "$PFLAA,%u,%i,%i,%i,2,%06X,%u,,%i,%i,%u" of `t` (and 9, the aircraft type) into `out`,
    /// `capacity` characters with the zero, as snprintf writes it; the length written.
    static size_t trafficLine(char* out, size_t capacity, const Traffic& t);
    /// "$PFLAU,%u,1,1,1,%u,%.0f,%u,%i,%u" of the nearest aircraft's status into `out`, as
    /// snprintf writes it; the length written.
    static size_t statusLine(char* out, size_t capacity, unsigned count, unsigned level, double bearing,
                             unsigned alarm, int vertical, unsigned distance);

private:
    // A node of an aircraft that holds some of the values read ("position", ...), or none,
    // with its child-list count when it was found.
    struct HeldGroup {
        const KSPropertyNode* node = nullptr;
        uint64_t changes = 0;
    };
    // One AI aircraft's nodes that the scan reads; a null leaf is one the aircraft lacks.
    struct HeldAircraft {
        const KSPropertyNode* ai = nullptr;
        uint64_t changes = 0;
        HeldGroup position, velocities, tcas, orientation;
        const KSPropertyNode* latitude = nullptr;
        const KSPropertyNode* longitude = nullptr;
        const KSPropertyNode* altitude = nullptr;
        const KSPropertyNode* airspeed = nullptr;
        const KSPropertyNode* climb = nullptr;
        const KSPropertyNode* threat = nullptr;
        const KSPropertyNode* heading = nullptr;
        const KSPropertyNode* id = nullptr;
    };
    // The aircraft under `models` in the order of its "aircraft" children, found again
    // when that list has changed (or `models` is another node than before).
    std::vector<HeldAircraft>& heldAircraft(KSPropertyNode* models);
    // Finds `h`'s nodes again when one of the child lists they came from has changed.
    static void keepCurrent(HeldAircraft& h);

    void reply(const std::string& text);
    void configRequest(const std::vector<std::string>& tokens);
    // Applies an output mode; false for a mode the unit does not have.
    bool setOutputMode(const std::string& field);

    int32_t traffic_flags = 3;
    KSSharedPtr<KSPropertyNode> config;
    uint32_t last_report_count = 0;
    // Kept alive, so that a node made later at its address is never taken for it.
    KSSharedPtr<KSPropertyNode> held_models;
    uint64_t held_models_changes = 0;
    std::vector<HeldAircraft> held;
};
