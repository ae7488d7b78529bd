#pragma once
// The start states an aircraft offers ("sim/state" of its set file: parked, taxi, take-off,
// cruise, approach, carrier launch...) as the list behind the launcher's "State:" chooser.
// Row 0 is always the "auto" state once filled: the aircraft's own, or one added that lets
// the simulator choose from the start position. The aircraft information object fills and
// clears it. GUI thread only.

#include <QAbstractListModel>
#include <QString>

#include <string>
#include <vector>

class KSPropertyNode;

struct StateInfo {
    std::vector<std::string> tags; // never empty; the first is the primary tag
    QString name;
    QString description;
};

/// Reads the states of an aircraft's property tree into `states`; false without "sim/state".
/// A state without any "name" child is skipped with a warning.
bool readAircraftStates(const KSPropertyNode* root, std::vector<StateInfo>& states);

/// The readable name of a well-known state tag; other tags are returned as they are.
QString humanNameFromStateTag(const std::string& tag);

class StatesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { TagRole = Qt::UserRole + 1, DescriptionRole = 258, IsAutoRole = 259 };

    explicit StatesModel(QObject* parent = nullptr);

    void initialise(std::vector<StateInfo> states);
    void clear();
    bool hasExplicitAuto() const { return m_explicitAuto; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE int indexForTag(const QString& s) const;
    Q_INVOKABLE QString descriptionForState(int row) const;
    Q_INVOKABLE QString tagForState(int row) const;

private:
    std::vector<StateInfo> m_states;
    bool m_explicitAuto = false;
};
