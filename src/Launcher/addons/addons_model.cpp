/*
 * Serves the add-on module list to QML and decides which modules may count as enabled. Row order
 * lives in _paths, while metadata and the enable flag live in _entries keyed by path, so the two
 * can change separately. Rows come from append, which also stores an entry, or from resetData,
 * which replaces the whole list. Both append and enable pass the wanted flag through checkVersion
 * before storing it, and data() looks a row up by its path.
 */
#include "addons_model.hpp"

#include "keelson/misc/strutils.hpp"
#include "src/Addons/addon_version.hpp"
#include "src/Addons/contacts.hpp"
#include "src/Addons/addon_manager.hpp"

#include <QUrl>

namespace {

// Shared by all models in the process. While it is empty the built-in version counts. Changing it
// sends no signal and does not recheck stored flags, so set it before rows are appended.
QString releaseVersionOverride;

// The order must match the AddonRoles enum from IdRole on, because the constructor numbers the
// names by position: "version" stands at position 3 and gets IdRole + 3, which is VersionRole. A
// name inserted here alone would shift all later names onto the wrong roles.
const char* const roleNameList[] = {"id", "name", "path", "version", "authors", "maintainers",
                                    "short_description", "long_description", "license_designation",
                                    "license_url", "tags", "minversion_av", "maxversion_av",
                                    "homepage", "download_url", "support_url", "coderepo_url", "enable"};

QString qs(const std::string& text) { return QString::fromStdString(text); }

QUrl url(const std::string& text) { return QUrl(qs(text), QUrl::TolerantMode); }

// Takes containers of different contact types, as long as the elements act as pointers and getName
// gives a std::string. No element is tested for null.
template <class Contacts>
QStringList names(const Contacts& contacts)
{
    QStringList list;
    for (const auto& contact : contacts)
        list.append(qs(contact->getName()));
    return list;
}

// The word "none" stands for a limit that is not set; checkVersion tests the maximum for the same
// word.
QString versionOrDash(const std::string& version) { return version == "none" ? QStringLiteral("-") : qs(version); }

} // namespace

AddonsModel::AddonsModel(QObject* parent) : QAbstractListModel(parent)
{
    _roles[Qt::DisplayRole] = "display";
    _roleNumbers[QStringLiteral("display")] = Qt::DisplayRole;
    int role = IdRole;
    for (const char* name : roleNameList) {
        _roles[role] = name;
        _roleNumbers[QString::fromLatin1(name)] = role;
        ++role;
    }
}

void AddonsModel::setReleaseVersion(const QString& version) { releaseVersionOverride = version; }

QString AddonsModel::releaseVersion()
{
    // The version the simulator checks add-ons against when it registers them, so that the
    // page shows as enabled exactly what the flight will load.
    return releaseVersionOverride.isEmpty() ? QString::fromLatin1(aerovane::addons::simulatorVersion)
                                            : releaseVersionOverride;
}

int AddonsModel::rowCount(const QModelIndex&) const { return _paths.size(); }

QVariant AddonsModel::data(const QModelIndex& index, int role) const
{
    if (index.row() < 0 || index.row() >= _paths.size())
        return {};
    const QString& path = _paths.at(index.row());
    const auto found = _entries.constFind(path);
    // An entry with a null add-on is treated like a missing one, so the code below can dereference
    // the add-on.
    if (found == _entries.constEnd() || !found->addon) {
        if (role == Qt::DisplayRole || role == PathRole)
            return path;
        return {};
    }
    const auto& addon = *found->addon;
    switch (role) {
    case Qt::DisplayRole:
        return tr("%1 - %2").arg(qs(addon.getName()), qs(addon.getShortDescription()));
    case IdRole: return qs(addon.getId());
    case NameRole: return qs(addon.getName());
    case PathRole: return path;
    case VersionRole: return addon.getVersion() ? qs(addon.getVersion()->str()) : QString();
    case AuthorsRole: return names(addon.getAuthors());
    case MaintainersRole: return names(addon.getMaintainers());
    case ShortDescriptionRole: return qs(addon.getShortDescription());
    case LongDescriptionRole: return qs(addon.getLongDescription());
    case LicenseDesignationRole: return qs(addon.getLicenseDesignation());
    case LicenseUrlRole: return url(addon.getLicenseUrl());
    case TagsRole: {
        QStringList tags;
        for (const std::string& tag : addon.getTags())
            tags.append(qs(tag));
        return tags;
    }
    case MinAVVersionRole: return versionOrDash(addon.getMinAVVersionRequired());
    case MaxAVVersionRole: return versionOrDash(addon.getMaxAVVersionRequired());
    case HomePageRole: return url(addon.getHomePage());
    case DownloadUrlRole: return url(addon.getDownloadUrl());
    case SupportUrlRole: return url(addon.getSupportUrl());
    case CodeRepoUrlRole: return url(addon.getCodeRepositoryUrl());
    // The version is compared again at each read, so the stored flag alone does not make a row
    // show as enabled.
    case EnableRole: return found->enable && checkVersion(path);
    default: return {};
    }
}

