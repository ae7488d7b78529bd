/*
 * Turns a list of dialog definitions into rows of a Qt list model, one row per open dialog. The
 * manager reads the definitions once while it is constructed; show then looks an id up and has the
 * model append a row, and requestClose has the model remove one. Geometry passes through
 * QSettings: open reads it under a key made from the id, and setData writes it back at each move
 * or resize, so closing has nothing to save. The definitions and the open rows are separate lists,
 * and a row holds its own copy of what it needs.
 */
#include "src/GUI/quick/window_manager.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/debug/exception.hpp"

#include <QDebug>
#include <QSettings>

#include <stdexcept>

namespace {

const QRectF kDefaultGeometry(100, 100, 400, 400);

// Asked for anew on each call, so the data root has to be set before a manager is built. Without
// global state the path starts from an empty KSPath.
KSPath quickFolder()
{
    const KSPath data = theGlobalState ? theGlobalState->getDataRoot() : KSPath();
    return data / "gui" / "quick";
}

} // namespace

// ---- WindowsModel ----------------------------------------------------------------------------

WindowsModel::WindowsModel(QObject* parent) : QAbstractListModel(parent) {}

int WindowsModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row and has no children, as Qt expects of list
    // models.
    return parent.isValid() ? 0 : int(_windows.size());
}

QVariant WindowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= _windows.size())
        return {};
    const OpenWindow& window = _windows[size_t(index.row())];
    switch (role) {
    case SourceRole: return window.source;
    case SizeRole: return window.geometry.size();
    case PositionRole: return window.geometry.topLeft();
    case IdRole: return window.id;
    case TitleRole: return window.title;
    default: return {};
    }
}

bool WindowsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= _windows.size())
        return false;
    if (role != SizeRole && role != PositionRole)
        return false;
    OpenWindow& window = _windows[size_t(index.row())];
    // Both calls change one half of the rectangle only. From (100, 100, 400, 400), a position of
    // 250, 80 gives (250, 80, 400, 400); setTopLeft would instead hold the bottom right corner and
    // alter the size.
    if (role == SizeRole)
        window.geometry.setSize(value.toSizeF());
    else
        window.geometry.moveTopLeft(value.toPointF());
    QSettings settings;
    // The key holds only the id, so two open rows with the same id share one entry and the last
    // one changed decides the next opening.
    settings.setValue(settingsKey(window.id), window.geometry);
    // Sent after the row is updated, because views read the new value back through data() in
    // response.
    Q_EMIT dataChanged(index, index, {role});
    return true;
}

// QML delegates bind to these names, so renaming one breaks them without a C++ error.
QHash<int, QByteArray> WindowsModel::roleNames() const
{
    return {{SourceRole, "windowContentSource"},
            {SizeRole, "windowSize"},
            {PositionRole, "windowPosition"},
            {IdRole, "windowId"},
            {TitleRole, "windowTitle"}};
}

void WindowsModel::open(const WindowDefinition& definition)
{
    QSettings settings;
    QRectF geometry = settings.value(settingsKey(definition.id)).toRectF();
    // QRectF is valid only with width and height above zero. A key that was never stored gives an
    // empty rectangle and fails here too, as does (5, 5, 0, 300).
    if (!geometry.isValid())
        geometry = kDefaultGeometry;
    const int row = int(_windows.size());
    // The new row's number is the old size, taken before the push. The vector may change only
    // between the begin and end calls, or attached views lose step with the model.
    beginInsertRows(QModelIndex(), row, row);
    // The values follow the member order of OpenWindow, which differs from that of
    // WindowDefinition.
    _windows.push_back({definition.id, definition.source, geometry, definition.title});
    endInsertRows();
}

void WindowsModel::close(const QString& id)
{
    for (size_t row = 0; row < _windows.size(); ++row) {
        if (_windows[row].id != id)
            continue;
        beginRemoveRows(QModelIndex(), int(row), int(row));
        _windows.erase(_windows.begin() + std::ptrdiff_t(row));
        endRemoveRows();
        // Stops after one removal, so further rows with the same id stay open.
        return;
    }
    KS_LOG(KS_GUI, KS_DEV_WARN, "trying to close non-open window:" << id.toStdString());
}

