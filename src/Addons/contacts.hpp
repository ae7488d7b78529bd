#pragma once
// The people an add-on credits: its authors and its maintainers, each a name with an
// optional email and web address. Shared through KSSharedPtr by the add-on record and by
// scripts, which read them as "addons.Author" and "addons.Maintainer" objects (both
// "addons.Contact") with the read-only members name, email and url.
//
// Threads: a contact is built by the metadata reader and then only read; the script classes
// are registered and used on the interpreter's thread.

#include "keelson/threads/weak_referenced.hpp"

#include <cstdint>
#include <string>

namespace aerovane::addons {

enum class ContactType : int32_t { author = 0, maintainer = 1 };

class Contact : public KSVirtualWeakReferenced
{
public:
    Contact(ContactType type, std::string name, std::string email = {}, std::string url = {});
    ~Contact() override = default;

    ContactType getType() const { return _type; }
    /// "author" or "maintainer"; ks_error for a type outside the enumeration.
    std::string getTypeAsString() const;
    std::string getName() const { return _name; }
    std::string getEmail() const { return _email; }
    std::string getUrl() const { return _url; }
    void setName(const std::string& name) { _name = name; }
    void setEmail(const std::string& email) { _email = email; }
    void setUrl(const std::string& url) { _url = url; }

    /// Registers "addons.Contact"; before the classes derived from it.
    static void setupGhost();

private:
    ContactType _type;
    std::string _name;
    std::string _email;
    std::string _url;
};

class Author : public Contact
{
public:
    explicit Author(std::string name, std::string email = {}, std::string url = {});
    /// Registers "addons.Author" with the members of "addons.Contact".
    static void setupGhost();
};

class Maintainer : public Contact
{
public:
    explicit Maintainer(std::string name, std::string email = {}, std::string url = {});
    static void setupGhost();
};

using ContactRef = KSSharedPtr<Contact>;
using AuthorRef = KSSharedPtr<Author>;
using MaintainerRef = KSSharedPtr<Maintainer>;

/// The three script classes, base first.
void setupContactGhosts();

} // namespace aerovane::addons
