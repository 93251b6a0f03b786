// halyard-license-notices <file>: writes the licence notices of the outside components, the same
// set the about window shows, as the plain-text notices file the install ships.
#include <fstream>
#include <iostream>

#include <Halyard/Mac/Streamer/Helpers/MacSystemHelper.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: halyard-license-notices <file>\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "Halyard Streamer uses the following components. Their licence notices follow.\n";
    for (const auto& [name, text] : Halyard::Mac::Streamer::Helpers::MacSystemHelper::BuildLicenseNotices()) {
        out << "\n" << std::string(78, '=') << "\n" << name << "\n" << std::string(78, '=') << "\n\n" << text;
        if (!text.empty() && text.back() != '\n') out << "\n";
    }
    out.close();
    if (!out) {
        std::cerr << "halyard-license-notices: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
