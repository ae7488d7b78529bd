/*
 * Holds each keyword table as its rows plus an index by keyword and an index by value, all filled
 * once in the constructor. A look-up runs from findAttrValue() through find(), which picks a scan
 * or the tree by table size, and a miss becomes an exception in findAttrValue(). The way back,
 * findAttrName() through name(), yields an empty string instead.
 */
#include "keelson/scene/util/effect_keywords.hpp"

#include <osg/BlendFunc>

namespace keelson {

EffectKeywordTable::EffectKeywordTable(std::initializer_list<Entry> entries) : _entries(entries)
{
    for (const Entry& entry : _entries) {
        // The views, like the row pointers, refer to the caller's characters, which must therefore
        // outlive the table, as string literals do; the two trees own copies. emplace() leaves an
        // existing key alone, so the first row of a repeated keyword or value wins.
        _names.emplace_back(entry.first);
        _byName.emplace(entry.first, entry.second);
        _byValue.emplace(entry.second, entry.first);
    }
}

bool EffectKeywordTable::find(std::string_view keyword, int& value) const
{
    // Most tables hold a handful of keywords (filters, wrap modes): a scan of those beats
    // the tree. The first row of a name wins either way, as in the tree.
    if (_entries.size() <= 8) {
        for (size_t i = 0; i < _names.size(); ++i)
            if (keyword == _names[i]) {
                value = _entries[i].second;
                return true;
            }
        return false;
    }
    // The transparent std::less<> compares the view with the stored keys directly, without a
    // temporary string.
    auto found = _byName.find(keyword);
    if (found == _byName.end())
        return false;
    value = found->second;
    return true;
}

const std::string* EffectKeywordTable::name(int value) const
{
    auto found = _byValue.find(value);
    return found == _byValue.end() ? nullptr : &found->second;
}

int findAttrValue(const EffectKeywordTable& table, const std::string& keyword)
{
    int value = 0;
    if (!table.find(keyword, value))
        throw effect::BuilderException("findAttr: could not find attribute " + keyword);
    return value;
}

int findAttrValue(const EffectKeywordTable& table, const KSPropertyNode* node)
{
    if (!node)
        throw effect::BuilderException("findAttr: empty property");
    const char* text = node->getStringValue();
    // Empty text is refused here so that it gets its own message instead of that of an unknown
    // keyword.
    if (!text || !*text)
        throw effect::BuilderException("findAttr: no name for lookup");
    int value = 0;
    if (!table.find(std::string_view(text), value)) // no string made on the hit path
        throw effect::BuilderException("findAttr: could not find attribute " + std::string(text));
    return value;
}

std::string findAttrName(const EffectKeywordTable& table, int value)
{
    const std::string* name = table.name(value);
    return name ? *name : std::string();
}

const EffectKeywordTable& blendFactorTable()
{
    // With 15 rows this table is searched through the tree, not the scan.
    static const EffectKeywordTable table{
        {"dst-alpha", osg::BlendFunc::DST_ALPHA},
        {"dst-color", osg::BlendFunc::DST_COLOR},
        {"one", osg::BlendFunc::ONE},
        {"one-minus-dst-alpha", osg::BlendFunc::ONE_MINUS_DST_ALPHA},
        {"one-minus-dst-color", osg::BlendFunc::ONE_MINUS_DST_COLOR},
        {"one-minus-src-alpha", osg::BlendFunc::ONE_MINUS_SRC_ALPHA},
        {"one-minus-src-color", osg::BlendFunc::ONE_MINUS_SRC_COLOR},
        {"src-alpha", osg::BlendFunc::SRC_ALPHA},
        {"src-alpha-saturate", osg::BlendFunc::SRC_ALPHA_SATURATE},
        {"src-color", osg::BlendFunc::SRC_COLOR},
        {"constant-color", osg::BlendFunc::CONSTANT_COLOR},
        {"one-minus-constant-color", osg::BlendFunc::ONE_MINUS_CONSTANT_COLOR},
        {"constant-alpha", osg::BlendFunc::CONSTANT_ALPHA},
        {"one-minus-constant-alpha", osg::BlendFunc::ONE_MINUS_CONSTANT_ALPHA},
        {"zero", osg::BlendFunc::ZERO},
    };
    return table;
}

} // namespace keelson
