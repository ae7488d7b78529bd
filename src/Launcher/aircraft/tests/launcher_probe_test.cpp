/*
 * Starts the probe program as a child process and checks its output and exit code: one JSON object
 * per line and 0 for a scan, 2 for an unknown command. Each line is folded into one string, so
 * name "Kite B" with variantOf "kite" becomes "Kite B<kite".
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Makes the parent folders first, as opening a file does not; the file is closed on return, before
// the probe reads it.
void write(const QString& path, const QByteArray& body)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
}

// The probe as a user runs it: the project's own aircraft and a written collection.
TEST(LauncherProbe, AircraftScanPrintsJsonLines)
{
    QTemporaryDir dir;
    write(dir.path() + "/kite/kite-set.xml", "<PropertyList><sim><description>Kite</description></sim></PropertyList>");
    write(dir.path() + "/kite/kite-b-set.xml",
          "<PropertyList><sim><description>Kite B</description><variant-of>kite</variant-of></sim></PropertyList>");
    QProcess probe;
    probe.start(LAUNCHER_PROBE, {"aircraft-scan", dir.path(), QStringLiteral(VANESIM_SOURCE_DATA_DIR) + "/Aircraft"});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitCode(), 0);
    QStringList names;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        // The newline after the last object leaves an empty piece.
        if (line.isEmpty())
            continue;
        // Text that is no JSON object parses to an empty one, which the next check catches.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        ASSERT_FALSE(o.isEmpty()) << line.constData();
        names.append(o["name"].toString() + (o.contains("variantOf") ? "<" + o["variantOf"].toString() : ""));
    }
    EXPECT_TRUE(names.contains("Kite"));
    EXPECT_TRUE(names.contains("Kite B<kite"));
    EXPECT_GE(names.size(), 3) << names.join(", ").toStdString(); // and the data folder's aircraft

    QProcess bad;
    bad.start(LAUNCHER_PROBE, {"nothing"});
    ASSERT_TRUE(bad.waitForFinished(60000));
    EXPECT_EQ(bad.exitCode(), 2);
}

} // namespace
