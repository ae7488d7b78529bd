// The XML front end: the same document parsed from memory and from a stream, with a visitor
// that keeps every attribute list and walks what it is given, as readers do.

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/xml_reader.hpp"

#include <cstdint>
#include <sstream>
#include <string>

namespace {

class Walker : public XMLVisitor
{
public:
    void startElement(const char* name, const XMLAttributes& atts) override
    {
        _sum += std::string(name).size();
        // atts is const, so the later setValue goes to this copy and leaves the parser's list
        // alone.
        XMLAttributesDefault kept(atts);
        for (int i = 0; i < atts.size(); ++i) {
            // A null value counts as 0, since std::string must not be built from null.
            const char* value = atts.getValue(atts.getName(i));
            _sum += value ? std::string(value).size() : 0;
            // A negative index would convert to a huge size_t; unsigned addition then wraps, which
            // is well defined: 5 plus -1 gives 4.
            _sum += static_cast<size_t>(kept.findAttribute(atts.getName(i)));
        }
        kept.setValue("n", "1");
        _sum += kept.hasAttribute("n") ? 1 : 0;
        _sum += static_cast<size_t>(getLine() + getColumn());
    }
    void endElement(const char* name) override { _sum += std::string(name).size(); }
    void data(const char* s, int length) override { _text.append(s, static_cast<size_t>(length)); }
    void pi(const char* target, const char* data) override
    {
        _sum += std::string(target).size() + std::string(data).size();
    }

private:
    size_t _sum = 0;
    std::string _text;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    if (size > (1u << 20))
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    try {
        Walker w;
        readXML(text, static_cast<int>(size), w);
    } catch (const ks_exception&) {
    }
    // A second try block and a new Walker, so the stream parse runs even when the memory parse
    // threw.
    try {
        Walker w;
        // Built with the size, so zero bytes inside the input are kept.
        std::istringstream in(std::string(text, size));
        readXML(in, w, "input.xml");
    } catch (const ks_exception&) {
    }
    return 0;
}
