#pragma once
// The radio link between a station and the user's radios: a link budget from the
// transmitter, receiver, antenna and cable settings, less the path loss over the terrain
// between the two (the terrain propagation model over an elevation profile sampled from the
// ground), less the loss of land cover near the path and of a tilted vertical antenna, plus
// the antenna pattern gains. The result is the signal margin above the receiver's
// sensitivity; its parts are published under "/sim/radio/station[0]".
//
// The ATC controllers make one link for each message that is to reach the user when
// "/sim/radio/use-itm-attenuation" is set; the link shows the message under
// "/sim/messages/atc" only when the margin is positive.
//
// Threads: main thread only.

#include "keelson/math/geod.hpp"
#include "keelson/misc/path.hpp"

#include <array>
#include <functional>
#include <string>
#include <vector>

class KSPropertyNode;

namespace aerovane {

class AVRadioLink
{
public:
    /// A ground query: the elevation in metres below `position` (searched from its elevation
    /// down) and the land-cover name there ("None" when unknown); false when there is no
    /// ground.
    using GroundQuery = std::function<bool(const KSGeod& position, double& elevation, std::string& landCover)>;

    AVRadioLink();
    ~AVRadioLink() = default;

    /// Replaces the scenery's ground query (the probe and the tests give their own terrain).
    void setGroundQuery(GroundQuery query) { _ground = std::move(query); }
    /// The data folder the antenna patterns are read from (default: the simulator's).
    void setDataRoot(const KSPath& root) { _dataRoot = root; }

    /// Shows `text` to the user when the message reaches a tuned radio with a positive
    /// margin. `direction` 1 is ground to air (the sender the airport's station), 0 air to
    /// ground. True when it was shown.
    bool deliverAtcMessage(const KSGeod& sender, double frequencyMhz, const std::string& text, int direction);
    void deliverChatMessage(const KSGeod&, double, const std::string&, int) {}

    /// The margin in dB over the terrain, -1 when refused (frequency out of 40 to 20000
    /// MHz, farther than 300 km, a sampling distance of 0 or less). Types 3 and 4 build the
    /// profile from the user toward the sender, others from the sender toward the user.
    double computeTerrainSignal(const KSGeod& sender, double frequencyMhz, int transmissionType);
    /// The margin with free-space loss inside the radio horizon, -1 beyond it.
    double computeSphericalEarthSignal(const KSGeod& sender, double frequencyMhz);
    /// By the propagation model: 1 spherical earth, 2 terrain, otherwise -1.
    double computeSignal(const KSGeod& sender, double frequencyMhz);
    /// The terrain signal of the station described under "station[0]"; -1 when no radio is
    /// tuned to its frequency.
    double computeStationSignal(const KSGeod& sender);
    /// The selected frequency in MHz of COM2 for 2, of COM1 for any other number.
    double selectedFrequency(int radio) const;

    static double powerToDbm(double watts);
    static double dbmToPower(double dbm);
    static double dbmToFieldStrength(double dbm);

    struct Clutter {
        double height = 0;
        double density = 0;
    };
    static Clutter clutterOfLandCover(const std::string& name);
    /// The loss of land cover reaching into the first Fresnel zone of the path.
    static double landCoverLoss(double frequencyMhz, const std::vector<double>& profile,
                                const std::vector<std::string>& names, double heightFirst, double heightLast,
                                int modeNumber, double horizon1, double horizon2);
    /// The loss of a vertical antenna tilted by the aircraft's roll and pitch (0 or below).
    double polarizationMismatch() const;

    int propagationModel() const { return _propagationModel; }
    /// What the last terrain computation's model gave: its mode number (0 line of sight, 1
    /// diffraction, 2 troposcatter) and horizon distances in metres.
    int lastModeNumber() const { return _lastMode; }
    const std::array<double, 2>& lastHorizons() const { return _lastHorizons; }
    /// The profile the last terrain computation gave the model (n, spacing, elevations).
    const std::vector<double>& lastProfile() const { return _lastProfile; }

private:
    bool groundBelow(const KSGeod& position, double& elevation, std::string& landCover) const;
    bool tunedTo(double frequencyMhz) const;

    double _rxSensitivity = -105;
    double _txPower = 43;
    double _txAntennaHeight = 2;
    double _rxAntennaHeight = 2;
    double _rxAntennaGain = 1;
    double _txAntennaGain = 1;
    double _rxLineLosses = 2;
    double _txLineLosses = 2;
    double _samplingDistance = 90;
    int _polarization = 1;
    KSPropertyNode* _root = nullptr;
    int _propagationModel = 2;
    GroundQuery _ground;
    KSPath _dataRoot;
    int _lastMode = 0;
    std::array<double, 2> _lastHorizons{};
    std::vector<double> _lastProfile;
};

} // namespace aerovane
