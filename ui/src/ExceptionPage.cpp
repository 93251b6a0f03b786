#include <Halyard/Streamer/Forms/ExceptionPage.h>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Extensions/ObservableExtensions.h>

namespace Halyard::Streamer::Forms {

using Common::AppServices;
using Common::Extensions::ObservableExtensions;

namespace {

std::string Demangle(const char* name) {
    int status = 0;
    // __cxa_demangle returns malloc memory, or null when it fails, so the text is copied into
    // result before std::free, which accepts null as well.
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = (status == 0 && readable) ? readable : name;
    std::free(readable);
    return result;
}

// std::throw_with_nested throws a type of the library's that wraps the one the code named.
std::string TypeName(const std::type_info& type) {
    std::string name = Demangle(type.name());
    const std::string wrapper = "std::_Nested_exception<";
    if (name.rfind(wrapper, 0) == 0 && name.back() == '>')
        name = name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
    return name;
}

// Type and message of the failure, then every failure nested in it (each marked " ---> ", its
// stack following it), then the stack where this one was thrown: the innermost stack comes first,
// as it is the one closest to the cause.
void Describe(std::exception_ptr exception, std::string& out, int depth) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        out += TypeName(typeid(e)) + ": " + e.what();
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            if (depth < 32) {
                out += "\n ---> ";
                Describe(std::current_exception(), out, depth + 1);
                out += "\n   --- End of inner exception stack trace ---";
            }
        }
        const auto* traced = dynamic_cast<const Core::TracedException*>(&e);
        std::string stack = traced ? traced->StackTraceAtThrow().ToString() : std::string();
        out += "\n" + (stack.empty() ? std::string("   (no stack trace was recorded where this was thrown)") : stack);
    } catch (...) {
        auto* type = abi::__cxa_current_exception_type();
        out += type ? Demangle(type->name()) : std::string("unknown failure");
    }
}

std::string MessageOf(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown failure";
    }
}

}  // namespace

std::string ExceptionPage::ExceptionMessage(std::exception_ptr exception) {
    // std::rethrow_exception needs a non-null pointer, so null is answered here with an empty
    // string.
    if (!exception) return {};
    std::string description;
    Describe(exception, description, 0);
    return MessageOf(exception) + Separator + description;
}

ExceptionPage::ExceptionPage(std::exception_ptr exception) : ContentPage("ExceptionPage.qml") {
    Find("ExplanationLabel")
        ->setProperty("text", QStringLiteral("Halyard ran into an unexpected error. The details below help "
                                             "us find the cause; please include them when you report it."));
    if (exception) {
        _exceptionText = ExceptionMessage(exception);
        Find("DetailsLabel")->setProperty("text", QString::fromStdString(_exceptionText));
    }
    Keep(ObservableExtensions::SubscribeAsync<Core::Reactive::Unit>(Signal(Find("CopyButton"), "clicked()"),
                                                                    [this] { return CopyToClipboard(); }));
}

Core::Task<> ExceptionPage::CopyToClipboard() {
    AppServices::System->CopyToClipboard(_exceptionText);
    Find("ConfirmationLabel")->setProperty("visible", true);
    return Core::Task<>::CompletedTask();
}

}  // namespace Halyard::Streamer::Forms
