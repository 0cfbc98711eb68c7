// A private folder for the files of one test, removed with everything in it afterwards.
#pragma once
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "krb264-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Writes the bytes into a file of the folder and returns its full name.
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::filesystem::path p = path_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    // Makes a named pipe in the folder and returns its full name.
    std::string MakePipe(const std::string& name) const {
        std::filesystem::path p = path_ / name;
        if (mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        return p.string();
    }
    // Binds a local socket to a name in the folder and returns the name, which stays a socket once
    // the socket itself is closed.
    std::string MakeSocket(const std::string& name) const {
        std::filesystem::path p = path_ / name;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (p.native().size() >= sizeof address.sun_path) throw std::runtime_error("socket name too long");
        p.native().copy(address.sun_path, p.native().size());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) close(fd);
        if (!bound) throw std::runtime_error("cannot bind a socket");
        return p.string();
    }

private:
    std::filesystem::path path_;
};
