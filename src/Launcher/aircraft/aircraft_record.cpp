// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include "src/Launcher/aircraft/aircraft_record.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/locale.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/filesystem.hpp"

#include <QDataStream>
#include <QIODevice>
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <cstring>
#include <optional>

namespace {

const char* const kRatingNames[4] = {"FDM", "systems", "cockpit", "model"};
constexpr int kSetSuffixLength = 8; // "-set.xml"

QMutex languageMutex;
QString languageOverride;

QString currentLanguage()
{
    {
        QMutexLocker lock(&languageMutex);
        if (!languageOverride.isEmpty())
            return languageOverride;
    }
    if (theGlobalState && theGlobalState->getLocale())
        return QString::fromStdString(theGlobalState->getLocale()->getCurrentLanguage());
    return QStringLiteral("en");
}

QString text(const KSPropertyNode* node, const char* path)
{
    return QString::fromUtf8(node->getStringValue(path, ""));
}

QString text(const KSPropertyNode* node)
{
    return QString::fromUtf8(node->getStringValue());
}

} // namespace

void setAircraftLanguageOverride(const QString& code)
{
    QMutexLocker lock(&languageMutex);
    languageOverride = code;
}

QDateTime fileModificationTime(const QString& path)
{
    const std::optional<keelson::platform::FileStatus> status = keelson::platform::fileStatus(path.toStdString());
    if (!status)
        return {};
    return QDateTime::fromMSecsSinceEpoch(status->modificationNanoseconds / 1000000, Qt::UTC);
}

int ratingFromNode(const KSPropertyNode* ratingNode, int index)
{
    if (!ratingNode || index < 0 || index > 3)
        return 0;
    const KSPropertyNode* child = ratingNode->getChild(kRatingNames[index]);
    return child ? child->getIntValue() : 0;
}

QString resolveInsideFolder(const QDir& folder, const QString& relative)
{
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative.startsWith('/')
        || relative.startsWith('\\'))
        return {};
    // No part between separators ('/' or '\\') may be "..".
    const auto isSeparator = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); };
    for (int start = 0; start <= relative.size();) {
        int end = start;
        while (end < relative.size() && !isSeparator(relative.at(end)))
            ++end;
        if (end - start == 2 && relative.at(start) == QLatin1Char('.') && relative.at(start + 1) == QLatin1Char('.'))
            return {};
        start = end + 1;
    }
    return folder.absoluteFilePath(relative);
}

bool AircraftRecord::readFromSetFile(const QDir& aircraftFolder, const QString& path, const QDateTime& listedModified)
{
    KSPropertyNode_ptr root = new KSPropertyNode;
    readProperties(KSPath(path.toStdString()), root.get());

    const KSPropertyNode* sim = root->getChild("sim");
    if (!sim) {
        qWarning() << "-set.xml has no <sim> element" << path;
        return false;
    }
    setFilePath = path;
    // A time taken before reading is never newer than what was read: a file changed in
    // between shows a different time at the next scan and is read again.
    fileModified = listedModified.isValid() ? listedModified : fileModificationTime(path);
    if (sim->getBoolValue("exclude-from-gui", false)) {
        excludedFromGui = true;
        return false;
    }

    LocaleTexts defaults;
    defaults.language = QStringLiteral("en");
    defaults.texts.insert("name", text(sim, "description").trimmed());
    author = text(sim, "author");
    if (const KSPropertyNode* rating = sim->getChild("rating")) {
        for (int i = 0; i < 4; ++i)
            ratings[i] = ratingFromNode(rating, i);
    }
    // Each optional element is looked up once and read from the node found.
    if (const KSPropertyNode* longDescription = sim->getChild("long-description"))
        defaults.texts.insert("desc", text(longDescription).simplified());

    if (const KSPropertyNode* variant = sim->getChild("variant-of"))
        variantOf = text(variant);
    else
        isPrimary = true;
    if (const KSPropertyNode* primary = sim->getChild("primary-set"))
        isPrimary = primary->getBoolValue();

    if (const KSPropertyNode* tagsNode = sim->getChild("tags")) {
        for (int i = 0; i < tagsNode->nChildren(); ++i) {
            const KSPropertyNode* tag = tagsNode->getChild(i);
            if (std::string_view(tag->getName()) != "tag")
                continue;
            const QString value = QString::fromUtf8(tag->getStringValue());
            if (value == QLatin1String("helicopter"))
                isHelicopter = true;
            if (value == QLatin1String("seaplane") || value == QLatin1String("floats"))
                isSeaplane = true;
            if (value == QLatin1String("needs-maintenance"))
                needsMaintenance = true;
            tags.append(value);
        }
    }
    if (const KSPropertyNode* previewsNode = sim->getChild("previews")) {
        for (const auto& preview : previewsNode->getChildren("preview")) {
            const QString file = resolveInsideFolder(aircraftFolder, text(preview.get(), "path"));
            if (file.isEmpty()) {
                qWarning() << "aircraft preview outside its folder ignored in" << path;
                continue;
            }
            previews.append(QUrl::fromLocalFile(file));
        }
    }
    const KSPropertyNode* thumbnailNode = sim->getChild("thumbnail");
    thumbnail = thumbnailNode ? text(thumbnailNode) : QStringLiteral("thumbnail.jpg");
    if (const KSPropertyNode* version = sim->getChild("minimum-av-version"))
        minimumVersion = text(version);
    // Without <urls> every address stays empty, as an empty text would leave it.
    if (sim->getChild("urls")) {
        homePageUrl = QUrl(text(sim, "urls/home-page"), QUrl::TolerantMode);
        supportUrl = QUrl(text(sim, "urls/support"), QUrl::TolerantMode);
        wikipediaUrl = QUrl(text(sim, "urls/wikipedia"), QUrl::TolerantMode);
    }

    localeTexts.prepend(defaults);
    readLocalizedTexts(sim);
    applyCurrentLanguage();
    return true;
}

