// The launcher's saved configurations (".avlaunch" files the user opens): the reader Qt's
// settings call, over any bytes. The launcher reads them with its application up, so values of
// the GUI types (a pixmap, an image) load as they do there.

#include "fuzz/fuzz_support.hpp"

#include "src/Launcher/launch_config.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>

#include <cstdint>

// A list count deep in a value makes Qt allocate for it before reading: as in the program, a
// request beyond what the allocator can give fails, Qt throws and the read refuses the file.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    static QGuiApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz-avlaunch";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)application;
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
