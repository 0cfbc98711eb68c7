// A private folder for one test's files, removed with its content afterwards; files in it get
// their last-write time set exactly.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

class TestFolder {
public:
    TestFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "krb264-list-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TestFolder() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string Str() const { return path_.string(); }

    // Writes a file of the folder; with a time, its last-write time is set to it.
    std::string Write(const std::string& name, const std::string& bytes, std::time_t mtime = -1) const {
        std::filesystem::path p = path_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        if (mtime != -1) SetTime(name, mtime);
        return p.string();
    }
    std::string MakeFolder(const std::string& name, std::time_t mtime = -1) const {
        std::filesystem::create_directory(path_ / name);
        if (mtime != -1) SetTime(name, mtime);
        return (path_ / name).string();
    }
    void SetTime(const std::string& name, std::time_t mtime) const {
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        if (utimensat(AT_FDCWD, (path_ / name).c_str(), times, 0) != 0)
            throw std::runtime_error("utimensat failed");
    }

private:
    std::filesystem::path path_;
};

// A local time as a time_t, in the zone the test runs in.
inline std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}
