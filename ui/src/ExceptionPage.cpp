/*
 * Turns an unexpected failure into text that the user can read and copy. ExceptionMessage joins
 * the outermost message, a separator and a chain of type names and messages, built by recursion
 * through nested exceptions. The constructor keeps that string in _exceptionText and shows it, and
 * the copy button later sends the same stored string to the clipboard, so both always match.
 */
#include <Halyard/Streamer/Forms/ExceptionPage.h>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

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

// One line per failure, outermost first, following std::nested_exception.
void Describe(std::exception_ptr exception, std::string& out, int depth) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        if (depth > 0) out += "\n ---> ";
        out += Demangle(typeid(e).name()) + ": " + e.what();
        try {
            // Does nothing when e carries no nested exception, which is how the recursion normally
            // ends.
            std::rethrow_if_nested(e);
        } catch (...) {
            // Bounds the recursion: depths 0 to 32 give at most 33 entries, and anything nested
            // deeper is left out.
            if (depth < 32) Describe(std::current_exception(), out, depth + 1);
        }
    } catch (...) {
        if (depth > 0) out += "\n ---> ";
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
