#pragma once
// The refusals of the add-on manager. Each kind of failure has its own class, but the
// classes add nothing to ks_exception: the message names the file, node, id or path
// concerned, and every handler catches them as ks_exception and shows the message.
// The origin of every add-on error thrown by the system is empty.

#include "keelson/debug/exception.hpp"

#include <string>

namespace aerovane::addons::errors {

class error : public ks_exception
{
public:
    explicit error(const std::string& message, const std::string& origin = {});
    explicit error(const char* message, const char* origin = nullptr);
};

#define AV_ADDON_ERROR_CLASS(name)                                                              \
    class name : public error                                                                  \
    {                                                                                          \
    public:                                                                                    \
        explicit name(const std::string& message) : error(message, std::string()) {}           \
    }

AV_ADDON_ERROR_CLASS(error_loading_config_file);
AV_ADDON_ERROR_CLASS(no_metadata_file_found);
AV_ADDON_ERROR_CLASS(error_loading_metadata_file);
AV_ADDON_ERROR_CLASS(error_loading_menubar_items_file);
AV_ADDON_ERROR_CLASS(unable_to_create_addon_storage_dir);
AV_ADDON_ERROR_CLASS(duplicate_registration_attempt);
AV_ADDON_ERROR_CLASS(av_version_too_old);
AV_ADDON_ERROR_CLASS(av_version_too_recent);
AV_ADDON_ERROR_CLASS(invalid_resource_path);

#undef AV_ADDON_ERROR_CLASS

} // namespace aerovane::addons::errors