void AircraftRecord::readLocalizedTexts(const KSPropertyNode* sim)
{
    const KSPropertyNode* localized = sim ? sim->getChild("localized") : nullptr;
    if (!localized)
        return;
    for (int i = 0; i < localized->nChildren(); ++i) {
        const KSPropertyNode* lang = localized->getChild(i);
        LocaleTexts entry;
        entry.language = QString::fromUtf8(lang->getName());
        if (lang->getChild("description"))
            entry.texts.insert("name", text(lang, "description"));
        if (lang->getChild("long-description"))
            entry.texts.insert("desc", text(lang, "long-description").simplified());
        localeTexts.append(entry);
    }
}

void AircraftRecord::applyCurrentLanguage()
{
    currentTexts = localeTexts.isEmpty() ? QMap<QByteArray, QString>() : localeTexts.constFirst().texts;
    const QString language = currentLanguage();
    const QVector<LocaleTexts>& entries = localeTexts;
    for (int i = 0; i < entries.size(); ++i) {
        const LocaleTexts& entry = entries.at(i);
        if (entry.language != language)
            continue;
        // The first entry's texts are those just taken.
        if (i == 0)
            return;
        for (const char* key : {"name", "desc"}) {
            if (entry.texts.contains(key))
                currentTexts.insert(key, entry.texts.value(key));
        }
        return;
    }
}

QVariant AircraftRecord::status(int) const
{
    if (needsMaintenance)
        return int(AircraftUnmaintained);
    if (minimumVersion.isEmpty())
        return int(AircraftOk);
    if (keelson::strutils::compareVersions(VANESIM_VERSION, minimumVersion.toStdString(), 2) < 0)
        return int(AircraftNeedsNewerSimulator);
    return int(AircraftOk);
}

QString AircraftRecord::setFileBaseName() const
{
    // The file's name as QFileInfo::fileName() gives it (all after the last '/'), without its
    // suffix; the scan asks for it once per set file it reads.
    const int nameStart = setFilePath.lastIndexOf(QLatin1Char('/')) + 1;
    const int nameLength = setFilePath.size() - nameStart;
    return setFilePath.mid(nameStart, nameLength - qMin(kSetSuffixLength, nameLength));
}

int AircraftRecord::indexOfVariantUri(const QUrl& url) const
{
    const QString file = url.toLocalFile();
    for (int i = 0; i < variants.size(); ++i) {
        if (variants.at(i)->setFilePath == file)
            return i;
    }
    return -1;
}

namespace {

// A stored count sizes nothing by itself: one larger than the bytes left could hold (each
// element takes at least `smallestElement`) marks the stream corrupt before any container
// grows to it. Qt's own container readers would reserve whatever count a damaged value holds.
template <typename List>
void readBoundedList(QDataStream& in, List& list, qint64 smallestElement)
{
    list.clear();
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return;
    const qint64 left = in.device() ? in.device()->bytesAvailable() : 0;
    if (qint64(count) > left / smallestElement) {
        in.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    list.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        typename List::value_type item;
        in >> item;
        if (in.status() != QDataStream::Ok) {
            list.clear();
            return;
        }
        list.append(item);
    }
}

// The least stored sizes: a QString or QByteArray length; a language and its texts' count.
constexpr qint64 kSmallestText = 4;
constexpr qint64 kSmallestLocaleTexts = 8;

} // namespace

QDataStream& operator<<(QDataStream& out, const LocaleTexts& entry)
{
    return out << entry.language << entry.texts;
}

QDataStream& operator>>(QDataStream& in, LocaleTexts& entry)
{
    return in >> entry.language >> entry.texts;
}

void AircraftRecord::writeToStream(QDataStream& out) const
{
    out << setFilePath << fileModified << excludedFromGui;
    if (excludedFromGui)
        return;
    out << author << variantOf << isPrimary;
    for (int32_t rating : ratings)
        out << qint32(rating);
    out << previews << thumbnail << minimumVersion << needsMaintenance << isHelicopter << isSeaplane
        << homePageUrl << supportUrl << wikipediaUrl << tags << localeTexts;
}

