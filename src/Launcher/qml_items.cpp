/*
 * Backs the launcher's small QML helpers with state that pages read through properties and follow
 * through signals. The property setters return early on an equal value and store before they
 * signal, so a handler that reads back sees the new state and mutual bindings settle.
 * ModelDataExtractor caches no result: whatever could alter it emits dataChanged, and data() works
 * the value out afresh on the read that follows. The radio types split the work, the group holding
 * the selection and each attached object comparing itself with it. The file chooser function is
 * one per process, shared by every FileDialogWrapper.
 */
#include "src/Launcher/qml_items.hpp"

#include <QAbstractItemModel>
#include <QFileDialog>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QtDebug>

// ---- HoverArea ------------------------------------------------------------------------------

HoverArea::HoverArea(QQuickItem* parent) : QQuickItem(parent)
{
    // An item can be without a window when constructed, so the event filter is installed when the
    // window is announced.
    connect(this, &QQuickItem::windowChanged, this, &HoverArea::onWindowChanged);
}

void HoverArea::onWindowChanged(QQuickWindow* window)
{
    // The window is null when the item leaves its scene; there is nothing to watch then.
    if (window)
        window->installEventFilter(this);
}

// Only mouse moves update the flag, and the signal goes out just when the pointer crosses the
// border: moves at inside, inside, outside emit once, with false. The base class's answer is
// returned, so the event goes on to its normal receivers.
bool HoverArea::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseMove) {
        const auto* move = static_cast<QMouseEvent*>(event);
        // The event carries window coordinates, while contains() expects the item's own, hence the
        // mapping.
        const bool inside = contains(mapFromScene(QPointF(move->windowPos().toPoint())));
        if (inside != _containsMouse) {
            _containsMouse = inside;
            Q_EMIT containsMouseChanged(inside);
        }
    }
    return QQuickItem::eventFilter(watched, event);
}

// ---- ModelDataExtractor ---------------------------------------------------------------------

ModelDataExtractor::ModelDataExtractor(QObject* parent) : QObject(parent) {}

// Cuts all connections from the held model to this object, so a model that was replaced can no
// longer trigger dataChanged. It must run before _model is overwritten, as the pointer is needed
// to disconnect.
void ModelDataExtractor::dropModel()
{
    if (_model)
        disconnect(_model, nullptr, this, nullptr);
    _model = nullptr;
}

void ModelDataExtractor::setModel(QJSValue model)
{
    // Strict comparison: assigning the same model again neither reconnects nor signals.
    if (model.strictlyEquals(_value))
        return;
    dropModel();
    _value = model;
    if (_value.isQObject()) {
        QObject* object = _value.toQObject();
        if (auto* itemModel = qobject_cast<QAbstractItemModel*>(object)) {
            _model = itemModel;
            connect(itemModel, &QAbstractItemModel::modelReset, this, &ModelDataExtractor::dataChanged);
            connect(itemModel, &QAbstractItemModel::dataChanged, this, &ModelDataExtractor::onDataChanged);
            // The rows read are gone with the model.
            connect(itemModel, &QObject::destroyed, this, &ModelDataExtractor::dataChanged);
        } else {
            qWarning() << "object but not a QAIM" << object;
        }
    } else if (!_value.isArray() && (_value.isVariant() || _value.isObject())) {
        const QVariant variant = _value.toVariant();
        if (variant.type() == QVariant::StringList)
            _stringList = variant.toStringList();
        else
            qWarning() << Q_FUNC_INFO << "variant but not a QStringList" << variant;
    }
    Q_EMIT modelChanged();
    Q_EMIT dataChanged();
}

