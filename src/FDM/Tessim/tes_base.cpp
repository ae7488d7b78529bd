#include "src/FDM/Tessim/tes_base.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace Tessim {

int16_t AVTesBase::DebugLevel = 0;

std::deque<AVTesBase::Message> AVTesBase::messages;
AVTesBase::Message AVTesBase::lastMessage;
uint32_t AVTesBase::messageId = 0;

void AVTesBase::PutMessage(const std::string& text)
{
    Message msg;
    msg.fdmId = messageId++;
    msg.text = text;
    messages.push_back(std::move(msg));
}

void AVTesBase::PutMessage(const std::string& text, bool value)
{
    Message msg;
    msg.fdmId = messageId++;
    msg.text = text;
    msg.type = Message::eBool;
    msg.bVal = value;
    messages.push_back(std::move(msg));
}

AVTesBase::Message* AVTesBase::NextMessage()
{
    if (messages.empty())
        return nullptr;
    lastMessage = std::move(messages.front());
    messages.pop_front();
    return &lastMessage;
}

namespace {

AVRandom& defaultRandom()
{
    static AVRandom generator(1);
    return generator;
}

AVRandom* installedRandom = nullptr;

bool isBlank(unsigned char c) { return std::isspace(c) != 0; }

} // namespace

void AVRandom::Seed(uint32_t seed)
{
    mtInit(&_state, seed);
    _haveSaved = false;
    _saved = 0.0;
}

double AVRandom::Gaussian()
{
    if (_haveSaved) {
        _haveSaved = false;
        return _saved;
    }
    double u1, u2, s;
    do {
        u1 = Uniform();
        u2 = Uniform();
        s = u1 * u1 + u2 * u2;
    } while (s <= 0.0 || s >= 1.0);
    const double scale = std::sqrt(-2.0 * std::log(s) / s);
    _saved = u2 * scale;
    _haveSaved = true;
    return u1 * scale;
}

AVRandom& AVTesBase::Random() { return installedRandom ? *installedRandom : defaultRandom(); }

void AVTesBase::InstallRandom(AVRandom* generator) { installedRandom = generator; }

bool AVTesBase::IsNumber(const std::string& text)
{
    // sign? (digits [. digits?] | . digits) ([eE] sign? digits)?
    size_t i = 0;
    const size_t n = text.size();
    auto digits = [&] {
        const size_t start = i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        return i > start;
    };
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    bool mantissa = digits();
    if (i < n && text[i] == '.') {
        ++i;
        mantissa = digits() || mantissa;
    }
    if (!mantissa)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == n;
}

double AVTesBase::ToNumber(const std::string& text) { return std::atof(text.c_str()); }

std::string& AVTesBase::Trim(std::string& text)
{
    size_t end = text.size();
    while (end > 0 && isBlank(static_cast<unsigned char>(text[end - 1])))
        --end;
    size_t start = 0;
    while (start < end && isBlank(static_cast<unsigned char>(text[start])))
        ++start;
    text = text.substr(start, end - start);
    return text;
}

std::vector<std::string> AVTesBase::SplitText(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::string whole = text;
    Trim(whole);
    size_t start = 0;
    while (start <= whole.size()) {
        size_t end = whole.find(separator, start);
        if (end == std::string::npos)
            end = whole.size();
        std::string piece = whole.substr(start, end - start);
        Trim(piece);
        if (!piece.empty())
            pieces.push_back(std::move(piece));
        start = end + 1;
    }
    return pieces;
}

std::string ReplaceFirst(const std::string& text, const std::string& pattern, const std::string& replacement)
{
    std::string result = text;
    const size_t at = result.find(pattern);
    if (at != std::string::npos && !pattern.empty())
        result.replace(at, pattern.size(), replacement);
    return result;
}

std::string IndexedPropertyName(const std::string& name, int index)
{
    return name + "[" + std::to_string(index) + "]";
}

} // namespace Tessim
