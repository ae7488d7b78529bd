#pragma once
// The handles and the status code shared by the package root, its catalogues, their
// packages and the installs of those packages.
//
// Every package-system object is intrusively reference counted (weak handles allowed, as
// the scripts' ghosts need) and passed around through these KSSharedPtr handles; a package points back at its catalogue and a catalogue at its
// root without owning them.

#include "keelson/io/http_request.hpp"
#include "keelson/threads/referenced.hpp"
#include "keelson/threads/weak_referenced.hpp"

#include <cstdint>
#include <vector>

namespace keelson::pkg {

class Root;
class Catalog;
class Package;
class Install;
class Delegate;

using RootRef = KSSharedPtr<Root>;
using CatalogRef = KSSharedPtr<Catalog>;
using PackageRef = KSSharedPtr<Package>;
using InstallRef = KSSharedPtr<Install>;
using RequestRef = KSSharedPtr<HTTP::Request>;

using CatalogList = std::vector<CatalogRef>;
using PackageList = std::vector<PackageRef>;

/// The outcome of a catalogue load or refresh and of an install, as the delegates see it.
/// The values are stored and shown to scripts: never renumber them.
enum Status : int32_t {
    Success = 0,
    UnknownFailure = 1,
    InProgress = 2,
    ChecksumFailure = 3,   // the archive's MD5 differs from the catalogue's
    DownloadFailure = 4,
    ExtractFailure = 5,    // the archive or the catalogue file cannot be read
    FilesystemFailure = 6,
    VersionMismatch = 7,   // the catalogue is not meant for this application version
    NotFound = 8,          // HTTP 404
    Forbidden = 9,         // HTTP 403
    ValidationFailure = 10,
    Refreshed = 11,
    Cancelled = 12,
    DisabledByUser = 13,
};

} // namespace keelson::pkg

namespace pkg = keelson::pkg;
