// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/debug/exception.hpp"
#include "keelson/package/delegate.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"
#include "keelson/props/props.hpp"
#include "src/Main/globals.hpp"

#include "src/Launcher/aircraft/aircraft_info.hpp"

#include "src/Launcher/aircraft/aircraft_item_model.hpp"
#include "src/Launcher/aircraft/aircraft_record.hpp"
#include "src/Launcher/aircraft/favourite_aircraft.hpp"
#include "src/Launcher/aircraft/local_aircraft_cache.hpp"
#include "src/Launcher/aircraft/states_model.hpp"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>
#include <QTimer>

namespace pkg = keelson::pkg;

namespace {
// The flag is separate from the pointer because null is a valid choice for a test: it means
// running without any packages, which the pointer alone could not tell from "not set".
pkg::Root* s_testRoot = nullptr;
bool s_testRootSet = false;

// A root set by a test wins, then the program's own. The result can be empty, so users of d->root
// check it before each use.
pkg::RootRef defaultRoot()
{
    if (s_testRootSet)
        return pkg::RootRef(s_testRoot);
    return theGlobalState ? theGlobalState->getPackageRoot() : pkg::RootRef();
}

// A null node gives an empty string, so callers such as icaoType() can pass d->props.get() without
// a check.
QString text(const KSPropertyNode* node, const char* path)
{
    return node ? QString::fromUtf8(node->getStringValue(path)) : QString();
}

QUrl lenientUrl(const QString& s) { return s.isEmpty() ? QUrl() : QUrl(s, QUrl::TolerantMode); }

// The author list as HTML; every text from the aircraft is escaped.
QString formatAuthors(const KSPropertyNode* authors)
{
    QString html = QStringLiteral("<ul>\n");
    // The node must not be null; both calls in authors() test it first. An author with nick bee
    // and description Model reads as the name, then 'bee' - Model, with the description in
    // italics.
    for (const auto& author : authors->getChildren("author")) {
        html += QStringLiteral("<li>") + text(author.get(), "name").toHtmlEscaped();
        if (author->getChild("nick"))
            html += QStringLiteral(" '") + text(author.get(), "nick").toHtmlEscaped() + QStringLiteral("'");
        if (author->getChild("description"))
            html += QStringLiteral(" - <i>") + text(author.get(), "description").toHtmlEscaped() + QStringLiteral("</i>");
        html += QStringLiteral("</li>\n");
    }
    return html + QStringLiteral("</ul>\n");
}

// A catalogue's image path as a file inside the package's install folder, or empty.
QString insideInstall(const pkg::PackageRef& package, const std::string& path)
{
    if (!package || path.empty())
        return {};
    // A package that is not installed has no folder to look in, so the caller gets an empty path
    // and falls back or leaves the file out.
    const pkg::InstallRef install = package->existingInstall();
    if (!install)
        return {};
    return resolveInsideFolder(QDir(QString::fromStdString(install->path().utf8Str())), QString::fromStdString(path));
}
} // namespace

// At most one of local and package is set, because setUri() clears both before it fills one. Both
// are empty before the first URI, after an unknown one, and while pendingLocal waits for the
// cache.
struct QmlAircraftInfo::Impl {
    pkg::RootRef root;
    pkg::PackageRef package;
    AircraftRecordPtr local;
    QUrl pendingLocal; // a local URI the cache did not know yet
    // Filled on demand by const getters, hence mutable. Null means not read yet or not readable,
    // and the next getter that needs it tries again.
    mutable KSPropertyNode_ptr props;
    // Made on first use with the owner as its QObject parent, which deletes it. It is emptied and
    // refilled but not replaced, so a pointer handed to QML stays good when the aircraft changes.
    mutable StatesModel* states = nullptr;
    // Tells an aircraft without states, which is loaded and empty, from one whose states have not
    // been read.
    mutable bool statesLoaded = false;
    std::unique_ptr<Delegate> delegate;

    // Variant 0 is the principal record and higher numbers are shifted by one against the list, so
    // variant 2 is variants[1]. No local aircraft or a number past the end gives null, on which
    // the getters turn to the package.
    AircraftRecordPtr current(quint32 variant) const
    {
        if (!local || variant == 0)
            return local;
        return int(variant - 1) < local->variants.size() ? local->variants[int(variant - 1)] : AircraftRecordPtr();
    }
    // Package variants use their position in variantIds() without a shift: with three ids, 0 to 2
    // pass. Checking the package here as well lets callers use it straight after.
    bool packageVariantOk(quint32 variant) const { return package && variant < package->variantIds().size(); }
};

