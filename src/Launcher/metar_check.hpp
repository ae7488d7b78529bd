#pragma once
// Whether a METAR text the user typed reads as a report: the environment's parser takes it
// without raising (an empty text is valid: no report). The parsed report is not kept.
//
// Threads: any.

#include "keelson/debug/exception.hpp"
#include "keelson/weather/metar.hpp"

#include <QString>

#include <exception>

namespace aerovane::launcher {

inline bool isValidMetarText(const QString& metar)
{
    if (metar.isEmpty())
        return true;
    try {
        const KSMetar parsed(metar.toStdString());
        (void)parsed;
    } catch (const ks_exception&) {
        return false; // ks_io_exception: a report that is incomplete or does not parse
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace aerovane::launcher
