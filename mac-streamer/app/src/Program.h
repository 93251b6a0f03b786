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
    // After the main loop has ended: ends a running session, whose tear-down puts the display
    // modes and audio devices back, and leaves the registry and the local network.
    static void Shutdown();
    // Ends the process with the code once the log is written; a sanitized build checks for leaks
    // first and turns a clean code into 1 when it finds any.
    [[noreturn]] static void Exit(int code);
};

}  // namespace Halyard::Mac::Streamer