// Turns events of the package root into signals of the owner. The root reports on all its
// packages, so each handler that acts first checks that the event is about the one shown.
class QmlAircraftInfo::Delegate : public pkg::Delegate {
public:
    explicit Delegate(QmlAircraftInfo* owner) : m_owner(owner) {}
    void catalogRefreshed(pkg::CatalogRef, pkg::Status) override {}
    void installStarted(pkg::InstallRef install) override
    {
        if (concerns(install)) {
            // Starts from zero again, so a second install does not begin with the byte count of
            // the last one.
            m_owner->m_downloadedBytes = 0;
            Q_EMIT m_owner->downloadChanged();
        }
    }
    void installProgress(pkg::InstallRef install, uint64_t bytes, uint64_t) override
    {
        if (concerns(install)) {
            m_owner->m_downloadedBytes = bytes;
            Q_EMIT m_owner->downloadChanged();
        }
    }
    void installFinished(pkg::InstallRef install, pkg::Status) override
    {
        if (concerns(install)) {
            // The set file may have appeared or changed with this install. The old properties and
            // states must go before the signal, since pages read the getters again as soon as it
            // is sent.
            m_owner->dropCachedProps();
            Q_EMIT m_owner->infoChanged();
        }
    }
    void packageUninstalled(const pkg::PackageRef& package) override
    {
        if (package && package == m_owner->d->package)
            Q_EMIT m_owner->downloadChanged();
    }
    void installStatusChanged(pkg::InstallRef install, pkg::Status) override
    {
        if (concerns(install))
            Q_EMIT m_owner->downloadChanged();
    }

private:
    bool concerns(const pkg::InstallRef& install) const
    {
        // Also false while a local aircraft is shown, as d->package is empty then.
        return install && m_owner->d->package && install->package() == m_owner->d->package;
    }
    QmlAircraftInfo* m_owner;
};

// Has to be called before an object is made, because the constructor takes its root once and keeps
// it. The setting then holds for all objects made later, also when the root is null.
void QmlAircraftInfo::setPackageRootForTests(pkg::Root* root)
{
    s_testRoot = root;
    s_testRootSet = true;
}

QmlAircraftInfo::QmlAircraftInfo(QObject* parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->root = defaultRoot();
    d->delegate = std::make_unique<Delegate>(this);
    if (d->root)
        d->root->addDelegate(d->delegate.get());
    // Lets QML handle the model that statesModel() returns while refusing to create one; the last
    // argument is the error text for such an attempt.
    qmlRegisterUncreatableType<StatesModel>("Aerovane.Launcher", 1, 0, "StatesModel", QStringLiteral("no"));
    // Each object hears about every favourite, so onFavouriteChanged() passes on only the ones
    // that match its own URI.
    connect(FavouriteAircraftData::instance(), &FavouriteAircraftData::changed, this,
            &QmlAircraftInfo::onFavouriteChanged);
    // A local aircraft named before the scan handed it over is found once it is there.
    connect(LocalAircraftCache::instance(), &LocalAircraftCache::addedItems, this, [this] {
        if (!d->pendingLocal.isEmpty() && !d->local && !d->package)
            setUri(QUrl(d->pendingLocal)); // a copy: setUri clears the pending URI
    });
}

QmlAircraftInfo::~QmlAircraftInfo()
{
    // The root got only a raw pointer to the delegate, so it must be taken off the root here,
    // before d is destroyed and deletes it.
    d->props.reset();
    d->local.reset();
    d->package.reset();
    if (d->root)
        d->root->removeDelegate(d->delegate.get());
}

// Needed whenever another set file may apply. The getters then read the file again when next
// asked, and clearing statesLoaded makes ensureStatesLoaded() refill the model.
void QmlAircraftInfo::dropCachedProps()
{
    d->props.reset();
    d->statesLoaded = false;
    if (d->states)
        d->states->clear();
}

// ---- URI and variant --------------------------------------------------------------------

QUrl QmlAircraftInfo::uri() const
{
    // Names the current variant, not just the aircraft: the set file for a local one, or
    // "package:" with the qualified id. setUri() takes the same two forms, and favourites are kept
    // under this value.
    if (const AircraftRecordPtr record = d->current(m_variant))
        return QUrl::fromLocalFile(record->setFilePath);
    if (d->packageVariantOk(m_variant))
        return QUrl(QStringLiteral("package:") + QString::fromStdString(d->package->qualifiedVariantId(m_variant)));
    return {};
}

