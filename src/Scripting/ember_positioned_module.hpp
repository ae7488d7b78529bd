#pragma once
// Positioned objects as registered ghost classes ("Positioned" and its six kinds) and the
// module hash "positioned" with the searches, course and distance, the range sort and the
// list difference. The script system calls the initialisation once while it starts,
// through the positioned hook.
//
// Threads: main thread only, inside the script system.

#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/value.hpp"
#include "keelson/math/geod.hpp"

#include <functional>
#include <vector>

struct emContext;
class AVPositioned;

using PositionedRef = KSSharedPtr<AVPositioned>;
/// A script vector of positioned ghosts (nil elements give null handles).
using PositionedList = std::vector<PositionedRef>;
/// A script function called with one positioned ghost.
using PositionedCallback = std::function<void(PositionedRef)>;

/// Registers the seven ghost classes and puts the module "positioned" into the globals;
/// returns nil.
emRef initEmberPositionedModule(emRef globals, emContext* c);

/// Reads a position from the call's arguments starting at `at` (a positioned ghost, a hash
/// with "lat"/"lon" in degrees or "_lat"/"_lon" in radians, or two numbers lat, lon) and
/// moves `at` past what it used; false (nothing used) when there is none.
bool geodFromCallArgs(const ember::CallContext& cc, size_t& at, KSGeod& out);

namespace ember {
/// Positioned lists: each element strictly converted ("Not a vector" for a non-vector).
template <>
struct Converter<PositionedList> {
    static emRef to(emContext* c, const PositionedList& list);
    static PositionedList from(emContext* c, emRef v);
};
} // namespace ember
