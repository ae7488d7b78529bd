// Reference words for the wire-format tests and benchmarks: libtirpc's XDR stream
// (RFC 4506) writing ints, floats and doubles into memory.
#pragma once

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstdint>
#include <variant>
#include <vector>

namespace xdrref {

using Item = std::variant<int32_t, float, double>;

inline std::vector<uint8_t> words(const std::vector<Item>& items)
{
    std::vector<uint8_t> out(items.size() * 8 + 8);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(out.data()), u_int(out.size()), XDR_ENCODE);
    for (Item item : items) {
        if (auto* i = std::get_if<int32_t>(&item))
            xdr_int(&x, i);
        else if (auto* f = std::get_if<float>(&item))
            xdr_float(&x, f);
        else
            xdr_double(&x, &std::get<double>(item));
    }
    out.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return out;
}

} // namespace xdrref
