// Ground scene text files (the ground probe's and the tests' scenes): the input read as one,
// building its tiles, materials, catapults and wires. A malformed line is refused with
// ks_io_exception: a normal end.

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "src/FDM/ground_scene_file.hpp"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    if (size > 16384)
        return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        osg::ref_ptr<osg::Group> scene = avReadGroundScene(in, "fuzz.scene");
        (void)scene;
    } catch (const ks_exception&) {
    }
    return 0;
}
