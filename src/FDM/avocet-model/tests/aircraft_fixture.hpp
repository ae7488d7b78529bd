#pragma once
// An aircraft folder of the test's own: write its aircraft file and table files, load it into
// a fresh record and legacy state, and look at what was stored or reported.

#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/avocet-model/aircraft_file.hpp"

#include <memory>
#include <sstream>
#include <string>

namespace avocet::testing {

struct AircraftFolder {
    keelson::testing::ScratchFolder dir;
    std::unique_ptr<AvocetAircraft> aircraft = std::make_unique<AvocetAircraft>();
    heronsim::GenericRecord generic_{};
    heronsim::ControlsRecord controls_{};
    std::ostringstream echo;
    LoadResult result;

    void file(const std::string& name, const std::string& text) { keelson::testing::writeFile(dir / name, text); }

    /// Writes "aircraft.dat" and loads it into a fresh record; true when it loaded.
    bool load(const std::string& text)
    {
        file("aircraft.dat", text);
        return reload();
    }
    bool reload()
    {
        aircraft = std::make_unique<AvocetAircraft>();
        generic_ = {};
        controls_ = {};
        echo.str({});
        ReadOptions options;
        options.echo = &echo;
        options.recordFile = dir / "avocet_record.dat";
        result = avocet_load_aircraft_file(dir.path(), *aircraft, {generic_, controls_}, options);
        return result.ok;
    }
};

} // namespace avocet::testing
