// The launcher's stored aircraft records (the "aircraft-cache" settings value, which a damaged
// or edited settings file can hold anything in): decoded over any bytes; what decodes is
// encoded again and decodes to as many records.

#include "fuzz/fuzz_support.hpp"

#include "src/Launcher/aircraft/aircraft_scan.hpp"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    setAircraftLanguageOverride(QStringLiteral("de"));
    const QVector<AircraftRecordPtr> records =
        decodeAircraftCache(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    QMap<QString, AircraftRecordPtr> byPath;
    for (const AircraftRecordPtr& record : records)
        byPath.insert(record->setFilePath, record);
    if (decodeAircraftCache(encodeAircraftCache(byPath)).size() != byPath.size())
        std::abort();
    return 0;
}
