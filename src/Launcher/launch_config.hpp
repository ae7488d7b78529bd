#pragma once
// LaunchConfig: the launcher's one collector of launch arguments and the hub through which
// every page and controller saves and restores its state.
//
// Collecting: the list is cleared and `collect` emitted; each component answers with setArg,
// setProperty or setEnableDisableOption. The list goes to the option store with the user's
// additional arguments overriding launcher arguments of the same name ("prop" and
// "av-scenery" add to the launcher's own), and renders as an HTML summary (every text
// escaped) and as the command line copied to the clipboard.
//
// Saving and restoring: a store is opened (the user's launcher settings, or an ".avlaunch"
// file), `save` or `restore` then `postRestore` are emitted, and the handlers read and write
// their keys with getValueForKey / setValueForKey. The ".avlaunch" format is a Qt data stream:
// a signed 32-bit count, then that many (QString key, QVariant value) pairs in key order.
//
// Errors: loading a missing or unreadable file and a failed save return false with a
// logged message; a damaged file stops the read at the end of its data.
//
// Threads: GUI thread only.

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

class LaunchConfig : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString defaultDownloadDir READ defaultDownloadDir CONSTANT)
    Q_PROPERTY(bool enableDownloadDirUI READ enableDownloadDirUI CONSTANT)

public:
    enum Origin { Launcher = 0, ExtraArgs = 1 };
    Q_ENUM(Origin)

    struct LaunchArg {
        QString name;
        QString value;
        Origin origin = Launcher;
    };

    explicit LaunchConfig(QObject* parent = nullptr);
    ~LaunchConfig() override;

    Q_INVOKABLE void setArg(const QString& name, const QString& value = {}, Origin origin = Launcher);
    void setArg(const std::string& name, const std::string& value = {});
    Q_INVOKABLE void setProperty(const QString& path, const QVariant& value, Origin origin = Launcher);
    Q_INVOKABLE void setEnableDisableOption(const QString& name, bool value);

    /// The given options and the collected arguments as HTML; collects anew.
    Q_INVOKABLE QString htmlForCommandLine();
    /// Puts the command line on the clipboard; collects anew.
    Q_INVOKABLE void copyCommandLine();
    /// The text copyCommandLine puts on the clipboard; collects anew.
    QString commandLineText();

    Q_INVOKABLE bool saveConfigToFile(const QString& path);
    Q_INVOKABLE bool loadConfigFromFile(const QString& path);
    Q_INVOKABLE QVariant getValueForKey(const QString& group, const QString& key, QVariant defaultValue = {});
    Q_INVOKABLE void setValueForKey(const QString& group, const QString& key, const QVariant& var);

    void clearArgs();
    const std::vector<LaunchArg>& args() const { return _args; }
    /// Hands the list to the option store, additional arguments overriding.
    void applyToOptionStore();
    /// The (name, value) pairs applyToOptionStore hands over, in order.
    std::vector<std::pair<std::string, std::string>> argsForOptionStore() const;
    bool saveToDefaultSettings();

    /// The additional arguments of the list (their text forms), for the confirmation of
    /// arguments restored from a file.
    QStringList extraArgTexts() const;
    /// Whether the additional arguments came from a configuration file the user opened and
    /// still wait for the user's confirmation: they reach the option store as any option.
    bool extraArgsAwaitConfirmation() const { return _extraArgsFromFile; }
    void confirmExtraArgs() { _extraArgsFromFile = false; }

    QString defaultDownloadDir() const;
    bool enableDownloadDirUI() const;
    static void setDownloadDirUIEnabled(bool enabled);

    /// The ".avlaunch" settings format (registered on first use).
    static QSettings::Format avlaunchFormat();
    /// "--name", "--prop:value" or "--name=value".
    static QString argText(const LaunchArg& arg);

Q_SIGNALS:
    void collect();
    void save();
    void restore();
    void postRestore();

private:
    QStringList overrideSet() const;
    void collectArgs();
    void replaceStore(std::unique_ptr<QSettings> store);
    bool closeStore(bool sync);

    std::vector<LaunchArg> _args;
    std::unique_ptr<QSettings> _store;
    bool _extraArgsFromFile = false;
};

Q_DECLARE_METATYPE(LaunchConfig::Origin)

namespace aerovane::launcher {
/// The ".avlaunch" reader and writer Qt's settings call (exposed for the fuzz target and
/// tests): false when the data ends before `count` entries were read (what was read stays).
bool readAvlaunch(QIODevice& device, QSettings::SettingsMap& map);
bool writeAvlaunch(QIODevice& device, const QSettings::SettingsMap& map);
/// Text for rich-text views: &, <, >, " and ' escaped.
QString htmlEscaped(const QString& text);
} // namespace aerovane::launcher
