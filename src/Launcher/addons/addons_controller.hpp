#pragma once
// AddOnsController: the launcher's controller behind the Add-ons page ("_addOns" in QML).
// It owns the aircraft catalogues ("hangars", a CatalogListModel), the extra aircraft
// folders and the extra scenery folders (two PathListModels), the add-on module folders
// with their metadata (an AddonsModel) and the module folders' user-chosen order, keeps them in the launcher's settings ("aircraft-paths-v2",
// "scenery-paths-v2", the array "addon-modules"), asks for new folders with plausibility
// checks, runs the scenery installer, and adds the enabled folders to the launch arguments
// when the launch configuration collects them: "av-scenery", then "av-aircraft", then "addon".
//
// Threads: GUI thread only. Folder choices and questions go through replaceable functions
// so that tests can answer them.

#include <QObject>
#include <QStringList>

#include <functional>

class AddonsModel;
class CatalogListModel;
class LaunchConfig;
class PathListModel;

class AddOnsController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(CatalogListModel* catalogs READ catalogs CONSTANT)
    Q_PROPERTY(PathListModel* aircraftPaths READ aircraftPaths CONSTANT)
    Q_PROPERTY(PathListModel* sceneryPaths READ sceneryPaths CONSTANT)
    Q_PROPERTY(QStringList modulePaths READ modulePaths WRITE setModulePaths NOTIFY modulePathsChanged)
    Q_PROPERTY(AddonsModel* modules READ modules NOTIFY modulesChanged)
    Q_PROPERTY(bool isOfficialHangarRegistered READ isOfficialHangarRegistered NOTIFY isOfficialHangarRegisteredChanged)
    Q_PROPERTY(bool showNoOfficialHangar READ showNoOfficialHangar NOTIFY showNoOfficialHangarChanged)
public:
    AddOnsController(QObject* parent, LaunchConfig* config);

    CatalogListModel* catalogs() const { return _catalogs; }
    PathListModel* aircraftPaths() const { return _aircraftPaths; }
    PathListModel* sceneryPaths() const { return _sceneryPaths; }
    QStringList modulePaths() const { return _modulePaths; }
    AddonsModel* modules() const { return _addonsModel; }
    bool isOfficialHangarRegistered() const;
    bool showNoOfficialHangar() const;

    Q_INVOKABLE QString addAircraftPath() const;
    Q_INVOKABLE QString addSceneryPath() const;
    Q_INVOKABLE QString addAddOnModulePath() const;
    Q_INVOKABLE QString installCustomScenery();
    Q_INVOKABLE void openDirectory(const QString& path);
    Q_INVOKABLE void officialCatalogAction(const QString& s);

    /// The folder dialog (caption → chosen folder, empty when cancelled).
    using FolderChooser = std::function<QString(const QString& caption)>;
    /// The Yes/No question (text, informative text → Yes).
    using Question = std::function<bool(const QString& text, const QString& informative)>;
    static void setFolderChooser(FolderChooser chooser);
    static void setQuestion(Question question);

public Q_SLOTS:
    void setModulePaths(const QStringList& modulePaths);
    void onAddonsChanged();
    void collectArgs();

Q_SIGNALS:
    void modulePathsChanged(QStringList modulePaths);
    void modulesChanged();
    void isOfficialHangarRegisteredChanged();
    void showNoOfficialHangarChanged();

private:
    void writeModuleSettings(bool skipUnknown) const;
    void onSceneryPathsChanged();
    void onAircraftPathsChanged();

    LaunchConfig* _config = nullptr;
    CatalogListModel* _catalogs = nullptr;
    AddonsModel* _addonsModel = nullptr;
    PathListModel* _aircraftPaths = nullptr;
    PathListModel* _sceneryPaths = nullptr;
    QStringList _modulePaths;
};
