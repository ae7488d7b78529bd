#pragma once
// AVATCInput: the input side of one cockpit interface board. The board's driver delivers
// three images each cycle (32 analog samples, the radio-switch bytes, the 8 x 16 switch
// matrix); `process` turns them into property values after the entries under
// "/input/atc-board[n]": "analog-in" (levers, pedals and knobs: flight controls with a
// dead band and hysteresis, simple avionics knobs, endless resolver knobs), "radio-switches"
// (bit fields of switch bytes) and "switches" (matrix cells, combination and additive
// switches, each with an optional steady-state filter).
//
// Hot path: `process`, 30 times a second with the board's lock held. The entries are read
// and checked once when the side opens (and again on `configure`), each with its target
// nodes held, so a cycle touches only held nodes. The states of hysteresis, resolver and
// filter stay in the tree beside their entries, so they survive a new board side.
//
// An image that has never been read writes nothing: the controls keep what they had until
// the driver has delivered the first whole image of each kind.
//
// Errors: an entry that cannot work (its channel, byte, row or column missing or outside the
// images, an empty range, a bad target path) is refused with a message when the entries
// are read; the rest of the board works on.
//
// Threads: the main loop only.

#include "src/Network/atc_driver.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// The tracker of an endless resolver knob: the current, the previous and the last
/// accepted reading.
struct AVATCResolverState {
    int r0 = 0;
    int r1 = 0;
    int r2 = 0;
};

/// The signed change of a resolver knob whose 10-bit reading wraps, from the new reading
/// and the tracker (which it moves on). The step compares the previous reading with the
/// last accepted one, so a jump across the wrap counts as a small step.
int avATCResolverStep(int reading, AVATCResolverState& state);

/// The 16 matrix bytes as 8 rows of 16 cells (0 or 1): byte c (0-7) holds column c, bit r
/// being row r; byte 8 + r holds row r, bit k being column 8 + k.
void avATCDecodeSwitchMatrix(const uint8_t image[kATCSwitchBytes], uint8_t matrix[8][16]);

class AVATCInput
{
public:
    AVATCInput(int boardNumber, KSPath configPath);
    ~AVATCInput();
    AVATCInput(const AVATCInput&) = delete;
    AVATCInput& operator=(const AVATCInput&) = delete;

    /// Names the driver files, binds the nodes and reads the entries; false (logged) when
    /// the side is already open.
    bool open();
    /// Reads the entries again (after the configuration changed).
    void configure();
    /// Takes the board's three images from the device; an image that did not arrive whole
    /// keeps its last contents.
    void readImages(AVATCDevice& device);
    /// The analog, switch-matrix and radio-switch entries; false (logged) before open.
    bool process();
    bool close() { return true; }

    int boardNumber() const { return _boardNumber; }
    const KSPath& configPath() const { return _configPath; }
    const std::string& analogInFile() const { return _analogInFile; }
    /// Entries accepted by the last configuration, of all three kinds.
    int entryCount() const;

    /// The images, for a caller that fills them itself.
    void setAnalogInImage(const uint8_t bytes[kATCAnalogInBytes]);
    void setRadioSwitchImage(const uint8_t bytes[kATCRadioSwitchBytes]);
    void setSwitchImage(const uint8_t bytes[kATCSwitchBytes]);

private:
    enum class AnalogKind { flight, simple, resolver, other };
    struct AnalogEntry {
        int channel = 0;
        AnalogKind kind = AnalogKind::other;
        std::string type;
        bool pedals = false;
        std::vector<KSPropertyNode_ptr> targets;
        int center = -1, min = 0, max = 1023, deadband = 0, hysteresis = 0;
        float offset = 0, factor = 1;
        std::optional<double> minClamp, maxClamp;
        bool compass = false;
        KSPropertyNode_ptr entry;
        KSPropertyNode_ptr lastRaw;      // hysteresis state
        KSPropertyNode_ptr raw[3];       // resolver state
        KSPropertyNode_ptr diffAverage;
    };
    struct RadioEntry {
        int byte = 0, shift = 0, mask = 255, factor = 1, offset = 0;
        bool invert = false;
        std::vector<KSPropertyNode_ptr> targets;
    };
    enum class SwitchKind { cell, combo, additive, other };
    enum class SwitchWrite { controls, avionics, never };
    struct Cell {
        int row = -1, col = -1;
        float value = 0;
    };
    struct SwitchEntry {
        SwitchKind kind = SwitchKind::other;
        SwitchWrite write = SwitchWrite::never;
        std::vector<KSPropertyNode_ptr> targets;
        float factor = 1;
        bool invert = false;
        int filter = -1;
        Cell cell;
        std::vector<Cell> positions;
        KSPropertyNode_ptr filterValue, filterCount;
    };

    void readAnalogEntries();
    void readRadioEntries();
    void readSwitchEntries();
    // The entry's "prop" children as held nodes; a path the tree refuses is logged.
    std::vector<KSPropertyNode_ptr> targetsOf(KSPropertyNode* entry, const char* kind);
    void refuse(const KSPropertyNode* entry, const std::string& why) const;

    void processAnalogIn();
    void processSwitches();
    void processRadioSwitches();
    void processResolver(AnalogEntry& e, int reading);
    static double scaleAnalog(const AnalogEntry& e, int raw);

    bool _isOpen = false;
    int _boardNumber;
    KSPath _configPath;
    std::string _analogInFile, _radiosFile, _switchesFile;

    uint8_t _analogInImage[kATCAnalogInBytes] = {};
    int _analogIn[32] = {};
    uint8_t _radioSwitchImage[kATCRadioSwitchBytes] = {};
    uint8_t _switchImage[kATCSwitchBytes] = {};
    bool _haveAnalogIn = false, _haveRadioSwitches = false, _haveSwitches = false;

    KSPropertyNode_ptr _ignoreFlightControls;
    KSPropertyNode_ptr _ignorePedalControls;
    KSPropertyNode_ptr _analogInConfig;
    KSPropertyNode_ptr _radioSwitchesConfig;
    KSPropertyNode_ptr _switchesConfig;

    std::vector<AnalogEntry> _analog;
    std::vector<RadioEntry> _radio;
    std::vector<SwitchEntry> _switches;
};
