/*
 * Gathers the options for a launch, passes them to the option store or shows them as text, and
 * moves the launcher's state in and out of QSettings stores. Collecting empties `_args` and emits
 * collect(), whose receivers add entries tagged with their origin; a named additional argument
 * then displaces the launcher's own entry of that name. Saving and loading put a store in `_store`
 * and emit signals while it is open, so getValueForKey and setValueForKey act on that store. Saved
 * configurations use a registered binary format, whose reader checks sizes and types before it
 * builds values.
 */
#include "src/Launcher/launch_config.hpp"

#include "src/Main/option_defaults.hpp"
#include "src/Main/options.hpp"

#include "keelson/debug/logstream.hpp"

#include <QClipboard>
#include <QDataStream>
#include <QDateTime>
#include <QTimeZone>
#include <QUrl>
#include <QVariant>
#include <QtEndian>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIODevice>

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

namespace aerovane::launcher {

namespace {
// Declared ahead because readAvlaunch has to stay outside the unnamed namespace and calls it,
// while the definition needs the helpers that follow.
bool readAvlaunchEntries(QIODevice& device, QSettings::SettingsMap& map);
}

bool readAvlaunch(QIODevice& device, QSettings::SettingsMap& map)
{
    // A damaged list count makes Qt reserve for it before reading its entries.
    try {
        return readAvlaunchEntries(device, map);
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported like any other damaged file: on false, QSettings sets
        // a format error, which loadConfigFromFile checks.
        return false;
    }
}

namespace {

// Qt reserves room for a list's stated count before it reads the entries: a count that the
// rest of the data cannot hold (each entry takes at least four bytes) is refused first.
bool listFitsTheData(QIODevice& device)
{
    // Nine bytes cover a variant's type (4), its null flag (1) and a list's count (4). Peeking
    // leaves them in the device, so the real read that follows starts at the same place.
    const QByteArray head = device.peek(9);
    // With fewer than nine bytes left there is no count to judge. True means only "not refused
    // here"; the actual read still has to succeed.
    if (head.size() < 9 || head[4] != 0)
        return true;
    // QDataStream writes big-endian by default, so the raw bytes are converted the same way on
    // every machine.
    const quint32 type = qFromBigEndian<quint32>(head.constData());
    const quint32 count = qFromBigEndian<quint32>(head.constData() + 5);
    const bool list = type == QMetaType::QVariantList || type == QMetaType::QStringList
                      || type == QMetaType::QVariantMap || type == QMetaType::QVariantHash
                      || type == QMetaType::QByteArrayList;
    // The nine peeked bytes are still counted as available, hence the subtraction. With 109 bytes
    // left, a count of 1000 would need 4000 bytes against 100 and is refused. The product is
    // formed in 64 bits, because in 32 bits a count of 0x40000000 times 4 would wrap to 0 and
    // pass.
    return !list || count == 0xffffffffu || qint64(count) * 4 <= device.bytesAvailable() - 9;
}

// Whether a value read from a file is one of the kinds the launcher stores (texts, numbers,
// switches, addresses, dates, and lists and maps of them) and whole enough to be written again:
// a pixmap or a type of a plug-in is never a setting, and a date whose time zone is damaged
// brings Qt's own writer down.
bool storableValue(const QVariant& value, int depth = 0)
{
    // The outermost value has depth 0, so values down to depth 16 are accepted. The limit bounds
    // the recursion, and with it the stack that a deeply nested file can use.
    if (depth > 16)
        return false;
    switch (value.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
    case QMetaType::QByteArrayList:
    case QMetaType::QUrl:
    case QMetaType::QDate:
    case QMetaType::QTime:
        return true;
    case QMetaType::QDateTime: {
        const QDateTime when = value.toDateTime();
        // Only a date tied to a named time zone needs its zone checked; local, UTC and
        // fixed-offset times carry none that could be invalid.
        return when.timeSpec() != Qt::TimeZone || when.timeZone().isValid();
    }
    case QMetaType::QVariantList:
        for (const QVariant& item : value.toList())
            if (!storableValue(item, depth + 1))
                return false;
        return true;
    case QMetaType::QVariantMap:
        for (const QVariant& item : value.toMap())
            if (!storableValue(item, depth + 1))
                return false;
        return true;
    case QMetaType::QVariantHash:
        for (const QVariant& item : value.toHash())
            if (!storableValue(item, depth + 1))
                return false;
        return true;
    default:
        return false;
    }
}

// Reads one value as Qt writes a variant (its type, a null flag, then its data), taking only the
// kinds storableValue allows: Qt reads each plain value, the lists and maps are walked here, so
// no picture, font or plug-in type in a hostile file ever reaches Qt's readers of them.
bool loadStorable(QDataStream& stream, QVariant& value, int depth)
{
    // The same limit as in storableValue, applied while reading, so that nesting is stopped before
    // the recursion has gone deep.
    if (depth > 16)
        return false;
    quint32 type = 0;
    qint8 isNull = 0;
    // The flag byte has to be consumed to reach the data, but its value is not used afterwards.
    stream >> type >> isNull;
    if (stream.status() != QDataStream::Ok)
        return false;
    QIODevice& device = *stream.device();
    switch (type) {
    // An invalid variant has no data after its header, so reading stops here and the stream
    // already stands at the next entry.
    case QMetaType::UnknownType:
        value = QVariant();
        return true;
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        quint32 count = 0;
        stream >> count;
        // Here the count has been consumed, so the remaining bytes are compared without a
        // correction. Four bytes per entry is a lower bound, as a nested variant needs five for
        // its header alone; a count that fails this cannot be genuine, and the loop does not
        // start.
        if (stream.status() != QDataStream::Ok || qint64(count) * 4 > device.bytesAvailable())
            return false;
        if (type == QMetaType::QVariantList) {
            QVariantList list;
            for (quint32 i = 0; i < count; ++i) {
                QVariant item;
                if (!loadStorable(stream, item, depth + 1))
                    return false;
                list.append(item);
            }
            value = list;
            return true;
        }
        // Maps and hashes share one layout of count, then key and value pairs, so one loop reads
        // both and only the matching container is filled. When a key is repeated, the later entry
        // replaces the earlier one.
        QVariantMap map;
        QVariantHash hash;
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            stream >> key;
            QVariant item;
            if (stream.status() != QDataStream::Ok || !loadStorable(stream, item, depth + 1))
                return false;
            if (type == QMetaType::QVariantMap)
                map.insert(key, item);
            else
                hash.insert(key, item);
        }
        value = type == QMetaType::QVariantMap ? QVariant(map) : QVariant(hash);
        return true;
    }
    default:
        break;
    }
    // These are the same plain types that storableValue accepts. A new kind of setting must be
    // added to both lists, or a file that contains it is refused as a whole.
    static constexpr quint32 kPlainTypes[] = {
        QMetaType::Bool,      QMetaType::Int,         QMetaType::UInt,           QMetaType::LongLong,
        QMetaType::ULongLong, QMetaType::Double,      QMetaType::QString,        QMetaType::QStringList,
        QMetaType::QByteArray, QMetaType::QByteArrayList, QMetaType::QUrl,       QMetaType::QDate,
        QMetaType::QTime,     QMetaType::QDateTime};
    if (std::find(std::begin(kPlainTypes), std::end(kPlainTypes), type) == std::end(kPlainTypes))
        return false;
    // Creates a default value of the wanted type, and the load below fills its storage in place.
    // The type was matched against the list first, so no other type is constructed from a number
    // in the file.
    QVariant plain(int(type), nullptr);
    if (!plain.isValid() || !QMetaType::load(stream, int(type), plain.data()))
        return false;
    value = plain;
    return true;
}

