#pragma once
// LauncherArgumentTokenizer: the settings page's free-text box of additional command-line
// arguments, split into option tokens. "--name=value" gives (name, value) and "--name" gives
// (name, ""); a value may be double-quoted (a blank inside a quoted value stays, \" is a quote)
// and text right after a closing quote continues the value; "#" between tokens starts a
// comment up to the end of its line; words not starting with "--" are skipped. A lone "-"
// between tokens makes the whole text invalid: no tokens. A text ending inside a quote drops
// its last token but stays valid.
//
// The three reports tell the pages whether the text names the aircraft, the start location or
// a data folder the launcher manages itself, so that those pages step aside.
//
// Threads: GUI thread only (a QML object).

#include <QObject>
#include <QString>
#include <QVariantList>

#include <string>
#include <vector>

struct ArgumentToken {
    QString arg;
    QString value;
    bool operator==(const ArgumentToken& other) const { return arg == other.arg && value == other.value; }
};

class LauncherArgumentTokenizer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString argString READ argString WRITE setArgString NOTIFY argStringChanged)
    Q_PROPERTY(QVariantList tokens READ tokens NOTIFY argStringChanged)
    Q_PROPERTY(bool valid READ isValid NOTIFY argStringChanged)
    Q_PROPERTY(bool havePositionalArgs READ havePositionalArgs NOTIFY argStringChanged)
    Q_PROPERTY(bool haveUnsupportedArgs READ haveUnsupportedArgs NOTIFY argStringChanged)
    Q_PROPERTY(bool haveAircraftArgs READ haveAircraftArgs NOTIFY argStringChanged)
public:
    explicit LauncherArgumentTokenizer(QObject* parent = nullptr);

    QString argString() const { return _argString; }
    /// Maps with the keys "arg" and "value", in text order; empty when the text is invalid.
    QVariantList tokens() const;
    const std::vector<ArgumentToken>& tokenList() const { return _tokens; }
    bool isValid() const { return _valid; }
    bool havePositionalArgs() const;
    bool haveUnsupportedArgs() const;
    bool haveAircraftArgs() const;

    /// Splits `text`; false (and no tokens) when it is invalid.
    static bool tokenize(const QString& text, std::vector<ArgumentToken>& tokens);

    /// The options (names without dashes) that give the start location.
    static std::vector<std::string> locationOptionNames();

    /// The QML type "ArgumentTokenizer" of "Aerovane.Launcher" 1.0.
    static void registerQmlType();

public Q_SLOTS:
    void setArgString(const QString& text);

Q_SIGNALS:
    void argStringChanged(const QString& argString);

private:
    enum class NameSet { Aircraft, Location, Unsupported };
    bool anyTokenIn(NameSet set) const;

    QString _argString;
    std::vector<ArgumentToken> _tokens;
    bool _valid = false;
};
