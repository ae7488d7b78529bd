/*
 * Lets a test build real folders on disk for the add-on code to read. The fixture's folder() makes
 * a directory below the test's home, and writeAddon() fills it through writeFile() and returns the
 * same path, so the calls nest as in writeAddon(folder("one"), id).
 */
#pragma once
// Helpers of the add-ons tests: the launcher test fixture, folders and files written under
// the test's own home folder, and add-on module folders with metadata of the test's own.

#include "src/Launcher/tests/launcher_test_support.hpp"

#include <QDir>
#include <QFile>
#include <QString>

#include <ostream>

// Readable failures for Qt's texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
// In the global namespace, beside Qt's types, because GoogleTest finds PrintTo by
// argument-dependent lookup.
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << "{" << list.join(QStringLiteral(", ")).toStdString() << "}";
}

namespace addonstest {

// Creates missing parent folders, replaces any earlier content and returns the path for use in an
// expression. The file is closed on return, so a reader sees all the bytes.
inline QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    return path;
}

// The marker tells a file that cannot be opened from an empty one.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

/// An add-on module folder: metadata with the given versions (empty: not written) and the
/// main script.
inline QString writeAddon(const QString& folder, const QString& id, const QString& minVersion = {},
                          const QString& maxVersion = {})
{
    // arg() replaces every %1, so the id "org.example.one" also gives "Name of org.example.one".
    // Tests compare with the fixed values, such as version 1.0.2, so a change here must be made
    // there too.
    QString xml = QStringLiteral(
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PropertyList>\n<meta>\n"
                      "<file-type type=\"string\">Aerovane add-on metadata</file-type>\n"
                      "<format-version type=\"int\">1</format-version>\n</meta>\n<addon>\n"
                      "<identifier type=\"string\">%1</identifier>\n<name type=\"string\">Name of %1</name>\n"
                      "<version type=\"string\">1.0.2</version>\n"
                      "<authors><author><name>Ann</name></author><author><name>Bo</name></author></authors>\n"
                      "<maintainers><maintainer><name>Cy</name></maintainer></maintainers>\n"
                      "<short-description>Short %1</short-description>\n"
                      "<long-description>Long %1</long-description>\n"
                      "<license><designation>GPL-2.0-or-later</designation><url>https://example.org/gpl</url></license>\n"
                      "<tags><tag>one</tag><tag>two</tag></tags>\n"
                      "<urls><home-page>https://example.org/home</home-page></urls>\n")
                      .arg(id);
    // An empty bound leaves the element out, whereas "none" is written as given.
    if (!minVersion.isEmpty())
        xml += QStringLiteral("<min-AV-version>%1</min-AV-version>\n").arg(minVersion);
    if (!maxVersion.isEmpty())
        xml += QStringLiteral("<max-AV-version>%1</max-AV-version>\n").arg(maxVersion);
    xml += QStringLiteral("</addon>\n</PropertyList>\n");
    writeFile(QDir(folder).filePath(QStringLiteral("addon-metadata.xml")), xml.toUtf8());
    // With metadata and script present the folder is accepted as a module without a question; with
    // the script alone, it is not.
    writeFile(QDir(folder).filePath(QStringLiteral("addon-main.emb")), "var main = func(addon) {};\n");
    return folder;
}

class AddonsTest : public avtest::LauncherTest
{
protected:
    QString homeFolder() const { return QString::fromStdString(home.utf8Str()); }
    // Calling it again with the same name gives the same folder. For a path that must not exist,
    // tests join the name to homeFolder() themselves.
    QString folder(const QString& name) const
    {
        const QString path = QDir(homeFolder()).filePath(name);
        QDir().mkpath(path);
        return path;
    }
};

} // namespace addonstest
