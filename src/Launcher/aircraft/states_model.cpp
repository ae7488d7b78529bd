// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/props/props.hpp"

#include "src/Launcher/aircraft/states_model.hpp"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>

namespace {
// Looks at the primary tag alone: a state with "auto" as a later tag sorts and shows like any
// other. front() needs a tag list that is not empty.
bool isAuto(const StateInfo& state) { return state.tags.front() == "auto"; }
} // namespace

bool readAircraftStates(const KSPropertyNode* root, std::vector<StateInfo>& states)
{
    // Cleared before the first check, so the states of an earlier aircraft are gone even when the
    // answer is false.
    states.clear();
    if (!root || !root->getNode("sim/state"))
        return false;
    const KSPropertyNode* sim = root->getNode("sim");
    const auto stateNodes = sim->getChildren("state");
    states.reserve(stateNodes.size());
    for (const auto& node : stateNodes) {
        StateInfo info;
        for (const auto& nameNode : node->getChildren("name"))
            info.tags.emplace_back(nameNode->getStringValue());
        // This skip is what keeps a tag in each StateInfo; isAuto, the sort and tagForState call
        // front() on the list without checking.
        if (info.tags.empty()) {
            qWarning() << "state with no names defined, skipping" << QString::fromStdString(node->getPath());
            continue;
        }
        // The name may stay empty: data then builds one from the primary tag.
        info.name = QString::fromUtf8(node->getStringValue("readable-name"));
        info.description = QString::fromUtf8(node->getStringValue("description"));
        states.push_back(std::move(info));
    }
    return true;
}

QString humanNameFromStateTag(const std::string& tag)
{
    if (tag == "approach")
        return QObject::tr("On approach");
    if (tag == "take-off" || tag == "takeoff")
        return QObject::tr("Ready for take-off");
    if (tag == "parked" || tag == "parking" || tag == "cold-and-dark")
        return QObject::tr("Parked, cold & dark");
    if (tag == "auto")
        return QObject::tr("Automatic");
    if (tag == "cruise")
        return QObject::tr("Cruise");
    if (tag == "taxi")
        return QObject::tr("Ready to taxi");
    if (tag == "carrier-approach")
        return QObject::tr("On approach to a carrier");
    if (tag == "carrier-take-off")
        return QObject::tr("Ready for catapult launch");
    // The raw tag still goes to the user, so a state with an unlisted tag can be chosen; the
    // warning tells that a text is wanted here.
    qWarning() << "add translation / string for" << QString::fromStdString(tag);
    return QString::fromStdString(tag);
}

StatesModel::StatesModel(QObject* parent) : QAbstractListModel(parent) {}

void StatesModel::initialise(std::vector<StateInfo> states)
{
    beginResetModel();
    m_states = std::move(states);
    m_explicitAuto = false;
    // An aircraft without states gets no added row either, so an empty list stays empty and the
    // model has no row 0.
    if (!m_states.empty()) {
        // Every "auto" state before the others, the rest by primary tag; the primary tag
        // also orders the "auto" states among themselves, keeping the order strict.
        std::sort(m_states.begin(), m_states.end(), [](const StateInfo& a, const StateInfo& b) {
            if (isAuto(a) != isAuto(b))
                return isAuto(a);
            return a.tags.front() < b.tags.front();
        });
        // After the sort an "auto" state can only be in front, so one look at row 0 settles it.
        // The tags taxi, approach and cruise become auto, approach, cruise, taxi, with
        // m_explicitAuto left false.
        if (!isAuto(m_states.front())) {
            StateInfo automatic;
            automatic.tags = {"auto"};
            // The name is left empty on purpose: data turns the tag into "Automatic".
            automatic.description = tr("Select state based on startup position.");
            m_states.insert(m_states.begin(), std::move(automatic));
        } else {
            m_explicitAuto = true;
        }
    }
    endResetModel();
}

void StatesModel::clear()
{
    beginResetModel();
    m_states.clear();
    m_explicitAuto = false;
    endResetModel();
}

int StatesModel::rowCount(const QModelIndex&) const { return int(m_states.size()); }

QVariant StatesModel::data(const QModelIndex& index, int role) const
{
    if (index.row() < 0 || index.row() >= rowCount())
        return {};
    const StateInfo& state = m_states[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return state.name.isEmpty() ? humanNameFromStateTag(state.tags.front()) : state.name;
    case TagRole:
        return QString::fromStdString(state.tags.front());
    case DescriptionRole:
        return state.description;
    case IsAutoRole:
        return isAuto(state) ? m_explicitAuto : true;
    default:
        return {};
    }
}

QHash<int, QByteArray> StatesModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names[Qt::DisplayRole] = "name";
    names[TagRole] = "tag";
    names[DescriptionRole] = "description";
    return names;
}

int StatesModel::indexForTag(const QString& s) const
{
    const std::string tag = s.toStdString();
    // Any tag of a state matches, not just the primary one: a state tagged parked and
    // cold-and-dark is found by both. When two states share a tag, the lower row wins.
    for (size_t row = 0; row < m_states.size(); ++row)
        if (std::find(m_states[row].tags.begin(), m_states[row].tags.end(), tag) != m_states[row].tags.end())
            return int(row);
    return -1;
}

QString StatesModel::descriptionForState(int row) const
{
    // The range check also takes the -1 that indexForTag gives for an unknown tag, and answers
    // with an empty text.
    return row >= 0 && row < rowCount() ? m_states[size_t(row)].description : QString();
}

QString StatesModel::tagForState(int row) const
{
    // Gives the primary tag, so a row found through a secondary tag does not return the tag that
    // was searched for.
    return row >= 0 && row < rowCount() ? QString::fromStdString(m_states[size_t(row)].tags.front()) : QString();
}