// Tries the sources in a fixed order: live item model, other QObject, string list, JavaScript
// array. An index out of range gives an empty QVariant in each of them.
QVariant ModelDataExtractor::data() const
{
    if (_model) {
        const QModelIndex row = _model->index(_index, 0);
        if (!row.isValid())
            return {};
        // Qt::DisplayRole stands when the role is empty or when the model has no role of that
        // name.
        int roleNumber = Qt::DisplayRole;
        if (!_role.isEmpty()) {
            const QByteArray name = _role.toUtf8();
            const QHash<int, QByteArray> names = _model->roleNames();
            for (auto it = names.cbegin(); it != names.cend(); ++it)
                if (it.value() == name) {
                    roleNumber = it.key();
                    break;
                }
        }
        return _model->data(row, roleNumber);
    }
    if (_value.isQObject()) // a destroyed model, or an object that is none
        return {};
    if (!_stringList.isEmpty()) {
        if (_index >= 0 && _index < _stringList.size())
            return _stringList.at(_index);
        return {};
    }
    if (_value.isArray()) {
        if (_index < 0)
            return {};
        // The negative check above matters because the cast would turn -1 into a huge index. An
        // index past the end reads as undefined, which converts to an empty QVariant.
        const QJSValue element = _value.property(quint32(_index));
        if (element.isQObject()) {
            QObject* object = element.toQObject();
            // For an array of objects the role is used as a property name; for plain elements it
            // is ignored.
            return object ? object->property(_role.toUtf8().constData()) : QVariant();
        }
        return element.toVariant();
    }
    if (!_value.isUndefined() && !_value.isNull())
        qWarning() << "Unable to convert model data:" << _value.toString();
    return {};
}

void ModelDataExtractor::setIndex(int index)
{
    if (index == _index)
        return;
    _index = index;
    Q_EMIT indexChanged(index);
    Q_EMIT dataChanged();
}

void ModelDataExtractor::setRole(const QString& role)
{
    if (role == _role)
        return;
    _role = role;
    Q_EMIT roleChanged(role);
    Q_EMIT dataChanged();
}

void ModelDataExtractor::onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    // The range is inclusive and only rows count: with index 3, a change of rows 2 to 5 signals
    // and one of rows 4 to 5 does not. Columns are not compared.
    if (_index >= topLeft.row() && _index <= bottomRight.row())
        Q_EMIT dataChanged();
}

// ---- FileDialogWrapper ----------------------------------------------------------------------

namespace {

// Empty until setChooser stores a function; open() then falls back to showChooser.
FileDialogWrapper::Chooser& chooser()
{
    static FileDialogWrapper::Chooser instance;
    return instance;
}

// Blocks until the user closes the dialog. A folder choice takes no name filter, so `filter`
// matters only for files.
QUrl showChooser(const QString& title, const QUrl& folder, const QString& filter, bool folders)
{
    if (folders)
        return QFileDialog::getExistingDirectoryUrl(nullptr, title, folder, QFileDialog::ShowDirsOnly, {});
    return QFileDialog::getOpenFileUrl(nullptr, title, folder, filter, nullptr, {}, {});
}

} // namespace

FileDialogWrapper::FileDialogWrapper(QObject* parent) : QObject(parent) {}

void FileDialogWrapper::setChooser(Chooser chooserFunction) { chooser() = std::move(chooserFunction); }

void FileDialogWrapper::open()
{
    // The conditional yields a copy, kept alive by the reference, so replacing the chooser while
    // the dialog is up does not disturb the running call.
    const Chooser& ask = chooser() ? chooser() : Chooser(showChooser);
    const QUrl chosen = ask(_title, _folder, _filter, _selectFolder);
    // A cancelled dialog returns an empty address. The previous fileUrl is then kept.
    if (chosen.isValid() && !chosen.isEmpty()) {
        _fileUrl = chosen;
        Q_EMIT accepted();
    } else {
        Q_EMIT rejected();
    }
}

void FileDialogWrapper::setFolder(const QUrl& folder)
{
    if (folder == _folder)
        return;
    _folder = folder;
    Q_EMIT folderChanged(folder);
}

void FileDialogWrapper::setTitle(const QString& title)
{
    if (title == _title)
        return;
    _title = title;
    Q_EMIT titleChanged(title);
}

void FileDialogWrapper::setSelectFolder(bool selectFolder)
{
    if (selectFolder == _selectFolder)
        return;
    _selectFolder = selectFolder;
    Q_EMIT selectFolderChanged(selectFolder);
}

