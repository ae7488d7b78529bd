/*
 * Builds the contact objects and registers their script classes. The two derived constructors fix
 * the ContactType and hand the texts on to Contact, so the type follows the class that was built.
 * The script side mirrors that: both derived classes take their members from the Contact base.
 */
#include "src/Addons/contacts.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/ember/bind_ghost.hpp"

namespace aerovane::addons {

Contact::Contact(ContactType type, std::string name, std::string email, std::string url)
    : _type(type), _name(std::move(name)), _email(std::move(email)), _url(std::move(url))
{
}

std::string Contact::getTypeAsString() const
{
    switch (_type) {
    case ContactType::author:
        return "author";
    case ContactType::maintainer:
        return "maintainer";
    }
    // Reached when _type holds a number cast from outside the enumeration; the message shows it,
    // as in 7.
    throw ks_error("unexpected value for member of aerovane::addons::ContactType: " + std::to_string(int32_t(_type)),
                   "");
}

Author::Author(std::string name, std::string email, std::string url)
    : Contact(ContactType::author, std::move(name), std::move(email), std::move(url))
{
}

Maintainer::Maintainer(std::string name, std::string email, std::string url)
    : Contact(ContactType::maintainer, std::move(name), std::move(email), std::move(url))
{
}

void Contact::setupGhost()
{
    // The getters alone are bound, so scripts can neither call the setters nor see the type.
    ember::Ghost<Contact>::init("addons.Contact")
        .member("name", &Contact::getName)
        .member("email", &Contact::getEmail)
        .member("url", &Contact::getUrl);
}

void Author::setupGhost()
{
    ember::Ghost<Author>::init("addons.Author").addBase<Contact>();
}

void Maintainer::setupGhost()
{
    ember::Ghost<Maintainer>::init("addons.Maintainer").addBase<Contact>();
}

void setupContactGhosts()
{
    Contact::setupGhost();
    Author::setupGhost();
    Maintainer::setupGhost();
}

} // namespace aerovane::addons
