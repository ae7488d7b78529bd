#pragma once
// The aircraft flown lately, most recent first and at most 20 after each flight, kept in the
// launcher settings under "recent-aircraft-2020" as URL texts. The summary page lists their
// names; entries that no longer name a known aircraft stay, with an empty name. GUI thread
// only.

#include <QAbstractListModel>
#include <QList>
#include <QUrl>

class AircraftItemModel;

class RecentAircraftModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
public:
    enum Roles { UriRole = Qt::UserRole };

    RecentAircraftModel(AircraftItemModel* model, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isEmpty() const { return m_data.isEmpty(); }
    /// The entry of row `index`; an empty URL outside the rows.
    Q_INVOKABLE QUrl uriAt(int index) const;

    void insert(const QUrl& uri);
    void saveToSettings() const;
    QUrl mostRecent() const;

Q_SIGNALS:
    void isEmptyChanged();

private Q_SLOTS:
    void onModelContentsChanged();

private:
    AircraftItemModel* m_aircraftModel;
    QList<QUrl> m_data;
};
