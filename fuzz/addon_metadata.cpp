// Add-on folders: the input's first line is an add-on version text, the rest an add-on's
// metadata file, read from a folder of the scratch folder that also holds a licence file.
// An accepted version prints a text that reads back as the same version; an accepted file
// gives an id and a name, a version that prints and reads back, and a licence file inside
// the add-on folder.

#include "fuzz/fuzz_support.hpp"

#include "src/Addons/metadata_parser.hpp"

#include "keelson/debug/exception.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace aerovane::addons;

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

void checkVersion(const std::string& text)
{
    try {
        const AddonVersion v(text);
        if (AddonVersion(v.str()) != v)
            fail("version '" + text + "' prints as '" + v.str() + "', which reads back as another version");
    } catch (const ks_exception&) {
    }
}

const KSPath& addonFolder()
{
    static const KSPath folder = [] {
        const KSPath f = fuzz::scratchFolder() / "addon";
        keelson::Dir(f / "docs").create();
        fuzz::writeScratchFile("addon/docs/LICENSE", reinterpret_cast<const uint8_t*>("GPL\n"), 4);
        return f;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t lineEnd = input.find('\n');
    checkVersion(input.substr(0, lineEnd));
    if (lineEnd == std::string::npos)
        return 0;

    const KSPath& folder = addonFolder();
    fuzz::writeScratchFile("addon/addon-metadata.xml", data + lineEnd + 1, size - lineEnd - 1);
    try {
        const AddonMetadata m = AddonMetadataParser::parseMetadataFile(folder, {"fr_FR.UTF-8", "de"});
        if (m.id.empty() || m.name.empty())
            fail("accepted with an empty id or name");
        if (AddonVersion(m.version.str()) != m.version)
            fail("accepted version does not read back");
        if (!m.licenseFile.isNull() && !m.licenseFile.isWithin(folder))
            fail("licence file outside the add-on folder: " + m.licenseFile.utf8Str());
    } catch (const ks_exception&) {
    }
    return 0;
}
