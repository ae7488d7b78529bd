#pragma once
// The liquid-damped magnetic compass. Each frame it works out where the card would settle:
// the magnetic heading as seen by a card hanging in the dipped field ("/environment/
// magnetic-dip-deg") and tilted by the aircraft's attitude and by its longitudinal and
// lateral accelerations (0.07 rad per g), which gives the turning and acceleration errors.
// It subtracts the compass deviation, from a table or a property, and moves the card towards
// the result as a damped second-order system (rate lag of 5 s: ω about 0.45 rad/s, ζ 0.22).
//
//   element child                  meaning
//   "name", "number"               "magnetic-compass", 0
//   "deviation"/"table"/"entry"    "ind" compass heading, "dep" deviation, degrees
//   "deviation" (text)             or an absolute path whose value is the deviation
//   "serviceable"                  written into a "serviceable" node that has no value yet
//
// A table entry that is not two finite numbers is logged and left out; a deviation path that
// is no valid path is logged and no deviation used.
//
// Threads: main thread only, inside the instruments' update.

#include "src/Instrumentation/gyros/gyro.hpp"

#include "keelson/structure/interp_table.hpp"
#include "keelson/structure/subsystem.hpp"

#include <optional>

class MagCompass : public KSSubsystem
{
public:
    explicit MagCompass(const KSPropertyNode* config);
    void init() override;
    /// Stops the card's swing; the card keeps its heading.
    void reinit() override;
    void update(double dt) override;

private:
    double _rate = 0;
    std::string _name;
    int _number;
    std::optional<bool> _preset;
    KSSharedPtr<KSInterpTable> _deviationTable;
    KSPropertyNode_ptr _deviationNode;
    std::string _deviationPath;
    avgyro::FiniteCheck _check;
    KSPropertyNode_ptr _serviceable, _pitchOffset, _indicated, _roll, _pitch, _heading, _dip, _xAccel, _yAccel;
};
