#pragma once
// What the Zelsim tests share: rest states at a place on the earth, level ground under them,
// and descriptions read from text.

#include "src/FDM/Zelsim/description.hpp"
#include "src/FDM/Zelsim/glue.hpp"
#include "src/FDM/Zelsim/ground.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/state.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"

#include <cmath>
#include <memory>
#include <string>

namespace zelsim::testing {

/// A rest state at a geodetic position, level and facing north.
inline State stateAt(double latDeg, double lonDeg, double altM)
{
    State s;
    const KSVec3<double> cart = KSGeodesy::geodToCart(KSGeod::fromDegM(lonDeg, latDeg, altM));
    s.pos[0] = cart.x();
    s.pos[1] = cart.y();
    s.pos[2] = cart.z();
    float ned[9], e2o[9];
    Glue::calcNEDBase(latDeg * M_PI / 180, lonDeg * M_PI / 180, ned);
    Glue::euler2orient(0, 0, 0, e2o);
    Math::mmul33(e2o, ned, s.orient);
    return s;
}

/// The plane of level ground `depth` metres below a state's reference point.
inline void levelPlaneBelow(const State& s, double depth, double plane[4])
{
    float up[3];
    Glue::geodUp(s.pos, up);
    for (int i = 0; i < 3; ++i)
        plane[i] = up[i];
    plane[3] = up[0] * s.pos[0] + up[1] * s.pos[1] + up[2] * s.pos[2] - depth;
}

inline std::unique_ptr<PlaneGround> levelGroundBelow(const State& s, double depth)
{
    double plane[4];
    levelPlaneBelow(s, depth, plane);
    return std::make_unique<PlaneGround>(plane, plane[3]);
}

inline void parse(AVFDM& fdm, const std::string& text) { readXML(text.data(), int(text.size()), fdm); }

/// The message a description is refused with while it is read or compiled; empty when taken.
inline std::string refusal(const std::string& text)
{
    AVFDM fdm;
    try {
        parse(fdm, text);
        fdm.getAirplane()->compile(false);
    } catch (const ks_exception& e) {
        return e.getMessage();
    }
    return "";
}

} // namespace zelsim::testing
