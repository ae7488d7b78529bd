#pragma once
// TCAS: the traffic alert and collision avoidance unit. Once a second of simulated time it
// evaluates every AI and multiplayer object under /ai/models: whether it is an intruder,
// proximate traffic, a traffic advisory (TA) or a resolution advisory (RA) threat, by a
// sensitivity row chosen from the own smoothed radar altitude and a tau test with distance
// and altitude floors. The advisories of all intruders are combined into one, announced by
// voice (paused while the ground proximity computer speaks, then repeated whole), published
// as outputs/traffic-alert, and each object gets its tcas/threat-level (-1 to 3) and, for an
// RA, the tcas/ra-sense it should fly. A self-test on the ground speaks every advisory.
//
// Threat levels: -1 not an intruder, 0 no threat, 1 proximate, 2 TA, 3 RA. Modes
// (inputs/mode): 0 off, 1 standby, 2 TA only, 3 TA/RA.
//
// Threads: main thread only, as a member of the instrument manager's group.

#include "src/Sound/voiceplayer.hpp"

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <map>
#include <string>
#include <unordered_map>

class TCAS : public KSSubsystem
{
public:
    struct Configuration {
        int verticalRange = 10000;            // ft
        int lateralRange = 10;                // nm
        int proximateVerticalRange = 1200;    // ft
        int proximateLateralRange = 6;        // nm
        int increaseDescentInhibitAlt = 1450; // ft, stored only
        int descendInhibitAlt = 1100;         // ft
        int raInhibitAlt = 1000;              // ft
        int taInhibitAlt = 500;               // ft
        int intruderInhibitAlt = 360;         // ft
        bool intruderUseOwnAlt = false;
        int intruderMinimumOwnAlt = 1700;     // ft
    };

    struct SensitivityRow {
        double upperBound;  // ft of smoothed radar altitude; 0: unbounded
        int level;
        float taTau, taDmod, taVertical, raTau, raDmod, raVertical;
    };
    static const SensitivityRow sensitivityTable[7];

    struct OwnState {
        double latitudeDeg = 0, longitudeDeg = 0;
        float altitudeFt = 0, radarAltFt = 0, headingDeg = 0, speedKt = 0, verticalFps = 0;
    };

    struct IntruderState {
        std::string callsign;
        bool verticalTA = false, verticalRA = false, horizontalTA = false, horizontalRA = false, tracked = false;
        float horizontalTau = 0, verticalTau = 0, relativeAltitudeFt = 0, verticalFps = 0;
        int RASense = 0;
    };

    struct Advisory {
        int threatLevel = 0;
        int RA = 0;       // advisory bits
        int RAOption = 0; // option bits
    };
    enum AdvisoryBits { AdvisoryPresent = 1, AdvisoryClimb = 2, AdvisoryDescend = 4, AdvisoryAdjustVSpeed = 8,
                        AdvisoryMaintainVSpeed = 16, AdvisoryMonitorVSpeed = 32, AdvisoryLevelOff = 64 };
    enum OptionBits { OptionIncreaseClimb = 1, OptionIncreaseDescend = 2, OptionCrossingClimb = 4, OptionCrossingDescent = 8 };

    class VoicePlayer : public AVVoicePlayer
    {
    public:
        explicit VoicePlayer(TCAS* unit);
        void init();
        struct {
            Voice *traffic, *clear, *climb, *climb_now, *climb_crossing, *increase_climb, *descend, *descend_now,
                *descend_crossing, *increase_descent, *adjust_vertical_speed, *maintain_vertical_speed,
                *monitor_vertical_speed, *level_off, *test_ok, *test_fail;
        } voices{};
    };

    class IntruderTracker
    {
    public:
        struct Entry {
            int threatLevel = 0;
            double TATime = 0, RATime = 0;
        };
        void add(const std::string& callsign, int level);
        void update();
        bool isTracked(const std::string& callsign) const;
        int getThreatLevel(const std::string& callsign) const;

        double currentTime = 0;
        bool hasIntruders = false;
        bool newIntruder = false;
        std::map<std::string, Entry> intruders;
    };

    class AdvisoryCombiner
    {
    public:
        explicit AdvisoryCombiner(TCAS* unit) : tcas(unit) {}
        void init(KSPropertyNode* unitNode);
        void add(const Advisory& advisory);
        void reset() { current = {}; }
        void clear() { current = previous = {}; }
        void update(int mode);

        double lastTATime = 0;
        Advisory current, previous;

    private:
        TCAS* tcas;
        KSPropertyNode_ptr trafficAlert;
    };

    class ResolutionLogic
    {
    public:
        explicit ResolutionLogic(TCAS* unit) : tcas(unit) {}
        int resolve(int mode, int level, float distanceNm, float altitudeFt, float heading, float speedKt);
        float separationAt(float ownVerticalFps) const;

    private:
        TCAS* tcas;
    };

    class VoiceAnnouncer
    {
    public:
        explicit VoiceAnnouncer(TCAS* unit) : tcas(unit), voicePlayer(unit) {}
        void init();
        void announce(const Advisory& advisory, bool reversal);
        void update();
        void forget()
        {
            previous = {};
            currentVoice = nullptr;
        }

        Advisory previous;
        AVVoicePlayer::Voice* currentVoice = nullptr;

    private:
        TCAS* tcas;
        KSPropertyNode_ptr mkViiiAudioOn;

    public:
        VoicePlayer voicePlayer;
    };

    class ThreatEvaluator
    {
    public:
        explicit ThreatEvaluator(TCAS* unit) : tcas(unit) {}
        void init();
        void updateOwnState();
        int checkThreat(int mode, const KSPropertyNode* intruder);
        bool isTransponderTarget(const KSPropertyNode* intruder, float trueAirspeedKt) const;
        void checkVertical();
        void checkHorizontal(float bearingDeg, float distanceNm, float headingDeg, float speedKt);

        const SensitivityRow* row = &sensitivityTable[1];

        /// The children of one traffic object that a scan reads, held between scans (null
        /// while the object has no such child; looked up again each scan).
        struct Held {
            KSPropertyNode_ptr object;
            KSPropertyNode_ptr valid, invisible, latitude, longitude, altitude, speed, heading, verticalSpeed, callsign,
                threatLevel;
            bool seen = false;
            void refresh();
        };
        /// Called at the start and end of a scan: objects not seen in it are forgotten.
        void beginScan();
        void endScan();
        Held& heldFor(const KSPropertyNode* object) { return held(object); }

    private:
        Held& held(const KSPropertyNode* object);
        std::unordered_map<const KSPropertyNode*, Held> heldObjects;
        TCAS* tcas;
        KSPropertyNode_ptr latitude, longitude, altitude, altitudeAgl, heading, speed, verticalSpeed;
    };

    explicit TCAS(KSPropertyNode* element);
    ~TCAS() override;
    void init() override;
    void reinit() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    const std::string& unitName() const { return name; }
    const Configuration& configuration() const { return conf; }

    std::string name = "tcas";
    int num = 0;
    double nextUpdateTime = 0;
    int selfTestStep = 0;
    AVVoicePlayer::PropertiesHandler properties;
    OwnState own;
    IntruderState intruder;
    IntruderTracker tracker;
    ThreatEvaluator threat;
    AdvisoryCombiner advisoryGenerator;
    ResolutionLogic resolution;
    VoiceAnnouncer announcer;
    Configuration conf;

private:
    void selfTest();
    KSPropertyNode_ptr node, modeNode, serviceableNode, selfTestNode, aiModels;
};
