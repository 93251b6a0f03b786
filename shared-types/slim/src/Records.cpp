#include <Halyard/Kestrel/Slim/RawControllerState.h>
#include <Halyard/Kestrel/Slim/RawGamepadState.h>
#include <Halyard/Kestrel/Slim/RawKeyboardState.h>
#include <Halyard/Kestrel/Slim/RawMouseState.h>
#include <Halyard/Kestrel/Slim/RawPointerState.h>
#include <Halyard/Kestrel/Slim/Rectangle.h>
#include <Halyard/Kestrel/Slim/Size2.h>

#include <locale>
#include <sstream>

namespace Halyard::Kestrel::Slim {

std::string Size2::ToString() const {
    return "{Width=" + std::to_string(Width) + ", Height=" + std::to_string(Height) + "}";
}

std::string Rectangle::ToString() const {
    std::ostringstream s;
    // The global locale may group digits, so a width of 1920 can come out as 1,920.
    s.imbue(std::locale());
    s << "{X=" << X << ",Y=" << Y << ",Width=" << Width << ",Height=" << Height << "}";
    return s.str();
}

std::string RawKeyboardState::ToString() const {
    std::string text = "[";
    // Empty entries are printed too, so the text has eight key:state pairs whatever is held down.
    for (int i = 0; i < EntryCount; ++i) {
        if (i) text += ", ";
        text += std::to_string(static_cast<int>(Entries[i].Key)) + ":" + std::to_string(Entries[i].State);
    }
    return text + "]";
}

std::string RawMouseState::ToString() const {
    std::ostringstream s;
    s << "Active=" << int(IsActive) << " Buttons=" << int(LeftButton) << int(MiddleButton) << int(RightButton)
      << int(ExtraButton1) << int(ExtraButton2) << " X=" << X << " Y=" << Y << " Wheel=" << int(HorizontalWheel) << ","
      << int(VerticalWheel);
    return s.str();
}

std::string RawPointerState::ToString() const {
    std::ostringstream s;
    // Unused1 is not printed although it counts in Equals, so two unequal pointers can give the
    // same text.
    s << "Active=" << int(IsActive) << " L=" << int(LeftButton) << " R=" << int(RightButton)
      << " M=" << int(MiddleButton) << " X=" << X << " Y=" << Y;
    return s.str();
}

std::string RawGamepadState::ToString() const {
    std::ostringstream s;
    // Buttons is a signed 16-bit value, so a mask with only its top bit set prints as -32768.
    s << "Buttons=" << Buttons << " Triggers=" << int(LeftTrigger) << "," << int(RightTrigger) << " Left=" << LeftX
      << "," << LeftY << " Right=" << RightX << "," << RightY;
    return s.str();
}

std::string RawControllerState::ToString() const {
    std::ostringstream s;
    // The analog bytes need the cast to print as numbers; the 16-bit fields do not.
    s << "Buttons=" << Buttons << "," << Buttons2 << " Analog=" << int(Analog1) << "," << int(Analog2)
      << " Axes=" << Axis1 << "," << Axis2 << "," << Axis3 << "," << Axis4;
    return s.str();
}

}  // namespace Halyard::Kestrel::Slim
