// fdm-probe: loads a ground scene from a text file, asks a flight model's ground queries at
// a geodetic position and prints the answers: the ground elevation, the surface normal in
// the east-north-up frame there, the material and the height above the ground.
//
//   fdm-probe <scene file> <lat-deg> <lon-deg> <alt-m>
//
// Exit status 0 with answers, 1 for a scene that does not load or bad arguments.

#include "src/FDM/flight.hpp"
#include "src/FDM/ground_scene_file.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The whole argument must be a number: an empty string leaves end at text, "12x" leaves it before
// the x, and nan, inf or an overflow fails the finite test. value is written even when the answer
// is false.
bool parseNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

int probe(const char* sceneFile, double lat, double lon, double alt)
{
    osg::ref_ptr<osg::Group> scene;
    try {
        scene = avLoadGroundScene(KSPath(sceneFile));
    } catch (const ks_io_exception& e) {
        const ks_location& where = e.getLocation();
        if (where.getLine() > 0)
            std::fprintf(stderr, "fdm-probe: %s:%d: %s\n", where.getPath(), where.getLine(), e.getMessage());
        else
            std::fprintf(stderr, "fdm-probe: %s: %s\n", where.getPath(), e.getMessage());
        return 1;
    }

    // The flight model is never handed the scene. The only link made here runs through the global
    // state and its scenery subsystem, so both are in place before the first query.
    auto globals = std::make_unique<AVGlobals>();
    theGlobalState = globals.get();
    KSSharedPtr<AVScenery> scenery(new AVScenery);
    globals->addSubsystem("scenery", scenery.get(), KSSubsystemMgr::DISPLAY);
    scenery->get_scene_graph()->addChild(scene.get());

    int status = 0;
    {
        // The inner block releases the flight model before the globals go away below.
        KSSharedPtr<AVInterface> fdm(new AVInterface);
        // Longitude comes first here, although the command line takes latitude first.
        const KSGeod position = KSGeod::fromDegM(lon, lat, alt);
        const double elevation = fdm->get_ground_elevation_m(position);

        const KSVec3<double> cart = KSGeodesy::geodToCart(position);
        const double pt[3] = {cart[0], cart[1], cart[2]};
        double contact[3], normal[3], lv[3], av[3];
        const keelson::BVHMaterial* material = nullptr;
        unsigned int id = 0;
        const bool found = fdm->get_agl_m(0.0, pt, 2.0, contact, normal, lv, av, material, id);

        const double sLat = std::sin(position.getLatitudeRad()), cLat = std::cos(position.getLatitudeRad());
        const double sLon = std::sin(position.getLongitudeRad()), cLon = std::cos(position.getLongitudeRad());
        const KSVec3<double> n(normal[0], normal[1], normal[2]);
        // Rounding noise prints as 0, not -0.
        auto clean = [](double v) { return std::fabs(v) < 5e-4 ? 0.0 : v; };
        // These are dot products with the local unit axes in the earth-centred frame. At latitude
        // and longitude 0, up is (1, 0, 0), east (0, 1, 0) and north (0, 0, 1). The 5e-4 in clean
        // is half of the last printed digit.
        const double east = clean(n.dot({-sLon, cLon, 0})), north = clean(n.dot({-sLat * cLon, -sLat * sLon, cLat})),
                     up = clean(n.dot({cLat * cLon, cLat * sLon, sLat}));

        std::printf("elevation %.3f m\n", elevation);
        std::printf("normal %.3f %.3f %.3f (east north up)%s\n", east, north, up, up > 0.999 ? " up" : "");
        // The cast gives null both for no material and for one of another type, and either prints
        // as none.
        if (const auto* named = dynamic_cast<const AVSceneMaterial*>(material))
            std::printf("material %s (solid %d, friction %g, rolling %g, bumpiness %g, load %g Pa)\n",
                        named->getName().c_str(), named->get_solid() ? 1 : 0, named->get_friction_factor(),
                        named->get_rolling_friction(), named->get_bumpiness(), named->get_load_resistance());
        else
            std::printf("material none\n");
        std::printf("height above ground %.3f m\n", alt - elevation);
        // Finding no ground is told only after the other lines, and it too makes the exit status
        // 1.
        if (!found) {
            std::printf("no ground found\n");
            status = 1;
        }
    }
    // The pointer is cleared after the reset, so destructors run by it still find the pointer set.
    globals.reset();
    theGlobalState = nullptr;
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    double lat = 0, lon = 0, alt = 0;
    // The count is tested first, so argv[2] to argv[4] are read only when they exist. Longitudes
    // up to 360 allow both the signed and the 0 to 360 convention.
    if (argc != 5 || !parseNumber(argv[2], lat) || !parseNumber(argv[3], lon) || !parseNumber(argv[4], alt)
        || std::fabs(lat) > 90 || std::fabs(lon) > 360) {
        std::fprintf(stderr, "usage: fdm-probe <scene file> <lat-deg> <lon-deg> <alt-m>\n");
        return 1;
    }
    return probe(argv[1], lat, lon, alt);
}