// Reads an entry count and then that many key and value pairs, the layout writeAvlaunch produces.
// The first entry that is cut short or of a kind not allowed fails the whole read.
bool readAvlaunchEntries(QIODevice& device, QSettings::SettingsMap& map)
{
    QDataStream stream(&device);
    qint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return device.atEnd() && device.pos() == 0;  // an empty file is an empty store
    for (qint32 i = 0; i < count; ++i) {
        // A count larger than the entries present ends the read at the end of the data.
        if (stream.atEnd())
            return false;
        QString key;
        stream >> key;
        // The key has been read by now, so the peek inside listFitsTheData sees the header of this
        // entry's value.
        if (stream.status() != QDataStream::Ok || !listFitsTheData(device))
            return false;
        QVariant value;
        // The stream status is tested again because a value cut short is recorded there.
        // storableValue follows although the kinds are already filtered, since it also rejects
        // dates with an invalid time zone.
        if (!loadStorable(stream, value, 0) || stream.status() != QDataStream::Ok || !storableValue(value))
            return false;
        map.insert(key, value);
    }
    return true;
}

} // namespace

// Writes the count and then each key with its value, in the map's key order. Reader and writer
// both rely on QDataStream's default settings, so a change of version or byte order must be made
// on both sides.
bool writeAvlaunch(QIODevice& device, const QSettings::SettingsMap& map)
{
    QDataStream stream(&device);
    stream << qint32(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        stream << it.key() << it.value();
    return stream.status() == QDataStream::Ok;
}

// Qt's escaping covers the angle brackets, the ampersand and the double quote but not the
// apostrophe. That one is replaced afterwards; done first, its own ampersand would be escaped
// again and show as text.
QString htmlEscaped(const QString& text) { return text.toHtmlEscaped().replace('\'', QStringLiteral("&#39;")); }

} // namespace aerovane::launcher

