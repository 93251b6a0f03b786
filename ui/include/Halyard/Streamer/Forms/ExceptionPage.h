#pragma once
#include <exception>
#include <string>

#include <Halyard/Core/Task.h>
#include <Halyard/Streamer/Forms/ContentPage.h>

namespace Halyard::Streamer::Forms {

// The error window: a fixed explanation, the failure's text and a copy button. Fixed greys only.
class ExceptionPage final : public ContentPage {
public:
    explicit ExceptionPage(std::exception_ptr exception = nullptr);

    const std::string& ExceptionText() const { return _exceptionText; }

    // The message, a two-character separator, then the full description: type, message, every
    // nested failure and the stack where each was thrown.
    static std::string ExceptionMessage(std::exception_ptr exception);
    static constexpr const char* Separator = "\n\n";

    Core::Task<> CopyToClipboard();

private:
    std::string _exceptionText;
};

}  // namespace Halyard::Streamer::Forms
