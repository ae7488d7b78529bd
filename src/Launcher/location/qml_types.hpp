#pragma once
// The location pages' share of the launcher's QML module: the "Units" enumerations, the
// "UnitsModel" chooser, the "Positioned" wrapper of navigation objects and the
// "QuantityValue" meta-type with its stream form (so quantities travel in the launch
// configuration's QVariant values). Called once, on the GUI thread,
// from the module's registration point.

namespace aerovane::launcher {

void registerLocationQmlTypes(const char* uri, int major, int minor);

} // namespace aerovane::launcher
