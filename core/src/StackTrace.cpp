/*
 * Records a call stack as bare addresses and turns them into readable text only when asked.
 * Capture walks the stack through the unwinder and stores at most MaxFrames addresses, without
 * looking up any symbol. ToString does the costly part: for every address it combines debugging
 * information, the symbol table and, where these fall short, the dynamic loader's view of the
 * module, then prints one line per function, inlined ones included.
 */
#include <Halyard/Core/StackTrace.h>

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace Halyard::Core {

namespace {

// Gives the name back unchanged when demangling fails, and an empty string for null.
std::string Demangle(const char* name) {
    if (!name) return {};
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = (status == 0 && readable) ? readable : name;
    std::free(readable);
    return result;
}

// Made once, on first print; libbacktrace keeps it (and what it read) for the process's life.
backtrace_state* State() {
    // The 1 tells libbacktrace that several threads may use the state. Its errors are ignored
    // here, and ToString copes with a null state.
    static backtrace_state* state = backtrace_create_state(
        nullptr, 1, [](void*, const char*, int) {}, nullptr);
    return state;
}

struct Entry {
    std::string Function;
    std::string File;
    int Line = 0;
};

// The failure types' own constructors sit on top of the stack they record.
bool IsFailureConstructor(const std::string& function) {
    // Inlined, debugging information names it by its short name only.
    if (function.find("::") == std::string::npos)
        return function.size() > 9 && function.compare(function.size() - 9, 9, "Exception") == 0;
    if (function.rfind("Halyard::Core::", 0) != 0) return false;
    // For "Halyard::Core::TimeoutException::TimeoutException(...)" the text before the parenthesis
    // ends in two equal parts, which marks a constructor. An ordinary method of the same class
    // ends in two different parts and stays in the trace.
    const auto paren = function.find('(');
    const std::string name = function.substr(0, paren);
    const auto last = name.rfind("::");
    if (last == std::string::npos) return false;
    const auto previous = name.rfind("::", last - 1);
    const std::string type = name.substr(previous == std::string::npos ? 0 : previous + 2, last - (previous + 2));
    const std::string member = name.substr(last + 2);
    return type == member && (type.find("Exception") != std::string::npos || type == "StackTrace");
}

}  // namespace

struct StackTrace::Frames {
    std::array<uintptr_t, MaxFrames>* Addresses;
    size_t* Count;
    size_t Skip;
};

StackTrace StackTrace::Capture(size_t skip) noexcept {
    StackTrace trace;
    // With skip 0 the first recorded address belongs to Capture's caller.
    Frames frames{&trace._frames, &trace._count, skip + 1};  // and this function's own frame
    _Unwind_Backtrace(
        [](_Unwind_Context* context, void* data) -> _Unwind_Reason_Code {
            auto* f = static_cast<Frames*>(data);
            int beforeInstruction = 0;
            uintptr_t pc = _Unwind_GetIPInfo(context, &beforeInstruction);
            if (pc == 0) return _URC_END_OF_STACK;
            if (f->Skip > 0) {
                --f->Skip;
                return _URC_NO_REASON;
            }
            // A return address points after the call; the call itself is the instruction before.
            if (!beforeInstruction) --pc;
            (*f->Addresses)[(*f->Count)++] = pc;
            // Stop as soon as the array is full, before another frame could be written past its
            // end.
            return *f->Count < MaxFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
        },
        &frames);
    return trace;
}

std::string StackTrace::ToString() const {
    std::vector<std::vector<Entry>> frames;
    backtrace_state* state = State();
    for (size_t i = 0; i < _count; ++i) {
        std::vector<Entry> entries;
        if (state)
            backtrace_pcinfo(
                state, _frames[i],
                [](void* data, uintptr_t, const char* file, int line, const char* function) -> int {
                    if (function || file)
                        static_cast<std::vector<Entry>*>(data)->push_back({Demangle(function), file ? file : "", line});
                    return 0;
                },
                [](void*, const char*, int) {}, &entries);
        // The symbol table names the function that owns the address in full (namespaces,
        // classes, parameters); debugging information adds file, line and inlined callees.
        std::string symbol;
        if (state)
            backtrace_syminfo(
                state, _frames[i],
                [](void* data, uintptr_t, const char* name, uintptr_t, uintptr_t) {
                    if (name) *static_cast<std::string*>(data) = Demangle(name);
                },
                [](void*, const char*, int) {}, &symbol);
        // libbacktrace reports inlined callees first and the function that contains them last, so
        // the symbol's full name belongs to the last entry.
        if (!entries.empty() && !symbol.empty()) entries.back().Function = symbol;
        if (entries.empty() || entries.front().Function.empty()) {
            // No debugging information: the symbol, in its module.
            Entry entry;
            entry.Function = symbol;
            Dl_info info{};
            if (dladdr(reinterpret_cast<void*>(_frames[i]), &info) && info.dli_fname) {
                char offset[32];
                // The offset from the module's load base stays the same wherever the module is
                // loaded, so it can still be looked up in the file later.
                std::snprintf(offset, sizeof offset, "+0x%zx",
                              static_cast<size_t>(_frames[i] - reinterpret_cast<uintptr_t>(info.dli_fbase)));
                entry.File = std::string(info.dli_fname) + offset;
                if (entry.Function.empty() && info.dli_sname) entry.Function = Demangle(info.dli_sname);
            }
            if (entry.Function.empty()) entry.Function = "???";
            entries = {entry};
        }
        frames.push_back(std::move(entries));
    }

    std::string out;
    bool top = true;
    for (const auto& entries : frames)
        for (const auto& entry : entries) {
            // Only the unbroken run of failure constructors at the top is left out; once another
            // function has been printed, later ones are kept.
            if (top && IsFailureConstructor(entry.Function)) continue;
            top = false;
            if (!out.empty()) out += '\n';
            out += "   at " + entry.Function;
            if (!entry.File.empty()) {
                out += " in " + entry.File;
                if (entry.Line > 0) out += ":" + std::to_string(entry.Line);
            }
        }
    return out;
}

}  // namespace Halyard::Core