void QmlAircraftInfo::setUri(const QUrl& u)
{
    // Since uri() includes the variant, the principal's URI is not a repeat while variant 2 is
    // shown, and the call goes on to switch.
    if (u == uri())
        return;
    d->pendingLocal.clear();
    d->local.reset();
    d->package.reset();
    dropCachedProps();
    if (u.isLocalFile()) {
        const AircraftRecordPtr principal = LocalAircraftCache::instance()->itemForUri(u);
        if (!principal) {
            // The scan may not have reached this aircraft yet. The handler of addedItems calls
            // setUri() again with this URI, and the signals are sent once that call finds the
            // record.
            d->pendingLocal = u;
            return;
        }
        d->local = principal;
        // Relies on -1 for a URI that is the principal's own, which becomes 0 here. The variant at
        // list position 1 becomes 2, matching Impl::current().
        m_variant = quint32(principal->indexOfVariantUri(u) + 1);
    } else if (u.scheme() == QLatin1String("package")) {
        // path() leaves out the scheme, so package:a.b.c gives a.b.c, the reverse of what uri()
        // builds. Escaped characters are decoded because the root looks up the plain id.
        const std::string id = u.path(QUrl::FullyDecoded).toStdString();
        try {
            if (d->root)
                d->package = d->root->getPackageById(id);
            if (d->package)
                m_variant = d->package->indexOfVariant(id);
        } catch (const ks_exception&) {
            qWarning() << "couldn't find package/variant for " << u;
        }
    }
    // Sent also when the package was not found, so pages stop showing the former aircraft.
    Q_EMIT uriChanged();
    Q_EMIT infoChanged();
    Q_EMIT downloadChanged();
    Q_EMIT favouriteChanged();
}

// A local principal counts as a variant of its own, so a record with three variants gives 4. A
// package's list of ids is counted as it is.
quint32 QmlAircraftInfo::numVariants() const
{
    if (d->local)
        return quint32(d->local->variants.size() + 1);
    if (d->package)
        return quint32(d->package->variantIds().size());
    return 0;
}

void QmlAircraftInfo::setVariant(quint32 variant)
{
    if (!d->local && !d->package)
        return;
    // Valid numbers run from 0 to numVariants() - 1. A wrong one leaves the current variant alone
    // and sends no signal.
    if (variant >= numVariants()) {
        qWarning() << Q_FUNC_INFO << uri() << "variant index out of range:" << variant;
        return;
    }
    if (variant == m_variant)
        return;
    m_variant = variant;
    // Each local variant has its own set file, so what was read for the last one no longer
    // applies. This comes before the signals because their receivers may call the getters at once.
    dropCachedProps();
    Q_EMIT infoChanged();
    Q_EMIT variantChanged(m_variant);
}

QStringList QmlAircraftInfo::variantNames() const
{
    QStringList names;
    if (d->local) {
        // The principal goes first so that a position in this list is the number setVariant()
        // expects.
        names << d->local->name();
        for (const AircraftRecordPtr& v : d->local->variants) {
            // An empty name is reported but still added, since leaving it out would shift the
            // positions after it.
            if (v->name().isEmpty())
                qWarning() << Q_FUNC_INFO << "missing description for " << v->setFilePath;
            names << v->name();
        }
    } else if (d->package) {
        for (quint32 i = 0; i < d->package->variantIds().size(); ++i) {
            const QString n = QString::fromStdString(d->package->nameForVariant(i));
            if (n.isEmpty())
                qWarning() << Q_FUNC_INFO << "missing description for variant" << i;
            names << n;
        }
    }
    return names;
}

// ---- Texts and links ----------------------------------------------------------------------

QString QmlAircraftInfo::name() const
{
    if (const AircraftRecordPtr record = d->current(m_variant))
        return record->name();
    if (d->packageVariantOk(m_variant))
        return QString::fromStdString(d->package->nameForVariant(m_variant));
    return {};
}

QString QmlAircraftInfo::description() const
{
    if (const AircraftRecordPtr record = d->current(m_variant))
        return record->description();
    // simplified() turns line breaks and indentation in the catalogue text into single spaces.
    if (d->packageVariantOk(m_variant))
        return QString::fromStdString(d->package->getLocalisedProp("description", m_variant)).simplified();
    return {};
}

