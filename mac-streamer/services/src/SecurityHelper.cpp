/*
 * Prepares two values at construction: fixed entropy bytes and a computer identifier. The
 * identifier comes from the first listed file that yields text, or else from a random GUID.
 */
#include <Halyard/Mac/Streamer/Helpers/SecurityHelper.h>

#include <fstream>
#include <random>

#include <openssl/rand.h>

#include <Halyard/Streamer/Common/Logger.h>

namespace Halyard::Mac::Streamer::Helpers {

namespace {
const char* const EntropyText = "Halyard.Streamer.ProtectedData";

// Text of whitespace alone returns early, since substr would throw on npos.
std::string Trim(const std::string& s) {
    auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

// Builds a random version 4 GUID, with random_device as the fallback when OpenSSL gives no bytes.
std::string NewGuid() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device rd;
        for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    }
    // Sets the version and variant bits and keeps the rest random: 0xab in byte 6 becomes 0x4b,
    // and 0xff in byte 8 becomes 0xbf.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0f];
    }
    return text;
}
}  // namespace

const std::vector<std::string> SecurityHelper::DefaultIdentifierFiles = {"/etc/machine-id",
                                                                         "/sys/class/dmi/id/product_uuid"};

SecurityHelper::SecurityHelper(std::vector<std::string> identifierFiles)
    : _identifierFiles(std::move(identifierFiles)) {
    // Each character becomes two bytes, so 'H' gives 48 00 and the 30 characters give 60 bytes.
    for (const char* p = EntropyText; *p; ++p) {
        _entropy.push_back(static_cast<uint8_t>(*p));  // UTF-16LE of an ASCII text
        _entropy.push_back(0);
    }
    try {
        _computerId = GetIdentifier().value_or("");
    } catch (const std::exception& e) {
        ::Halyard::Streamer::Common::LogFor("SecurityHelper")->Debug(e, "Could not read the computer identifier");
    }
    // Not stored: without a machine identifier every start gets a new one.
    if (_computerId.empty()) _computerId = NewGuid();
}

std::optional<std::string> SecurityHelper::GetValueForKey(const std::string& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    // Bounded: an identifier is one short line.
    char buffer[256] = {};
    in.read(buffer, sizeof buffer - 1);
    // gcount is the real length, as a file shorter than the buffer puts the stream in a failed
    // state although its bytes were read.
    line.assign(buffer, static_cast<size_t>(in.gcount()));
    // Only the first line counts: "abc\nxyz" gives "abc", and a blank first line gives nullopt
    // whatever follows.
    line = Trim(line.substr(0, line.find('\n')));
    if (line.empty()) return std::nullopt;
    return line;
}

std::optional<std::string> SecurityHelper::GetIdentifier() const {
    for (auto& file : _identifierFiles)
        if (auto value = GetValueForKey(file)) return value;
    return std::nullopt;
}

}  // namespace Halyard::Mac::Streamer::Helpers
