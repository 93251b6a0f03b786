/*
 * Shows message boxes through the registered service and throws InvalidOperationException when
 * there is none, so a question is never silently taken as answered.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Helpers/MessageBoxHelper.h>

namespace Halyard::Streamer::Common::Helpers {

using namespace Enums;

MessageBoxResult MessageBoxHelper::Show(const std::string& message, MessageBoxButton buttons, MessageBoxImage image,
                                        MessageBoxResult defaultResult, const std::string& caption) {
    auto helper = AppServices::MessageBoxHelper;
    if (!helper) throw Core::InvalidOperationException("no message box service is registered");
    return helper->Show(message, buttons, image, defaultResult, caption);
}

// Any result other than Yes counts as false, so callers should word the question so that false is
// the harmless answer.
bool MessageBoxHelper::ShowYesNo(const std::string& message, const std::string& caption,
                                 MessageBoxResult defaultResult) {
    return Show(message, MessageBoxButton::YesNo, MessageBoxImage::Question, defaultResult, caption) ==
           MessageBoxResult::Yes;
}

}  // namespace Halyard::Streamer::Common::Helpers