namespace {

// QDataStream's forms, written straight into a byte array: numbers big-endian, a bool as one
// byte, a text as its byte count and UTF-16 units (a null one as 0xffffffff alone), a byte
// array likewise, a list as its count and items, a map as its count and its pairs from the
// last key to the first.
class StoredFormWriter
{
public:
    // Writes from the end of `out`, which grows in steps and is cut to what was written when
    // the writer goes: a resize or an append for every field cost more than the field.
    explicit StoredFormWriter(QByteArray& out) : _out(out), _end(out.size()) {}
    ~StoredFormWriter() { _out.resize(_end); }
    StoredFormWriter(const StoredFormWriter&) = delete;
    StoredFormWriter& operator=(const StoredFormWriter&) = delete;

    void number(quint32 value)
    {
        char* to = room(4);
        to[0] = char(value >> 24);
        to[1] = char(value >> 16);
        to[2] = char(value >> 8);
        to[3] = char(value);
    }
    void flag(bool value) { *room(1) = char(value ? 1 : 0); }
    void text(const QString& value)
    {
        if (value.isNull()) {
            number(0xffffffffu);
            return;
        }
        const int units = value.size();
        number(quint32(units) * 2);
        char* to = room(units * 2);
        const ushort* from = value.utf16();
        for (int i = 0; i < units; ++i) {
            to[2 * i] = char(from[i] >> 8);
            to[2 * i + 1] = char(from[i]);
        }
    }
    void bytes(const QByteArray& value)
    {
        if (value.isNull()) {
            number(0xffffffffu);
            return;
        }
        number(quint32(value.size()));
        if (!value.isEmpty())
            std::memcpy(room(value.size()), value.constData(), size_t(value.size()));
    }
    // An invalid address (an empty one among them) is stored as a null byte array.
    void url(const QUrl& value) { bytes(value.isValid() ? value.toEncoded() : QByteArray()); }
    void time(const QDateTime& value)
    {
        // The scan's times are valid UTC times: the date's Julian day, the time's milliseconds
        // and the kind of time (UTC). Anything else is written by QDataStream itself.
        if (!value.isValid() || value.timeSpec() != Qt::UTC) {
            QByteArray streamed;
            QDataStream stream(&streamed, QIODevice::WriteOnly);
            stream << value;
            std::memcpy(room(streamed.size()), streamed.constData(), size_t(streamed.size()));
            return;
        }
        const quint64 day = quint64(value.date().toJulianDay());
        number(quint32(day >> 32));
        number(quint32(day));
        number(quint32(value.time().msecsSinceStartOfDay()));
        *room(1) = char(Qt::UTC);
    }

private:
    char* room(int bytes)
    {
        if (_end + bytes > _out.size())
            _out.resize(qMax(_end + bytes, _out.size() + _out.size() / 2 + 1024));
        char* at = _out.data() + _end;
        _end += bytes;
        return at;
    }

    QByteArray& _out;
    int _end;
};

} // namespace

void AircraftRecord::appendStoredForm(QByteArray& out) const
{
    StoredFormWriter w(out);
    w.text(setFilePath);
    w.time(fileModified);
    w.flag(excludedFromGui);
    if (excludedFromGui)
        return;
    w.text(author);
    w.text(variantOf);
    w.flag(isPrimary);
    for (int32_t rating : ratings)
        w.number(quint32(rating));
    w.number(quint32(previews.size()));
    for (const QUrl& preview : previews)
        w.url(preview);
    w.text(thumbnail);
    w.text(minimumVersion);
    w.flag(needsMaintenance);
    w.flag(isHelicopter);
    w.flag(isSeaplane);
    w.url(homePageUrl);
    w.url(supportUrl);
    w.url(wikipediaUrl);
    w.number(quint32(tags.size()));
    for (const QString& tag : tags)
        w.text(tag);
    w.number(quint32(localeTexts.size()));
    for (const LocaleTexts& entry : localeTexts) {
        w.text(entry.language);
        w.number(quint32(entry.texts.size()));
        for (auto it = entry.texts.cend(); it != entry.texts.cbegin();) {
            --it;
            w.bytes(it.key());
            w.text(it.value());
        }
    }
}

void AircraftRecord::readFromStream(QDataStream& in)
{
    in >> setFilePath >> fileModified >> excludedFromGui;
    // Times are kept in UTC, as the scan takes them; a stored zone Qt cannot name (a damaged
    // value) would crash Qt's own writer when the record is stored again.
    fileModified = fileModified.isValid() ? fileModified.toUTC() : QDateTime();
    if (excludedFromGui)
        return;
    in >> author >> variantOf >> isPrimary;
    for (int32_t& rating : ratings) {
        qint32 value = 0;
        in >> value;
        rating = value;
    }
    readBoundedList(in, previews, kSmallestText);
    in >> thumbnail >> minimumVersion >> needsMaintenance >> isHelicopter >> isSeaplane >> homePageUrl
       >> supportUrl >> wikipediaUrl;
    readBoundedList(in, tags, kSmallestText);
    readBoundedList(in, localeTexts, kSmallestLocaleTexts);
    applyCurrentLanguage();
}