QString QmlAircraftInfo::authors() const
{
    if (const AircraftRecordPtr record = d->current(m_variant)) {
        // The structured list in the set file wins over the record's single author text. The
        // properties may still be missing after this call, for instance while a scan runs, and
        // then the record's text is shown.
        validateLocalProps();
        if (d->props && d->props->getNode("sim/authors"))
            return formatAuthors(d->props->getNode("sim/authors"));
        return record->author.toHtmlEscaped();
    }
    if (d->packageVariantOk(m_variant)) {
        if (const KSPropertyNode* list = d->package->properties()->getChild("authors"))
            return formatAuthors(list);
        return QString::fromStdString(d->package->getLocalisedProp("author", m_variant)).toHtmlEscaped();
    }
    return {};
}

QUrl QmlAircraftInfo::thumbnail() const
{
    if (const AircraftRecordPtr record = d->current(m_variant))
        return QUrl::fromLocalFile(record->thumbnail);
    if (d->packageVariantOk(m_variant)) {
        const pkg::Package::Thumbnail entry = d->package->thumbnailForVariant(m_variant);
        // A file in the install folder is preferred. If the package is not installed, or the file
        // is missing, the web address from the catalogue is used.
        const QString file = insideInstall(d->package, entry.path);
        if (!file.isEmpty() && QFileInfo::exists(file))
            return QUrl::fromLocalFile(file);
        return lenientUrl(QString::fromStdString(entry.url));
    }
    return {};
}

QVariantList QmlAircraftInfo::previews() const
{
    QVariantList out;
    if (const AircraftRecordPtr record = d->current(m_variant)) {
        for (const QUrl& u : record->previews)
            out << u;
    } else if (d->packageVariantOk(m_variant)) {
        // An installed package shows only files found in its folder, and one that is not installed
        // shows only web addresses. The two kinds are not mixed.
        const bool installed = bool(d->package->existingInstall());
        for (const pkg::Package::Preview& p : d->package->previewsForVariant(m_variant)) {
            if (!installed) {
                // A catalogue names web previews only: its file or other addresses are refused.
                const QUrl url = lenientUrl(QString::fromStdString(p.url));
                const QString scheme = url.scheme().toLower();
                if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
                    out << url;
                else if (!url.isEmpty())
                    qWarning() << "catalogue preview address refused (web addresses only):" << url.toString();
                continue;
            }
            const QString file = insideInstall(d->package, p.path);
            if (!file.isEmpty() && QFileInfo::exists(file))
                out << QUrl::fromLocalFile(file);
        }
    }
    return out;
}

QVariantList QmlAircraftInfo::ratings() const
{
    // A package without a rating node gives an empty list, not four zeros, so a view can tell
    // "unrated" from "rated low". The ratings belong to the package as a whole, so the variant is
    // not checked.
    QVariantList out;
    if (const AircraftRecordPtr record = d->current(m_variant)) {
        for (int r : record->ratings)
            out << r;
    } else if (d->package) {
        // By name, as the aircraft list reads them.
        if (const KSPropertyNode* rating = d->package->properties()->getChild("rating"))
            for (int i = 0; i < 4; ++i)
                out << ratingFromNode(rating, i);
    }
    return out;
}

QString QmlAircraftInfo::pathOnDisk() const
{
    // Decides which file validateLocalProps() reads. For a package it is the primary set file
    // whatever the variant, and it is empty until the package is installed.
    if (const AircraftRecordPtr record = d->current(m_variant))
        return record->setFilePath;
    if (d->package)
        if (const pkg::InstallRef install = d->package->existingInstall())
            return QString::fromStdString(install->primarySetPath().utf8Str());
    return {};
}

QString QmlAircraftInfo::packageId() const
{
    return d->packageVariantOk(m_variant) ? QString::fromStdString(d->package->variantIds()[m_variant]) : QString();
}

qulonglong QmlAircraftInfo::packageSize() const { return d->package ? d->package->fileSizeBytes() : 0; }

bool QmlAircraftInfo::isPackaged() const { return bool(d->package); }

QVariant QmlAircraftInfo::status() const
{
    // With neither kind of aircraft set the status is AircraftOk, so an empty object does not show
    // a warning.
    if (d->local)
        return d->local->status();
    if (d->package)
        return packageCompatibilityStatus(d->package);
    return int(LocalAircraftCache::AircraftOk);
}

