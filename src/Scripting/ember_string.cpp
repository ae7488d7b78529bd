#include "src/Scripting/ember_string.hpp"

#include "src/Scripting/ember_bindings.hpp"

#include "keelson/ember/bind_context.hpp"
#include "keelson/ember/containers.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// Conversion failures read as the binding layer's wrapper gives them.
[[noreturn]] void fatal(emContext* c, const char* what) { emRuntimeError(c, "Fatal error in Ember call: %s", what); }

std::string_view textOf(emContext* c, emRef v)
{
    if (!emIsString(v))
        fatal(c, "Not a string");
    const emStringObj* s = emStrObj(v);
    return {emStrDataFast(s), size_t(emStrLenFast(s))};
}

int32_t numberOf(emContext* c, emRef v)
{
    const emRef n = emNumValue(v);
    if (emIsNil(n))
        fatal(c, "Not a number");
    return ember::fromEmber<int32_t>(c, n);
}

void require(emContext* c, int argc, int index)
{
    if (argc <= index)
        emRuntimeError(c, "Missing required arg #%d", index);
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The part of `me` from `pos`, at most `n` long (0 or negative: to the end), against `s`
// over both lengths. A position past the end, or negative, is an error.
int comparePart(emContext* c, std::string_view me, int32_t pos, int32_t n, std::string_view s)
{
    if (pos < 0 || size_t(pos) > me.size())
        fatal(c, "ember::String::compare: pos");
    std::string_view part = me.substr(size_t(pos));
    if (n > 0 && size_t(n) < part.size())
        part = part.substr(0, size_t(n));
    // string_view compares as char_traits<char>: bytes as unsigned char.
    return sign(part.compare(s));
}

emRef f_compare(emContext* c, emRef me, int argc, emRef* args)
{
    const std::string_view self = textOf(c, me);
    require(c, argc, 0);
    if (argc == 1)
        return emNum(comparePart(c, self, 0, 0, textOf(c, args[0])));
    require(c, argc, 2);
    const int32_t pos = numberOf(c, args[0]);
    const int32_t n = numberOf(c, args[1]);
    return emNum(comparePart(c, self, pos, n, textOf(c, args[2])));
}

emRef f_starts_with(emContext* c, emRef me, int argc, emRef* args)
{
    const std::string_view self = textOf(c, me);
    require(c, argc, 0);
    return emNum(self.starts_with(textOf(c, args[0])) ? 1 : 0);
}

emRef f_ends_with(emContext* c, emRef me, int argc, emRef* args)
{
    const std::string_view self = textOf(c, me);
    require(c, argc, 0);
    return emNum(self.ends_with(textOf(c, args[0])) ? 1 : 0);
}

// The start of a search: -1 when it lies outside the string.
int32_t startOf(emContext* c, std::string_view self, int argc, emRef* args)
{
    const int32_t pos = argc > 1 ? numberOf(c, args[1]) : 0;
    return pos < 0 || size_t(pos) >= self.size() ? -1 : pos;
}

emRef found(size_t at) { return emNum(at == std::string_view::npos ? -1.0 : double(at)); }

emRef f_find(emContext* c, emRef me, int argc, emRef* args)
{
    const std::string_view self = textOf(c, me);
    require(c, argc, 0);
    const std::string_view ch = textOf(c, args[0]);
    if (ch.size() != 1)
        emRuntimeError(c, "string::find: single character expected");
    const int32_t pos = startOf(c, self, argc, args);
    if (pos < 0)
        return emNum(-1);
    const void* at = std::memchr(self.data() + pos, ch[0], self.size() - size_t(pos));
    return emNum(at ? double(static_cast<const char*>(at) - self.data()) : -1.0);
}

emRef f_find_first_of(emContext* c, emRef me, int argc, emRef* args)
{
    const std::string_view self = textOf(c, me);
    require(c, argc, 0);
    const std::string_view chars = textOf(c, args[0]);
    const int32_t pos = startOf(c, self, argc, args);
    return pos < 0 || chars.empty() ? emNum(-1) : found(self.find_first_of(chars, size_t(pos)));
}

emRef f_find_first_not_of(emContext* c, emRef me, int argc, emRef* args)
{
    const std::string_view self = textOf(c, me);
    require(c, argc, 0);
    const std::string_view chars = textOf(c, args[0]);
    const int32_t pos = startOf(c, self, argc, args);
    return pos < 0 ? emNum(-1) : found(self.find_first_not_of(chars, size_t(pos)));
}

struct HookFiller {
    HookFiller()
    {
        avEmberBindingHooks().stringMethods = [](emRef, emRef methods, emContext* c) { initEmberString(methods, c); };
    }
} hookFiller;

} // namespace

emRef initEmberString(emRef stringMethods, emContext* c)
{
    // Symbol keys: a method call on a string finds its function by identity.
    const struct {
        const char* name;
        emNativeFn fn;
    } methods[] = {
        {"compare", f_compare},   {"starts_with", f_starts_with},     {"ends_with", f_ends_with},
        {"find", f_find},         {"find_first_of", f_find_first_of}, {"find_first_not_of", f_find_first_not_of},
    };
    for (const auto& m : methods)
        emHash_putSymbol(c, stringMethods, m.name, ember::toEmberCFunction(c, m.fn));
    return emNil();
}

extern "C" void av_link_ember_string() {}
