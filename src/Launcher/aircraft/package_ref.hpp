#pragma once
// A catalogue package as a QVariant value (the aircraft model's package role, registered as
// "keelson::pkg::PackageRef"). Include it before any Qt header: the property tree, which the
// package pulls in, names a member "slots".

#include "keelson/package/package.hpp"

#include <QMetaType>

Q_DECLARE_METATYPE(keelson::pkg::PackageRef)