QVariant QmlAircraftInfo::installStatus() const
{
    if (d->local)
        return int(LocalAircraftCache::PackageInstalled);
    if (!d->package)
        return int(LocalAircraftCache::NotPackaged);
    const pkg::InstallRef install = d->package->existingInstall();
    if (!install)
        return int(LocalAircraftCache::PackageNotInstalled);
    // The order sets the priority: an install that has an update and is already downloading it
    // shows as downloading, and plain "installed" is left for when nothing else applies.
    if (install->isDownloading())
        return int(LocalAircraftCache::PackageDownloading);
    if (install->isQueued())
        return int(LocalAircraftCache::PackageQueued);
    if (install->hasUpdate())
        return int(LocalAircraftCache::PackageUpdateAvailable);
    return int(LocalAircraftCache::PackageInstalled);
}

// The catalogue value holds for the whole package, so there is no check of the variant number
// here, nor in the three link getters below.
QString QmlAircraftInfo::minimumAVVersion() const
{
    if (const AircraftRecordPtr record = d->current(m_variant))
        return record->minimumVersion;
    return d->package ? text(d->package->properties(), "minimum-av-version") : QString();
}

QUrl QmlAircraftInfo::homePage() const
{
    if (const AircraftRecordPtr record = d->current(m_variant))
        return record->homePageUrl;
    return d->package ? lenientUrl(text(d->package->properties(), "urls/home-page")) : QUrl();
}

QUrl QmlAircraftInfo::supportUrl() const
{
    if (const AircraftRecordPtr record = d->current(m_variant))
        return record->supportUrl;
    return d->package ? lenientUrl(text(d->package->properties(), "urls/support")) : QUrl();
}

QUrl QmlAircraftInfo::wikipediaUrl() const
{
    if (const AircraftRecordPtr record = d->current(m_variant))
        return record->wikipediaUrl;
    return d->package ? lenientUrl(text(d->package->properties(), "urls/wikipedia")) : QUrl();
}

bool QmlAircraftInfo::hasTag(const QString& tag) const
{
    if (const AircraftRecordPtr record = d->current(m_variant))
        return record->tags.contains(tag);
    return d->package && d->package->hasTag(tag.toStdString());
}

bool QmlAircraftInfo::favourite() const { return FavouriteAircraftData::instance()->isFavourite(uri()); }

// Sends no signal itself. The change comes back through FavouriteAircraftData and
// onFavouriteChanged(), so a mark set elsewhere updates this object in the same way.
void QmlAircraftInfo::setFavourite(bool favourite) { FavouriteAircraftData::instance()->setFavourite(uri(), favourite); }

void QmlAircraftInfo::onFavouriteChanged(const QUrl& u)
{
    if (u == uri())
        Q_EMIT favouriteChanged();
}

// ---- The set file's properties --------------------------------------------------------------

void QmlAircraftInfo::validateLocalProps() const
{
    // A file once read is kept until dropCachedProps(). After this call the properties can still
    // be null, so each getter checks them again before use.
    if (d->props)
        return;
    if (d->states)
        d->states->clear();
    d->statesLoaded = false;
    // A package that is not installed stops here without a timer. Once it is installed,
    // installFinished() sends infoChanged and the pages ask again.
    const QString path = pathOnDisk();
    if (path.isEmpty() || !KSPath(path.toStdString()).exists())
        return;
    // Read into a fresh tree that is kept only on ReadOk, so a partly read file never reaches the
    // getters.
    KSPropertyNode_ptr root(new KSPropertyNode);
    switch (LocalAircraftCache::instance()->readSetFileProperties(path, root.get())) {
    case LocalAircraftCache::ReadOk:
        d->props = root;
        break;
    case LocalAircraftCache::ReadRetryLater:
        // This object is the timer's context, so nothing is called if it is destroyed within the
        // two seconds. The cast is needed because the getters that lead here are const.
        QTimer::singleShot(2000, const_cast<QmlAircraftInfo*>(this), &QmlAircraftInfo::retryValidateLocalProps);
        break;
    // No timer is started, but the properties stay null, so the next getter reads the file again.
    case LocalAircraftCache::ReadFailed:
        break;
    }
}

void QmlAircraftInfo::retryValidateLocalProps()
{
    qInfo() << Q_FUNC_INFO << "Retrying validation of local props for:" << uri();
    // Works on whichever aircraft is current by now. If the cache is still busy this starts
    // another timer, so the attempts go on every two seconds until the read succeeds or fails.
    validateLocalProps();
    // The pages asked while the scan ran and were told nothing: what they show can change.
    if (d->props)
        Q_EMIT infoChanged();
}

