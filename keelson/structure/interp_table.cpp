/*
 * Both constructors and the file reader fill one sorted breakpoint map through addEntry, so a
 * repeated ind keeps the dep that was read last, and interpolate then finds the neighbours of x by
 * a search in that map.
 */
#include "keelson/structure/interp_table.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"

#include <sstream>

KSInterpTable::KSInterpTable(const KSPropertyNode* node)
{
    if (!node)
        return;
    for (const auto& entry : node->getChildren("entry"))
        addEntry(entry->getDoubleValue("ind", 0.0), entry->getDoubleValue("dep", 0.0));
}

KSInterpTable::KSInterpTable(const KSPath& file)
{
    std::ostringstream name;
    name << file;
    readFile(file, name.str());
}

KSInterpTable::KSInterpTable(const std::string& file)
{
    readFile(KSPath::fromUtf8(file), file);
}

void KSInterpTable::readFile(const KSPath& file, const std::string& displayName)
{
    ks_gzifstream in(file, std::ios_base::in | std::ios_base::binary);
    if (!in.is_open()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Cannot open file: " << displayName);
        return;
    }
    in >> skipComment;
    while (in.good()) {
        double ind = 0.0;
        double dep = 0.0;
        // A pair is added only once both numbers are read, so a last line holding just "200" adds
        // nothing.
        if (!(in >> ind >> dep))
            break;
        addEntry(ind, dep);
    }
}

double KSInterpTable::interpolate(double x) const
{
    if (_table.empty())
        return 0.0;
    // upper is the first breakpoint strictly above x, so an x equal to a breakpoint gets that
    // breakpoint as lower and returns its exact value. With 0 -> 0 and 100 -> 2.5, x = 40 gives 0
    // + 2.5 * 40 / 100 = 1. Map keys are distinct, so the divisor is not zero.
    auto upper = _table.upper_bound(x);
    if (upper == _table.end())
        return std::prev(upper)->second;
    if (upper == _table.begin())
        return upper->second;
    auto lower = std::prev(upper);
    return lower->second + (upper->second - lower->second) * (x - lower->first) / (upper->first - lower->first);
}