void FileDialogWrapper::setFileUrl(const QUrl& fileUrl)
{
    if (fileUrl == _fileUrl)
        return;
    _fileUrl = fileUrl;
    Q_EMIT fileUrlChanged(fileUrl);
}

// Goes through setFileUrl, so an equal path is ignored and fileUrlChanged announces a new one.
void FileDialogWrapper::setFilePath(const QString& path) { setFileUrl(QUrl::fromLocalFile(path)); }

void FileDialogWrapper::setFilter(const QString& filter)
{
    if (filter == _filter)
        return;
    _filter = filter;
    Q_EMIT filterChanged(filter);
}

// ---- Radio button group ---------------------------------------------------------------------

QmlRadioButtonGroup::QmlRadioButtonGroup(QObject* parent) : QObject(parent) {}

void QmlRadioButtonGroup::setSelected(QObject* selected)
{
    if (selected == _selected)
        return;
    _selected = selected;
    Q_EMIT selectedChanged(selected);
}

QmlRadioButtonGroupAttached* QmlRadioButtonGroup::qmlAttachedProperties(QObject* object)
{
    // The object it is attached to becomes the parent and so deletes it.
    return new QmlRadioButtonGroupAttached(object);
}

QmlRadioButtonGroupAttached::QmlRadioButtonGroupAttached(QObject* parent) : QObject(parent) {}

// The group's `selected` has to be this attached object itself, not the item it is attached to.
// Without a group, or after the group was destroyed, the answer is false.
bool QmlRadioButtonGroupAttached::isSelected() const { return _group && _group->selected() == this; }

void QmlRadioButtonGroupAttached::setGroup(QmlRadioButtonGroup* group)
{
    if (group == _group)
        return;
    // Leaves the former group first, or its selection changes would still be reported here. On the
    // first call the connection is empty and this does nothing.
    disconnect(_connection);
    _group = group;
    // Every member of the group hears each selection change and emits isSelectedChanged, including
    // those whose answer stayed the same.
    if (group)
        _connection = connect(group, &QmlRadioButtonGroup::selectedChanged, this,
                              [this] { Q_EMIT isSelectedChanged(isSelected()); });
    Q_EMIT groupChanged(group);
    Q_EMIT isSelectedChanged(isSelected());
}

// ---- StackController ------------------------------------------------------------------------

StackController::StackController(QObject* parent) : QObject(parent) {}

// Pages and titles are parallel lists with the top at position 0, so both change before the
// signal. Pushing A and then B gives [B, A]: B is current and A the previous title.
void StackController::push(const QUrl& page, const QString& title)
{
    _pages.prepend(page);
    _titles.prepend(title);
    Q_EMIT currentPageChanged();
}

// Does nothing on an empty stack. The last page can be popped too; the current address and title
// are then empty.
void StackController::pop()
{
    if (_pages.isEmpty())
        return;
    _pages.removeFirst();
    _titles.removeFirst();
    Q_EMIT currentPageChanged();
}

// Drops the whole stack, not just its top: one page remains and canGoBack turns false.
void StackController::replace(const QUrl& page, const QString& title)
{
    _pages = {page};
    _titles = QStringList{title};
    Q_EMIT currentPageChanged();
}

namespace aerovane::launcher {

// The names given here are the ones pages write, and two differ from their classes: FileDialog and
// RadioButtonGroup. The attached type has no name of its own and is reached through its group.
void registerQmlItemTypes(const char* uri, int major, int minor)
{
    qmlRegisterType<HoverArea>(uri, major, minor, "HoverArea");
    qmlRegisterType<ModelDataExtractor>(uri, major, minor, "ModelDataExtractor");
    qmlRegisterType<FileDialogWrapper>(uri, major, minor, "FileDialog");
    qmlRegisterType<QmlRadioButtonGroup>(uri, major, minor, "RadioButtonGroup");
    qmlRegisterType<StackController>(uri, major, minor, "StackController");
}

} // namespace aerovane::launcher