// ---- The definitions -------------------------------------------------------------------------

WindowManagerPrivate::WindowManagerPrivate(AVQQWindowManager* owner_)
    : owner(owner_), windows(new WindowsModel(owner_))
{
}

// Appends to definitions without clearing them, so a second call would add the entries again.
void WindowManagerPrivate::readDefinitions()
{
    const KSPath file = quickFolder() / "dialogs.xml";
    if (!file.exists()) {
        KS_LOG(KS_GUI, KS_DEV_WARN, "No QML dialog definitions found");
        return;
    }
    KSPropertyNode_ptr root(new KSPropertyNode);
    try {
        readProperties(file, root.get());
    } catch (const ks_exception& error) {
        // A list that does not parse opens nothing rather than failing the QML engine.
        KS_LOG(KS_GUI, KS_ALERT, "Unreadable QML dialog definitions " << file << ": " << error.getFormattedMessage());
        return;
    } catch (const std::string& error) {
        KS_LOG(KS_GUI, KS_ALERT, "Unreadable QML dialog definitions " << file << ": " << error);
        return;
    }
    for (int i = 0; i < root->nChildren(); ++i) {
        const KSPropertyNode* dialog = root->getChild(i);
        if (std::string_view(dialog->getNameString()) != "dialog")
            continue;
        // The try sits inside the loop so that a bad entry costs only itself and later ones are
        // still read.
        try {
            definitions.push_back(makeDefinition(dialog));
        } catch (const std::exception&) {
            KS_LOG(KS_GUI, KS_DEV_WARN, "Skipped bad QML dialog definition");
        }
    }
}

// Throws when the id is missing or empty, as nothing could then open the dialog. A missing QML
// file only warns, and the definition is kept.
WindowDefinition WindowManagerPrivate::makeDefinition(const KSPropertyNode* dialog)
{
    WindowDefinition definition;
    definition.id = QString::fromStdString(dialog->getStringValue("id", ""));
    if (definition.id.isEmpty())
        throw std::runtime_error("missing ID");
    definition.title = QString::fromStdString(dialog->getStringValue("title", ""));
    // With no file element the path stays at the folder itself, which exists, so no warning
    // follows.
    const KSPath file = quickFolder() / dialog->getStringValue("file", "");
    if (!file.exists())
        qWarning() << "missing dialog QML file: " << QString::fromStdString(file.utf8Str());
    definition.source = QUrl::fromLocalFile(QString::fromStdString(file.utf8Str()));
    return definition;
}

// ---- AVQQWindowManager -----------------------------------------------------------------------

AVQQWindowManager::AVQQWindowManager(QQmlEngine*, QObject* parent)
    : QObject(parent), _d(std::make_unique<WindowManagerPrivate>(this))
{
    _d->readDefinitions();
}

// The model is a Qt child of the manager, so QObject's destructor deletes it after _d is gone; the
// raw pointer in _d owns nothing.
AVQQWindowManager::~AVQQWindowManager() = default;

// The first match wins, so a later definition with the same id cannot be opened. Nothing checks
// for an open row: each successful call adds another.
bool AVQQWindowManager::show(const QString& windowId)
{
    for (const WindowDefinition& definition : _d->definitions) {
        if (definition.id == windowId) {
            _d->windows->open(definition);
            return true;
        }
    }
    KS_LOG(KS_GUI, KS_DEV_WARN, "Unknown dialog ID:" << windowId.toStdString());
    return false;
}

bool AVQQWindowManager::requestPopout(const QString&) { return false; }

bool AVQQWindowManager::requestClose(const QString& windowId)
{
    _d->windows->close(windowId);
    return true;
}

bool AVQQWindowManager::requestPopin(const QString&) { return false; }

// The same model for the manager's whole life, which the CONSTANT property relies on.
QAbstractItemModel* AVQQWindowManager::windows() const { return _d->windows; }
