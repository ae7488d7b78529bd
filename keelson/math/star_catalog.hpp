#pragma once

// The fixed stars of the sky: right ascension and declination (radians) and visual
// magnitude of each, read from the "stars" file of a directory. Main thread only.
//
// File format: records "name, right ascension, declination, magnitude"; the name runs to the
// first comma and is not kept; each number may be preceded by spaces, commas or line breaks;
// white space and lines starting with "#" between records are skipped.

#include <string>
#include <string_view>
#include <vector>

#include "keelson/math/vec3.hpp"

class StarCatalog {
public:
    StarCatalog() = default;
    // Loads directory/"stars" at once; a missing file leaves the catalogue empty.
    explicit StarCatalog(const std::string& directory);

    // Clears the list and reads directory/"stars"; false when the file cannot be opened.
    bool load(const std::string& directory);

    int numStars() const { return int(_stars.size()); }
    // Each entry: (right ascension, declination, magnitude).
    const std::vector<KSVec3<double>>& getStars() const { return _stars; }

    // The records of a star file's text, up to the first incomplete or malformed one.
    static std::vector<KSVec3<double>> parse(std::string_view text);

private:
    std::vector<KSVec3<double>> _stars;
};
