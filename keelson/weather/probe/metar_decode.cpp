// Prints a weather report's values and its description, or the reason it is no report
// (status 1).
//
//   metar-decode "KSFO 121756Z 28012G20KT 10SM FEW010 SCT200 18/11 A3002"

#include "keelson/debug/exception.hpp"
#include "keelson/weather/metar.hpp"

#include <cstdio>
#include <string>

namespace {

void printValue(const char* name, double value, const char* unit)
{
    // Exact comparison works because the sentinel is an ordinary number that is stored, not
    // computed.
    if (value == KSMetarNaN)
        std::printf("%-22s not set\n", name);
    else
        std::printf("%-22s %.6g %s\n", name, value, unit);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: metar-decode \"REPORT\"\n");
        // Status 2 keeps wrong usage apart from status 1, a text that is no report.
        return 2;
    }
    std::string text = argv[1];
    // A report typed without quotes arrives as several arguments; joining them with single spaces
    // rebuilds the text.
    for (int i = 2; i < argc; ++i)
        text += std::string(" ") + argv[i];
    try {
        // Parsing happens here, before the first print, so a rejected text yields just its reason.
        KSMetar m(text);
        std::printf("%-22s %s\n", "station", m.getId());
        std::printf("%-22s %d\n", "report type", m.getReportType());
        std::printf("%-22s %d deg\n", "wind direction", m.getWindDir());
        printValue("wind speed", m.getWindSpeed_mps(), "m/s");
        printValue("gust speed", m.getGustSpeed_mps(), "m/s");
        printValue("visibility", m.getMinVisibility().getVisibility_m(), "m");
        // A layer can lack a height, as SKC does, and then shows -1 instead of the sentinel's
        // -1e20.
        for (const KSCloudGroup& c : m.getClouds())
            std::printf("%-22s coverage %d at %.6g m\n", "cloud layer", c.getCoverage(),
                        c.getAltitude_m() == KSMetarNaN ? -1.0 : c.getAltitude_m());
        for (const std::string& w : m.getWeather())
            std::printf("%-22s %s\n", "weather", w.c_str());
        printValue("temperature", m.getTemperature_C(), "C");
        printValue("dew point", m.getDewpoint_C(), "C");
        printValue("pressure", m.getPressure_Pa(), "Pa");
        printValue("relative humidity", m.getRelHumidity(), "%");
        // -1 separates names and values with single spaces rather than tabs or padded columns.
        std::printf("\n%s", m.getDescription(-1).c_str());
        return 0;
    } catch (const ks_exception& e) {
        // The reason goes to standard output, where the values would have gone.
        std::printf("%s\n", e.getMessage());
        return 1;
    }
}