using namespace aerovane::launcher;

namespace {

// Held outside the class, so one switch applies to every LaunchConfig object.
bool downloadDirUIEnabled = true;

// Adds markup without escaping, so callers must pass text that is already escaped.
// htmlForCommandLine relies on this to put italics inside an item.
QString li(const QString& text) { return QStringLiteral("<li>") + text + QStringLiteral("</li>\n"); }

} // namespace

// Registers the file format at construction, before a configuration is opened.
LaunchConfig::LaunchConfig(QObject* parent) : QObject(parent) { avlaunchFormat(); }

// No explicit sync is requested, but destroying a QSettings object still writes its pending
// changes.
LaunchConfig::~LaunchConfig() { closeStore(false); }

QSettings::Format LaunchConfig::avlaunchFormat()
{
    // Each registerFormat call hands out a new format value, so the static keeps the registration
    // to one and gives all stores the same value.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("avlaunch"), readAvlaunch, writeAvlaunch, Qt::CaseSensitive);
    return format;
}

void LaunchConfig::setArg(const QString& name, const QString& value, Origin origin)
{
    // Entries are appended without looking for duplicates: a name set twice appears twice, in the
    // order given, and it is left to the option store to deal with repeats.
    _args.push_back({name, value, origin});
}

void LaunchConfig::setArg(const std::string& name, const std::string& value)
{
    setArg(QString::fromStdString(name), QString::fromStdString(value), Launcher);
}

void LaunchConfig::setProperty(const QString& path, const QVariant& value, Origin origin)
{
    // A property is stored under the shared name "prop" with path and value joined, so the path
    // "/a/b" with the value 3 becomes "/a/b=3", which argText prints as "--prop:/a/b=3".
    _args.push_back({QStringLiteral("prop"), path + QLatin1Char('=') + value.toString(), origin});
}

void LaunchConfig::setEnableDisableOption(const QString& name, bool value)
{
    // The choice is carried by the name and the value stays empty, so "sound" with false becomes
    // "disable-sound" and prints as "--disable-sound".
    _args.push_back({(value ? QStringLiteral("enable-") : QStringLiteral("disable-")) + name, {}, Launcher});
}

QString LaunchConfig::argText(const LaunchArg& arg)
{
    // An empty value marks an option without an argument, so no equals sign is printed. The test
    // comes first and thus also applies to an entry named "prop".
    if (arg.value.isEmpty())
        return QStringLiteral("--") + arg.name;
    if (arg.name == QLatin1String("prop"))
        return QStringLiteral("--prop:") + arg.value;
    return QStringLiteral("--") + arg.name + QLatin1Char('=') + arg.value;
}

void LaunchConfig::clearArgs() { _args.clear(); }

void LaunchConfig::collectArgs()
{
    // Clearing first keeps repeated collections from piling up duplicates. Receivers of collect()
    // must be connected directly, because callers read `_args` as soon as this returns and a
    // queued receiver would add its entries too late.
    clearArgs();
    Q_EMIT collect();
}

// Lists the names for which an additional argument displaces the launcher's own entry. "prop" and
// "av-scenery" are left out, so entries of those names from both origins are kept side by side.
QStringList LaunchConfig::overrideSet() const
{
    QStringList names;
    for (const LaunchArg& arg : _args)
        if (arg.origin == ExtraArgs && arg.name != QLatin1String("prop") && arg.name != QLatin1String("av-scenery")
            && !names.contains(arg.name))
            names.push_back(arg.name);
    return names;
}

