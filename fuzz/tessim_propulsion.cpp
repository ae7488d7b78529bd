// Engine, thruster and tank files: the input holds up to three documents, each after a line
// "%%": the aircraft's propulsion element (tanks, engines and the files they name), the
// engine file "fuzz_engine" and the thruster file "fuzz_thruster". The propulsion element goes
// into a small aircraft whose other parts are fixed, which the executive loads from the
// scratch folder (AVPropulsion::Load reads the element and its files as in the simulator);
// the engines then run for a few frames. The shipped engine files sit beside the two.

#include "fuzz/tessim_support.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace {

const char* const kHead = R"(<?xml version="1.0"?>
<fdm_config name="propulsion stand" version="2.0" release="ALPHA">
 <metrics>
  <wingarea unit="FT2">174</wingarea> <wingspan unit="FT">36</wingspan> <chord unit="FT">4.9</chord>
  <htailarea unit="FT2">21.9</htailarea> <htailarm unit="FT">15.7</htailarm>
  <vtailarea unit="FT2">16.5</vtailarea> <vtailarm unit="FT">15.7</vtailarm>
  <location name="AERORP" unit="IN"> <x>43.2</x> <y>0</y> <z>59.4</z> </location>
 </metrics>
 <mass_balance>
  <ixx unit="SLUG*FT2">948</ixx> <iyy unit="SLUG*FT2">1346</iyy> <izz unit="SLUG*FT2">1967</izz>
  <emptywt unit="LBS">1500</emptywt>
  <location name="CG" unit="IN"> <x>41</x> <y>0</y> <z>36.5</z> </location>
 </mass_balance>
 <ground_reactions>
  <contact type="BOGEY" name="NOSE">
   <location unit="IN"> <x>-6.8</x> <y>0</y> <z>-20</z> </location>
   <static_friction>0.8</static_friction> <dynamic_friction>0.5</dynamic_friction>
   <rolling_friction>0.02</rolling_friction>
   <spring_coeff unit="LBS/FT">1800</spring_coeff> <damping_coeff unit="LBS/FT/SEC">600</damping_coeff>
   <max_steer unit="DEG">10</max_steer> <brake_group>NONE</brake_group> <retractable>0</retractable>
  </contact>
 </ground_reactions>
)";

std::vector<std::string> parts(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t mark = text.find("\n%%\n", start);
        out.push_back(text.substr(start, mark == std::string::npos ? std::string::npos : mark - start));
        if (mark == std::string::npos || out.size() == 3)
            break;
        start = mark + 4;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::tessim::Folders& f = fuzz::tessim::folders();
    if (size > (1u << 16))
        return 0;
    const std::vector<std::string> p = parts(std::string(reinterpret_cast<const char*>(data), size));
    fuzz::tessim::writeAircraftFile("stand.xml", std::string(kHead) + p[0] + "\n</fdm_config>\n");
    for (const KSPath& file : {f.engines / "fuzz_engine.xml", f.engines / "fuzz_thruster.xml"})
        KSPath(file).remove();
    if (p.size() > 1)
        std::ofstream((f.engines / "fuzz_engine.xml").utf8Str(), std::ios::binary) << p[1];
    if (p.size() > 2)
        std::ofstream((f.engines / "fuzz_thruster.xml").utf8Str(), std::ios::binary) << p[2];
    {
        Tessim::AVFDMExec exec(nullptr);
        if (fuzz::tessim::load(exec, "stand"))
            fuzz::tessim::fly(exec, 10);
    }
    fuzz::tessim::clearExports();
    return 0;
}
