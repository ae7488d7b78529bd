#pragma once
// RecentLocationsModel: the complete start locations of the last launches (saved-location
// maps), newest first, at most 20, kept under "recent-locations-2020" of the launcher
// settings. Two launches with the same description text keep one entry. The list is read
// when the model is made and written by persist. GUI thread only.
#include <QAbstractListModel>
#include <QVariantList>
#include <QVariantMap>

class RecentLocationsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
public:
    explicit RecentLocationsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isEmpty() const { return m_data.isEmpty(); }
    /// An empty map outside the rows.
    Q_INVOKABLE QVariantMap locationAt(int index) const;
    /// Puts the location first (an entry of the same text goes); an empty map is ignored.
    void addLocation(const QVariant& location);
    /// The newest entry, or an empty map.
    QVariantMap latestLocation() const;
    void persist() const;

Q_SIGNALS:
    void isEmptyChanged();

private:
    QVariantList m_data;
};
