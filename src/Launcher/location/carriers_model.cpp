// The property tree comes before Qt, which defines "slots".
#include "src/AIModel/manager/ai_manager.hpp"
#include "keelson/props/props.hpp"

#include "src/Launcher/location/carriers_model.hpp"



#include <QPixmap>

// Builds the list of carriers once, during construction, and then only answers questions about it.
// The scenarios are registered into a tree local to the constructor, and appendCarrier copies
// texts, position and parking names out of each carrier node, so the rows stay valid when that
// tree goes. Views read the rows through rowCount, data and roleNames. Other callers look up a row
// with rowForName and hand it to the getters by row, which check the range themselves and answer a
// -1 with a default value.
CarriersLocationModel::CarriersLocationModel(QObject* parent) : QAbstractListModel(parent)
{
    KSPropertyNode_ptr root = new KSPropertyNode;
    AVAIManager::registerScenarios(root.get());
    const KSPropertyNode* list = root->getNode("sim/ai/scenarios");
    if (!list)
        return;
    for (const KSPropertyNode_ptr& scenario : list->getChildren("scenario"))
        for (const KSPropertyNode_ptr& carrier : scenario->getChildren("carrier"))
            appendCarrier(carrier.get());
}

// Appends without the model's insert notices, which holds only while the constructor is the one
// caller: no view is attached yet.
void CarriersLocationModel::appendCarrier(const KSPropertyNode* carrier)
{
    CarrierEntry entry;
    entry.name = QString::fromStdString(carrier->getStringValue("name", ""));
    entry.pennantNumber = QString::fromStdString(carrier->getStringValue("pennant-number", ""));
    entry.description = QString::fromStdString(carrier->getStringValue("description", ""));
    constexpr double kDegToRad = 0.017453292519943295;
    // Longitude goes first. The nodes hold degrees, so 90 becomes about 1.5708 radians.
    entry.position = KSGeod::fromRad(carrier->getDoubleValue("longitude", 0.0) * kDegToRad,
                                     carrier->getDoubleValue("latitude", 0.0) * kDegToRad);
    for (const KSPropertyNode_ptr& spot : carrier->getChildren("parking-pos"))
        entry.parkingPositions.append(QString::fromStdString(spot->getStringValue()));
    m_carriers.append(entry);
}

int CarriersLocationModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : m_carriers.size();
}

QVariant CarriersLocationModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !inRange(index.row()))
        return {};
    const CarrierEntry& c = m_carriers.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return c.name;
    case IdentRole:
        return c.pennantNumber;
    case IconRole:
        return QPixmap(QStringLiteral(":/svg/aircraft-carrier"));
    case TypeRole:
        return QStringLiteral("Carrier");
    case DescriptionRole:
        return c.description;
    // The geod, guid and frequency roles have names but no case here, so they give an invalid
    // QVariant; positions come from positionAt.
    default:
        return {};
    }
}

QHash<int, QByteArray> CarriersLocationModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names[GeodRole] = "geod";
    names[GuidRole] = "guid";
    names[IdentRole] = "ident";
    names[NameRole] = "name";
    names[IconRole] = "icon";
    names[TypeRole] = "type";
    names[NavFrequencyRole] = "frequency";
    names[DescriptionRole] = "description";
    return names;
}

int CarriersLocationModel::rowForName(const QString& name) const
{
    // The comparison is case-sensitive, and the lowest row wins when carriers share a name or
    // number.
    for (int row = 0; row < m_carriers.size(); ++row)
        if (m_carriers.at(row).name == name || m_carriers.at(row).pennantNumber == name)
            return row;
    return -1;
}

KSGeod CarriersLocationModel::positionAt(int row) const
{
    return inRange(row) ? m_carriers.at(row).position : KSGeod::fromRad(0.0, 0.0);
}

QStringList CarriersLocationModel::parkingPositionsAt(int row) const
{
    return inRange(row) ? m_carriers.at(row).parkingPositions : QStringList();
}

QString CarriersLocationModel::pennantNumberAt(int row) const
{
    return inRange(row) ? m_carriers.at(row).pennantNumber : QString();
}
