// Contacts: authors and maintainers as records and as script objects.

#include "src/Addons/contacts.hpp"
#include "src/Addons/tests/addon_test_support.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

using namespace aerovane::addons;

namespace {

// Checks the records in plain C++ first, then the same classes as script objects: ContactScript
// turns them into ghosts, binds those to script names and compares the printed text or the error
// text of each script. Here email and url left out of a constructor read back as empty strings,
// and the setters replace the texts of an existing record.
TEST(Contacts, RecordsKeepTheirTexts)
{
    Author a("Ada", "ada@example.org", "https://example.org/ada");
    Maintainer m("Max");
    EXPECT_EQ(a.getType(), ContactType::author);
    EXPECT_EQ(a.getTypeAsString(), "author");
    EXPECT_EQ(m.getType(), ContactType::maintainer);
    EXPECT_EQ(m.getTypeAsString(), "maintainer");
    EXPECT_EQ(a.getEmail(), "ada@example.org");
    EXPECT_EQ(a.getUrl(), "https://example.org/ada");
    EXPECT_EQ(m.getEmail(), "");
    EXPECT_EQ(m.getUrl(), "");
    m.setName("Maxine");
    m.setEmail("m@example.org");
    m.setUrl("u");
    EXPECT_EQ(m.getName() + m.getEmail() + m.getUrl(), "Maxinem@example.orgu");

    // The cast makes a ContactType that equals no enumerator. The constructor takes it; the throw
    // is expected from getTypeAsString, with the number 5 at the end of the message. Without the
    // ADD_FAILURE a lookup that returned some text would pass unnoticed.
    const Contact odd(static_cast<ContactType>(5), "x");
    try {
        odd.getTypeAsString();
        ADD_FAILURE();
    } catch (const ks_error& e) {
        EXPECT_STREQ(e.getMessage(), "unexpected value for member of aerovane::addons::ContactType: 5");
    }
}

class ContactScript : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite, so the ghost types are set up before a test
    // calls toEmber.
    static void SetUpTestSuite() { setupContactGhosts(); }
    addontest::ScriptHost host;
};

TEST_F(ContactScript, MembersAreReadOnlyTexts)
{
    // Bob is given a name only, so the script prints him as "Bob||", with empty texts rather than
    // nil.
    const std::vector<AuthorRef> authors = {AuthorRef(new Author("Ada", "ada@example.org", "https://a.example")),
                                            AuthorRef(new Author("Bob"))};
    const MaintainerRef maintainer(new Maintainer("Max", "", "https://m.example"));
    std::vector<emRef> ghosts;
    for (const AuthorRef& a : authors)
        ghosts.push_back(ember::toEmber(host.c, a));
    emRef list = ember::toEmber(host.c, ghosts);
    emRef m = ember::toEmber(host.c, maintainer);
    const std::vector<std::pair<std::string, emRef>> bound = {{"authors", list}, {"m", m}};

    EXPECT_EQ(host.run("foreach (var a; authors) print(a.name, \"|\", a.email, \"|\", a.url, \";\");"
                       "print(m.name, \"|\", m.email, \"|\", m.url, \" \", size(authors));",
                       bound),
              "Ada|ada@example.org|https://a.example;Bob||;Max||https://m.example 2");
    EXPECT_EQ(host.run("print(ghosttype(authors[0]), \" \", ghosttype(m));", bound), "addons.Author addons.Maintainer");
    // A write to a known member and a write to an unknown one fail with different texts. Reading
    // an unknown member fails too, but without the "ghost:" part.
    const std::pair<const char*, const char*> errors[] = {
        {"authors[0].name = \"Eve\";", "error: ghost: Write protected member: name"},
        {"m.url = \"x\";", "error: ghost: Write protected member: url"},
        {"authors[0].type = \"x\";", "error: ghost: No such member: type"},
        {"authors[0].type;", "error: No such member: type"},
    };
    for (const auto& [src, expected] : errors)
        EXPECT_EQ(host.run(src, bound), expected) << src;
    // An author is a contact to the host as well.
    EXPECT_EQ(ember::fromEmber<ContactRef>(host.c, emVec_get(list, 0)).get(), authors[0].get());
    // The types are not interchangeable: a maintainer asked for as an author gives an empty
    // reference, not a pointer to the wrong class.
    EXPECT_FALSE(ember::fromEmber<AuthorRef>(host.c, m));
}

} // namespace