std::vector<std::pair<std::string, std::string>> LaunchConfig::argsForOptionStore() const
{
    const QStringList overridden = overrideSet();
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(_args.size());
    for (const LaunchArg& arg : _args) {
        // Only launcher entries are dropped. If the launcher set "aircraft" to one value and an
        // additional argument sets it to another, just the additional one is passed on; the order
        // of the rest is unchanged.
        if (arg.origin == Launcher && overridden.contains(arg.name))
            continue;
        out.emplace_back(arg.name.toStdString(), arg.value.toStdString());
    }
    return out;
}

void LaunchConfig::applyToOptionStore()
{
    // Works on `_args` as it stands, so collectArgs() has to run beforehand; otherwise an empty or
    // outdated list is applied.
    Options* options = Options::instance();
    // The store's own rules answer an unknown or repeated option (a box, a warning); the
    // next argument goes on regardless.
    for (const auto& [name, value] : argsForOptionStore())
        options->recordGivenOption(name, value);
}

QStringList LaunchConfig::extraArgTexts() const
{
    QStringList texts;
    for (const LaunchArg& arg : _args)
        if (arg.origin == ExtraArgs)
            texts.push_back(argText(arg));
    return texts;
}

QString LaunchConfig::htmlForCommandLine()
{
    QString html;
    const std::vector<std::string> given = Options::instance()->givenOptionTexts();
    if (!given.empty()) {
        html += tr("<p>Options passed on the command line:</p>\n") + QStringLiteral("<ul>\n");
        for (const std::string& text : given)
            html += li(htmlEscaped(QStringLiteral("--") + QString::fromStdString(text)));
        html += QStringLiteral("</ul>\n");
    }

    // Collects afresh so that the page shows the current choices. This replaces whatever `_args`
    // held before the call.
    collectArgs();
    const QStringList overridden = overrideSet();
    html += tr("<p>Options set in the launcher:</p>\n") + QStringLiteral("<ul>\n");
    for (const LaunchArg& arg : _args) {
        if (arg.origin != Launcher)
            continue;
        const bool skipped = overridden.contains(arg.name);
        // The argument is escaped before the italics are put around it; the other way round the
        // tags would be displayed as text. Displaced entries stay visible here with a note,
        // whereas commandLineText leaves them out.
        QString item = htmlEscaped(argText(arg));
        if (skipped)
            item = QStringLiteral("<i>") + item + tr(" (will be skipped due to being specified as an additional argument)")
                   + QStringLiteral("</i> ");
        html += li(item);
    }
    html += QStringLiteral("</ul>\n");
    html += tr("<p>Options set as additional arguments:</p>\n") + QStringLiteral("<ul>\n");
    for (const LaunchArg& arg : _args)
        if (arg.origin == ExtraArgs)
            html += li(htmlEscaped(argText(arg)));
    html += QStringLiteral("</ul>\n");
    return html;
}

// Joins the options in the order command line, launcher, additional arguments, each followed by a
// space, so a non-empty result ends in one. It also collects afresh.
QString LaunchConfig::commandLineText()
{
    QString text;
    for (const std::string& given : Options::instance()->givenOptionTexts())
        text += QStringLiteral("--") + QString::fromStdString(given) + QLatin1Char(' ');
    collectArgs();
    const QStringList overridden = overrideSet();
    for (const LaunchArg& arg : _args)
        if (arg.origin == Launcher && !overridden.contains(arg.name))
            text += argText(arg) + QLatin1Char(' ');
    for (const LaunchArg& arg : _args)
        if (arg.origin == ExtraArgs)
            text += argText(arg) + QLatin1Char(' ');
    return text;
}

void LaunchConfig::copyCommandLine()
{
    const QString text = commandLineText();
    // The clipboard belongs to a GUI application. Under a plain QCoreApplication, or with no
    // application object, the cast gives null and the method logs a warning instead of asking for
    // it.
    QClipboard* clipboard =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: no clipboard to copy the command line to");
        return;
    }
    clipboard->setText(text);
    KS_LOG(KS_GUI, KS_INFO, "launcher: command line copied");
}

void LaunchConfig::replaceStore(std::unique_ptr<QSettings> store)
{
    // Closing the previous store explicitly, rather than just overwriting the pointer, gets a
    // pending error of that store logged.
    closeStore(false);
    _store = std::move(store);
}

