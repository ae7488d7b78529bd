#pragma once
// AVATCOutput: the output side of one cockpit interface board. Each cycle it fills the
// analog-out image (10-bit values for moving-coil meters, after the entries under
// "/output/atc-board[n]/analog-outputs") and the radio display image (the DME, both COM and
// NAV radios, the ADF and the transponder as packed decimal digits, from the radios'
// own properties, blank while a unit has no power or is not serviceable), and visits the
// lamp entries under "/output/atc-board[n]/lamps"; `writeImages` hands the images to the
// board.
//
// Display bytes: a number is printed, and its characters, counted from the left, become
// nibbles; two nibbles make a byte (high, low). Nibble 0xF is a blank digit and 0xB a dash;
// a character that is not a digit (a sign, a NaN) shows blank.
//
// Hot path: `process`, 30 times a second with the board's lock held; the entries and the
// radio nodes are bound once, when the side opens (entries again on `configure`).
//
// Errors: an analog-out entry without a source, with a channel outside the image or with
// equal value-lo and value-hi is refused with a message when the entries are read.
//
// Threads: the main loop only.

#include "src/Network/atc_driver.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"

#include <cstdint>
#include <string>
#include <vector>

class AVATCOutput
{
public:
    AVATCOutput(int boardNumber, KSPath configPath);
    ~AVATCOutput();
    AVATCOutput(const AVATCOutput&) = delete;
    AVATCOutput& operator=(const AVATCOutput&) = delete;

    /// Names the driver files, binds the entries and the radio nodes; false (logged) when
    /// the side is already open.
    bool open();
    /// Reads the analog-out and lamp entries again.
    void configure();
    /// Analog outputs, lamps and the radio display; false (logged) before open.
    bool process();
    /// Writes the analog-out and radio display images to the board.
    void writeImages(AVATCDevice& device) const;
    bool close() { return true; }

    bool isOpen() const { return _isOpen; }
    int boardNumber() const { return _boardNumber; }
    const KSPath& configPath() const { return _configPath; }
    const uint8_t* analogOutImage() const { return _analogOutImage; }
    const uint8_t* radioDisplayImage() const { return _radioDisplayImage; }
    /// The lamps' states of the last cycle, in entry order.
    const std::vector<bool>& lamps() const { return _lampStates; }
    int analogOutCount() const { return int(_analogOut.size()); }

private:
    struct AnalogOut {
        int channel = 0;
        KSPropertyNode_ptr source;
        double valueLo = 0, valueHi = 0, meterLo = 0, meterHi = 0;
    };
    // The radio nodes, bound once.
    struct Radios {
        KSPropertyNode_ptr dmePower, dmeServiceable, dmeInRange, dmeTime, dmeSpeed, dmeDistance;
        KSPropertyNode_ptr navPower[2], navPowerBtn[2];
        KSPropertyNode_ptr commServiceable[2], commStandby[2], commSelected[2];
        KSPropertyNode_ptr navServiceable[2], navStandby[2], navSelected[2];
        KSPropertyNode_ptr adfPower, adfPowerBtn, adfServiceable, adfStby, adfTimerMode, adfStandby, adfSelected,
            adfElapsed, adfFlight;
        KSPropertyNode_ptr xpdrPower, xpdrServiceable, xpdrKnob, xpdrCode, xpdrLevel;
    };

    void bindRadios();
    void processAnalogOut();
    void processLamps();
    void processRadioDisplay();
    void showFrequencies(int at, const KSPropertyNode_ptr& standby, const KSPropertyNode_ptr& selected,
                         const char* format);
    void showADF();
    void showTransponder();

    bool _isOpen = false;
    int _boardNumber;
    KSPath _configPath;
    std::string _analogOutFile, _lampsFile, _radiosFile, _steppersFile;
    uint8_t _analogOutImage[kATCAnalogOutBytes] = {};
    uint8_t _radioDisplayImage[kATCRadioDisplayBytes] = {};
    KSPropertyNode_ptr _analogOutConfig;
    KSPropertyNode_ptr _lampsConfig;
    std::vector<AnalogOut> _analogOut;
    std::vector<KSPropertyNode_ptr> _lampNodes;
    std::vector<bool> _lampStates;
    Radios _r;
};
