// A failure remembers where it was thrown, and the trace reads as the code: innermost first,
// starting at the function that threw, with files and lines.
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/StackTrace.h>

using Halyard::Core::InvalidDataException;
using Halyard::Core::StackTrace;
using Halyard::Core::TracedException;

namespace {

__attribute__((noinline)) void ParseTheRecordThatIsBroken(int depth) {
    if (depth > 0) {
        ParseTheRecordThatIsBroken(depth - 1);
        asm volatile("");  // no tail call: each level keeps its frame
        return;
    }
    throw InvalidDataException("the record is broken");
}

__attribute__((noinline)) StackTrace CaptureHere() {
    auto trace = StackTrace::Capture();
    asm volatile("");
    return trace;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

TEST(StackTraceTests, AFailureCarriesTheStackFromTheFunctionThatThrewIt) {
    try {
        ParseTheRecordThatIsBroken(2);
        FAIL() << "nothing thrown";
    } catch (const std::exception& e) {
        const auto* traced = dynamic_cast<const TracedException*>(&e);
        ASSERT_NE(traced, nullptr);
        const std::string text = traced->StackTraceAtThrow().ToString();
        // The failure's own constructor is not part of it; the thrower is the first line.
        EXPECT_NE(FirstLine(text).find("ParseTheRecordThatIsBroken"), std::string::npos) << text;
        EXPECT_NE(FirstLine(text).find("StackTraceTests.cpp:"), std::string::npos) << text;
        EXPECT_EQ(text.find("InvalidDataException::InvalidDataException"), std::string::npos) << text;
        // Three levels of the recursion, then this test.
        size_t levels = 0;
        for (size_t at = 0; (at = text.find("ParseTheRecordThatIsBroken", at)) != std::string::npos; ++at) ++levels;
        EXPECT_EQ(levels, 3u) << text;
        EXPECT_NE(text.find("AFailureCarriesTheStackFromTheFunctionThatThrewIt"), std::string::npos) << text;
    }
}

TEST(StackTraceTests, CopiesAndNestedFailuresKeepTheStackOfTheThrow) {
    try {
        try {
            ParseTheRecordThatIsBroken(0);
        } catch (const InvalidDataException& inner) {
            InvalidDataException copy = inner;
            EXPECT_EQ(copy.StackTraceAtThrow().ToString(), inner.StackTraceAtThrow().ToString());
            std::throw_with_nested(Halyard::Core::IOException("loading failed"));
        }
    } catch (const Halyard::Core::IOException& outer) {
        // Made in this test, not in the library's nesting helper.
        EXPECT_NE(FirstLine(outer.StackTraceAtThrow().ToString()).find("CopiesAndNestedFailuresKeepTheStackOfTheThrow"),
                  std::string::npos)
            << outer.StackTraceAtThrow().ToString();
    }
}

TEST(StackTraceTests, CaptureStartsAtItsCallerAndStopsAtItsLimit) {
    auto trace = CaptureHere();
    ASSERT_FALSE(trace.Empty());
    EXPECT_NE(FirstLine(trace.ToString()).find("CaptureHere"), std::string::npos) << trace.ToString();

    // Deeper than the limit: the innermost frames are kept.
    try {
        ParseTheRecordThatIsBroken(200);
    } catch (const InvalidDataException& e) {
        EXPECT_EQ(e.StackTraceAtThrow().FrameCount(), StackTrace::MaxFrames);
        EXPECT_NE(FirstLine(e.StackTraceAtThrow().ToString()).find("ParseTheRecordThatIsBroken"), std::string::npos);
    }
    EXPECT_EQ(StackTrace().ToString(), "");
}
