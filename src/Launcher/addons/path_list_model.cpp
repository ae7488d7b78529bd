/*
 * Holds folders and flags in one vector and reports changes in two ways: model signals for views,
 * and enabledPathsChanged for whoever uses the resulting list. Each change completes its model
 * notification first and emits enabledPathsChanged afterwards, so listeners read the new state.
 * The changing methods do not save; storing takes a separate call to saveToSettings.
 */
#include "path_list_model.hpp"

#include <QDebug>
#include <QFileInfo>
#include <QSettings>

PathListModel::PathListModel(QObject* parent) : QAbstractListModel(parent) {}

int PathListModel::rowCount(const QModelIndex&) const { return _entries.size(); }

QVariant PathListModel::data(const QModelIndex& index, int role) const
{
    if (index.row() < 0 || index.row() >= _entries.size())
        return {};
    const Entry& entry = _entries.at(index.row());
    if (role == Qt::DisplayRole || role == PathRole)
        return entry.path;
    if (role == EnabledRole)
        return entry.enabled;
    // Asks the disk at every read, and a path that names a plain file counts as missing too. No
    // signal is sent when the disk changes.
    if (role == MissingRole)
        return !QFileInfo(entry.path).isDir();
    return {};
}

bool PathListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != EnabledRole || index.row() < 0 || index.row() >= _entries.size())
        return false;
    _entries[index.row()].enabled = value.toBool();
    Q_EMIT dataChanged(index, index, {EnabledRole});
    Q_EMIT enabledPathsChanged();
    return true;
}

QHash<int, QByteArray> PathListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    // Replaces Qt's default name "display", so QML gets the folder as "path" through DisplayRole;
    // PathRole itself has no name.
    names[Qt::DisplayRole] = "path";
    names[EnabledRole] = "enabled";
    names[MissingRole] = "missing";
    return names;
}

// Keeps the list order: with A on, B off and C on, the result is A, C.
QStringList PathListModel::enabledPaths() const
{
    QStringList paths;
    for (const Entry& entry : _entries)
        if (entry.enabled)
            paths.append(entry.path);
    return paths;
}

void PathListModel::removePath(int index)
{
    if (index < 0 || index >= _entries.size()) {
        qWarning() << Q_FUNC_INFO << "index invalid:" << index;
        return;
    }
    beginRemoveRows({}, index, index);
    _entries.removeAt(index);
    endRemoveRows();
    Q_EMIT enabledPathsChanged();
    Q_EMIT countChanged();
}

// The new folder goes last and starts enabled. Duplicates are not looked for, so a folder appended
// twice has two rows.
void PathListModel::appendPath(const QString& path)
{
    beginInsertRows({}, _entries.size(), _entries.size());
    _entries.append(Entry{path, true});
    endInsertRows();
    Q_EMIT enabledPathsChanged();
    Q_EMIT countChanged();
}

// Exchanges two rows and leaves those between in place: A, B, C with 0 and 2 becomes C, B, A. The
// row count stays the same, so dataChanged is enough, and without a role list it makes views read
// every role again.
void PathListModel::swapIndices(int indexA, int indexB)
{
    if (indexA < 0 || indexA >= _entries.size()) {
        qWarning() << Q_FUNC_INFO << "index invalid:" << indexA;
        return;
    }
    if (indexB < 0 || indexB >= _entries.size()) {
        qWarning() << Q_FUNC_INFO << "index invalid:" << indexB;
        return;
    }
    std::swap(_entries[indexA], _entries[indexB]);
    Q_EMIT dataChanged(index(indexA), index(indexA));
    Q_EMIT dataChanged(index(indexB), index(indexB));
    Q_EMIT enabledPathsChanged();
}

void PathListModel::loadFromSettings(const QString& key)
{
    QSettings settings;
    // Without a stored value the present list stays and no signal goes out, whereas a stored value
    // replaces the list completely.
    if (!settings.contains(key))
        return;
    beginResetModel();
    _entries.clear();
    for (const QVariant& item : settings.value(key).toList()) {
        const QVariantMap map = item.toMap();
        const QString path = map.value(QStringLiteral("path")).toString();
        // An item that is not a map ends up here as well, because its path then reads as empty.
        if (path.isEmpty())
            continue;
        _entries.append(Entry{path, map.value(QStringLiteral("enabled"), true).toBool()});
    }
    endResetModel();
    Q_EMIT enabledPathsChanged();
    Q_EMIT countChanged();
}

void PathListModel::saveToSettings(const QString& key) const
{
    // Disabled folders are written too, so that their flag and their place in the order are kept.
    QVariantList list;
    for (const Entry& entry : _entries)
        list.append(QVariantMap{{QStringLiteral("path"), entry.path}, {QStringLiteral("enabled"), entry.enabled}});
    QSettings settings;
    settings.setValue(key, list);
}

QStringList PathListModel::readEnabledPaths(const QString& key)
{
    QSettings settings;
    QStringList paths;
    if (!settings.contains(key))
        return paths;
    for (const QVariant& item : settings.value(key).toList()) {
        const QVariantMap map = item.toMap();
        if (map.value(QStringLiteral("enabled"), false).toBool())
            paths.append(map.value(QStringLiteral("path")).toString());
    }
    return paths;
}
