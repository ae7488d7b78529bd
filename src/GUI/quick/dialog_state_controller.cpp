/*
 * Keeps the callbacks in a map by key and tells QML when it goes from empty to filled. Storing
 * further callbacks or replacing one sends no signal. Applying leaves the map and canApply as they
 * were, and cancel resets both.
 */
#include "src/GUI/quick/dialog_state_controller.hpp"

#include <QDebug>
#include <QJSValueList>

#include <utility>

DialogStateController::DialogStateController(QObject* parent) : QObject(parent) {}

void DialogStateController::add(const QString& key, QJSValue cb)
{
    if (!cb.isCallable()) {
        qWarning() << "tried to insert non-callable into state key:" << key;
        return;
    }
    // Read before the insertion, after which the map is no longer empty.
    const bool wasEmpty = _callbacks.empty();
    _callbacks[key] = std::move(cb);
    if (wasEmpty) {
        _canApply = true;
        Q_EMIT canApplyChanged(true);
    }
}

void DialogStateController::apply()
{
    // A callback may add or cancel while it runs: call a copy of the map as it stands.
    const std::map<QString, QJSValue> callbacks = _callbacks;
    for (const auto& [key, cb] : callbacks) {
        QJSValue callable = cb;
        callable.call(QJSValueList{QJSValue(key)});
    }
}

void DialogStateController::cancel()
{
    _callbacks.clear();
    _canApply = false;
    Q_EMIT canApplyChanged(false);
}

void DialogStateController::restoreDefaults() {}

void DialogStateController::setCanRestoreDefaults(bool canRestoreDefaults)
{
    // Staying silent on an unchanged value keeps properties bound to each other from signalling in
    // a loop.
    if (canRestoreDefaults == _canRestoreDefaults)
        return;
    _canRestoreDefaults = canRestoreDefaults;
    Q_EMIT canRestoreDefaultsChanged(canRestoreDefaults);
}
