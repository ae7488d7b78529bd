#pragma once
// Constant vocabulary of the launcher: the unit of each quantity field and the units each kind
// of field offers (the table itself lives with the units model, see location/units.hpp), the
// settings keys of the two recent lists, the aircraft texts that come per language, and the
// scene graph's special keys with the Qt key and text they stand for.
//
// Everything here is filled by static initialisation and never changes: any thread may read.

#include "src/Launcher/location/units.hpp"

#include <QString>

#include <array>

namespace aerovane::launcher {

/// One unit's presentation row, indexed by Units::Type.
using UnitInfo = Units::Info;
/// The row of a unit (NoUnits' row for a code outside the table).
inline const UnitInfo& unitInfo(Units::Type unit) { return Units::info(unit); }
/// The units a field of a kind offers, in choice order.
inline QVector<Units::Type> modeUnits(Units::Mode mode) { return Units::unitsOf(mode); }

/// Settings keys of the recently used aircraft and start locations.
inline constexpr const char* recentAircraftKey = "recent-aircraft-2020";
inline constexpr const char* recentLocationsKey = "recent-locations-2020";

/// The aircraft information fields that have per-language variants.
inline constexpr std::array<const char*, 2> localizedAircraftKeys = {"name", "desc"};

/// A special key: the scene graph's key symbol, the Qt key and the text it types.
struct SpecialKey {
    int osgKey;
    int qtKey;
    const char16_t* text;
};

/// The scene graph's non-alphanumeric keys (digits and letters are translated by rule).
extern const std::array<SpecialKey, 27> specialKeyTable;

} // namespace aerovane::launcher
