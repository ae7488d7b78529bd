#pragma once
// The user's aircraft as a motion sample: position, orientation and body-axis motion read
// from an aircraft's property root, and the values of the table properties that exist
// there. The manager's send tick and the probe's encoder both build their samples here.
//
// Threads: the thread that owns the property tree (the main loop).

#include "src/MultiPlayer/mp_messages.hpp"
#include "src/MultiPlayer/mp_properties.hpp"

#include "keelson/props/props.hpp"

#include <map>

namespace mp {

/// Position (geodetic to earth-centred), orientation (local horizontal frame times heading,
/// pitch and roll), and, when `moving`, body velocities ("velocities/uBody-fps" ...,
/// "orientation/p-body" ...); accelerations are zero.
void fillMotion(const KSPropertyNode* root, bool moving, AVMotionInfo& motion);

/// A value of the node in the row's type: bool, int and long as integers, texts as a copy
/// (absent when empty), float and double as single precision.
AVMPPropertyValue valueOf(const AVMPPropertyDef& def, const KSPropertyNode* node);

/// Every table row whose path exists below `root`, by id (nothing is created).
void findTableNodes(KSPropertyNode* root, std::map<uint32_t, KSPropertyNode_ptr>& nodes);

} // namespace mp
