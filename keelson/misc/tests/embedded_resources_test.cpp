/*
 * Registers small texts under virtual paths and looks them up by locale, falling back from region
 * to language to the neutral entry. The manager is one shared instance, and each test starts with
 * createInstance so that no entries or selected locale carry over from another test. Errors are
 * checked by type and message.
 */
#include "keelson/misc/embedded_resources.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

#include <cstring>

using keelson::EmbeddedResourceManager;
using keelson::RawEmbeddedResource;

namespace {

std::unique_ptr<RawEmbeddedResource> text(const char* t)
{
    // strlen leaves out the closing NUL, which is why "one" has size 3 below.
    return std::make_unique<RawEmbeddedResource>(t, std::strlen(t));
}

std::string contents(const EmbeddedResourceManager::ResourcePtr& r)
{
    // A missing resource becomes a readable text, so a failed comparison prints instead of
    // dereferencing null.
    return r ? r->str() : "<none>";
}

TEST(EmbeddedResources, LocaleFallbacks)
{
    EmbeddedResourceManager* m = EmbeddedResourceManager::createInstance();
    ASSERT_EQ(m, EmbeddedResourceManager::instance());
    // selectLocale returns the locale that was selected before, empty at first.
    EXPECT_EQ(m->selectLocale("de_CH"), "");
    m->addResource("x", text("neutral"));
    m->addResource("x", text("german"), "de");
    // For de_CH the search goes de_CH, de, neutral, and stops at de.
    EXPECT_EQ(contents(m->getResource("x")), "german");
    EXPECT_EQ(contents(m->getResource("x", "fr_FR")), "neutral");
    EXPECT_EQ(contents(m->getResource("x")), "german");  // unaffected by the explicit lookup
    EXPECT_EQ(m->selectLocale("it"), "de_CH");
    // Nothing is registered for "it" yet, so the neutral text is found.
    EXPECT_EQ(contents(m->getResource("x")), "neutral");

    // A resource added after a lookup is found by the next one.
    m->addResource("x", text("italian"), "it");
    EXPECT_EQ(contents(m->getResource("x")), "italian");
    EXPECT_EQ(m->getResource("y"), nullptr);
    EXPECT_EQ(m->getResource("X"), nullptr);  // paths are case-sensitive

    EXPECT_EQ(EmbeddedResourceManager::localesSearchList("fr_FR"),
              (std::vector<std::string>{"fr_FR", "fr", ""}));
    EXPECT_EQ(EmbeddedResourceManager::localesSearchList(""), (std::vector<std::string>{""}));
}

TEST(EmbeddedResources, DuplicatesAndMissingResources)
{
    EmbeddedResourceManager* m = EmbeddedResourceManager::createInstance();
    m->addResource("x", text("one"));
    // The same path may be used once per locale; only a repeat within one locale throws.
    m->addResource("x", text("fr"), "fr");
    try {
        m->addResource("x", text("two"));
        FAIL();
    } catch (const ks_error& e) {
        EXPECT_STREQ(e.getMessage(),
                     "Virtual path already in use for the default locale in the "
                     "EmbeddedResourceManager: 'x'");
    }
    try {
        m->addResource("x", text("two"), "fr");
        FAIL();
    } catch (const ks_error& e) {
        EXPECT_NE(std::string(e.getMessage()).find("locale 'fr'"), std::string::npos);
    }
    EXPECT_EQ(contents(m->getResource("x")), "one");  // the first registration stays

    try {
        m->getResourceOrThrow("/missing");
        FAIL();
    } catch (const ks_exception& e) {
        EXPECT_STREQ(e.getMessage(), "No embedded resource found at virtual path '/missing'");
    }
    // These free functions take no manager and so work on the current instance, where no locale is
    // selected and the neutral entry applies.
    EXPECT_EQ(keelson::embeddedResourceText("x"), "one");
    EXPECT_EQ(keelson::embeddedResourceSize("x"), 3u);
    EXPECT_THROW(keelson::embeddedResourceData("/missing"), ks_exception);

    // A new manager replaces the old one, empty.
    auto kept = m->getResource("x");
    EmbeddedResourceManager* fresh = EmbeddedResourceManager::createInstance();
    EXPECT_EQ(fresh->getResource("x"), nullptr);
    EXPECT_EQ(kept->str(), "one");  // callers keep what they obtained
}

}  // namespace
