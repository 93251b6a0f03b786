#pragma once
#include <string>

#include <Halyard/Core/Event.h>

namespace Halyard::Streamer::Common::Helpers {

// Services that raise property-change notifications carrying the property's name.
class INotifyPropertyChanged {
public:
    virtual ~INotifyPropertyChanged() = default;
    virtual const Core::Event<const std::string&>& PropertyChangedEvent() const = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
