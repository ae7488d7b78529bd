#pragma once
// The launcher's record of one installed aircraft definition file ("-set.xml"): its path and
// modification time, the texts per language, ratings, tags, links and images the aircraft
// pages show, and its place in a family of variants.
//
// Records are held through AircraftRecordPtr and shared by the scan, the cache and the
// models. A record is filled on the thread that reads it and only read or changed on the
// launcher's main thread once handed over; it has no lock of its own.

#include <QDateTime>
#include <QDir>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVector>

class KSPropertyNode;

struct LocaleTexts {
    QString language;                  ///< "en" for the file's default texts, else a language code
    QMap<QByteArray, QString> texts;   ///< "name" and "desc"; either may be missing
};

struct AircraftRecord;
using AircraftRecordPtr = QSharedPointer<AircraftRecord>;

/// Status of an aircraft against this build (the values the aircraft models hand to QML).
enum AircraftStatusValue {
    AircraftOk = 0,
    AircraftUnmaintained = 1,
    AircraftNeedsNewerSimulator = 2,
    AircraftNeedsOlderSimulator = 3,
};

struct AircraftRecord {
    bool excludedFromGui = false;
    QString setFilePath;
    QString author;
    int32_t ratings[4] = {0, 0, 0, 0};
    QString variantOf;
    QDateTime fileModified;
    QList<AircraftRecordPtr> variants;
    bool isHelicopter = false;
    bool isSeaplane = false;
    QList<QUrl> previews;
    bool isPrimary = false;
    QString thumbnail;
    QString minimumVersion;
    QStringList tags;
    bool needsMaintenance = false;
    QUrl homePageUrl;
    QUrl wikipediaUrl;
    QUrl supportUrl;
    QVector<LocaleTexts> localeTexts;
    QMap<QByteArray, QString> currentTexts;

    /// Fills this fresh record from `setFilePath` (absolute) in `aircraftFolder`. False for a
    /// file without a <sim> element (with a warning) and for a file excluded from the GUI.
    /// The property reader's errors (ks_exception, std::string) pass through to the caller.
    /// `listedModified` is the file's time as a folder listing gave it, taken before the file
    /// is read; without it the file's status is asked for after reading.
    bool readFromSetFile(const QDir& aircraftFolder, const QString& setFilePath,
                         const QDateTime& listedModified = QDateTime());
    /// Appends one entry per child of `sim`'s "localized" node.
    void readLocalizedTexts(const KSPropertyNode* sim);
    /// Rebuilds currentTexts for the locale's current language.
    void applyCurrentLanguage();

    QString name() const { return currentTexts.value("name"); }
    QString description() const { return currentTexts.value("desc"); }
    /// One of AircraftStatusValue as an int; the variant index is not consulted.
    QVariant status(int variantIndex = 0) const;
    /// The file name less "-set.xml": the name by which variants name their principal.
    QString setFileBaseName() const;
    /// Position in `variants` of the variant whose file is `url`'s local file; -1 if none.
    int indexOfVariantUri(const QUrl& url) const;

    /// The stored form of the record in the "aircraft-cache" value (variants and the
    /// current texts are never stored). readFromStream fills a fresh record and derives the
    /// current texts of a listable one again.
    void writeToStream(QDataStream& out) const;
    void readFromStream(QDataStream& in);
    /// Appends to `out` the bytes writeToStream() writes to a QDataStream of this Qt's version
    /// (big-endian), without a stream: the scan stores thousands of records at once, and the
    /// stream's device took a call per field.
    void appendStoredForm(QByteArray& out) const;
};

/// The file's last modification, in UTC to the millisecond; invalid for a file not found.
/// (UTC spares the time-zone look-up a local time costs on every file of a scan.)
QDateTime fileModificationTime(const QString& path);

/// The integer rating of category `index` (0 "FDM", 1 "systems", 2 "cockpit", 3 "model")
/// under `ratingNode`, 0 when missing or for an index outside 0..3.
int ratingFromNode(const KSPropertyNode* ratingNode, int index);

/// `relative` joined to `folder` when the result stays inside it (no absolute path, no ".."
/// component); an empty string otherwise. Aircraft files name their images this way.
QString resolveInsideFolder(const QDir& folder, const QString& relative);

/// Overrides the language applyCurrentLanguage() uses (tests and probes without a locale
/// service); an empty code goes back to the locale service.
void setAircraftLanguageOverride(const QString& code);

class QDataStream;
QDataStream& operator<<(QDataStream& out, const LocaleTexts& texts);
QDataStream& operator>>(QDataStream& in, LocaleTexts& texts);
