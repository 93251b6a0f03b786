/*
 * Pairs a standard exception base, which carries the message, with a base that carries the stack.
 * A handler can therefore catch one concrete type, a whole standard family such as
 * std::runtime_error, or TracedException for the stack alone. The constructors pass on only the
 * text; the stack base is default-constructed implicitly after the standard one.
 */
#pragma once
// Failure types shared by every library. Each maps to one kind of failure the system distinguishes.
#include <stdexcept>
#include <string>

#include <Halyard/Core/StackTrace.h>

namespace Halyard::Core {

// Where a failure was made: every failure type below records the stack when it is constructed
// (that is, where it is thrown) and keeps it through copies and nesting.
class TracedException {
public:
    virtual ~TracedException() = default;
    // The reference points into the exception object, so copy the trace if it must outlive the
    // handler.
    const Core::StackTrace& StackTraceAtThrow() const noexcept { return _stackTrace; }

protected:
    // Protected, so a trace exists only as part of a concrete failure type.
    TracedException() noexcept;
    TracedException(const TracedException&) = default;
    TracedException& operator=(const TracedException&) = default;

private:
    Core::StackTrace _stackTrace;
};

class ArgumentException : public std::invalid_argument, public TracedException {
public:
    explicit ArgumentException(const std::string& message) : std::invalid_argument(message) {}
};

// A handler for ArgumentException also catches this, so the narrower handler must come first. It
// is not a std::out_of_range.
class ArgumentOutOfRangeException : public ArgumentException {
public:
    explicit ArgumentOutOfRangeException(const std::string& message) : ArgumentException(message) {}
};

class TimeoutException : public std::runtime_error, public TracedException {
public:
    TimeoutException() : std::runtime_error("The operation has timed out.") {}
    explicit TimeoutException(const std::string& message) : std::runtime_error(message) {}
};

// Not an IOException: code that handles both must catch both.
class EndOfStreamException : public std::runtime_error, public TracedException {
public:
    EndOfStreamException() : std::runtime_error("Unable to read beyond the end of the stream.") {}
    explicit EndOfStreamException(const std::string& message) : std::runtime_error(message) {}
};

class InvalidDataException : public std::runtime_error, public TracedException {
public:
    explicit InvalidDataException(const std::string& message) : std::runtime_error(message) {}
};

class ObjectDisposedException : public std::logic_error, public TracedException {
public:
    // Takes the object's name, not a full message: "Pool" gives "Cannot access a disposed object:
    // Pool".
    explicit ObjectDisposedException(const std::string& objectName)
        : std::logic_error("Cannot access a disposed object: " + objectName) {}
};

class NotSupportedException : public std::logic_error, public TracedException {
public:
    explicit NotSupportedException(const std::string& message) : std::logic_error(message) {}
};

class InvalidOperationException : public std::logic_error, public TracedException {
public:
    explicit InvalidOperationException(const std::string& message) : std::logic_error(message) {}
};

// Being a std::runtime_error, cancellation also lands in handlers for that type unless it is
// caught earlier.
class OperationCanceledException : public std::runtime_error, public TracedException {
public:
    OperationCanceledException() : std::runtime_error("The operation was canceled.") {}
    explicit OperationCanceledException(const std::string& message) : std::runtime_error(message) {}
};

class IOException : public std::runtime_error, public TracedException {
public:
    explicit IOException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace Halyard::Core
