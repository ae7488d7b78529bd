// AVOCET aircraft files: an aircraft file, up to three table files and the flapping-wing
// data in one input, split at lines "%%" ("aircraft.dat", then "t1.dat", "t2.dat", "t3.dat"
// and "flap.dat" of an aircraft folder in the scratch folder), loaded as the model loads its aircraft: the keyword maps, every group's
// keywords, tables of every kind and the record line. A refused file is a normal end; table
// names outside the folder are refused before anything is opened.

#include "fuzz/fuzz_support.hpp"
#include "src/FDM/avocet-model/aircraft_file.hpp"

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    if (size > (1u << 15))
        return 0;
    static const std::string folder = [] {
        const std::string dir = (fuzz::scratchFolder() / "avocet").utf8Str();
        std::filesystem::create_directories(dir);
        return dir;
    }();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* names[] = {"aircraft.dat", "t1.dat", "t2.dat", "t3.dat", "flap.dat"};
    std::size_t begin = 0;
    for (const char* name : names) {
        std::size_t end = input.find("\n%%\n", begin);
        const std::size_t stop = end == std::string::npos ? input.size() : end;
        const std::string part = begin <= input.size() ? input.substr(begin, stop - begin) : std::string();
        fuzz::writeScratchFile("avocet/" + std::string(name), reinterpret_cast<const uint8_t*>(part.data()),
                               part.size());
        begin = end == std::string::npos ? input.size() + 1 : end + 4;
    }
    auto aircraft = std::make_unique<avocet::AvocetAircraft>();
    heronsim::GenericRecord generic{};
    heronsim::ControlsRecord controls{};
    avocet::ReadOptions options;
    options.recordFile = folder + "/avocet_record.dat";
    static fuzz::NullBuffer nothing;
    static std::ostream quiet(&nothing);
    std::streambuf* errors = std::cerr.rdbuf(quiet.rdbuf());
    avocet::avocet_load_aircraft_file(folder, *aircraft, {generic, controls}, options);
    std::cerr.rdbuf(errors);
    return 0;
}