bool LaunchConfig::closeStore(bool sync)
{
    if (!_store)
        return true;
    // Syncing comes before the status test because a failed write shows up only once the data goes
    // to disk. Without it, the result covers just the errors met so far.
    if (sync)
        _store->sync();
    const bool ok = _store->status() == QSettings::NoError;
    if (!ok)
        KS_LOG(KS_GUI, KS_ALERT, "launcher: could not write the settings file " << _store->fileName().toStdString());
    // Released after the log line above, which still needs the file name. With no store open the
    // method has already returned true.
    _store.reset();
    return ok;
}

bool LaunchConfig::saveConfigToFile(const QString& path)
{
    replaceStore(std::make_unique<QSettings>(path, avlaunchFormat()));
    // What the file held before is replaced by this launch's state.
    _store->clear();
    // Receivers write their state through setValueForKey, which goes to this file because `_store`
    // is set. They must do so before the signal returns, as the store is closed right after.
    Q_EMIT save();
    const bool ok = closeStore(true);
    if (!ok)
        KS_LOG(KS_GUI, KS_ALERT, "launcher: saving the configuration to " << path.toStdString() << " failed");
    return ok;
}

bool LaunchConfig::loadConfigFromFile(const QString& path)
{
    // QSettings treats a missing file as an empty store without an error, so existence and
    // readability have to be checked separately.
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        KS_LOG(KS_GUI, KS_ALERT, "launcher: cannot read the configuration file " << path.toStdString());
        return false;
    }
    replaceStore(std::make_unique<QSettings>(path, avlaunchFormat()));
    // QSettings reads the file when it is constructed, so a format error is known before any
    // signal is sent and a bad file changes none of the receivers' state.
    if (_store->status() != QSettings::NoError) {
        KS_LOG(KS_GUI, KS_ALERT, "launcher: " << path.toStdString() << " is not a saved launcher configuration");
        _store.reset();
        return false;
    }
    // The order matters: postRestore() is for work that needs the values already restored by every
    // directly connected receiver of restore().
    Q_EMIT restore();
    Q_EMIT postRestore();
    // Once the file's store is released, the next getValueForKey call opens the user's own
    // settings again instead of reading on from the configuration file.
    _store.reset();
    _extraArgsFromFile = true;
    return true;
}

bool LaunchConfig::saveToDefaultSettings()
{
    // Unlike saveConfigToFile this does not clear the store first, so keys that no receiver of
    // save() writes keep their earlier values.
    replaceStore(std::make_unique<QSettings>());
    Q_EMIT save();
    return closeStore(true);
}

QVariant LaunchConfig::getValueForKey(const QString& group, const QString& key, QVariant defaultValue)
{
    // With no store open, the user's settings are opened on demand and stay open for later calls
    // until the store is closed or replaced.
    if (!_store)
        _store = std::make_unique<QSettings>();
    if (!group.isEmpty())
        _store->beginGroup(group);
    QVariant value = _store->value(key, defaultValue);
    // The group is closed before any of the returns below; one left open would be prefixed to the
    // keys of later calls.
    if (!group.isEmpty())
        _store->endGroup();
    if (!defaultValue.isValid() && !value.isValid())
        return value;
    // convert() changes `value` even when it fails, so this copy is kept for the log message. The
    // conversion gives callers the type of their default: a stored text "true" with a default of
    // false comes back as a bool.
    const QVariant stored = value;
    if (!value.convert(defaultValue.userType())) {
        KS_LOG(KS_GUI, KS_WARN,
               "type forcing on loaded value failed:" << key.toStdString() << " " << stored.toString().toStdString() << " "
                                                      << stored.typeName() << " " << defaultValue.toString().toStdString());
        if (!defaultValue.isValid())
            return {};
    }
    return value;
}

void LaunchConfig::setValueForKey(const QString& group, const QString& key, const QVariant& var)
{
    // Outside a save and before any read the user's settings take the value.
    if (!_store)
        _store = std::make_unique<QSettings>();
    if (!group.isEmpty())
        _store->beginGroup(group);
    _store->setValue(key, var);
    // Ends the group opened above, under the same condition, so the shared store is back at its
    // previous level for the next caller.
    if (!group.isEmpty())
        _store->endGroup();
}

// The leading colons select the global function; without them the name would resolve to this
// method.
QString LaunchConfig::defaultDownloadDir() const { return QString::fromStdString(::defaultDownloadDir().utf8Str()); }

bool LaunchConfig::enableDownloadDirUI() const { return downloadDirUIEnabled; }

void LaunchConfig::setDownloadDirUIEnabled(bool enabled) { downloadDirUIEnabled = enabled; }
