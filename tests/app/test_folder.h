// A private folder for one test's files (see TempDir), whose files and folders can be given an
// exact last-write time.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <stdexcept>
#include <string>

#include "temp_dir.h"

class TestFolder : public TempDir {
public:
    std::string Str() const { return Path().string(); }

    // Writes a file of the folder; with a time, its last-write time is set to it.
    std::string Write(const std::string& name, const std::string& bytes, std::time_t mtime = -1) const {
        std::string path = TempDir::Write(name, bytes);
        if (mtime != -1) SetTime(name, mtime);
        return path;
    }
    std::string MakeFolder(const std::string& name, std::time_t mtime = -1) const {
        std::filesystem::create_directory(Path() / name);
        if (mtime != -1) SetTime(name, mtime);
        return (Path() / name).string();
    }
    void SetTime(const std::string& name, std::time_t mtime) const {
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        if (utimensat(AT_FDCWD, (Path() / name).c_str(), times, 0) != 0)
            throw std::runtime_error("utimensat failed");
    }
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
