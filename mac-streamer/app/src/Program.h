#pragma once
#include <exception>
#include <string>

namespace Halyard::Mac::Streamer {

class Program {
public:
    // The application title: the main window's and the error window's title.
    static const std::string ApplicationTitle;

    // Runs the application. An exception that escapes the main loop is shown in the error window
    // while the main loop runs again; a second one ends the process.
    static int Main(int argc, char** argv);
    // The handler of a failure that escaped the main loop: logs it, shows it in the error window,
    // shows the disconnected icon and closes the main window. Runs on the main thread.
    static void ShowFatalError(std::exception_ptr error);
};

}  // namespace Halyard::Mac::Streamer
