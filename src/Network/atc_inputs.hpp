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
// nodes held, so a cycle touches only held nodes. Consecutive entries of one common shape
// (a lever or knob, a matrix cell, a bit field, each with one target) are walked by a
// loop written for that shape; the rest by the general one. Entries are still taken in
// their configured order, so their writes land in that order. The states of hysteresis,
// resolver and filter stay in the tree beside their entries, so they survive a new board
// side.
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
    // The entries as one cycle walks them: small records in arrays, each naming its
    // targets as a run of the one target list; what only messages and resolvers need sits
    // beside them. The nodes are held by _held.
    struct Targets {
        KSPropertyNode* first = nullptr;  // most entries have one target
        uint32_t index = 0;               // where they stand in _targets
        uint32_t count = 0;
    };
    enum class AnalogKind : uint8_t { flight, simple, resolver, other };
    struct AnalogEntry {
        Targets targets;
        uint8_t channel = 0;
        AnalogKind kind = AnalogKind::other;
        bool pedals = false;
        bool centred = false;          // a centre is set: the scale runs from -1 to 1
        int lo = 0, hi = 0;            // the dead band's ends (centre -+ dead band)
        int min = 0, hysteresis = 0;
        double lowSpan = 1, highSpan = 1;  // lo - min and max - hi; max - min without a centre
        float offset = 0, factor = 1;
        KSPropertyNode* lastRaw = nullptr;  // hysteresis state
        uint32_t more = 0;                  // index into _analogMore
    };
    struct AnalogMore {
        std::string type;
        std::optional<double> minClamp, maxClamp;
        bool compass = false;
        KSPropertyNode* entry = nullptr;
        KSPropertyNode* raw[3] = {};        // resolver state
        KSPropertyNode* diffAverage = nullptr;
    };
    struct RadioEntry {
        Targets targets;
        int byte = 0, shift = 0, mask = 255, factor = 1, offset = 0;
        bool invert = false;
    };
    enum class SwitchKind : uint8_t { cell, combo, additive, other };
    enum class SwitchWrite : uint8_t { controls, avionics, never };
    struct Cell {
        int row = -1, col = -1;
        float value = 0;
    };
    struct SwitchEntry {
        Targets targets;
        SwitchKind kind = SwitchKind::other;
        SwitchWrite write = SwitchWrite::never;
        bool invert = false;
        uint8_t cellByte = 0, cellBit = 0;  // where a cell's bit sits in the image
        int filter = -1;
        float factor = 1;
        Cell cell;
        uint32_t firstPosition = 0, positions = 0;  // a run of _positions
        KSPropertyNode* filterValue = nullptr;
        KSPropertyNode* filterCount = nullptr;
    };

    void readAnalogEntries();
    void readRadioEntries();
    void readSwitchEntries();
    // The entry's "prop" children appended to the target list; a path the tree refuses is
    // logged.
    Targets targetsOf(KSPropertyNode* entry, const char* kind);
    // Holds the node for the board's life and gives it for the hot records.
    KSPropertyNode* hold(KSPropertyNode* node);
    void writeAll(Targets t, double value) const;
    void refuse(const KSPropertyNode* entry, const std::string& why) const;

    // A run of consecutive entries of one shape, [begin, end) of the entry array.
    enum class RunKind : uint8_t {
        general,
        flightCentred,
        flightOneSided,
        simpleCentred,
        simpleOneSided,
        cells,
        bitFields,
    };
    struct Run {
        RunKind kind;
        uint32_t begin, end;
    };
    void groupRuns();

    void processAnalogIn();
    template <AnalogKind Kind, bool Centred>
    void processLevers(const AnalogEntry* e, const AnalogEntry* end, const uint8_t* image, bool ignorePedals);
    void processAnalogEntry(const AnalogEntry& e, int raw, bool ignoreFlight, bool ignorePedals);
    void processSwitches();
    void processSwitchEntry(const SwitchEntry& e, const uint8_t (*matrix)[16], bool ignoreFlight);
    void processRadioSwitches();
    void processResolver(const AnalogEntry& e, int reading);
    // Out of the loop: the message would weigh on every entry's path.
    [[gnu::noinline, gnu::cold]] void logInvalidType(const AnalogEntry& e) const;
    static double scaleAnalog(const AnalogEntry& e, int raw);
    template <bool Centred>
    static double scaleLever(const AnalogEntry& e, int raw);
    void clearEntries();

    bool _isOpen = false;
    int _boardNumber;
    KSPath _configPath;
    std::string _analogInFile, _radiosFile, _switchesFile;

    uint8_t _analogInImage[kATCAnalogInBytes] = {};
    uint8_t _radioSwitchImage[kATCRadioSwitchBytes] = {};
    uint8_t _switchImage[kATCSwitchBytes] = {};
    bool _haveAnalogIn = false, _haveRadioSwitches = false, _haveSwitches = false;

    KSPropertyNode_ptr _ignoreFlightControls;
    KSPropertyNode_ptr _ignorePedalControls;
    KSPropertyNode_ptr _analogInConfig;
    KSPropertyNode_ptr _radioSwitchesConfig;
    KSPropertyNode_ptr _switchesConfig;

    std::vector<AnalogEntry> _analog;
    std::vector<AnalogMore> _analogMore;
    std::vector<RadioEntry> _radio;
    std::vector<SwitchEntry> _switches;
    std::vector<Cell> _positions;
    std::vector<KSPropertyNode*> _targets;
    std::vector<KSPropertyNode_ptr> _held;
    std::vector<Run> _analogRuns, _radioRuns, _switchRuns;
};