// Refuses every write from a view; the enable flag changes through enable(), which checks the
// version first.
bool AddonsModel::setData(const QModelIndex&, const QVariant&, int) { return false; }

Qt::ItemFlags AddonsModel::flags(const QModelIndex&) const { return Qt::ItemIsSelectable | Qt::ItemIsEnabled; }

QHash<int, QByteArray> AddonsModel::roleNames() const { return _roles; }

// An index outside the list gives an invalid model index with row -1, for which data() returns an
// empty variant. The this-> is needed because the parameter hides the method index().
QVariant AddonsModel::get(int index, int role) const { return data(this->index(index), role); }

QVariant AddonsModel::get(int index, const QString& roleName) const
{
    // An unknown role name falls back to the display text.
    return data(this->index(index), _roleNumbers.value(roleName, Qt::DisplayRole));
}

// Both limits are inclusive: with a maximum of "2.4", release "2.4" compares as 0 and passes,
// while "2.5" compares above 0 and fails. A folder without metadata does not pass.
bool AddonsModel::checkVersion(const QString& path) const
{
    const auto found = _entries.constFind(path);
    if (found == _entries.constEnd() || !found->addon)
        return false;
    const std::string release = releaseVersion().toStdString();
    if (keelson::strutils::compareVersions(release, found->addon->getMinAVVersionRequired()) < 0)
        return false;
    const std::string maximum = found->addon->getMaxAVVersionRequired();
    if (maximum == "none")
        return true;
    return keelson::strutils::compareVersions(release, maximum) <= 0;
}

void AddonsModel::enable(int index, bool enable)
{
    if (index < 0 || index >= _paths.size())
        return;
    const QString path = _paths.at(index);
    auto found = _entries.find(path);
    if (found == _entries.end())
        return;
    // Enabling a module that does not fit yields false here, so a disabled module stays disabled
    // and no signal goes out. Disabling needs no version check.
    const bool flag = enable && checkVersion(path);
    if (flag == found->enable)
        return;
    found->enable = flag;
    const QModelIndex changed = this->index(index);
    Q_EMIT dataChanged(changed, changed, {EnableRole});
    Q_EMIT modulesChanged();
}

bool AddonsModel::append(const QString& path, aerovane::addons::AddonRef addon, bool enable)
{
    if (_entries.contains(path))
        return false;
    beginInsertRows({}, _paths.size(), _paths.size());
    _paths.append(path);
    // checkVersion finds the add-on through _entries, so the entry must be stored with a false
    // flag before its real flag can be worked out.
    _entries.insert(path, Entry{false, std::move(addon)});
    _entries[path].enable = enable && checkVersion(path);
    endInsertRows();
    return true;
}

void AddonsModel::resetData(const QStringList& paths)
{
    beginResetModel();
    // Runs while _paths still holds the old rows, since they name the entries to drop. Folders
    // that stay keep metadata and flag even when they move; a new folder gets a row but no entry
    // until one is appended.
    for (const QString& path : std::as_const(_paths))
        if (!paths.contains(path))
            _entries.remove(path);
    _paths = paths;
    endResetModel();
}

bool AddonsModel::isEnabled(const QString& path) const
{
    const auto found = _entries.constFind(path);
    return found != _entries.constEnd() && found->enable;
}
