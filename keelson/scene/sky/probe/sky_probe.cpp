// Builds the sky for a sun angle and a visibility and writes its scene graph (.osgt) and one
// offscreen frame (.png): four panels toward the horizon (south, where the sun stands, then
// west, north, east) and one toward the zenith. Needs an X display (xvfb-run works).
//
//   sky-probe --sun-angle=DEG --visibility=M --png=FILE --osgt=FILE [--data=FOLDER]

#include "keelson/scene/sky/probe/sky_scene.hpp"

#include <osgDB/WriteFile>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Accepts the text only when strtod consumes all of it, so "45deg" fails. The empty test is needed
// because strtod on an empty string also stops at the terminator. The value is overwritten even
// when the result is false.
bool readNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0';
}

// Needs three numbers separated by commas, such as "0.3,0.4,0.7". The colour is set after all
// three have been read, so a failed parse leaves the caller's default in place.
bool readColour(const std::string& text, osg::Vec3f& colour)
{
    float r, g, b;
    if (std::sscanf(text.c_str(), "%f,%f,%f", &r, &g, &b) != 3)
        return false;
    colour.set(r, g, b);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    SkyProbeSettings settings;
    // The default folder is fixed at compile time; --data replaces it.
    settings.dataDir = VANESIM_SOURCE_DATA_DIR;
    std::string png, osgt;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        // Without an equals sign eq is npos, and substr then yields the whole argument as the key.
        const std::string key = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        bool ok = true;
        if (key == "--sun-angle")
            ok = readNumber(value, settings.sunAngleDeg);
        else if (key == "--visibility")
            ok = readNumber(value, settings.visibilityM);
        else if (key == "--altitude")
            ok = readNumber(value, settings.altitudeM);
        else if (key == "--sky-color")
            ok = readColour(value, settings.skyColor);
        else if (key == "--fog-color")
            ok = readColour(value, settings.fogColor);
        else if (key == "--data")
            settings.dataDir = value;
        else if (key == "--png")
            png = value;
        else if (key == "--osgt")
            osgt = value;
        else
            ok = false;
        // A known key without "=" leaves ok true, so it has to be caught here: a bare "--png"
        // would otherwise count as an empty file name. Exit code 2 means a bad command line, 1 a
        // failure while working.
        if (!ok || (eq == std::string::npos)) {
            std::fprintf(stderr, "sky-probe: bad option %s\n", arg.c_str());
            std::fprintf(stderr, "usage: sky-probe --sun-angle=DEG --visibility=M --png=FILE --osgt=FILE "
                                 "[--altitude=M] [--sky-color=R,G,B] [--fog-color=R,G,B] [--data=FOLDER]\n");
            return 2;
        }
    }

    // The scene copies the settings and builds the sky in its constructor, so all options must be
    // parsed by now.
    SkyProbeScene scene(settings);
    // The graph is written before a view is opened, so --osgt alone works without a display.
    if (!osgt.empty() && !osgDB::writeNodeFile(*scene.root(), osgt)) {
        std::fprintf(stderr, "sky-probe: cannot write %s\n", osgt.c_str());
        return 1;
    }
    if (!png.empty()) {
        if (!scene.openView()) {
            std::fprintf(stderr, "sky-probe: no graphics context (is DISPLAY set?)\n");
            return 1;
        }
        osg::ref_ptr<osg::Image> frame = scene.drawFrame();
        // drawFrame() can return null, and the null test must come first because the writer
        // dereferences the frame.
        if (!frame || !osgDB::writeImageFile(*frame, png)) {
            std::fprintf(stderr, "sky-probe: cannot write %s\n", png.c_str());
            return 1;
        }
    }
    return 0;
}