void QmlAircraftInfo::ensureStatesLoaded() const
{
    // Made before the early returns, so hasState() and hasExplicitAutoState() can use the model
    // without a null check even when no set file could be read.
    if (!d->states)
        d->states = new StatesModel(const_cast<QmlAircraftInfo*>(this));
    if (d->statesLoaded)
        return;
    // Has to run before the model is filled, because it empties the model when it finds no cached
    // properties.
    validateLocalProps();
    if (!d->props)
        return;
    std::vector<StateInfo> states;
    readAircraftStates(d->props.get(), states);
    d->states->initialise(std::move(states));
    // Set only after the model is filled, so a read that gave nothing is tried again on the next
    // call.
    d->statesLoaded = true;
}

bool QmlAircraftInfo::hasStates() const
{
    ensureStatesLoaded();
    return d->statesLoaded && d->states->rowCount() > 0;
}

StatesModel* QmlAircraftInfo::statesModel()
{
    ensureStatesLoaded();
    return d->states;
}

bool QmlAircraftInfo::hasState(const QString& tag) const
{
    ensureStatesLoaded();
    return d->states->indexForTag(tag) != -1;
}

bool QmlAircraftInfo::hasExplicitAutoState() const
{
    ensureStatesLoaded();
    return d->states->hasExplicitAuto();
}

QuantityValue QmlAircraftInfo::cruiseSpeed() const
{
    validateLocalProps();
    if (!d->props)
        return {};
    // Mach wins when the file has both: with 0.8 and 450 knots the result is Mach 0.8. An empty
    // value means that no cruise speed is known, and isSpeedBelowLimits() then accepts any speed.
    if (d->props->hasValue("aircraft/performance/cruise/mach"))
        return QuantityValue(Units::Mach, d->props->getDoubleValue("aircraft/performance/cruise/mach"));
    if (d->props->hasValue("aircraft/performance/cruise/airpseed-knots"))
        return QuantityValue(Units::Knots, d->props->getIntValue("aircraft/performance/cruise/airpseed-knots"));
    return {};
}

QuantityValue QmlAircraftInfo::cruiseAltitude() const
{
    validateLocalProps();
    if (!d->props)
        return {};
    // The flight level wins over the altitude in feet when both are given, and the value keeps its
    // unit for atOrBelow() to convert.
    if (d->props->hasValue("aircraft/performance/cruise/flight-level"))
        return QuantityValue(Units::FlightLevel, d->props->getIntValue("aircraft/performance/cruise/flight-level"));
    if (d->props->hasValue("aircraft/performance/cruise/altitude-ft"))
        return QuantityValue(Units::FeetMSL, d->props->getIntValue("aircraft/performance/cruise/altitude-ft"));
    return {};
}

QuantityValue QmlAircraftInfo::approachSpeed() const
{
    validateLocalProps();
    if (!d->props || !d->props->hasValue("aircraft/performance/approach/airpseed-knots"))
        return {};
    return QuantityValue(Units::Knots, d->props->getIntValue("aircraft/performance/approach/airpseed-knots"));
}

QString QmlAircraftInfo::icaoType() const
{
    validateLocalProps();
    return text(d->props.get(), "aircraft/icao/type");
}

namespace {
// `value` at or below `limit` once both are in the limit's unit; true when either is missing
// or the units do not convert into each other.
bool atOrBelow(const QuantityValue& value, const QuantityValue& limit)
{
    if (!value.isValid() || !limit.isValid())
        return true;
    // Plain numbers in different units cannot be compared: 36000 ft against flight level 350
    // becomes 360 against 350 and is above the limit.
    const QuantityValue converted = value.convertToUnit(limit.unit());
    if (!converted.isValid())
        return true;
    // The small margin lets a value equal to the limit pass when the conversion has rounded it
    // slightly upwards.
    return converted.value() <= limit.value() + 1e-9;
}
} // namespace

// The cruise figure serves as the upper limit, and asking for it may read the set file first.
bool QmlAircraftInfo::isSpeedBelowLimits(QuantityValue speed) const { return atOrBelow(speed, cruiseSpeed()); }

bool QmlAircraftInfo::isAltitudeBelowLimits(QuantityValue altitude) const
{
    return atOrBelow(altitude, cruiseAltitude());
}
