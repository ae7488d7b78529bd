// The launcher's additional-arguments box (text the user types or a saved configuration
// restores): the tokenizer over any text. An invalid text has no tokens; a valid one has at
// most one token per "--" and the reports read without failing.

#include "fuzz/fuzz_support.hpp"

#include "src/Launcher/argument_tokenizer.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    LauncherArgumentTokenizer tokenizer;
    tokenizer.setArgString(text);
    const auto& tokens = tokenizer.tokenList();
    if (!tokenizer.isValid() && !tokens.empty())
        std::abort();
    if (static_cast<int>(tokens.size()) > text.count(QStringLiteral("--")))
        std::abort();
    (void)tokenizer.tokens();
    (void)tokenizer.havePositionalArgs();
    (void)tokenizer.haveUnsupportedArgs();
    (void)tokenizer.haveAircraftArgs();
    return 0;
}
