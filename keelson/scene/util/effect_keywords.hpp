#pragma once
// Keyword tables of the effect system: each maps the fixed keyword texts of effect files to
// OpenGL enumerants and back, and findAttr is the one look-up every builder goes through.
// The blend-factor table lives here beside its first user, blend-function parsing; the effect
// builders' other tables are in keelson/scene/material.
//
// Keywords are matched exactly and case-sensitively. A failed look-up throws
// keelson::effect::BuilderException, which ends the building of the whole effect.
//
// Threads: tables are built once on first use (thread-safe) and only read afterwards.

#include "keelson/debug/exception.hpp"
#include "keelson/props/props.hpp"

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keelson::effect {

/// The exception of every effect builder; its origin, when set, is the path of the element
/// being built.
class BuilderException : public ks_exception
{
public:
    BuilderException() noexcept = default;
    explicit BuilderException(const char* message, const char* origin = nullptr) noexcept
        : ks_exception(message, origin)
    {
    }
    explicit BuilderException(const std::string& message, const std::string& origin = {}) noexcept
        : ks_exception(message, origin)
    {
    }
};

} // namespace keelson::effect

namespace keelson {

/// A two-way table of (keyword, value) pairs; keywords and values are unique within it.
class EffectKeywordTable
{
public:
    using Entry = std::pair<const char*, int>;
    EffectKeywordTable(std::initializer_list<Entry> entries);

    /// False when the table has no such keyword.
    bool find(std::string_view keyword, int& value) const;
    /// The keyword of a value, or null.
    const std::string* name(int value) const;
    /// The rows in the order they were given.
    const std::vector<Entry>& entries() const { return _entries; }

private:
    std::vector<Entry> _entries;
    std::vector<std::string_view> _names; // the rows' keywords, lengths known
    std::map<std::string, int, std::less<>> _byName;
    std::map<int, std::string> _byValue;
};

/// The value of `keyword`; an unknown one throws "findAttr: could not find attribute <keyword>".
int findAttrValue(const EffectKeywordTable& table, const std::string& keyword);
/// The value named by a node's text: a null node throws "findAttr: empty property", a node
/// without text "findAttr: no name for lookup".
int findAttrValue(const EffectKeywordTable& table, const KSPropertyNode* node);

template <typename T>
void findAttr(const EffectKeywordTable& table, const std::string& keyword, T& result)
{
    result = static_cast<T>(findAttrValue(table, keyword));
}

template <typename T>
void findAttr(const EffectKeywordTable& table, const KSPropertyNode* node, T& result)
{
    result = static_cast<T>(findAttrValue(table, node));
}

/// The keyword of a value, or the empty string.
std::string findAttrName(const EffectKeywordTable& table, int value);

/// Blend factors ("zero", "one", "src-alpha", ...), as GL_ZERO, GL_ONE, GL_SRC_ALPHA, ...
const EffectKeywordTable& blendFactorTable();

} // namespace keelson
