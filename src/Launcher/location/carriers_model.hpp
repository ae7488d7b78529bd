#pragma once
// The aircraft carriers a flight can start on: one row per carrier entry of the installed AI
// scenarios, in the order registration finds them. Filled once in the constructor (the
// scenario files are read into a private tree, nothing goes to the global one) and never
// changed after. The roles are numbered as the navaid search's, so one page delegate shows
// both lists. A scenario file that does not read is skipped (the registration logs it); an
// entry without coordinates lies at 0, 0. GUI thread only.
#include "keelson/math/geod.hpp"

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QVector>

class KSPropertyNode;

class CarriersLocationModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles {
        GeodRole = Qt::UserRole + 1,  // 257
        GuidRole,
        IdentRole,
        NameRole,
        IconRole,
        TypeRole,
        NavFrequencyRole,
        DescriptionRole,              // 264
    };

    explicit CarriersLocationModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// The first row whose name or pennant number is exactly the text; -1 when none.
    int rowForName(const QString& name) const;
    /// 0, 0 outside the rows.
    KSGeod positionAt(int row) const;
    QStringList parkingPositionsAt(int row) const;
    QString pennantNumberAt(int row) const;

private:
    struct CarrierEntry {
        QString pennantNumber;
        QString name;
        QString description;
        KSGeod position;
        QStringList parkingPositions;
    };

    void appendCarrier(const KSPropertyNode* carrier);
    bool inRange(int row) const { return row >= 0 && row < m_carriers.size(); }

    QVector<CarrierEntry> m_carriers;
};
