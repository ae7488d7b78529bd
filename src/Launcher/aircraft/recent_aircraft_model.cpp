/*
 * Serves a list of aircraft URLs to views: the constructor loads it from the settings, and it goes
 * back there when saveToSettings is called, so a change not followed by a save is lost with the
 * object. insert puts an aircraft at row 0 and trims the tail, announcing each step to the views.
 * Names are not stored; data asks the aircraft model for them, and that model's contentsChanged
 * makes the views ask again.
 */
#include "src/Launcher/aircraft/aircraft_item_model.hpp"

#include "src/Launcher/aircraft/recent_aircraft_model.hpp"

#include <QSettings>

namespace {
constexpr int kMaxEntries = 20;
const QString kKey = QStringLiteral("recent-aircraft-2020");
} // namespace

RecentAircraftModel::RecentAircraftModel(AircraftItemModel* model, QObject* parent)
    : QAbstractListModel(parent), m_aircraftModel(model)
{
    for (const QString& text : QSettings().value(kKey).toStringList())
        m_data.append(QUrl(text, QUrl::TolerantMode));
    if (m_aircraftModel)
        connect(m_aircraftModel, &AircraftItemModel::contentsChanged, this, &RecentAircraftModel::onModelContentsChanged);
}

int RecentAircraftModel::rowCount(const QModelIndex&) const { return m_data.size(); }

QVariant RecentAircraftModel::data(const QModelIndex& index, int role) const
{
    if (index.row() < 0 || index.row() >= m_data.size())
        return {};
    const QUrl& uri = m_data[index.row()];
    if (role == Qt::DisplayRole)
        return m_aircraftModel ? m_aircraftModel->nameForAircraftURI(uri) : QString();
    if (role == UriRole)
        return uri;
    return {};
}

QHash<int, QByteArray> RecentAircraftModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names[Qt::DisplayRole] = "display";
    names[UriRole] = "uri";
    return names;
}

QUrl RecentAircraftModel::uriAt(int index) const { return index >= 0 && index < m_data.size() ? m_data[index] : QUrl(); }

void RecentAircraftModel::insert(const QUrl& uri)
{
    if (uri.isEmpty())
        return;
    const int found = m_data.indexOf(uri);
    if (found == 0)
        return;
    // An aircraft already listed is taken out first, so it moves instead of appearing twice:
    // inserting C into A, B, C gives C, A, B.
    if (found > 0) {
        beginRemoveRows({}, found, found);
        m_data.removeAt(found);
        endRemoveRows();
    }
    beginInsertRows({}, 0, 0);
    m_data.prepend(uri);
    endInsertRows();
    if (m_data.size() > kMaxEntries) {
        // With 21 entries this drops row 20 alone; a longer stored list is cut here too, since
        // loading sets no limit.
        beginRemoveRows({}, kMaxEntries, m_data.size() - 1);
        m_data.erase(m_data.begin() + kMaxEntries, m_data.end());
        endRemoveRows();
    }
    Q_EMIT isEmptyChanged();
}

void RecentAircraftModel::saveToSettings() const
{
    QSettings().setValue(kKey, QUrl::toStringList(m_data));
}

QUrl RecentAircraftModel::mostRecent() const { return m_data.isEmpty() ? QUrl() : m_data.front(); }

void RecentAircraftModel::onModelContentsChanged()
{
    // The empty role list means that all roles may have changed. An empty model has no first row
    // to report.
    if (!m_data.isEmpty())
        Q_EMIT dataChanged(index(0), index(m_data.size() - 1), {});
}
