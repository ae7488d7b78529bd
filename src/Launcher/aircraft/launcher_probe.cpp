// launcher-probe: runs one piece of the launcher from the command line.
//   launcher-probe aircraft-scan [--settings=DIR] DIR...
//       scans the collection folders and prints each listed aircraft and its variants as
//       JSON lines. The stored records ("aircraft-cache") are kept in DIR/Aerovane/
//       LauncherProbe.ini when given, so that a second run reuses them; else in a
//       temporary folder, away from the user's launcher settings.
#include "src/Launcher/aircraft/aircraft_scan.hpp"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QJsonObject toJson(const AircraftRecord& record, const QString& principal)
{
    QJsonObject o;
    o["path"] = record.setFilePath;
    o["name"] = record.name();
    o["description"] = record.description();
    o["author"] = record.author;
    o["primary"] = record.isPrimary;
    if (!principal.isEmpty())
        o["variantOf"] = principal;
    QJsonArray ratings;
    for (int32_t r : record.ratings)
        ratings.append(r);
    o["ratings"] = ratings;
    o["tags"] = QJsonArray::fromStringList(record.tags);
    QJsonArray previews;
    for (const QUrl& u : record.previews)
        previews.append(u.toString());
    o["previews"] = previews;
    o["status"] = record.status().toInt();
    return o;
}

void print(const QJsonObject& o)
{
    std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QStringList folders = args.mid(2);
    QString settingsPath;
    if (!folders.isEmpty() && folders.front().startsWith(QLatin1String("--settings=")))
        settingsPath = folders.takeFirst().mid(11);
    if (args.size() < 2 || args[1] != "aircraft-scan" || folders.isEmpty()) {
        std::fprintf(stderr, "usage: launcher-probe aircraft-scan [--settings=DIR] DIR...\n");
        return 2;
    }
    QTemporaryDir settingsDir;
    QCoreApplication::setOrganizationName("Aerovane");
    QCoreApplication::setApplicationName("LauncherProbe");
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsPath.isEmpty() ? settingsDir.path() : settingsPath);

    AircraftScanThread thread(folders);
    thread.start();
    thread.wait();
    for (const AircraftRecordPtr& principal : thread.takeItems()) {
        print(toJson(*principal, {}));
        for (const AircraftRecordPtr& variant : principal->variants)
            print(toJson(*variant, principal->setFileBaseName()));
    }
    return 0;
}
