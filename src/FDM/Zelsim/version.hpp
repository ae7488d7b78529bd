#pragma once
// Which revision of the description semantics an aircraft was written for. Old aircraft keep
// flying as they were tuned; newer ones get corrected aerodynamics. The numbers compare:
// "below 2017.2" means 0 or 1.

#include <string>

namespace zelsim {

class Version
{
public:
    enum : int {
        ZELSIM_VERSION_ORIGINAL = 0,
        ZELSIM_VERSION_32 = 1,
        ZELSIM_VERSION_2017_2 = 2,
        ZELSIM_VERSION_2018_1 = 3,
        ZELSIM_VERSION_CURRENT = 3,
    };

    /// The number of an exact version name; an unknown name is reported and gives 0.
    static int getByName(const std::string& name);
    /// The name at a position of the name table; ks_range_exception outside it.
    static std::string getName(int number);

    /// Sets the version from its name and reports it.
    void setVersion(const std::string& name);
    int getVersion() const { return _version; }
    bool isVersion(int v) const { return _version == v; }
    bool isVersionOrNewer(int v) const { return _version >= v; }

private:
    int _version = ZELSIM_VERSION_ORIGINAL;
};

} // namespace zelsim
