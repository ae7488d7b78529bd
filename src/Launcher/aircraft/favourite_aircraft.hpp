#pragma once
// The launcher's one store of favourite aircraft: the URIs the user starred, in starring
// order, kept in the launcher settings under "favourite-aircraft" (a list of URL values).
// GUI thread only.

#include <QObject>
#include <QUrl>
#include <QVector>

class FavouriteAircraftData : public QObject {
    Q_OBJECT
public:
    static FavouriteAircraftData* instance();

    bool isFavourite(const QUrl& uri) const { return m_favourites.contains(uri); }
    /// True when the store changed (and was written); false when it already was so.
    bool setFavourite(const QUrl& uri, bool favourite);
    void load();
    void save() const;

Q_SIGNALS:
    void changed(const QUrl& u);

private:
    FavouriteAircraftData();
    QVector<QUrl> m_favourites;
};
