// The launcher's saved configurations (".avlaunch" files the user opens): the reader Qt's
// settings call, over any bytes.

#include "fuzz/fuzz_support.hpp"

#include "src/Launcher/launch_config.hpp"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QSettings::SettingsMap map;
    aerovane::launcher::readAvlaunch(buffer, map);
    // What was read writes back.
    QByteArray out;
    QBuffer written(&out);
    written.open(QIODevice::WriteOnly);
    aerovane::launcher::writeAvlaunch(written, map);
    return 0;
}
