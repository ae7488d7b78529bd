/*
 * Splits command-line text into name and value tokens in one pass of a small state machine, and
 * reports whether those tokens name options from three fixed lists. Text enters through
 * setArgString(), which stores it, runs tokenize() and only then signals, so that pages reading
 * the properties find text, tokens and validity in agreement. The reports are not stored: each
 * read searches the current tokens through anyTokenIn().
 */
#include "src/Launcher/argument_tokenizer.hpp"

#include <QVariantMap>
#include <QtQml>

#include <set>
#include <string>

namespace {

using NameSet = std::set<std::string>;

// "aircraft-dir" is in unsupportedNames() as well, so that one option turns on both
// haveAircraftArgs and haveUnsupportedArgs.
const NameSet& aircraftNames()
{
    static const NameSet names{"state", "aircraft", "aircraft-dir", "vehicle"};
    return names;
}

const NameSet& locationNames()
{
    static const NameSet names{"lat",     "lon",        "vor",    "ndb",     "fix",             "parkpos",
                               "airport", "parking-id", "runway", "carrier", "carrier-position"};
    return names;
}

// Data folders the launcher chooses itself (the Add-ons page, the data-folder menu entry).
const NameSet& unsupportedNames()
{
    static const NameSet names{"av-aircraft", "av-root", "av-home", "aircraft-dir"};
    return names;
}

enum class State { Start, Key, Value, QuotedValue, Comment };

} // namespace

LauncherArgumentTokenizer::LauncherArgumentTokenizer(QObject* parent) : QObject(parent) {}

// Works on a local list and clears the result first, so that a failure halfway leaves no tokens
// from the earlier part of the text.
bool LauncherArgumentTokenizer::tokenize(const QString& text, std::vector<ArgumentToken>& result)
{
    result.clear();
    std::vector<ArgumentToken> tokens;
    State state = State::Start;
    QString key;
    QString value;
    const QChar* it = text.constData();
    const QChar* const end = it + text.size();
    // Runs of ordinary characters are appended in one piece: `from` marks the start of the
    // run still to be copied into the key or the value.
    const QChar* from = nullptr;
    // Call it while `it` still stands on the character that ends the run: that character is left
    // out, and an empty run adds nothing.
    auto flush = [&](QString& target) {
        if (from && from != it)
            target.append(from, static_cast<int>(it - from));
        from = nullptr;
    };

    for (; it != end; ++it) {
        const QChar c = *it;
        const bool hasNext = it + 1 != end;
        switch (state) {
        case State::Start:
            if (c == QLatin1Char('-')) {
                // A dash as the last character fails here too; hasNext keeps it[1] inside the
                // text.
                if (!hasNext || it[1] != QLatin1Char('-'))
                    return false;
                ++it;
                key.clear();
                state = State::Key;
                from = it + 1;
            } else if (c == QLatin1Char('#')) {
                state = State::Comment;
            }
            break;
        case State::Key:
            if (c == QLatin1Char('=')) {
                flush(key);
                value.clear();
                state = State::Value;
                from = it + 1;
            } else if (c.isSpace()) {
                flush(key);
                tokens.push_back({key, QString()});
                state = State::Start;
            }
            break;
        // The token is stored only at a blank or the end of the text, so quoted and plain pieces
        // join: --a="x y"z gives "x yz". A further "=" is ordinary here: --a=b=c gives "b=c".
        case State::Value:
            if (c == QLatin1Char('"')) {
                flush(value);
                state = State::QuotedValue;
                from = it + 1;
            } else if (c.isSpace()) {
                flush(value);
                tokens.push_back({key, value});
                state = State::Start;
            }
            break;
        case State::QuotedValue:
            // Only a backslash before a quote is special, and only inside quotes; other
            // backslashes stay in the value. For "a\"b" the run "a" is copied, the quote added,
            // and a new run starts at b.
            if (c == QLatin1Char('\\') && hasNext && it[1] == QLatin1Char('"')) {
                flush(value);
                value.append(QLatin1Char('"'));
                ++it;
                from = it + 1;
            } else if (c == QLatin1Char('"')) {
                flush(value);
                state = State::Value;
                from = it + 1;
            }
            break;
        // Entered only between tokens: in --a=#1 the "#" belongs to the value.
        case State::Comment:
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                state = State::Start;
            break;
        }
    }

    // The end of the text closes a token as a blank would; `it` equals `end` here, so flush()
    // copies the last run whole.
    if (state == State::Key) {
        flush(key);
        tokens.push_back({key, QString()});
    } else if (state == State::Value) {
        flush(value);
        tokens.push_back({key, value});
    }
    result = std::move(tokens);
    return true;
}

void LauncherArgumentTokenizer::setArgString(const QString& text)
{
    if (text == _argString)
        return;
    _argString = text;
    _valid = tokenize(text, _tokens);
    Q_EMIT argStringChanged(_argString);
}

QVariantList LauncherArgumentTokenizer::tokens() const
{
    QVariantList list;
    for (const ArgumentToken& token : _tokens)
        list.append(QVariantMap{{QStringLiteral("arg"), token.arg}, {QStringLiteral("value"), token.value}});
    return list;
}

bool LauncherArgumentTokenizer::anyTokenIn(NameSet set) const
{
    if (!_valid)
        return false;
    // Inside the class NameSet means the private enum; the leading :: reaches the set of strings
    // declared above.
    const ::NameSet& names = set == NameSet::Aircraft   ? aircraftNames()
                             : set == NameSet::Location ? locationNames()
                                                        : unsupportedNames();
    // Names are compared whole and case-sensitively: --lat=1 matches "lat", --LAT=1 does not.
    for (const ArgumentToken& token : _tokens)
        if (names.count(token.arg.toStdString()))
            return true;
    return false;
}

std::vector<std::string> LauncherArgumentTokenizer::locationOptionNames()
{
    return {locationNames().begin(), locationNames().end()};
}

bool LauncherArgumentTokenizer::havePositionalArgs() const { return anyTokenIn(NameSet::Location); }
bool LauncherArgumentTokenizer::haveUnsupportedArgs() const { return anyTokenIn(NameSet::Unsupported); }
bool LauncherArgumentTokenizer::haveAircraftArgs() const { return anyTokenIn(NameSet::Aircraft); }

void LauncherArgumentTokenizer::registerQmlType()
{
    qmlRegisterType<LauncherArgumentTokenizer>("Aerovane.Launcher", 1, 0, "ArgumentTokenizer");
}
