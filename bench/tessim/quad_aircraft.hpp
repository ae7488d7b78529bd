/*
 * Assembles an aircraft description as XML text and returns the folder it was written to. The
 * first call does all the work inside a static initialiser, and later calls get the same path
 * back. The engine and thruster files go out first, then the main file, whose engine entries refer
 * to them by file name without the extension.
 */
#pragma once
// The benchmarks' test aircraft: 4 electric engines with a direct thruster each, 8 fuel tanks
// and 20 contact units (12 wheels, 8 structure points), a lift-only aerodynamics. Written once
// per process into a temporary folder: <folder>/quad/quad.xml and its engine files.

#include "keelson/platform/filesystem.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tessimbench {

/// The folder that holds "quad/", made on the first call.
inline std::string quadAircraftFolder()
{
    // The language runs this initialiser once, and threads that arrive during it wait, so no
    // caller gets the path before the files are written.
    static const std::string made = [] {
        int error = 0;
        // If no temporary folder can be made, the files go under /tmp/quad.
        const std::string dir = keelson::platform::makeTemporaryDirectory("ks-bench-", error).value_or("/tmp");
        // Must come before the writes, since an ofstream does not create missing folders.
        std::filesystem::create_directories(dir + "/quad/Engines");
        std::ofstream(dir + "/quad/Engines/motor.xml") << "<electric_engine name=\"m\"><power unit=\"WATTS\">20000</power>"
                                                           "</electric_engine>";
        std::ofstream(dir + "/quad/Engines/push.xml") << "<direct name=\"push\"/>";
        std::ostringstream os;
        os << "<fdm_config name=\"quad\" version=\"2.0\" release=\"BETA\">\n"
              "<metrics><wingarea unit=\"FT2\">1000</wingarea><wingspan unit=\"FT\">100</wingspan>"
              "<chord unit=\"FT\">10</chord></metrics>\n"
              "<mass_balance><ixx>100000</ixx><iyy>200000</iyy><izz>300000</izz><emptywt>50000</emptywt></mass_balance>\n"
              "<ground_reactions>\n";
        // Five contacts to a row: i = 7 gives x = 2 * 100 - 200 = 0 and y = 1 * 80 - 120 = -40.
        for (int i = 0; i < 20; ++i)
            os << "<contact type=\"" << (i < 12 ? "BOGEY" : "STRUCTURE") << "\" name=\"c" << i << "\"><location unit=\"IN\">"
               << "<x>" << (i % 5) * 100 - 200 << "</x><y>" << (i / 5) * 80 - 120 << "</y><z>-60</z></location>"
               << "<static_friction>0.8</static_friction><dynamic_friction>0.5</dynamic_friction>"
               << "<rolling_friction>0.02</rolling_friction><spring_coeff unit=\"LBS/FT\">100000</spring_coeff>"
               << "<damping_coeff unit=\"LBS/FT/SEC\">10000</damping_coeff></contact>\n";
        os << "</ground_reactions>\n<propulsion>\n";
        // Engine e feeds from tanks 2e and 2e + 1, so engine 3 uses 6 and 7; the tank count must
        // stay twice the engine count.
        for (int e = 0; e < 4; ++e)
            os << "<engine file=\"motor\"><location unit=\"IN\"><x>0</x><y>" << e * 100 - 150 << "</y><z>0</z></location>"
               << "<feed>" << 2 * e << "</feed><feed>" << 2 * e + 1 << "</feed>"
               << "<thruster file=\"push\"><location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location></thruster></engine>\n";
        for (int t = 0; t < 8; ++t)
            os << "<tank type=\"FUEL\"><location unit=\"IN\"><x>" << t * 10 << "</x><y>0</y><z>0</z></location>"
               << "<capacity unit=\"LBS\">2000</capacity><contents unit=\"LBS\">1500</contents></tank>\n";
        // Lift is the product of the four factors: 10 psf, 1000 sq ft and 0.1 rad give 10 * 1000 *
        // 0.1 * 5 = 5000.
        os << "</propulsion>\n<aerodynamics><axis name=\"LIFT\"><function><product><property>aero/qbar-psf</property>"
              "<property>metrics/Sw-sqft</property><property>aero/alpha-rad</property><value>5</value></product>"
              "</function></axis><axis name=\"DRAG\"/></aerodynamics>\n</fdm_config>\n";
        std::ofstream(dir + "/quad/quad.xml") << os.str();
        return dir;
    }();
    return made;
}

} // namespace tessimbench
