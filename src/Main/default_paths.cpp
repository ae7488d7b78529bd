/*
 * Picks the data and home folders from the executable's place, the environment or built-in
 * fallbacks, and resolves them with realpath().
 */
#include "src/Main/default_paths.hpp"

#include "keelson/platform/canonical_path.hpp"

KSPath avDefaultDataRoot()
{
    if (const auto exe = keelson::platform::executablePath()) {
        const KSPath installed = (KSPath::fromUtf8(*exe).dirPath() / ".." / "data").realpath();
        if (installed.isDir())
            return installed;
    }
    return KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR).realpath();
}

KSPath avDefaultHomeDir()
{
    const KSPath fromEnv = KSPath::fromEnv("AV_HOME");
    if (!fromEnv.isNull())
        return fromEnv.realpath();
    const KSPath home = KSPath::home();
    // Null when the user's home folder is unknown, so callers must check.
    return home.isNull() ? KSPath() : (home / ".vanesim").realpath();
}
