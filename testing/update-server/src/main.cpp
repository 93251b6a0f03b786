// halyard-update-server <folder> <installer file> <version>: serves /latest.json and the installer
// over HTTPS on loopback until interrupted; prints the metadata address and the CA file to trust.
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include <Halyard/Testing/UpdateServer/UpdateServer.h>

using namespace Halyard::Testing::UpdateServer;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: halyard-update-server <folder> <installer file> <version>\n";
        return 2;
    }
    // The installer is held in memory whole, so the hash, the length and the served body all come
    // from the same bytes.
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto installer = bytes.str();
    auto authority = TestCertificateAuthority::Create(argv[1]);
    UpdateServer server(authority);
    server.SetInstaller("/installer.dmg", installer);
    // Url needs the port, which is known once the server is constructed. The list of name and
    // value pairs becomes a JSON object.
    nlohmann::json record = {{"BinaryHash", UpdateServer::Md5Base64(installer)},
                             {"Url", server.Url("/installer.dmg")},
                             {"Version", argv[3]},
                             {"Length", installer.size()}};
    Route metadata;
    metadata.Body = record.dump();
    server.SetRoute("/latest.json", metadata);
    // The flush at the end matters when the output is a pipe: whoever started the program can read
    // both values while it keeps running.
    std::cout << "metadata " << server.Url("/latest.json") << "\nca " << authority.CaFile << std::endl;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int signal = 0;
    // Requests are answered on the server's own threads, so main only has to wait. Returning
    // destroys the server, which stops and joins them.
    sigwait(&set, &signal);
    return 0;
}
